// Protocol macros, events and output controls, read from text.
#include <gtest/gtest.h>

#include <sstream>

#include "input/Parser.h"

namespace {

// A parser with populations P0, P1, P2 of 10, 20 and 30 neurons.
class ProtocolPassTest : public testing::Test {
protected:
  // Reads the populations before the test body runs, since groups, events and outputs refer to
  // them by index: P0 is 0, P1 is 1 and P2 is 2, in the order of the text. Conf is declared
  // further down but already has its value, because members are built before SetUp is called. The
  // capture is closed again here so that Read or a test can open its own.
  void SetUp() override {
    testing::internal::CaptureStdout();
    std::istringstream a(Conf), b(Conf);
    P.CStaStream(&a, 0.1f);
    P.ParseConfStream(&b, 0.1f);
    testing::internal::GetCapturedStdout();
  }

  // Runs Comm, the macro pass and the protocol pass; returns what they printed.
  std::string Read(const std::string& pro) {
    // A test that calls Read must not hold a stdout capture itself; a stderr capture is separate
    // and may be open.
    testing::internal::CaptureStdout();
    // Comes before the protocol pass so that the outputs asked for on the command line stand first
    // in Outputs.
    P.Comm(Outputs);
    std::istringstream a(pro), b(pro);
    P.DefMacroStream(&a);
    P.ParseProStream(&b, Events, Outputs);
    return testing::internal::GetCapturedStdout();
  }

  // Starts from a string that is not empty, so a TexInfo that appended instead of replacing would
  // be noticed.
  static std::string Text(Information& record) {
    std::string text = "old text";
    record.TexInfo(text);
    return text;
  }

  const std::string Conf =
      "NeuralPopulation: P0 N=10 EndNeuralPopulation NeuralPopulation: P1 N=20 EndNeuralPopulation "
      "NeuralPopulation: P2 N=30 EndNeuralPopulation";
  Parser P;
  std::vector<TmEvt> Events;
  std::vector<OutCtr> Outputs;
};

// Events are kept sorted by time, so the one written second (30 ms) is Events[0] and the one at
// 100 ms is Events[1]. Times are given in ms and stored in seconds.
TEST_F(ProtocolPassTest, EventFieldsAndReport) {
  const std::string out = Read(
      "EventTime 100, Type=ChangeExtFreq, Label=x, Population: P2, Receptor: AMPA, FreqExt=5, EndEvent\n"
      "EventTime 30 Type=CurrentInjec Population: P1 SubType: NMDA GaussMean=0.5 GaussSTD=0.25 EndEvent\n"
      "EventTime NoLimit Type=ChangeMembraneNoise Population: P0 Receptor: bogus InFile: f EventTime 7 EndEvent\n");
  EXPECT_EQ(out, "protocal Macros setup\nprotocal file setup\n");
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_FLOAT_EQ(Events[0].Time, 0.03f);
  EXPECT_EQ(Events[0].Type, 2);
  EXPECT_EQ(Events[0].Receptor, 2);
  // GaussSTD is stored in Variable2; FreqExt of the next event shows up as Variable1 in its
  // report.
  EXPECT_FLOAT_EQ(Events[0].Variable2, 0.25f);
  EXPECT_FLOAT_EQ(Events[1].Time, 0.1f);
  EXPECT_EQ(Text(Events[1]),
            "Event Time=0.1, type:ChangeExtFreq, Target population:2, Receptor:0, Variable1=5, Variable2=0\n");
  // "bogus" repeats the last recognised code (NMDA); "EventTime" inside an event is ignored.
  EXPECT_TRUE(Events[2].NoLimit);
  // NoLimit is stored as the largest finite float, which puts the event after those with a time.
  EXPECT_EQ(Events[2].Time, 3.4028235e38f);
  EXPECT_EQ(Events[2].Receptor, 2);
  // ChangeMembraneNoise gives the same code as CurrentInjec in Events[0].
  EXPECT_EQ(Events[2].Type, 2);
  // Back to 0 once the blocks are closed.
  EXPECT_EQ(P.ParseState, 0);
}

// The text has no line break and PassFile is not set, hence the prefix "input:1:". The group
// member is reported first because the macro pass runs first. Px is one edit from P0, P1 and P2,
// and the first of them is suggested.
TEST_F(ProtocolPassTest, UnknownNamesAndWordsAreReported) {
  testing::internal::CaptureStderr();
  Read("DefineMacro GroupName: G GroupMembers: P1 Px EndGroupMembers EndDefineMacro "
       "EventTime 5 Population: P2 Population: Nope Receptor: NMDA SubType: Resum EndEvent "
       "OutControl FileName: s.dat Type: Spike population: G population: Q EndOutputFile EndOutControl");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "input:1: group member 'Px' names no population and is left out (did you mean P0?)\n"
            "input:1: event Population 'Nope' names no population or group; the event keeps target 2\n"
            "input:1: 'Resum' is not a receptor or subtype word; code 2 (the last one read) is used\n"
            "input:1: output population 'Q' names no population or group\n");
  ASSERT_EQ(Events.size(), 1u);
  // The refused name leaves the target set by the earlier "Population: P2".
  EXPECT_EQ(Events[0].Target, 2u);
  // G holds P1 alone after Px was left out, and Q adds nothing.
  EXPECT_EQ(Outputs[0].Populations, (std::vector<uint32_t>{1}));
}

