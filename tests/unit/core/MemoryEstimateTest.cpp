/*
 * Checks the estimate of how much memory a network needs, split into neurons, synapses and
 * outputs. SelfNetwork builds the smallest input, one population projecting onto itself, and the
 * tests vary its size, connectivity and process count. Record sizes are not written down for
 * neurons and synapses: the tests compare differences and ratios of estimates, so a changed record
 * size need not break them. Only the rate rings and the printed texts are held to exact values.
 */
#include "core/MemoryEstimate.h"

#include <gtest/gtest.h>

namespace {

// One population of `n` neurons, projecting onto itself with `connectivity`.
NetConfig SelfNetwork(int32_t n, float connectivity, bool self = false) {
  NetConfig c;
  c.ConfSta.resize(1);
  c.ConfSta[0].Name = "A";
  c.ConfSta[0].N = n;
  c.ConfSta[0].SelfConnection = self;
  c.NeuPars.resize(1);
  TarConf t;
  // Index 0 is the only population, so it is source and target at once.
  t.Target = 0;
  t.Connectivity = connectivity;
  c.NeuPars[0].Tars.push_back(t);
  return c;
}

TEST(MemoryEstimateTest, SynapsesAreCountedAsTheModelsDrawThem) {
  MemoryInputs lif;
  lif.Model = MemoryModel::Lif;
  const MemoryEstimate none = EstimateMemory(lif, SelfNetwork(100, 0.0f), {}, {});
  EXPECT_EQ(none.Synapses, 0.0);
  EXPECT_GT(none.Neurons, 0.0);
  const double perNeuron = none.Neurons / 100;
  // Rows of 50 and 2 targets per source; one target each as single records; all but the
  // source itself without self-connections.
  const double half = EstimateMemory(lif, SelfNetwork(100, 0.5f), {}, {}).Synapses;
  const double two = EstimateMemory(lif, SelfNetwork(100, 0.02f), {}, {}).Synapses;
  const double one = EstimateMemory(lif, SelfNetwork(100, 0.01f), {}, {}).Synapses;
  const double all = EstimateMemory(lif, SelfNetwork(100, 1.0f), {}, {}).Synapses;
  const double allSelf = EstimateMemory(lif, SelfNetwork(100, 1.0f, true), {}, {}).Synapses;
  // At connectivity 1 each source has 99 targets, or 100 with self-connections. The two networks
  // differ by 100 targets in all, which gives the bytes of one.
  const double perSynapse = (allSelf - all) / 100;
  EXPECT_GT(perSynapse, 0.0);
  // 99 targets less 50 leaves 49 per source, and 50 less 2 leaves 48 below. The per-source cost
  // cancels in both differences.
  EXPECT_NEAR(all - half, 100 * 49 * perSynapse, 1e-6);
  EXPECT_NEAR(half - two, 100 * 48 * perSynapse, 1e-6);
  EXPECT_GT(one, 0.0);
  // If a single target were kept as a shorter row, it would cost exactly one target per source
  // less than two do.
  EXPECT_NE(one, two - 100 * perSynapse);
  // Sizes scale with the neurons, and a negative size counts as empty.
  EXPECT_DOUBLE_EQ(EstimateMemory(lif, SelfNetwork(1000, 0.0f), {}, {}).Neurons, 1000 * perNeuron);
  EXPECT_EQ(EstimateMemory(lif, SelfNetwork(-5, 0.5f), {}, {}).Total(), 0.0);
  // A huge network does not overflow.
  const MemoryEstimate huge = EstimateMemory(lif, SelfNetwork(2147483647, 1.0f, true), {}, {});
  // About 4.6e18 synapses of several bytes each pass the signed 64-bit limit of about 9.2e18.
  EXPECT_GT(huge.Synapses, 1e19);
  // LIF_GP4 connects whole populations: nothing per synapse.
  EXPECT_EQ(EstimateMemory(MemoryInputs{}, SelfNetwork(100, 0.5f), {}, {}).Synapses, 0.0);
}

TEST(MemoryEstimateTest, OneProcessOfASpreadNetworkKeepsItsPartOfTheTargets) {
  MemoryInputs one;
  one.Model = MemoryModel::Lif;
  MemoryInputs four = one;
  four.Processes = 4;
  const NetConfig rows = SelfNetwork(1000, 0.5f), fewer = SelfNetwork(1000, 0.2f), singles = SelfNetwork(1000, 0.0005f),
                  none = SelfNetwork(1000, 0.0f);
  const MemoryEstimate whole = EstimateMemory(one, rows, {}, {}), part = EstimateMemory(four, rows, {}, {});
  EXPECT_EQ(part.Processes, 4);
  // The targets are divided; the per-source records are kept by every process.
  const double targets = whole.Synapses - EstimateMemory(one, fewer, {}, {}).Synapses;
  EXPECT_GT(targets, 0.0);
  // Both networks have the same sources, so subtracting removes the per-source records and leaves
  // 300 targets per source, of which one process holds a quarter.
  EXPECT_NEAR(part.Synapses - EstimateMemory(four, fewer, {}, {}).Synapses, targets / 4, 1e-9 * targets);
  EXPECT_GT(part.Synapses, whole.Synapses / 4);
  // Half a target per source on average gives single records, which have no per-source part and so
  // divide exactly.
  EXPECT_DOUBLE_EQ(EstimateMemory(four, singles, {}, {}).Synapses, EstimateMemory(one, singles, {}, {}).Synapses / 4);
  EXPECT_LE(EstimateMemory(four, none, {}, {}).Neurons, EstimateMemory(one, none, {}, {}).Neurons);
  EXPECT_NE(MemoryLine(part).find(" in each of its 4 processes\n"), std::string::npos);
  EXPECT_EQ(MemoryLine(whole).find("processes"), std::string::npos);
}

TEST(MemoryEstimateTest, RateRingsAreSizedByTheWindowUpToTheRun) {
  OutCtr rate;
  rate.TypeCode = OutType::FiringRate;
  rate.RateWindow = 50;
  rate.Populations = {0, 0};
  OutCtr spikes;
  spikes.TypeCode = OutType::Spike;
  spikes.Populations = {0};
  TmEvt last;
  last.Time = 0.01f;  // 10 ms
  const NetConfig net = SelfNetwork(1000, 0.0f);
  // A window of 50 takes 52 bins, times two listed populations, times 4 bytes. Population 0 counts
  // twice because it is listed twice, and the spike output adds nothing.
  EXPECT_EQ(EstimateMemory({}, net, {rate, spikes}, {}).Outputs, 52 * 2 * 4);
  EXPECT_EQ(EstimateMemory({}, net, {rate}, {last}).Outputs, (11 + 2) * 2 * 4);
  rate.RateWindow = 2000000000;
  // The run of 10 ms caps the ring at 11 + 2 bins, however long the window is.
  EXPECT_EQ(EstimateMemory({}, net, {rate}, {last}).Outputs, (11 + 2) * 2 * 4);
}

TEST(MemoryEstimateTest, TextsGiveTheLargestPartFirst) {
  EXPECT_EQ(MemoryText(0), "0 B");
  EXPECT_EQ(MemoryText(1023), "1023 B");
  EXPECT_EQ(MemoryText(1536), "1.5 KiB");
  EXPECT_EQ(MemoryText(3.5 * 1024 * 1024 * 1024), "3.5 GiB");
  MemoryEstimate m;
  m.Neurons = 2048;
  m.Synapses = 3 * 1048576.0;
  m.Outputs = 100;
  EXPECT_EQ(MemoryDescription(m), "about 3 MiB: synapse records 3 MiB (the largest part), neurons 2 KiB, output buffers 100 B");
  // The line stays empty until the estimate is marked as known.
  EXPECT_EQ(MemoryLine(m), "");
  m.Known = true;
  EXPECT_EQ(MemoryLine(m), "memory estimate: " + MemoryDescription(m) + "\n");
  EXPECT_GT(MachineMemory(), 0.0);
}

}  // namespace
