#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/WaitWord.h"

// A pool of threads kept for a whole run. Run(task) calls task(t) once for every
// worker t = 0 .. Size()-1 and returns when all have finished, so each call is one phase.
// RunStages runs several such phases in a row. An exception thrown by a task is rethrown
// once its phase has finished; the phases after it do not run.
//
// The calls are tasks, not threads: thread t takes task t first (so from phase to phase
// it works on the same data in its own caches), then any task of the phase that no
// thread has taken yet. So worker t's task may run on any thread (never on two at once),
// and the thread that finishes the last task of a phase opens the next one (the caller
// sees the end of its job's last phase on the count of finished tasks). A phase thus
// waits only for the work, never for a thread the system has not scheduled: on a machine
// shared with other work, a thread that is not running simply takes no task.
//
// Threads beyond the widest phase of a job take no part in it: they sleep until a job
// needs them (a spinning thread costs the others a share of the machine and a trip
// between cores at every phase).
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
    const int size = Size();
    RunStages(1, [size](size_t) { return size; }, [&task](size_t, int worker) { task(worker); });
  }

  // Phase s (0 .. stages-1) calls body(s, t) for t = 0 .. tasks(s)-1 (at most Size()).
  template <class Tasks, class Body>
  void RunStages(size_t stages, Tasks&& tasks, Body&& body) {
    struct Both {
      Tasks& T;
      Body& B;
    } both{tasks, body};
    RunStages(&both, stages, [](void* c, size_t s) { return static_cast<int>(static_cast<Both*>(c)->T(s)); },
              [](void* c, size_t s, int t) { static_cast<Both*>(c)->B(s, t); });
  }
  // The same with the job as a context and two functions of it. A caller that passes the
  // same ones at every call (PhaseRunner, step after step) writes nothing the workers
  // have to fetch again from its core but the phase itself.
  void RunStages(void* context, size_t stages, int (*tasks)(void*, size_t), void (*call)(void*, size_t, int)) {
    Job& j = Now.Current;
    if (j.Context != context || j.Stages != stages || j.Tasks != tasks || j.Call != call) j = {context, stages, tasks, call};
    RunJob();
  }

 private:
  struct Job {
    void* Context = nullptr;
    size_t Stages = 0;
    int (*Tasks)(void*, size_t) = nullptr;
    void (*Call)(void*, size_t, int) = nullptr;
  };
  // What a thread reads to start a task or to see its job end, on one cache line: the
  // current phase (its epoch, counted over the pool's life, and its number of tasks), the
  // jobs ended, the phase's stage, the count of finished tasks at which it ends, whether
  // it is its job's last, and the job. A waiting thread looks at this line, so that a new
  // phase reaches it in one trip between cores.
  struct alignas(64) Board {
    std::atomic<uint64_t> Phase{0};
    std::atomic<uint32_t> JobsDone{0};
    // Written before the phase's word is published.
    uint32_t Stage = 0;
    uint64_t Target = 0;
    bool Last = false;
    Job Current;
  };
  static_assert(sizeof(Board) == 64, "the board is one cache line");
  static uint64_t PhaseWord(uint64_t epoch, int tasks) { return epoch << 16 | static_cast<uint64_t>(tasks); }
  // The epoch in which a task index was last taken, on a cache line of its own.
  struct alignas(64) Claim {
    std::atomic<uint64_t> Epoch{0};
  };
  void RunJob();
  void WorkerLoop(int self);
  // Takes and runs tasks until the job has ended (caller) or the pool stops (worker).
  void Work(int self, uint32_t jobsBefore);
  // Opens the first phase at or after `stage` that has tasks, or ends the job.
  void Open(uint64_t epoch, size_t stage);
  void CallTask(size_t stage, int task);

  std::vector<std::exception_ptr> Errors;  // one per task index
  std::unique_ptr<Claim[]> Claims;         // one per task index
  std::vector<std::thread> Threads;        // workers 1 .. Size()-1
  Board Now;
  // Tasks finished over the pool's life: a phase ends when the count reaches its Target,
  // so that opening one writes only the board, and the caller sees its job end on this
  // line (one trip from the last task's core) instead of on the board after it.
  alignas(64) std::atomic<uint64_t> Done{0};
  uint64_t JobEnd = 0;                       // the count at which the current job ends (set before it opens)
  std::atomic<bool> Failed{false};           // a task of the current job threw
  WaitWord Changes;                          // counts the changes of the board; threads without a task sleep on it
  std::atomic<int> Active{0};                // threads the current job may use (the widest of its phases)
  WaitWord Parked;                           // counts changes of Active; the threads beyond it sleep on it
  std::atomic<bool> Ready{false};            // every worker has been created, or creation failed
  std::atomic<bool> CreationFailed{false};   // the started workers leave without a phase
  std::atomic<bool> Stopping{false};
};
