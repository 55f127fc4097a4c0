/*
 * Puts a set of files into one folder in stages: refuse what must not be replaced, create the
 * folder, stage each file, move them all, then finish. The refusals come first so that they leave
 * nothing behind.
 */
#include "staged_output.hpp"

#include <stdexcept>
#include <system_error>

#include "output_commit.hpp"
#include "output_target.hpp"
#include "utf8_path.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

void RefuseExisting(const fs::path& folder, std::span<const OutputFile> files, bool overwrite) {
  // status follows links, so a link to a folder is accepted as the folder. A missing folder passes
  // too.
  std::error_code ec;
  const fs::file_status folderStatus = fs::status(folder, ec);
  if (fs::exists(folderStatus) && !fs::is_directory(folderStatus))
    throw std::runtime_error(folder.string() + " exists and is not a folder");
  for (const OutputFile& file : files) {
    const fs::path target = folder / PathFromUtf8(file.name);
    // symlink_status: a dangling link is still something we would replace.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (!fs::exists(status)) continue;
    if (fs::is_directory(status)) throw std::runtime_error(target.string() + " is a folder");
    // A rename would replace the link or the device itself, not write through it.
    if (!fs::is_regular_file(status))
      throw std::runtime_error(target.string() + " is a symbolic link, FIFO or device; not replaced");
    if (!overwrite) throw std::runtime_error(target.string() + " already exists (use --force to replace it)");
  }
}

}  // namespace

void WriteFilesTogether(const fs::path& folder, std::span<const OutputFile> files, bool overwrite) {
  RefuseExisting(folder, files, overwrite);
  CreatedFolders created;
  created.Create(folder);
  // Declared after created, so on an exception it is destroyed first, while the folders still
  // exist.
  OutputCommit commit;
  for (const OutputFile& file : files) commit.Stage(folder / PathFromUtf8(file.name), file.bytes);
  commit.MoveAll();
  // Placed before Finish, so that an interrupt leaves while the commit is still unfinished.
  ThrowIfInterrupted();
  commit.Finish();
  TellNotes(commit);
  created.Keep();
}

}  // namespace vistrelle::cli
