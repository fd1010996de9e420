#pragma once
#include <cstddef>
#include <cstdint>

#include "core/OutCtr.h"

// The firing-rate ring buffer of a FiringRate output control. With K listed populations
// and a window of W one-millisecond bins, RateBuf holds for list entry k the bins
// k*W .. k*W+W-1, the current-bin counter W*K+k and the window sum (W+1)*K+k.
class RateRing {
public:
  explicit RateRing(OutCtr& out)
      : Buf(out.RateBuf.data()), W(static_cast<size_t>(out.RateWindow)), K(out.Populations.size()) {}

  void Count(size_t k, uint32_t spikes) { Buf[W * K + k] += spikes; }
  uint32_t WindowSum(size_t k) const { return Buf[(W + 1) * K + k]; }

  // Mean rate in Hz of `neurons` neurons over the window: sum * 1000 / W / N in single precision.
  // A population without neurons has no spikes and reads 0 rather than NaN.
  static float Rate(uint32_t sum, int32_t window, uint32_t neurons) {
    if (neurons == 0) return 0.0f;
    return static_cast<float>(sum) * 1000.0f / static_cast<float>(window) / static_cast<float>(neurons);
  }
  float Rate(size_t k, uint32_t neurons) const { return Rate(WindowSum(k), static_cast<int32_t>(W), neurons); }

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
  size_t W;
  size_t K;
};
