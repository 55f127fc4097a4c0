#include "output/commit.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/cli_util.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

void DefaultRename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// A short name in `target`'s folder that nothing uses yet: LeftoverPrefix,
// this run's process id, a random number. Not the target's name plus a
// suffix: a name near the file-name limit would go over it.
fs::path FreeNameBeside(const fs::path& target, std::string_view tag) {
  std::random_device rd;
  const std::string prefix = LeftoverPrefix(target, tag) + std::to_string(ProcessId()) + "-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path p = target.parent_path() / (prefix + std::to_string(rd() & 0xFFFFFF));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
  throw std::runtime_error("cannot find a free name beside " + target.string());
}

#ifndef _WIN32
// The process id in a name FreeNameBeside made after `prefix`, when the rest
// of the name is exactly that form ("<pid>-<number>").
std::optional<pid_t> OwnerOf(std::string_view name, std::size_t prefix) {
  std::string_view rest = name.substr(prefix);
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return std::nullopt;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}
#endif

#ifndef _WIN32
// Writes the temporary with the mode (and, where allowed, the owner) of the
// file it replaces, and through to the disk before it is renamed over it, so
// that a crash after the rename finds the new bytes, not an empty file.
// Returns what the caller should tell the user about the replaced file.
// `target` names the output in messages; its file, when `replaces`, is the
// one whose mode and owner are taken over.
std::vector<std::string> WriteTemporaryFile(const fs::path& tmp, const fs::path& target, bool replaces,
                                            std::span<const std::uint8_t> bytes, bool executable, bool sync = true) {
  std::vector<std::string> notes;
  struct stat old {};
  const bool replacing = replaces && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create a file for " + target.string() + ": " + std::strerror(errno));
  std::string failure;
  auto fail = [&](const char* what) {
    if (failure.empty()) failure = std::string(what) + " " + target.string() + ": " + std::strerror(errno);
  };
  for (std::size_t done = 0; done < bytes.size() && failure.empty();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      fail("cannot write");
    else
      done += static_cast<std::size_t>(n);
  }
  if (failure.empty()) {
    if (replacing) {
      if (::fchmod(fd, old.st_mode & 07777) != 0) fail("cannot give the new file the mode of");
      if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        notes.push_back("cannot keep the owner of " + target.string() + " (user " + std::to_string(old.st_uid) +
                        ", group " + std::to_string(old.st_gid) + "): the new file belongs to you");
      if (old.st_nlink > 1)
        notes.push_back(target.string() + " had " + std::to_string(old.st_nlink - 1) + " other hard link" +
                        (old.st_nlink == 2 ? "" : "s") + "; they keep the old content");
    }
    if (executable) {
      // Execute wherever it can be read, as a linker gives it.
      struct stat now {};
      if (::fstat(fd, &now) == 0) ::fchmod(fd, (now.st_mode & 07777) | ((now.st_mode & 0444) >> 2));
    }
  }
  if (failure.empty() && sync && ::fsync(fd) != 0) fail("cannot write");
  if (::close(fd) != 0) fail("cannot write");
  if (!failure.empty()) {
    ::unlink(tmp.c_str());
    throw std::runtime_error(failure);
  }
  return notes;
}

#endif

fs::path WriteTemporary(const fs::path& target, std::span<const std::uint8_t> bytes, bool executable,
                        std::vector<std::string>& notes) {
  const fs::path tmp = FreeNameBeside(target, kNewTag);
#ifndef _WIN32
  for (std::string& note : WriteTemporaryFile(tmp, target, true, bytes, executable)) notes.push_back(std::move(note));
#else
  (void)notes;
  WriteNewFile(tmp, bytes, target.string());
  if (executable) {
    std::error_code ec;
    fs::permissions(tmp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    ec);
  }
#endif
  return tmp;
}

}  // namespace

#ifndef _WIN32
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::vector<std::string> WriteUnsyncedFile(const fs::path& path, std::span<const std::uint8_t> bytes,
                                           const fs::path& what, bool replaces) {
  return WriteTemporaryFile(path, what, replaces, bytes, false, false);
}

void SyncFileSystem(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}
#endif

std::string LeftoverPrefix(const fs::path& target, std::string_view tag) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char ch : target.filename().string()) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%08x-", hash);
  return std::string(tag) + text;
}

OutputCommit::OutputCommit(RenameFn rename) : rename_(rename != nullptr ? rename : &DefaultRename) {}

OutputCommit::~OutputCommit() {
  if (!finished_) RollBack();
}

void OutputCommit::Stage(const fs::path& target, std::span<const std::uint8_t> bytes, bool executable) {
  ThrowIfInterrupted();
  RemoveLeftoversOf(target);
  File file;
  file.target = target;
  file.temporary = WriteTemporary(target, bytes, executable, notes_);
  files_.push_back(std::move(file));
}

void OutputCommit::RemoveLeftoversOf(const fs::path& target) {
#ifndef _WIN32
  const fs::path folder = target.parent_path();
  auto scanned = leftovers_.find(folder);
  if (scanned == leftovers_.end()) {
    // Once per folder: the candidates by the hash of the target they were for.
    scanned = leftovers_.emplace(folder, std::multimap<std::string, fs::path>()).first;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      for (const std::string_view tag : {kNewTag, kOldTag})
        if (name.size() > tag.size() + 9 && name.compare(0, tag.size(), tag) == 0)
          scanned->second.emplace(name.substr(tag.size(), 9), it->path());
    }
  }
  const std::string hash = LeftoverPrefix(target, "");
  const auto [first, last] = scanned->second.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const std::string name = it->second.filename().string();
    const std::optional<pid_t> owner = OwnerOf(name, kNewTag.size() + 9);  // past "<tag><hash>-"
    struct stat st {};
    // Provably ours and stale: our name for this target, a regular file of
    // this user, and the run that made it is gone.
    if (!owner || *owner == ::getpid() || ::lstat(it->second.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || ::kill(*owner, 0) == 0 || errno != ESRCH)
      continue;
    std::error_code ec;
    fs::remove(it->second, ec);
  }
  scanned->second.erase(first, last);
#else
  (void)target;
#endif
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
      file.kept = FreeNameBeside(file.target, kOldTag);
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
#ifndef _WIN32
  std::vector<fs::path> folders;
  for (const File& file : files_)
    if (std::find(folders.begin(), folders.end(), file.target.parent_path()) == folders.end())
      folders.push_back(file.target.parent_path());
  for (const fs::path& folder : folders) SyncFolder(folder);
#endif
}

void OutputCommit::Finish() noexcept {
  committedNotes_ = std::move(notes_);
  notes_.clear();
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
