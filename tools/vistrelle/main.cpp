// vistrelle: make, check and play clip modules.
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"vistrelle: make, check and play sprite-clip modules"};
  app.require_subcommand(1);
  std::vector<std::pair<CLI::App*, vistrelle::cli::Runner>> commands;
  auto add = [&](vistrelle::cli::Runner run) { commands.emplace_back(app.get_subcommands({}).back(), std::move(run)); };
  add(vistrelle::cli::AddPackCommand(app));
  add(vistrelle::cli::AddInspectCommand(app));
  add(vistrelle::cli::AddExtractCommand(app));
  add(vistrelle::cli::AddPreviewCommand(app));
  add(vistrelle::cli::AddLoadCommand(app));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    for (auto& [sub, run] : commands)
      if (sub->parsed()) return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrelle: %s\n", e.what());
    return 1;
  }
  return 2;
}
