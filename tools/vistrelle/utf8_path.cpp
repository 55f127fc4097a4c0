/*
 * Turns UTF-8 command-line text into filesystem paths and checks such text as arguments, with the
 * validator converting through PathFromUtf8.
 */
#include "utf8_path.hpp"

#include <string>
#include <system_error>

namespace vistrelle::cli {

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view text) {
  // char8_t text: decoded as UTF-8 on Windows, taken byte for byte on POSIX.
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool EndsWithSeparator(std::string_view text) {
#ifdef _WIN32
  // Either slash counts on Windows; empty text is tested first because back() needs a character.
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
#else
  return !text.empty() && text.back() == '/';
#endif
}

CLI::Validator ExistingFileArgument() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::error_code ec;
        // The error_code overload does not throw, so a missing path becomes a message.
        const fs::file_status status = fs::status(PathFromUtf8(text), ec);
        if (!fs::exists(status)) return "File does not exist: " + text;
        if (fs::is_directory(status)) return "File is actually a directory: " + text;
        return {};
      },
      "FILE");
}

}  // namespace vistrelle::cli
