#include "core/WorkerPool.h"

#include <stdexcept>
#include <string>
#include <system_error>

WorkerPool::WorkerPool(int threads)
    : Start(threads < 1 ? 1 : threads), Finish(threads < 1 ? 1 : threads), Errors(static_cast<size_t>(threads < 1 ? 1 : threads)) {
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
  Start.Wait();
  for (std::thread& th : Threads) th.join();
}

void WorkerPool::CallTask(int worker) {
  try {
    Invoke(Current, worker);
  } catch (...) {
    Errors[static_cast<size_t>(worker)] = std::current_exception();
  }
}

void WorkerPool::WorkerLoop(int worker) {
  Ready.wait(false);
  if (CreationFailed) return;
  for (;;) {
    Start.Wait();
    if (Stopping) return;
    CallTask(worker);
    Finish.Wait();
  }
}

void WorkerPool::RunPhase() {
  Start.Wait();
  CallTask(0);
  Finish.Wait();
  for (std::exception_ptr& e : Errors)
    if (e) {
      std::exception_ptr error = e;
      for (std::exception_ptr& other : Errors) other = nullptr;
      std::rethrow_exception(error);
    }
}
