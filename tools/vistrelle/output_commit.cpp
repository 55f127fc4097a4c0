#include "output_commit.hpp"

#include <atomic>
#include <csignal>
#include <random>
#include <stdexcept>
#include <string>

#include "cli_util.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

// -1 once a signal is ending the tool, else how many holds are alive.
std::atomic<int> g_holds{0};
std::atomic<int> g_pending{0};  // the signal that arrived while held

[[noreturn]] void DieBy(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

#ifndef _WIN32
extern "C" void OnInterrupt(int signal) {
  g_pending.store(signal);
  int idle = 0;
  if (g_holds.compare_exchange_strong(idle, -1)) DieBy(signal);
}
#endif

void DefaultRename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

// A short name in `target`'s folder that nothing uses yet. Not the target's
// name plus a suffix: a name near the file-name limit would go over it.
fs::path FreeNameBeside(const fs::path& target, const char* tag) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path p = target.parent_path() / (std::string(tag) + std::to_string(rd() & 0xFFFFFF));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
  throw std::runtime_error("cannot find a free name beside " + target.string());
}

fs::path WriteTemporary(const fs::path& target, std::span<const std::uint8_t> bytes) {
  const fs::path tmp = FreeNameBeside(target, ".vistrelle-new-");
  WriteNewFile(tmp, bytes, target.string());
  return tmp;
}

}  // namespace

void InstallSignalPolicy() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a write blocked on a pipe or FIFO fails (EINTR) and rolls back
  for (const int signal : {SIGINT, SIGTERM}) {
    // One ignored by whoever started the tool (nohup, a background job) stays so.
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

void ThrowIfInterrupted() {
  if (const int signal = g_pending.load(); signal != 0)
    throw std::runtime_error(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                             "; every output is as it was");
}

InterruptHold::InterruptHold() {
  for (int holds = g_holds.load();;) {
    if (holds < 0) {
      // Another thread is ending the tool by a signal; nothing may start now.
#ifndef _WIN32
      for (;;) pause();
#endif
    }
    if (g_holds.compare_exchange_weak(holds, holds + 1)) return;
  }
}

InterruptHold::~InterruptHold() {
  if (g_holds.fetch_sub(1) == 1)
    if (const int signal = g_pending.load(); signal != 0) DieBy(signal);
}

OutputCommit::OutputCommit(RenameFn rename) : rename_(rename != nullptr ? rename : &DefaultRename) {}

OutputCommit::~OutputCommit() {
  if (!finished_) RollBack();
}

void OutputCommit::Stage(const fs::path& target, std::span<const std::uint8_t> bytes, bool executable) {
  ThrowIfInterrupted();
  File file;
  file.target = target;
  file.temporary = WriteTemporary(target, bytes);
  if (executable) {
    std::error_code ec;
    fs::permissions(file.temporary, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  files_.push_back(std::move(file));
}

void OutputCommit::MoveAll() {
  for (File& file : files_) {
    try {
      ThrowIfInterrupted();
    } catch (...) {
      RollBack();
      throw;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file.target, ec))) {
      // A second name for the old file: the rename below replaces the target
      // in one step, and the old bytes stay reachable until Finish.
      file.kept = FreeNameBeside(file.target, ".vistrelle-old-");
      fs::create_hard_link(file.target, file.kept, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(file.target, file.kept, ec);
      }
      if (ec) {
        const std::string why = ec.message();
        file.kept.clear();
        RollBack();
        throw std::runtime_error("cannot keep " + file.target.string() + " aside: " + why);
      }
    }
    rename_(file.temporary, file.target, ec);
    if (ec) {
      // The error is taken before the rollback, which may set errno again.
      const std::string why = ec.message();
      const std::string what = "cannot move " + file.temporary.string() + " to " + file.target.string() + ": " + why;
      RollBack();
      throw std::runtime_error(what);
    }
    file.moved = true;
    file.temporary.clear();
  }
}

void OutputCommit::Finish() noexcept {
  std::error_code ec;
  for (const File& file : files_)
    if (!file.kept.empty()) fs::remove(file.kept, ec);
  files_.clear();
  finished_ = true;
}

void OutputCommit::RollBack() noexcept {
  std::error_code ec;
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    File& file = *it;
    if (!file.temporary.empty()) fs::remove(file.temporary, ec);
    if (file.moved) {
      if (!file.kept.empty()) {
        fs::rename(file.kept, file.target, ec);
        if (!ec) file.kept.clear();
      } else {
        fs::remove(file.target, ec);
      }
    }
    if (!file.kept.empty()) fs::remove(file.kept, ec);
  }
  files_.clear();
  finished_ = true;
}

CreatedFolders::~CreatedFolders() {
  std::error_code ec;
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) fs::remove(*it, ec);  // fails unless empty
}

void CreatedFolders::Create(const fs::path& folder) {
  if (folder.empty()) return;
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) && ec)
      throw std::runtime_error("cannot create the folder " + it->string() + ": " + ec.message());
    created_.push_back(*it);
  }
}

}  // namespace vistrelle::cli
