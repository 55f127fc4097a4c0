// vistrelle pack: frames and clip settings in, the package and the module's
// resource section out.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/clip_options.hpp"
#include "input/packed_inputs.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "output/writer.hpp"
#include "authoring/pack/clip_resource_section.hpp"
#include "common/quoted.hpp"

namespace vistrelle::cli {

namespace {

// Parsing fills one shared options struct, and the returned runner later works from it. A run
// settles and checks its targets first, packs the clip once in memory, derives the resource
// section from the finished package, and only then passes the requested outputs to a single write
// call.
struct PackOptions {
  ClipOptions clip;
  std::string output;
  std::string resources;
  std::string stream;
};

int RunPack(const PackOptions& o) {
  if (o.output.empty() && o.resources.empty() && o.stream.empty())
    throw UsageError("nothing to write: give --output, --resources or --stream");
  std::vector<std::string> targets;
  // An empty path means that output was not asked for; with only --output and --stream given, two
  // targets are checked.
  for (const std::string* t : {&o.output, &o.resources, &o.stream})
    if (!t->empty()) targets.push_back(*t);
  // Refused before any frame is read.
  CheckOutputTargets(targets, Flags().force);
  PackedInputs in = PackClipInputs(o.clip, MergeSettings(o.clip), "pack");
  // A reference into `in`, so `in` must outlive each use of the package and stream below.
  PackedClip& packed = in.packed;
  // The stream is only needed when it is written; its memory goes first.
  if (o.stream.empty()) std::vector<std::uint8_t>().swap(packed.stream);

  // Tested on the merged settings, since the name may come from the option or the settings file; a
  // run without --resources needs no name.
  if (!o.resources.empty() && in.settings.name.empty())
    throw std::runtime_error("the resource section needs the clip name: give --name or \"Name\" in the settings");
  std::vector<std::uint8_t> section;
  if (!o.resources.empty()) section = ClipResourceSection(in.settings.name, packed.package);
  std::vector<OutputRequest> outputs;
  if (!o.output.empty()) outputs.push_back({o.output, packed.package});
  if (!o.resources.empty()) outputs.push_back({o.resources, section});
  // The stream still has its bytes here, because it was emptied above only when this path is
  // empty.
  if (!o.stream.empty()) outputs.push_back({o.stream, packed.stream});
  WriteOutputs(outputs, Flags().force);

  if (!Flags().quiet)
    std::fprintf(InfoStream(), "packed %zu frame%s (%s) from %s into a %zu-byte package\n", in.frames,
                 in.frames == 1 ? "" : "s", in.canvas.c_str(), Escaped(in.description).c_str(), packed.package.size());
  return 0;
}

}  // namespace

Runner AddPackCommand(CLI::App& root) {
  // The options bind to these fields and are filled at parse time, after this function has
  // returned; the runner's copy of the pointer keeps them alive.
  auto o = std::make_shared<PackOptions>();
  CLI::App* sub = root.add_subcommand("pack", "Pack frames and clip settings into a package");
  // Checked here; `build` stamps both into a Windows module's version block.
  AddClipOptions(sub, o->clip, true, " (checked only)");
  sub->add_option("-o,--output", o->output, "the package file to write ('-': standard output)")
      ->check(OutputPathArgument());
  sub->add_option("--resources", o->resources, "the module's resource section to write ('-': standard output)")
      ->check(OutputPathArgument());
  sub->add_option("--stream", o->stream, "the raw object-graph stream to write ('-': standard output)")
      ->check(OutputPathArgument());
  return [o] { return RunPack(*o); };
}

}  // namespace vistrelle::cli
