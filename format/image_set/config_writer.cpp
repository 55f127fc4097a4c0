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
    entry["Frame"] = f.frame;
    entry["Image"] = f.image;
    entry["X"] = f.x;
    entry["Y"] = f.y;
    entry["Delay"] = f.delay;
    frames.push_back(std::move(entry));
  }
  Json root = Json::object();
  root["MaxSize_H"] = config.maxSizeH;
  root["MaxSize_W"] = config.maxSizeW;
  root["Repeat_Offset_X"] = config.repeatOffsetX;
  root["Repeat_Offset_Y"] = config.repeatOffsetY;
  root["Layer"] = config.layer;
  root["Frames"] = std::move(frames);
  // The stored form is the two-space indented layout with CR LF line breaks.
  const std::string lf = root.dump(2);
  std::string out;
  out.reserve(lf.size() + lf.size() / 8);
  for (const char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace vistrelle
