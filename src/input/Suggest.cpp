#include "input/Suggest.h"

#include <algorithm>
#include <cctype>

namespace Suggest {

size_t Distance(std::string_view a, std::string_view b) {
  // Two swapped neighbours (AMAP for AMPA) count as one edit.
  const size_t w = b.size() + 1;
  std::vector<size_t> d((a.size() + 1) * w);
  for (size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t v = std::min(
          {d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1, d[(i - 1) * w + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = v;
    }
  return d[a.size() * w + b.size()];
}

namespace {
bool SameButCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::string DidYouMean(std::string_view word, const std::vector<std::string_view>& valid) {
  // The distance costs the product of the two lengths in time and memory: two names of a
  // few thousand letters would take gigabytes. No keyword is that long, and a mistyped
  // name that long gains nothing from a guess.
  constexpr size_t LongestGuess = 64;
  std::string_view best;
  size_t bestDistance = std::max<size_t>(1, word.size() / 3) + 1;
  for (std::string_view v : valid) {
    if (v == word) continue;
    if (SameButCase(v, word)) return " (did you mean " + std::string(v) + "?)";
    // The distance is at least the difference of the lengths.
    const size_t gap = word.size() > v.size() ? word.size() - v.size() : v.size() - word.size();
    if (word.size() > LongestGuess || v.size() > LongestGuess || gap >= bestDistance) continue;
    const size_t d = Distance(word, v);
    if (d < bestDistance && d < std::max(word.size(), v.size())) {
      bestDistance = d;
      best = v;
    }
  }
  return best.empty() ? std::string() : " (did you mean " + std::string(best) + "?)";
}

}  // namespace Suggest
