#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/Interrupt.h"

// Draws c distinct values out of 0 .. m-1, every c-subset equally likely, at a cost of
// O(c) time and memory whatever m is: a partial Fisher-Yates shuffle whose swaps are kept
// in a dense array when m is small compared with c and in a sparse map otherwise. Both
// stores give the same draw, so a generator state always yields the same values.
class TargetSampler {
public:
  // Uniform value in 0 .. n-1 from the 32-bit outputs of rng (multiply and reject, so
  // the result does not depend on the standard library). Draws nothing when n is 1.
  // Rng: any engine of 32-bit outputs (std::mt19937, Kernel::BuildStream).
  template <class Rng>
  static uint32_t Below(Rng& rng, uint32_t n);

  // Replaces out with c distinct values of 0 .. m-1 (c is cut to m), in draw order.
  template <class Rng>
  void Draw(Rng& rng, uint32_t m, uint32_t c, std::vector<uint32_t>& out);

  // Sorts distinct values below m ascending: through a bit per candidate when the bits
  // cost less than comparing (a draw of c out of m with m up to some 500 c), else by
  // buckets (the draw is uniform, so about one value falls into each of c buckets).
  void SortDistinct(std::vector<uint32_t>& values, uint32_t m);

private:
  void SortByBuckets(std::vector<uint32_t>& values, uint32_t m);
  // Value now at position `key` of the virtual array 0 .. m-1.
  uint32_t Get(uint32_t key) const;
  void Set(uint32_t key, uint32_t value);
  void ResetSparse(uint32_t c);
  uint32_t Find(uint32_t key) const;

  std::vector<uint32_t> Dense;      // the whole virtual array, for small m
  std::vector<uint32_t> Keys;       // sparse map: open addressing with linear probing
  std::vector<uint32_t> Values;
  std::vector<uint32_t> Stamps;     // an entry is used when its stamp is Stamp
  std::vector<uint64_t> Bits;       // SortDistinct's marks, all clear between calls
  std::vector<size_t> Start, Next;  // SortByBuckets' bucket bounds and fill positions
  std::vector<uint32_t> Scratch;    // SortByBuckets' output
  uint32_t Stamp = 0;
  uint32_t Mask = 0;
};

template <class Rng>
uint32_t TargetSampler::Below(Rng& rng, uint32_t n) {
  if (n <= 1) return 0;
  uint64_t x = static_cast<uint64_t>(rng()) * n;
  uint32_t low = static_cast<uint32_t>(x);
  if (low < n) {
    const uint32_t threshold = static_cast<uint32_t>(-n) % n;
    while (low < threshold) {
      x = static_cast<uint64_t>(rng()) * n;
      low = static_cast<uint32_t>(x);
    }
  }
  return static_cast<uint32_t>(x >> 32);
}

template <class Rng>
void TargetSampler::Draw(Rng& rng, uint32_t m, uint32_t c, std::vector<uint32_t>& out) {
  // The draws are most of a large network's build: a stop request ends the build here.
  Interrupt::ThrowIfRequested();
  c = std::min(c, m);
  out.resize(c);
  if (c == 0) return;
  // The dense array costs O(m), which is O(c) while m <= 4c.
  if (m <= static_cast<uint64_t>(c) * 4) {
    Dense.resize(m);
    for (uint32_t v = 0; v < m; ++v) Dense[v] = v;
    for (uint32_t j = 0; j < c; ++j) {
      const uint32_t r = j + Below(rng, m - j);
      out[j] = Dense[r];
      Dense[r] = Dense[j];
    }
    return;
  }
  // At most two keys are stored per step, so 4c slots keep the load at or below one half.
  ResetSparse(c);
  for (uint32_t j = 0; j < c; ++j) {
    const uint32_t r = j + Below(rng, m - j);
    out[j] = Get(r);
    if (r != j) Set(r, Get(j));
  }
}
