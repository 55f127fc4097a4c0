#pragma once
// A progress line for long work, redrawn in place on stderr; shown only when
// stderr is a terminal and the command is not quiet.
#include <string>

namespace vistrelle::cli {

class Progress {
 public:
  // `worthShowing`: the work is long enough to need a progress line at all.
  explicit Progress(bool worthShowing);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Show(const std::string& text);
  void Clear();

 private:
  bool on_;
  bool shown_ = false;
};

}  // namespace vistrelle::cli
