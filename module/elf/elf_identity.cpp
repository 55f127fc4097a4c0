// A Linux clip module's identity: SONAME, its two versioned exports and the
// converter version it needs.
#include <algorithm>
#include <string>

#include "module/common/module_identity.hpp"
#include "module/elf/elf_file.hpp"
#include "module/elf/elf_format.hpp"
#include "vistrelle/identity.hpp"

namespace vistrelle {

namespace {

using elf::kSttFunc;
// Matched below as a prefix, so a needed entry with a suffix such as "libMorvane.so.1" is found as
// well.
const std::string kConverterFile = "libMorvane.so";
const std::string kModuleNode{kModuleVersionNode};
const std::string kConverterNode{kConverterVersionNode};

}  // namespace

// Parses the file once, writes what it found into the facts, then judges the same parsed data in a
// row of checks. The facts are written whether or not a check fails, and an empty failure text
// stands for a passed check.
ModuleIdentity DescribeElfModule(std::span<const std::uint8_t> file, const ModuleNames& names) {
  const ElfFile elf = ReadElfFile(file);
  ModuleIdentity id;
  auto& f = id.facts;
  f["format"] = "ELF64";
  f["machine"] = elf.machine;
  f["soname"] = elf.soname;
  using Json = nlohmann::ordered_json;
  ListRows(f, "needed", elf.needed.size(), [&](std::size_t i) { return Json(elf.needed[i]); });
  ListRows(f, "versionDefinitions", elf.versionDefinitions.size(),
           [&](std::size_t i) { return Json(elf.versionDefinitions[i]); });
  ListRows(f, "exports", elf.exports.size(), [&](std::size_t i) {
    const ElfSymbol& s = elf.exports[i];
    return Json{{"name", s.name},
                {"version", s.version},
                {"defaultVersion", s.defaultVersion},
                {"function", s.type == kSttFunc}};
  });
  ListRows(f, "versionNeeds", elf.versionNeeds.size(), [&](std::size_t i) {
    const ElfVersionNeed& n = elf.versionNeeds[i];
    Json need{{"file", n.file}};
    ListRows(need, "versions", n.versions.size(), [&](std::size_t v) { return Json(n.versions[v]); });
    return need;
  });

  CheckContract(names, IsElfModuleBeforeContract(file), id.checks);
  CheckModuleName(names, ".so", id.checks);
  // With a clip name "clip" the SONAME must be "clip.so"; when no name could be had, the file name
  // itself is expected.
  const std::string wantSoname = names.name ? *names.name + ".so" : names.fileName;
  AddCheck(id.checks, "soname", "the SONAME is the clip name plus \".so\"", true,
           elf.soname == wantSoname ? "" : "the SONAME is \"" + elf.soname + "\"");

  std::vector<std::string> exported;
  std::string failure;
  for (const ElfSymbol& s : elf.exports) {
    exported.push_back(s.name);
    // Keeps just the first export that is not a function; later ones do not replace it.
    if (failure.empty() && s.type != kSttFunc) failure = s.name + " is not a function";
  }
  // Sorting makes the comparison independent of the symbol table's order. Since whole lists are
  // compared, a missing, extra or repeated name fails too, and its message replaces one about a
  // non-function.
  std::sort(exported.begin(), exported.end());
  if (exported != std::vector<std::string>{"GetImages", "GetName"}) {
    failure = "the exports are";
    for (const std::string& e : exported) failure += " " + e;
    if (exported.empty()) failure = "the module exports nothing";
  }
  AddCheck(id.checks, "exports", "the module exports the functions GetName and GetImages and nothing else", true,
           failure);
  // The text is shared by the checks, so it is cleared before each new one. With no exports this
  // loop finds nothing to report; the check above covers that case.
  failure.clear();
  for (const ElfSymbol& s : elf.exports)
    if (failure.empty() && (s.version != kModuleNode || !s.defaultVersion))
      failure = s.name + " has version \"" + s.version + "\"";
  AddCheck(id.checks, "export-version", "every export carries the version node " + kModuleNode, true, failure);

  const auto needed = std::find_if(elf.needed.begin(), elf.needed.end(),
                                   [](const std::string& n) { return n.starts_with(kConverterFile); });
  failure.clear();
  if (needed == elf.needed.end()) {
    failure = "no DT_NEEDED entry names " + kConverterFile;
  } else {
    // The version need is looked up by the full name found in the needed list, not by the prefix,
    // so both tables must spell the file alike.
    const auto need = std::find_if(elf.versionNeeds.begin(), elf.versionNeeds.end(),
                                   [&](const ElfVersionNeed& n) { return n.file == *needed; });
    // The end test comes first because the second operand dereferences the iterator.
    if (need == elf.versionNeeds.end() ||
        std::find(need->versions.begin(), need->versions.end(), kConverterNode) == need->versions.end())
      failure = *needed + " is needed without the version " + kConverterNode;
  }
  AddCheck(id.checks, "converter", "the module needs the converter " + kConverterFile + " at version " + kConverterNode,
           true, failure);
  return id;
}

}  // namespace vistrelle
