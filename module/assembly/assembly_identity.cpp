// A clip module in its original form: the PE image's identity, then the
// assembly's name, version, references and resource rows.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "module/pe/pe_identity.hpp"
#include "module/assembly/assembly_file.hpp"
#include "module/common/module_identity.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle {

namespace {

using Json = nlohmann::ordered_json;
using detail::Hex;

constexpr std::uint16_t kMachineI386 = 0x014C;
// Bits of the runtime header's flags, tested as masks in CheckImage: flags of 0x1 pass both tests
// there, 0x3 fails on the second.
constexpr std::uint32_t kIlOnly = 0x1;
constexpr std::uint32_t k32BitRequired = 0x2;
constexpr std::uint32_t kSha1Algorithm = 0x8004;
constexpr std::string_view kRuntimeVersion = "v4.0.30319";
const std::string kConverterAssembly = "Morvane";
const std::string kCoreLibrary = "mscorlib";
constexpr PublicKeyToken kCoreLibraryToken = {0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89};

// Writes two lower-case digits per byte, high half first, so 0xB7 gives "b7" and a token gives 16
// characters. An absent token gives an empty text, which the reference messages print as it is;
// AssemblyFacts tests for absence first and stores a JSON null instead.
std::string TokenText(const std::optional<PublicKeyToken>& token) {
  if (!token) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : *token) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Unknown leaves the switch for the return after it, which also serves a value outside the enum.
const char* PlaceName(ResourcePlace place) {
  switch (place) {
    case ResourcePlace::ThisFile: return "this file";
    case ResourcePlace::OtherFile: return "another file";
    case ResourcePlace::OtherAssembly: return "another assembly";
    case ResourcePlace::Unknown: break;
  }
  return "an exported type";
}

// Records what the file says and judges none of it; the Check functions do that separately. The
// JSON type keeps insertion order, so the order of these assignments is the order of the report.
Json AssemblyFacts(const AssemblyFile& a) {
  Json j;
  j["runtimeHeader"] = std::to_string(a.runtimeMajor) + "." + std::to_string(a.runtimeMinor);
  j["runtimeFlags"] = Hex(a.runtimeFlags, 8);
  j["metadataVersion"] = a.metadataVersion;
  j["tablesStream"] = a.compressedTables ? "#~" : "#-";
  j["streams"] = a.streams;
  j["moduleName"] = a.moduleName;
  if (a.assembly) {
    const AssemblyIdentity& id = *a.assembly;
    j["name"] = id.name;
    j["version"] = id.version.Text();
    j["culture"] = id.culture;
    j["flags"] = Hex(id.flags, 8);
    j["hashAlgorithm"] = Hex(id.hashAlgorithm, 4);
    j["publicKeyBytes"] = id.publicKey.size();
    // A key too large to hash within the file's budget has no token to show.
    j["publicKeyToken"] = id.publicKeyToken ? Json(TokenText(id.publicKeyToken)) : Json(nullptr);
  }
  ListRows(j, "references", a.references.size(), [&](std::size_t i) {
    const AssemblyReference& r = a.references[i];
    return Json{{"name", r.name},
                {"version", r.version.Text()},
                {"culture", r.culture},
                {"publicKeyToken", r.publicKeyToken ? Json(TokenText(r.publicKeyToken)) : Json(nullptr)}};
  });
  ListRows(j, "attributes", a.attributes.size(), [&](std::size_t i) {
    const AssemblyAttribute& at = a.attributes[i];
    Json named = Json::object();
    // At most kListedRows pairs are copied; namedOmitted carries the rest as a number, and is
    // absent when nothing was left out.
    for (std::size_t n = 0; n < std::min(at.named.size(), kListedRows); ++n)
      named[at.named[n].first] = at.named[n].second;
    Json row{{"type", at.type}};
    ListRows(row, "arguments", at.arguments.size(), [&](std::size_t k) { return Json(at.arguments[k]); });
    row["named"] = std::move(named);
    if (at.named.size() > kListedRows) row["namedOmitted"] = at.named.size() - kListedRows;
    row["complete"] = at.complete;
    return row;
  });
  j["resourceAreaBytes"] = a.resourceAreaSize;
  return j;
}

// Like each Check function here, returns an empty text when the check passes and otherwise the
// first failure found, which DescribeAssemblyModule hands to AddCheck. The DLL flag is asked of
// both formats, the expected machine depends on the format, and the runtime flags are read for
// PE32 alone.
std::string CheckImage(const AssemblyFile& a) {
  const PeFile& pe = a.pe;
  if ((pe.characteristics & kPeFileDll) == 0) return "the DLL flag is not set";
  if (pe.isPe32Plus()) return pe.machine == kPeMachineAmd64 ? "" : "a PE32+ image for machine " + Hex(pe.machine, 4);
  // AnyCPU: PE32 for i386, marked as code only and not bound to 32 bits.
  if (pe.machine != kMachineI386) return "a PE32 image for machine " + Hex(pe.machine, 4);
  if ((a.runtimeFlags & kIlOnly) == 0)
    return "a PE32 image that holds native code (runtime flags " + Hex(a.runtimeFlags, 8) + ")";
  if ((a.runtimeFlags & k32BitRequired) != 0) return "a PE32 image that requires a 32-bit process";
  return {};
}

// Compares exactly, case included: for the name "Abc" the assembly must be "Abc" and the module
// "Abc.dll". The two values that may be absent are tested before they are dereferenced, so the
// first two lines must stay ahead of the rest.
std::string CheckName(const AssemblyFile& a, const ModuleNames& names) {
  if (!a.assembly) return "the metadata has no Assembly row";
  if (!names.name) return "no name to compare with";
  if (a.assembly->name != *names.name)
    return "the assembly is \"" + a.assembly->name + "\", the name resource says \"" + *names.name + "\"";
  if (!a.assembly->culture.empty()) return "the culture is \"" + a.assembly->culture + "\"";
  if (a.moduleName != *names.name + ".dll") return "the module is named \"" + a.moduleName + "\"";
  return {};
}

std::string CheckVersion(const AssemblyFile& a) {
  if (!a.assembly) return "the metadata has no Assembly row";
  if (a.assembly->version.Text() != kVersionText) return "the assembly version is " + a.assembly->version.Text();
  if (a.assembly->hashAlgorithm != kSha1Algorithm) return "the hash algorithm is " + Hex(a.assembly->hashAlgorithm, 4);
  return {};
}

// Walks the rows once and stops at the first that breaks a rule; the two flags then show whether
// both expected names were seen. Rows may come in either order, and a repeated reference passes if
// it meets the same conditions. An empty list fails on the core library.
std::string CheckReferences(const AssemblyFile& a) {
  bool core = false;
  bool converter = false;
  for (const AssemblyReference& r : a.references) {
    if (!r.culture.empty()) return r.name + " is referenced with culture \"" + r.culture + "\"";
    if (r.name == kCoreLibrary) {
      // An absent token compares unequal to the expected one, so a reference without a token fails
      // here too.
      if (r.version.Text() != "4.0.0.0" || r.publicKeyToken != kCoreLibraryToken)
        return kCoreLibrary + " is referenced at " + r.version.Text() + ", token " + TokenText(r.publicKeyToken);
      core = true;
    } else if (r.name == kConverterAssembly) {
      // The reverse of the core library's rule: a token that is present at all is a failure,
      // whatever its bytes.
      if (r.version.Text() != kVersionText || r.publicKeyToken)
        return kConverterAssembly + " is referenced at " + r.version.Text() + ", token " + TokenText(r.publicKeyToken);
      converter = true;
    } else {
      return "another assembly is referenced: " + r.name;
    }
  }
  if (!core) return "no reference to " + kCoreLibrary;
  if (!converter) return "no reference to the converter " + kConverterAssembly;
  return {};
}

// The assembly-level attributes whose values the module's identity fixes;
// the company, copyright and GUID are the publisher's own.
std::string CheckAttributes(const AssemblyFile& a) {
  const std::string version(kVersionText);
  // The texts follow the decoder's forms: a boolean is compared as "false", not as a byte. An
  // empty named list demands that the attribute carry none.
  const struct {
    const char* type;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> named;
  } wanted[] = {
      {"System.Reflection.AssemblyTitleAttribute", {"Vistrelle"}, {}},
      {"System.Reflection.AssemblyProductAttribute", {"Vistrelle"}, {}},
      {"System.Reflection.AssemblyInformationalVersionAttribute", {version}, {}},
      {"System.Reflection.AssemblyFileVersionAttribute", {version}, {}},
      {"System.Runtime.InteropServices.ComVisibleAttribute", {"false"}, {}},
      {"System.Runtime.Versioning.TargetFrameworkAttribute",
       {".NETFramework,Version=v4.6.1"},
       {{"FrameworkDisplayName", ".NET Framework 4.6.1"}}},
  };
  for (const auto& w : wanted) {
    // Takes the first attribute of the wanted type in stored order. The table's rows are tried in
    // turn, so the earliest one that is missing or different is reported.
    const auto it = std::find_if(a.attributes.begin(), a.attributes.end(),
                                 [&](const AssemblyAttribute& at) { return at.type == w.type; });
    if (it == a.attributes.end()) return std::string("no ") + w.type;
    if (it->arguments != w.arguments || it->named != w.named) {
      std::string got;
      for (const std::string& arg : it->arguments) got += (got.empty() ? "" : ", ") + ("\"" + arg + "\"");
      return std::string(w.type) + " is (" + got + ")" + (it->named.empty() ? "" : " with named arguments");
    }
  }
  return {};
}

// Looks the two resources up by name, wherever their rows stand and whatever else is listed;
// CheckResourceRows holds the stricter rule on order and count.
std::string CheckResources(const AssemblyFile& a) {
  for (const std::string_view name : {kPackageResourceName, kNameResourceName}) {
    const ManifestResource* r = a.FindResource(name);
    if (!r) return "no \"" + std::string(name) + "\" resource";
    if (r->place != ResourcePlace::ThisFile)
      return "\"" + std::string(name) + "\" lies in " + PlaceName(r->place) + " \"" + r->placeName + "\"";
  }
  return {};
}

std::string CheckResourceRows(const AssemblyFile& a) {
  // The count is tested first: the two indexed reads are reached only when both rows exist.
  if (a.resources.size() != 2 || a.resources[0].name != kPackageResourceName ||
      a.resources[1].name != kNameResourceName)
    return "the rows are not the package resource then the name resource alone";
  for (const ManifestResource& r : a.resources)
    if (r.flags != kResourcePublic) return r.name + " has flags " + std::to_string(r.flags);
  return {};
}

}  // namespace

