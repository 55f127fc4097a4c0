/*
 * Sorts every requested target into a file to replace, a stream to write through, or standard
 * output, and then delivers the bytes. Sorting only looks at the file system, so a refused target
 * throws before anything is written. WriteOutputs stages the files in an OutputCommit, moves them
 * into place, writes the streams, and calls Finish last; an exception before that leaves the
 * commit unfinished, and it rolls back. CheckOutputTargets does the sorting alone, ahead of the
 * work.
 */
#include "output/writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "cli/cli_util.hpp"
#include "cli/common_flags.hpp"
#include "output/commit.hpp"
#include "output/targets.hpp"
#include "cli/utf8_path.hpp"
#include "common/quoted.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

// A name from the input is never followed: a rename replaces what is there,
// so only a regular file may be.
Target ClassifyInputNamed(const fs::path& path, const std::string& shown, bool force) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link is refused below whatever it points to, and
  // a dangling one does not pass for a free name.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return {TargetKind::File, path};
  if (fs::is_directory(status)) throw std::runtime_error(shown + " is a folder");
  if (!fs::is_regular_file(status))
    throw std::runtime_error(shown + " is a symbolic link, FIFO or device; not replaced");
  if (!force) throw std::runtime_error(shown + " already exists (use --force to replace it)");
  return {TargetKind::File, path};
}

Target ClassifyUserNamed(const fs::path& path, const std::string& text, bool force) {
  if (text == kStandardOutput) return {TargetKind::StandardOutput, {}};
  if (text.empty()) throw UsageError("an output path is empty");
#ifndef _WIN32
  // /dev/stdout, /dev/fd/3, /proc/self/fd/1 name open descriptors and
  // devices, not files to replace, even when a regular file is behind them.
  std::error_code ec;
  if (text.starts_with("/dev/") || text.starts_with("/proc/")) {
    // status follows links, so what is judged is what stands behind a name such as /dev/stdout.
    // These paths return before the --force test.
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_block_file(status) || fs::is_directory(status))
      throw std::runtime_error(text + " is a block device or a folder; not written");
    return {TargetKind::WriteThrough, path};
  }
#else
  std::error_code ec;
#endif
  const fs::file_status link = fs::symlink_status(path, ec);
  if (!fs::exists(link)) return {TargetKind::File, path};
  fs::file_status status = link;
  if (fs::is_symlink(link)) {
    status = fs::status(path, ec);
    if (!fs::exists(status)) throw std::runtime_error(text + " is a symbolic link to nothing; not replaced");
  }
  if (fs::is_directory(status)) throw std::runtime_error(text + " is a folder, not a file");
  // Nothing is replaced here, so --force is not asked for.
  if (fs::is_fifo(status) || fs::is_character_file(status)) return {TargetKind::WriteThrough, path};
  if (!fs::is_regular_file(status)) throw std::runtime_error(text + " is a block device or a socket; not written");
  if (!force) throw std::runtime_error(text + " already exists (use --force to replace it)");
  if (!fs::is_symlink(link)) return {TargetKind::File, path};
  // A rename replaces the very name it is given, so the commit must get the end of the chain: for
  // out -> a -> b that is b, and both links stay.
  const fs::path real = fs::canonical(path, ec);
  if (ec) throw std::runtime_error("cannot follow the symbolic link " + text + ": " + ec.message());
  return {TargetKind::File, real};
}

// Keeps the order of `targets`: WriteOutputs pairs the results with its requests by index.
std::vector<Target> ClassifyAll(std::span<const std::string> targets, bool force) {
  std::vector<Target> out;
  std::set<std::string> seen;
  for (const std::string& t : targets) {
    if (!seen.insert(t).second)
      throw UsageError(t == kStandardOutput ? "only one output can go to standard output"
                                            : "two outputs are both " + t);
    out.push_back(ClassifyTarget(t == kStandardOutput ? fs::path() : PathFromUtf8(t), t, force, NamedBy::User));
  }
  return out;
}

