#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

// Number conversions of the input files: text without a leading number reads as 0.
namespace NumberText {

// strtol with base 10, kept as a 32-bit int (the low 32 bits).
inline int32_t Int(const std::string& token) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(token.c_str(), nullptr, 10)));
}

// strtod, narrowed to float.
inline float Float(const std::string& token) { return static_cast<float>(std::strtod(token.c_str(), nullptr)); }

// A real value cut toward zero to a 32-bit int, saturated at the int range (NaN gives 0).
inline int32_t SaturatedInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Whether the whole token reads as an integer (as Int reads it) or as a real (as Float
// reads it); a token with text after its number reads as that number alone.
inline bool IsWholeInt(const std::string& token) {
  char* end = nullptr;
  std::strtoll(token.c_str(), &end, 10);
  return !token.empty() && end == token.c_str() + token.size();
}
inline bool IsWholeReal(const std::string& token) {
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  return !token.empty() && end == token.c_str() + token.size();
}

// The ceiling of a real value as a 32-bit int, saturated at the int range.
inline int32_t CeilInt(const std::string& token) { return SaturatedInt(std::ceil(std::strtod(token.c_str(), nullptr))); }

}  // namespace NumberText
