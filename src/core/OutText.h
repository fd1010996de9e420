#pragma once
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/Interrupt.h"

// The one number formatter of the records and reports: numbers as a fresh output stream
// formats them, six significant digits (or `digits`), %g style, for floating values
// (single precision widened to double); decimal integers.
namespace NumText {
constexpr size_t MaxLen = 32;  // room enough for any number below
inline char* Put(char* p, double v, int digits = 6) {
  return std::to_chars(p, p + MaxLen, v, std::chars_format::general, digits).ptr;
}
template <class Int>
inline char* Put(char* p, Int v) {
  return std::to_chars(p, p + MaxLen, v).ptr;
}
}  // namespace NumText

// Staging buffer of the output records, without the cost of a stream per record.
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
  OutText& operator<<(const std::string& s) {
    Text.append(s);
    return *this;
  }
  OutText& operator<<(double v) { return Num(v, 6); }
  // v with `digits` significant digits, as a stream with precision(digits) writes it.
  OutText& Num(double v, int digits) {
    char buf[NumText::MaxLen];
    Text.append(buf, NumText::Put(buf, v, digits));
    return *this;
  }
  OutText& operator<<(float v) { return *this << static_cast<double>(v); }
  OutText& operator<<(uint64_t v) { return Integer(v); }
  OutText& operator<<(uint32_t v) { return Integer(v); }
  OutText& operator<<(int32_t v) { return Integer(v); }

  bool Empty() const { return Text.empty(); }
  // Writes the record to out and empties the buffer. The stream's own buffer holds it
  // until the next flush (NetSim flushes its record files every FlushEvery, and at their
  // close): a write to the file per step and record cost more than a small network's step.
  void WriteTo(std::ostream& out) {
    out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
    Text.clear();
  }
  void Clear() { Text.clear(); }

  std::string Text;

private:
  template <class Int>
  OutText& Integer(Int v) {
    char buf[NumText::MaxLen];
    Text.append(buf, NumText::Put(buf, v));
    return *this;
  }
};

// Text of a large file (the network log): formatted like OutText into one buffer that
// goes to the stream in big blocks; a stop request ends the writing. A log repeats few distinct floating values (one
// weight per connection, one parameter set per population), so their text is cached.
class BlockText {
public:
  explicit BlockText(std::ostream& out, size_t block = size_t{1} << 20)
      : Out(out), Buf(block + Slack), Pos(Buf.data()), Limit(Buf.data() + block) {}
  BlockText(const BlockText&) = delete;
  BlockText& operator=(const BlockText&) = delete;
  ~BlockText() { Flush(); }

  BlockText& operator<<(const char* s) { return Append(s, std::strlen(s)); }
  BlockText& operator<<(const std::string& s) { return Append(s.data(), s.size()); }
  BlockText& operator<<(char c) {
    *Pos++ = c;
    return Spill();
  }
  BlockText& operator<<(double v);
  BlockText& operator<<(float v) { return *this << static_cast<double>(v); }
  BlockText& operator<<(uint64_t v) { return Integer(v); }
  BlockText& operator<<(uint32_t v) { return Integer(v); }
  BlockText& operator<<(int32_t v) { return Integer(v); }

  // Writes the buffered text to the stream and flushes it.
  void Flush() {
    Write();
    Out.flush();
  }

private:
  // Every single write stays below Slack, so a full block is written after it.
  static constexpr size_t Slack = 4 * NumText::MaxLen;
  static constexpr int CacheBits = 4;

  BlockText& Spill() {
    if (Pos >= Limit) Write();
    return *this;
  }
  void Write() {
    // A stop request leaves the file unfinished: the stream fails, and whoever checks it
    // removes what was written.
    if (Interrupt::Requested()) Out.setstate(std::ios::badbit);
    Out.write(Buf.data(), static_cast<std::streamsize>(Pos - Buf.data()));
    Pos = Buf.data();
  }
  BlockText& Append(const char* s, size_t n) {
    while (n > 0) {
      const size_t room = static_cast<size_t>(Limit + Slack / 2 - Pos);
      const size_t k = n < room ? n : room;
      std::memcpy(Pos, s, k);
      Pos += k;
      s += k;
      n -= k;
      Spill();
    }
    return *this;
  }
  template <class Int>
  BlockText& Integer(Int v) {
    Pos = NumText::Put(Pos, v);
    return Spill();
  }

  struct Cached {
    uint64_t Bits = 0;
    uint8_t Len = 0;  // 0: empty
    char Text[NumText::MaxLen];
  };

  std::ostream& Out;
  std::vector<char> Buf;
  char* Pos;
  char* Limit;
  Cached Cache[1 << CacheBits];
};

inline BlockText& BlockText::operator<<(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Cached& c = Cache[(bits * 0x9E3779B97F4A7C15ull) >> (64 - CacheBits)];
  if (c.Len == 0 || c.Bits != bits) {
    char* end = NumText::Put(c.Text, v);
    c.Len = static_cast<uint8_t>(end - c.Text);
    c.Bits = bits;
  }
  std::memcpy(Pos, c.Text, c.Len);
  Pos += c.Len;
  return Spill();
}
