// Text from a file made safe for a terminal: what is escaped and how, with
// and without the quotes.
#include "common/quoted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrelle {
namespace {

TEST(Quoted, ControlsBidiAndHiddenCharactersAreShownNotObeyed) {
  struct Case {
    std::string text, quoted, escaped;
  };
  const std::vector<Case> cases = {
      {"1.png", "\"1.png\"", "1.png"},
      {"\x1B[2J", "\"\\x1B[2J\"", "\\x1B[2J"},            // clears the screen
      {"a\nFAIL b", "\"a\\x0AFAIL b\"", "a\\x0AFAIL b"},  // fakes a line
      {"\xC2\x9B"
       "31m",
       "\"\\xC2\\x9B31m\"", "\\xC2\\x9B31m"},  // C1 CSI
      {"gnp.\xE2\x80\xAE"
       "exe",
       "\"gnp.\\u{202E}exe\"", "gnp.\\u{202E}exe"},  // right-to-left override
      {"a\xE2\x80\x8B"
       "b",
       "\"a\\u{200B}b\"", "a\\u{200B}b"},                                // zero-width space
      {"\xEF\xBB\xBFx", "\"\\u{FEFF}x\"", "\\u{FEFF}x"},                 // byte-order mark
      {"\xFF\xFE", "\"\\xFF\\xFE\"", "\\xFF\\xFE"},                      // not UTF-8
      {"say \"hi\" \\", "\"say \\x22hi\\x22 \\x5C\"", "say \"hi\" \\"},  // quotes stay outside quoting
      {"小狐狸跳舞", "\"小狐狸跳舞\"", "小狐狸跳舞"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.text), c.quoted) << c.escaped;
    EXPECT_EQ(Escaped(c.text), c.escaped) << c.escaped;
  }
  // A message that holds quoted texts goes through unchanged.
  const std::string message = "key " + Quoted("\x1B]0;x\x07") + " occurs twice";
  EXPECT_EQ(Escaped(message), message);
  EXPECT_EQ(Quoted(std::string(100, 'a'), 10), "\"" + std::string(10, 'a') + "...\"");
}

}  // namespace
}  // namespace vistrelle
