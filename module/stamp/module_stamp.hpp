#pragma once
// Clip modules made without a compiler. The module's code is the same for
// every clip, so it is linked once per platform as a template; a module is a
// copy of the template with a clip's resource section and identity stamped in.
//
// Linux template: an ELF64 x86-64 shared object whose ".clipres" section is
// its last loaded segment and whose SONAME is a placeholder long enough for
// the longest clip name (kTemplateSonamePrefix, then dots). Stamping replaces
// the section (the tail of the file), the section's header and program header,
// and writes "<name>.so" over the placeholder.
//
// Windows template: a PE32+ x86-64 DLL whose last two sections are ".clipres"
// and ".rsrc", in that order. Stamping rewrites both (the resource section; the
// version block followed by the export directory's DLL name), the section
// table, the image sizes, the resource and security directories, the export
// directory's name field and the checksum.
//
// Both are deterministic: the same template, identity and section give the
// same bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vistrelle/identity.hpp"

namespace vistrelle {

enum class ModulePlatform { Linux, Windows };

// "linux" or "windows".
const char* ModulePlatformName(ModulePlatform platform) noexcept;

// The platform the running program was built for.
ModulePlatform HostModulePlatform() noexcept;

// The module file's suffix: ".so" or ".dll".
const char* ModuleSuffix(ModulePlatform platform) noexcept;

// The template's file name: "vistrelle-module-<platform>-x86_64.so|.dll".
std::string ModuleTemplateFileName(ModulePlatform platform);

// A Linux template's SONAME starts with this and is padded with dots.
inline constexpr std::string_view kTemplateSonamePrefix = "vistrelle-module-template";

// What a module carries besides its resource section.
struct ModuleIdentityStamp {
  std::string name;                                        // the clip name; the module's file name is name + suffix
  std::string company = std::string(kDefaultCompany);      // Windows version block
  std::string copyright = std::string(kDefaultCopyright);  // Windows version block
  std::string exportCharset = std::string(kExportNameCharset);  // iconv name of the DLL name's code page
};

// Throws Error(Layer::Clip) when the Windows version block cannot carry
// the identity's texts (company or copyright not UTF-8, or the block past its
// 64 KiB), as StampModule would for a Windows template; callers check it
// before the clip is packed.
void CheckVersionBlockTexts(const ModuleIdentityStamp& identity);

// Which platform's template the bytes are. Throws Error(Layer::ModuleFile)
// naming what is wrong: not a module file, a module that is no template, or a
// damaged one.
ModulePlatform CheckModuleTemplate(std::span<const std::uint8_t> templ);

// A new module: the template with `section` (a resource section, as
// WriteResourceSection makes it) and the identity stamped in. The name is
// checked as ValidateClipName checks it (Error(Layer::Clip)); the
// section's header must give its own length (Error(Layer::Resource));
// the template as CheckModuleTemplate checks it.
std::vector<std::uint8_t> StampModule(std::span<const std::uint8_t> templ, const ModuleIdentityStamp& identity,
                                      std::span<const std::uint8_t> section);

// Where templates are looked for, in order: the folder of the running tool,
// <that folder>/../lib/vistrelle/templates (an installed tree; also
// ../share/vistrelle/templates), and the build tree this library was built in.
std::vector<std::filesystem::path> ModuleTemplateFolders();

// The first folder of ModuleTemplateFolders() holding the platform's template.
std::optional<std::filesystem::path> FindModuleTemplate(ModulePlatform platform);

}  // namespace vistrelle
