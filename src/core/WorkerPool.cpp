#include "core/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

WorkerPool::WorkerPool(int threads)
    : Errors(static_cast<size_t>(threads < 1 ? 1 : threads)), Claims(new Claim[Errors.size()]) {
  if (Size() > 0xffff) throw std::runtime_error("cannot start " + std::to_string(Size()) + " worker threads (at most 65535)");
  try {
    for (int t = 1; t < Size(); ++t) Threads.emplace_back([this, t] { WorkerLoop(t); });
  } catch (const std::exception& e) {
    // The workers already started wait at the gate; let them leave without a phase.
    const size_t started = Threads.size() + 1;
    CreationFailed = true;
    Ready = true;
    Ready.notify_all();
    for (std::thread& th : Threads) th.join();
    throw std::runtime_error("cannot start " + std::to_string(Size()) + " worker threads (only " +
                             std::to_string(started) + " could be started): " + e.what());
  }
  Ready = true;
  Ready.notify_all();
}

WorkerPool::~WorkerPool() {
  Stopping = true;
  Changes.Add(1);
  Parked.Add(1);
  for (std::thread& th : Threads) th.join();
}

void WorkerPool::CallTask(size_t stage, int task) {
  try {
    Now.Current.Call(Now.Current.Context, stage, task);
  } catch (...) {
    Errors[static_cast<size_t>(task)] = std::current_exception();
    Failed.store(true, std::memory_order_relaxed);
  }
}

void WorkerPool::Open(uint64_t epoch, size_t stage) {
  int tasks = 0;
  // The flag was set before the failing task counted itself done, so the thread that
  // counts the last task sees it.
  const Job& job = Now.Current;
  if (!Failed.load(std::memory_order_relaxed))
    for (; stage < job.Stages; ++stage)
      if ((tasks = job.Tasks(job.Context, stage)) > 0) break;
  if (tasks > 0) {
    Now.Stage = static_cast<uint32_t>(stage);
    Now.Target += static_cast<uint64_t>(tasks);
    // No later stage has tasks when this one's end is the job's.
    Now.Last = Now.Target == JobEnd;
    Now.Phase.store(PhaseWord(epoch + 1, tasks), std::memory_order_release);
  } else {
    // The last phase stays current (every task taken) until the next job opens one.
    Now.JobsDone.fetch_add(1, std::memory_order_release);
  }
  Changes.Add(1);
}

void WorkerPool::Work(int self, uint32_t jobsBefore) {
  for (;;) {
    if (self > 0) {
      const uint32_t parked = Parked.Load();
      if (Stopping.load(std::memory_order_acquire)) return;
      if (self >= Active.load(std::memory_order_acquire)) {
        Parked.AwaitChange(parked);
        continue;
      }
    }
    const uint64_t phase = Now.Phase.load(std::memory_order_acquire), epoch = phase >> 16;
    const int tasks = static_cast<int>(phase & 0xffff);
    bool ran = false;
    // A phase of fewer tasks than threads is left to the threads of its indices (the
    // others would take tasks from their owners and move the owners' data between cores).
    for (int k = 0; k < tasks && self < tasks && !ran; ++k) {
      const int task = (self + k) % tasks;
      uint64_t last = Claims[task].Epoch.load(std::memory_order_relaxed);
      // A task is taken once per phase. A thread that read an earlier phase cannot take
      // a task of this one: it can only win a task not yet taken in its own phase, and
      // then that phase has not finished, so it is still the current one.
      if (last >= epoch ||
          !Claims[task].Epoch.compare_exchange_strong(last, epoch, std::memory_order_acq_rel, std::memory_order_relaxed))
        continue;
      const size_t stage = Now.Stage;
      const uint64_t target = Now.Target;
      const bool jobsLast = Now.Last;
      CallTask(stage, task);
      // The last task of a job's last phase leaves the board alone: the caller, watching
      // the count, may already be opening its next job. It only wakes a sleeping caller.
      if (Done.fetch_add(1, std::memory_order_acq_rel) + 1 == target) {
        if (jobsLast)
          Changes.Add(1);
        else
          Open(epoch, stage + 1);
      }
      ran = true;
    }
    if (ran) continue;
    const uint32_t jobs = Now.JobsDone.load(std::memory_order_acquire);
    if (self == 0 ? jobs != jobsBefore || Done.load(std::memory_order_acquire) == JobEnd
                  : Stopping.load(std::memory_order_acquire))
      return;
    // The board first, for a spinner's time: a new phase or the job's end shows there one
    // trip between cores before the counter moves.
    const auto start = std::chrono::steady_clock::now();
    if (WaitWord::Watch(
            [&] {
              return Now.Phase.load(std::memory_order_relaxed) != phase ||
                     Now.JobsDone.load(std::memory_order_relaxed) != jobs ||
                     (self == 0 && Done.load(std::memory_order_relaxed) == JobEnd);
            },
            start, WaitWord::SpinTime))
      continue;
    // Every change (a phase opened, the job ended, the pool stopping) is made before the
    // counter moves on: a thread that saw this value of the counter, and after it the
    // phase and jobs it found nothing to do in and no stop, sleeps until the next change.
    const uint32_t changes = Changes.Load();
    if (Now.Phase.load(std::memory_order_acquire) != phase || Now.JobsDone.load(std::memory_order_acquire) != jobs ||
        (self == 0 && Done.load(std::memory_order_acquire) == JobEnd) ||
        (self > 0 && Stopping.load(std::memory_order_acquire)))
      continue;
    Changes.AwaitChange(changes, start);
  }
}

void WorkerPool::WorkerLoop(int self) {
  Ready.wait(false);
  if (CreationFailed) return;
  Work(self, 0);
}

void WorkerPool::RunJob() {
  int widest = 1;
  const Job& job = Now.Current;
  for (size_t s = 0; s < job.Stages; ++s) widest = std::max(widest, job.Tasks(job.Context, s));
  widest = std::min(widest, Size());
  if (widest != Active.load(std::memory_order_relaxed)) {
    Active.store(widest, std::memory_order_release);
    Parked.Add(1);
  }
  const uint32_t jobsBefore = Now.JobsDone.load(std::memory_order_relaxed);
  // Every task of the jobs before has counted itself (the caller saw their end).
  Now.Target = Done.load(std::memory_order_relaxed);
  JobEnd = Now.Target;
  for (size_t s = 0; s < job.Stages; ++s) JobEnd += static_cast<uint64_t>(std::max(0, job.Tasks(job.Context, s)));
  Open(Now.Phase.load(std::memory_order_relaxed) >> 16, 0);
  Work(0, jobsBefore);
  Failed.store(false, std::memory_order_relaxed);
  for (std::exception_ptr& e : Errors)
    if (e) {
      std::exception_ptr error = e;
      for (std::exception_ptr& other : Errors) other = nullptr;
      std::rethrow_exception(error);
    }
}
