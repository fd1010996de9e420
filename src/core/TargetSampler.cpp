#include "core/TargetSampler.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "core/Interrupt.h"

uint32_t TargetSampler::Below(std::mt19937& rng, uint32_t n) {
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

void TargetSampler::ResetSparse(uint32_t c) {
  size_t capacity = 16;
  while (capacity < static_cast<size_t>(c) * 4) capacity *= 2;
  if (Keys.size() < capacity) {
    Keys.assign(capacity, 0);
    Values.assign(capacity, 0);
    Stamps.assign(capacity, 0);
    Stamp = 0;
  }
  Mask = static_cast<uint32_t>(capacity - 1);
  if (++Stamp == 0) {  // the stamps wrapped: forget every old entry once
    std::fill(Stamps.begin(), Stamps.end(), 0);
    Stamp = 1;
  }
}

uint32_t TargetSampler::Find(uint32_t key) const {
  uint32_t h = (key * 0x9E3779B1u) & Mask;
  while (Stamps[h] == Stamp && Keys[h] != key) h = (h + 1) & Mask;
  return h;
}

uint32_t TargetSampler::Get(uint32_t key) const {
  const uint32_t h = Find(key);
  return Stamps[h] == Stamp ? Values[h] : key;
}

void TargetSampler::Set(uint32_t key, uint32_t value) {
  const uint32_t h = Find(key);
  Stamps[h] = Stamp;
  Keys[h] = key;
  Values[h] = value;
}

void TargetSampler::Draw(std::mt19937& rng, uint32_t m, uint32_t c, std::vector<uint32_t>& out) {
  // The draws are most of a large network's build: a stop request ends the build here.
  Interrupt::ThrowIfRequested();
  c = std::min(c, m);
  out.resize(c);
  if (c == 0) return;
  // The dense array costs O(m), which is O(c) while m <= 4c.
  if (m <= static_cast<uint64_t>(c) * 4) {
    Dense.resize(m);
    std::iota(Dense.begin(), Dense.end(), 0u);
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

void TargetSampler::SortDistinct(std::vector<uint32_t>& values, uint32_t m) {
  const size_t words = (static_cast<size_t>(m) + 63) / 64;
  if (words > values.size() * 8 || values.size() < 32) {
    std::sort(values.begin(), values.end());
    return;
  }
  if (Bits.size() < words) Bits.resize(words, 0);
  for (uint32_t v : values) Bits[v >> 6] |= uint64_t{1} << (v & 63);
  size_t k = 0;
  for (size_t w = 0; w < words && k < values.size(); ++w)
    for (uint64_t b = Bits[w]; b != 0; b &= b - 1) values[k++] = static_cast<uint32_t>(w * 64 + std::countr_zero(b));
  // Clears only the words that were set.
  for (uint32_t v : values) Bits[v >> 6] = 0;
}
