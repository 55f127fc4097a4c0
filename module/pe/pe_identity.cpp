// A Windows clip module's identity: the image's kind, the export directory and
// the version block.
#include <algorithm>
#include <cstdio>
#include <string>

#include "module/pe/pe_identity.hpp"
#include "module/common/charset_text.hpp"
#include "module/common/module_identity.hpp"
#include "vistrelle/identity.hpp"
#include "module/pe/pe_file.hpp"
#include "module/version_block/pe_version.hpp"

namespace vistrelle {

namespace detail {

// The width counts the digits after "0x" and only pads: Hex(0x40, 4) gives "0x0040", while a
// longer value keeps all its digits. The buffer has room for the prefix, the 16 digits of a full
// 64-bit value and the terminator.
std::string Hex(std::uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    // Two digits and the terminator. The unsigned byte can't need more, so a byte 0x0A adds
    // exactly "0A".
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

}  // namespace detail

namespace {

using Json = nlohmann::ordered_json;
using detail::Hex;
using detail::HexBytes;

constexpr std::uint16_t kDynamicBase = 0x0040;
constexpr std::uint16_t kNxCompat = 0x0100;
constexpr std::uint16_t kNoSeh = 0x0400;
constexpr std::uint16_t kTerminalServerAware = 0x8000;
// The version as the fixed part's two 32-bit halves.
constexpr std::uint32_t kVersionMS = std::uint32_t{kVersionParts[0]} << 16 | kVersionParts[1];
constexpr std::uint32_t kVersionLS = std::uint32_t{kVersionParts[2]} << 16 | kVersionParts[3];

std::string VersionText(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

Json ExportFacts(const PeExports& e) {
  Json j;
  // Hex and not text, because the name's bytes are in a code page the directory doesn't record,
  // and a JSON string has to be valid UTF-8. DescribePeImage adds the code page later if
  // CheckDllName finds one.
  j["dllNameHex"] = HexBytes(e.dllName);
  j["timeStamp"] = e.timeStamp;
  j["ordinalBase"] = e.ordinalBase;
  j["functionCount"] = e.functions.size();
  ListRows(j, "functions", e.functions.size(), [&](std::size_t i) { return Json(Hex(e.functions[i], 8)); });
  ListRows(j, "names", e.names.size(), [&](std::size_t i) {
    // nameOrdinals holds zero-based indexes into the function table, parallel to names; the public
    // ordinal adds the base. With base 1, index 1 is shown as ordinal 2.
    return Json{{"name", e.names[i]}, {"ordinal", e.ordinalBase + e.nameOrdinals[i]}};
  });
  return j;
}

// Reports the block as it was read, without judging it; CheckFixedVersion and CheckStrings do that
// on the same data. A block with no fixed part simply has no "fixed" key.
Json VersionFacts(const PeVersionInfo& v) {
  Json j;
  j["resourceId"] = v.resourceId;
  j["language"] = v.language;
  j["bytes"] = v.size;
  if (v.fixed) {
    const PeFixedVersion& x = *v.fixed;
    j["fixed"] = {{"signature", Hex(x.signature, 8)},
                  {"structVersion", Hex(x.structVersion, 8)},
                  {"fileVersion", VersionText(x.fileVersionMS, x.fileVersionLS)},
                  {"productVersion", VersionText(x.productVersionMS, x.productVersionLS)},
                  {"flagsMask", Hex(x.flagsMask, 2)},
                  {"flags", Hex(x.flags, 2)},
                  {"os", Hex(x.os, 1)},
                  {"fileType", Hex(x.fileType, 1)},
                  {"fileSubtype", Hex(x.fileSubtype, 1)},
                  {"fileDate", VersionText(x.fileDateMS, x.fileDateLS)}};
  }
  j["blocks"] = v.blocks;
  // Set to an empty array first, so that a block with no translations still shows the key, as [].
  // The string tables below are handled the same way.
  j["translations"] = Json::array();
  for (const auto& [language, codePage] : v.translations)
    j["translations"].push_back({{"language", Hex(language, 4)}, {"codePage", Hex(codePage, 4)}});
  j["stringTables"] = Json::array();
  for (const PeStringTable& t : v.stringTables) {
    Json strings = Json::array();
    // Rows of key and value rather than one JSON object, so a key that occurs twice in the table
    // stays visible twice.
    for (const auto& [key, value] : t.strings) strings.push_back({{"key", key}, {"value", value}});
    j["stringTables"].push_back({{"key", t.key}, {"strings", strings}});
  }
  return j;
}

// Returns the first difference as text, or an empty string when the exports are as expected; the
// other Check functions that return a string follow the same convention. The order of the tests
// matters, since later ones index tables whose size the earlier ones have settled.
std::string CheckExports(const PeFile& pe) {
  if (!pe.exports) return "the image has no export directory";
  const PeExports& e = *pe.exports;
  if (e.ordinalBase != 1) return "the ordinal base is " + std::to_string(e.ordinalBase);
  if (e.functions.size() != 2) return std::to_string(e.functions.size()) + " functions, not 2";
  // The comparison is exact, covering count, spelling and order. Once past it there are two names,
  // which is what lets the next test read nameOrdinals[0] and [1].
  if (e.names != std::vector<std::string>{"GetImages", "GetName"}) {
    std::string s = "the name table is";
    for (const std::string& n : e.names) s += " " + n;
    return s;
  }
  // Names are sorted but the functions are not in that order: GetImages is the first name and
  // points at index 1 (ordinal 2), GetName is the second and points at index 0 (ordinal 1).
  if (e.nameOrdinals[0] != 1 || e.nameOrdinals[1] != 0)
    return "GetName is ordinal " + std::to_string(e.ordinalBase + e.nameOrdinals[1]) + ", GetImages ordinal " +
           std::to_string(e.ordinalBase + e.nameOrdinals[0]);
  if (e.timeStamp != pe.timeStamp) return "the export time stamp differs from the file header's";
  return {};
}

// The code pages a DLL name is looked for in after the configured one: the
// Windows ANSI code pages, then UTF-8. A module built with another
// --export-charset records the choice nowhere but in the bytes themselves.
constexpr const char* kOtherExportCharsets[] = {"CP1252", "CP1250", "CP1251", "CP1253", "CP1254",
                                                "CP1255", "CP1256", "CP1257", "CP1258", "CP874",
                                                "CP932",  "CP936",  "CP949",  "CP950",  "UTF-8"};

// Result of CheckDllName. A match leaves failure empty and gives the code page; a mismatch gives
// the reason and leaves charset empty.
struct DllNameVerdict {
  std::string failure;
  std::string charset;  // the code page the name was found in; empty when it was not
};

// Encodes the expected name in one code page after another and compares bytes, rather than
// decoding the bytes found. The configured page goes first, so a name that reads the same in
// several pages is reported under the configured one. After that the first fit wins: "é" is byte
// 0xE9 in both CP1252 and CP1250 and is reported as CP1252. The page returned is therefore one
// that fits, not proof of the one used.
DllNameVerdict CheckDllName(const PeExports* e, const ModuleNames& names) {
  if (!e) return {"the image has no export directory", {}};
  if (!names.name) return {"no name to compare with", {}};
  const std::string raw(e->dllName.begin(), e->dllName.end());
  // The backslash is part of the stored name: a clip called Intro is expected as \Intro.dll.
  const std::string wanted = "\\" + *names.name + ".dll";
  const std::optional<std::string> encoded = EncodeInCharset(wanted, names.exportCharset);
  if (encoded && raw == *encoded) return {{}, names.exportCharset};
  for (const char* charset : kOtherExportCharsets)
    if (const std::optional<std::string> other = EncodeInCharset(wanted, charset); other && raw == *other)
      return {{}, charset};
  // Reached when the clip name has characters the configured code page can't express. It must
  // return here, because the message below dereferences encoded.
  if (!encoded)
    return {"the DLL name bytes are " + HexBytes(e->dllName) + ", and the clip name has no " + names.exportCharset +
                " form (nor the bytes of another Windows code page) to compare with",
            {}};
  return {"the DLL name bytes are " + HexBytes(e->dllName) + ", not the " + names.exportCharset + " bytes " +
              HexBytes({reinterpret_cast<const std::uint8_t*>(encoded->data()), encoded->size()}) +
              " (nor those of another Windows code page)",
          {}};
}

// The signature is tested first, as the other fields mean nothing under a wrong one. Flags,
// structure version, subtype and date are not compared; they appear only among the facts.
std::string CheckFixedVersion(const PeVersionInfo* v) {
  if (!v) return "the image has no version block";
  if (!v->fixed) return "the version block has no fixed part";
  const PeFixedVersion& x = *v->fixed;
  if (x.signature != detail::kVersionFixedSignature) return "the signature is " + Hex(x.signature, 8);
  if (x.fileVersionMS != kVersionMS || x.fileVersionLS != kVersionLS)
    return "the file version is " + VersionText(x.fileVersionMS, x.fileVersionLS);
  if (x.productVersionMS != kVersionMS || x.productVersionLS != kVersionLS)
    return "the product version is " + VersionText(x.productVersionMS, x.productVersionLS);
  if (x.os != detail::kVersionOsWindows32 || x.fileType != detail::kVersionFileTypeDll)
    return "OS " + Hex(x.os, 1) + ", file type " + Hex(x.fileType, 1) + ": not a 32-bit Windows DLL";
  return {};
}

// Compares structure before content: the block order, the translation and the single table must
// match before any string is looked up. The same two blocks in reverse order fail.
std::string CheckStrings(const PeVersionInfo* v, const ModuleNames& names) {
  if (!v) return "the image has no version block";
  if (v->blocks != std::vector<std::string>{"VarFileInfo", "StringFileInfo"})
    return "the blocks are not VarFileInfo then StringFileInfo";
  if (v->translations != std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0000, 0x04B0}})
    return "the translation is not language 0x0000, code page 0x04B0";
  // The key is the translation above written as text, language 0000 then code page 04b0, and is
  // compared case-sensitively. The size test has to come first, since an empty list has no element
  // 0.
  if (v->stringTables.size() != 1 || v->stringTables[0].key != "000004b0")
    return "there is not exactly one string table \"000004b0\"";
  // With no clip name known, the block is held to the name of the file itself.
  const std::string fileName = names.name ? *names.name + ".dll" : names.fileName;
  const std::pair<const char*, std::string> wanted[] = {{"FileVersion", std::string(kVersionText)},
                                                        {"ProductVersion", std::string(kVersionText)},
                                                        {"Assembly Version", std::string(kVersionText)},
                                                        {"InternalName", fileName},
                                                        {"OriginalFilename", fileName}};
  // Only these five strings are looked for, in any position, and further strings are ignored. If a
  // key is repeated, find_if stops at its first entry and that value decides.
  for (const auto& [key, value] : wanted) {
    const auto& strings = v->stringTables[0].strings;
    const std::string_view wantedKey = key;  // C++20 lambdas cannot capture a structured binding everywhere
    const auto it = std::find_if(strings.begin(), strings.end(), [&](const auto& s) { return s.first == wantedKey; });
    if (it == strings.end()) return std::string("no ") + key;
    if (it->second != value) return std::string(key) + " is \"" + it->second + "\", not \"" + value + "\"";
  }
  return {};
}

}  // namespace

namespace detail {

// Fills id.facts first, then appends to id.checks. The checks added here hand AddCheck an empty
// text when they hold and the reason when they don't; the flag before that text says whether the
// check is required or only shown. Passing native as that flag is what makes the two export checks
// binding for our own modules alone.
void DescribePeImage(const PeFile& pe, const ModuleNames& names, PeForm form, ModuleIdentity& id) {
  const bool native = form == PeForm::Native;
  Json& f = id.facts;
  f["format"] = pe.isPe32Plus() ? "PE32+" : "PE32";
  f["machine"] = Hex(pe.machine, 4);
  f["characteristics"] = Hex(pe.characteristics, 4);
  f["timeStamp"] = pe.timeStamp;
  f["imageBase"] = Hex(pe.imageBase, 9);
  f["dllCharacteristics"] = Hex(pe.dllCharacteristics, 4);
  ListRows(f, "sections", pe.sections.size(), [&](std::size_t i) {
    const PeSection& s = pe.sections[i];
    return Json{{"name", s.name}, {"virtualSize", s.virtualSize}, {"rawSize", s.rawSize}};
  });
  // An image without exports or a version block gets no such key, while the matching checks below
  // still run and report the absence.
  if (pe.exports) f["exports"] = ExportFacts(*pe.exports);
  if (pe.version) f["version"] = VersionFacts(*pe.version);
  f["certificateTable"] = pe.hasCertificateTable;
  if (pe.hasCertificateTable) f["certificateBytes"] = pe.certificateSize;

  if (native) CheckContract(names, PeSectionsBeforeContract(pe.sections), id.checks);
  CheckModuleName(names, ".dll", id.checks);
  // An assembly's kind of image is its own check, with the runtime header's flags.
  if (native)
    AddCheck(id.checks, "image", "the image is an x86-64 DLL", true,
             pe.machine != kPeMachineAmd64            ? "the machine is " + Hex(pe.machine, 4)
             : (pe.characteristics & kPeFileDll) == 0 ? "the DLL flag is not set"
                                                      : "");
  // An assembly's exports are the runtime's thunks, which nothing here needs
  // to read or play it: shown, not required.
  AddCheck(id.checks, "exports", "GetName is ordinal 1 and GetImages ordinal 2, names in ascending order", native,
           CheckExports(pe));
  // Worked out before AddCheck because the check's description depends on the result as well as
  // its failure text.
  const DllNameVerdict dllName = CheckDllName(pe.exports ? &*pe.exports : nullptr, names);
  // A code page is returned only when there is an export directory, so the "exports" object
  // already exists here and is extended, not created.
  if (!dllName.charset.empty()) f["exports"]["dllNameCharset"] = dllName.charset;
  // A match in another code page still passes, but the description names that page and the option
  // that produces it.
  AddCheck(id.checks, "export-dll-name",
           dllName.charset.empty() || dllName.charset == names.exportCharset
               ? "the export directory names the DLL \\<clip name>.dll in " + names.exportCharset
               : "the export directory names the DLL \\<clip name>.dll in " + dllName.charset + ", not " +
                     names.exportCharset + " (built with --export-charset " + dllName.charset + ")",
           native, dllName.failure);
  const PeVersionInfo* version = pe.version ? &*pe.version : nullptr;
  AddCheck(id.checks, "version-fixed",
           "the version block's fixed part says " + std::string(kVersionText) + ", a 32-bit Windows DLL", true,
           CheckFixedVersion(version));
  AddCheck(id.checks, "version-strings",
           "the version block's strings carry " + std::string(kVersionText) + " and the clip's file name", true,
           CheckStrings(version, names));
  // The four bits together are 0x8540. Further bits are allowed, so 0x8560 passes, while 0x8140
  // lacks kNoSeh and is reported.
  const std::uint16_t wanted = kDynamicBase | kNxCompat | kNoSeh | kTerminalServerAware;
  AddCheck(id.checks, "dll-characteristics", "dynamic base, NX compatible, no SEH, terminal-server aware", false,
           (pe.dllCharacteristics & wanted) == wanted ? "" : "DllCharacteristics " + Hex(pe.dllCharacteristics, 4));
  AddCheck(id.checks, "image-base", "the preferred base is " + Hex(kModuleImageBase, 9), false,
           pe.imageBase == kModuleImageBase ? "" : "the preferred base is " + Hex(pe.imageBase, 9));
  // Tells only whether the table is present; the signature in it is not verified here.
  AddCheck(id.checks, "signed", "the image carries a certificate table (a signature)", false,
           pe.hasCertificateTable ? "" : "no certificate table");
}

}  // namespace detail

// Entry point for native modules: reads the image and describes it with the native form's
// contract, image and export checks in force.
ModuleIdentity DescribePeModule(std::span<const std::uint8_t> file, const ModuleNames& names) {
  ModuleIdentity id;
  detail::DescribePeImage(ReadPeFile(file), names, detail::PeForm::Native, id);
  return id;
}

}  // namespace vistrelle
