/*
 * Builds small general-model networks from configuration texts and checks what comes out: synapse
 * tables, totals, parameters, warnings, work split, event timing and the network log. Tests of
 * tables and parameters stop after Build and read State or the totals. Tests that need a prepared
 * run go through Runner, which calls RunInit and RepeatInit in a temporary folder and then repeats
 * the sequence CurTime, DoEvt, StepModel. Neuron numbers run on across populations in
 * configuration order, so with two neurons in A the first of B is number 2. Build fixes the seed,
 * so the randomly chosen targets repeat from run to run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/Interrupt.h"
#include "models/gnl/NetSimGnl.h"
#include "support/TestSupport.h"
#include "unit/gnl/GnlFixture.h"

using gnltest::Build;
using liftest::Population;
using liftest::Target;

namespace {

// Of the combined masks tried here only 5, that is 1 with 4, gives a kind of its own, the
// glutamate record. The other mixtures, such as 3 or 33, give None even though each of their bits
// is valid alone.
TEST(NetSimGnl, ReceptorBitsChooseTheSynapseKind) {
  const std::pair<uint16_t, SynKind> cases[] = {
      {1, SynKind::Fast}, {2, SynKind::Fast},  {32, SynKind::Fast}, {64, SynKind::Fast}, {4, SynKind::Slow},
      {5, SynKind::Glu},  {8, SynKind::Gap},   {16, SynKind::Gap},  {3, SynKind::None},  {0, SynKind::None},
      {6, SynKind::None}, {12, SynKind::None}, {33, SynKind::None}};
  for (const auto& [bits, kind] : cases) EXPECT_EQ(KindOfBits(bits), kind) << bits;
  // The fast code is not the bit's position: 1 and 2 give 0 and 1, but 32 and 64 give 11 and 12.
  EXPECT_EQ(FastCodeOfBits(1), 0);
  EXPECT_EQ(FastCodeOfBits(2), 1);
  EXPECT_EQ(FastCodeOfBits(32), 11);
  EXPECT_EQ(FastCodeOfBits(64), 12);
}

TEST(NetSimGnl, TwoBlocksToOnePopulationMergeTheirReceptors) {
  // AMPA then NMDA: one glutamate record counted from the first block.
  auto glu = Build(Population("A", 3, Target("B", "AMPA", 0.5, 2) + Target("B", "NMDA", 1, 3)) + Population("B", 4));
  for (uint32_t i = 0; i < 3; ++i) {
    const SynTablesGnl& a = glu->State.Syn[i];
    ASSERT_EQ(a.SynGlu.size(), 1u);
    // Connectivity 0.5 of B's four neurons gives 2 targets. The NMDA block's own Connectivity of 1
    // would give 4, so this shows that it adds a conductance but no targets.
    EXPECT_EQ(a.SynGlu[0].PosNum, 2u);
    EXPECT_EQ(a.SynGlu[0].gFast[0], 2.0f);
    EXPECT_EQ(a.SynGlu[0].gSlow[0], 3.0f);
    EXPECT_EQ(a.TypGlu, (std::vector<uint8_t>{0, 2}));
  }
  EXPECT_EQ(glu->TotalSynapses, 2u);
  // Three neurons with two targets each and two receptors per target make 12, while the synapse
  // total above counts the record's two targets once, whatever the size of A.
  EXPECT_EQ(glu->TotalReceptors, 12u);
  // AMPA then GABA: bits 3 build nothing, but the record is counted.
  auto none = Build(Population("A", 3, Target("B", "AMPA", 0.5) + Target("B", "GABA", 0.5)) + Population("B", 4));
  for (uint32_t i = 0; i < 7; ++i) {
    const SynTablesGnl& n = none->State.Syn[i];
    EXPECT_TRUE(n.SynFst1.empty() && n.SynFst.empty() && n.SynGlu.empty() && n.SynSlo.empty());
  }
  EXPECT_EQ(none->TotalSynapses, 2u);
  // Receptors are counted from the tables that were built, so the unsupported pair adds to the
  // synapse total but not here.
  EXPECT_EQ(none->TotalReceptors, 0u);
}

TEST(NetSimGnl, ConnectivityGivesTheCeilingOfTheSinglePrecisionProduct) {
  // 0.3 is stored as 0.30000001192..., so 10 x 0.3 rounds up to 4, and 10 x 0.1 to 2.
  for (const auto& [connectivity, count] :
       {std::pair{0.3, 4u}, std::pair{0.5, 5u}, std::pair{0.1, 2u}, std::pair{0.0625, 1u}}) {
    auto sim = Build(Population("A", 2, Target("B", "GABA", connectivity)) + Population("B", 10));
    for (uint32_t i = 0; i < 2; ++i) {
      const SynTablesGnl& a = sim->State.Syn[i];
      // A projection with one target goes to the single-entry list SynFst1 instead of a group.
      // Here 10 x 0.0625 = 0.625 rounds up to 1.
      if (count == 1) {
        ASSERT_EQ(a.SynFst1.size(), 1u);
        EXPECT_EQ(a.TypFst1[0], 1);
        // A holds neurons 0 and 1, so B's ten neurons are numbers 2 to 11.
        EXPECT_GE(a.SynFst1[0].PosID, 2u);
        continue;
      }
      ASSERT_EQ(a.SynFst.size(), 1u) << connectivity;
      const FstGroup& g = a.SynFst[0];
      EXPECT_EQ(g.PosNum, count);
      EXPECT_TRUE(std::is_sorted(g.PosID.begin(), g.PosID.end()));
      // adjacent_find sees only neighbouring duplicates, so this check for distinct targets relies
      // on the sorted order tested just before.
      EXPECT_EQ(std::adjacent_find(g.PosID.begin(), g.PosID.end()), g.PosID.end());
      for (uint32_t p : g.PosID) EXPECT_TRUE(p >= 2 && p < 12);
    }
  }
}

TEST(NetSimGnl, SelfProjectionLeavesOutTheNeuronUnlessSelfConnectionIsTrue) {
  for (bool self : {false, true}) {
    const std::string extra = std::string("SelfConnection=") + (self ? "true\n" : "false\n") + Target("A", "AMPA", 1);
    auto sim = Build(Population("A", 5, extra));
    EXPECT_EQ(sim->TotalSynapses, self ? 5u : 4u);
    for (uint32_t i = 0; i < 5; ++i) {
      const FstGroup& g = sim->State.Syn[i].SynFst.at(0);
      EXPECT_EQ(g.PosNum, self ? 5u : 4u);
      EXPECT_EQ(std::count(g.PosID.begin(), g.PosID.end(), i), self ? 1 : 0);
    }
  }
  // Without itself, a population of one has no target left even at Connectivity 1, so neither list
  // gets an entry and nothing is counted.
  auto lone = Build(Population("A", 1, Target("A", "AMPA", 1)));
  EXPECT_TRUE(lone->State.Syn[0].SynFst1.empty() && lone->State.Syn[0].SynFst.empty());
  EXPECT_EQ(lone->TotalSynapses, 0u);
}

TEST(NetSimGnl, CountsSynapsesOncePerRecordAndReceptorsPerNeuron) {
  auto sim = Build(Population("A", 100, Target("B", "AMPA", 0.25)) +
                   Population("B", 100, Target("A", "NMDA", 0.25) + Target("A", "AMPA", 1)));
  // Each of the two records has 100 x 0.25 = 25 targets. The AMPA block of B joins the NMDA record
  // before it, so its Connectivity of 1 does not raise the count.
  EXPECT_EQ(sim->TotalSynapses, 50u);
  EXPECT_EQ(sim->TotalReceptors, 2500u + 5000u);  // fast 25 per neuron, glutamate twice 25
}

TEST(NetSimGnl, UserSeedRebuildsTheSameTables) {
  const std::string conf = Population("A", 20, Target("A", "AMPA", 0.3) + Target("B", "GAP", 0.05)) +
                           Population("B", 30, Target("A", "NMDA", 0.2));
  auto a = Build(conf), b = Build(conf);
  for (uint32_t i = 0; i < 50; ++i) {
    const SynTablesGnl &x = a->State.Syn[i], &y = b->State.Syn[i];
    ASSERT_EQ(x.SynFst.size(), y.SynFst.size());
    for (size_t k = 0; k < x.SynFst.size(); ++k) EXPECT_EQ(x.SynFst[k].PosID, y.SynFst[k].PosID);
    ASSERT_EQ(x.SynSlo.size(), y.SynSlo.size());
    for (size_t k = 0; k < x.SynSlo.size(); ++k) EXPECT_EQ(x.SynSlo[k].PosID, y.SynSlo[k].PosID);
    // For gap junctions only the number of entries is compared, summed over both lists because a
    // projection lands in one or the other depending on its target count.
    ASSERT_EQ(x.SynCnd.size() + x.SynCnd1.size(), y.SynCnd.size() + y.SynCnd1.size());
  }
  EXPECT_EQ(a->State.Syn[0].SynCnd1.size() + a->State.Syn[0].SynCnd.size(), 1u);  // 0.05 x 30 rounds up to 2: a group
}

TEST(NetSimGnl, ParametersFollowTheConfigurationInModelUnits) {
  auto sim = Build(Population("A", 1,
                              "Taum=0.1\nSTP_aF=2\nSTP_tD=0.05\nReceptor: GABA\nRevPot=-80\nTau=4\nFreqExt=20\n"
                              "MeanExtEff=3\nMeanExtCon=2\nEndReceptor\n"));
  const StateGnl& n = sim->State;
  EXPECT_EQ(n.MemPar.g[0], 0.5f / 0.2f);  // Taum at most 2 dt: Cm / (2 dt)
  // The limit is the distance from -50 mV down to the GABA reversal potential of -80 mV, covered
  // in one step: 30 / 0.1 = 300 mV/ms.
  EXPECT_EQ(n.MemPar.dVmax[0], (-50.0f + 80.0f) / 0.1f);
  EXPECT_EQ(n.StpPar.aF[0], 2.0f * 1e-9f);
  // The configured 0.05 ms is raised to two steps, 0.2 ms, the same floor that Taum meets above.
  EXPECT_EQ(n.StpPar.tD[0], 0.2f);
  EXPECT_EQ(n.RcpPar.tst[GnlCol::GABA][0], 4.0f);
  EXPECT_EQ(n.RcpPar.Vrev[GnlCol::GABA][0], -80.0f);
  // The external rate is kept as expected events per step: 20 Hz over 0.1 ms is 0.002.
  EXPECT_EQ(n.Ext.ExtRate[GnlExt::GABA][0], 0.1f * 20.0f * 0.001f);
  // The external conductance is MeanExtEff times MeanExtCon, 3 x 2.
  EXPECT_EQ(n.Ext.g[GnlExtSyn::GABA][0], 6.0f);
  EXPECT_EQ(n.ActCtr, gnltest::FlagsGNL | ModelFlag::UserSeed);
  auto plain = Build(Population("A", 1));
  EXPECT_EQ(plain->State.MemPar.dVmax[0], 400.0f);  // no GABA block: 40 / dt
}

TEST(NetSimGnl, WarnsAboutEachMembraneKeywordAPopulationLeavesOut) {
  testing::internal::CaptureStderr();
  Build("NeuralPopulation: Exc\nN=1\nThreshold=-50\nC=1\nEndNeuralPopulation\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("population 'Exc' leaves out RestPot"), std::string::npos) << err;
  EXPECT_NE(err.find("population 'Exc' leaves out Taum"), std::string::npos) << err;
  EXPECT_EQ(err.find("leaves out Threshold"), std::string::npos) << err;
  // The semicolon ends the keyword in the message, so a longer keyword that begins with C cannot
  // match by accident.
  EXPECT_EQ(err.find("leaves out C;"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  Build(Population("A", 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Prepares the run in a temporary folder (RunInit writes network.log) and runs steps.
struct Runner {
  // The order of the members matters: In is initialised from Dir's path, so Dir must come first.
  // Destruction runs backwards, so the simulator goes before the folder it worked in.
  testsupport::TempDir Dir;
  testsupport::ChangeDir In{Dir.Path()};
  std::unique_ptr<NetSimGnl> Sim;
  Runner(const std::string& conf, const std::string& pro, int threads, int solver, uint32_t flags) {
    Sim = Build(conf, pro, 0.1f, flags);
    liftest::QuietCout quiet;
    Sim->RunInit(threads, solver);
    Sim->RepeatInit();
  }
  // Events are applied before the model advances, so a step already computes with the changes due
  // in it. The step number, and with it CurTime, starts from 0 in each call.
  void Steps(int n) {
    for (int s = 0; s < n; ++s) {
      Sim->CurTime = static_cast<float>(s) * 0.1f;
      Sim->DoEvt();
      Sim->StepModel();
    }
  }
};

TEST(NetSimGnl, RunInitSplitsNeuronsAndCost) {
  Runner r(Population("A", 10), "", 2, 2, gnltest::FlagsGNL);
  // The bounds are the end of each thread's range: ten neurons on two threads split at 4 rather
  // than 5, and the last bound is the neuron count.
  EXPECT_EQ(r.Sim->ActBounds, (std::vector<uint32_t>{4, 10}));
  // No synapses: the blocks but the last start at the first neurons.
  EXPECT_EQ(r.Sim->SpiBounds, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 10}));
  // The last entry, 8, equals the number of bounds in SpiBounds, which makes four blocks for each
  // of the two threads.
  EXPECT_EQ(r.Sim->BlockEnd, (std::vector<uint32_t>{4, 8}));
}

TEST(NetSimGnl, EventsApplyInTheStepThatHoldsTheirTime) {
  // 20 Hz at 0.05 ms (between steps 0 and 1), 40 Hz exactly at 0.3 ms, noise at 0.3 ms,
  // then 60 Hz and 80 Hz in one step (the later one wins).
  const std::string pro =
      "EventTime 0.05 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=20 EndEvent\n"
      "EventTime 0.3 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=40 EndEvent\n"
      "EventTime 0.3 Type=ChangeMembraneNoise Population: A GaussMean=0.5 GaussSTD=0 EndEvent\n"
      "EventTime 0.5 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=60 EndEvent\n"
      "EventTime 0.5 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=80 EndEvent\n"
      "EventTime 0.7 Type=ChangeMembraneNoise Population: A GaussMean=0 GaussSTD=0 EndEvent\n";
  Runner r(Population("A", 2, "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=0\nEndReceptor\n"), pro, 1, 2,
           gnltest::FlagsGNL);
  NetSimGnl& sim = *r.Sim;
  // Only the events are run here, not the model. Reading neuron 1 shows that a change reaches the
  // population beyond its first neuron.
  auto rateAt = [&](int step) {
    sim.CurTime = static_cast<float>(step) * 0.1f;
    sim.DoEvt();
    return sim.State.Ext.ExtRate[GnlExt::AMPA][1];
  };
  // Step 0 covers the time from 0 up to 0.1 ms, so the event at 0.05 ms already counts in it.
  EXPECT_EQ(rateAt(0), 0.1f * 20.0f * 0.001f);  // 0.002
  EXPECT_EQ(rateAt(1), 0.1f * 20.0f * 0.001f);
  EXPECT_FALSE(sim.State.Ext.NoiseOn[0]);
  // Step 2 ends where the events at 0.3 ms begin, so the old rate must still hold.
  EXPECT_EQ(rateAt(2), 0.1f * 20.0f * 0.001f);
  EXPECT_EQ(rateAt(3), 40.0f * 0.1f * 0.001f);
  EXPECT_TRUE(sim.State.Ext.NoiseOn[0]);
  EXPECT_EQ(sim.State.Ext.NoiseMean[0], 0.5f);
  EXPECT_EQ(rateAt(5), 80.0f * 0.1f * 0.001f);
  rateAt(7);
  EXPECT_FALSE(sim.State.Ext.NoiseOn[0]);  // mean and deviation 0 switch the noise off
}

// A network with every kind of synapse, external drive, noise, STP and LTP.
const char* const MixedConf =
    "NeuralPopulation: E\nN=40\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=2\n"
    "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=6000\nMeanExtEff=3\nEndReceptor\n"
    "Receptor: NMDA\nTau=100\nRevPot=0\nFreqExt=100\nMeanExtEff=0.5\nEndReceptor\n"
    "Receptor: GABA\nTau=5\nRevPot=-70\nFreqExt=0\nEndReceptor\n"
    "TargetPopulation: E\nTargetReceptor=AMPA\nConnectivity=0.2\nMeanEff=1\nEndTargetPopulation\n"
    "TargetPopulation: E\nTargetReceptor=NMDA\nConnectivity=0.2\nMeanEff=0.3\nEndTargetPopulation\n"
    "TargetPopulation: I\nTargetReceptor=AMPA\nConnectivity=0.05\nMeanEff=2\nEndTargetPopulation\n"
    "EndNeuralPopulation\n"
    "NeuralPopulation: I\nN=20\nC=0.2\nTaum=10\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=1\n"
    "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=5000\nMeanExtEff=2\nEndReceptor\n"
    "Receptor: GABA\nTau=5\nRevPot=-70\nFreqExt=0\nEndReceptor\n"
    "TargetPopulation: E\nTargetReceptor=GABA\nConnectivity=0.3\nMeanEff=2\nEndTargetPopulation\n"
    "TargetPopulation: I\nTargetReceptor=GAP\nConnectivity=0.1\nMeanEff=50\nEndTargetPopulation\n"
    "EndNeuralPopulation\n";
const char* const NoisePro =
    "EventTime 0\nType=ChangeMembraneNoise\nPopulation: I\nGaussMean=0.1\nGaussSTD=0.3\nEndEvent\n"
    "EventTime 100\nType=ChangeExtFreq\nPopulation: E\nReceptor: AMPA\nFreqExt=0\nEndEvent\n";

TEST(NetSimGnl, ThreadCountsGiveBitIdenticalStates) {
  const uint32_t flags = gnltest::FlagsGNL | ModelFlag::STP | ModelFlag::LTP;
  std::vector<float> reference;
  int spikes = 0;
  for (int threads : {1, 2, 3, 8}) {
    Runner r(MixedConf, NoisePro, threads, 1, flags);
    std::vector<float> state;
    for (int s = 0; s < 150; ++s) {
      // One step at a time, so that the potentials of all neurons are recorded after each step and
      // a difference that later fades is still caught.
      r.Steps(1);
      for (uint32_t n = 0; n < r.Sim->TotalNeurons; ++n) {
        state.push_back(r.Sim->VmOf(n));
        if (threads == 1) spikes += r.Sim->SpikedNow(n) ? 1 : 0;
      }
    }
    // LTP can change the weights, so the final conductances of the fast groups are compared along
    // with the potentials.
    for (const SynTablesGnl& n : r.Sim->State.Syn)
      for (const FstGroup& g : n.SynFst) state.insert(state.end(), g.g.begin(), g.g.end());
    // The single-thread run must stay first in the list of thread counts, because the others are
    // compared with the reference it stores.
    if (threads == 1) {
      reference = state;
      // A silent network would match at any thread count without exercising spike delivery, so a
      // minimum of activity is required.
      EXPECT_GT(spikes, 20);
      continue;
    }
    // This has to be an ASSERT: memcmp below reads state.size() floats from both vectors and would
    // run past a shorter reference.
    ASSERT_EQ(state.size(), reference.size());
    EXPECT_EQ(std::memcmp(state.data(), reference.data(), state.size() * sizeof(float)), 0) << threads << " threads";
  }
}

}  // namespace

namespace {

// A stop request during the network log leaves no cut log behind, and no warning.
TEST(NetSimGnl, AStopRequestLeavesNoCutNetworkLog) {
  testsupport::TempDir dir;
  testsupport::ChangeDir in(dir.Path());
  auto sim = gnltest::Build("NeuralPopulation: A\nN=3\nEndNeuralPopulation\n");
  // The request is already pending when the log is started, so the writer meets it without any
  // timing in the test.
  Interrupt::Request(15);
  testing::internal::CaptureStderr();
  sim->logDataWrite("network.log");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The request stays set until it is cleared, so this must come before the second write and
  // before later tests. The EXPECT above does not leave the function when it fails, so the reset
  // is still reached.
  Interrupt::Reset();
  EXPECT_FALSE(std::filesystem::exists("network.log"));
  sim->logDataWrite("network.log");
  // The neurons are numbered 0 to 2, so finding the entry of number 2 shows that the log got as
  // far as the last one.
  EXPECT_NE(testsupport::ReadFile("network.log").find("neuron:2\n"), std::string::npos);
}

}  // namespace
