/*
 * Runs small LIF_GP4 networks from configuration and protocol text and checks the simulator from
 * setup to its records: unit conversion, event timing, repeats, run length, interrupts, and equal
 * results with or without link sharing and for different worker counts. BuildGp4 does the reading,
 * SetPp and RunInit; a test then calls Run, or steps by hand by setting StepCount and CurTime
 * before DoEvt and StepPhases. The log and the records go to the current folder, so a test enters
 * its own temporary folder before it builds a network.
 */
#include "models/gp4/NetSim_gp4.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/Interrupt.h"
#include "support/TestSupport.h"
#include "unit/gp4/Gp4TestNet.h"

namespace {

// The closing newline lets several blocks be joined with + into one configuration text.
std::string Pop(const std::string& name, const std::string& body) {
  return "NeuralPopulation: " + name + "\n" + body + "\nEndNeuralPopulation\n";
}

// A, B, C with A projecting to A, B, A, C.
const std::string ThreeConf =
    Pop("A", "N=4 C=0.5 Taum=20 Threshold=-52 RestPot=-68 ResetPot=-60 "
             "Receptor: AMPA Tau=3 RevPot=0 FreqExt=2000 MeanExtEff=2 MeanExtCon=1.5 EndReceptor "
             "Receptor: NMDA Tau=80 FreqExt=10 EndReceptor "
             "TargetPopulation: A TargetReceptor=AMPA MeanEff=0.2 weight=2 EndTargetPopulation "
             "TargetPopulation: B TargetReceptor=GABA MeanEff=0.3 EndTargetPopulation "
             "TargetPopulation: A TargetReceptor=NMDA MeanEff=0.4 EndTargetPopulation "
             "TargetPopulation: C TargetReceptor=GAP MeanEff=0.01 EndTargetPopulation") +
    Pop("B", "N=2 Receptor: GABA Tau=7 EndReceptor") + Pop("C", "N=3");

TEST(NetSim_gp4Test, SetPpConvertsUnitsAndNumbersConnections) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto sim = BuildGp4(ThreeConf, "EventTime 1 Population: A EndEvent");
  ASSERT_EQ(sim->Pops.size(), 3u);
  const Neuron_gp4& a = sim->Pops[0];
  EXPECT_EQ(a.Size(), 4u);
  // Running sums of the sizes 4, 2 and 3: A starts at neuron 0, B at 4, C at 6, and the total is
  // 9.
  EXPECT_EQ(sim->FirstNeuron, (std::vector<uint32_t>{0, 4, 6}));
  EXPECT_EQ(sim->TotalNeurons, 9u);
  // A synapse here is a connection between two populations, not a neuron pair. Receptors count
  // three per neuron even where none is configured, as in C: 9 * 3 = 27.
  EXPECT_EQ(sim->TotalSynapses, 3u);
  EXPECT_EQ(sim->TotalReceptors, 27u);
  // Threshold and resting potential go from mV to V, while Vreset below stays in mV; code that
  // compares them has to allow for the two units.
  EXPECT_FLOAT_EQ(a.Par.Vth, -0.052f);
  EXPECT_FLOAT_EQ(a.Par.El, -0.068f);
  // The conductance is derived from C in nF over Taum in ms, which gives units of 1e-6 S: 0.5 / 20
  // * 1e-6 = 2.5e-8 S.
  EXPECT_FLOAT_EQ(a.Par.g, 0.5f / 20.0f * 1e-6f);
  EXPECT_FLOAT_EQ(a.Par.Cm, 0.5e-9f);
  EXPECT_EQ(a.Par.Vreset, -60.0f);
  EXPECT_EQ(a.Par.RfPed, 19);
  // The external conductance is MeanExtEff * MeanExtCon in nS: 2 * 1.5 = 3 nS.
  EXPECT_FLOAT_EQ(a.AMPA.g, 3e-9f);
  EXPECT_FLOAT_EQ(a.AMPA.Tau, 0.003f);
  // FreqExt becomes a probability per step: 2000 Hz * 1e-4 s = 0.2, and 10 Hz gives 0.001 for
  // NMDA. A has no GABA receptor, so that probability stays zero.
  EXPECT_FLOAT_EQ(a.Stim.AMPAProb, 0.2f);
  EXPECT_FLOAT_EQ(a.NMDA.TauS, 0.08f);
  EXPECT_FLOAT_EQ(a.Stim.NMDAProb, 0.001f);
  EXPECT_EQ(a.Stim.GABAProb, 0.0f);

