/*
 * Re-encodes UTF-8 text into the bytes of a named charset, with one of three bodies chosen at
 * compile time. On Windows the name is resolved to a code page number and the text then passes
 * through UTF-16; with iconv the name goes straight to iconv_open; with neither, each call gives
 * nullopt.
 */
#include "module/common/charset_text.hpp"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#elif __has_include(<iconv.h>)
#include <iconv.h>
#define VISTRELLE_HAVE_ICONV 1
#endif

namespace vistrelle {

#ifdef _WIN32

namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The Windows code page an iconv name stands for; 0 when there is none.
unsigned WindowsCodePage(const std::string& charset) {
  struct Alias {
    std::string_view name;
    unsigned codePage;
  };
  static constexpr Alias kAliases[] = {
      {"BIG5", 950},         {"BIG-5", 950},    {"SHIFT_JIS", 932}, {"SHIFT-JIS", 932},  {"SJIS", 932},
      {"GBK", 936},          {"GB2312", 936},   {"EUC-CN", 936},    {"EUC-KR", 949},     {"UHC", 949},
      {"ISO-8859-1", 28591}, {"LATIN1", 28591}, {"ASCII", 20127},   {"US-ASCII", 20127}, {"UTF-8", CP_UTF8},
  };
  const std::string name = Upper(charset);
  for (const Alias& a : kAliases)
    if (name == a.name) return a.codePage;
  // CP1252, WINDOWS-1252, CP950 and the like.
  for (const std::string_view prefix : {std::string_view("CP"), std::string_view("WINDOWS-")}) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string digits = name.substr(prefix.size());
    // "CP1252" leaves "1252" and gives 1252, while "CP12A" gives 0. Five digits at most keep the
    // value within 99999, so the conversion cannot overflow.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return 0;
    return static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
  }
  return 0;
}

}  // namespace

std::optional<std::string> EncodeInCharset(const std::string& utf8, const std::string& charset) {
  const unsigned codePage = WindowsCodePage(charset);
  if (codePage == 0 || !IsValidCodePage(codePage)) return std::nullopt;
  // Stands after the code page check, so an unknown charset is a miss even for empty text, and
  // before the conversion, which fails on a length of 0.
  if (utf8.empty()) return std::string();
  const int inBytes = static_cast<int>(utf8.size());
  // This call only measures. The strict flag makes malformed UTF-8 give 0, hence nullopt; the
  // explicit length means that no terminator is counted.
  const int wideChars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inBytes, nullptr, 0);
  if (wideChars <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideChars), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inBytes, wide.data(), wideChars);
  // The text is known to be valid UTF-8 by now, and it must not go further: WideCharToMultiByte
  // rejects a used-default pointer for CP_UTF8.
  if (codePage == CP_UTF8) return utf8;
  // No best-fit mapping: a character the code page lacks is a miss, not a look-alike.
  BOOL usedDefault = FALSE;
  const int outBytes =
      WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideChars, nullptr, 0, nullptr, &usedDefault);
  if (outBytes <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(outBytes), '\0');
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideChars, out.data(), outBytes, nullptr,
                      &usedDefault);
  if (usedDefault) return std::nullopt;
  return out;
}

#elif defined(VISTRELLE_HAVE_ICONV)

std::optional<std::string> EncodeInCharset(const std::string& utf8, const std::string& charset) {
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = utf8;
  std::string out(utf8.size() * 4 + 8, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  // outLeft is the unused tail of the buffer: a 3-byte character gets 20 bytes of room, and if it
  // becomes 2 bytes, 18 are left and the size is 2.
  out.resize(out.size() - outLeft);
  return out;
}

#else

std::optional<std::string> EncodeInCharset(const std::string&, const std::string&) { return std::nullopt; }

#endif

}  // namespace vistrelle
