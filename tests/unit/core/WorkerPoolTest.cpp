// The worker pool and the barrier that the threaded run loops rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/RateRing.h"
#include "core/WorkerPool.h"

namespace {

TEST(WorkerPoolThreadTest, EveryWorkerRunsEachPhaseOnce) {
  for (int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.Size(), threads);
    std::vector<int> calls(static_cast<size_t>(threads), 0);
    for (int phase = 0; phase < 200; ++phase)
      pool.Run([&](int t) { ++calls[static_cast<size_t>(t)]; });
    for (int c : calls) EXPECT_EQ(c, 200);
  }
}

TEST(WorkerPoolThreadTest, PhasesDoNotOverlap) {
  WorkerPool pool(4);
  std::vector<int> values(4, 0);
  for (int phase = 1; phase <= 100; ++phase) {
    // Each worker reads what every worker wrote in the previous phase.
    std::vector<int> sums(4, 0);
    pool.Run([&](int t) {
      for (int v : values) sums[static_cast<size_t>(t)] += v;
    });
    for (int s : sums) ASSERT_EQ(s, 4 * (phase - 1));
    pool.Run([&](int t) { values[static_cast<size_t>(t)] = phase; });
  }
}

TEST(WorkerPoolThreadTest, WorkerExceptionIsRethrownAfterThePhase) {
  WorkerPool pool(3);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.Run([&](int t) {
    if (t == 2) throw std::runtime_error("worker failed");
    ++finished;
  }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 2);
  // The pool stays usable.
  pool.Run([&](int) { ++finished; });
  EXPECT_EQ(finished.load(), 5);
}

TEST(SpinBarrierThreadTest, NoThreadPassesBeforeAllArrive) {
  constexpr int threads = 4, rounds = 300;
  SpinBarrier barrier(threads);
  std::atomic<int> arrived{0};
  std::atomic<bool> early{false};
  WorkerPool pool(threads);
  pool.Run([&](int) {
    for (int r = 1; r <= rounds; ++r) {
      arrived.fetch_add(1);
      barrier.Wait();
      if (arrived.load() < r * threads) early = true;
      barrier.Wait();
    }
  });
  EXPECT_FALSE(early.load());
  EXPECT_EQ(arrived.load(), threads * rounds);
}

TEST(RateRingTest, WindowSumCoversTheLastWBins) {
  OutCtr o;
  o.RateWindow = 3;
  o.Populations = {0, 1};
  RateRing::Reserve(o, 3);
  EXPECT_EQ(o.RateBuf.size(), 10u);
  RateRing ring(o);
  const uint32_t counts[] = {1, 2, 3, 4, 5};
  for (uint64_t ms = 0; ms < 5; ++ms) {
    ring.Count(0, counts[ms]);
    ring.Count(1, 10);
    ring.Advance(ms);
  }
  EXPECT_EQ(ring.WindowSum(0), 3u + 4u + 5u);
  EXPECT_EQ(ring.WindowSum(1), 30u);
  EXPECT_FLOAT_EQ(ring.Rate(0, 4), 12.0f * 1000.0f / 3.0f / 4.0f);
  EXPECT_EQ(ring.Rate(1, 0), 0.0f);  // an empty population fires at 0 Hz, not NaN
}

// A window longer than the run so far needs only one bin per millisecond gone by; a ring
// that starts small and grows as RateRecord grows it gives the sums of the full ring.
TEST(RateRingTest, GrowingRingMatchesTheFullWindow) {
  OutCtr full, grown;
  full.RateWindow = grown.RateWindow = 2000000000;
  full.Populations = grown.Populations = {0, 1};
  RateRing::Reserve(full, 64);  // stands for the whole window: no millisecond below reuses a bin
  RateRing::Reserve(grown, 3);
  EXPECT_EQ(grown.RateSlots, 3u);
  for (uint64_t ms = 0; ms < 40; ++ms) {
    if (ms >= grown.RateSlots) RateRing::Reserve(grown, std::max(2 * grown.RateSlots, ms + 1));
    RateRing a(full), b(grown);
    a.Count(0, static_cast<uint32_t>(ms % 7));
    b.Count(0, static_cast<uint32_t>(ms % 7));
    a.Count(1, 1);
    b.Count(1, 1);
    ASSERT_EQ(a.WindowSum(0), b.WindowSum(0)) << ms;
    ASSERT_EQ(a.Rate(1, 5), b.Rate(1, 5)) << ms;
    a.Advance(ms);
    b.Advance(ms);
  }
  EXPECT_EQ(grown.RateSlots, 48u);
  // Never more bins than the window.
  OutCtr small;
  small.RateWindow = 4;
  small.Populations = {0};
  RateRing::Reserve(small, 1000);
  EXPECT_EQ(small.RateSlots, 4u);
  EXPECT_EQ(small.RateBuf.size(), 6u);
}

}  // namespace

namespace {

// A pool that never runs a phase must still stop, however late its workers start.
TEST(WorkerPoolThreadTest, UnusedPoolStops) {
  for (int i = 0; i < 50; ++i) WorkerPool pool(4);
}

}  // namespace