  // Targets A, B, A, C give connections 1, 2, 3; the second A adds NMDA to the first.
  ASSERT_EQ(a.Cons.size(), 3u);
  EXPECT_EQ(a.Cons[0].Target, 0u);
  EXPECT_EQ(a.Cons[1].Target, 1u);
  EXPECT_EQ(a.Cons[2].Target, 2u);
  EXPECT_TRUE(a.Cons[0].AMPA && a.Cons[0].NMDA && !a.Cons[0].GABA && !a.Cons[0].GAP);
  EXPECT_TRUE(a.Cons[1].GABA && !a.Cons[1].AMPA);
  EXPECT_TRUE(a.Cons[2].GAP);
  // MeanEff times weight, in nS: 0.2 * 2 = 0.4 for AMPA. The NMDA block names no weight, so 0.4 *
  // 1 gives the same figure.
  EXPECT_FLOAT_EQ(a.Cons[0].AMPA_MeanG, 0.4e-9f);
  EXPECT_FLOAT_EQ(a.Cons[0].NMDA_MeanG, 0.4e-9f);
  EXPECT_FLOAT_EQ(a.Cons[2].GAP_MeanG, 0.01e-9f);
  // Decay constants come from the target's receptors.
  EXPECT_FLOAT_EQ(a.Cons[0].AMPA_tst, 0.003f);
  EXPECT_FLOAT_EQ(a.Cons[0].NMDA_tst, 0.08f);
  EXPECT_FLOAT_EQ(a.Cons[1].GABA_tst, 0.007f);
  // A link belongs to a source neuron, not to a pair of neurons, so even the connection to the two
  // neurons of B holds four.
  for (const ConTab_gp2& c : a.Cons) EXPECT_EQ(c.Links.size(), 4u);  // source size
  // A targets itself, so its own receptors carry the mean conductances of that connection; B has
  // no connections, and its flag stays false.
  EXPECT_TRUE(a.Par.SelfSti);
  EXPECT_FLOAT_EQ(a.AMPA.MeanG, 0.4e-9f);
  EXPECT_FLOAT_EQ(a.NMDA.MeanG, 0.4e-9f);
  EXPECT_EQ(a.GABA.MeanG, 0.0f);
  EXPECT_FALSE(sim->Pops[1].Par.SelfSti);
  EXPECT_TRUE(sim->Pops[1].Cons.empty());
  // Setup leaves no parsed parameters behind, so code that runs later has to read them from Pops.
  EXPECT_TRUE(sim->Config.NeuPars.empty());
  // Seeded engines differ per population and repeat for the same user seed.
  auto again = BuildGp4(ThreeConf, "EventTime 1 Population: A EndEvent");
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(sim->Pops[k].Stim.Engine, again->Pops[k].Stim.Engine);
  EXPECT_NE(sim->Pops[0].Stim.Seed, sim->Pops[1].Stim.Seed);
}

TEST(NetSim_gp4Test, SetPpProgressAndSummary) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  // Built by hand because BuildGp4 swallows the very output that is checked here.
  NetSim_gp4 sim;
  testing::internal::CaptureStdout();
  ReadInputText(sim, ThreeConf, "", 0.1f);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  sim.SetPp(1, 0);
  // Each of the three populations adds a third. The carriage return redraws the same console line,
  // and a newline comes only after the last one.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "setup network:33.3333%        \rsetup network:66.6667%        \rsetup network:100%        \r\n");
  testing::internal::CaptureStdout();
  sim.RunInit(2, 0);
  const std::string summary =
      "\nneuron model:LIF_GP4, solver:accurate, total neurons=9, total synapses=3, total receptors=27, "
      "time step=0.0001\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            summary + "thread nember:2\nwrite log information to network.log , please wait!\n"
                      "start processing----------------------------------------------------\n");
  // The console summary and SInfo must give the same text, and the log file must hold exactly what
  // TexInfo returns.
  std::string text;
  sim.SInfo(text);
  EXPECT_EQ(text, summary);
  sim.TexInfo(text);
  EXPECT_EQ(testsupport::ReadFile(dir.File("network.log")), text);
}

