#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/WorkerPool.h"

// Spreads the two phases of a step over worker threads: whole populations are handed
// out one at a time, in index order, from a shared counter; each worker t always uses
// integrator t. The pool is kept for the whole run and meets once per phase.
template <class Eqs, class Neu>
class EqsThd {
public:
  EqsThd() = default;
  EqsThd(const EqsThd&) = delete;
  EqsThd& operator=(const EqsThd&) = delete;

protected:
  // Creates the pool and one integrator per worker; eqsArgs go to each integrator.
  template <class... Args>
  void ThdInit(int threads, int32_t solver, uint32_t populations, Args&... eqsArgs) {
    if (threads < 1) threads = 1;
    ThdSolver = solver;
    PopCount = populations;
    Pool.reset();
    Integrators.clear();
    for (int t = 0; t < threads; ++t) Integrators.emplace_back(eqsArgs..., solver);
    Pool = std::make_unique<WorkerPool>(threads);
  }

  void RunAct(int t) { Work<&Eqs::Activation>(t); }
  void RunSpi(int t) { Work<&Eqs::Spike>(t); }

  // One phase: every population exactly once, on whichever worker asks first.
  template <void (Eqs::*Body)(uint32_t)>
  void RunPhase() {
    NextItem.store(0, std::memory_order_relaxed);
    if (Pool->Size() == 1) {
      Work<Body>(0);
      return;
    }
    Pool->Run([this](int t) { Work<Body>(t); });
  }
  void ActivationPhase() { RunPhase<&Eqs::Activation>(); }
  void SpikePhase() { RunPhase<&Eqs::Spike>(); }

  int Threads() const { return Pool ? Pool->Size() : 0; }

  std::unique_ptr<WorkerPool> Pool;  // persistent workers, worker 0 is the caller
  uint32_t PopCount = 0;             // work items of each phase
  std::vector<Eqs> Integrators;      // one per worker
  std::atomic<uint32_t> NextItem{0}; // next population to hand out
  int32_t ThdSolver = 1;             // solver code

private:
  template <void (Eqs::*Body)(uint32_t)>
  void Work(int t) {
    Eqs& eqs = Integrators[static_cast<size_t>(t)];
    for (;;) {
      const uint32_t n = NextItem.fetch_add(1, std::memory_order_relaxed);
      if (n >= PopCount) return;
      (eqs.*Body)(n);
    }
  }
};
