#include "driver/SimFactory.h"

#include "driver/CommandLine.h"
#include "models/gnl/NetSimGnl.h"
#include "models/gp4/NetSim_gp4.h"
#include "models/lif/NetSimGnl2.h"

namespace {

// Stands in for a model whose simulator is not built yet: it can read the input
// files and write the configuration report, and the driver stops before building.
class UnbuiltSim final : public NetSim {
public:
  explicit UnbuiltSim(const char* model) : Model(model) {}
  void DoEvt() override {}
  void SetPp(int, int) override {}
  void RunInit(int, int) override {}
  void Run() override {}
  void FileOut() override {}
  const char* Model;
};

}  // namespace

NetSim* GetNewSim(int model, float dt) {
  NetSim* sim = nullptr;
  switch (model) {
    case ModelCode::LIF:
      sim = new NetSimGnl2();
      sim->ModelFlags = 239;
      sim->Dt = dt;
      break;
    case ModelCode::HH:
      sim = new NetSimGnl();
      sim->ModelFlags = 367;
      sim->Dt = dt;
      break;
    case ModelCode::GNL:
      sim = new NetSimGnl();
      sim->ModelFlags = 239;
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