// The events stand out of time order in the text, so the test also shows that the simulator orders
// them. At 0.1 ms per step, 50 ms is step 500, and 20.05 ms is 200.5 steps, cut down to step 200.
TEST(NetSim_gp4Test, DoEvtAppliesAnEventInItsStepOnly) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto sim = BuildGp4(ThreeConf,
                      "EventTime 50 Type=ChangeExtFreq Population: B Receptor: AMPA FreqExt=1000 EndEvent "
                      "EventTime 20.05 Type=CurrentInjec Population: C GaussMean=2 GaussSTD=0.5 EndEvent "
                      "EventTime 30 Type=ChangeExtFreq Population: A Receptor: GAP FreqExt=7 EndEvent "
                      "EventTime 40 Type=ChangeExtFreq Population: A Receptor: Sine FreqExt=40 EndEvent");
  Neuron_gp4& b = sim->Pops[1];
  Neuron_gp4& c = sim->Pops[2];
  // A copy, not a reference, since it has to keep the state from before the events.
  const Neuron_gp4 before = sim->Pops[0];
  for (sim->StepCount = 0; sim->StepCount < 600; ++sim->StepCount) {
    sim->CurTime = static_cast<float>(sim->StepCount) * 1e-4f;
    b.Stim.AMPAProb = 0.0f;  // shows in which steps the event is applied
    sim->DoEvt();
    // The probability is cleared before each DoEvt, so a nonzero value shows that the event was
    // applied in this very step. The injected current is not cleared and therefore persists from
    // step 200 on.
    EXPECT_EQ(b.Stim.AMPAProb, sim->StepCount == 500 ? 1e-4f * 1000.0f : 0.0f) << sim->StepCount;
    EXPECT_EQ(c.Stim.Noise.Mean, sim->StepCount >= 200 ? 2e-9f : 0.0f) << sim->StepCount;
  }
  EXPECT_EQ(c.Stim.Noise.StdDev, 0.5e-9f);
  // With four events the index ends on the last one instead of passing it, yet the steps after 500
  // do not apply that event again.
  EXPECT_EQ(sim->EvtIdx, 3u);
  const Neuron_gp4& a = sim->Pops[0];
  EXPECT_EQ(a.Stim.AMPAProb, before.Stim.AMPAProb);  // GAP frequency changes nothing
  // The Sine event names only a frequency, which FreqExt supplies in Hz; the amplitude is expected
  // to be 1e-10 A all the same.
  EXPECT_EQ(a.Stim.Sin.Amp, 1e-10f);
  EXPECT_EQ(a.Stim.Sin.Freq, 40.0f);
}

// The first run changes the stimulus through events at time 0 (9000 Hz * 1e-4 s = 0.9). A new
// repeat must return to the configured 0.2 and clear the injected current, the event index, the
// rate counts and the membrane state, but carry the link gating over.
TEST(NetSim_gp4Test, RepeatsRestoreRatesButKeepConnectionGating) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto sim = BuildGp4(ThreeConf,
                      "EventTime 0 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=9000 EndEvent "
                      "EventTime 0 Type=CurrentInjec Population: A GaussMean=1 GaussSTD=0.1 EndEvent "
                      "EventTime 30 Population: B EndEvent "
                      "OutControl FileName: R.dat Type: FiringRate population: AllPopulation EndOutputFile EndOutControl");
  testing::internal::CaptureStdout();
  sim->Run();
  testing::internal::GetCapturedStdout();
  // The last event sets the run length: 30 ms / 0.1 ms = 300 steps.
  EXPECT_EQ(sim->StepCount, 300);
  Neuron_gp4& a = sim->Pops[0];
  EXPECT_FLOAT_EQ(a.Stim.AMPAProb, 0.9f);
  // Copied by value, so that BeginRepeat cannot change the values compared against.
  const std::vector<Nlink> links = a.Cons[0].Links;
  float sum = 0.0f;
  for (const Nlink& l : links) sum += l.AMPA + l.NMDA;
  // Without some gating left over from the run, the comparison of kept links below would pass on
  // zeros alone.
  EXPECT_GT(sum, 0.0f);
  EXPECT_GT(sim->EvtIdx, 0u);
  sim->Repeat = 2;
  testing::internal::CaptureStdout();
  sim->BeginRepeat();
  testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(a.Stim.AMPAProb, 0.2f);
  EXPECT_FLOAT_EQ(a.Stim.NMDAProb, 0.001f);
  EXPECT_EQ(a.Stim.Noise.Mean, 0.0f);
  EXPECT_EQ(a.Stim.Noise.StdDev, 0.0f);
  EXPECT_EQ(sim->EvtIdx, 0u);
  for (uint32_t v : sim->Outputs[0].RateBuf) EXPECT_EQ(v, 0u);
  for (size_t j = 0; j < links.size(); ++j) {
    EXPECT_EQ(a.Cons[0].Links[j].AMPA, links[j].AMPA);
    EXPECT_EQ(a.Cons[0].Links[j].NMDA, links[j].NMDA);
  }
  // Neurons restart at -0.07 V although the configured resting potential of A is -0.068 V.
  for (const NeuVar& n : a.Neus) EXPECT_EQ(n.V, -0.07f);
}

