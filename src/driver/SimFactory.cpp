#include "driver/SimFactory.h"

#include "driver/CommandLine.h"
#include "models/lif/NetSimGnl2.h"
#include "models/gp4/NetSim_gp4.h"

namespace {

// Stands in for a model whose simulator is not built yet: it can read the input
// files and write the configuration report, and the driver stops before building.
class UnbuiltSim final : public NetSim {
public:
  explicit UnbuiltSim(const char* model) : Model(model) {}
  void SetPp(int, int) override {}
  const char* Model;

protected:
  uint64_t RepeatSteps(bool& endless) override { return endless = false, 0; }
  void RepeatInit() override {}
  void ApplyEvent(const TmEvt&) override {}
  void StepModel() override {}
  void CollectSpikes(std::vector<uint32_t>&) const override {}
  FloatView Potentials(uint32_t) const override { return {}; }
  void ModelRecord(OutCtr&, std::ofstream&) override {}
  void PrepareRun(int, int) override {}
  void SInfo(std::string& text) override { text.clear(); }
  void WriteNetworkLog(const std::string&) override {}
};

}  // namespace

NetSim* GetNewSim(int model, float dt) {
  NetSim* sim = nullptr;
  switch (model) {
    case ModelCode::LIF:
      sim = new NetSimGnl2();
      sim->ModelFlags = ModelFlag::LifModel;
      sim->Dt = dt;
      break;
    case ModelCode::HH:
      sim = new UnbuiltSim("HH");
      sim->ModelFlags = ModelFlag::HHModel;
      sim->Dt = dt;
      break;
    case ModelCode::GNL:
      sim = new UnbuiltSim("GNL");
      sim->ModelFlags = ModelFlag::LifModel;
      sim->Dt = dt;
      break;
    default:
      sim = new NetSim_gp4();
      break;
  }
  return sim;
}

const char* UnbuiltModelName(const NetSim& sim) {
  const auto* unbuilt = dynamic_cast<const UnbuiltSim*>(&sim);
  return unbuilt ? unbuilt->Model : nullptr;
}