#ifndef _WIN32
// Non-blocking, so that SIGINT or SIGTERM is seen however it falls: while a
// FIFO has no reader yet, and while its reader does not read.
void WriteThrough(const fs::path& path, std::span<const std::uint8_t> bytes) {
  int fd = -1;
  for (;;) {
    ThrowIfInterrupted();
    // Without O_CREAT, a path that has vanished since it was classified fails here instead of
    // becoming a new regular file.
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENXIO && errno != EINTR)  // ENXIO: a FIFO that no one reads yet
      throw std::runtime_error("cannot open " + path.string() + " for writing: " + std::strerror(errno));
    ::poll(nullptr, 0, 10);
  }
  // Kept rather than thrown at once, so that the descriptor is closed on one path. With no bytes
  // the loop is skipped and the target is just opened and closed.
  std::string failure;
  for (std::size_t done = 0; done < bytes.size() && failure.empty();) {
    try {
      ThrowIfInterrupted();
    } catch (...) {
      ::close(fd);
      throw;
    }
    // A write may take only part: with 100 bytes left and 60 taken, the next round offers the
    // other 40.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The wait is bounded because a signal may land just after the check above; the next round
      // then notices it within about 100 ms.
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, 100);
    } else {
      // A FIFO whose reader left gives EPIPE (SIGPIPE is ignored): a failure like any other.
      failure = "cannot write " + path.string() + ": " + std::strerror(n < 0 ? errno : EIO);
    }
  }
  // close runs even after a failed write, and may itself report a late error; the first failure is
  // the one told.
  if (::close(fd) != 0 && failure.empty()) failure = "cannot write " + path.string() + ": " + std::strerror(errno);
  if (!failure.empty()) throw std::runtime_error(failure);
}
#else
void WriteThrough(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::out);
  if (!out) throw std::runtime_error("cannot open " + path.string() + " for writing");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Pushes out buffered bytes, so that their errors show in the test below.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}
#endif

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  // In text mode each 0x0A byte would go out as 0x0D 0x0A and corrupt binary output.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // The flush makes a late error appear now, while the caller can still roll its files back.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
    throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
}

}  // namespace

Target ClassifyTarget(const fs::path& path, const std::string& shown, bool force, NamedBy namedBy) {
  return namedBy == NamedBy::User ? ClassifyUserNamed(path, shown, force) : ClassifyInputNamed(path, shown, force);
}

void TellNotes(std::span<const std::string> notes) {
  if (Flags().quiet) return;
  for (const std::string& note : notes) std::fprintf(stderr, "vistrelle: note: %s\n", Escaped(note).c_str());
}

void TellNotes(const OutputCommit& commit) { TellNotes(commit.Notes()); }

void CheckOutputTargets(std::span<const std::string> targets, bool force) {
  for (const Target& t : ClassifyAll(targets, force))
    if (t.kind == TargetKind::StandardOutput) Flags().stdoutTaken = true;
}

void WriteOutputs(std::span<const OutputRequest> outputs, bool force) {
  std::vector<std::string> names;
  for (const OutputRequest& o : outputs) names.push_back(o.target);
  // Sorted again, since the file system may have changed since CheckOutputTargets, and all at
  // once, so that a refused last target leaves the first untouched.
  const std::vector<Target> targets = ClassifyAll(names, force);
  OutputCommit commit;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (targets[i].kind == TargetKind::File) commit.Stage(targets[i].path, outputs[i].bytes, outputs[i].executable);
  commit.MoveAll();
  // Streams cannot be taken back, so they come last; when one fails, the
  // files go back to what they were.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (targets[i].kind == TargetKind::WriteThrough) WriteThrough(targets[i].path, outputs[i].bytes);
    if (targets[i].kind == TargetKind::StandardOutput) WriteStandardOutput(outputs[i].bytes);
  }
  // Last chance to honour a held signal: Finish removes the old copies, and after it nothing can
  // be restored.
  ThrowIfInterrupted();
  commit.Finish();
  TellNotes(commit);
}

}  // namespace vistrelle::cli
