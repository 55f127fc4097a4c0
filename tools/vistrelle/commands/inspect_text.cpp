/*
 * Turns the inspect report into text on stdout, mostly as a padded label followed by a value.
 * PrintInspectText walks the report from the file down to the final result, handing a module to
 * ModuleFacts, which hands a .NET assembly on to AssemblyFacts. Members that may be absent are
 * tested with contains first, because reading a missing key of a const JSON object is undefined;
 * the rest must be there. Nothing is judged here: verdicts and the overall result are taken from
 * the report.
 */
#include "commands/inspect_text.hpp"

#include "common/quoted.hpp"

#include <cstdio>
#include <string>

namespace vistrelle::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string Str(const Json& j) {
  // Texts from the file are shown escaped, so that a hostile name or key can
  // neither drive the terminal nor hide or reorder what is printed.
  if (j.is_string()) return Escaped(j.get<std::string>());
  // Other values become compact JSON on one line: 42 gives 42 and a null gives null. The replace
  // handler keeps invalid UTF-8 in a nested string from throwing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A label longer than ten characters is not cut; it only pushes its value to the right. The value
// is printed as it stands, so callers escape file text first, normally through Str.
void Line(const char* label, const std::string& value) { std::printf("%-10s %s\n", label, value.c_str()); }

// The line that stands for the rows a list in the report leaves out.
void Omitted(const Json& owner, const std::string& list, const char* rows) {
  // The count sits beside its list under a derived key: for "needed" it is "neededOmitted", and a
  // count of 12 prints "12 more needed libraries, not listed". Without that key nothing is
  // printed.
  const std::string key = list + "Omitted";
  if (owner.contains(key)) std::printf("%-10s %s more %s, not listed\n", "", Str(owner[key]).c_str(), rows);
}

void Checks(const char* heading, const Json& checks) {
  std::printf("%s\n", heading);
  for (const Json& c : checks) {
    const bool holds = c["holds"].get<bool>();
    // Only a required check can show FAIL; an optional one that does not hold is a note. The
    // detail member is read only when the check does not hold, so a passing check can do without
    // it.
    const char* verdict = holds ? "ok" : c["required"].get<bool>() ? "FAIL" : "note";
    // The line says what was found: the rule when it holds, what broke when
    // it does not (the rule then follows as what was checked).
    std::printf("  %-5s %-20s %s\n", verdict, Str(c["name"]).c_str(), Str(holds ? c["title"] : c["detail"]).c_str());
    if (!holds) std::printf("  %-5s %-20s   checked: %s\n", "", "", Str(c["title"]).c_str());
  }
}

void AssemblyFacts(const Json& a) {
  Line("runtime", "header " + Str(a["runtimeHeader"]) + ", flags " + Str(a["runtimeFlags"]) + ", metadata " +
                      Str(a["metadataVersion"]) + ", tables " + Str(a["tablesStream"]));
  // The name stands for the whole Assembly row: version, culture and key members are read only
  // when it is there.
  if (a.contains("name")) {
    const std::string culture = a["culture"].get<std::string>().empty() ? "neutral" : Str(a["culture"]);
    // Three cases: no key bytes, a key whose token is null, and a key with a token. In the second
    // the length is shown instead, so 160 bytes give "a public key of 160 bytes".
    const std::string key = a["publicKeyBytes"].get<std::size_t>() == 0 ? "no public key"
                            : a["publicKeyToken"].is_null() ? "a public key of " + Str(a["publicKeyBytes"]) + " bytes"
                                                            : "public key token " + Str(a["publicKeyToken"]);
    Line("assembly", Str(a["name"]) + " " + Str(a["version"]) + ", culture " + culture + ", " + key);
  } else {
    Line("assembly", "(no Assembly row)");
  }
  Line("in module", Str(a["moduleName"]));
  for (const Json& at : a["attributes"]) {
    std::string args;
    // The separator goes in front of an argument unless args is still empty, so two values A and B
    // give "A", "B" and named arguments carry on the same list.
    for (const Json& v : at["arguments"]) args += (args.empty() ? "" : ", ") + ("\"" + Str(v) + "\"");
    if (at.contains("argumentsOmitted")) args += ", ... " + Str(at["argumentsOmitted"]) + " more";
    // items() gives keys as plain strings rather than JSON values, so they are escaped directly
    // instead of through Str.
    for (const auto& [k, v] : at["named"].items())
      args += (args.empty() ? "" : ", ") + Escaped(k) + " = \"" + Str(v) + "\"";
    std::string type = Str(at["type"]);
    // Keeps what follows the last dot: System.Reflection.AssemblyTitleAttribute is shown as
    // AssemblyTitleAttribute, and a name without a dot stays whole.
    if (const std::size_t dot = type.rfind('.'); dot != std::string::npos) type = type.substr(dot + 1);
    Line("attribute", type + "(" + args + ")" + (at["complete"].get<bool>() ? "" : " ..."));
  }
  Omitted(a, "attributes", "attributes");
  for (const Json& r : a["references"])
    Line("reference", Str(r["name"]) + " " + Str(r["version"]) +
                          (r["publicKeyToken"].is_null() ? ", no token" : ", token " + Str(r["publicKeyToken"])));
  Omitted(a, "references", "references");
}

// Prints the name and resources that both module formats have, then splits: a report with "soname"
// takes the ELF part and returns, and any other is read as a PE image. The split matters because
// "exports" is a list in the first and an object in the second.
void ModuleFacts(const Json& m) {
  Line("module", Str(m["format"]) + ", file " + Str(m["fileName"]));
  Line("name", m["name"].is_null() ? "(no name resource)" : Str(m["name"]) + " (" + Str(m["nameBytes"]) + " bytes)");
  // A resource marked "elsewhere" lives in another file, so its size and offset are not looked up.
  for (const Json& r : m["resources"])
    Line("resource", Str(r["name"]) + ": " +
                         (r.contains("elsewhere") ? "in " + Str(r["elsewhere"]) + ", not read"
                                                  : Str(r["bytes"]) + " bytes at " + Str(r["areaOffset"])) +
                         ", flags " + Str(r["flags"]));
  Omitted(m, "resources", "resources");
  if (m.contains("soname")) {
    Line("soname", Str(m["soname"]));
    for (const Json& n : m["needed"]) Line("needed", Str(n));
    Omitted(m, "needed", "needed libraries");
    // Follows the usual ELF notation: name@@version marks the default version of a symbol,
    // name@version any other.
    for (const Json& e : m["exports"])
      Line("export", Str(e["name"]) + (e["defaultVersion"].get<bool>() ? "@@" : "@") + Str(e["version"]));
    Omitted(m, "exports", "exports");
    // Each version brings its own leading space, so the list can follow the colon directly, as in
    // "libc.so.6: GLIBC_2.34".
    for (const Json& n : m["versionNeeds"]) {
      std::string versions;
      for (const Json& v : n["versions"]) versions += " " + Str(v);
      if (n.contains("versionsOmitted")) versions += " ... " + Str(n["versionsOmitted"]) + " more";
      Line("needs", Str(n["file"]) + ":" + versions);
    }
    Omitted(m, "versionNeeds", "version needs");
    return;
  }
  Line("image", "machine " + Str(m["machine"]) + ", characteristics " + Str(m["characteristics"]) + ", base " +
                    Str(m["imageBase"]) + ", DLL characteristics " + Str(m["dllCharacteristics"]));
  if (m.contains("exports")) {
    const Json& e = m["exports"];
    Line("exports", "DLL name bytes " + Str(e["dllNameHex"]) +
                        (e.contains("dllNameCharset") ? " (" + Str(e["dllNameCharset"]) + ")" : "") +
                        ", ordinal base " + Str(e["ordinalBase"]) + ", " + Str(e["functionCount"]) + " functions");
    for (const Json& n : e["names"]) Line("export", Str(n["name"]) + " ordinal " + Str(n["ordinal"]));
    Omitted(e, "names", "export names");
  }
  if (m.contains("version")) {
    const Json& v = m["version"];
    // The fixed block is optional even when there is a version resource; the translations and
    // string tables are read either way.
    if (v.contains("fixed"))
      Line("version", "file " + Str(v["fixed"]["fileVersion"]) + ", product " + Str(v["fixed"]["productVersion"]) +
                          ", OS " + Str(v["fixed"]["os"]) + ", type " + Str(v["fixed"]["fileType"]));
    for (const Json& t : v["translations"]) Line("language", Str(t["language"]) + ", code page " + Str(t["codePage"]));
    for (const Json& t : v["stringTables"])
      for (const Json& s : t["strings"]) std::printf("  %-18s %s\n", Str(s["key"]).c_str(), Str(s["value"]).c_str());
  }
  Line("signature", m["certificateTable"].get<bool>() ? "certificate table present" : "none");
  if (m.contains("assembly")) AssemblyFacts(m["assembly"]);
}

}  // namespace

