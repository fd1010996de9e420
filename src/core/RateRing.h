#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/OutCtr.h"

// The firing-rate ring buffer of a FiringRate output control. With K listed populations
// and C = RateSlots one-millisecond bins per population, RateBuf holds for list entry k
// the bins k*C .. k*C+C-1, the current-bin counter C*K+k and the window sum (C+1)*K+k.
// C is the window W, or fewer while every millisecond of the run so far has its own bin;
// rates always divide by W.
class RateRing {
public:
  explicit RateRing(OutCtr& out)
      : Buf(out.RateBuf.data()), W(static_cast<size_t>(out.RateSlots)), Window(out.RateWindow),
        K(out.Populations.size()) {}

  // Sizes RateBuf for `slots` bins per population (at most the window), keeping the bins,
  // counters and sums it holds. A ring of fewer bins than the window never wraps: ms
  // m < RateSlots always has bin m.
  static void Reserve(OutCtr& out, uint64_t slots) {
    const uint64_t window = out.RateWindow > 0 ? static_cast<uint64_t>(out.RateWindow) : 0u;
    slots = std::min(slots, window);
    const size_t k = out.Populations.size(), old = static_cast<size_t>(out.RateSlots);
    if (slots <= out.RateSlots && !out.RateBuf.empty()) return;
    const size_t c = static_cast<size_t>(std::max<uint64_t>(slots, out.RateSlots));
    std::vector<uint32_t> buf((c + 2) * k, 0u);
    if (!out.RateBuf.empty())
      for (size_t j = 0; j < k; ++j) {
        std::copy_n(out.RateBuf.begin() + static_cast<std::ptrdiff_t>(j * old), old,
                    buf.begin() + static_cast<std::ptrdiff_t>(j * c));
        buf[c * k + j] = out.RateBuf[old * k + j];
        buf[(c + 1) * k + j] = out.RateBuf[(old + 1) * k + j];
      }
    out.RateBuf.swap(buf);
    out.RateSlots = c;
  }

  void Count(size_t k, uint32_t spikes) { Buf[W * K + k] += spikes; }
  uint32_t WindowSum(size_t k) const { return Buf[(W + 1) * K + k]; }

  // Mean rate in Hz of `neurons` neurons over the window: sum * 1000 / W / N in single precision.
  // A population without neurons has no spikes and reads 0 rather than NaN.
  static float Rate(uint32_t sum, int32_t window, uint32_t neurons) {
    if (neurons == 0) return 0.0f;
    return static_cast<float>(sum) * 1000.0f / static_cast<float>(window) / static_cast<float>(neurons);
  }
  float Rate(size_t k, uint32_t neurons) const { return Rate(WindowSum(k), Window, neurons); }

  // Closes millisecond `ms`: its count replaces the oldest bin of the window.
  void Advance(uint64_t ms) {
    const size_t slot = static_cast<size_t>(ms % W);
    for (size_t k = 0; k < K; ++k) {
      uint32_t& sum = Buf[(W + 1) * K + k];
      uint32_t& bin = Buf[k * W + slot];
      uint32_t& current = Buf[W * K + k];
      sum -= bin;
      sum += current;
      bin = current;
      current = 0;
    }
  }

private:
  uint32_t* Buf;
  size_t W;        // bins per population (RateSlots)
  int32_t Window;  // the window, ms
  size_t K;
};
