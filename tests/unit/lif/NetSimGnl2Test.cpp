/*
 * Builds small networks from configuration and protocol texts and checks their wiring, seeds,
 * output files and log. The structural tests read the synapse lists straight after Build, with no
 * step run, and compare the literal layout (slots grouped by target) with the event-driven one
 * (rows grouped by source). The running tests work in a temporary folder, because the output names
 * are relative, and compare file text byte for byte. Run can follow Build directly; a run driven
 * by hand goes through RunInit, BeginRepeat, Step until it returns false, and EndRepeat.
 */
#include "models/lif/NetSimGnl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "core/Interrupt.h"
#include "support/TestSupport.h"
#include "unit/lif/LifFixture.h"

using liftest::Build;
using liftest::Population;
using liftest::QuietCout;
using liftest::Target;

namespace {

// One projection of a population onto itself and the storage it must produce. A source with a
// single target becomes one per-synapse entry; a source with several becomes one record plus one
// slot per target. In each case only one of the two stores is filled, so Slots or PerSynapse
// equals N * TargetsEach.
struct TableCase {
  int N;
  double Connectivity;
  bool Self;
  size_t Records;        // per-source records
  size_t Slots;          // per-source synapses
  size_t PerSynapse;     // per-synapse entries
  uint32_t TargetsEach;  // targets per source neuron
};

class Tables : public ::testing::TestWithParam<TableCase> {};

// Every source's targets, from the event-driven step's rows (each checked ascending)
// and its per-synapse entries.
std::vector<std::set<uint32_t>> Rows(const NetSimGnl2& sim, int n) {
  const auto& f = sim.PSynFast[FastKind::AMPA];
  // Sets drop duplicates, so a target stored twice for one source shows up later as a row smaller
  // than TargetsEach.
  std::vector<std::set<uint32_t>> rows(static_cast<size_t>(n));
  for (const SynFast2& e : sim.SynFast1) rows[e.PreID].insert(e.PosID);
  // Row r runs from RowStart[r] up to, not including, RowStart[r + 1], so one extra entry closes
  // the last row. With no records that single entry must still be there.
  EXPECT_EQ(f.RowStart.size(), f.Recs.size() + 1);
  // Written as r + 1 < size because size() - 1 would wrap around on an empty vector.
  for (size_t r = 0; r + 1 < f.RowStart.size(); ++r) {
    EXPECT_TRUE(std::is_sorted(f.RowTargets.begin() + static_cast<long>(f.RowStart[r]),
                               f.RowTargets.begin() + static_cast<long>(f.RowStart[r + 1])));
    for (size_t j = f.RowStart[r]; j < f.RowStart[r + 1]; ++j) rows[f.Recs[r].PreID].insert(f.RowTargets[j]);
  }
  return rows;
}

// Builds each case in several ways. The literal build and the event-driven build with SerialBuild
// must hold identical synapses; the build by per-source streams makes a different draw, so it is
// held to the counts and the self rule only.
TEST_P(Tables, SelfProjectionStorageAndTargets) {
  const TableCase c = GetParam();
  const std::string self = c.Self ? "SelfConnection=true\n" : "";
  const std::string conf = Population("P", c.N, self + Target("P", "AMPA", c.Connectivity));
  const std::string pro = "DefineMacro RandomSeeds 5 EndRandomSeeds EndDefineMacro";
  auto sim = Build(conf, pro, 0.1f, 0, 1, 1, true);
  const auto& t = sim->PSynFast[FastKind::AMPA];
  EXPECT_EQ(t.Recs.size(), c.Records);
  EXPECT_EQ(t.Slots.size(), c.Slots);
  EXPECT_EQ(sim->SynFast1.size(), c.PerSynapse);
  EXPECT_EQ(sim->TotSynapses, c.Slots + c.PerSynapse);
  // Every source reaches TargetsEach distinct neurons, itself only with SelfConnection.
  std::vector<std::set<uint32_t>> targets(static_cast<size_t>(c.N));
  // SlotRuns[r] is an inclusive range of slots that all lead to neuron SlotPos[r]. Each slot holds
  // an index into Recs, whose PreID is the source, so this walk turns the by-target layout back
  // into target sets by source.
  for (size_t r = 0; r < t.SlotRuns.size(); ++r)
    for (uint32_t j = t.SlotRuns[r].first; j <= t.SlotRuns[r].last; ++j)
      targets[t.Recs[t.Slots[j]].PreID].insert(t.SlotPos[r]);
  for (const SynFast2& e : sim->SynFast1) targets[e.PreID].insert(e.PosID);
  for (int i = 0; i < c.N; ++i) {
    EXPECT_EQ(targets[static_cast<size_t>(i)].size(), c.TargetsEach) << "source " << i;
    if (!c.Self) {
      EXPECT_EQ(targets[static_cast<size_t>(i)].count(static_cast<uint32_t>(i)), 0u);
    }
  }
  // Strictly ascending, so a target neuron has at most one run. Starting at 1 also covers the
  // empty list.
  for (size_t r = 1; r < t.SlotPos.size(); ++r) EXPECT_LT(t.SlotPos[r - 1], t.SlotPos[r]);
  // Reading *begin() needs a non-empty set, which holds because a source with a record also has
  // slots.
  for (const SynFast2& rec : t.Recs) {  // PosID is the lowest target
    EXPECT_EQ(rec.PosID, *targets[rec.PreID].begin());
  }
  // The event-driven step's rows hold the same synapses, each row ascending.
  auto fast = Build(conf, pro, 0.1f, 0, 1, 1, false, true);
  EXPECT_EQ(fast->TotSynapses, sim->TotSynapses);
  EXPECT_EQ(Rows(*fast, c.N), targets);
  // The build by per-source streams: the same shape, every source its own draw, and the
  // same network for any number of workers.
  auto streams = Build(conf, pro);
  EXPECT_EQ(streams->TotSynapses, sim->TotSynapses);
  // These rows become the reference for the three-worker build at the end of the test.
  const auto drawn = Rows(*streams, c.N);
  for (int i = 0; i < c.N; ++i) {
    EXPECT_EQ(drawn[static_cast<size_t>(i)].size(), c.TargetsEach) << "source " << i;
    if (!c.Self) {
      EXPECT_EQ(drawn[static_cast<size_t>(i)].count(static_cast<uint32_t>(i)), 0u);
    }
  }
  EXPECT_EQ(Rows(*Build(conf, pro, 0.1f, 0, 3), c.N), drawn);
}

// For example, 10 neurons at 0.35 reach 4 targets each (the fraction is rounded up), which gives
// 10 records and 10 * 4 = 40 slots. Connectivity 0 must leave both stores empty while every check
// still holds.
INSTANTIATE_TEST_SUITE_P(Cases, Tables,
                         ::testing::Values(TableCase{5, 1.0, false, 5, 20, 0, 4},   // N - 1 targets
                                           TableCase{5, 1.0, true, 5, 25, 0, 5},    // N targets
                                           TableCase{2, 1.0, false, 0, 0, 2, 1},    // c = 1: per synapse
                                           TableCase{10, 0.05, false, 0, 0, 10, 1},  // ceil(0.5) = 1
                                           TableCase{10, 0.35, false, 10, 40, 0, 4},
                                           TableCase{10, 0.0, false, 0, 0, 0, 0}),
                         [](const auto& i) {
                           // The self suffix is needed: the first two cases share N and
                           // Connectivity, and test names within a suite must be unique.
                           return testsupport::CaseName("N", i.param.N, "Connectivity", i.param.Connectivity,
                                                        i.param.Self ? "self" : "noself");
                         });

// Each of the 30 sources in A gets one of B's 5 neurons, since 0.1 * 5 = 0.5 is rounded up to 1.
// Both projections therefore land in the per-synapse lists.
TEST(NetSimGnl2, OneTargetBlocksAreSortedByTargetWithRuns) {
  auto sim = Build(Population("A", 30, Target("B", "AMPA", 0.1) + Target("B", "NMDA", 0.1)) +
                       Population("B", 5, "Receptor: NMDA\nTau=100\nEndReceptor\n"),
                   "");
  // Asserted rather than expected, because the loops below index SynFast1 up to this bound.
  ASSERT_EQ(sim->EndAMPA1, 30u);
  ASSERT_EQ(sim->SynNMDA1.size(), 30u);
  // Equal neighbours are allowed here: 30 synapses onto 5 neurons must share targets.
  for (uint32_t j = 1; j < sim->EndAMPA1; ++j) EXPECT_LE(sim->SynFast1[j - 1].PosID, sim->SynFast1[j].PosID);
  uint32_t covered = 0;
  // A run is an inclusive range of synapses with one common target, so its length is last - first
  // + 1. The lengths must add up to the whole block of 30; a skipped run would leave the sum
  // short.
  for (const NeuMap& m : sim->FastIdx[FastKind::AMPA].PosRuns) {
    for (uint32_t j = m.first; j <= m.last; ++j) EXPECT_EQ(sim->SynFast1[j].PosID, sim->SynFast1[m.first].PosID);
    covered += m.last - m.first + 1;
  }
  EXPECT_EQ(covered, 30u);
  // A takes indices 0 to 29, so 30 is the first neuron of B. B's NMDA block sets only Tau, so
  // these two values are the defaults.
  EXPECT_EQ(sim->RcpPar.as[30], 0.6332f);
  EXPECT_EQ(sim->RcpPar.mg[30], 1.0f);
}

TEST(NetSimGnl2, SameSeedSameNetworkOtherSeedOtherNetwork) {
  // At 0.1 a source has many targets and is stored in rows; at 0.004 it has one (0.8 rounded up)
  // and is stored per synapse. The seed comparison thus covers both stores.
  const std::string conf = Population("P", 200, Target("P", "AMPA", 0.1) + Target("P", "GABA", 0.004));
  // Collects targets in storage order, so equal vectors mean the same layout as well as the same
  // synapses.
  auto targets = [](const NetSimGnl2& s) {
    std::vector<uint32_t> v;
    for (const auto& t : s.PSynFast) v.insert(v.end(), t.RowTargets.begin(), t.RowTargets.end());
    for (const SynFast2& e : s.SynFast1) v.push_back(e.PosID);
    return v;
  };
  auto a = Build(conf, "DefineMacro RandomSeeds 11 EndRandomSeeds EndDefineMacro");
  auto b = Build(conf, "DefineMacro RandomSeeds 11 EndRandomSeeds EndDefineMacro");
  auto c = Build(conf, "DefineMacro RandomSeeds 12 EndRandomSeeds EndDefineMacro");
  EXPECT_EQ(targets(*a), targets(*b));
  EXPECT_NE(targets(*a), targets(*c));
}

TEST(NetSimGnl2, RepeatSeeds) {
  const std::string conf = Population("P", 2);
  const std::string seeds = "DefineMacro RandomSeeds 5 9 EndRandomSeeds EndDefineMacro";
  {  // the user seed wins over the protocol's first seed; later protocol seeds still apply
    QuietCout quiet;
    auto s = Build(conf, seeds, 0.1f, 0, 1, 1);
    s->UserSeed = 77;
    s->ModelFlags |= ModelFlag::UserSeed;
    s->Repeats = 3;
    // SetPp fills RepSeeds, so it has to run again after the seed, the flag and the repeat count
    // have changed.
    s->SetPp(1, 2);
    ASSERT_EQ(s->RepSeeds.size(), 3u);
    EXPECT_EQ(s->RepSeeds[0], 77u);
    EXPECT_EQ(s->RepSeeds[1], 9u);
  }
  auto p = Build(conf, seeds, 0.1f, 0, 1, 3);
  ASSERT_EQ(p->RepSeeds.size(), 3u);
  EXPECT_EQ(p->RepSeeds[0], 5u);
  EXPECT_EQ(p->RepSeeds[1], 9u);
  // The protocol names two seeds for three repeats, so the third is drawn; drawn seeds stay below
  // 2^31.
  EXPECT_LT(p->RepSeeds[2], 0x80000000u);

  // Drawn seeds never repeat an earlier seed of the run.
  auto d = Build(conf, "DefineMacro RandomSeeds 3 EndRandomSeeds EndDefineMacro", 0.1f, 0, 1, 300);
  std::set<uint32_t> distinct(d->RepSeeds.begin(), d->RepSeeds.end());
  EXPECT_EQ(distinct.size(), 300u);
  EXPECT_EQ(d->RepSeeds[0], 3u);
}

// Runs a small network with every synapse kind and both plasticities; returns the outputs.
std::string RunNetwork(int threads, bool literal) {
  const std::string recs =
      "Receptor: AMPA\nTau=2\nFreqExt=3000\nMeanExtEff=2\nEndReceptor\nReceptor: GABA\nTau=5\nRevPot=-70\nEndReceptor\n"
      "Receptor: NMDA\nTau=100\nEndReceptor\n";
  const std::string conf =
      Population("E", 12, recs + Target("E", "AMPA", 0.3, 0.5) + Target("I", "NMDA", 0.2, 0.3) +
                              Target("E", "GAP", 0.25, 0.001) + Target("I", "AMPA", 0.05, 0.4)) +
      Population("I", 5, recs + Target("E", "GABA", 0.5, 1.0) + Target("I", "GAP", 0.2, 0.002));
  // The last event time ends the run: 60 ms at 0.1 ms per step. External input and the noisy
  // current draw random numbers throughout, so a draw order that depended on the workers would
  // change the files.
  const std::string pro =
      "DefineMacro RandomSeeds 21 EndRandomSeeds EndDefineMacro\n"
      "EventTime 0 Type=CurrentInjec Population: I GaussMean=0.1 GaussSTD=0.2 EndEvent\n"
      "EventTime 60 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=0 EndEvent\n"
      "OutControl FileName: m.dat Type: MemPot population: AllPopulation EndOutputFile\n"
      "FileName: s.dat Type: Spike population: AllPopulation EndOutputFile\n"
      "FileName: w.dat Type: SynapticWeight PrintStep 5 population: AllPopulation EndOutputFile\n"
      "FileName: g.dat Type: GatingVariable population: E EndOutputFile EndOutControl\n";
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto sim = Build(conf, pro, 0.1f, ModelFlag::STP | ModelFlag::LTP, threads, 1, literal);
  {
    QuietCout quiet;
    sim->RunInit(threads, 2);
    sim->Run();
  }
  // Joined in a fixed order, so one string comparison covers all four files.
  return dir.Read("m.dat") + dir.Read("s.dat") + dir.Read("w.dat") + dir.Read("g.dat");
}

TEST(NetSimGnl2Thread, OutputsDoNotDependOnTheThreadCount) {
  for (bool literal : {false, true}) {
    const std::string one = RunNetwork(1, literal);
    // Guards against a hollow pass: empty outputs would also be equal for every thread count.
    EXPECT_NE(one.find('\n'), std::string::npos);
    EXPECT_EQ(RunNetwork(3, literal), one) << literal;
    // More workers than neurons leave some shares empty.
    if (!literal) {
      // The network has 12 + 5 = 17 neurons, so 24 workers leave at least 7 without one.
      EXPECT_EQ(RunNetwork(24, literal), one);
    }
  }
}

TEST(NetSimGnl2Thread, InterruptStopsAnEndlessRunAfterAFinishedStep) {
  for (int threads : {1, 4}) {
    testsupport::TempDir dir;
    testsupport::ChangeDir cd(dir.Path());
    // NoLimit gives the run no end time, so only the interrupt can make Run return.
    auto sim = Build(Population("P", 20, Target("P", "AMPA", 0.5)),
                     "EventTime NoLimit Type=ChangeExtFreq Population: P Receptor: AMPA FreqExt=0 EndEvent\n"
                     "OutControl FileName: m.dat Type: MemPot population: P EndOutputFile EndOutControl\n",
                     0.1f, 0, threads);
    // The request is shared by the whole process; one left over from earlier would stop this run
    // too soon.
    Interrupt::Reset();
    // Run blocks this thread, so the request has to come from another one. The delay leaves time
    // for some steps to be written first.
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Interrupt::Request(2);
    });
    {
      QuietCout quiet;
      sim->Run();
    }
    // Joined before the reset, so that a late request cannot slip through into the next pass.
    // Destroying a thread that is still joinable would end the program.
    stopper.join();
    Interrupt::Reset();
    // Read while the simulator still exists, so Run itself must have put every record in the file
    // before returning.
    const std::string text = dir.Read("m.dat");
    ASSERT_FALSE(text.empty()) << threads;
    EXPECT_EQ(text.back(), '\n');
    // One whole record per finished step, the last one included.
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, sim->StepCount) << threads;
  }
}

