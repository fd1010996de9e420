#include "core/TargetSampler.h"

#include <algorithm>
#include <bit>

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

void TargetSampler::SortDistinct(std::vector<uint32_t>& values, uint32_t m) {
  const size_t words = (static_cast<size_t>(m) + 63) / 64;
  if (values.size() < 32) {
    std::sort(values.begin(), values.end());
    return;
  }
  if (words > values.size() * 8) {
    SortByBuckets(values, m);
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

void TargetSampler::SortByBuckets(std::vector<uint32_t>& values, uint32_t m) {
  // A draw is uniform over 0 .. m-1, so about one value falls into each of c equal
  // buckets: a counting pass by bucket, then an insertion sort inside each (short) bucket.
  const size_t c = values.size();
  Start.assign(c + 1, 0);
  // v · c / m through a fixed-point factor (below c for every v < m, and ascending in v),
  // without a division per value.
  const uint64_t factor = (static_cast<uint64_t>(c) << 32) / m;
  auto bucket = [factor](uint32_t v) { return static_cast<size_t>((static_cast<uint64_t>(v) * factor) >> 32); };
  for (uint32_t v : values) ++Start[bucket(v) + 1];
  for (size_t b = 0; b < c; ++b) Start[b + 1] += Start[b];
  Scratch.resize(c);
  Next.assign(Start.begin(), Start.end() - 1);
  for (uint32_t v : values) Scratch[Next[bucket(v)]++] = v;
  for (size_t b = 0; b < c; ++b)
    for (size_t i = Start[b] + 1; i < Start[b + 1]; ++i) {
      const uint32_t v = Scratch[i];
      size_t j = i;
      for (; j > Start[b] && Scratch[j - 1] > v; --j) Scratch[j] = Scratch[j - 1];
      Scratch[j] = v;
    }
  values.swap(Scratch);
}