void PrintInspectText(const Json& report) {
  Line("file", Str(report["file"]) + " (" + Str(report["kind"]) + ", " + Str(report["bytes"]) + " bytes)");
  if (report.contains("module")) ModuleFacts(report["module"]);
  if (report.contains("section")) {
    const Json& s = report["section"];
    Line("name", Str(s["name"]) + " (" + Str(s["nameBytes"]) + " bytes)");
    for (const Json& r : s["resources"])
      Line("resource", Str(r["name"]) + ": " + Str(r["bytes"]) + " bytes at " + Str(r["areaOffset"]) + ", flags " +
                           Str(r["flags"]));
    Omitted(s, "resources", "resources");
  }
  if (report.contains("packageBytes")) Line("package", Str(report["packageBytes"]) + " bytes");
  Line("stream", Str(report["streamBytes"]) + " bytes");
  if (report.contains("version")) Line("version", Str(report["version"]));
  // The canvas member also vouches for repeatOffset, layer and frames, which are read only under
  // it.
  if (report.contains("canvas")) {
    Line("canvas", Str(report["canvas"]["width"]) + " x " + Str(report["canvas"]["height"]) + ", repeat offset " +
                       Str(report["repeatOffset"]["x"]) + "," + Str(report["repeatOffset"]["y"]) + ", layer " +
                       Str(report["layer"]));
    Line("frames", std::to_string(report["frames"].size()) + " (frame table order)");
    for (const Json& f : report["frames"])
      std::printf("  %5s  %-10s x %-5s y %-5s delay %s ms\n", Str(f["frame"]).c_str(), Str(f["image"]).c_str(),
                  Str(f["x"]).c_str(), Str(f["y"]).c_str(), Str(f["delay"]).c_str());
  }
  // The heading counts the bitmaps left out as well: 100 listed and 20 omitted give 120.
  Line("bitmaps", (report.contains("bitmapsOmitted")
                       ? std::to_string(report["bitmaps"].size() + report["bitmapsOmitted"].get<std::size_t>())
                       : std::to_string(report["bitmaps"].size())) +
                      " (stored order)");
  for (const Json& b : report["bitmaps"]) {
    std::string chunks;
    if (b.contains("chunks"))
      for (const Json& c : b["chunks"]) chunks += " " + Str(c);
    // A bitmap without dimensions or a byte count still gets its row, with "-" in their place, so
    // its error line has a key above it.
    const std::string size = b.contains("width") ? Str(b["width"]) + " x " + Str(b["height"]) : "-";
    std::printf("  %-10s %8s bytes  %-10s%s\n", Str(b["key"]).c_str(),
                b.contains("bytes") ? Str(b["bytes"]).c_str() : "-", size.c_str(), chunks.c_str());
    if (b.contains("error")) std::printf("  %-10s FAIL %s\n", "", Str(b["error"]).c_str());
  }
  Omitted(report, "bitmaps", "bitmaps");
  // The identity checks are optional, but the relations list must be in the report.
  if (report.contains("identity")) Checks("identity", report["identity"]);
  Checks("relations", report["relations"]);
  Line("result", report["ok"].get<bool>() ? "everything holds" : "FAILED: see the checks above");
}

}  // namespace vistrelle::cli
