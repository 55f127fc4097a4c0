/*
 * Checks a list of output names before use, throwing at the first one refused. Names are compared
 * through a map keyed by their case-folded form.
 */
#include "output/file_names.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>

#include "authoring/pack/pack_clip.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"

namespace vistrelle::cli {

namespace {

// Folds ASCII letters only; other bytes, UTF-8 sequences included, compare exactly.
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

}  // namespace

void CheckOutputNames(std::span<const std::string_view> names, std::span<const std::string_view> reserved) {
  std::map<std::string, std::string_view> seen;  // folded name -> the name that took it
  // Reserved names go in first, so a clash is reported against them.
  for (const std::string_view r : reserved) seen.emplace(FoldCase(r), r);
  for (const std::string_view name : names) {
    // The module-name rule is exactly "a plain file name on Linux and Windows".
    try {
      ValidateClipName(name);
    } catch (const Error& e) {
      throw std::runtime_error("refusing key " + Quoted(name, std::string_view::npos) + ": " + e.detail());
    }
    // emplace keeps the earlier entry: after "Icon.png", "icon.png" is not inserted and `it` gives
    // "Icon.png" for the message.
    const auto [it, fresh] = seen.emplace(FoldCase(name), name);
    if (!fresh)
      throw std::runtime_error("refusing key " + Quoted(name, std::string_view::npos) + ": it names the same file as " +
                               Quoted(it->second, std::string_view::npos));
  }
}

}  // namespace vistrelle::cli
