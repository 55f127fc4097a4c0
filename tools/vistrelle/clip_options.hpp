#pragma once
// The clip a command makes from its inputs, as `pack` and `build` both take
// them: frames or an animation or sprite sheet or an extracted folder, a
// settings file and the flags that override it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "vistrelle/clip.hpp"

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

// The settings file with the flags applied; checks the delays, the layer,
// the repeat offsets and the canvas.
// Throws std::runtime_error naming the bad value or file.
ClipSettings MergeSettings(const ClipOptions& o);

// Throws std::runtime_error("bad clip name: ...") for a name no module can carry.
void CheckClipName(const std::string& name);

struct PackedInputs {
  PackedClip packed;
  ClipSettings settings;   // as packed: an import's delays, positions and canvas filled in
  std::size_t frames = 0;
  std::string canvas;       // "W x H"
  std::string description;  // what the inputs were, for the summary line
};

// Reads the inputs (a progress line on a terminal for long clips) and packs
// them; a frame's fault names its file. `command` names the command in
// warnings.
PackedInputs PackClipInputs(const ClipOptions& o, const char* command);

// The module's resource section: the package, then the name.
std::vector<std::uint8_t> ClipResourceSection(const ClipSettings& settings, std::span<const std::uint8_t> package);

}  // namespace vistrelle::cli