// An event becomes one event per population it targets: G gives 2, 0, 2 with the repeated member
// kept, AllPopulation gives 0, 1, 2, and the empty group gives none. A name that is not found
// leaves the default target 0, hence the event at 1 ms.
TEST_F(ProtocolPassTest, TargetsExpandToPopulationsAndEventsSortByTime) {
  Read("DefineMacro GroupName: G GroupMembers: P2 P0 P2 nobody EndGroupMembers "
       "GroupName: Empty GroupMembers: EndGroupMembers EndDefineMacro\n"
       "EventTime 20 Type=ChangeExtFreq Population: G EndEvent\n"
       "EventTime 10 Type=ChangeExtFreq Population: AllPopulation EndEvent\n"
       "EventTime 5 Type=ChangeExtFreq Population: Empty EndEvent\n"
       "EventTime 20 Type=CurrentInjec Population: P1 EndEvent\n"
       "EventTime 1 Type=CurrentInjec Population: nobody EndEvent\n");
  std::vector<std::pair<float, uint32_t>> got;
  for (const TmEvt& e : Events) got.emplace_back(e.Time, e.Target);
  // The pairs are compared exactly, so the times are formed by a multiplication; a literal such as
  // 0.02f could differ in the last bit.
  auto ms = [](float t) { return t * 0.001f; };
  // At 20 ms the three events of G stay ahead of the one for P1, as in the text: equal times keep
  // their order.
  const std::vector<std::pair<float, uint32_t>> expected = {{ms(1), 0},  {ms(10), 0}, {ms(10), 1}, {ms(10), 2},
                                                            {ms(20), 2}, {ms(20), 0}, {ms(20), 2}, {ms(20), 1}};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(P.Groups.empty());
}

