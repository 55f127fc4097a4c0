// vistrelle extract: the name, the config text and every frame of a clip,
// written exactly as the input carries them.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/clip_file.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "output/writer.hpp"
#include "output/file_names.hpp"
#include "output/writer.hpp"
#include "cli/utf8_path.hpp"
#include "format/object_graph/graph_value.hpp"
#include "common/quoted.hpp"

namespace vistrelle::cli {

namespace {

constexpr std::string_view kNameFile = "name.txt";
constexpr std::string_view kConfigFile = "config.json";

// What one extract may write in all. A clip's own files come to about its
// stream, at most 256 MiB; more means byte arrays shared by many keys, each
// written once per key, which within the caps could reach terabytes.
constexpr std::uint64_t kDefaultMaxOutputBytes = std::uint64_t{1} << 30;

struct ExtractOptions {
  std::string input;
  std::string outDir;
  std::uint64_t maxBytes = kDefaultMaxOutputBytes;
};

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int RunExtract(const ExtractOptions& options) {
  if (options.outDir == kStandardOutput)
    throw UsageError("extract writes a folder of files; -o - (standard output) takes one file only");
  const ClipInput clip = ReadClipInput(PathFromUtf8(options.input));

  // The keys come from the file; every one is checked before anything is written.
  std::vector<std::string_view> keys;
  const std::vector<MapEntry>& bitmaps = clip.view.bitmaps()->entries();
  for (const MapEntry& bitmap : bitmaps) keys.push_back(bitmap.key);
  const std::string_view reserved[] = {kNameFile, kConfigFile};
  CheckOutputNames(keys, reserved);

  std::vector<OutputFile> files;
  if (clip.name) files.push_back({std::string(kNameFile), AsBytes(*clip.name)});
  files.push_back({std::string(kConfigFile), AsBytes(*clip.view.configText())});
  for (const MapEntry& bitmap : bitmaps) files.push_back({std::string(bitmap.key), bitmap.value.bitmap()});
  std::uint64_t total = 0;
  for (const OutputFile& file : files) total += file.bytes.size();
  if (total > options.maxBytes)
    throw std::runtime_error("the files would take " + std::to_string(total) + " bytes, more than the " +
                             std::to_string(options.maxBytes) + " one extract may write (--max-bytes)");
  WriteFilesTogether(PathFromUtf8(options.outDir), files, Flags().force);

  if (Flags().verbose)
    for (const OutputFile& file : files)
      std::fprintf(stderr, "wrote %s (%zu bytes)\n", Quoted(file.name).c_str(), file.bytes.size());
  if (!Flags().quiet)
    std::printf("%s: %zu frame file%s, config.json%s\n", Escaped(options.outDir).c_str(), bitmaps.size(),
                bitmaps.size() == 1 ? "" : "s", clip.name ? ", name.txt" : "");
  return 0;
}

}  // namespace

Runner AddExtractCommand(CLI::App& root) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* sub =
      root.add_subcommand("extract", "Write a clip's name (modules), config text and frames, byte for byte as stored");
  sub->add_option("input", options->input, "module file, package, resource section or raw object-graph stream")
      ->required();
  sub->add_option("-o,--output", options->outDir, "output folder (created when missing)")
      ->check(OutputPathArgument())
      ->required();
  sub->add_option("--max-bytes", options->maxBytes, "the most bytes the files may take in all (suffixes k, M, G)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CountArgument(0))
      ->capture_default_str();
  return [options] { return RunExtract(*options); };
}

}  // namespace vistrelle::cli
