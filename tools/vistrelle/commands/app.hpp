#pragma once
// The tool as main runs it.
namespace vistrelle::cli {

// Runs the command line `argv` (UTF-8) and returns the exit status: 0
// success, 1 failure, 2 a wrong command line.
int RunTool(int argc, char** argv);

}  // namespace vistrelle::cli
