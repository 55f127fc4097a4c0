// vistrelle build: frames and clip settings in, a clip module out, stamped
// into a prebuilt module template; no compiler, linker or other tool is run
// (osslsigncode only when signing is asked for).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cli_util.hpp"
#include "input/clip_options.hpp"
#include "input/merged_settings.hpp"
#include "input/packed_inputs.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "input/clip_file.hpp"
#include "output/commit.hpp"
#include "output/writer.hpp"
#include "cli/utf8_path.hpp"
#include "module/common/charset_text.hpp"
#include "authoring/pack/clip_resource_section.hpp"
#include "common/error.hpp"
#include "module/stamp/module_signing.hpp"
#include "module/stamp/module_stamp.hpp"
#include "common/quoted.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

struct BuildOptions {
  ClipOptions clip;
  std::string section;
  std::string from;
  std::string target;
  std::string templateFile;
  std::string output;
  std::string package;
  std::string resources;
  std::string exportCharset;  // AddExportCharsetOption gives the default
  std::string signCert;
  std::string signKey;
  std::string signPassFile;
  std::vector<std::string> signTimestampUrls;
  std::string signTsaCert;
  std::string signTsaKey;
  std::string signTsaTime;
  std::string osslsigncode;
};

std::string Utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

struct Template {
  fs::path path;
  std::vector<std::uint8_t> bytes;
  ModulePlatform platform = ModulePlatform::Linux;
};

bool OutputIsFolder(const std::string& output) {
  std::error_code ec;
  return output != kStandardOutput && (EndsWithSeparator(output) || fs::is_directory(PathFromUtf8(output), ec));
}

// The platform an output file's name asks for: a .dll is a Windows module, a
// .so a Linux one (any case); nullopt for other names, folders and "-".
std::optional<ModulePlatform> PlatformOfOutput(const std::string& output) {
  if (output == kStandardOutput || OutputIsFolder(output)) return std::nullopt;
  std::string ext = Utf8(PathFromUtf8(output).extension());
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".dll") return ModulePlatform::Windows;
  if (ext == ".so") return ModulePlatform::Linux;
  return std::nullopt;
}

Template LoadTemplate(const BuildOptions& o) {
  std::optional<ModulePlatform> wanted;
  if (o.target == "linux") wanted = ModulePlatform::Linux;
  if (o.target == "windows") wanted = ModulePlatform::Windows;
  // Without --target the output's name says which; with it, the two agree.
  const std::optional<ModulePlatform> named = PlatformOfOutput(o.output);
  if (wanted && named && *wanted != *named)
    throw UsageError("--target " + o.target + " contradicts the output " + Quoted(o.output) +
                     ", whose name is that of a " + ModulePlatformName(*named) + " module (" + ModuleSuffix(*named) +
                     ")");
  const bool fromOutputName = !wanted && named;
  if (!wanted) wanted = named;
  Template t;
  if (!o.templateFile.empty()) {
    t.path = PathFromUtf8(o.templateFile);
  } else {
    const ModulePlatform platform = wanted.value_or(HostModulePlatform());
    const std::optional<fs::path> found = FindModuleTemplate(platform);
    if (!found) {
      // One line: every error line is printed with its control characters escaped.
      std::string where;
      for (const fs::path& folder : ModuleTemplateFolders()) where += (where.empty() ? "" : ", ") + Utf8(folder);
      throw std::runtime_error("no " + std::string(ModulePlatformName(platform)) + " module template (" +
                               ModuleTemplateFileName(platform) + ") in any of: " + where +
                               "; build it with `cmake --build <build folder> --target " +
                               (platform == ModulePlatform::Windows ? "module_template_windows"
                                                                    : "module_template_linux") +
                               "` (the Windows one needs mingw-w64), install it, or give --template FILE");
    }
    t.path = *found;
  }
  t.bytes = ReadFile(t.path);
  try {
    t.platform = CheckModuleTemplate(t.bytes);
  } catch (Error& e) {
    e.withFile(Utf8(t.path));
    throw;
  }
  if (wanted && *wanted != t.platform)
    throw std::runtime_error(Utf8(t.path) + " is a " + ModulePlatformName(t.platform) + " template, not a " +
                             ModulePlatformName(*wanted) + " one" +
                             (fromOutputName ? std::string(" as the output's name ") + ModuleSuffix(*wanted) + " asks"
                                             : ""));
  return t;
}

