#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Splits a text into tokens: maximal runs of characters outside the delimiter set.
// The text is read in chunks of at most ChunkSize characters; a token cut by a chunk
// boundary is joined with its continuation, and a 0xFF byte ends the text. A UTF-8
// byte-order mark at the start of the stream is skipped.
class TokenReader {
public:
  static constexpr size_t ChunkSize = 65535;
  static constexpr std::string_view DefaultDelims = " :;,'=\t\r\n";

  using Sink = std::function<void(const std::string&)>;
  // Receives a token and the line (from 1) of its first character.
  using LineSink = std::function<void(const std::string&, uint32_t)>;

  // Delivers every token of the stream to sink, in order.
  static void Read(std::istream& in, const Sink& sink, std::string_view delims = DefaultDelims);
  // The same tokens, each with its line number for messages.
  static void ReadLines(std::istream& in, const LineSink& sink, std::string_view delims = DefaultDelims);
  // Appends the tokens of text to tokens.
  static void Split(std::string_view text, std::vector<std::string>& tokens,
                    std::string_view delims = DefaultDelims);
};
