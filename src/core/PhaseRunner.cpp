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
  Pool->RunStages(
      Phases.size(),
      [this](size_t s) {
        const int tasks = Phases[s].Tasks;
        return tasks > 0 && tasks < WorkerCount ? tasks : WorkerCount;
      },
      [this](size_t s, int worker) { Phases[s].Run(worker); });
}
