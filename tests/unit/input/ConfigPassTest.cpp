// The two configuration passes, read from text.
#include <gtest/gtest.h>

#include <sstream>

#include "input/Parser.h"
#include "support/TestSupport.h"

namespace {

// Runs both passes over the text with time step dt; returns what they printed.
std::string ReadConf(Parser& p, const std::string& text, float dt = 0.1f) {
  testing::internal::CaptureStdout();
  // Both passes read the whole text, so each needs its own stream; a shared one would already be
  // at its end for the second pass.
  std::istringstream first(text), second(text);
  p.CStaStream(&first, dt);
  p.ParseConfStream(&second, dt);
  return testing::internal::GetCapturedStdout();
}

std::string Population(const std::string& name, const std::string& body) {
  return "NeuralPopulation: " + name + "\n" + body + "\nEndNeuralPopulation\n";
}

// Population A contains another NeuralPopulation keyword before its end. That must not open a new
// population, so three are found, not four.
TEST(ConfigPassTest, StatisticsFindPopulationsBlocksAndSelfConnection) {
  Parser p;
  ReadConf(p, Population("A", "N=10 SelfConnection=true Receptor: AMPA EndReceptor Receptor: GABA EndReceptor "
                              "TargetPopulation: B EndTargetPopulation NeuralPopulation: nested") +
                  Population("B", "SelfConnection=True") + Population("N", ""));
  ASSERT_EQ(p.ConfSta.size(), 3u);
  EXPECT_EQ(p.ConfSta[0].Name, "A");
  EXPECT_EQ(p.ConfSta[0].RepNum, 2);
  EXPECT_EQ(p.ConfSta[0].TarNum, 1);
  EXPECT_TRUE(p.ConfSta[0].SelfConnection);
  EXPECT_FALSE(p.ConfSta[1].SelfConnection);  // only "true" counts
  EXPECT_EQ(p.ConfSta[2].Name, "N");           // a keyword is a valid name
  EXPECT_EQ(p.ConfSta[2].RepNum, 0);
  EXPECT_TRUE(p.ConfSta[2].Reps.empty());
  EXPECT_TRUE(p.NeuPars[2].Tars.empty());
  EXPECT_EQ(p.NeuPars.size(), 3u);
  EXPECT_EQ(p.ParseState, 0);
}

// A refractory period becomes period / dt + 1 steps and a delay becomes delay / dt: 2 ms at 0.1 ms
// gives 21, a delay of 3 ms gives 30. The default figures fit a period of 1.8 ms: 18 + 1 = 19, 36
// + 1 = 37, and 3.6 + 1 cut down to 4. A word that is no number reads as 0 and leaves 1 step.
// 300000000 / 0.1 exceeds the 32-bit range and stops at its maximum.
TEST(ConfigPassTest, StepConversionsDependOnTheTimeStep) {
  struct Case {
    float Dt;
    std::string Body;
    int32_t RfPed, SpiDy, SpiLPDy;
  };
  const Case cases[] = {
      {0.1f, "", 19, 0, 0},
      {0.05f, "", 37, 0, 0},
      {0.5f, "", 4, 0, 0},
      {0.1f, "RefactoryPeriod=2 SpikeDly=3 LTP_SpiLPDy=1", 21, 30, 10},
      {0.1f, "RefactoryPeriod=2.5", 21, 0, 0},  // integer value: the fraction is cut off
      {0.05f, "RefactoryPeriod=2 SpikeDly=3", 41, 60, 0},
      {0.1f, "RefactoryPeriod=abc", 1, 0, 0},
      {0.1f, "RefactoryPeriod=300000000 SpikeDly=-300000000", 2147483647, 0, 0},  // saturated; no negative delay
      {1e-10f, "", 2147483647, 0, 0},
  };
  for (const Case& c : cases) {
    Parser p;
    ReadConf(p, Population("A", c.Body), c.Dt);
    EXPECT_EQ(p.NeuPars[0].RfPed, c.RfPed) << c.Body << " dt=" << c.Dt;
    EXPECT_EQ(p.NeuPars[0].SpiDy, c.SpiDy) << c.Body << " dt=" << c.Dt;
    EXPECT_EQ(p.NeuPars[0].SpiLPDy, c.SpiLPDy) << c.Body << " dt=" << c.Dt;
  }
}

// These are the values before SetPp converts them, so potentials are still in mV. A target block
// without settings has weight 1 but MeanEff 0, hence no conductance.
TEST(ConfigPassTest, DefaultsAreUsableNeuronsInMillivoltsAndNanofarads) {
  Parser p;
  ReadConf(p, Population("A", "Receptor: AMPA EndReceptor TargetPopulation: A EndTargetPopulation"));
  const NeuPar_stp& n = p.NeuPars[0];
  EXPECT_FLOAT_EQ(n.Vth, -50.0f);
  EXPECT_FLOAT_EQ(n.El, -70.0f);
  EXPECT_FLOAT_EQ(n.Cm, 1.0f);
  EXPECT_FLOAT_EQ(n.g, 2.5e-9f);
  EXPECT_FLOAT_EQ(n.Vreset, -78.0f);
  EXPECT_FLOAT_EQ(n.Taum, 2.0f);
  const RepConf& r = p.ConfSta[0].Reps[0];
  EXPECT_FLOAT_EQ(r.Tau, 5.0f);
  EXPECT_FLOAT_EQ(r.TauXT, 2.0f);
  EXPECT_FLOAT_EQ(r.MeanExtEff, 2.1f);
  EXPECT_FLOAT_EQ(r.MeanExtCon, 1.0f);
  const TarConf& t = n.Tars[0];
  EXPECT_FLOAT_EQ(t.Connectivity, 1.0f);
  EXPECT_FLOAT_EQ(t.weight, 1.0f);
  EXPECT_FLOAT_EQ(t.MeanEff, 0.0f);
}

// The same keyword can mean different fields depending on the open block: RevPot sets El in the
// population but the reversal potential inside a receptor. Both "=" and ":" are accepted after
// TargetReceptor.
TEST(ConfigPassTest, ValuesGoToTheirRecords) {
  Parser p;
  ReadConf(p, Population("E", "N=100 Taum=20 Threshold=-55 LeakyConductance=25 C=0.5 RestPot=-60 RevPot=-65 "
                              "ResetPot=-60 STP_pv=0.3 LTP_PosISI=0.2 Eff_ca=4 STDepressionTau=9 "
                              "Receptor: NMDA Tau=100 TauXT=3 RevPot=-5 FreqExt=2.5 MeanExtEff=0.1 "
                              "MeanExtCon=800 EndReceptor "
                              "TargetPopulation: I TargetReceptor: GABA Connectivity=0.3 MeanEff=1.5 weight=2 "
                              "EndTargetPopulation") +
                  Population("I", "N=Taum 5"));
  const NeuPar_stp& e = p.NeuPars[0];
  EXPECT_EQ(p.ConfSta[0].N, 100);
  EXPECT_FLOAT_EQ(e.Taum, 20.0f);
  EXPECT_FLOAT_EQ(e.Vth, -55.0f);
  EXPECT_FLOAT_EQ(e.g, 25.0f);
  EXPECT_FLOAT_EQ(e.Cm, 0.5f);
  EXPECT_FLOAT_EQ(e.El, -65.0f);  // the later of RestPot and RevPot wins
  EXPECT_FLOAT_EQ(e.Vreset, -60.0f);
  EXPECT_FLOAT_EQ(e.pv, 0.3f);
  EXPECT_FLOAT_EQ(e.PosISI, 0.2f);
  EXPECT_FLOAT_EQ(e.Eff_ca, 4.0f);
  EXPECT_FLOAT_EQ(e.STDeTau, 9.0f);
  const RepConf& r = p.ConfSta[0].Reps[0];
  EXPECT_EQ(r.Code, 2);
  EXPECT_FLOAT_EQ(r.Tau, 100.0f);
  EXPECT_FLOAT_EQ(r.TauXT, 3.0f);
  EXPECT_FLOAT_EQ(r.RevPot, -5.0f);  // receptor RevPot does not touch El
  EXPECT_FLOAT_EQ(r.FreqExt, 2.5f);
  EXPECT_FLOAT_EQ(r.MeanExtEff, 0.1f);
  EXPECT_FLOAT_EQ(r.MeanExtCon, 800.0f);
  const TarConf& t = e.Tars[0];
  EXPECT_EQ(t.Target, 1);
  EXPECT_EQ(t.Receptor, 1);
  EXPECT_FLOAT_EQ(t.Connectivity, 0.3f);
  EXPECT_FLOAT_EQ(t.MeanEff, 1.5f);
  EXPECT_FLOAT_EQ(t.weight, 2.0f);
  // "N" takes the next token whatever it is: "Taum" reads as 0 and is consumed.
  EXPECT_EQ(p.ConfSta[1].N, 0);
  // Still the default, because the word Taum was used up as the value of N and the 5 after it has
  // no keyword.
  EXPECT_FLOAT_EQ(p.NeuPars[1].Taum, 2.0f);
  EXPECT_EQ(p.ParseState, 0);
}

// The limit works upwards only: 1.7 becomes 1, while -0.4 passes through unchanged. Text that is
// no number reads as 0.
TEST(ConfigPassTest, ConnectivityIsClampedAtOne) {
  const std::pair<const char*, float> cases[] = {{"1.7", 1.0f}, {"0.3", 0.3f}, {"-0.4", -0.4f}, {"x", 0.0f}};
  for (const auto& [text, expected] : cases) {
    Parser p;
    ReadConf(p, Population("A", std::string("TargetPopulation: A Connectivity=") + text + " EndTargetPopulation"));
    EXPECT_FLOAT_EQ(p.NeuPars[0].Tars[0].Connectivity, expected) << text;
  }
}

// Receptor and TargetReceptor share one remembered code, and case matters. In text order, ampa is
// unknown and gives the initial 0, GABA gives 1, the target's GAP sets 3, and the unknown nmda
// then repeats that 3. Moving a block in the text can therefore change the result.
TEST(ConfigPassTest, UnknownReceptorWordRepeatsTheLastRecognisedOne) {
  Parser p;
  ReadConf(p, Population("A", "Receptor: ampa EndReceptor Receptor: GABA EndReceptor "
                              "TargetPopulation: A TargetReceptor: GAP EndTargetPopulation "
                              "Receptor: nmda EndReceptor Receptor: Sine EndReceptor Receptor: Ach EndReceptor "
                              "Receptor: GluCl EndReceptor"));
  const auto& reps = p.ConfSta[0].Reps;
  ASSERT_EQ(reps.size(), 6u);
  EXPECT_EQ(reps[0].Code, 0);   // nothing recognised yet
  EXPECT_EQ(reps[1].Code, 1);
  EXPECT_EQ(reps[2].Code, 3);   // the last word recognised was the target's GAP
  EXPECT_EQ(reps[3].Code, 5);
  EXPECT_EQ(reps[4].Code, 11);
  EXPECT_EQ(reps[5].Code, 12);
  EXPECT_EQ(p.NeuPars[0].Tars[0].Receptor, 3);
}

// The populations get the indices 0, 1 and 2, so a search for X gives 0 and never the second X.
// That duplicate still keeps its own record at index 2, with its own target.
TEST(ConfigPassTest, DuplicateNamesResolveToTheFirstAndUnknownTargetsKeepTheirValue) {
  Parser p;
  ReadConf(p, Population("X", "") + Population("Y", "TargetPopulation: X EndTargetPopulation "
                                                    "TargetPopulation: Nobody EndTargetPopulation") +
                  Population("X", "TargetPopulation: Y EndTargetPopulation"));
  ASSERT_EQ(p.ConfSta.size(), 3u);
  EXPECT_EQ(p.NeuPars[1].Tars[0].Target, 0);
  EXPECT_EQ(p.NeuPars[1].Tars[1].Target, 0);  // default kept
  EXPECT_EQ(p.NeuPars[2].Tars[0].Target, 1);
  EXPECT_EQ(p.FindPopulation("X"), 0);
}

TEST(ConfigPassTest, UnknownNamesAndReceptorWordsAreReported) {
  Parser p;
  // The name that starts each message; without a file it has to be set by hand.
  p.PassFile = "net.conf";
  testing::internal::CaptureStderr();
  ReadConf(p, Population("A", "Receptor: GABA EndReceptor Receptor: AMAP EndReceptor "
                              "TargetPopulation: Ihn EndTargetPopulation"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "net.conf:2: 'AMAP' is not a receptor word; receptor code 1 (the last one read) is used (did you mean "
            "AMPA?)\n"
            "net.conf:2: TargetPopulation 'Ihn' names no population; the target stays population 0\n");
}

TEST(ConfigPassTest, ProgressLineForEachPopulation) {
  Parser p;
  // The first pass prints only its title. The second redraws one line with a carriage return after
  // each population, so three populations move it on by a third each.
  const std::string out = ReadConf(p, Population("A", "") + Population("B", "") + Population("C", ""));
  EXPECT_EQ(out,
            "Configuration file statsitic\n"
            "Configuration file setup:33.3333%        \r"
            "Configuration file setup:66.6667%        \r"
            "Configuration file setup:100%        \r\n");
}

// Inside the open receptor block, EndNeuralPopulation and the second NeuralPopulation do not count
// as block limits. Only A exists, and N=5 must not reach its size, which stays 0.
TEST(ConfigPassTest, UnclosedBlockSwallowsLaterTokensWithoutOverrun) {
  Parser p;
  // The receptor block is never closed: the second population is read inside it.
  ReadConf(p, "NeuralPopulation: A Receptor: AMPA Tau=3 EndNeuralPopulation NeuralPopulation: B N=5 "
              "EndNeuralPopulation");
  ASSERT_EQ(p.ConfSta.size(), 1u);
  EXPECT_EQ(p.ConfSta[0].Reps.size(), 1u);
  EXPECT_FLOAT_EQ(p.ConfSta[0].Reps[0].Tau, 3.0f);
  EXPECT_EQ(p.ConfSta[0].N, 0);
}

TEST(ConfigPassTest, UnreadableFileLeavesNoPopulationAndIsRecorded) {
  testsupport::TempDir dir;
  // A missing path and a directory must be handled alike: neither gives any text to read.
  for (const std::string& file : {std::string("/nonexistent/net.conf"), dir.Path().string()}) {
    Parser p;
    testing::internal::CaptureStdout();
    p.CSta(file, 0.1f);
    p.parse(file, 0.1f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ".conf open file error!\nConfiguration file statsitic\n\n");  // said once for both passes
    EXPECT_TRUE(p.ConfSta.empty());
    // Listed once for each pass, unlike the error message, which is printed only once.
    EXPECT_EQ(p.UnreadFiles, (std::vector<std::string>{file, file}));
  }
}

// Codes 0 to 4 give 1 shifted left by the code, so 3 gives 8. Codes 11 and 12 continue the row
// with 32 and 64, not with a shift by their own value. Code 5, which the word Sine gets, has no
// bit, and neither have 10 and 255.
TEST(ConfigPassTest, GetActGivesTheReceptorBits) {
  const std::pair<unsigned char, int> cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16},
                                                 {5, 0}, {10, 0}, {11, 32}, {12, 64}, {255, 0}};
  for (const auto& [code, bit] : cases) EXPECT_EQ(Parser::GetAct(code), bit) << int(code);
}

}  // namespace
