#include "core/PhaseRunner.h"

PhaseRunner::PhaseRunner(int workers)
    : WorkerCount(workers < 1 ? 1 : workers), Errors(static_cast<size_t>(WorkerCount)) {
  if (WorkerCount > 1) {
    Barrier = std::make_unique<SpinBarrier>(WorkerCount);
    Pool = std::make_unique<WorkerPool>(WorkerCount);
  }
}

PhaseRunner::~PhaseRunner() { Pool.reset(); }

void PhaseRunner::WorkerSteps(int worker) {
  for (size_t i = 0; i < Phases.size(); ++i) {
    const Phase& p = Phases[i];
    if (!p.IsSerial || worker == 0) {
      try {
        p.Run(worker);
      } catch (...) {
        Errors[static_cast<size_t>(worker)] = std::current_exception();
        Failed.store(true, std::memory_order_relaxed);
      }
    }
    // The last phase ends at the pool's own meeting point.
    if (i + 1 == Phases.size()) break;
    Barrier->Wait();
    // Every worker reads the flag after the same barrier, so all of them stop together.
    if (Failed.load(std::memory_order_relaxed)) break;
  }
}

void PhaseRunner::RunStep() {
  if (!Pool) {
    for (const Phase& p : Phases) p.Run(0);
    return;
  }
  Pool->Run([this](int worker) { WorkerSteps(worker); });
  if (!Failed.load(std::memory_order_relaxed)) return;
  Failed.store(false, std::memory_order_relaxed);
  std::exception_ptr first;
  for (std::exception_ptr& e : Errors) {
    if (e && !first) first = e;
    e = nullptr;
  }
  std::rethrow_exception(first);
}
