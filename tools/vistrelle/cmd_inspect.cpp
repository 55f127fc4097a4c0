// placeholder: the inspect subcommand
#include "commands.hpp"

namespace vistrelle::cli {

Runner AddInspectCommand(CLI::App& root) {
  root.add_subcommand("inspect", "(not yet available)");
  return [] { return 2; };
}

}  // namespace vistrelle::cli
