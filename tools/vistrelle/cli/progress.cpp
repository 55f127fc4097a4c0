/*
 * Keeps one status line on stderr by returning to its start and erasing it before each redraw.
 */
#include "cli/progress.hpp"

#include <cstdio>

#include "cli/common_flags.hpp"

#ifdef _WIN32
#include <io.h>
#define VISTRELLE_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VISTRELLE_ISATTY(fd) ::isatty(fd)
#endif

namespace vistrelle::cli {

// Decided once, so the quiet flag must be parsed before construction.
Progress::Progress(bool worthShowing) : on_(worthShowing && !Flags().quiet && VISTRELLE_ISATTY(2) == 1) {}

Progress::~Progress() { Clear(); }

void Progress::Show(const std::string& text) {
  if (!on_) return;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

// Does nothing unless a line is showing, so the destructor may repeat it.
void Progress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace vistrelle::cli
