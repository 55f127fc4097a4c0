/*
 * Builds a JSON tree from the frame table, dumps it, and then widens the line breaks. An
 * ordered_json object keeps its members in insertion order, so the order of the assignments fixes
 * the order in the text.
 */
#include "format/image_set/config_writer.hpp"

#include <nlohmann/json.hpp>

namespace vistrelle {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

std::string WriteConfig(const ClipConfig& config) {
  Json frames = Json::array();
  for (const FrameEntry& f : config.frames) {
    Json entry = Json::object();
    entry[kFrameNumber] = f.frame;
    entry[kFrameImage] = f.image;
    entry[kFrameX] = f.x;
    entry[kFrameY] = f.y;
    entry[kFrameDelay] = f.delay;
    frames.push_back(std::move(entry));
  }
  Json root = Json::object();
  root[kConfigMaxSizeH] = config.maxSizeH;
  root[kConfigMaxSizeW] = config.maxSizeW;
  root[kConfigRepeatOffsetX] = config.repeatOffsetX;
  root[kConfigRepeatOffsetY] = config.repeatOffsetY;
  root[kConfigLayer] = config.layer;
  root[kConfigFrames] = std::move(frames);
  // The stored form is the two-space indented layout with CR LF line breaks.
  const std::string lf = root.dump(2);
  std::string out;
  out.reserve(lf.size() + lf.size() / 8);
  // dump() escapes control characters inside strings, so a raw '\n' here is a break of the layout
  // and no image name gains a '\r'.
  for (const char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace vistrelle
