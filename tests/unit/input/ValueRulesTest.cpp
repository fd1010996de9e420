// Values checked against the meaning of their keyword, in both input files.
#include <gtest/gtest.h>

#include <sstream>

#include "input/Parser.h"
#include "input/ValueRules.h"

namespace {

struct Read {
  std::vector<std::string> Warnings, Errors;
};

Read ReadBoth(const std::string& conf, const std::string& pro) {
  Parser p;
  p.WarnToStderr = false;
  std::istringstream c1(conf), c2(conf), p1(pro), p2(pro);
  std::vector<TmEvt> events;
  std::vector<OutCtr> outputs;
  testing::internal::CaptureStdout();
  p.PassFile = "n.conf";
  p.CStaStream(&c1, 0.1f);
  p.ParseConfStream(&c2, 0.1f);
  p.PassFile = "n.pro";
  p.DefMacroStream(&p1);
  p.ParseProStream(&p2, events, outputs);
  testing::internal::GetCapturedStdout();
  return {p.Warnings, p.Errors};
}

const std::string Pop = "NeuralPopulation: A\n";
const std::string End = "\nEndNeuralPopulation\n";

// Every numeric keyword of both files is checked: NaN, which no run can mean anything
// with, is an error naming the keyword, wherever the keyword stands.
TEST(ValueRulesTest, EveryNumericKeywordRefusesNaN) {
  const char* population[] = {"N",        "Taum",     "Threshold",     "LeakyConductance", "C",
                              "RevPot",   "RestPot",  "ResetPot",      "RestPot_ca",       "Alpha_ca",
                              "Tau_ca",   "Eff_ca",   "STDepressionP", "STDepressionTau",  "STP_pv",
                              "STP_tD",   "STP_aF",   "STP_tF",        "STP_aCap",         "STP_tCap",
                              "STP_aCar", "STP_tCar", "LTP_tLP",       "LTP_PosISI",       "LTP_NegISI"};
  for (const char* k : population) {
    const Read r = ReadBoth(Pop + k + "=nan" + End, "");
    ASSERT_EQ(r.Errors.size(), 1u) << k;
    EXPECT_EQ(r.Errors[0].rfind("n.conf:2: " + std::string(k) + "=nan: ", 0), 0u) << r.Errors[0];
    EXPECT_TRUE(r.Warnings.empty()) << k << ": " << r.Warnings[0];
  }
  for (const char* k : {"Tau", "TauXT", "RevPot", "FreqExt", "MeanExtEff", "MeanExtCon"}) {
    const Read r = ReadBoth(Pop + "Receptor: AMPA\n" + k + "=nan\nEndReceptor" + End, "");
    ASSERT_EQ(r.Errors.size(), 1u) << k;
    EXPECT_EQ(r.Errors[0].rfind("n.conf:3: " + std::string(k) + "=nan: ", 0), 0u) << r.Errors[0];
  }
  for (const char* k : {"Connectivity", "MeanEff", "weight"}) {
    const Read r = ReadBoth(Pop + "TargetPopulation: A\n" + k + "=nan\nEndTargetPopulation" + End, "");
    ASSERT_EQ(r.Errors.size(), 1u) << k;
    EXPECT_EQ(r.Errors[0].rfind("n.conf:3: " + std::string(k) + "=nan: ", 0), 0u) << r.Errors[0];
  }
  const std::string conf = Pop + "N=1" + End;
  for (const char* k : {"FreqExt", "GaussMean", "GaussSTD"}) {
    const Read r =
        ReadBoth(conf, "EventTime 5 Type=ChangeExtFreq Population: A\n" + std::string(k) + "=nan EndEvent\n");
    ASSERT_EQ(r.Errors.size(), 1u) << k;
    EXPECT_EQ(r.Errors[0].rfind("n.pro:2: " + std::string(k) + "=nan: ", 0), 0u) << r.Errors[0];
  }
  for (const char* k : {"FiringRateWindow", "PrintStep", "EventTime"}) {
    const Read r = ReadBoth(conf, "OutControl FileName: r.dat Type: FiringRate\n" + std::string(k) +
                                      "=nan population: A EndOutputFile EndOutControl\n");
    ASSERT_EQ(r.Errors.size(), 1u) << k;
    EXPECT_EQ(r.Errors[0].rfind("n.pro:2: " + std::string(k) + "=nan: ", 0), 0u) << r.Errors[0];
  }
}

// The defaults of every record, and the usual values, mean what they say: silent.
TEST(ValueRulesTest, DefaultsAndUsualValuesAreSilent) {
  NeuPar_stp par;
  const std::pair<const char*, float> values[] = {
      {"Taum", par.Taum},     {"C", par.Cm},           {"LeakyConductance", par.g},      {"STP_pv", par.pv},
      {"STP_tD", par.tD},     {"STP_tF", par.tF},      {"STP_tCap", par.tCap},           {"STP_tCar", par.tCar},
      {"LTP_tLP", par.tLP},   {"Tau_ca", par.Tau_ca},  {"STDepressionTau", par.STDeTau}, {"STDepressionP", par.STDeP},
      {"Threshold", par.Vth}, {"ResetPot", par.Vreset}};
  for (const auto& [k, v] : values) {
    float used = v;
    const ValueRules::Verdict verdict =
        ValueRules::CheckReal(*ValueRules::Find(ValueRules::Block::Population, k), used);
    EXPECT_EQ(verdict.Is, ValueRules::Level::Ok) << k << ": " << verdict.Why;
    EXPECT_EQ(used, v) << k;
  }
  const Read r = ReadBoth(Pop +
                              "N=0 RefactoryPeriod=0 SpikeDly=2 LTP_SpiLPDy=0 Receptor: NMDA Tau=100 TauXT=2 "
                              "FreqExt=0 MeanExtEff=-1 EndReceptor TargetPopulation: A Connectivity=1 "
                              "MeanEff=-0.5 weight=0 EndTargetPopulation" +
                              End,
                          "EventTime 0 Type=CurrentInjec Population: A GaussMean=-5 GaussSTD=0 EndEvent\n"
                          "EventTime NoLimit Type=ChangeExtFreq Population: A Receptor: NMDA FreqExt=0 EndEvent\n");
  EXPECT_TRUE(r.Warnings.empty()) << r.Warnings[0];
  EXPECT_TRUE(r.Errors.empty()) << r.Errors[0];
}

// Integer keywords are judged by the number the token stands for, not by its 32-bit cut.
TEST(ValueRulesTest, IntegersOutsideTheirRange) {
  struct Case {
    const char* Keyword;
    const char* Token;
    ValueRules::Level Is;
    int32_t Used;  // what the pass keeps (the token's own reading when unchanged)
  };
  using L = ValueRules::Level;
  const Case cases[] = {
      {"N", "2147483647", L::Ok, 2147483647},
      {"N", "2147483648", L::Error, 0},
      {"N", "4294967297", L::Error, 0},  // its low 32 bits would be 1
      {"N", "-1", L::Error, 0},
      {"N", "1e400", L::Error, 0},
      {"N", "-0.5", L::Ok, 0},  // reads as 0; the reader warns about the fraction
      {"RefactoryPeriod", "-5", L::Warning, 0},
      {"RefactoryPeriod", "3000000000", L::Warning, 2147483647},
      {"SpikeDly", "-1e9", L::Warning, 0},
      {"LTP_SpiLPDy", "7", L::Ok, 7},
  };
  for (const Case& c : cases) {
    const int64_t wide = std::strtoll(c.Token, nullptr, 10);
    int32_t used = static_cast<int32_t>(static_cast<uint32_t>(wide));
    const ValueRules::Verdict v =
        ValueRules::CheckInt(*ValueRules::Find(ValueRules::Block::Population, c.Keyword), c.Token, wide, used);
    EXPECT_EQ(v.Is, c.Is) << c.Keyword << "=" << c.Token << ": " << v.Why;
    if (c.Is != L::Error) {
      EXPECT_EQ(used, c.Used) << c.Keyword << "=" << c.Token;
    }
  }
}

// One keyword means different things in two blocks.
TEST(ValueRulesTest, RulesDependOnTheBlock) {
  float v = -2400;
  EXPECT_EQ(ValueRules::CheckReal(*ValueRules::Find(ValueRules::Block::Population, "RevPot"), v).Is,
            ValueRules::Level::Ok);
  EXPECT_EQ(ValueRules::CheckReal(*ValueRules::Find(ValueRules::Block::Receptor, "FreqExt"), v).Is,
            ValueRules::Level::Warning);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(ValueRules::Find(ValueRules::Block::Target, "Taum"), nullptr);
}

}  // namespace
