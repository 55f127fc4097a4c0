// placeholder: the extract subcommand
#include "commands.hpp"

namespace vistrelle::cli {

Runner AddExtractCommand(CLI::App& root) {
  root.add_subcommand("extract", "(not yet available)");
  return [] { return 2; };
}

}  // namespace vistrelle::cli
