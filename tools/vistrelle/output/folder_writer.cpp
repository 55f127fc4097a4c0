#include "output/writer.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "output/commit.hpp"
#include "output/targets.hpp"
#include "cli/utf8_path.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

void RefuseExisting(const fs::path& folder, std::span<const OutputFile> files, bool overwrite) {
  std::error_code ec;
  const fs::file_status folderStatus = fs::status(folder, ec);
  if (fs::exists(folderStatus) && !fs::is_directory(folderStatus))
    throw std::runtime_error(folder.string() + " exists and is not a folder");
  // The files' names come from the input: never followed (writer.hpp).
  for (const OutputFile& file : files) {
    const fs::path target = folder / PathFromUtf8(file.name);
    (void)ClassifyTarget(target, target.string(), overwrite, NamedBy::Input);
  }
}

// Every file written beside the ones already there, each moved into place
// on its own: all or none, but a SIGKILL during the moves leaves a mix.
void CommitFileByFile(const fs::path& folder, std::span<const OutputFile> files) {
  CreatedFolders created;
  created.Create(folder);
  OutputCommit commit;
  for (const OutputFile& file : files) commit.Stage(folder / PathFromUtf8(file.name), file.bytes);
  commit.MoveAll();
  ThrowIfInterrupted();
  commit.Finish();
  TellNotes(commit);
  created.Keep();
}

#ifndef _WIN32

// The staged folder's name beside the target: tied to the target's name
// (so the next run on it finds what a killed run left), short whatever that
// name's length.
std::string StagingPrefix(const fs::path& folder) { return LeftoverPrefix(folder, ".vistrelle-dir-"); }

// Staged folders of this target that no live run holds (each run keeps its
// own locked until it is done with it): what a killed run left.
void RemoveLeftovers(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path p = it->path();
    if (!p.filename().string().starts_with(prefix) || !fs::is_directory(fs::symlink_status(p, ec))) continue;
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(p);
    ::close(fd);
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
}

// Whether a folder can be rebuilt beside itself: only files and links in it
// (they are linked into the new folder; a subfolder or a device would have
// to be moved or copied), and not the folder the tool runs in.
bool OnlyFilesIn(const fs::path& folder) {
  std::error_code ec;
  if (fs::equivalent(folder, fs::current_path(ec), ec)) return false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status s = fs::symlink_status(it->path(), ec);
    if (!fs::is_regular_file(s) && !fs::is_symlink(s)) return false;
  }
  return !ec;
}

// A folder being built beside the target, locked while this run holds it,
// removed unless it was swapped in.
class StagedFolder {
 public:
  explicit StagedFolder(const fs::path& target) {
    const std::string prefix = StagingPrefix(target);
    std::random_device rd;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      const fs::path p = target.parent_path() / (prefix + std::to_string(rd() & 0xFFFFFF));
      if (::mkdir(p.c_str(), 0777) == 0)
        path_ = p;
      else if (errno != EEXIST)
        throw std::runtime_error("cannot create a folder beside " + target.string() + ": " + std::strerror(errno));
    }
    if (path_.empty()) throw std::runtime_error("cannot find a free name beside " + target.string());
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  }
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  ~StagedFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);  // after a swap: the old folder
    if (lock_ >= 0) ::close(lock_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int lock_ = -1;
};

int Exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// The whole folder built beside the target and swapped in by one rename, so
// that even SIGKILL leaves the old folder or the new one. Returns false,
// with nothing changed, where the file system cannot swap folders; `notes`
// gets what the user should be told about the files written again.
bool CommitWholeFolder(const fs::path& folder, bool existed, std::span<const OutputFile> files,
                       std::vector<std::string>& notes) {
  InterruptHold hold;
  CreatedFolders created;
  created.Create(folder.parent_path());
  StagedFolder staged(folder);
  std::set<std::string> ours;
  for (const OutputFile& file : files) ours.insert(PathFromUtf8(file.name).string());
  std::error_code ec;
  if (existed) {
    // What is there and not written again stays: the same files, linked.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
      ::chmod(staged.path().c_str(), st.st_mode & 07777);
      if (::chown(staged.path().c_str(), st.st_uid, st.st_gid) != 0) {
        // The new folder is the user's own; its files keep their owners.
      }
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      ThrowIfInterrupted();
      const fs::path name = it->path().filename();
      if (ours.count(name.string()) != 0) continue;
      const fs::path to = staged.path() / name;
      if (fs::is_symlink(fs::symlink_status(it->path(), ec))) {
        fs::copy_symlink(it->path(), to, ec);
      } else {
        fs::create_hard_link(it->path(), to, ec);
        if (ec) {
          ec.clear();
          fs::copy_file(it->path(), to, ec);
        }
      }
      if (ec) throw std::runtime_error("cannot keep " + it->path().string() + " in the new folder: " + ec.message());
    }
    if (ec) throw std::runtime_error("cannot list " + folder.string() + ": " + ec.message());
  }
  for (const OutputFile& file : files) {
    ThrowIfInterrupted();
    const fs::path name = PathFromUtf8(file.name);
    // A file written again keeps its mode, and its owner where the user may
    // give it; the notes say when it cannot, or when other links keep the old one.
    for (std::string& note : WriteUnsyncedFile(staged.path() / name, file.bytes, folder / name, existed))
      notes.push_back(std::move(note));
  }
  // Every file and the folder itself on the disk before the swap.
  SyncFileSystem(staged.path());
  ThrowIfInterrupted();
  if (existed) {
    if (Exchange(staged.path(), folder) != 0) {
      if (errno == EINVAL || errno == ENOSYS || errno == EXDEV || errno == EBUSY || errno == EPERM) return false;
      throw std::runtime_error("cannot move the new " + folder.string() + " into place: " + std::strerror(errno));
    }
  } else if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EINVAL || errno == ENOSYS) {
      if (::rename(staged.path().c_str(), folder.c_str()) != 0)
        throw std::runtime_error("cannot move the new " + folder.string() + " into place: " + std::strerror(errno));
    } else {
      throw std::runtime_error("cannot move the new " + folder.string() + " into place: " + std::strerror(errno));
    }
  }
  SyncFolder(folder.parent_path());
  // A signal held until now still finds every output as it was: the swap is
  // undone (the new folder goes back to the staged name, which is removed).
  // Past this check the new folder stays.
  try {
    ThrowIfInterrupted();
  } catch (...) {
    if (existed ? Exchange(staged.path(), folder) == 0 : ::rename(folder.c_str(), staged.path().c_str()) == 0)
      SyncFolder(folder.parent_path());
    throw;
  }
  created.Keep();
  return true;
}

#endif

}  // namespace

void WriteFilesTogether(const fs::path& folder, std::span<const OutputFile> files, bool overwrite) {
  RefuseExisting(folder, files, overwrite);
#ifndef _WIN32
  // A link to a folder is followed, as a link to a file is: the folder it
  // names is the one rebuilt.
  std::error_code ec;
  fs::path target = folder;
  if (fs::is_symlink(fs::symlink_status(folder, ec))) {
    target = fs::canonical(folder, ec);
    if (ec) throw std::runtime_error("cannot follow the symbolic link " + folder.string() + ": " + ec.message());
  }
  target = fs::absolute(target, ec).lexically_normal();
  if (target.has_filename() == false) target = target.parent_path();
  RemoveLeftovers(target.parent_path(), StagingPrefix(target));
  const bool existed = fs::exists(fs::status(target, ec));
  // The new folder is built beside the old one: that needs the right to
  // write there, which a folder of one's own under a read-only one lacks.
  const bool besideWritable = !existed || ::access(target.parent_path().c_str(), W_OK | X_OK) == 0;
  std::vector<std::string> notes;
  if ((!existed || (besideWritable && OnlyFilesIn(target))) && CommitWholeFolder(target, existed, files, notes)) {
    TellNotes(notes);
    return;
  }
#endif
  CommitFileByFile(folder, files);
}

}  // namespace vistrelle::cli
