// Each input mistake gives one warning line "file:line: what is wrong", and a correct
// file gives none; the values read stay what the file format defines.
#include <gtest/gtest.h>

#include <sstream>

#include "input/Parser.h"
#include "input/Suggest.h"

namespace {

// Runs small configuration and protocol texts through the parser and compares the complete list of
// warnings and errors it collects. A configuration goes through CStaStream and then
// ParseConfStream on the same Parser; a protocol first gets a fixed two-population configuration
// and then goes through DefMacroStream and ParseProStream. The Parser carries populations, groups,
// warnings and errors from one pass to the next, so the order of the calls matters. The tables
// compare whole vectors, so a warning that is absent, doubled, reworded or out of order fails the
// case.
std::vector<std::string> ConfWarnings(const std::string& text, Parser& p) {
  // The messages take their file prefix from PassFile, so it is set before the passes run; the
  // expected lines begin "net.conf:" for this reason.
  p.PassFile = "net.conf";
  p.WarnToStderr = false;
  // A pass reads its stream to the end, so the second pass needs its own stream over the same
  // text.
  std::istringstream a(text), b(text);
  // Google Test allows one stdout capture at a time, so a caller must not hold one when it calls
  // this helper.
  testing::internal::CaptureStdout();
  p.CStaStream(&a, 0.1f);
  p.ParseConfStream(&b, 0.1f);
  testing::internal::GetCapturedStdout();
  return p.Warnings;
}

// For cases that look at the warnings alone. A new Parser per call keeps populations and warnings
// of one case out of the next.
std::vector<std::string> ConfWarnings(const std::string& text) {
  Parser p;
  return ConfWarnings(text, p);
}

// Events and outputs name populations, so Exc (index 0) and Inh (index 1) are read in first;
// without them a correct "Population: Exc" would be reported as an unknown name. This call also
// comes before the capture below, because ConfWarnings makes a capture of its own.
std::vector<std::string> ProWarnings(const std::string& text, Parser& p) {
  ConfWarnings("NeuralPopulation: Exc N=10 EndNeuralPopulation\nNeuralPopulation: Inh N=5 EndNeuralPopulation\n", p);
  // Leaves just the protocol's warnings in the returned list.
  p.Warnings.clear();
  // Set after ConfWarnings, which puts "net.conf" here.
  p.PassFile = "net.pro";
  std::vector<TmEvt> events;
  std::vector<OutCtr> outputs;
  std::istringstream a(text), b(text);
  testing::internal::CaptureStdout();
  // The macro pass goes first because the protocol pass looks up the groups it defines.
  p.DefMacroStream(&a);
  p.ParseProStream(&b, events, outputs);
  testing::internal::GetCapturedStdout();
  return p.Warnings;
}

std::vector<std::string> ProWarnings(const std::string& text) {
  Parser p;
  return ProWarnings(text, p);
}

using Lines = std::vector<std::string>;

// The message also tells which value is kept. A whole-number keyword keeps its leading digits:
// "5OO" gives 5, "1e3" gives 1 and "2.5" gives 2, while "2.0" loses nothing and is silent. A
// real-valued keyword keeps the leading number, so "2.4kHz" gives 2.4, and a word without digits
// gives 0.
TEST(InputWarningsTest, ConfigurationMistakes) {
  const std::string pop = "NeuralPopulation: A\n";
  const std::pair<std::string, Lines> cases[] = {
      {pop + "N=10\nThreshhold=-40\nEndNeuralPopulation\n",
       {"net.conf:3: 'Threshhold' is not a keyword of a population block ('A') and is ignored (did you mean "
        "Threshold?)"}},
      {pop + "N=5OO\nEndNeuralPopulation\n", {"net.conf:2: N '5OO' is not a whole number; it reads as 5"}},
      {pop + "RefactoryPeriod=2.5 EndNeuralPopulation\n",
       {"net.conf:2: RefactoryPeriod '2.5' is not a whole number; it reads as 2 (only the integer part counts)"}},
      // A whole number written with a point reads as what it says; an exponent does not.
      {pop + "RefactoryPeriod=2.0 N=3.00 EndNeuralPopulation\n", {}},
      {pop + "N=1e3 EndNeuralPopulation\n",
       {"net.conf:2: N '1e3' is not a whole number; it reads as 1 (only the integer part counts)"}},
      {pop + "Receptor: AMPA\n  FreqExt=2.4kHz\nEndReceptor EndNeuralPopulation\n",
       {"net.conf:3: FreqExt '2.4kHz' is not a number (no units or text after the digits); it reads as 2.4"}},
      {pop + "Threshold=is\nEndNeuralPopulation\n", {"net.conf:2: Threshold 'is' is not a number; it reads as 0"}},
      {pop + "Receptor: AMPA\n  Tau=2\nTargetPopulation: A MeanEff=1 EndTargetPopulation\nEndNeuralPopulation\n",
       {"net.conf:4: TargetPopulation inside the Receptor block of 'A' opened at line 2 (missing EndReceptor?); the "
        "words up to the next EndReceptor belong to that block"}},
      {pop + "N=1\n", {"net.conf:1: the file ends inside the population block 'A' (missing EndNeuralPopulation?)"}},
      {pop + "TargetPopulation: A\nConectivity=0.5\n",
       {"net.conf:3: 'Conectivity' is not a keyword of a TargetPopulation block and is ignored (did you mean "
        "Connectivity?)",
        "net.conf:2: the file ends inside the TargetPopulation block of 'A' (missing EndTargetPopulation?)"}},
      {pop + "Receptor: AMAP EndReceptor EndNeuralPopulation\n",
       {"net.conf:2: 'AMAP' is not a receptor word; receptor code 0 (the last one read) is used (did you mean "
        "AMPA?)"}},
      {"NeuralPopulaton: A N=1 EndNeuralPopulation\n",
       {"net.conf:1: 'NeuralPopulaton' is outside any population block and is ignored (did you mean "
        "NeuralPopulation?)"}},
      {pop + "SelfConnection=True EndNeuralPopulation\n",
       {"net.conf:2: SelfConnection 'True' is neither true nor false; it reads as false (did you mean true?)"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ConfWarnings(text), expected) << text;
}

// A block left open swallows a population that starts inside it: the file loses a
// population, which no run of it means. The error names the open block where it opened,
// before anything else; the lost population's name is then no second mistake.
TEST(InputWarningsTest, UnclosedBlockThatLosesAPopulation) {
  const std::string exc = "NeuralPopulation: Exc\nN=400\n";
  const std::string inh = "NeuralPopulation: Inh\nN=100\nReceptor: GABA Tau=5 EndReceptor\nEndNeuralPopulation\n";
  const std::pair<std::string, std::string> cases[] = {
      {exc + "TargetPopulation: Inh\nMeanEff=1\nEndNeuralPopulation\n" + inh,
       "net.conf:3: the TargetPopulation block of 'Exc' opened here is not closed (missing EndTargetPopulation): the "
       "population 'Inh' at line 6 is read as part of it and is lost"},
      {exc + "Receptor: AMPA\nTau=2\nEndNeuralPopulation\n" + inh,
       "net.conf:3: the Receptor block of 'Exc' opened here is not closed (missing EndReceptor): the population 'Inh' "
       "at line 6 is read as part of it and is lost"},
      {exc + inh,
       "net.conf:1: the population block 'Exc' opened here is not closed (missing EndNeuralPopulation): the "
       "population 'Inh' at line 3 is read as part of it and is lost"},
  };
  for (const auto& [text, error] : cases) {
    // Declared here rather than inside the helper because Errors and ConfSta are examined after
    // the read.
    Parser p;
    const Lines warnings = ConfWarnings(text, p);
    EXPECT_EQ(p.Errors, Lines{error}) << text;
    // Exc alone is recorded; Inh was taken as words of the open block.
    EXPECT_EQ(p.ConfSta.size(), 1u) << text;
    for (const std::string& w : warnings) {
      // The first case has Exc target Inh, a name that no recorded population carries once Inh is
      // lost, so this complaint would be a consequence of the error and not a mistake of its own.
      EXPECT_EQ(w.find("names no population"), std::string::npos) << w;
      EXPECT_EQ(w.find("missing End"), std::string::npos) << "said twice: " << w;
    }
  }
  // An open block that loses no population stays a warning.
  Parser p;
  ConfWarnings("NeuralPopulation: A\nReceptor: AMPA\nTargetPopulation: A EndTargetPopulation\nEndNeuralPopulation\n", p);
  EXPECT_TRUE(p.Errors.empty());
  // The TargetPopulation inside the open block is reported; reaching the end of the file with that
  // block still open adds no second line.
  EXPECT_EQ(p.Warnings.size(), 1u);
}

// A refused word leaves the field at what it held: the output type stays Non, the event type 0 and
// the event target 0. An event still open at the end of the file is dropped, whereas an output
// description open at EndOutControl hands its settings to the next one.
TEST(InputWarningsTest, ProtocolMistakes) {
  const std::string out = "OutControl\nFileName: s.dat\n";
  const std::pair<std::string, Lines> cases[] = {
      {out + "Type: Spikes\npopulation: Exc EndOutputFile EndOutControl\n",
       {"net.pro:3: 'Spikes' is not an output type; the output keeps type Non (did you mean Spike?)"}},
      {"EventTime 0.6s\nType=ChangeExtFreq Population: Exc FreqExt=5 EndEvent\n",
       {"net.pro:1: EventTime '0.6s' is not a number (no units or text after the digits); it reads as 0.6"}},
      {"EventTime 10 Type=ChangeExtFreq Population: Exc FreqExt=5\nEventTime 20 Population: Inh EndEvent\n",
       {"net.pro:2: EventTime inside the event opened at line 1 (missing EndEvent?)"}},
      {"EventTime 10 Type=ChangeExtFreq\nPopulaton: Exc EndEvent\n",
       {"net.pro:2: 'Populaton' is not a keyword of an event and is ignored (did you mean Population?)"}},
      {"EventTime 10 Type=ChangeExtFrq Population: Exc EndEvent\n",
       {"net.pro:1: 'ChangeExtFrq' is not an event type; the event keeps type 0 (did you mean ChangeExtFreq?)"}},
      {"EventTime 10 Population: Exc FreqExt=2.4kHz EndEvent\n",
       {"net.pro:1: FreqExt '2.4kHz' is not a number (no units or text after the digits); it reads as 2.4"}},
      {"EventTime 10 Population: Exc EndEvent\n", {}},
      {"EventTime 10 Population: Exc\n",
       {"net.pro:1: the file ends inside the event opened here (missing EndEvent?); the event is dropped"}},
      {out + "Type: Spike population: Exc EndOutControl\n",
       {"net.pro:2: the output description of 's.dat' is not closed by EndOutputFile before EndOutControl, so no "
        "file is written for it and its settings carry over into the next description"}},
      {out + "population: Exc EndOutputFile EndOutControl\n",
       {"net.pro:2: the output description of 's.dat' has no Type, so no file is written for it"}},
      {out + "Type: FiringRate PrintStep: 10ms population: Exc EndOutputFile EndOutControl\n",
       {"net.pro:3: PrintStep '10ms' is not a number (no units or text after the digits); it reads as 10"}},
      {out + "Type: Spike population: Ecx EndOutputFile EndOutControl\n",
       {"net.pro:3: output population 'Ecx' names no population or group (did you mean Exc?)"}},
      {"DefineMacro GroupName: G GroupMembers: Exc Inh\nEventTime 5 Population: G EndEvent\n",
       {"net.pro:2: EventTime inside the GroupMembers list opened at line 1 (missing EndGroupMembers?)",
        // the group was never completed, so the event finds no G either
        "net.pro:2: event Population 'G' names no population or group; the event keeps target 0"}},
      {"DefineMacro RandomSeeds: 12x EndRandomSeeds EndDefineMacro\n",
       {"net.pro:1: RandomSeeds value '12x' is not a whole number; it reads as 12"}},
      {"DefineMacro GroupNme: G EndDefineMacro\n",
       {"net.pro:1: 'GroupNme' is not a keyword of a DefineMacro block and is ignored (did you mean GroupName?)"}},
      {"OutContrl\nFileName: s.dat\n",
       {"net.pro:1: 'OutContrl' is outside any block and is ignored (did you mean OutControl?)"}},
  };
  // Both passes read the complete text, so the exact comparison also shows that a mistake is not
  // reported once by each of them.
  for (const auto& [text, expected] : cases) EXPECT_EQ(ProWarnings(text), expected) << text;
}

// Ordinary words outside a block are passed over, while 'NeuralPopulaton', one edit away from a
// block keyword, is reported in the table above.
TEST(InputWarningsTest, CorrectFilesAndFreeTextBetweenBlocksStaySilent) {
  EXPECT_EQ(ConfWarnings("A network of two populations, written 2024.\n"
                         "NeuralPopulation: Exc\n N=800 Taum=20 Threshold=-50 RestPot=-70 ResetPot=-55 C=0.5\n"
                         " RefactoryPeriod=2 SpikeDly=1 SelfConnection=true\n"
                         " Receptor: AMPA Tau=2 RevPot=0 FreqExt=240 MeanExtEff=2.1 MeanExtCon=1 EndReceptor\n"
                         " Receptor: NMDA Tau=100 TauXT=2 EndReceptor\n"
                         " TargetPopulation: Exc TargetReceptor: NMDA MeanEff=0.1 Connectivity=0.2 weight=1.5\n"
                         " EndTargetPopulation\nEndNeuralPopulation\n"),
            Lines{});
  // NoLimit is accepted where EventTime otherwise takes a number, and the exponent in
  // GaussSTD=1e-3 is fine because that value is real; the whole-number keyword N refuses the same
  // notation.
  EXPECT_EQ(ProWarnings("The protocol of the experiment.\n"
                        "DefineMacro GroupName: All GroupMembers: Exc Inh EndGroupMembers RandomSeeds: 7 8 "
                        "EndRandomSeeds EndDefineMacro\n"
                        "EventTime 100 Type=ChangeExtFreq Population: All Receptor: AMPA FreqExt=40 EndEvent\n"
                        "EventTime NoLimit Type=CurrentInjec Population: Exc GaussMean=0.1 GaussSTD=1e-3 EndEvent\n"
                        "OutControl FileName: r.dat Type: FiringRate FiringRateWindow: 50 PrintStep: 10 "
                        "SumAllPopulation: false Align: true population: All EndOutputFile EndOutControl\n"),
            Lines{});
}

TEST(InputWarningsTest, ExternalInputProbabilityOfTenthOrMore) {
  Parser p;
  const auto conf = ConfWarnings(
      "NeuralPopulation: Exc N=1\nReceptor: AMPA\nFreqExt=2400\nEndReceptor\n"
      "Receptor: GABA FreqExt=999 EndReceptor EndNeuralPopulation\n",
      p);
  // ASSERT ends the test here if the list is empty, before conf[0] is read.
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(conf[0],
            "net.conf:3: external AMPA input of population 'Exc': FreqExt 2400 Hz is p = 0.24 external spikes per "
            "0.1 ms step; an external spike adds to the gating variable without that step's decay, so the mean "
            "external conductance grows by 1/(1 - p) = 1.32 (a smaller time step or a lower FreqExt keeps p below "
            "0.1)");
  // The classical LIF model at a finer step: the same rate is below the limit; an event above.
  Parser fine;
  // The check follows Reading.Dt, not the 0.1f that ConfWarnings hands to the passes: at 0.01 ms,
  // 2400 Hz gives p = 0.024. It has to be set before the read.
  fine.Reading.Dt = 0.01f;
  EXPECT_EQ(
      ConfWarnings("NeuralPopulation: Exc N=1 Receptor: AMPA FreqExt=2400 EndReceptor EndNeuralPopulation\n", fine),
      Lines{});
  const auto pro =
      ProWarnings("EventTime 10 Type=ChangeExtFreq Population: Exc Receptor: NMDA\nFreqExt=20000 EndEvent\n"
                  "EventTime 20 Type=ChangeExtFreq Population: Exc Receptor: NMDA FreqExt=20000 EndEvent\n");
  ASSERT_EQ(pro.size(), 1u);  // the same rate again is not said again
  // A position of 0 means that the message starts with this text. Here 20000 Hz * 0.0001 s = 2,
  // and from p = 1 on the growth factor 1/(1 - p) means nothing, so the message has a different
  // ending.
  EXPECT_EQ(pro[0].find("net.pro:2: external NMDA input of population 'Exc': FreqExt 20000 Hz is p = 2 "), 0u);
  EXPECT_NE(pro[0].find("every step has an external spike"), std::string::npos);
}

// Warnings only report; the stored values are the ones the messages name.
TEST(InputWarningsTest, WarningsLeaveTheValuesAsTheFormatReadsThem) {
  Parser p;
  ConfWarnings("NeuralPopulation: A N=5OO Threshhold=-40 Receptor: AMPA FreqExt=2.4kHz EndReceptor EndNeuralPopulation",
               p);
  ASSERT_EQ(p.ConfSta.size(), 1u);
  EXPECT_EQ(p.ConfSta[0].N, 5);
  // The misspelt keyword is ignored, so its -40 must not arrive in the threshold.
  EXPECT_NE(p.NeuPars[0].Vth, -40.0f);
  EXPECT_FLOAT_EQ(p.ConfSta[0].Reps[0].FreqExt, 2.4f);
}

// DidYouMean returns text with a leading space, ready to be appended to a message, or an empty
// string when no word is close enough.
TEST(InputWarningsTest, SuggestionsByEditDistance) {
  const std::vector<std::string_view> words = {"LIF", "LIF_GP4", "HH", "GNL"};
  // Differing case does not count against a word; compared letter by letter, "lif" would need
  // three changes.
  EXPECT_EQ(Suggest::DidYouMean("lif", words), " (did you mean LIF?)");
  EXPECT_EQ(Suggest::DidYouMean("GNL3", words), " (did you mean GNL?)");
  EXPECT_EQ(Suggest::DidYouMean("network", words), "");
  // Two swapped neighbours count as one edit, where plain insertions, deletions and replacements
  // would need two.
  EXPECT_EQ(Suggest::Distance("AMAP", "AMPA"), 1u);
  EXPECT_EQ(Suggest::Distance("Threshhold", "Threshold"), 1u);
}

}  // namespace
