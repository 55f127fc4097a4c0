/*
 * Turns findings about a module's names and origin into rows of a check list that the caller owns.
 * The checks write their failure text into one string, and an empty string means the check holds.
 * They append rows without clearing the list, and an unusable clip name ends up as text in a row
 * instead of an escaping Error.
 */
#include "module/common/module_identity.hpp"

#include "module/common/clip_name.hpp"
#include "common/error.hpp"

namespace vistrelle {

void AddCheck(std::vector<RelationCheck>& checks, std::string name, std::string title, bool required,
              std::string failure) {
  checks.push_back(RelationCheck::Verdict(std::move(name), std::move(title), required, std::move(failure)));
}

void CheckContract(const ModuleNames& names, bool beforeContract, std::vector<RelationCheck>& checks) {
  AddCheck(checks, "contract",
           "the module is stamped from a template of the binary contract (1.0.4.0 and later), which every later "
           "converter runs",
           true,
           beforeContract ? "the module was linked per clip, before the binary contract: it calls the converter with "
                            "other parameters under the same names, so no converter of the contract can run it; make "
                            "a new module from it with vistrelle build --from " +
                                names.fileName + " -o NEW"
                          : std::string());
}

void CheckModuleName(const ModuleNames& names, const std::string& suffix, std::vector<RelationCheck>& checks) {
  std::string failure;
  if (!names.name) {
    failure = "the module has no name resource";
  } else {
    // ValidateClipName reports a bad name by throwing. Catching Error here keeps the second check
    // running, so both rows are appended.
    try {
      ValidateClipName(*names.name);
    } catch (const Error& e) {
      failure = e.detail();
    }
  }
  AddCheck(checks, "name-resource", "the name resource holds a clip name that can be a file name", true, failure);
  // The string is reused, so without this the first check's failure would show up in the second.
  failure.clear();
  // Name "wave" with suffix ".so" expects "wave.so"; a file called "wave2.so" fails.
  if (names.name && names.fileName != *names.name + suffix)
    failure = "the file is \"" + names.fileName + "\", the name resource says \"" + *names.name + suffix + "\"";
  if (!names.name) failure = "no name to compare with";
  AddCheck(checks, "file-name", "the file name is the clip name plus \"" + suffix + "\"", true, failure);
}

}  // namespace vistrelle
