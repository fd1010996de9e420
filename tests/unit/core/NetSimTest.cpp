// Output files: one stream per output control, names per repeat, number format.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/NetSim.h"
#include "support/TestSupport.h"

namespace {

// The framework alone: one step per repeat, one population of two neurons at fixed
// potentials of which the second spikes in every step; the model's own record names
// the repeat.
class RecordingSim : public NetSim {
 public:
  // Kept in volts; Potentials supplies the factor that turns them into the millivolts of the
  // records.
  float Vm[2] = {-0.07f, 0.0125f};  // V
  std::vector<float> EventValues;   // Variable1 of every applied event

  // Lays out the network by hand, then lets SetOut create the streams and size the rate buffers
  // from Outputs. A test must therefore fill Outputs, including each RateWindow, before it calls
  // this.
  void SetPp(int, int) override {
    FirstNeuron = {0};
    PopNeurons = {2};
    TotalNeurons = 2;
    Config.ConfSta.resize(1);
    Config.ConfSta[0].Name = "P";
    SetOut();
  }

 protected:
  // The comma operator clears endless first and then returns 1, so a repeat is over after one
  // step.
  uint64_t RepeatSteps(bool& endless) override { return endless = false, 1; }
  void RepeatInit() override {}
  void ApplyEvent(const TmEvt& e) override { EventValues.push_back(e.Variable1); }
  void StepModel() override {}
  // Index 1 is the second neuron, which gives one spike per step.
  void CollectSpikes(std::vector<uint32_t>& spikes) const override { spikes.push_back(1); }
  // The values lie sizeof(float) bytes apart and are multiplied by 1000, so -0.07f is written as
  // -70.
  FloatView Potentials(uint32_t) const override { return {reinterpret_cast<const char*>(Vm), sizeof(float), 1000.0}; }
  void ModelRecord(OutCtr&, std::ofstream& out) override { out << "repeat " << Repeat << "\n"; }
  void PrepareRun(int, int) override {}
  void SInfo(std::string& text) override { text = "summary\n"; }
  void WriteNetworkLog(const std::string&) override {}
};

// Lists populations 0 to populations - 1 without regard to how many the network has; the buffer
// test lists four where the network has one.
OutCtr Output(const std::string& file, int32_t type, size_t populations) {
  OutCtr o;
  o.FileName = file;
  o.TypeCode = type;
  for (uint32_t p = 0; p < populations; ++p) o.Populations.push_back(p);
  return o;
}

TEST(NetSimTest, RepeatFileNames) {
  const std::tuple<const char*, int32_t, const char*> cases[] = {{"MemPot.dat", 1, "MemPot.dat"},
                                                                 {"MemPot.dat", 0, "MemPot.dat"},
                                                                 {"MemPot.dat", 2, "MemPot.dat_2"},
                                                                 {"out/s", 12, "out/s_12"}};
  // Repeats 0 and 1 keep the plain name; from 2 on the number follows the whole name, extension
  // included.
  for (const auto& [base, repeat, name] : cases) EXPECT_EQ(NetSim::RepeatFileName(base, repeat), name);
}

TEST(NetSimTest, NumberFormatHasSevenDigitsAndNoForcedPoint) {
  std::ostringstream out;
  // Set beforehand so that SetNumberFormat has to undo them; left in place, they would print 1.0
  // with trailing zeros.
  out << std::fixed << std::showpoint;
  NetSim::SetNumberFormat(out);
  out << 0.1 << " " << 1.0 << " " << 1.0 / 3.0 << " " << 0.1f << " " << 123456789.0 << " " << 2.5e-9f;
  // Seven significant digits cut 1/3 to 0.3333333, and 123456789 has nine digits before the point,
  // so it turns to exponent form.
  EXPECT_EQ(out.str(), "0.1 1 0.3333333 0.1 1.234568e+08 2.5e-09");
}

TEST(NetSimTest, FiringRateBufferIsSizedPerListedPopulation) {
  RecordingSim sim;
  sim.Outputs = {Output("r.dat", OutType::FiringRate, 4), Output("s.dat", OutType::Spike, 4),
                 Output("r1.dat", OutType::FiringRate, 1)};
  sim.Outputs[2].RateWindow = 1;
  sim.SetPp(1, 2);
  EXPECT_EQ(sim.OutStreams.size(), 3u);
  // Four listed populations of 52 bins each, that is the default window of 50 plus two. The third
  // output has one population and a window of 1, hence 1 + 2 = 3.
  EXPECT_EQ(sim.Outputs[0].RateBuf, std::vector<uint32_t>(208, 0u));
  EXPECT_TRUE(sim.Outputs[1].RateBuf.empty());
  EXPECT_EQ(sim.Outputs[2].RateBuf.size(), 3u);
}

TEST(NetSimTest, EveryRepeatWritesItsOwnFiles) {
  testsupport::TempDir dir;
  // Relative output names now land in the temporary folder. Declared after dir, this object is
  // destroyed first, so the old directory is restored before the folder is removed.
  testsupport::ChangeDir in(dir.Path());
  RecordingSim sim;
  sim.Outputs = {Output("Spikes.dat", OutType::GatingVariable, 1), Output("sub/missing/x.dat", OutType::MemPot, 1)};
  sim.Repeats = 3;
  sim.Reporter.Quiet = true;
  sim.SetPp(1, 2);
  // The loop counts in the simulation's own Repeat, because the file names and the model's record
  // are taken from it.
  for (sim.Repeat = 1; sim.Repeat <= sim.Repeats; ++sim.Repeat) sim.Run();
  EXPECT_EQ(dir.Read("Spikes.dat"), "repeat 1\n");
  EXPECT_EQ(dir.Read("Spikes.dat_2"), "repeat 2\n");
  EXPECT_EQ(dir.Read("Spikes.dat_3"), "repeat 3\n");
  // A file that cannot be opened harms nothing else, and every repeat reports it.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "sub"));
  // Each failed name carries the suffix of its repeat.
  EXPECT_EQ(sim.FailedOutputs,
            (std::vector<std::string>{"sub/missing/x.dat", "sub/missing/x.dat_2", "sub/missing/x.dat_3"}));
}

TEST(NetSimTest, NoOutputControlsNoStreams) {
  RecordingSim sim;
  sim.Reporter.Quiet = true;
  sim.SetPp(1, 2);
  sim.Run();
  EXPECT_TRUE(sim.OutStreams.empty());
}

// The records every model shares, written once here, with both models' time formats.
TEST(NetSimTest, SharedRecordsOfEveryModel) {
  testsupport::TempDir dir;
  testsupport::ChangeDir in(dir.Path());
  RecordingSim sim;
  sim.Outputs = {Output("m.dat", OutType::MemPot, 1), Output("s.dat", OutType::Spike, 1),
                 Output("a.dat", OutType::Spike, 1), Output("r.dat", OutType::FiringRate, 1)};
  sim.Outputs[2].Flags = OutFlag::Align;
  // Listing population 0 twice makes a walk of four positions, 0 and 1, then 2 and 3. The spiking
  // neuron 1 therefore appears as 1 and as 3.
  sim.Outputs[2].Populations = {0, 0};
  sim.Outputs[3].RateWindow = 1;
  sim.Outputs[3].PrintStep = 1;
  sim.Reporter.Quiet = true;
  sim.SetPp(1, 2);
  sim.Run();
  // Time 0, then both potentials in millivolts.
  EXPECT_EQ(dir.Read("m.dat"), "0 -70 12.5\n");
  EXPECT_EQ(dir.Read("s.dat"), "0 1\n");
  EXPECT_EQ(dir.Read("a.dat"), "0 1\n0 3\n");  // positions in the listed walk
  EXPECT_EQ(dir.Read("r.dat"), "0 0\n");       // the first line closes an empty window
}

// Progress and run lines go where the reporter says; standard output keeps its format.
TEST(NetSimTest, ReporterTakesTheRunLines) {
  testsupport::TempDir dir;
  testsupport::ChangeDir in(dir.Path());
  RecordingSim sim;
  std::ostringstream lines;
  sim.Reporter.Out = &lines;
  sim.Reporter.NetworkLog = false;
  sim.SetPp(1, 2);
  // Saved before the run to show that the number format set for the files does not leak into
  // std::cout.
  const auto flags = std::cout.flags();
  const auto precision = std::cout.precision();
  testing::internal::CaptureStdout();
  sim.RunInit(1, 2);
  sim.Run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::cout.flags(), flags);
  EXPECT_EQ(std::cout.precision(), precision);
  const std::string text = lines.str();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("summary\nthread nember:1\nstart processing", 0), 0u) << text;
  EXPECT_NE(text.find("Iteration:1\n"), std::string::npos);
  EXPECT_NE(text.find("run summary: 1 steps"), std::string::npos);
  // One step with one spike from the second neuron.
  EXPECT_NE(text.find("P: 1 spikes"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "network.log"));
}

