#pragma once
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "core/WorkerPool.h"

// Runs one step as a short list of named phases on a pool of workers kept for the whole
// run. A parallel phase calls its body once for every worker index, each on its own
// fixed share of the items; a serial phase calls it for worker 0 only. A phase starts
// when every call of the phase before has returned, so it sees all their writes; work
// between two RunStep calls (events, records) sees every write of the step. Which thread
// makes a call is left to the pool (whichever is running), so a body may depend on its
// worker index but not on the thread.
//
// A body that throws ends the step after its phase; RunStep then rethrows the error of
// the lowest-numbered worker that failed.
class PhaseRunner {
 public:
  using Body = std::function<void(int worker)>;

  explicit PhaseRunner(int workers);
  ~PhaseRunner();
  PhaseRunner(const PhaseRunner&) = delete;
  PhaseRunner& operator=(const PhaseRunner&) = delete;

  int Workers() const { return WorkerCount; }

  // Appends a phase to the step; the list is fixed before the first RunStep.
  void Parallel(const char* name, Body body) { Phases.push_back({name, 0, std::move(body)}); }
  // A parallel phase of `tasks` worker indices only (at most Workers()): a step too small
  // to gain from every thread pays for the meetings of fewer.
  void Parallel(const char* name, int tasks, Body body) { Phases.push_back({name, tasks, std::move(body)}); }
  void Serial(const char* name, Body body) { Phases.push_back({name, 1, std::move(body)}); }
  void ClearPhases() { Phases.clear(); }
  size_t PhaseCount() const { return Phases.size(); }
  const char* PhaseName(size_t i) const { return Phases[i].Name; }

  // Runs every phase once, in order.
  void RunStep();

  // Share [begin, end) of `count` items for worker w of n: contiguous, in worker order.
  static void Share(size_t count, int worker, int workers, size_t& begin, size_t& end) {
    const size_t n = static_cast<size_t>(workers < 1 ? 1 : workers), w = static_cast<size_t>(worker);
    begin = count * w / n;
    end = count * (w + 1) / n;
  }

   // Splits n items into t consecutive ranges of about equal total cost: a range ends in
  // front of the item at which the running cost reaches the next multiple of total / t
  // (single precision). ends[k] is the end of range k; range k starts at ends[k - 1] (0).
  template <class Cost>
  static void CostShares(uint32_t n, uint32_t t, Cost&& cost, std::vector<uint32_t>& ends) {
    ends.assign(t, n);
    float total = 0;
    for (uint32_t i = 0; i < n; ++i) total += cost(i);
    const float share = total / static_cast<float>(t);
    float running = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
      running += cost(i);
      if (k + 1 < t && static_cast<float>(k + 1) * share <= running) ends[k++] = i;
    }
    ends[t - 1] = n;
  }

private:
  struct Phase {
    const char* Name;
    int Tasks;  // worker indices the body is called for; 0: every worker
    Body Run;
  };
  int WorkerCount;
  std::vector<Phase> Phases;
  std::unique_ptr<WorkerPool> Pool;  // only with more than one worker
};

// One accumulator array per worker: a worker adds only into its own slot, and the slots
// are summed in worker order, so a total does not depend on how the workers were timed.
template <class T>
class WorkerSlots {
 public:
  void Resize(int workers, size_t items) {
    Items = items;
    Data.assign(static_cast<size_t>(workers < 1 ? 1 : workers) * items, T{});
  }
  int Workers() const { return Items == 0 ? 0 : static_cast<int>(Data.size() / Items); }
  size_t Size() const { return Items; }
  T* Slot(int worker) { return Data.data() + static_cast<size_t>(worker) * Items; }
  // total[i] += slot 0 [i] + slot 1 [i] + ... for i in [begin, end), then clears those entries.
  void MergeInto(T* total, size_t begin, size_t end) {
    const int workers = Workers();
    for (size_t i = begin; i < end; ++i) {
      T sum = total[i];
      for (int w = 0; w < workers; ++w) {
        T& v = Data[static_cast<size_t>(w) * Items + i];
        sum += v;
        v = T{};
      }
      total[i] = sum;
    }
  }

 private:
  size_t Items = 0;
  std::vector<T> Data;
};

// The i-th of the n items of a worker's contiguous range in the order it takes them: the
// first half ascending, then the rest from the last item down, so that both runs end
// inside the range. A run that ended at the range's edge would have the processor's
// prefetcher, which reads ahead of each array's stream, pull the next worker's first
// items' lines into this core; that worker writes them in every step and then waits for
// them to come back (measured on the general model's blocks of 64 neurons: its first
// block cost two to three times the others, the next few less and less). With one range
// (`ranges` < 2) no other lies next to it, and the items go in order.
constexpr uint32_t Inward(uint32_t i, uint32_t n, uint32_t ranges) {
  const uint32_t half = (n + 1) / 2;
  return ranges < 2 || i < half ? i : n - 1 - (i - half);
}

// Hands out `shares` work items to the workers of two alternating phases (0, 1, 0, ...):
// each worker takes its own contiguous range first, in Inward order, so that from step to
// step it works on the same data in its own caches, then helps with what is left of the
// others' ranges. A worker resets its counter of the other phase while it works on this
// one, so no serial work is needed between phases. Which worker takes which item is left to
// chance, so only bodies whose result does not depend on it may be run this way.
class ShareTickets {
 public:
  ShareTickets(uint32_t shares, int workers) : ShareTickets(shares, shares, workers) {}
  // The two phases with their own numbers of items.
  ShareTickets(uint32_t shares0, uint32_t shares1, int workers)
      : Counts{shares0, shares1}, Workers(workers < 1 ? 1 : workers), Tickets(new Ticket[static_cast<size_t>(Workers)]) {}

  template <class Fn>
  void Take(int worker, int phase, Fn&& fn) {
    const uint32_t items = Counts[phase];
    Tickets[static_cast<size_t>(worker)].Next[1 - phase].store(0, std::memory_order_relaxed);
    if (items <= static_cast<uint32_t>(Workers)) {
      // At most one item per worker: nothing is left to help with once a worker has
      // started its own, and the pool gives a task no thread has started to a free one,
      // so the counters would only cost trips between cores.
      size_t begin, end;
      PhaseRunner::Share(items, worker, Workers, begin, end);
      for (size_t i = begin; i < end; ++i) fn(static_cast<uint32_t>(i));
      return;
    }
    for (int k = 0; k < Workers; ++k) {
      const int v = (worker + k) % Workers;
      size_t begin, end;
      PhaseRunner::Share(items, v, Workers, begin, end);
      std::atomic<uint32_t>& next = Tickets[static_cast<size_t>(v)].Next[phase];
      // Another worker's counter is read before it is taken from: a take writes the line
      // its owner counts on, a trip between cores for both, so a worker takes only where
      // items are left (from a worker the system has not run yet).
      if (k > 0 && next.load(std::memory_order_relaxed) >= end - begin) continue;
      const uint32_t n = static_cast<uint32_t>(end - begin);
      for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
        fn(static_cast<uint32_t>(begin) + Inward(i, n, static_cast<uint32_t>(Workers)));
    }
  }

 private:
  struct alignas(64) Ticket {
    std::atomic<uint32_t> Next[2] = {0, 0};
  };
  uint32_t Counts[2];
  int Workers;
  std::unique_ptr<Ticket[]> Tickets;
};