SigningSettings Signing(const BuildOptions& o, ModulePlatform platform) {
  SigningSettings s;
  s.certificate = PathFromUtf8(o.signCert);
  s.key = PathFromUtf8(o.signKey);
  s.passwordFile = PathFromUtf8(o.signPassFile);
  s.timestampUrls = o.signTimestampUrls;
  s.tsaCertificate = PathFromUtf8(o.signTsaCert);
  s.tsaKey = PathFromUtf8(o.signTsaKey);
  s.tsaTime = o.signTsaTime;
  s.osslsigncode = PathFromUtf8(o.osslsigncode);
  if (!s.requested()) return s;
  if (platform != ModulePlatform::Windows) throw std::runtime_error("signing applies to Windows modules only");
  CheckSigningSettings(s);
  if (!FindOsslsigncode(s))
    throw std::runtime_error(
        "signing was asked for, but osslsigncode is not installed (Debian: apt-get install osslsigncode)" +
        std::string(o.osslsigncode.empty() ? "" : ": no " + o.osslsigncode));
  return s;
}

// The stamped bytes signed through a private folder of the system's
// temporary files, removed again whatever happens.
std::vector<std::uint8_t> Signed(const std::vector<std::uint8_t>& module, const SigningSettings& signing) {
  std::random_device rd;
  fs::path folder;
  for (int attempt = 0; attempt < 16 && folder.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("vistrelle-sign-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) folder = candidate;
  }
  if (folder.empty()) throw std::runtime_error("cannot make a temporary folder to sign in");
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder};
  WriteNewFile(folder / "unsigned.dll", module, "the module to sign");
  SignModuleFile(folder / "unsigned.dll", folder / "signed.dll", signing);
  return ReadFile(folder / "signed.dll");
}

// A Windows module's export directory names the DLL in one code page; a name
// that has no form in it is refused before any frame is read, with one that has.
void CheckExportCharset(const std::string& name, ModulePlatform platform, const std::string& charset) {
  if (platform != ModulePlatform::Windows || EncodeInCharset("\\" + name + ".dll", charset)) return;
  std::string suggestion;
  for (const char* other : {"CP1252", "CP1250", "CP1251", "CP1253", "CP1254", "CP932", "CP936", "CP949", "UTF-8"})
    if (EncodeInCharset(name, other)) {
      suggestion = other;
      break;
    }
  throw std::runtime_error("the clip name " + Quoted(name) + " has no " + charset +
                           " form for the Windows export directory's DLL name; give --export-charset with a code "
                           "page that has one, e.g. --export-charset " +
                           suggestion + " (inspect finds it again)");
}

// --from carries the package unchanged: what would change the clip's content
// does not apply, and the name is the module's own.
void CheckFromOptions(const ClipOptions& c) {
  if (c.name) throw UsageError("--from keeps the module's own name: --name does not apply");
  if (!c.settings.empty() || !c.delays.empty() || c.fps || c.layer || c.repeatOffsetX || c.repeatOffsetY ||
      !c.positions.empty() || !c.canvas.empty() || c.tag || !c.onlyLayers.empty())
    throw UsageError(
        "--from carries the module's package unchanged: settings, delay, fps, layer, offset, position, "
        "canvas, tag and layer-filter options do not apply");
}

