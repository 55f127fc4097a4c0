// The tool on clip modules in their original form, compiled here with Mono's
// C# compiler around the default package: inspect shows and checks them,
// extract gives the stored bytes, preview renders them, load points at a
// native build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assembly_fixture.hpp"
#include "test_support.hpp"
#include "tiny_assembly.hpp"
#include "module/common/module_resources.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

// Serves as the assembly name, the bytes of the name resource and the stem of the module files, so
// the tests below compare against one value throughout.
const std::string kClipName = DefaultClipName();

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would run on. It expands to two statements, so it belongs on
// a line of its own in the test body, not under an unbraced if.
#define REQUIRE_FIXTURES()                                                                 \
  if (!CSharpCompiler()) GTEST_SKIP() << "mcs (Debian package mono-mcs) is not installed"; \
  if (!fs::exists(DefaultPackagePath())) GTEST_SKIP() << "the default package is not built"

FixtureResource Package() { return {std::string(kPackageResourceName), DefaultPackage()}; }
// With `linked` set, the assembly only refers to the name in a file beside it; the bytes are not
// inside the module.
FixtureResource Name(bool linked = false) {
  return {std::string(kNameResourceName), Bytes(kClipName.begin(), kClipName.end()), linked};
}

// Every file of a folder with its bytes, by name.
std::vector<std::pair<std::string, Bytes>> Contents(const fs::path& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& e : fs::directory_iterator(dir))
    files.emplace_back(e.path().filename().string(), ReadFileBytes(e.path()));
  // directory_iterator gives no particular order, so the list is sorted before it is compared.
  // Names are unique within a folder, so the name alone decides the order.
  std::sort(files.begin(), files.end());
  return files;
}

// One way to lay out the assembly, with the PE format inspect must report for it. The tag labels
// the build, the failure trace and the output paths, so it must differ between the forms of one
// test.
struct Form {
  const char* tag;
  AssemblyFixture fixture;
  const char* format;
};

