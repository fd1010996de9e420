#pragma once
#include <atomic>
#include <cstdint>

// Reusable barrier for a fixed number of threads: the last one to arrive releases the
// others. Waiters spin briefly (phases are short), then sleep on the generation word.
class SpinBarrier {
public:
  explicit SpinBarrier(int threads) : Threads(threads), Remaining(threads) {}
  SpinBarrier(const SpinBarrier&) = delete;
  SpinBarrier& operator=(const SpinBarrier&) = delete;

  void Wait() {
    const uint32_t generation = Generation.load(std::memory_order_acquire);
    if (Remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Remaining.store(Threads, std::memory_order_relaxed);
      Generation.fetch_add(1, std::memory_order_release);
      Generation.notify_all();
      return;
    }
    for (int spin = 0; spin < SpinLimit; ++spin) {
      if (Generation.load(std::memory_order_acquire) != generation) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    while (Generation.load(std::memory_order_acquire) == generation) Generation.wait(generation, std::memory_order_acquire);
  }

  int Size() const { return Threads; }

private:
  static constexpr int SpinLimit = 4000;
  const int Threads;
  std::atomic<int> Remaining;
  std::atomic<uint32_t> Generation{0};
};
