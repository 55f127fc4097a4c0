// placeholder: the load subcommand
#include "commands.hpp"

namespace vistrelle::cli {

Runner AddLoadCommand(CLI::App& root) {
  root.add_subcommand("load", "(not yet available)");
  return [] { return 2; };
}

}  // namespace vistrelle::cli