// Without any EventTime the run length is zero, so Run must return without writing a record.
TEST(NetSimGnl2, EmptyProtocolRunsZeroSteps) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto sim = Build(Population("P", 3), "OutControl FileName: m.dat Type: MemPot population: P EndOutputFile EndOutControl");
  {
    QuietCout quiet;
    sim->Run();
  }
  EXPECT_EQ(dir.Read("m.dat"), "");
}

}  // namespace

namespace {

// A noisy recurrent network whose potentials go to `file`.
std::unique_ptr<NetSimGnl2> NoisyNet(const std::string& file, int threads) {
  // Poisson input and current noise make the potentials depend on the seed and on the order of
  // draws, so any state shared between two simulators would show in the file.
  auto sim = Build(Population("E", 30, Target("E", "AMPA", 0.3) + Target("I", "GABA", 0.2) +
                                           "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=2000\nMeanExtEff=2\nEndReceptor\n") +
                       Population("I", 10, Target("E", "GABA", 0.4)),
                   "DefineMacro RandomSeeds 77 EndRandomSeeds EndDefineMacro\n"
                   "EventTime 0 Type=CurrentInjec Population: I GaussMean=0.1 GaussSTD=0.3 EndEvent\n"
                   "EventTime 20 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=0 EndEvent\n"
                   "OutControl FileName: " +
                       file + " Type: MemPot population: AllPopulation EndOutputFile EndOutControl\n",
                   0.1f, 0, threads);
  // The side-by-side test expects nothing on standard output and no network.log, so both are
  // switched off here, before any run starts.
  sim->Reporter.Quiet = true;
  sim->Reporter.NetworkLog = false;
  return sim;
}

}  // namespace

