#pragma once
// How SIGINT, SIGTERM and SIGPIPE meet the writing of outputs.
namespace vistrelle::cli {

// The signal policy of the whole tool, set once at start: SIGPIPE is ignored,
// so that a reader who leaves (a pipe, a FIFO) is a write error that rolls
// back like any other; SIGINT and SIGTERM end the tool at once, except while
// an OutputCommit or CreatedFolders is alive: then they are held, the commit
// notices them between its steps, rolls back, and the signal takes effect
// when the last of them is gone. No-op on Windows.
void InstallSignalPolicy();

// Throws std::runtime_error when SIGINT or SIGTERM arrived while held.
void ThrowIfInterrupted();

// Holds SIGINT and SIGTERM while alive (see InstallSignalPolicy).
class InterruptHold {
 public:
  InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();
};

}  // namespace vistrelle::cli
