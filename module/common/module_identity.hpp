#pragma once
// What `vistrelle inspect` says about a module file besides its clip: the
// format's facts (exports, versions, names) and the identity checks that tie
// them to the clip's name and the version text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/image_set/relations.hpp"

namespace vistrelle {

// A list in the facts shows at most this many rows, and "<list>Omitted" says
// how many more there are: a file of a million references or export names is
// summarised, not printed a million times.
inline constexpr std::size_t kListedRows = 1000;

// facts[list]: rows 0 .. count-1 as `row(i)` makes them, at most kListedRows.
template <class Row>
void ListRows(nlohmann::ordered_json& facts, const std::string& list, std::size_t count, Row row) {
  nlohmann::ordered_json& out = facts[list] = nlohmann::ordered_json::array();
  const std::size_t shown = count < kListedRows ? count : kListedRows;
  for (std::size_t i = 0; i < shown; ++i) out.push_back(row(i));
  if (count > shown) facts[list + "Omitted"] = count - shown;
}

struct ModuleIdentity {
  nlohmann::ordered_json facts;       // format-specific, for --json and the text report
  std::vector<RelationCheck> checks;  // same shape as the content relations
};

struct ModuleNames {
  std::string fileName;             // the file's own name, no folder
  std::optional<std::string> name;  // the name resource's bytes; nullopt when it is missing
  std::string exportCharset;        // code page of a PE export directory's DLL name (iconv name)
};

// Each parses the file again from its bytes; Error(Layer::ModuleFile) on damage.
ModuleIdentity DescribeElfModule(std::span<const std::uint8_t> file, const ModuleNames& names);
ModuleIdentity DescribePeModule(std::span<const std::uint8_t> file, const ModuleNames& names);
// The original form: the PE image's facts and checks, then the assembly's
// identity, references and resource rows. The native form's own rules (plain
// exports) are shown but not required.
ModuleIdentity DescribeAssemblyModule(std::span<const std::uint8_t> file, const ModuleNames& names);

// Checks every module shares: the name resource is a usable clip name and the
// file is named after it with `suffix` (".so" or ".dll").
void CheckModuleName(const ModuleNames& names, const std::string& suffix, std::vector<RelationCheck>& checks);

// The check "contract": whether the module was stamped from a template of the
// converter's binary contract, or linked per clip before it (`beforeContract`).
void CheckContract(const ModuleNames& names, bool beforeContract, std::vector<RelationCheck>& checks);

// Appends one check; it holds when `failure` is empty.
void AddCheck(std::vector<RelationCheck>& checks, std::string name, std::string title, bool required,
              std::string failure);

}  // namespace vistrelle
