/*
 * Refuses a clip name at the first rule it breaks. The UTF-8 check comes before the byte scan,
 * which relies on it; the name's ending and its device-name stem are tested last. Faults found at
 * one byte carry that byte's index in the error, the others only a message.
 */
#include "module/common/clip_name.hpp"

#include <array>
#include <string>

#include "common/error.hpp"
#include "common/utf8.hpp"

namespace vistrelle {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw Error(Layer::Clip, what); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The part Windows compares with its device names: up to the first dot, with
// trailing spaces dropped ("con .txt" is the device CON as well).
bool IsReservedDeviceName(std::string_view name) {
  // "nul.tar.gz" is cut to "nul"; with no dot, find gives npos and the whole name is the stem.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (const char c : stem) upper += AsciiUpper(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view r : kPlain)
    if (upper == r) return true;
  // Past this test substr(3) is in range. "COM1" leaves "1" and is reserved, while "COM" and
  // "COM10" leave zero and two characters and pass.
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  // Windows' naming rules also list the digit 0 and the superscripts 1 to 3.
  const std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

void ValidateClipName(std::string_view name) {
  if (name.empty()) Fail("the clip name is empty");
  const std::size_t bad = FirstInvalidUtf8(name);
  if (bad != name.size()) throw Error(Layer::Clip, "the clip name is not valid UTF-8", bad);
  if (name.size() > kMaxNameBytes) Fail("the clip name is longer than " + std::to_string(kMaxNameBytes) + " bytes");
  if (name == "." || name == "..") Fail("the clip name \"" + std::string(name) + "\" names a folder");
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and count
    // as below 0x20.
    const auto c = static_cast<unsigned char>(name[i]);
    // C1 controls are U+0080..U+009F, encoded C2 80..C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    // c1 needs no lower bound, as valid UTF-8 never follows C2 with a byte below 80: C2 9F is
    // refused, C2 A9 passes.
    if (c < 0x20 || c == 0x7F || c1) throw Error(Layer::Clip, "the clip name contains a control character", i);
    if (c == '/' || c == '\\') throw Error(Layer::Clip, "the clip name contains a path separator", i);
    if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      throw Error(Layer::Clip,
                  std::string("the clip name contains '") + static_cast<char>(c) +
                      "', which Windows does not allow in a file name",
                  i);
  }
  if (name.back() == '.' || name.back() == ' ')
    Fail("the clip name ends with a dot or a space, which Windows drops from file names");
  if (IsReservedDeviceName(name)) Fail("the clip name \"" + std::string(name) + "\" is a device name Windows reserves");
}

}  // namespace vistrelle
