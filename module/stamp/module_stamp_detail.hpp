#pragma once
// The two formats' stamping (internal). Both take a template the caller has
// told apart by its magic, and a name and section the caller has checked.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "module/stamp/module_stamp.hpp"

namespace vistrelle::detail {

// Throw Error(Layer::ModuleFile) when the bytes are not a usable template.
void CheckElfTemplate(std::span<const std::uint8_t> templ);
void CheckPeTemplate(std::span<const std::uint8_t> templ);

// `soname` is the module's file name ("<name>.so").
std::vector<std::uint8_t> StampElfModule(std::span<const std::uint8_t> templ, const std::string& soname,
                                         std::span<const std::uint8_t> section);

// `exportDllName` is the export directory's DLL name in its code page,
// without the terminator.
std::vector<std::uint8_t> StampPeModule(std::span<const std::uint8_t> templ, const ModuleIdentityStamp& identity,
                                        const std::string& exportDllName, std::span<const std::uint8_t> section);

}  // namespace vistrelle::detail
