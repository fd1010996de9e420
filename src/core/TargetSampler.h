#pragma once
#include <cstdint>
#include <random>
#include <vector>

// Draws c distinct values out of 0 .. m-1, every c-subset equally likely, at a cost of
// O(c) time and memory whatever m is: a partial Fisher-Yates shuffle whose swaps are kept
// in a dense array when m is small compared with c and in a sparse map otherwise. Both
// stores give the same draw, so a generator state always yields the same values.
class TargetSampler {
public:
  // Uniform value in 0 .. n-1 from the 32-bit outputs of rng (multiply and reject, so
  // the result does not depend on the standard library). Draws nothing when n is 1.
  static uint32_t Below(std::mt19937& rng, uint32_t n);

  // Replaces out with c distinct values of 0 .. m-1 (c is cut to m), in draw order.
  void Draw(std::mt19937& rng, uint32_t m, uint32_t c, std::vector<uint32_t>& out);

  // Sorts distinct values below m ascending: through a bit per candidate when the bits
  // cost less than comparing (a draw of c out of m with m up to some 500 c), else by
  // comparison.
  void SortDistinct(std::vector<uint32_t>& values, uint32_t m);

private:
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
  uint32_t Stamp = 0;
  uint32_t Mask = 0;
};