// Two simulators in one process, stepped one step at a time in turn, write what a whole
// run writes, each into its own file, and leave the working folder and std::cout alone.
TEST(NetSimGnl2Thread, StepByStepSideBySideEqualsWholeRuns) {
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  auto whole = NoisyNet("whole.dat", 1);
  whole->Run();
  const std::string expected = dir.Read("whole.dat");
  // Fixes the length of the reference, so the comparisons below cannot pass on an empty or
  // shortened file.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 200);  // 20 ms of 0.1 ms steps

  for (int threads : {1, 3}) {
    // Both have the same seed and network; only the worker count of a varies, so both must
    // reproduce the whole run.
    auto a = NoisyNet("a.dat", threads), b = NoisyNet("b.dat", 1);
    const auto flags = std::cout.flags();
    const auto precision = std::cout.precision();
    testing::internal::CaptureStdout();
    // Both are initialised and begun before either takes a step, so their lifetimes overlap
    // completely and state held outside the objects would be disturbed.
    a->RunInit(threads, 0);
    b->RunInit(1, 0);
    a->BeginRepeat();
    b->BeginRepeat();
    std::vector<float> vm;
    // Step returns false once the run is over, without taking a step. The potential is therefore
    // stored only on true, and vm ends with StepCount entries: 200 here, with the 201st call
    // ending the loop.
    for (bool more = true; more;) {
      more = a->Step();
      if (more) vm.push_back(a->MemVar.Vm[5]);
      // Called in every pass, the last one too, so both simulators must finish on the same call.
      EXPECT_EQ(b->Step(), more);
    }
    a->EndRepeat();
    b->EndRepeat();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::cout.flags(), flags);
    EXPECT_EQ(std::cout.precision(), precision);
    EXPECT_EQ(dir.Read("a.dat"), expected) << threads;
    EXPECT_EQ(dir.Read("b.dat"), expected) << threads;
    EXPECT_EQ(vm.size(), a->StepCount);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "network.log"));
  }
}