// The time of the last event divided by the time step, with the fraction cut off, gives the run
// length: 100 ms is 1000 steps, and 0.05 ms is half a step, so 0. No events or a negative time
// also give 0, without a message. NoLimit, and a time whose step count does not fit the integer,
// give 0 with a message.
TEST(NetSim_gp4Test, RunLengthFromTheLastEvent) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  struct Case {
    std::string Pro;
    int32_t Steps;
    bool Message;
  };
  const Case cases[] = {
      {"EventTime 100 Population: A EndEvent", 1000, false},
      {"EventTime 0.05 Population: A EndEvent", 0, false},
      {"", 0, false},
      {"EventTime -5 Population: A EndEvent", 0, false},
      {"EventTime 10 Population: A EndEvent EventTime NoLimit Population: A EndEvent", 0, true},
      {"EventTime 1e20 Population: A EndEvent", 0, true},
  };
  for (const Case& c : cases) {
    auto sim = BuildGp4(ThreeConf, c.Pro);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim->RunSteps(), c.Steps) << c.Pro;
    // The second call must return the same length without printing again, which is why exactly one
    // newline is expected below.
    EXPECT_EQ(sim->RunSteps(), c.Steps) << c.Pro;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.Message)
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    else
      EXPECT_EQ(err, "") << c.Pro;
  }
  // Checks the full message through Run itself, which must return without taking a step.
  auto sim = BuildGp4(ThreeConf, "EventTime NoLimit Population: A EndEvent");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  sim->Run();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvra: the last event has the time NoLimit, but the LIF_GP4 model needs a finite run length; the run "
            "is zero steps long\n");
  EXPECT_EQ(sim->StepCount, 0);
}

TEST(NetSim_gp4Test, InterruptStopsAfterTheCurrentStep) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto sim = BuildGp4(ThreeConf,
                      "EventTime 100 Population: A EndEvent OutControl FileName: M.dat Type: MemPot population: B "
                      "EndOutputFile EndOutControl");
  // Requested before Run starts, so the loop finds it at its first check. That first step must
  // still be finished and recorded, out of the 1000 that the protocol asks for.
  Interrupt::Request(2);
  testing::internal::CaptureStdout();
  sim->Run();
  testing::internal::GetCapturedStdout();
  // The request lives outside the simulator object, so leaving it set would also stop runs in
  // later tests.
  Interrupt::Reset();
  EXPECT_EQ(sim->StepCount, 1);
  // One line for the one step: the time, then the potentials of the two neurons of B.
  EXPECT_EQ(testsupport::ReadFile(dir.File("M.dat")), "0 -0.07 -0.07\n");
}

// Column 1 is the time. Each neuron then takes three external columns, followed by one column per
// receptor of each incoming source neuron. P1 gets 2 to 4 for external input, 5 and 6 from neuron
// 0 of P0 and 7 and 8 from neuron 1; the two neurons of P0 have no inputs and take 9 to 11 and 12
// to 14. Populations appear in the order the output asks for, here 1 before 0.
TEST(NetSim_gp4Test, GatingHeaderNumbersColumns) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  const std::string conf = Pop("P0", "N=2 TargetPopulation: P1 TargetReceptor=AMPA EndTargetPopulation "
                                     "TargetPopulation: P1 TargetReceptor=NMDA EndTargetPopulation") +
                           Pop("P1", "N=1");
  auto sim = BuildGp4(conf, "EventTime 1 Population: P0 EndEvent");
  OutCtr o;
  o.Populations = {1, 0};
  std::ostringstream out;
  sim->GatingHeader(o, out);
  EXPECT_EQ(out.str(),
            "output format:\ntime:1 Population=1 NeuronID=0 External_AMPA_st:2 External_GABA_st:3 "
            "External_NMDA_st:4 AMAP_st:5 NMDA_st:6 AMAP_st:7 NMDA_st:8, Population=0 NeuronID=0 "
            "External_AMPA_st:9 External_GABA_st:10 External_NMDA_st:11, Population=0 NeuronID=1 "
            "External_AMPA_st:12 External_GABA_st:13 External_NMDA_st:14,\n");
}