// Calls the macro pass alone, because Groups is empty again after the protocol pass. Words outside
// DefineMacro are ignored, so neither "Outside" nor the seed 9 counts. Seeds are cut to 32 bits
// and negative ones dropped: -5 goes, 3000000000 becomes -1294967296 and goes, and 4294967297,
// which is 2^32 + 1, becomes 1.
TEST_F(ProtocolPassTest, GroupsAndSeeds) {
  testing::internal::CaptureStdout();
  std::istringstream in(
      "GroupName: Outside DefineMacro GroupMembers: P1 EndGroupMembers GroupName: A GroupMembers: P0 P0 "
      "EndGroupMembers GroupMembers: P2 EndGroupMembers GroupName: EndDefineMacro "
      "RandomSeeds: -5 7 3000000000 4294967297 x EndRandomSeeds EndDefineMacro RandomSeeds: 9 EndRandomSeeds");
  P.DefMacroStream(&in);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(P.Groups.size(), 3u);
  EXPECT_EQ(P.Groups[0].Name, "");  // members before any name
  EXPECT_EQ(P.Groups[0].Members, (std::vector<uint32_t>{1}));
  EXPECT_EQ(P.Groups[1].Name, "A");
  EXPECT_EQ(P.Groups[1].Members, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(P.Groups[2].Name, "A");  // the name stays for the next member list
  EXPECT_EQ(P.Groups[2].Members, (std::vector<uint32_t>{2}));
  // "EndDefineMacro" became a group name, so the block went on; "x" reads as 0.
  EXPECT_EQ(P.Seeds, (std::vector<uint32_t>{7, 1, 0}));
}

TEST_F(ProtocolPassTest, OutputControlsFollowTheCommandLineOnes) {
  // Set before Read, where Comm turns these switches into outputs.
  P.MemPotOn = true;
  P.MemPotFile = "cl_mem.dat";
  P.RateOn = true;
  P.RateFile = "cl_rate.dat";
  Read("DefineMacro GroupName: G GroupMembers: P2 P1 EndGroupMembers EndDefineMacro\n"
       "OutControl\n"
       "FileName: m.dat Type: MemPot population: P0 EndOutputFile\n"
       "FileName: s.dat Type: Spike population: G population: P0 Align: true EndOutputFile\n"
       "FileName: r.dat Type: FiringRate FiringRateWindow: 12.2 PrintStep: 0.5 population: P1 EndOutputFile\n"
       "FileName: g.dat Type: GatingVariable population: AllPopulation SumAllPopulation: true EventTime: 15 "
       "EndOutputFile\n"
       "FileName: w.dat Type: SynapticWeight PrintStep: -1.5 Type: Nonsense EndOutputFile\n"
       "FileName: open.dat Type: Spike population: P1 EndOutControl\n"
       "OutControl population: P2 EndOutputFile EndOutControl\n");
  std::vector<std::string> names;
  for (const OutCtr& o : Outputs) names.push_back(o.FileName);
  // m.dat and r.dat are absent: their types, MemPot and FiringRate, were already requested on the
  // command line, and that request wins.
  EXPECT_EQ(names, (std::vector<std::string>{"cl_mem.dat", "cl_rate.dat", "s.dat", "g.dat", "w.dat", "open.dat"}));
  EXPECT_EQ(Outputs[0].TypeCode, 1);
  // A command line output covers all populations.
  EXPECT_EQ(Outputs[0].Populations, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Outputs[1].TypeCode, 3);
  // G expands in place to P2, P1 and P0 follows, so file order is kept without sorting.
  EXPECT_EQ(Outputs[2].Populations, (std::vector<uint32_t>{2, 1, 0}));
  // Align sets 1 and SumAllPopulation, further down, sets 2.
  EXPECT_EQ(Outputs[2].Flags, 1);
  EXPECT_EQ(Outputs[3].Populations, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Outputs[3].Flags, 2);
  EXPECT_FLOAT_EQ(Outputs[3].EventTime, 0.015f);
  EXPECT_EQ(Outputs[4].TypeName, "SynapticWeight");  // a refused word changes nothing
  EXPECT_EQ(Outputs[4].PrintStep, -1);
  // The description left open at EndOutControl carried into the next block.
  EXPECT_EQ(Outputs[5].TypeCode, 2);
  // P1 comes from the description left open and P2 from the block after it.
  EXPECT_EQ(Outputs[5].Populations, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ProtocolPassTest, CeilingOfWindowAndPrintStep) {
  Read("OutControl FileName: r.dat Type: FiringRate FiringRateWindow: 12.2 PrintStep: 0.5 EndOutputFile "
       "FileName: q.dat Type: FiringRate FiringRateWindow: 1e30 PrintStep: -1.5 EndOutputFile EndOutControl");
  ASSERT_EQ(Outputs.size(), 2u);
  EXPECT_EQ(Outputs[0].RateWindow, 13);
  EXPECT_EQ(Outputs[0].PrintStep, 1);
  // 1e30 does not fit an int32 and is held at the largest one.
  EXPECT_EQ(Outputs[1].RateWindow, 2147483647);
  EXPECT_EQ(Outputs[1].PrintStep, -1);
}

// The break follows the entries at positions 0 and 10, so the first line holds a single number.
// The list also ends with a line break, even when it is empty.
TEST_F(ProtocolPassTest, OutputReportBreaksLinesEveryTenEntries) {
  OutCtr o;
  o.FileName = "x.dat";
  o.TypeName = "Spike";
  for (uint32_t i = 0; i < 12; ++i) o.Populations.push_back(i);
  EXPECT_EQ(Text(o),
            "Output File Name:x.dat, Type:Spike\nPopulation:0, \n1, 2, 3, 4, 5, 6, 7, 8, 9, 10, \n11, \n");
  OutCtr empty;
  EXPECT_EQ(Text(empty), "Output File Name:Non, Type:Non\nPopulation:\n");
}

TEST_F(ProtocolPassTest, MissingFileAddsNothingAndIsRecorded) {
  testing::internal::CaptureStdout();
  P.DefMacro("/nonexistent/x.pro");
  P.parse("/nonexistent/x.pro", Events, Outputs);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ".pro open file error!\nprotocal Macros setup\nprotocal file setup\n");  // said once for both passes
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(Outputs.empty());
  // Recorded once per pass, although the message is printed once.
  EXPECT_EQ(P.UnreadFiles.size(), 2u);
}

// A type without a word, such as 7, leaves the type part out and the rest of the line unchanged.
TEST(TmEvtTest, ReportOfEachType) {
  TmEvt e;
  e.Time = 0.05f;
  e.Target = 3;
  e.Receptor = 11;
  e.Variable1 = 1.5f;
  e.Variable2 = 1e-7f;
  const std::pair<int32_t, const char*> cases[] = {{1, ", type:ChangeExtFreq"}, {2, ", type:CurrentInjec"}, {7, ""}};
  for (const auto& [type, word] : cases) {
    e.Type = type;
    std::string text;
    e.TexInfo(text);
    EXPECT_EQ(text, std::string("Event Time=0.05") + word +
                        ", Target population:3, Receptor:11, Variable1=1.5, Variable2=1e-07\n");
  }
  testing::internal::CaptureStdout();
  e.Info();
  std::string text;
  e.TexInfo(text);
  // Info prints exactly what TexInfo writes, here for type 7, the last one set by the loop.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
}

}  // namespace
