// Values checked against the meaning of their keyword, in both input files.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "input/Parser.h"
#include "input/ValueRules.h"

namespace {

struct Read {
  std::vector<std::string> Warnings, Errors;
};

// Read as a classical LIF run with both plasticities, which reads every time constant.
ValueRules::Run EveryTimeConstantRead() {
  ValueRules::Run run;
  run.Is = ValueRules::Model::Lif;
  run.STP = run.LTP = true;
  return run;
}

Read ReadBoth(const std::string& conf, const std::string& pro, const ValueRules::Run& run = EveryTimeConstantRead()) {
  Parser p;
  p.Reading = run;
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
                              "Eff_ca",   "STDepressionP", "STP_pv",
                              "STP_tD",   "STP_aF",   "STP_tF",        "STP_aCap",         "STP_tCap",
                              "STP_aCar", "STP_tCar", "LTP_tLP",       "LTP_PosISI",       "LTP_NegISI"};
  for (const char* k : population) {
    const Read r = ReadBoth(Pop + k + "=nan" + End, "");
    ASSERT_EQ(r.Errors.size(), 1u) << k;
    EXPECT_EQ(r.Errors[0].rfind("n.conf:2: " + std::string(k) + "=nan: ", 0), 0u) << r.Errors[0];
    EXPECT_TRUE(r.Warnings.empty()) << k << ": " << r.Warnings[0];
  }
  for (const char* k : {"Tau", "TauXT", "RevPot", "FreqExt", "MeanExtEff", "MeanExtCon"}) {
    const Read r = ReadBoth(Pop + "Receptor: NMDA\n" + k + "=nan\nEndReceptor" + End, "");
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

// What a time constant of 0 gives in each model with each switch. Columns: LIF_GP4,
// classical LIF, general model; in each, no switch, -STP, -LTP. E: an error (the run would
// compute no number), W: a warning that says the limit or clamp the model uses,
// U: a warning that the value is not read in this run, .: silent.
TEST(ValueRulesTest, TimeConstantOfZeroByModelAndSwitch) {
  struct Row {
    const char* Keyword;
    uint8_t Code;  // receptor of a Receptor block's value
    float Value;
    const char* Expected;  // 9 letters
  };
  using namespace ReceptorCode;
  const Row rows[] = {
      {"Taum", 0, 0, "EEE EEE WWW"},
      {"Tau", AMPA, 0, "EEE WWW WWW"},
      {"Tau", GABA, 0, "EEE WWW WWW"},
      {"Tau", NMDA, 0, "EEE WWW WWW"},
      {"Tau", Ach, 0, "UUU WWW WWW"},
      {"Tau", GluCl, 0, "UUU WWW WWW"},
      {"Tau", GAP, 0, "UUU UUU UUU"},
      {"TauXT", NMDA, 0, "UUU WWW WWW"},
      {"TauXT", AMPA, 0, "UUU UUU UUU"},
      {"STP_tD", 0, 0, "UUU UWU UWU"},
      {"STP_tF", 0, 0, "UUU UWU UWU"},
      {"STP_tCap", 0, 0, "UUU UWU UWU"},
      {"STP_tCar", 0, 0, "UUU UWU UWU"},
      {"LTP_tLP", 0, 0, "UUU UUW UUW"},
      // 0 switches these off; no model reads them.
      {"Tau_ca", 0, 0, "... ... ..."},
      {"Tau_ca", 0, -1, "UUU UUU UUU"},
      {"STDepressionTau", 0, -1, "UUU UUU UUU"},
      // The junk token [5] reads as 0, and so does nothing else here: a negative value.
      {"Taum", 0, -1, "EEE EEE WWW"},
      {"Tau", AMPA, -2, "EEE EEE WWW"},
      {"STP_tD", 0, -5, "UUU UEU UWU"},
  };
  using L = ValueRules::Level;
  const ValueRules::Model models[] = {ValueRules::Model::Gp4, ValueRules::Model::Lif, ValueRules::Model::Gnl};
  for (const Row& row : rows) {
    const bool pop = std::string(row.Keyword).rfind("Tau", 0) != 0 || std::string(row.Keyword) == "Taum" ||
                     std::string(row.Keyword) == "Tau_ca";
    const ValueRules::Rule* rule =
        ValueRules::Find(pop ? ValueRules::Block::Population : ValueRules::Block::Receptor, row.Keyword);
    ASSERT_NE(rule, nullptr) << row.Keyword;
    for (int m = 0; m < 3; ++m)
      for (int sw = 0; sw < 3; ++sw) {
        ValueRules::Run run;
        run.Is = models[m];
        run.STP = sw == 1;
        run.LTP = sw == 2;
        const char want = row.Expected[4 * m + sw];
        const ValueRules::Verdict v = ValueRules::CheckTimeConstant(*rule, row.Code, run, row.Value);
        const std::string where = std::string(row.Keyword) + "=" + std::to_string(row.Value) + " code " +
                                  std::to_string(row.Code) + " model " + std::to_string(m) + " switch " +
                                  std::to_string(sw) + ": " + v.Why;
        const L is = want == 'E' ? L::Error : want == '.' ? L::Ok : L::Warning;
        EXPECT_EQ(v.Is, is) << where;
        EXPECT_EQ(v.Why.find("not read in this run") != std::string::npos, want == 'U') << where;
        // A warning says what is used.
        if (want == 'W' && models[m] == ValueRules::Model::Gnl) {
          EXPECT_NE(v.Why.find("0.2 ms is used"), std::string::npos) << where;
        }
        if (want == 'W' && models[m] == ValueRules::Model::Lif && row.Value == 0) {
          EXPECT_NE(v.Why.find("e^(-dt/0)"), std::string::npos) << where;
        }
      }
  }
}

// A time constant above 0 against what the model's integration takes at its step: LIF_GP4's
// explicit solvers damp only while the step is at most 2 (Euler, Heun) or 2.785 (RK4) time
// constants; the general model raises anything below 2 steps; the classical LIF factor
// e^(-dt/tau) damps at any step. NaN and infinity are no number of ms wherever they are read.
TEST(ValueRulesTest, TimeConstantAgainstTheStep) {
  struct Case {
    ValueRules::Model Is;
    int32_t Solver;
    float Dt;
    const char* Keyword;
    float Value;
    ValueRules::Level Expected;
  };
  using M = ValueRules::Model;
  using L = ValueRules::Level;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {M::Gp4, 2, 0.1f, "Taum", 0.051f, L::Ok},      {M::Gp4, 2, 0.1f, "Taum", 0.049f, L::Warning},
      {M::Gp4, 1, 0.1f, "Tau", 0.049f, L::Warning},  {M::Gp4, 0, 0.1f, "Tau", 0.049f, L::Ok},
      {M::Gp4, 0, 0.1f, "Tau", 0.035f, L::Warning},  {M::Lif, 2, 0.1f, "Taum", 1e-6f, L::Ok},
      {M::Lif, 2, 0.1f, "Tau", 1e-6f, L::Ok},        {M::Gnl, 2, 0.1f, "Tau", 0.1f, L::Note},
      {M::Gnl, 2, 0.01f, "Tau", 0.1f, L::Ok},        {M::Gnl, 0, 0.01f, "Taum", 0.01f, L::Note},
      {M::Gp4, 2, 0.1f, "Taum", nan, L::Error},      {M::Gnl, 2, 0.1f, "Tau", inf, L::Error},
      {M::Lif, 2, 0.1f, "Tau", -inf, L::Error},
  };
  for (const Case& c : cases) {
    ValueRules::Run run;
    run.Is = c.Is;
    run.Solver = c.Solver;
    run.Dt = c.Dt;
    const bool pop = std::string(c.Keyword) == "Taum";
    const ValueRules::Verdict v = ValueRules::CheckTimeConstant(
        *ValueRules::Find(pop ? ValueRules::Block::Population : ValueRules::Block::Receptor, c.Keyword),
        ReceptorCode::AMPA, run, c.Value);
    EXPECT_EQ(v.Is, c.Expected) << c.Keyword << "=" << c.Value << " model " << static_cast<int>(c.Is) << " solver "
                                << c.Solver << ": " << v.Why;
  }
}

// The receptor of the block decides whether its time constant is read; the passes hand it
// over, and a note is no mistake of the file.
TEST(ValueRulesTest, ReceptorBlockTimeConstantsThroughThePass) {
  ValueRules::Run gp4;
  const Read r = ReadBoth(Pop + "Receptor: GAP Tau=[5] EndReceptor Receptor: AMPA Tau=0 EndReceptor" + End, "", gp4);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_EQ(r.Warnings[0],
            "n.conf:2: Tau=[5]: a time constant must be a finite number above 0 ms; it is not read in this run: a GAP "
            "receptor has no time constant in this model");
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0],
            "n.conf:2: Tau=0: a time constant must be a finite number above 0 ms (the LIF_GP4 model divides by it)");
  Parser p;
  p.WarnToStderr = false;
  p.Reading.Is = ValueRules::Model::Gnl;
  std::istringstream a(Pop + "Taum=0.1 Receptor: AMPA Tau=0 EndReceptor" + End), b(a.str());
  testing::internal::CaptureStdout();
  p.CStaStream(&a, 0.1f);
  p.ParseConfStream(&b, 0.1f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.Warnings.size(), 2u);
  EXPECT_EQ(p.Mistakes(), 1u) << "the raised Taum of 0.1 ms is a note, the Tau of 0 a mistake";
}

}  // namespace
