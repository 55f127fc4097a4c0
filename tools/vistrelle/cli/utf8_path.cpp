#include "cli/utf8_path.hpp"

#include <string>

namespace vistrelle::cli {

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view text) {
  // char8_t text: decoded as UTF-8 on Windows, taken byte for byte on POSIX.
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool EndsWithSeparator(std::string_view text) {
#ifdef _WIN32
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
#else
  return !text.empty() && text.back() == '/';
#endif
}

}  // namespace vistrelle::cli
