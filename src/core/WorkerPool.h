#pragma once
#include <atomic>
#include <exception>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/SpinBarrier.h"

// A pool of threads kept for a whole run. Run(task) calls task(t) once for every
// worker t = 0 .. Size()-1 (worker 0 is the calling thread) and returns when all have
// finished, so each call is one phase. An exception thrown by a worker is rethrown
// by Run after every worker has finished the phase.
class WorkerPool {
public:
  // Throws std::runtime_error when the threads cannot be created.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Size() const { return static_cast<int>(Errors.size()); }

  template <class Task>
  void Run(Task&& task) {
    using Callable = std::remove_reference_t<Task>;
    Current = const_cast<void*>(static_cast<const void*>(&task));
    Invoke = [](void* t, int worker) { (*static_cast<Callable*>(t))(worker); };
    RunPhase();
  }

private:
  void RunPhase();
  void WorkerLoop(int worker);
  void CallTask(int worker);

  SpinBarrier Start;
  SpinBarrier Finish;
  std::vector<std::exception_ptr> Errors;  // one per worker
  std::vector<std::thread> Threads;        // workers 1 .. Size()-1
  void* Current = nullptr;
  void (*Invoke)(void*, int) = nullptr;
  std::atomic<bool> Ready{false};           // every worker has been created, or creation failed
  std::atomic<bool> CreationFailed{false};  // the started workers leave without a phase
  std::atomic<bool> Stopping{false};
};
