#pragma once
// UTF-8 text in a legacy code page named as iconv names it ("BIG5", "CP1252"):
// through iconv where the C library has it, through the system's own code
// pages on Windows, which has no iconv.
#include <optional>
#include <string>

namespace vistrelle {

// nullopt when the code page is unknown or lacks one of the characters.
std::optional<std::string> EncodeInCharset(const std::string& utf8, const std::string& charset);

}  // namespace vistrelle
