#pragma once
// A JSON syntax error said in this toolkit's words: where it is, as a person
// finds it in an editor, and what was there.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vistrelle::detail {

// `byte` is the parser's count of bytes read when it stopped (1 for the
// first byte) and `parserText` its own message, as nlohmann::json's
// parse_error gives them: the message's "last read: '...'" is the token the
// parser stopped in, which is shown and located from its first byte.
inline std::string JsonSyntaxError(std::string_view text, std::size_t byte, std::string_view parserText) {
  if (byte > text.size()) return "not valid JSON: the text ends before the JSON is complete";
  std::size_t at = byte == 0 ? 0 : byte - 1;
  std::string what;
  constexpr std::string_view kLastRead = "last read: '";
  if (const std::size_t from = parserText.find(kLastRead); from != std::string_view::npos) {
    const std::string_view rest = parserText.substr(from + kLastRead.size());
    const std::string_view token = rest.substr(0, rest.rfind('\''));
    if (!token.empty() && token.size() <= byte && text.substr(byte - token.size(), token.size()) == token &&
        token.find_first_of("\n\r") == std::string_view::npos) {
      at = byte - token.size();
      what = token.size() > 40 ? std::string(token.substr(0, 40)) + "..." : std::string(token);
    }
  }
  // A whole string read: the parser stops at its closing quote.
  if (what.empty() && text[at] == '"' && at > 0) {
    std::size_t open = at;
    while (open > 0 && text[open - 1] != '\n' && !(text[open - 1] == '"' && (open < 2 || text[open - 2] != '\\')))
      --open;
    if (open > 0 && text[open - 1] == '"' && at - open <= 40) {
      what = std::string(text.substr(open - 1, at - open + 2));
      at = open - 1;
    }
  }
  if (what.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    char buf[32];
    if (c >= 0x21 && c < 0x7F)
      std::snprintf(buf, sizeof buf, "'%c'", c);
    else
      std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    what = buf;
  }
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  return "not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
         ": unexpected " + what;
}

}  // namespace vistrelle::detail
