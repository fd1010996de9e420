/*
 * Checks that BlockText produces the same characters as a standard string stream. One generic
 * lambda writes to both, and the results are compared for block sizes from one byte to one that
 * holds the whole text.
 */
#include "core/OutText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

// Writes the same values to a fresh string stream and to BlockText with the given block size.
template <class Fn>
void ExpectSameAsStream(size_t block, Fn&& write) {
  std::ostringstream plain;
  write(plain);
  std::ostringstream sink;
  {
    // The inner scope ends the life of the BlockText before the comparison, so that text still
    // held in its block reaches the sink.
    BlockText text(sink, block);
    write(text);
  }
  EXPECT_EQ(sink.str(), plain.str()) << "block size " << block;
}

TEST(BlockText, FormatsLikeAStreamWhateverTheBlockSize) {
  const double inf = std::numeric_limits<double>::infinity();
  // Includes signed zeros, infinities, NaNs, the smallest subnormal and values where six digits
  // change the notation: 999999.5 rounds up to 1e+06.
  const double values[] = {0.0,     -0.0,     1.0,       0.1f,     -70.0f,     0.995012f, 1e-7,   123456.5,
                           1234567, 1e300,    -2.5e-300, 5e-324,   inf,        -inf,      NAN,    -NAN,
                           999999.5, 0.0001,  0.00001,   2.1f,     1.0 / 3.0,  1e16,      -1e-5f, 100000};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(-1e3, 1e3);
  // Drawn up front because the lambda runs twice per block size and must write equal values.
  std::vector<double> drawn(3000);
  // Few distinct values at first (cache hits), then many (cache entries replaced).
  for (size_t k = 0; k < drawn.size(); ++k) drawn[k] = k < 1000 ? uni(rng) * 1e-3 * (k % 3) : uni(rng);
  const std::string longText(5000, 'x');
  for (size_t block : {size_t{1}, size_t{7}, size_t{100}, size_t{1} << 20}) {
    ExpectSameAsStream(block, [&](auto& out) {
      for (double v : values) out << v << ";" << static_cast<float>(v) << ",";
      out << longText << '\n' << std::string("mv\n") << "";
      out << std::numeric_limits<uint64_t>::max() << " " << std::numeric_limits<uint32_t>::max() << " "
          << std::numeric_limits<int32_t>::min() << " " << int32_t{0} << " " << uint32_t{7} << "\n";
      for (double v : drawn) out << v << ",";
    });
  }
}

}  // namespace
