// Output files: one stream per output control, names per repeat, number format.
#include "core/NetSim.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/TestSupport.h"

namespace {

// The framework alone: each step writes one number to every stream.
class RecordingSim : public NetSim {
public:
  void DoEvt() override {}
  void SetPp(int, int) override { SetOut(); }
  void RunInit(int, int) override {}
  void Run() override {
    FileOpen();
    FileOut();
    FileClose();
  }
  void FileOut() override {
    for (std::ofstream& s : OutStreams) s << "repeat " << Repeat << "\n";
  }
};

OutCtr Output(const std::string& file, int32_t type, size_t populations) {
  OutCtr o;
  o.FileName = file;
  o.TypeCode = type;
  for (uint32_t p = 0; p < populations; ++p) o.Populations.push_back(p);
  return o;
}

TEST(NetSimTest, RepeatFileNames) {
  const std::tuple<const char*, int32_t, const char*> cases[] = {
      {"MemPot.dat", 1, "MemPot.dat"}, {"MemPot.dat", 0, "MemPot.dat"}, {"MemPot.dat", 2, "MemPot.dat_2"},
      {"out/s", 12, "out/s_12"}};
  for (const auto& [base, repeat, name] : cases) EXPECT_EQ(NetSim::RepeatFileName(base, repeat), name);
}

TEST(NetSimTest, NumberFormatHasSevenDigitsAndNoForcedPoint) {
  std::ostringstream out;
  out << std::fixed << std::showpoint;
  NetSim::SetNumberFormat(out);
  out << 0.1 << " " << 1.0 << " " << 1.0 / 3.0 << " " << 0.1f << " " << 123456789.0 << " " << 2.5e-9f;
  EXPECT_EQ(out.str(), "0.1 1 0.3333333 0.1 1.234568e+08 2.5e-09");
}

TEST(NetSimTest, FiringRateBufferIsSizedPerListedPopulation) {
  RecordingSim sim;
  sim.Outputs = {Output("r.dat", OutType::FiringRate, 4), Output("s.dat", OutType::Spike, 4),
                 Output("r1.dat", OutType::FiringRate, 1)};
  sim.Outputs[2].RateWindow = 1;
  sim.SetPp(1, 2);
  EXPECT_EQ(sim.OutStreams.size(), 3u);
  EXPECT_EQ(sim.Outputs[0].RateBuf, std::vector<uint32_t>(208, 0u));
  EXPECT_TRUE(sim.Outputs[1].RateBuf.empty());
  EXPECT_EQ(sim.Outputs[2].RateBuf.size(), 3u);
}

TEST(NetSimTest, EveryRepeatWritesItsOwnFiles) {
  testsupport::TempDir dir;
  testsupport::ChangeDir in(dir.Path());
  RecordingSim sim;
  sim.Outputs = {Output("Spikes.dat", OutType::Spike, 1), Output("sub/missing/x.dat", OutType::MemPot, 1)};
  sim.Repeats = 3;
  sim.SetPp(1, 2);
  for (sim.Repeat = 1; sim.Repeat <= sim.Repeats; ++sim.Repeat) sim.Run();
  EXPECT_EQ(dir.Read("Spikes.dat"), "repeat 1\n");
  EXPECT_EQ(dir.Read("Spikes.dat_2"), "repeat 2\n");
  EXPECT_EQ(dir.Read("Spikes.dat_3"), "repeat 3\n");
  // A file that cannot be opened harms nothing else, and every repeat reports it.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "sub"));
  EXPECT_EQ(sim.FailedOutputs,
            (std::vector<std::string>{"sub/missing/x.dat", "sub/missing/x.dat_2", "sub/missing/x.dat_3"}));
}

TEST(NetSimTest, NoOutputControlsNoStreams) {
  RecordingSim sim;
  sim.SetPp(1, 2);
  sim.Run();
  EXPECT_TRUE(sim.OutStreams.empty());
}

TEST(NetSimTest, StepWindowIncludesItsStartOnly) {
  EXPECT_TRUE(NetSim::InStep(0.05f, 0.05f, 1e-4f));
  EXPECT_TRUE(NetSim::InStep(0.05005f, 0.05f, 1e-4f));
  EXPECT_FALSE(NetSim::InStep(0.05f + 1e-4f, 0.05f, 1e-4f));
  EXPECT_FALSE(NetSim::InStep(-1.0f, 0.0f, 0.1f));
}

}  // namespace
