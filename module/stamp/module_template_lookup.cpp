// Where a tool finds its module templates: beside itself (a build tree, or a
// folder the user unpacked), in the tree it is installed in, or in the build
// tree this library was built in.
#include <system_error>

#include "module/stamp/module_stamp.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vistrelle {

namespace fs = std::filesystem;

namespace {

fs::path RunningProgram() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return fs::path(path);
#else
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
#endif
}

}  // namespace

std::vector<fs::path> ModuleTemplateFolders() {
  std::vector<fs::path> folders;
  const fs::path program = RunningProgram();
  if (!program.empty()) {
    const fs::path here = program.parent_path();
    folders.push_back(here);
    // Templates are machine code: lib/, not share/ (where Debian keeps only
    // architecture-independent files); share/ is taken as well.
    folders.push_back(here.parent_path() / "lib" / "vistrelle" / "templates");
    folders.push_back(here.parent_path() / "share" / "vistrelle" / "templates");
  }
#ifdef VISTRELLE_BUILD_TEMPLATE_DIR
  folders.push_back(fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(VISTRELLE_BUILD_TEMPLATE_DIR))));
#endif
  return folders;
}

std::optional<fs::path> FindModuleTemplate(ModulePlatform platform) {
  const std::string name = ModuleTemplateFileName(platform);
  for (const fs::path& folder : ModuleTemplateFolders()) {
    std::error_code ec;
    const fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vistrelle