// Step() runs one step at a time and says when the repeat is over.
TEST(NetSimTest, StepByStepEndsWithTheRun) {
  RecordingSim sim;
  sim.Reporter.Quiet = true;
  TmEvt e;
  e.Variable1 = 3.0f;
  sim.Events = {e};
  sim.SetPp(1, 2);
  // Stepping by hand needs BeginRepeat before the first Step and EndRepeat after the last.
  sim.BeginRepeat();
  EXPECT_TRUE(sim.Step());
  EXPECT_EQ(sim.StepCount, 1u);
  // The second call finds the repeat over and takes no step, so StepCount stays at 1.
  EXPECT_FALSE(sim.Step());
  EXPECT_EQ(sim.StepCount, 1u);
  sim.EndRepeat();
  // The event was applied once, although Step was called twice.
  EXPECT_EQ(sim.EventValues, std::vector<float>{3.0f});
}

// The window is half open: with a start of 0.05 and a step of 1e-4, a time of 0.05005 belongs to
// it, while 0.0501 falls to the next step.
TEST(NetSimTest, StepWindowIncludesItsStartOnly) {
  EXPECT_TRUE(NetSim::InStep(0.05f, 0.05f, 1e-4f));
  EXPECT_TRUE(NetSim::InStep(0.05005f, 0.05f, 1e-4f));
  EXPECT_FALSE(NetSim::InStep(0.05f + 1e-4f, 0.05f, 1e-4f));
  EXPECT_FALSE(NetSim::InStep(-1.0f, 0.0f, 0.1f));
}

}  // namespace