// The bare package is extracted and rendered first, and those results are the yardstick: each
// module form must then give the same files, plus the name, and the same picture.
TEST(AssemblyForm, InspectExtractAndPreviewAsForNativeModules) {
  REQUIRE_FIXTURES();
  const fs::path dir = TempDir("assembly-form");
  // What the package alone gives: the frames and config as stored, and the render.
  ASSERT_EQ(Tool({"extract", "-q", DefaultPackagePath().string(), "-o", (dir / "package").string()}).exitCode, 0);
  // The tool adds the extension itself: `package.sheet` given here is read back below as
  // `package.sheet.png`.
  ASSERT_EQ(Tool({"preview", "-q", "--format", "png", DefaultPackagePath().string(), "-o",
                  (dir / "package").string() + ".sheet"})
                .exitCode,
            0);
  const Bytes sheet = ReadFileBytes(dir / "package.sheet.png");
  // A bare package holds no clip name, while extract on a module also writes it as name.txt. The
  // entry is added by hand and the list sorted again, since Contents returns sorted lists and the
  // comparison goes by position.
  auto expected = Contents(dir / "package");
  expected.emplace_back("name.txt", Bytes(kClipName.begin(), kClipName.end()));
  std::sort(expected.begin(), expected.end());

  // The forms vary the order of the two resources, the PE width and the presence of a foreign
  // resource; none of these may change what extract or preview gives.
  const Form forms[] = {
      {"x64", {kClipName, true, {Package(), Name()}}, "PE32+"},
      {"anycpu-name-first", {kClipName, false, {Name(), Package()}}, "PE32"},
      {"extra-resource", {kClipName, true, {{"DllTemplate.Images.notes", {'x'}}, Package(), Name()}}, "PE32+"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.tag);
    const auto module = BuildAssemblyFixture(f.fixture, f.tag);
    ASSERT_TRUE(module);

    const CommandResult inspect = Tool({"inspect", "--json", module->string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    const Json report = Json::parse(inspect.out);
    EXPECT_EQ(report["kind"], "assembly module");
    EXPECT_EQ(report["module"]["format"], f.format);
    EXPECT_EQ(report["module"]["name"], kClipName);
    EXPECT_EQ(report["module"]["resources"].size(), f.fixture.resources.size());
    const Json& assembly = report["module"]["assembly"];
    EXPECT_EQ(assembly["name"], kClipName);
    EXPECT_EQ(assembly["version"], "1.0.4.0");
    EXPECT_EQ(assembly["culture"], "");
    EXPECT_TRUE(assembly["publicKeyToken"].is_null());
    EXPECT_EQ(assembly["moduleName"], kClipName + ".dll");
    ASSERT_EQ(assembly["references"].size(), 2u);
    // Checks that do not hold fall into two groups: a required one is a failure, any other is only
    // a remark that leaves the exit code at 0.
    std::vector<std::string> failed, noted;
    for (const Json& c : report["identity"]) {
      if (c["holds"].get<bool>()) continue;
      (c["required"].get<bool>() ? failed : noted).push_back(c["name"].get<std::string>());
    }
    EXPECT_TRUE(failed.empty()) << report["identity"].dump(1);
    // What the compiler cannot make is reported, not held against the module.
    EXPECT_NE(std::find(noted.begin(), noted.end(), "exports"), noted.end());
    EXPECT_EQ(std::find(noted.begin(), noted.end(), "assembly-attributes"), noted.end());
    // Compares two truths: the remark must be there exactly when the form is not x64. Only x64 has
    // the package first, the name second and nothing else; the swapped order and the extra
    // resource must both be remarked on.
    EXPECT_EQ(std::find(noted.begin(), noted.end(), "resource-rows") != noted.end(), std::string(f.tag) != "x64");
    for (const Json& r : report["relations"])
      EXPECT_TRUE(r["holds"].get<bool>() || !r["required"].get<bool>()) << r.dump();

    const fs::path out = dir / f.tag;
    const CommandResult extract = Tool({"extract", "-q", module->string(), "-o", out.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    // Equality covers the set of files as well as their bytes, so the foreign resource of the
    // third form must not turn up as a file of its own.
    EXPECT_EQ(Contents(out), expected);

    // The suffix is joined as text because the `/` of a path would put the sheet inside the
    // extracted folder.
    const CommandResult preview =
        Tool({"preview", "-q", "--format", "png", module->string(), "-o", (dir / f.tag).string() + ".sheet"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_EQ(ReadFileBytes(dir / (std::string(f.tag) + ".sheet.png")), sheet);
  }
}

// A module of many references is summarised: the first rows, then how many
// more there are, in the JSON report and the text one alike.
TEST(AssemblyForm, InspectSummarisesALongListPastItsCount) {
  // Only the package is needed: this assembly is put together by BuildTinyAssembly, without the C#
  // compiler, so REQUIRE_FIXTURES would skip the test needlessly.
  if (!fs::exists(DefaultPackagePath())) GTEST_SKIP() << "the default package is not built";
  TinyAssembly a;
  a.name = kClipName;
  a.resources = {{std::string(kNameResourceName), Bytes(kClipName.begin(), kClipName.end())},
                 {std::string(kPackageResourceName), DefaultPackage()}};
  // Well past the limit on listed rows: of 5000 references, 1000 are shown and 5000 - 1000 = 4000
  // are counted as omitted.
  a.references = 5000;
  const fs::path module = TempDir("many-references") / (kClipName + ".dll");
  WriteFileBytes(module, BuildTinyAssembly(a));

  const CommandResult json = Tool({"inspect", "--json", module.string()});
  const Json report = Json::parse(json.out);
  const Json& assembly = report["module"]["assembly"];
  EXPECT_EQ(assembly["references"].size(), 1000u);
  EXPECT_EQ(assembly["referencesOmitted"], 4000);
  // The omitted count appears only for a list that was cut; the two resources fit, so their key
  // must be absent.
  EXPECT_FALSE(report["module"].contains("resourcesOmitted"));

  const CommandResult text = Tool({"inspect", module.string()});
  EXPECT_NE(text.out.find("4000 more references, not listed"), std::string::npos) << text.out.substr(0, 2000);
  // Leaves fewer than 100 lines for all the rest of the report beside the 1000 listed references.
  EXPECT_LT(std::count(text.out.begin(), text.out.end(), '\n'), 1100);
}

// inspect must still write a whole report while exiting with 1, whereas extract must stop before
// it creates anything.
TEST(AssemblyForm, ALinkedNameIsReportedAndNotRead) {
  REQUIRE_FIXTURES();
  const auto module = BuildAssemblyFixture({kClipName, true, {Package(), Name(true)}}, "linked");
  ASSERT_TRUE(module);
  const CommandResult inspect = Tool({"inspect", "--json", module->string()});
  EXPECT_EQ(inspect.exitCode, 1);
  const Json report = Json::parse(inspect.out);
  const Json& rows = report["module"]["resources"];
  const auto name =
      std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["name"] == kNameResourceName; });
  ASSERT_NE(name, rows.end());
  // The name stands second in the fixture, index 1 counted from zero, which is the number in the
  // file's name.
  EXPECT_EQ((*name)["elsewhere"], "file \"resource1.bin\"");
  // Looks a check up by name. A missing one is recorded as a failure and returned as true, so the
  // EXPECT_FALSE calls below cannot pass merely because the check is gone.
  const auto check = [&](const char* which) {
    for (const Json& c : report["identity"])
      if (c["name"] == which) return c["holds"].get<bool>();
    ADD_FAILURE() << "no check " << which;
    return true;
  };
  EXPECT_FALSE(check("resources"));
  EXPECT_FALSE(check("name-resource"));
  EXPECT_EQ(report["streamBytes"], DefaultStream().size());  // the package is still read and checked

  // A path inside the fresh folder that does not exist yet, so its absence afterwards shows that
  // extract made nothing.
  const fs::path out = TempDir("assembly-linked") / "out";
  const CommandResult extract = Tool({"extract", module->string(), "-o", out.string()});
  EXPECT_EQ(extract.exitCode, 1);
  EXPECT_NE(extract.err.find("lies in file \"resource1.bin\""), std::string::npos) << extract.err;
  EXPECT_FALSE(fs::exists(out));
}

// The advice must carry this module's own path, so that the user can run the command as printed.
TEST(AssemblyForm, LoadSaysItCannotRunAndPointsAtANativeBuild) {
  REQUIRE_FIXTURES();
  const auto module = BuildAssemblyFixture({kClipName, true, {Package(), Name()}}, "load");
  ASSERT_TRUE(module);
  const CommandResult load = Tool({"load", module->string()});
  EXPECT_EQ(load.exitCode, 1);
  EXPECT_NE(load.err.find("original assembly form"), std::string::npos) << load.err;
  EXPECT_NE(load.err.find("vistrelle build --from " + module->string()), std::string::npos) << load.err;
}

// The first match in table order wins. A missing version block and a missing key both give
// "(none)", which then shows up readably in the failed comparison.
std::string VersionString(const PeFile& pe, const std::string& key) {
  if (pe.version)
    for (const auto& table : pe.version->stringTables)
      for (const auto& [k, v] : table.strings)
        if (k == key) return v;
  return "(none)";
}

TEST(AssemblyForm, BuildFromMakesANativeModuleWithTheSamePackageAndName) {
  REQUIRE_FIXTURES();
  // What a host gets from the default module, which carries the same package.
  const CommandResult reference = Tool({"load", "--json", DefaultModulePath().string()});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  Json expected = Json::parse(reference.out);
  // The entry about the module itself differs from one module to another, so it is dropped here
  // and from each result below; everything else has to match.
  expected.erase("module");

  const fs::path dir = TempDir("build-from");
  const Form forms[] = {
      {"x64", {kClipName, true, {Package(), Name()}}, "PE32+"},
      {"anycpu-extra", {kClipName, false, {Name(), {"Other.Thing", {'x'}}, Package()}}, "PE32"},
  };
  for (const Form& f : forms) {
    const auto original = BuildAssemblyFixture(f.fixture, std::string("from-") + f.tag);
    ASSERT_TRUE(original);
    // Typed as std::string so that `==` below compares text; with plain character pointers it
    // would compare addresses.
    for (const std::string target : {"linux", "windows"}) {
      SCOPED_TRACE(std::string(f.tag) + " -> " + target);
      const fs::path out = dir / f.tag / target;
      fs::create_directories(out);
      // The trailing slash names a folder, leaving the file name to the tool: the clip name with
      // .so or .dll, as the next path expects.
      const CommandResult build =
          Tool({"build", "-q", "--from", original->string(), "--target", target, "-o", out.string() + "/"});
      ASSERT_EQ(build.exitCode, 0) << build.err;
      const fs::path module = out / (kClipName + (target == "linux" ? ".so" : ".dll"));
      ASSERT_TRUE(fs::exists(module)) << module;

      // The package bytes and the name, unchanged, in a module of our own form.
      const Bytes built = ReadFileBytes(module);
      const ModuleResources resources = ReadModuleResources(built);
      const auto package = resources.Data(kPackageResourceName);
      EXPECT_TRUE(Bytes(package.begin(), package.end()) == DefaultPackage());
      const auto name = resources.Data(kNameResourceName);
      EXPECT_EQ(std::string(name.begin(), name.end()), kClipName);
      const CommandResult inspect = Tool({"inspect", "--json", module.string()});
      EXPECT_EQ(inspect.exitCode, 0) << inspect.out;
      EXPECT_EQ(Json::parse(inspect.out)["kind"], target == "linux" ? "ELF module" : "PE module");

      // A Windows module ends its round here with `continue`; only the Linux one goes on to be
      // loaded.
      if (target == "windows") {
        // The original's company and copyright go into the new version block.
        const PeFile pe = ReadPeFile(built);
        EXPECT_EQ(VersionString(pe, "CompanyName"), "Old Clips Ltd");
        EXPECT_EQ(VersionString(pe, "LegalCopyright"), "\u00A9 Old Clips");
        continue;
      }
      // It loads here and gives the host what the default module gives.
      const CommandResult load = Tool({"load", "--json", module.string()});
      ASSERT_EQ(load.exitCode, 0) << load.err;
      Json got = Json::parse(load.out);
      got.erase("module");
      // ordered_json keeps keys in insertion order and compares them in that order, so the fields
      // must also come in the same sequence.
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(AssemblyForm, BuildFromRefusesWhatWouldChangeTheClip) {
  REQUIRE_FIXTURES();
  // The name is linked here for every case, yet the first three must exit with 2: unsuitable
  // arguments are refused ahead of the module's own defect, which gives 1.
  const auto original = BuildAssemblyFixture({kClipName, true, {Package(), Name(true)}}, "from-refused");
  ASSERT_TRUE(original);
  // All cases share this path, so a file left by one would also fail the ones after it.
  const fs::path out = TempDir("build-from-refused") / "x.so";
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* part;
  } cases[] = {
      {{"--name", "other"}, 2, "--name does not apply"},
      {{"--delay", "40"}, 2, "unchanged"},
      {{(ClipDir() / "frames" / "1.png").string()}, 2, "only one of them"},
      {{}, 1, "lies in file \"resource1.bin\""},  // the name is linked, not in the module
  };
  for (const auto& c : cases) {
    // The case's arguments follow the common ones; the last case adds none, which leaves a plain
    // build that only the linked name can stop.
    std::vector<std::string> args = {"build", "--from", original->string(), "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = Tool(args);
    EXPECT_EQ(r.exitCode, c.exit) << c.part << ": " << r.err;
    EXPECT_NE(r.err.find(c.part), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.part;
  }
}

}  // namespace
}  // namespace vistrelle::test