// The network log goes through BlockText; a plain stream must give the same bytes, on a
// network with every list of the log, both plasticities and every legend.
TEST(NetSimGnl2, NetworkLogIsTheStreamRenderingOfTheNetwork) {
  const std::string recs =
      "Receptor: AMPA\nTau=2\nFreqExt=3000\nMeanExtEff=2.3\nMeanExtCon=7\nEndReceptor\n"
      "Receptor: GABA\nTau=5\nRevPot=-70\nEndReceptor\nReceptor: NMDA\nTau=100\nTauXT=1.7\nEndReceptor\n"
      "Receptor: Ach\nTau=3.3\nRevPot=-5\nFreqExt=11\nEndReceptor\n"
      "Receptor: GluCl\nTau=7\nRevPot=-77\nEndReceptor\n"
      "LTP_PosISI=0.000123\nLTP_NegISI=-2.5e-7\nSTP_tD=333.3\nSpikeDly=0.3\n";
  // Magnitudes from 333.3 down to -2.5e-7 put the number formatting to the test. Target prints 1.0
  // / 3 with a stream's default six digits, so the configuration holds 0.333333.
  const std::string conf =
      Population("E", 12,
                 recs + Target("E", "AMPA", 0.3, 0.51) + Target("I", "NMDA", 0.2, 0.3) + Target("E", "GAP", 0.25, 1e-3) +
                     Target("I", "AMPA", 0.05, 0.4) + Target("I", "Ach", 0.1, 0.7) + Target("E", "GluCl", 0.05, 1.9) +
                     Target("E", "NMDA", 0.05, 0.15) + Target("I", "GAP", 0.1, 3e-5)) +
      Population("I", 5, recs + Target("E", "GABA", 0.5, 1.0) + Target("E", "GABA", 0.05, 1.0 / 3));
  const std::string pro =
      "DefineMacro RandomSeeds 21 22 EndRandomSeeds EndDefineMacro\n"
      "EventTime 0 Type=CurrentInjec Population: I GaussMean=0.1 GaussSTD=0.2 EndEvent\n"
      "EventTime 6 Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt=0 EndEvent\n"
      "OutControl FileName: m.dat Type: MemPot population: I population: E EndOutputFile\n"
      "FileName: r.dat Type: FiringRate population: AllPopulation EndOutputFile\n"
      "FileName: rs.dat Type: FiringRate SumAllPopulation true population: E EndOutputFile\n"
      "FileName: i.dat Type: IsynSeparatedSum population: I EndOutputFile\n"
      "FileName: w.dat Type: SynapticWeight PrintStep 5 population: AllPopulation EndOutputFile\n"
      "FileName: g.dat Type: GatingVariable population: E EndOutputFile\n"
      "FileName: s.dat Type: Spike population: AllPopulation EndOutputFile EndOutControl\n";
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  // The literal step keeps the by-target order of the per-source lists that the log walks.
  auto sim = Build(conf, pro, 0.1f, ModelFlag::STP | ModelFlag::LTP, 1, 2, true);
  // Nothing is run before either rendering, so both describe the same freshly built network.
  sim->logDataWrite("network.log");
  std::ostringstream plain;
  sim->WriteLog<std::ostream>(plain);
  const std::string log = dir.Read("network.log");
  EXPECT_EQ(log, plain.str());
  // Equal texts prove little if a list is missing from both, so each section and legend must
  // really occur.
  for (const char* part : {"SynAMPA1:", "SynACH1:", "SynGCL1:", "SynNMDA1:", "SynCnd1:", "PSynAMPA:", "PSynGABA:",
                           "PSynNMDA:", "PSynCnd:", "STP:", "LTP:", "_NMDA_st ", "_AMAP ", ":GCL ", "2:total"})
    EXPECT_NE(log.find(part), std::string::npos) << part;
}

// The event-driven step keeps the per-source lists as rows by source and writes them to
// the log a chunk of targets at a time; on one network the lists must read as the literal
// step's, which keeps them by target. 300 neurons span five chunks.
TEST(NetSimGnl2, RowsWriteTheLiteralStepsLists) {
  const std::string conf = Population("E", 240, Target("E", "AMPA", 0.3) + Target("I", "GABA", 0.2)) +
                           Population("I", 60, Target("E", "GABA", 0.5) + Target("I", "Ach", 0.9));
  const std::string pro = "DefineMacro RandomSeeds 4 EndRandomSeeds EndDefineMacro";
  auto literal = Build(conf, pro, 0.1f, 0, 1, 1, true);
  // SerialBuild makes this simulator draw the same network as the literal one. The per-source
  // streams would pick other targets, and the logs would differ for that reason alone.
  auto fast = Build(conf, pro, 0.1f, 0, 1, 1, false, true);
  std::ostringstream a, b;
  literal->WriteLog<std::ostream>(a);
  fast->WriteLog<std::ostream>(b);
  EXPECT_EQ(a.str(), b.str());
  EXPECT_NE(a.str().find("PSynACH:"), std::string::npos);
}
