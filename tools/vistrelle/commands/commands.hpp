#pragma once
// Each subcommand registers itself on the root app and returns the function
// that runs it once its options are parsed; the function returns the exit status.
#include <functional>

#include <CLI/CLI.hpp>

namespace vistrelle::cli {

using Runner = std::function<int()>;

Runner AddPackCommand(CLI::App& root);
Runner AddBuildCommand(CLI::App& root);
Runner AddInspectCommand(CLI::App& root);
Runner AddExtractCommand(CLI::App& root);
Runner AddPreviewCommand(CLI::App& root);
Runner AddLoadCommand(CLI::App& root);
Runner AddStudioCommand(CLI::App& root);  // built with cpp-httplib only

}  // namespace vistrelle::cli
