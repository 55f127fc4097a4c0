#pragma once
// The flags of the commands that make a clip (`pack`, `build`): frames or an
// animation or sprite sheet or an extracted folder, a settings file and the
// flags that override it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vistrelle::cli {

struct ClipOptions {
  std::vector<std::string> inputs;  // paths as UTF-8 text
  std::optional<std::string> name;
  std::string settings;
  std::vector<std::int64_t> delays;
  std::optional<double> fps;  // another way to say one delay
  std::optional<std::int64_t> layer;
  std::optional<std::int64_t> repeatOffsetX;
  std::optional<std::int64_t> repeatOffsetY;
  std::vector<std::string> positions;
  std::string canvas;
  std::optional<std::string> company;
  std::optional<std::string> copyright;
  std::optional<std::string> tag;
  std::vector<std::string> onlyLayers;
  unsigned threads = 0;
};

// Registers the inputs argument (required when `framesRequired`) and every
// clip flag on `sub`. `identityHelp` ends the help of --company/--copyright.
void AddClipOptions(CLI::App* sub, ClipOptions& o, bool framesRequired, const std::string& identityHelp);

}  // namespace vistrelle::cli
