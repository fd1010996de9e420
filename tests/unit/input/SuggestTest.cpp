#include <gtest/gtest.h>

#include <string>

#include "input/Suggest.h"

// A guess costs the product of the two lengths: long words get none, whatever their size,
// but for a name that differs only in case.
TEST(SuggestTest, LongWordsGetNoGuessButForCase) {
  const std::string name(40000, 'A'), typo = std::string(39999, 'A') + "B";
  EXPECT_EQ(Suggest::DidYouMean(typo, {name}), "");
  const std::string lower(40000, 'a');
  EXPECT_EQ(Suggest::DidYouMean(lower, {name}), " (did you mean " + name + "?)");
  const std::string longest(64, 'x'), near = std::string(63, 'x') + "y";
  EXPECT_EQ(Suggest::DidYouMean(near, {longest}), " (did you mean " + longest + "?)");
  EXPECT_EQ(Suggest::DidYouMean(near + "y", {longest + "x"}), "");
}
