// placeholder: the preview subcommand
#include "commands.hpp"

namespace vistrelle::cli {

Runner AddPreviewCommand(CLI::App& root) {
  root.add_subcommand("preview", "(not yet available)");
  return [] { return 2; };
}

}  // namespace vistrelle::cli
