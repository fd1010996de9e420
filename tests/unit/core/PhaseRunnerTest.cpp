// The phase runner every model's step runs on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <stdexcept>
#include <vector>

#include "core/PhaseRunner.h"

namespace {

TEST(PhaseRunnerThreadTest, PhasesRunInOrderWithSerialOnWorkerZero) {
  for (int workers : {1, 3, 8}) {
    PhaseRunner runner(workers);
    std::vector<int> values(static_cast<size_t>(workers), 0);
    std::vector<int> seen(static_cast<size_t>(workers), 0);
    int serialRuns = 0, serialWorker = -1;
    runner.Parallel("write", [&](int w) { values[static_cast<size_t>(w)] += 1; });
    runner.Serial("count", [&](int w) {
      ++serialRuns;
      serialWorker = w;
    });
    // Every worker sees what all workers wrote in the phase before.
    runner.Parallel("read", [&](int w) {
      int sum = 0;
      for (int v : values) sum += v;
      seen[static_cast<size_t>(w)] = sum;
    });
    for (int step = 1; step <= 50; ++step) {
      runner.RunStep();
      for (int s : seen) ASSERT_EQ(s, workers * step) << workers;
    }
    EXPECT_EQ(serialRuns, 50);
    EXPECT_EQ(serialWorker, 0);
    EXPECT_EQ(runner.PhaseCount(), 3u);
    EXPECT_STREQ(runner.PhaseName(1), "count");
  }
}

// Phases of fewer tasks than workers call their bodies for those worker indices only; a
// step of one-task phases runs on the calling thread.
TEST(PhaseRunnerThreadTest, NarrowPhasesCallOnlyTheirWorkers) {
  PhaseRunner runner(6);
  std::vector<std::atomic<int>> calls(6);
  std::atomic<bool> elsewhere{false};
  const std::thread::id caller = std::this_thread::get_id();
  runner.Parallel("one", 1, [&](int w) {
    ++calls[static_cast<size_t>(w)];
    if (std::this_thread::get_id() != caller) elsewhere = true;
  });
  runner.Serial("serial", [&](int) {
    if (std::this_thread::get_id() != caller) elsewhere = true;
  });
  for (int step = 0; step < 20; ++step) runner.RunStep();
  EXPECT_FALSE(elsewhere.load());
  runner.Parallel("three", 3, [&](int w) { ++calls[static_cast<size_t>(w)]; });
  for (int step = 0; step < 20; ++step) runner.RunStep();
  EXPECT_EQ(calls[0].load(), 60);  // "one" in all 40 steps, "three" in the last 20
  EXPECT_EQ(calls[1].load(), 20);
  EXPECT_EQ(calls[2].load(), 20);
  for (size_t w = 3; w < 6; ++w) EXPECT_EQ(calls[w].load(), 0);
}

// A worker other than 0 fails inside a parallel phase: every worker stops at the next
// barrier, the step ends with the error instead of hanging, and the runner works on.
TEST(PhaseRunnerThreadTest, WorkerExceptionEndsTheStep) {
  PhaseRunner runner(4);
  std::atomic<int> after{0};
  bool fail = true;
  runner.Parallel("fail on worker 2", [&](int w) {
    if (fail && w == 2) throw std::runtime_error("worker 2 failed");
  });
  runner.Parallel("after", [&](int) { ++after; });
  try {
    runner.RunStep();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker 2 failed");
  }
  EXPECT_EQ(after.load(), 0);
  fail = false;
  runner.RunStep();
  EXPECT_EQ(after.load(), 4);
}

TEST(PhaseRunnerThreadTest, LowestFailingWorkerWins) {
  PhaseRunner runner(3);
  runner.Parallel("all fail", [](int w) { throw std::runtime_error("worker " + std::to_string(w)); });
  EXPECT_THROW(
      {
        try {
          runner.RunStep();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "worker 0");
          throw;
        }
      },
      std::runtime_error);
}

TEST(PhaseRunnerThreadTest, WorkerSlotsMergeInWorkerOrder) {
  // Additions whose float sum depends on the order: slots are summed 0, 1, 2 into the total.
  WorkerSlots<float> slots;
  slots.Resize(3, 2);
  slots.Slot(0)[0] = 1e8f;
  slots.Slot(1)[0] = 1.0f;
  slots.Slot(2)[0] = -1e8f;
  slots.Slot(2)[1] = 5.0f;
  float total[2] = {0.0f, 1.0f};
  slots.MergeInto(total, 0, 2);
  EXPECT_EQ(total[0], (0.0f + 1e8f + 1.0f) + -1e8f);
  EXPECT_EQ(total[1], 6.0f);
  EXPECT_EQ(slots.Slot(2)[1], 0.0f);  // merged slots start again from zero
}

// Over many steps of two alternating phases, every share is taken exactly once per phase,
// also when one worker is late and the others take its share.
TEST(PhaseRunnerThreadTest, ShareTicketsHandOutEveryShareOncePerPhase) {
  // Workers, then the items of each phase: as many as workers, more, and more in one phase
  // than in the other.
  struct Case {
    int Workers;
    uint32_t Items[2];
  };
  for (const Case& c : {Case{1, {1, 1}}, Case{4, {4, 4}}, Case{3, {10, 10}}, Case{4, {10, 3}}, Case{4, {2, 9}}}) {
    const int workers = c.Workers;
    PhaseRunner runner(workers);
    ShareTickets tickets(c.Items[0], c.Items[1], workers);
    std::vector<std::atomic<int>> taken(c.Items[0] + c.Items[1]);
    int step = 0;
    for (int phase = 0; phase < 2; ++phase)
      runner.Parallel("take", [&, phase](int w) {
        if (w == workers - 1 && step % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tickets.Take(w, phase, [&](uint32_t s) { taken[(phase ? c.Items[0] : 0) + s].fetch_add(1); });
      });
    for (step = 0; step < 30; ++step) {
      runner.RunStep();
      for (const std::atomic<int>& count : taken) ASSERT_EQ(count.load(), step + 1) << workers << " workers";
    }
  }
}

TEST(PhaseRunnerTest, SharesCoverEveryItemOnce) {
  for (size_t count : {0u, 1u, 7u, 100u})
    for (int workers : {1, 3, 8}) {
      size_t next = 0;
      for (int w = 0; w < workers; ++w) {
        size_t begin, end;
        PhaseRunner::Share(count, w, workers, begin, end);
        EXPECT_EQ(begin, next);
        next = end;
      }
      EXPECT_EQ(next, count);
    }
}

}  // namespace
