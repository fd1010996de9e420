// The fuzz targets' bodies on their seed corpora and on every input a fuzzer ever found a
// fault with (tests/fuzz-regressions/<target>/), so that the sanitizer builds of the suite
// replay them; and the run target's own rules: its choice bytes, its caps, and that it
// leaves the working folder and the standard streams alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Body = int (*)(const uint8_t*, size_t);

int Call(Body body, const std::string& input) {
  return body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder))
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

struct Target {
  const char* Name;
  Body Fn;
};
const Target Targets[] = {{"conf", FuzzConf}, {"pro", FuzzPro}, {"run", FuzzRun}};

const std::string Conf1 =
    "NeuralPopulation: A\nN=3\nReceptor: AMPA\nFreqExt=2000\nEndReceptor\n"
    "TargetPopulation: A\nTargetReceptor=AMPA\nConnectivity=0.5\nMeanEff=1\nEndTargetPopulation\nEndNeuralPopulation\n";
const std::string Pro1 =
    "EventTime 0\nType=CurrentInjec\nPopulation: A\nGaussMean=1\nEndEvent\n"
    "EventTime 100\nType=ChangeExtFreq\nPopulation: A\nReceptor: AMPA\nFreqExt=0\nEndEvent\n"
    "OutControl\nFileName: s.dat\nType: Spike\npopulation: A\nEndOutputFile\n"
    "FileName: m.dat\nType: MemPot\npopulation: A\nEndOutputFile\n"
    "FileName: r.dat\nType: FiringRate\nFiringRateWindow=10\nPrintStep=1\npopulation: "
    "A\nEndOutputFile\nEndOutControl\n";

}  // namespace

// Every seed runs, and every run seed is within the caps: a refused seed would only cost
// the fuzzer time.
TEST(FuzzTargets, SeedCorporaRun) {
  const std::vector<Fuzz::Seed> seeds = Fuzz::Seeds(KELVRA_SOURCE_DIR);
  for (const Target& t : Targets) {
    size_t count = 0;
    for (const Fuzz::Seed& seed : seeds)
      if (seed.Target == t.Name) {
        ++count;
        EXPECT_EQ(Call(t.Fn, seed.Data), 0) << seed.Name;
      }
    EXPECT_GT(count, 10u) << t.Name;
  }
}

// Each of these inputs once crashed a target or hung it.
TEST(FuzzTargets, RegressionInputsRun) {
  for (const Target& t : Targets)
    for (const fs::path& input : FilesIn(fs::path(KELVRA_SOURCE_DIR) / "tests" / "fuzz-regressions" / t.Name)) {
      SCOPED_TRACE(input.string());
      Call(t.Fn, testsupport::ReadFile(input.string()));
    }
}

// Seeds and tests write the two bytes as the run target reads them.
TEST(FuzzTargets, RunChoiceBytesRoundTrip) {
  for (int first = 0; first < 256; ++first)
    for (int second = 0; second < 256; ++second) {
      uint8_t a = 0, b = 0;
      Fuzz::RunChoice::FromBytes(static_cast<uint8_t>(first), static_cast<uint8_t>(second)).ToBytes(a, b);
      ASSERT_EQ(a, first);
      ASSERT_EQ(b, second);
    }
}

TEST(FuzzTargets, RunRefusesNetworksOverTheCaps) {
  Fuzz::RunChoice lif;
  lif.Model = Fuzz::RunChoice::FromBytes(1, 0).Model;
  const std::string event = "EventTime 1\nType=CurrentInjec\nPopulation: A\nEndEvent\n";
  struct Case {
    const char* What;
    std::string Conf, Pro;
    int Status;
  } cases[] = {
      {"within the caps", Conf1, Pro1, 0},
      {"too many neurons", "NeuralPopulation: A\nN=100000\nEndNeuralPopulation\n", event, -1},
      {"too many pairs", "NeuralPopulation: A\nN=200\nTargetPopulation: A\nEndTargetPopulation\nEndNeuralPopulation\n",
       event, -1},
      {"a huge rate window", Conf1,
       "OutControl\nFileName: r\nType: FiringRate\nFiringRateWindow=2000000000\nEndOutputFile\nEndOutControl\n", -1},
      {"a rate window below 1 ms", Conf1,
       "OutControl\nFileName: r\nType: FiringRate\nFiringRateWindow=0\nEndOutputFile\nEndOutControl\n", -1},
      // A run of any length stops after the target's steps.
      {"a very long run", Conf1, "EventTime 1e30\nType=CurrentInjec\nPopulation: A\nEndEvent\n", 0},
      {"an endless run", Conf1, "EventTime NoLimit\nType=CurrentInjec\nPopulation: A\nEndEvent\n", 0},
      {"no separator", Conf1 + event, "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(FuzzRun, Fuzz::RunInput(lif, c.Conf, c.Pro)), c.Status) << c.What;
  EXPECT_EQ(Call(FuzzRun, "\x01"), -1);
}

// The targets run in the fuzzer's folder, thousands of times a second: they must leave it
// as it was and print nothing.
TEST(FuzzTargets, WriteNothingInTheWorkingFolderAndPrintNothing) {
  testsupport::TempDir dir;
  testsupport::ChangeDir inside(dir.Path());
  std::ostringstream out, err;
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  for (int model = 0; model < 4; ++model) {
    Fuzz::RunChoice c = Fuzz::RunChoice::FromBytes(static_cast<uint8_t>(model), 0);
    c.Repeats = 2;
    EXPECT_EQ(Call(FuzzRun, Fuzz::RunInput(c, Conf1, Pro1)), 0) << model;
  }
  Call(FuzzConf, Conf1 + "Bogus 1\n");
  Call(FuzzPro, Pro1 + "Bogus 1\n");
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}
