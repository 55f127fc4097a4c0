/*
 * Judges a module's name resource and file name, adding two required verdicts to the caller's
 * list: a failure text that stays empty when nothing is wrong is handed to AddCheck, and a
 * FormatError from ValidateClipName becomes such a text instead of leaving.
 */
#include "vistrelle/module_identity.hpp"

#include "vistrelle/clip_name.hpp"
#include "vistrelle/error.hpp"

namespace vistrelle {

void AddCheck(std::vector<RelationCheck>& checks, std::string name, std::string title, bool required,
              std::string failure) {
  checks.push_back(RelationCheck::Verdict(std::move(name), std::move(title), required, std::move(failure)));
}

void CheckModuleName(const ModuleNames& names, const std::string& suffix, std::vector<RelationCheck>& checks) {
  std::string failure;
  if (!names.name) {
    failure = "the module has no name resource";
  } else {
    try {
      ValidateClipName(*names.name);
    } catch (const FormatError& e) {
      failure = e.detail();
    }
  }
  AddCheck(checks, "name-resource", "the name resource holds a clip name that can be a file name", true, failure);
  failure.clear();
  if (names.name && names.fileName != *names.name + suffix)
    failure = "the file is \"" + names.fileName + "\", the name resource says \"" + *names.name + suffix + "\"";
  // The comparison above is skipped without a name, so this text keeps the second verdict from
  // going in with an empty failure.
  if (!names.name) failure = "no name to compare with";
  AddCheck(checks, "file-name", "the file name is the clip name plus \"" + suffix + "\"", true, failure);
}

}  // namespace vistrelle
