#pragma once
// Several output files made visible together: all of them or none. Each is
// first written to a temporary file beside its target (with the mode and,
// where allowed, the owner of the file it replaces, and synced to the disk);
// then all are moved into place and their folders synced. A target that already existed is kept aside until the command
// is done, so a failure during the moves, or after them, puts back what was
// there and removes what was new.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "output/interrupts.hpp"

namespace vistrelle::cli {

#ifndef _WIN32
// Creates `path` (which must not exist) with `bytes`, not yet synced (see
// SyncFileSystem); throws std::runtime_error naming the output `what` and
// removes it when it cannot. When `replaces`, the file at `what` (if any)
// gives its mode and, where allowed, its owner; returns what the user should
// be told about that file (as OutputCommit::Notes).
std::vector<std::string> WriteUnsyncedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           const std::filesystem::path& what, bool replaces);
// Syncs a folder, so that the names just made or renamed in it last.
void SyncFolder(const std::filesystem::path& folder);
// Syncs the whole file system `folder` is on: one call for the thousands of
// files of a staged folder, instead of one each.
void SyncFileSystem(const std::filesystem::path& folder);
#endif

// What a run keeps beside a target while it commits: the new bytes
// (kNewTag) and a second name for the file they replace (kOldTag), named
// LeftoverPrefix(target, tag) + "<process id>-<number>". A run that is killed
// (SIGKILL, a crash) leaves them; the next run that stages the same target
// removes those whose process is gone (Linux: regular files of this user
// only), and nothing else.
inline constexpr std::string_view kNewTag = ".vistrelle-new-";
inline constexpr std::string_view kOldTag = ".vistrelle-old-";
static_assert(kNewTag.size() == kOldTag.size());

// `tag` and a hash of the target's file name (8 hex digits) and "-": short
// whatever that name's length, and the same on every run.
std::string LeftoverPrefix(const std::filesystem::path& target, std::string_view tag);

// std::filesystem::rename by default; tests pass one that fails.
using RenameFn = void (*)(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

class OutputCommit {
 public:
  explicit OutputCommit(RenameFn rename = nullptr);
  OutputCommit(const OutputCommit&) = delete;
  OutputCommit& operator=(const OutputCommit&) = delete;
  // Rolls back unless Finish was called.
  ~OutputCommit();

  // Writes `bytes` to a temporary beside `target` (with the execute bits when
  // `executable`), first removing what killed runs left for that target;
  // throws std::runtime_error (and leaves nothing) when it cannot.
  void Stage(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, bool executable = false);
  // Moves every staged file onto its target. On failure rolls back and throws
  // std::runtime_error naming the move and its own error.
  void MoveAll();
  // The outputs stay; the files they replaced are dropped.
  void Finish() noexcept;
  // After Finish: what the user should know about the files replaced (an
  // owner that could not be kept, hard links that keep the old content).
  const std::vector<std::string>& Notes() const noexcept { return committedNotes_; }
  // Every target as it was before MoveAll, every temporary gone.
  void RollBack() noexcept;

 private:
  struct File {
    std::filesystem::path target;
    std::filesystem::path temporary;  // empty once moved
    std::filesystem::path kept;       // the target's old file, when it had one
    bool moved = false;
  };
  // Removes what killed runs left for `target` (see kNewTag).
  void RemoveLeftoversOf(const std::filesystem::path& target);

  InterruptHold hold_;  // first in, last out: the rollback runs before a held signal
  RenameFn rename_;
  std::vector<File> files_;
  // Per folder, once listed: names of leftovers by their target's hash.
  std::map<std::filesystem::path, std::multimap<std::string, std::filesystem::path>> leftovers_;
  std::vector<std::string> notes_, committedNotes_;
  bool finished_ = false;
};

// Creates the folders on the way to `folder` that are missing and, unless
// Keep is called, removes them again (deepest first, only while empty).
class CreatedFolders {
 public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders();

  // Throws std::runtime_error naming the folder it cannot create.
  void Create(const std::filesystem::path& folder);
  void Keep() noexcept { created_.clear(); }

 private:
  InterruptHold hold_;
  std::vector<std::filesystem::path> created_;  // outermost first
};

}  // namespace vistrelle::cli
