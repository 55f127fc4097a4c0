// vistrelle: make, check and play clip modules.
#include <string>
#include <vector>

#include "commands/app.hpp"

#ifdef _WIN32
#include <windows.h>

// Linked with -municode: the arguments as UTF-16, converted to the UTF-8 the
// whole tool works in, whatever the ANSI code page.
extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // the terminator
    args.push_back(std::move(arg));
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return vistrelle::cli::RunTool(argc, pointers.data());
}
#else
// glibc's allocator with its own dynamic thresholds: a fixed mmap threshold
// made every large buffer an mmap/munmap pair (preview of 2,000 frames: 2.0 M
// page faults and 5 s of kernel time, against 0.17 M and 0.7 s), while pack's
// peak stays within its bound either way.
int main(int argc, char** argv) { return vistrelle::cli::RunTool(argc, argv); }
#endif