int RunBuild(const BuildOptions& o) {
  const int sources = int{!o.section.empty()} + int{!o.clip.inputs.empty()} + int{!o.from.empty()};
  if (sources > 1) throw UsageError("give frames, --section or --from, only one of them");
  if (sources == 0) throw UsageError("no frames given (nor --section or --from)");
  if (!o.section.empty() && !o.package.empty())
    throw UsageError("--package needs frames or --from: a given --section is stamped as it is");
  if (!o.from.empty()) CheckFromOptions(o.clip);
  const Template templ = LoadTemplate(o);
  const SigningSettings signing = Signing(o, templ.platform);
  // The name names the output in a folder; an extracted folder may carry it.
  MergedSettings merged = MergeSettings(o.clip);
  ClipSettings given = merged.settings;
  std::optional<ModuleSource> from;
  if (!o.from.empty()) {
    from = ReadModuleSource(PathFromUtf8(o.from));
    CheckClipName(from->name);
    given.name = from->name;
    // The original's version block, unless the flags say otherwise.
    if (!o.clip.company && from->company) given.company = *from->company;
    if (!o.clip.copyright && from->copyright) given.copyright = *from->copyright;
  }
  // A given section is stamped as it is, damaged or not (test modules are
  // made so); its name resource names the module unless --name does (then
  // the module disagrees with itself, which inspect reports: test modules do
  // that to have SONAMEs of their own).
  std::vector<std::uint8_t> section;
  if (!o.section.empty()) {
    section = ReadFile(PathFromUtf8(o.section));
    std::optional<std::string> stored;
    try {
      const ResourceSection rows(section);  // the entry below points into it
      if (const ResourceEntry* entry = rows.Find(kNameResourceName))
        stored.emplace(entry->data.begin(), entry->data.end());
    } catch (const Error& e) {
      if (!o.clip.name) {
        Error hinted(e.layer(), e.detail() + "; give --name to stamp it as it is", e.offset(), e.record());
        throw hinted.withFile(o.section);
      }
    }
    if (!o.clip.name && stored) given.name = *stored;
    if (o.clip.name && stored && *o.clip.name != *stored && !Flags().quiet)
      std::fprintf(stderr, "vistrelle build: warning: --name %s is not the name the section carries, %s\n",
                   Quoted(*o.clip.name).c_str(), Quoted(*stored).c_str());
  }
  if (o.clip.name || !given.name.empty()) CheckClipName(given.name);
  if (!given.name.empty()) CheckExportCharset(given.name, templ.platform, o.exportCharset);
  auto outputFor = [&](const std::string& name) {
    if (!OutputIsFolder(o.output)) return o.output;
    return Utf8(PathFromUtf8(o.output) / PathFromUtf8(name + ModuleSuffix(templ.platform)));
  };
  auto targetsFor = [&](const std::string& output) {
    std::vector<std::string> targets = {output};
    for (const std::string* t : {&o.package, &o.resources})
      if (!t->empty()) targets.push_back(*t);
    return targets;
  };
  // Refused before any frame is read, when the name is known.
  if (!given.name.empty()) CheckOutputTargets(targetsFor(outputFor(given.name)), Flags().force);

  std::optional<PackedInputs> packed;
  ClipSettings settings = given;
  if (!o.clip.inputs.empty()) {
    packed = PackClipInputs(o.clip, std::move(merged), "build");
    std::vector<std::uint8_t>().swap(packed->packed.stream);  // never written
    settings = packed->settings;
  }
  if (settings.name.empty())
    throw std::runtime_error("the module needs the clip name: give --name or \"Name\" in the settings");
  const std::string output = outputFor(settings.name);
  const std::string fileName = settings.name + ModuleSuffix(templ.platform);
  if (packed) {
    section = ClipResourceSection(settings.name, packed->packed.package);
  } else if (from) {
    section = ClipResourceSection(settings.name, from->package);
  }

  CheckExportCharset(settings.name, templ.platform, o.exportCharset);
  ModuleIdentityStamp identity;
  identity.name = settings.name;
  identity.company = settings.company;
  identity.copyright = settings.copyright;
  identity.exportCharset = o.exportCharset;
  std::vector<std::uint8_t> module;
  try {
    module = StampModule(templ.bytes, identity, section);
  } catch (Error& e) {
    // The settings' faults are no fault of the template's.
    if (e.layer() == Layer::ModuleFile) e.withFile(Utf8(templ.path));
    throw;
  }
  if (signing.requested()) module = Signed(module, signing);

  std::vector<OutputRequest> outputs{{output, module, true}};
  if (!o.package.empty()) outputs.push_back({o.package, packed ? packed->packed.package : from->package});
  if (!o.resources.empty()) outputs.push_back({o.resources, section});
  // The module's folder is made when missing, as preview makes its pair's.
  CreatedFolders created;
  if (output != kStandardOutput) created.Create(PathFromUtf8(output).parent_path());
  WriteOutputs(outputs, Flags().force);
  created.Keep();

  if (!Flags().quiet && output != kStandardOutput && Utf8(PathFromUtf8(output).filename()) != fileName)
    std::fprintf(stderr, "vistrelle build: warning: hosts and inspect expect the module's file to be named %s\n",
                 Escaped(fileName).c_str());
  if (!Flags().quiet) {
    std::fprintf(InfoStream(), "built %s (%s%s", Escaped(output).c_str(), ModulePlatformName(templ.platform),
                 signing.requested() ? ", signed" : "");
    if (packed)
      std::fprintf(InfoStream(), ", %zu frame%s, %zu-byte package", packed->frames, packed->frames == 1 ? "" : "s",
                   packed->packed.package.size());
    if (from) std::fprintf(InfoStream(), ", the %zu-byte package of %s", from->package.size(), o.from.c_str());
    std::fprintf(InfoStream(), ")\n");
  }
  return 0;
}

}  // namespace