// ReadAssemblyFile throws on damage, so an identity is returned only for a file that parsed. The
// same parsed object feeds the facts and the checks, and a failed check ends nothing: the ones
// after it still run and are added.
ModuleIdentity DescribeAssemblyModule(std::span<const std::uint8_t> file, const ModuleNames& names) {
  const AssemblyFile a = ReadAssemblyFile(file);
  ModuleIdentity id;
  detail::DescribePeImage(a.pe, names, detail::PeForm::Assembly, id);
  id.facts["assembly"] = AssemblyFacts(a);
  // The flag after the title separates the checks: the first five added here are required, the
  // last four are not.
  const auto add = [&](std::string name, std::string title, bool required, std::string failure) {
    AddCheck(id.checks, std::move(name), std::move(title), required, std::move(failure));
  };
  add("image", "the image is an x86-64 DLL, or an AnyCPU one (PE32, code only)", true, CheckImage(a));
  add("assembly-name", "the assembly and its module are named after the clip, culture neutral", true,
      CheckName(a, names));
  add("assembly-version", "the assembly version is 1.0.4.0, hashed with SHA-1", true, CheckVersion(a));
  add("references", "the assembly references mscorlib 4.0.0.0 (b77a5c561934e089) and Morvane 1.0.4.0 alone", true,
      CheckReferences(a));
  add("resources", "both resources are in this file", true, CheckResources(a));
  add("assembly-attributes",
      "title and product Vistrelle, file and informational version 1.0.4.0, not COM-visible, for .NET Framework 4.6.1",
      false, CheckAttributes(a));
  add("resource-rows", "the package resource then the name resource, both public, and no other", false,
      CheckResourceRows(a));
  // A missing Assembly row passes here, since assembly-name already fails for it; testing for it
  // first also guards the dereference that follows.
  add("strong-name", "the assembly has no public key", false,
      !a.assembly || a.assembly->publicKey.empty()
          ? ""
          : "a public key of " + std::to_string(a.assembly->publicKey.size()) + " bytes");
  add("runtime", "the metadata is for runtime v4.0.30319", false,
      a.metadataVersion == kRuntimeVersion ? "" : "the metadata says \"" + a.metadataVersion + "\"");
  return id;
}

}  // namespace vistrelle
