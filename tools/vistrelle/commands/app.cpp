// The whole tool behind main: the commands registered, the command line
// parsed, and every failure turned into its message and exit status.
#include "commands/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/quoted.hpp"
#include "commands/commands.hpp"
#include "format/container/container.hpp"
#include "format/container/container_writer.hpp"
#include "authoring/import/nearest_word.hpp"
#include "cli/cli_util.hpp"
#include "cli/common_flags.hpp"
#include "commands/examples_text.hpp"
#include "output/commit.hpp"

namespace {

// CLI11's own texts; the hint points at the help of the command in question.
int UsageFailure(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "vistrelle%s%s: %s\nTry 'vistrelle%s%s --help' for more information.\n",
               command.empty() ? "" : " ", command.c_str(), message.c_str(), command.empty() ? "" : " ",
               command.c_str());
  return 2;
}

// An option the command does not know, with the nearest one it does.
std::string UnknownOptionHint(const CLI::App& sub, int argc, char** argv) {
  std::vector<std::string> names;
  for (const CLI::Option* option : sub.get_options()) {
    for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
    for (const std::string& n : option->get_snames()) names.push_back("-" + n);
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) continue;
    arg = arg.substr(0, arg.find('='));
    if (std::find(names.begin(), names.end(), arg) != names.end() || (arg[1] != '-' && arg.size() > 2)) continue;
    // One letter is one edit from every other: only long names are guessed at.
    std::string_view nearest;
    if (arg[1] == '-') {
      const std::vector<std::string_view> candidates(names.begin(), names.end());
      nearest = vistrelle::NearestWord(arg, candidates);
    }
    const bool upper = std::any_of(arg.begin(), arg.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return "unknown option " + arg +
           (nearest.empty()
                ? std::string()
                : " (did you mean " + std::string(nearest) + "?" + (upper ? " options are lower case" : "") + ")");
  }
  return {};
}

// In words, with the input it was working on; nothing allocated.
void ReportOutOfMemory(const char* command) {
  std::fprintf(stderr,
               "vistrelle%s%s: out of memory%s: the input needs more memory than this machine has free, "
               "or more than a limit of this process allows\n",
               command[0] ? " " : "", command, vistrelle::cli::NotedInput());
}

// An exception that nothing catches (one thrown where it may not be, or on a
// thread of a library) ends the tool with a sentence, not std::terminate's.
[[noreturn]] void OnTerminate() {
  try {
    if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    std::fprintf(stderr, "vistrelle: internal error\n");
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory("");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrelle: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vistrelle: internal error\n");
  }
  std::_Exit(1);
}

}  // namespace

namespace vistrelle::cli {

int RunTool(int argc, char** argv) {
  std::set_terminate(&OnTerminate);
  vistrelle::cli::InstallSignalPolicy();
  // Named here: the usage lines show the program's name, not the path it was run by.
  CLI::App app{
      "vistrelle: make, check and play sprite-clip modules.\n"
      "Delays are milliseconds everywhere in this tool.\n"
      "Exit status: 0 success, 1 failure, 2 a wrong command line.\n"
      "vistrelle help CMD prints a command's options and examples.",
      "vistrelle"};
  app.require_subcommand(1);
  // The decoder and encoder are chosen when the libraries are built, so say which.
  app.set_version_flag("-V,--version", std::string("vistrelle ") + VISTRELLE_VERSION +
                                           "\nLZMA decoder: " + vistrelle::LzmaDecoderName() +
                                           "\nLZMA encoder: " + vistrelle::LzmaEncoderName());
  std::vector<std::pair<CLI::App*, vistrelle::cli::Runner>> commands;
  auto add = [&](vistrelle::cli::Runner run) { commands.emplace_back(app.get_subcommands({}).back(), std::move(run)); };
  add(vistrelle::cli::AddPackCommand(app));
  add(vistrelle::cli::AddBuildCommand(app));
  add(vistrelle::cli::AddInspectCommand(app));
  add(vistrelle::cli::AddExtractCommand(app));
  add(vistrelle::cli::AddPreviewCommand(app));
  add(vistrelle::cli::AddLoadCommand(app));
#ifdef VISTRELLE_HAVE_STUDIO
  add(vistrelle::cli::AddStudioCommand(app));
#endif
  for (auto& command : commands) vistrelle::cli::AddCommonFlags(*command.first);
  for (const vistrelle::cli::CommandExamples& e : vistrelle::cli::kCommandExamples) {
    CLI::App* target = &app;
    for (const auto& command : commands)
      if (command.first->get_name() == e.command) target = command.first;
    if (e.command.empty() || target != &app) target->footer(std::string(e.text));
  }
  const auto find = [&](const std::string& name) -> CLI::App* {
    for (const auto& command : commands)
      if (command.first->get_name() == name) return command.first;
    return nullptr;
  };
  std::string names;
  for (const auto& command : commands) names += (names.empty() ? "" : ", ") + command.first->get_name();
  const std::string commandList = "(" + names + ", help)";
  // "vistrelle help" and "vistrelle help CMD", as --help prints them.
  if (argc > 1 && std::string(argv[1]) == "help") {
    if (argc == 2) {
      std::printf("%s", app.help().c_str());
      return 0;
    }
    CLI::App* sub = argc == 3 ? find(argv[2]) : nullptr;
    if (!sub) return UsageFailure("", "help takes one command (" + names + ")");
    std::printf("%s", sub->help(app.get_name()).c_str());
    return 0;
  }
  // CLI11 would only say that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-') {
    CLI::App* sub = find(argv[1]);
    if (!sub) return UsageFailure("", std::string("unknown command '") + argv[1] + "' " + commandList);
    // A command that needs something to work on shows its usage when bare.
    const auto required = sub->get_options([](const CLI::Option* option) { return option->get_required(); });
    if (argc == 2 && !required.empty()) {
      std::fprintf(stderr, "%s", sub->help(app.get_name()).c_str());
      return 2;
    }
  }
  std::string command;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    for (const auto& [sub, run] : commands)
      if (sub->parsed()) command = sub->get_name();
    // Help and version: printed as asked, exit status 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    if (CLI::App* sub = command.empty() ? nullptr : find(command); sub && dynamic_cast<const CLI::ExtrasError*>(&e))
      if (const std::string hint = UnknownOptionHint(*sub, argc, argv); !hint.empty())
        return UsageFailure(command, hint);
    return UsageFailure(command, e.what());
  }
  for (auto& [sub, run] : commands) {
    if (!sub->parsed()) continue;
    try {
      return run();
    } catch (const vistrelle::cli::UsageError& e) {
      return UsageFailure(sub->get_name(), e.what());
    } catch (const std::bad_alloc&) {
      ReportOutOfMemory(sub->get_name().c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vistrelle %s: %s\n", sub->get_name().c_str(), vistrelle::Escaped(e.what()).c_str());
      return 1;
    }
  }
  return UsageFailure("", "no command given");
}

}  // namespace vistrelle::cli
