// The settings a clip is made with: the settings file, then the flags over it.
#include "input/merged_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_util.hpp"
#include "cli/utf8_path.hpp"
#include "format/image_set/clip_config.hpp"
#include "module/common/clip_name.hpp"
#include "common/error.hpp"
#include "module/stamp/module_stamp.hpp"

namespace vistrelle::cli {

namespace {

// "X,Y" of --position, "WxH" of --canvas.
std::pair<std::int64_t, std::int64_t> ParsePair(const std::string& text, char separator, const char* what) {
  // `used` has to reach the separator and then the end of the text, so trailing characters are
  // refused: "10,-4" stops at 2, where the comma is, and gives 10 and -4, while "10a,5" also stops
  // at 2 but its comma is at 3.
  const std::size_t at = text.find(separator);
  // stoll reports bad text as invalid_argument and overflow as out_of_range; both are
  // logic_errors, so one catch turns either into the same message.
  try {
    if (at == std::string::npos) throw std::invalid_argument(text);
    std::size_t used = 0;
    const std::int64_t a = std::stoll(text.substr(0, at), &used);
    if (used != at) throw std::invalid_argument(text);
    const std::string rest = text.substr(at + 1);
    const std::int64_t b = std::stoll(rest, &used);
    if (used != rest.size() || rest.empty()) throw std::invalid_argument(text);
    return {a, b};
  } catch (const std::logic_error&) {
    throw std::runtime_error(std::string("bad ") + what + " \"" + text + "\": expected two integers joined by '" +
                             separator + "'");
  }
}

std::int64_t FpsDelay(double fps) {
  // Written as a negated range so that NaN is refused too. Within it the delay runs from 1 ms at
  // 1000 to 1000000 ms at 0.001; 30 gives 33.33, rounded to 33.
  if (!(fps >= 0.001 && fps <= 1000))
    throw std::runtime_error("bad --fps " + std::to_string(fps) + ": not 0.001 to 1000 frames a second");
  return std::max<std::int64_t>(1, std::llround(1000 / fps));
}

}  // namespace

MergedSettings MergeSettings(const ClipOptions& o) {
  MergedSettings out;
  // Gathers values in rising order of weight, file first and flags after, and stays beside the
  // full settings so that PackClipInputs can tell a given value from a default.
  GivenClipSettings& g = out.given;
  if (!o.settings.empty()) {
    const std::vector<std::uint8_t> bytes = ReadFile(PathFromUtf8(o.settings));
    try {
      g = ParseGivenClipSettings({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    } catch (Error& e) {
      e.withFile(o.settings);
      throw;
    }
  }
  // Flags override the file.
  if (o.name) g.name = *o.name;
  // A flag replaces the file's whole list; the two are not merged frame by frame.
  if (!o.delays.empty()) g.delays = o.delays;
  if (o.fps) g.delays = std::vector<std::int64_t>{FpsDelay(*o.fps)};
  // 32 bits, as the settings file's values and as a host reads them.
  const auto int32 = [](const std::optional<std::int64_t>& value, const char* flag) {
    // Dereferences without a test, so it is called only for a flag that was given.
    if (!FitsConfigInteger(*value))
      throw std::runtime_error(std::string("bad ") + flag + " " + std::to_string(*value) +
                               ": not -2147483648 to 2147483647");
    return *value;
  };
  if (o.layer) g.layer = int32(o.layer, "--layer");
  if (o.repeatOffsetX) g.repeatOffsetX = int32(o.repeatOffsetX, "--repeat-offset-x");
  if (o.repeatOffsetY) g.repeatOffsetY = int32(o.repeatOffsetY, "--repeat-offset-y");
  if (!o.positions.empty()) {
    std::vector<FramePosition> positions;
    for (const std::string& p : o.positions) {
      const auto [x, y] = ParsePair(p, ',', "--position");
      positions.push_back({x, y});
    }
    g.positions = std::move(positions);
  }
  if (!o.canvas.empty()) {
    const auto [w, h] = ParsePair(o.canvas, 'x', "--canvas");
    if (w < 1 || h < 1 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxImagePixels)
      throw std::runtime_error("bad --canvas \"" + o.canvas + "\": empty or too large");
    g.canvasWidth = static_cast<std::uint32_t>(w);
    g.canvasHeight = static_cast<std::uint32_t>(h);
  }
  if (o.company) g.company = *o.company;
  if (o.copyright) g.copyright = *o.copyright;
  // The checks below run on the merged result, so a bad delay from the file is caught as well as
  // one from a flag.
  out.settings = g.Over({});
  const ClipSettings& s = out.settings;
  for (const std::int64_t d : s.delays)
    if (d < 1 || d > kConfigIntegerMax)
      throw std::runtime_error("bad delay " + std::to_string(d) + ": not 1 to 2147483647");
  // Before any frame is read: what the Windows version block cannot carry.
  if (o.company || o.copyright) {
    ModuleIdentityStamp identity;
    identity.name = s.name;
    identity.company = s.company;
    identity.copyright = s.copyright;
    try {
      CheckVersionBlockTexts(identity);
    } catch (const Error& e) {
      throw std::runtime_error("bad --company or --copyright: " + e.detail());
    }
  }
  return out;
}

// Keeps only the Error's detail behind a fixed prefix. PackClipInputs calls this for a name from
// the settings and again for one out of name.txt.
void CheckClipName(const std::string& name) {
  try {
    ValidateClipName(name);
  } catch (const Error& e) {
    throw std::runtime_error(std::string("bad clip name: ") + e.detail());
  }
}

}  // namespace vistrelle::cli
