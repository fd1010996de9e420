// The worker pool and the barrier that the threaded run loops rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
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

// More threads than cores, phases of uneven length (a task sometimes sleeps past the
// spin time, so the others go to sleep in the kernel and must be woken): every task of a
// phase runs exactly once, never on two threads at once, and sees every write of the
// phase before it.
TEST(WorkerPoolThreadTest, StagesRunInOrderWithMoreThreadsThanCores) {
  const int threads = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  WorkerPool pool(threads);
  const size_t stages = 3;
  std::vector<int> written(static_cast<size_t>(threads), 0);
  std::vector<std::atomic<int>> running(static_cast<size_t>(threads));
  std::atomic<bool> wrong{false};
  for (int round = 1; round <= 60; ++round) {
    std::vector<int> seen(static_cast<size_t>(threads), -1);
    pool.RunStages(
        stages, [&](size_t s) { return s == 1 ? 1 : threads; },
        [&](size_t s, int t) {
          if (running[static_cast<size_t>(t)].fetch_add(1) != 0) wrong = true;
          if (s == 0) {
            if (t == round % threads && round % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            written[static_cast<size_t>(t)] = round;
          } else if (s == 1) {
            for (int w : written)
              if (w != round) wrong = true;
          } else {
            seen[static_cast<size_t>(t)] = written[static_cast<size_t>((t + 1) % threads)];
          }
          running[static_cast<size_t>(t)].fetch_sub(1);
        });
    for (int v : seen) ASSERT_EQ(v, round);
  }
  EXPECT_FALSE(wrong.load());
}

// Jobs narrower than the pool (phases of fewer tasks than threads) alternate with wide
// ones: every task index of a phase runs once, none beyond the phase's count, only as
// many threads as the widest phase of the job take part, and the threads left aside
// come back for the next wide job.
TEST(WorkerPoolThreadTest, NarrowJobsUseOnlyTheirWidestPhasesThreads) {
  WorkerPool pool(6);
  const std::vector<std::vector<int>> jobs = {{2, 1, 2}, {6, 6}, {3, 1}, {1}, {2, 6, 1}, {4, 2}};
  for (int round = 0; round < 30; ++round) {
    const std::vector<int>& widths = jobs[static_cast<size_t>(round) % jobs.size()];
    std::vector<std::vector<std::atomic<int>>> calls(widths.size());
    for (auto& c : calls) c = std::vector<std::atomic<int>>(6);
    std::mutex m;
    std::set<std::thread::id> threads;
    pool.RunStages(
        widths.size(), [&](size_t s) { return widths[s]; },
        [&](size_t s, int t) {
          ++calls[s][static_cast<size_t>(t)];
          std::lock_guard<std::mutex> lock(m);
          threads.insert(std::this_thread::get_id());
        });
    const int widest = *std::max_element(widths.begin(), widths.end());
    EXPECT_LE(static_cast<int>(threads.size()), widest) << round;
    for (size_t s = 0; s < widths.size(); ++s)
      for (int t = 0; t < 6; ++t) ASSERT_EQ(calls[s][static_cast<size_t>(t)].load(), t < widths[s] ? 1 : 0) << round;
  }
}

// A task that throws ends the job after its phase; the lowest failing index wins, and the
// next job runs normally.
TEST(WorkerPoolThreadTest, FailedStageEndsTheJob) {
  WorkerPool pool(6);
  std::atomic<int> later{0};
  try {
    pool.RunStages(
        3, [](size_t) { return 6; },
        [&](size_t s, int t) {
          if (s == 1 && (t == 4 || t == 2)) throw std::runtime_error("task " + std::to_string(t));
          if (s == 2) ++later;
        });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 2");
  }
  EXPECT_EQ(later.load(), 0);
  pool.RunStages(
      3, [](size_t s) { return s == 0 ? 0 : 6; }, [&](size_t s, int) { later += static_cast<int>(s); });
  EXPECT_EQ(later.load(), 6 * (1 + 2));  // a phase without tasks is skipped
}

// A waiter that has gone to sleep in the kernel is woken by the change it waits for.
TEST(WaitWordThreadTest, SleeperIsWoken) {
  for (int round = 0; round < 20; ++round) {
    WaitWord word;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
      word.AwaitChange(0);
      woke = true;
    });
    std::this_thread::sleep_for(WaitWord::SpinTime * (round % 2 ? 20 : 0));
    EXPECT_FALSE(woke.load());
    word.Add(1);
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(word.Load(), 1u);
    word.AwaitChange(0);  // already changed: returns at once
  }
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
