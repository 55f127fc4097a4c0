#include "staged_output.hpp"

#include <random>
#include <stdexcept>
#include <system_error>

#include "cli_util.hpp"
#include "utf8_path.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

void RefuseExisting(const fs::path& folder, std::span<const OutputFile> files, bool overwrite) {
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
    if (!overwrite) throw std::runtime_error(target.string() + " already exists (use --force to overwrite)");
  }
}

fs::path MakeStagingFolder(const fs::path& folder) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path staging = folder / (".vistrelle-staging-" + std::to_string(rd() & 0xFFFFFF));
    if (fs::create_directory(staging)) return staging;
  }
  throw std::runtime_error("cannot create a staging folder in " + folder.string());
}

}  // namespace

void WriteFilesTogether(const fs::path& folder, std::span<const OutputFile> files, bool overwrite) {
  RefuseExisting(folder, files, overwrite);
  const bool createdFolder = fs::create_directories(folder);
  fs::path staging;
  try {
    staging = MakeStagingFolder(folder);
    for (const OutputFile& file : files) WriteFileAtomically(staging / PathFromUtf8(file.name), file.bytes);
    for (const OutputFile& file : files) {
      const fs::path name = PathFromUtf8(file.name);
      fs::rename(staging / name, folder / name);
    }
    fs::remove(staging);
  } catch (...) {
    std::error_code ec;
    if (!staging.empty()) fs::remove_all(staging, ec);
    if (createdFolder) fs::remove(folder, ec);  // only succeeds while empty
    throw;
  }
}

}  // namespace vistrelle::cli
