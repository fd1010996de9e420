#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Suggestions for a mistyped word: the closest valid word by edit distance.
namespace Suggest {

// Edit distance (insertions, deletions, substitutions) between two words.
size_t Distance(std::string_view a, std::string_view b);

// " (did you mean X?)" for the valid word closest to word, or "" when none is close:
// a word equal but for case always is; otherwise at most one edit per three letters, for
// words of at most 64 letters.
std::string DidYouMean(std::string_view word, const std::vector<std::string_view>& valid);

}  // namespace Suggest
