// What a step split over threads can gain on this machine, apart from any model:
//   kernel   the same private kernel (a generator step over arrays of its own, like the
//            external draw) run by t threads at once: its time per item against one
//            thread's. Above 1 the cores slow each other (shared physical cores, memory).
//   phases   a step of two phases on the phase runner, each phase the kernel over 1/t of
//            N items per worker: step time, the mean task time and what is left, the
//            meetings and the wait for the slowest task.
//   threads_bench [items N, default 4000] [steps, default 20000]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/PhaseRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

struct alignas(64) Part {
  std::vector<uint32_t> W[4];
  std::vector<float> U;
  double Seconds = 0;
  long Calls = 0;
  explicit Part(size_t n) {
    for (int k = 0; k < 4; ++k) W[k].assign(n, 12345u + static_cast<uint32_t>(k));
    U.assign(n, 0.0f);
  }
  void Kernel() {
    const auto start = Clock::now();
    uint32_t *a = W[0].data(), *b = W[1].data(), *c = W[2].data(), *d = W[3].data();
    float* u = U.data();
    for (size_t j = 0; j < U.size(); ++j) {
      const uint32_t x = a[j] ^ (a[j] << 11);
      a[j] = b[j];
      b[j] = c[j];
      c[j] = d[j];
      d[j] = d[j] ^ (d[j] >> 19) ^ x ^ (x >> 8);
      u[j] = static_cast<float>(d[j]) * 2.3283064e-10f;
    }
    Seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++Calls;
  }
  double Micros() const { return Calls ? Seconds / static_cast<double>(Calls) * 1e6 : 0.0; }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 20000;
  std::printf("%-8s %-14s %-16s %-14s %-14s %s\n", "threads", "kernel_ratio", "step_us", "task_us", "left_us", "speedup");
  double single = 0, step1 = 0;
  for (int t : {1, 2, 4, 8, 15}) {
    if (t > static_cast<int>(std::thread::hardware_concurrency())) break;
    // The kernel over `items` per thread, t threads at once, no meeting between calls.
    std::vector<Part> alone;
    for (int k = 0; k < t; ++k) alone.emplace_back(items);
    std::atomic<int> go{0};
    std::vector<std::thread> pool;
    for (int k = 0; k < t; ++k)
      pool.emplace_back([&, k] {
        go.fetch_add(1);
        while (go.load() < t) std::this_thread::yield();
        for (int s = 0; s < steps / 10; ++s) alone[static_cast<size_t>(k)].Kernel();
      });
    for (std::thread& th : pool) th.join();
    double kernel = 0;
    for (const Part& p : alone) kernel += p.Micros() / static_cast<double>(t);
    if (t == 1) single = kernel;
    // Two phases per step, each worker on 1/t of the items.
    PhaseRunner runner(t);
    std::vector<Part> shares;
    for (int k = 0; k < t; ++k) shares.emplace_back(items / static_cast<size_t>(t));
    for (const char* name : {"a", "b"}) runner.Parallel(name, [&shares](int w) { shares[static_cast<size_t>(w)].Kernel(); });
    for (int s = 0; s < steps / 10; ++s) runner.RunStep();
    for (Part& p : shares) p.Seconds = 0, p.Calls = 0;
    const auto start = Clock::now();
    for (int s = 0; s < steps; ++s) runner.RunStep();
    const double step = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps;
    double task = 0;
    for (const Part& p : shares) task += p.Micros() / static_cast<double>(t);
    if (t == 1) step1 = step;
    std::printf("%-8d %-14.2f %-16.2f %-14.2f %-14.2f %.2f\n", t, kernel / single, step, task, step - 2 * task,
                step1 / step);
  }
}
