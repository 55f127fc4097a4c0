#include "common/quoted.hpp"

#include <cstdint>
#include <cstdio>

namespace vistrelle {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are not one.
std::size_t Decode(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n = 0;
  std::uint32_t low = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1Fu, low = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0Fu, low = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07u, low = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3Fu);
  }
  if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool Hides(std::uint32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) ||  // zero-width space, joiners, LRM, RLM
         (cp >= 0x202A && cp <= 0x202E) ||  // embeddings and overrides
         (cp >= 0x2060 && cp <= 0x2069) ||  // word joiner, invisible operators, isolates
         cp == 0x061C || cp == 0xFEFF || cp == 0x00AD;
}

// Appends `text` escaped; `quoting` also escapes '"' and '\\'. Stops before
// the character that would pass `maxShown` bytes of the original.
bool Escape(std::string_view text, std::size_t maxShown, bool quoting, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t n = Decode(text, i, cp);
    if (i + (n == 0 ? 1 : n) > maxShown) return false;
    char hex[16];
    if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (quoting && (cp == '"' || cp == '\\'))) {
      const std::size_t len = n == 0 ? 1 : n;
      for (std::size_t k = 0; k < len; ++k) {
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
      i += len;
    } else if (Hides(cp)) {
      std::snprintf(hex, sizeof hex, "\\u{%04X}", static_cast<unsigned>(cp));
      out += hex;
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return true;
}

}  // namespace

std::string Quoted(std::string_view text, std::size_t maxShown) {
  std::string out = "\"";
  if (!Escape(text, maxShown, true, out)) out += "...";
  return out + "\"";
}

std::string Escaped(std::string_view text) {
  std::string out;
  Escape(text, std::string_view::npos, false, out);
  return out;
}

}  // namespace vistrelle