// Link gatings that evolve alike are integrated once and shared; the gating record, the
// spikes and every link must read as if each were integrated on its own.
TEST(NetSim_gp4Test, SharedLinkGatingGivesTheRecordsOfSeparateOnes) {
  const std::string rec = "RevPot=0 FreqExt=2400 MeanExtEff=2.1 EndReceptor ";
  const std::string conf =
      Pop("S", "N=9 C=0.5 Taum=20 RefactoryPeriod=2 Receptor: AMPA Tau=2 " + rec +
                   "TargetPopulation: A TargetReceptor=AMPA MeanEff=0.3 EndTargetPopulation "
                   "TargetPopulation: B TargetReceptor=AMPA MeanEff=0.2 EndTargetPopulation "
                   "TargetPopulation: C TargetReceptor=GABA MeanEff=0.4 EndTargetPopulation "
                   "TargetPopulation: A TargetReceptor=NMDA MeanEff=0.1 EndTargetPopulation "
                   "TargetPopulation: B TargetReceptor=NMDA MeanEff=0.1 EndTargetPopulation "
                   "TargetPopulation: S TargetReceptor=AMPA MeanEff=0.1 EndTargetPopulation") +
      Pop("A", "N=3 Receptor: AMPA Tau=2 " + rec + "Receptor: NMDA Tau=100 EndReceptor") +
      Pop("B", "N=2 Receptor: AMPA Tau=2 " + rec + "Receptor: NMDA Tau=100 EndReceptor") +
      Pop("C", "N=2 Receptor: AMPA Tau=2 " + rec + "Receptor: GABA Tau=2 RevPot=-70 EndReceptor");
  // The current at time 0 drives every population, and the event at 15 ms only sets the length,
  // 150 steps.
  const std::string pro =
      "EventTime 0 Type=CurrentInjec Population: AllPopulation GaussMean=1 GaussSTD=0.3 EndEvent "
      "EventTime 15 Population: S EndEvent "
      "OutControl FileName: G.dat Type: GatingVariable population: A population: B population: C EndOutputFile "
      "FileName: S.dat Type: Spike population: AllPopulation EndOutputFile EndOutControl";
  std::string records[2];
  std::vector<Nlink> links[2];
  for (int shared = 0; shared < 2; ++shared) {
    testsupport::TempDir dir;
    testsupport::ChangeDir cd(dir.Path());
    auto sim = BuildGp4(conf, pro);
    // RunInit has already built the wiring with sharing on, so turning the flag off takes effect
    // only after a new Build, which must come before Run.
    if (!shared) {
      sim->Wiring.ShareLinks = false;
      sim->Wiring.Build(sim->Pops);
    }
    // S has six link gates: AMPA and NMDA to A, the same to B, GABA to C and AMPA to itself. The
    // two to A lead, which leaves 6 - 2 = 4 followers. GABA can follow AMPA because both decay
    // with Tau=2; a different Tau in C would change the count.
    size_t followers = 0;
    for (const Gp4Wiring::LinkGate& g : sim->Wiring.Gates[0]) followers += g.Leader >= 0;
    EXPECT_EQ(followers, shared ? 4u : 0u);  // B's AMPA and NMDA, C's GABA, the self AMPA
    testing::internal::CaptureStdout();
    sim->Run();
    testing::internal::GetCapturedStdout();
    // Needed before Links is read directly, because with sharing on only the leaders are
    // integrated during the run.
    sim->SyncLinks();
    EXPECT_NE(testsupport::ReadFile("S.dat"), "");  // S spikes, so its links move
    records[shared] = testsupport::ReadFile("G.dat") + testsupport::ReadFile("S.dat");
    for (const ConTab_gp2& c : sim->Pops[0].Cons) links[shared].insert(links[shared].end(), c.Links.begin(), c.Links.end());
  }
  // Guards the comparison below, which two empty records would also pass.
  EXPECT_NE(records[0].find('\n'), std::string::npos);
  EXPECT_EQ(records[0], records[1]);
  ASSERT_EQ(links[0].size(), links[1].size());
  for (size_t j = 0; j < links[0].size(); ++j) {
    EXPECT_EQ(links[0][j].AMPA, links[1][j].AMPA) << j;
    EXPECT_EQ(links[0][j].GABA, links[1][j].GABA) << j;
    EXPECT_EQ(links[0][j].NMDA, links[1][j].NMDA) << j;
  }
}

