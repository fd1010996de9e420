#include "input/TokenReader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> TokensOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  TokenReader::Read(in, [&](const std::string& t) { tokens.push_back(t); });
  return tokens;
}

using Tokens = std::vector<std::string>;

struct SplitCase {
  const char* Name;
  std::string Text;
  Tokens Expected;
};

TEST(TokenReaderTest, SplitsOnEveryDelimiterAndNothingElse) {
  const SplitCase cases[] = {
      {"colon", "NeuralPopulation:A", {"NeuralPopulation", "A"}},
      {"equals", "N=100", {"N", "100"}},
      {"all nine", "a b:c;d,e'f=g\th\ri\nj", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      {"ordinary characters", "#x %y \"z\" [w] (v)", {"#x", "%y", "\"z\"", "[w]", "(v)"}},
      {"leading blank lines", "\n\n\r\n  A", {"A"}},
      {"runs of delimiters", "A ,,;; B", {"A", "B"}},
      {"no final newline", "A B", {"A", "B"}},
      {"empty", "", {}},
      {"only delimiters", " \n:;", {}},
      {"0xFF ends the text", std::string("A B\xff" "C D"), {"A", "B"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(TokensOf(c.Text), c.Expected) << c.Name;
    Tokens split;
    TokenReader::Split(c.Text, split);
    EXPECT_EQ(split, c.Expected) << c.Name << " (Split)";
  }
}

// Only a mark that opens the text is skipped; elsewhere its bytes are token characters.
TEST(TokenReaderTest, ByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(TokensOf(bom + "NeuralPopulation: A"), (Tokens{"NeuralPopulation", "A"}));
  EXPECT_EQ(TokensOf(bom), Tokens{});
  EXPECT_EQ(TokensOf("A " + bom + "B"), (Tokens{"A", bom + "B"}));
  EXPECT_EQ(TokensOf(" " + bom + "A"), Tokens{bom + "A"});
}

TEST(TokenReaderTest, TokenAcrossTheChunkBoundaryIsDeliveredWholeOnce) {
  // "Straddle" starts three characters before the end of the first chunk.
  const std::string pad(TokenReader::ChunkSize - 3, ' ');
  EXPECT_EQ(TokensOf(pad + "Straddle next"), (Tokens{"Straddle", "next"}));
  // A delimiter exactly at the boundary, and a chunk that begins with delimiters.
  const std::string exact(TokenReader::ChunkSize - 1, 'x');
  EXPECT_EQ(TokensOf(exact + " \n\nB"), (Tokens{exact, "B"}));
  // A token that fills whole chunks.
  const std::string longToken(2 * TokenReader::ChunkSize + 7, 'q');
  EXPECT_EQ(TokensOf("a " + longToken), (Tokens{"a", longToken}));
}

TEST(TokenReaderTest, EachTokenCarriesTheLineItStartsOn) {
  using Located = std::vector<std::pair<std::string, uint32_t>>;
  auto located = [](const std::string& text) {
    std::istringstream in(text);
    Located out;
    TokenReader::ReadLines(in, [&](const std::string& t, uint32_t line) { out.emplace_back(t, line); });
    return out;
  };
  EXPECT_EQ(located("\n\nN=5\r\n  Taum:20\n\nEnd"),
            (Located{{"N", 3}, {"5", 3}, {"Taum", 4}, {"20", 4}, {"End", 6}}));
  // Across a chunk boundary the line count goes on, and a cut token keeps its first line.
  const std::string lines(TokenReader::ChunkSize - 3, '\n');
  EXPECT_EQ(located(lines + "Straddle\nnext"),
            (Located{{"Straddle", static_cast<uint32_t>(TokenReader::ChunkSize - 2)},
                     {"next", static_cast<uint32_t>(TokenReader::ChunkSize - 1)}}));
  // The same tokens as without line numbers.
  const std::string text = "a b\nc:d;e,f'g=h\ti\rj";
  Tokens plain;
  for (const auto& [t, line] : located(text)) plain.push_back(t);
  EXPECT_EQ(plain, TokensOf(text));
}

}  // namespace
