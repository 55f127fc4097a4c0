// placeholder: the pack subcommand
#include "commands.hpp"

namespace vistrelle::cli {

Runner AddPackCommand(CLI::App& root) {
  root.add_subcommand("pack", "(not yet available)");
  return [] { return 2; };
}

}  // namespace vistrelle::cli