Runner AddBuildCommand(CLI::App& root) {
  auto o = std::make_shared<BuildOptions>();
  CLI::App* sub =
      root.add_subcommand("build",
                          "Build a clip module from frames (everything pack takes), stamped into a module template");
  AddClipOptions(sub, o->clip, false, "");
  sub->add_option("-o,--output", o->output,
                  "the module file to write, or a folder (one that is there, or DIR/, made when missing) for "
                  "<name>.so/.dll ('-': standard output)")
      ->check(OutputPathArgument())
      ->required();
  sub->add_option("--target", o->target,
                  "linux or windows (default: the output's name, .dll or .so, else the template's, else this system)")
      ->check(CLI::IsMember({"linux", "windows"}));
  sub->add_option("--template", o->templateFile, "the module template (default: found beside the tool)");
  sub->add_option(
      "--section", o->section,
      "stamp this resource section as it is instead of packing frames (its name resource names the module unless --name is given)");
  sub->add_option("--from", o->from,
                  "make a native module from a clip module in any form (the original assembly form too): the same "
                  "package bytes and name; company and copyright from its version block where it has one");
  sub->add_option("--package", o->package, "also write the package")->check(OutputPathArgument());
  sub->add_option("--resources", o->resources, "also write the module's resource section")->check(OutputPathArgument());
  AddExportCharsetOption(sub, o->exportCharset,
                         "code page of the Windows export directory's DLL name, as iconv names it");
  sub->add_option("--sign-cert", o->signCert, "sign a Windows module: PEM certificate chain");
  sub->add_option("--sign-key", o->signKey, "sign a Windows module: PEM private key");
  sub->add_option("--sign-pass-file", o->signPassFile, "a file holding the key's password");
  sub->add_option("--sign-timestamp-url", o->signTimestampUrls, "RFC 3161 time-stamp server (repeat for more)")
      ->allow_extra_args(false);
  sub->add_option("--sign-tsa-cert", o->signTsaCert, "offline time stamps: the authority's PEM certificate chain");
  sub->add_option("--sign-tsa-key", o->signTsaKey, "offline time stamps: the authority's PEM private key");
  sub->add_option("--sign-tsa-time", o->signTsaTime, "offline time stamps: the time stamped (Unix time)");
  sub->add_option("--osslsigncode", o->osslsigncode, "the osslsigncode to sign with (default: found on PATH)");
  return [o] { return RunBuild(*o); };
}

}  // namespace vistrelle::cli