// The same seeded network stepped on 1 and on 4 workers ends in bit-identical states.
void ThreadCountCase(bool gaps) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  std::string conf;
  // The sizes grow from 20 to 55, so the populations give the workers unequal amounts of work.
  for (int k = 0; k < 6; ++k) {
    std::string body = "N=" + std::to_string(20 + 7 * k) +
                       " C=0.5 Taum=20 ResetPot=-55 RefactoryPeriod=2 "
                       "Receptor: AMPA Tau=2 FreqExt=2400 MeanExtEff=2.1 EndReceptor "
                       "Receptor: GABA Tau=5 RevPot=-70 EndReceptor Receptor: NMDA Tau=100 EndReceptor ";
    for (int t = 0; t < 6; ++t) {
      // Rotates the receptor with source and target: P0 reaches P0 by GABA, P1 by AMPA, P2 by NMDA
      // and P3 by GAP. Without gaps AMPA takes the place of GAP, so the network keeps the same
      // connections between populations.
      const char* rec = (t + k) % 4 == 0 ? "GABA" : (t + k) % 4 == 1 ? "AMPA" : (t + k) % 4 == 2 ? "NMDA" : "GAP";
      if (!gaps && std::string(rec) == "GAP") rec = "AMPA";
      body += "TargetPopulation: P" + std::to_string(t) + " TargetReceptor=" + rec +
              " MeanEff=" + (std::string(rec) == "GAP" ? "0.001" : "0.2") + " EndTargetPopulation ";
    }
    conf += Pop("P" + std::to_string(k), body);
  }
  const std::string pro = "EventTime 0 Type=CurrentInjec Population: AllPopulation GaussMean=0.1 GaussSTD=0.2 EndEvent "
                          "EventTime 20 Population: P0 EndEvent";
  auto one = BuildGp4(conf, pro, 1, 0);
  auto four = BuildGp4(conf, pro, 4, 0);
  EXPECT_EQ(four->Wiring.HasGaps, gaps);
  // Steps by hand instead of calling Run, so no records are involved. RepeatInit comes first, and
  // DoEvt precedes StepPhases so that the current set at time 0 already acts in step 0.
  for (NetSim_gp4* sim : {one.get(), four.get()}) {
    sim->RepeatInit();
    for (sim->StepCount = 0; sim->StepCount < 200; ++sim->StepCount) {
      sim->CurTime = static_cast<float>(sim->StepCount) * 1e-4f;
      sim->DoEvt();
      sim->StepPhases();
    }
  }
  one->SyncLinks();
  four->SyncLinks();
  size_t spikes = 0;
  for (size_t k = 0; k < one->Pops.size(); ++k) {
    const Neuron_gp4& x = one->Pops[k];
    const Neuron_gp4& y = four->Pops[k];
    ASSERT_EQ(x.Size(), y.Size());
    for (size_t n = 0; n < x.Size(); ++n) {
      ASSERT_EQ(x.Neus[n].V, y.Neus[n].V) << k << " " << n;
      ASSERT_EQ(x.Neus[n].I, y.Neus[n].I) << k << " " << n;
      // Counts neurons still in their refractory period after the last step, not the spikes of the
      // whole run.
      spikes += x.Neus[n].RfCnt > 0;
    }
    for (size_t c = 0; c < x.Cons.size(); ++c)
      for (size_t j = 0; j < x.Cons[c].Links.size(); ++j) {
        ASSERT_EQ(x.Cons[c].Links[j].AMPA, y.Cons[c].Links[j].AMPA);
        ASSERT_EQ(x.Cons[c].Links[j].NMDA, y.Cons[c].Links[j].NMDA);
      }
    // Equal engine states mean that both runs also drew the same random numbers for this
    // population.
    EXPECT_EQ(x.Stim.Engine, y.Stim.Engine);
  }
  EXPECT_GT(spikes, 0u);  // the network is active
}

// With gap junctions a step is two phases, without them one.
TEST(NetSim_gp4Test, ThreadCountDoesNotChangeResults) {
  for (bool gaps : {true, false}) {
    // The assertions sit in the helper, so the trace tells which of the two networks failed. A
    // failed ASSERT there leaves only the helper, and the loop goes on.
    SCOPED_TRACE(gaps);
    ThreadCountCase(gaps);
  }
}

}  // namespace
