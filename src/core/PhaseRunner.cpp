#include "core/PhaseRunner.h"

PhaseRunner::PhaseRunner(int workers) : WorkerCount(workers < 1 ? 1 : workers) {
  if (WorkerCount > 1) Pool = std::make_unique<WorkerPool>(WorkerCount);
}

PhaseRunner::~PhaseRunner() { Pool.reset(); }

void PhaseRunner::RunStep() {
  // A step whose every phase has one task runs on the calling thread alone.
  bool single = true;
  for (const Phase& p : Phases) single = single && p.Tasks == 1;
  if (!Pool || single) {
    for (const Phase& p : Phases) p.Run(0);
    return;
  }
  // The same context and functions at every step: the workers keep them in their caches.
  Pool->RunStages(
      this, Phases.size(),
      [](void* c, size_t s) {
        const PhaseRunner& r = *static_cast<const PhaseRunner*>(c);
        const int tasks = r.Phases[s].Tasks;
        return tasks > 0 && tasks < r.WorkerCount ? tasks : r.WorkerCount;
      },
      [](void* c, size_t s, int worker) { static_cast<const PhaseRunner*>(c)->Phases[s].Run(worker); });
}
