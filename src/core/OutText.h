#pragma once
#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>

// Staging buffer of the output records and reports: numbers are formatted as an output
// stream with the given precision formats them (%g style, six significant digits by
// default; decimal integers), without the cost of a stream per record.
class OutText {
public:
  OutText& operator<<(const char* s) {
    Text.append(s);
    return *this;
  }
  OutText& operator<<(char c) {
    Text.push_back(c);
    return *this;
  }
  OutText& operator<<(double v) { return Num(v, 6); }
  // v with `digits` significant digits, as a stream with precision(digits) writes it.
  OutText& Num(double v, int digits) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    Text.append(buf, r.ptr);
    return *this;
  }
  OutText& operator<<(float v) { return *this << static_cast<double>(v); }
  OutText& operator<<(uint64_t v) { return Integer(v); }
  OutText& operator<<(uint32_t v) { return Integer(v); }
  OutText& operator<<(int32_t v) { return Integer(v); }
  OutText& operator<<(const std::string& s) {
    Text.append(s);
    return *this;
  }

  bool Empty() const { return Text.empty(); }
  // Writes the record to out, flushes it, and empties the buffer.
  void WriteTo(std::ostream& out) {
    out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
    out.flush();
    Text.clear();
  }
  void Clear() { Text.clear(); }

  std::string Text;

private:
  template <class Int>
  OutText& Integer(Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    Text.append(buf, r.ptr);
    return *this;
  }
};
