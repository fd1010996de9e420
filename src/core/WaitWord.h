#pragma once
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// A 32-bit word that threads wait on for a change: a waiter spins for a few
// microseconds, then goes on looking while it yields its core to any thread that waits
// for one, and sleeps in the kernel (until a writer changes the word and wakes it) only
// after a phase's length: a wake-up through the kernel costs tens of microseconds. A
// thread that yields or sleeps instead of spinning leaves its core to a worker with work,
// which is what keeps a step short when the machine is shared. The futex is called
// directly: std::atomic::wait would add its own spinning and yielding on top.
class WaitWord {
 public:
  uint32_t Load() const { return Word.load(std::memory_order_acquire); }

  // Returns once the word differs from `old`, with the writes before that change visible.
  // A waiter that has already spun elsewhere since `start` goes on from where that left it.
  void AwaitChange(uint32_t old, std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
    if (Word.load(std::memory_order_acquire) != old) return;
    if (Watch([&] { return Word.load(std::memory_order_acquire) != old; }, start, YieldTime)) return;
    // Announce the sleeper before the last look at the word; the writer changes the word
    // before it looks for sleepers (both sequentially consistent), so one of the two sees
    // the other.
    Sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (Word.load(std::memory_order_seq_cst) == old) Sleep(old);
    Sleepers.fetch_sub(1, std::memory_order_relaxed);
  }

  // Looks at changed() between pauses of the processor until it holds (true) or `limit`
  // has passed since `start` (false). Past SpinTime the watcher offers its core between
  // looks to any thread that waits for one (a worker with work, on a shared machine); on
  // an idle machine nobody takes it and the watcher goes on looking, without the kernel's
  // wake-up delay.
  template <class Changed>
  static bool Watch(Changed&& changed, std::chrono::steady_clock::time_point start,
                    std::chrono::steady_clock::duration limit) {
    for (;;) {
      for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (changed()) return true;
      }
      const auto spun = std::chrono::steady_clock::now() - start;
      if (spun >= limit) return false;
      if (spun >= SpinTime) std::this_thread::yield();
    }
  }

  // Changes the word and wakes every thread sleeping on it.
  void Add(uint32_t delta) {
    Word.fetch_add(delta, std::memory_order_seq_cst);
    WakeSleepers();
  }

  // How long a waiter spins before it sleeps: longer than most gaps between two phases
  // of a step on an idle machine, short against a scheduler's time slice.
  static constexpr std::chrono::microseconds SpinTime{20};
  // How long it then goes on looking, yielding its core between looks, before it sleeps:
  // longer than a phase of a large network, so that an idle machine wakes no one through
  // the kernel.
  static constexpr std::chrono::microseconds YieldTime{400};

 private:
  void WakeSleepers() {
    if (Sleepers.load(std::memory_order_seq_cst) == 0) return;
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    Word.notify_all();
#endif
  }
  void Sleep(uint32_t old) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
#else
    Word.wait(old, std::memory_order_seq_cst);
#endif
  }

  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex waits on the atomic's own word");
  alignas(64) std::atomic<uint32_t> Word{0};
  std::atomic<int> Sleepers{0};
};
