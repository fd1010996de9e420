/*
 * Cuts text into tokens by looking up each byte in a 256-entry delimiter table and growing a token
 * until a delimiter ends it. Read only wraps ReadLines and drops the line number, so both share
 * one chunk loop, while Split runs the same scan over text already in memory, without line counts
 * or a byte-order-mark check.
 */
#include "input/TokenReader.h"

#include <array>
#include <cstring>
#include <vector>

namespace {
struct DelimTable {
  std::array<bool, 256> Is{};
  explicit DelimTable(std::string_view delims) {
    for (unsigned char c : delims) Is[c] = true;
  }
};
}  // namespace

void TokenReader::Read(std::istream& in, const Sink& sink, std::string_view delims) {
  ReadLines(
      in, [&sink](const std::string& token, uint32_t) { sink(token); }, delims);
}

void TokenReader::ReadLines(std::istream& in, const LineSink& sink, std::string_view delims) {
  const DelimTable table(delims);
  std::vector<char> chunk(ChunkSize);
  std::string token;
  uint32_t line = 1, tokenLine = 1;
  bool ended = false, first = true;
  while (!ended && in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // A short last read puts the stream in a failed state, yet its bytes still count, so gcount
    // decides and not the stream.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    // Many editors begin a UTF-8 file with a byte-order mark; it is not part of the text.
    std::streamsize i = 0;
    if (first && got >= 3 && std::memcmp(chunk.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;
    first = false;
    for (; i < got; ++i) {
      const auto c = static_cast<unsigned char>(chunk[static_cast<size_t>(i)]);
      if (c == 0xFF) {
        ended = true;
        break;
      }
      if (table.Is[c]) {
        if (!token.empty()) {
          sink(token, tokenLine);
          token.clear();
        }
        // Lines advance only when the delimiter set contains the newline.
        if (c == '\n') ++line;
      } else {
        if (token.empty()) tokenLine = line;
        token.push_back(static_cast<char>(c));
      }
    }
  }
  if (!token.empty()) sink(token, tokenLine);
}

void TokenReader::Split(std::string_view text, std::vector<std::string>& tokens, std::string_view delims) {
  const DelimTable table(delims);
  std::string token;
  for (unsigned char c : text) {
    if (c == 0xFF) break;
    if (table.Is[c]) {
      if (!token.empty()) tokens.push_back(std::move(token));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      token.clear();
    } else {
      token.push_back(static_cast<char>(c));
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
}
