#include "core/WorkerPool.h"

WorkerPool::WorkerPool(int threads)
    : Start(threads < 1 ? 1 : threads), Finish(threads < 1 ? 1 : threads), Errors(static_cast<size_t>(threads < 1 ? 1 : threads)) {
  for (int t = 1; t < Size(); ++t) Threads.emplace_back([this, t] { WorkerLoop(t); });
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
