// Modules made by `vistrelle build` (stamped into the build's templates, the
// tool run with an empty PATH): loaded with dlopen, read back as files, and
// compared with what add_clip_module made.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "morvane/morvane.h"
#include "morvane_calls.hpp"
#include "test_support.hpp"
#include "module/elf/elf_file.hpp"
#include "format/png/png_writer.hpp"
#include "module/common/module_file.hpp"
#include "module/stamp/module_stamp.hpp"
#include "module/pe/pe_file.hpp"
#include "format/png/png.hpp"
#include "format/resource_section/resource_section.hpp"
#include "authoring/pack/clip_resource_section.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using GetNameFn = char* (*)();
using GetImagesFn = std::int32_t (*)(std::intptr_t*);

// The templates are looked for beside the tool's own executable, under the file name the library
// gives for each platform.
fs::path LinuxTemplate() { return ToolPath().parent_path() / ModuleTemplateFileName(ModulePlatform::Linux); }
fs::path WindowsTemplate() { return ToolPath().parent_path() / ModuleTemplateFileName(ModulePlatform::Windows); }

// The tool with nothing on PATH: no compiler, linker or other helper to find.
CommandResult Build(std::vector<std::string> args) {
  // The fixed words go in front of the caller's, so {"--name", "x"} runs env, PATH=, the tool,
  // build, --quiet, --name, x. With PATH empty, the tool has to be given by its own path. The
  // --quiet matters to tests that read stderr: those that expect a warning call RunCommand
  // themselves.
  args.insert(args.begin(), {"/usr/bin/env", "PATH=", ToolPath().string(), "build", "--quiet"});
  return RunCommand(args);
}

// A few-hundred-byte package: one small frame.
fs::path TinyFrame(const fs::path& dir) {
  // Four by three makes the twelve pixels the loop appends. The third channel climbs by 20 from 0
  // to 220, which still fits a byte, so no two pixels are equal.
  Image image{4, 3, {}};
  for (int i = 0; i < 12; ++i) image.rgba.insert(image.rgba.end(), {200, 40, static_cast<std::uint8_t>(i * 20), 255});
  const fs::path path = dir / "1.png";
  WriteFileBytes(path, EncodeFrame(image));
  return path;
}

// A section whose package is `size` bytes that no decoder takes (its first
// byte is no valid properties byte), for a module with a very large tail.
Bytes LargeSection(const std::string& name, std::size_t size) {
  // The size must be at least 1, because the first byte is overwritten below.
  Bytes package(size);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::uint8_t& b : package) b = static_cast<std::uint8_t>(random());
  package[0] = 0xFF;
  return ClipResourceSection(name, package);
}

// Owns one dlopen handle and calls the two exports through it. Copying is deleted because two
// owners would close the same handle twice. Check ok() before Name() or Frames(), which call the
// resolved pointers without testing them.
class Loaded {
 public:
  // RTLD_NOW resolves the module's references during the load, so a missing one fails here and not
  // at a later call. RTLD_LOCAL keeps its symbols out of the global scope, which matters because
  // every clip module exports the same two names.
  explicit Loaded(const fs::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      // A constructor cannot use the ASSERT macros, so the failure is recorded and both pointers
      // stay null, which makes ok() false and lets the test stop.
      ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
      return;
    }
    getName_ = reinterpret_cast<GetNameFn>(dlsym(handle_, "GetName"));
    getImages_ = reinterpret_cast<GetImagesFn>(dlsym(handle_, "GetImages"));
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool ok() const { return getName_ != nullptr && getImages_ != nullptr; }

  std::string Name() const {
    char* name = getName_();
    if (name == nullptr) return "<null>";
    // The text is copied before the module's block is released, so the returned string owns its
    // own storage.
    std::string text = name;
    MorvaneNameStringFree(name);
    return text;
  }
  // The frame count of a fresh image set, or -1 when GetImages fails.
  int Frames() const {
    std::intptr_t handle = 0;
    if (getImages_(&handle) != 1) return -1;
    MorvaneImageSet* set = MorvaneHandleTarget(handle);
    // The 7 is the length of "bitmaps", passed along with the key.
    const MorvaneValue* bitmaps = morvane_test::Find(MorvaneImageSetRoot(set), "bitmaps", 7);
    // A set without bitmaps gives -2, so a test can tell it from the -1 of a failed GetImages.
    const int frames = bitmaps == nullptr ? -2 : static_cast<int>(morvane_test::Count(bitmaps));
    // The set and the handle are given back separately: the target taken from the handle has a
    // release of its own.
    MorvaneImageSetRelease(set);
    MorvaneHandleFree(handle);
    return frames;
  }

 private:
  void* handle_;
  GetNameFn getName_ = nullptr;
  GetImagesFn getImages_ = nullptr;
};

// The directory is requested in a member initialiser, so TempDir runs once for each test, before
// its body.
class StampTest : public testing::Test {
 protected:
  fs::path dir_ = TempDir("stamp");
};

TEST_F(StampTest, TheCommandMakesTheBuildsDefaultModuleByteForByteEveryTime) {
  const fs::path first = dir_ / "a";
  const fs::path second = dir_ / "b";
  for (const fs::path& out : {first, second}) {
    fs::create_directories(out);
    // The output is a directory, so the tool picks the file name itself. The reads below expect it
    // to pick the file name of the build's default module.
    const CommandResult r =
        Build({"--settings", (ClipDir() / "clip.json").string(), (ClipDir() / "frames").string(), "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const Bytes made = ReadFileBytes(first / DefaultModulePath().filename());
  // The first comparison holds the command to what the build made, the second shows that a
  // repeated run changes nothing.
  EXPECT_EQ(made, ReadFileBytes(DefaultModulePath()));
  EXPECT_EQ(made, ReadFileBytes(second / DefaultModulePath().filename()));
  // Stamping touches only the tail: everything before the section is the template's.
  const Bytes templ = ReadFileBytes(LinuxTemplate());
  // The template's own section table tells where the tail begins. The loop below compares the
  // bytes up to that offset.
  const ElfFile templateElf = ReadElfFile(templ);
  const ElfSection* section = templateElf.FindSection(kResourceSectionName);
  ASSERT_NE(section, nullptr);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < section->offset; ++i) differing += made[i] != templ[i];
  // The SONAME's 255 bytes of room, the section table's offset, the
  // segment's two sizes and the base version's hash.
  EXPECT_LE(differing, 255u + 8 + 16 + 4);
}

TEST_F(StampTest, SmallAndVeryLargeModulesLoadAndAnswer) {
  const std::string tinyName = "tiny";
  ASSERT_EQ(Build({"--name", tinyName, TinyFrame(dir_).string(), "-o", dir_.string()}).exitCode, 0);
  const std::string bigName = "big clip";
  // 40u << 20 is 40 MiB, 41,943,040 bytes of package, while the tiny module's whole section stays
  // under 1 KiB.
  const Bytes bigSection = LargeSection(bigName, 40u << 20);
  WriteFileBytes(dir_ / "big.bin", bigSection);
  // A ready-made section replaces the frames here, and --name repeats the name stored in it.
  ASSERT_EQ(Build({"--name", bigName, "--section", (dir_ / "big.bin").string(), "-o", dir_.string()}).exitCode, 0);

  const fs::path tiny = dir_ / "tiny.so";
  const fs::path big = dir_ / "big clip.so";
  const Bytes tinyFile = ReadFileBytes(tiny);
  EXPECT_LT(FindModuleResourceSection(tinyFile).size(), 1024u);  // a few hundred bytes of package
  // The module may exceed the template by less than 1 KiB, so the tail has to be sized to its
  // content and not padded to a large fixed room.
  EXPECT_LT(tinyFile.size(), fs::file_size(LinuxTemplate()) + 1024);
  EXPECT_GT(fs::file_size(big), 40u << 20);
  const Bytes bigFile = ReadFileBytes(big);
  const auto carried = FindModuleResourceSection(bigFile);
  // The form of std::equal with both ends also compares lengths, so a section cut short or padded
  // would fail.
  EXPECT_TRUE(std::equal(carried.begin(), carried.end(), bigSection.begin(), bigSection.end()));
  {
    // The block unloads the module before the next one is opened.
    Loaded module(tiny);
    ASSERT_TRUE(module.ok());
    EXPECT_EQ(module.Name(), tinyName);
    EXPECT_EQ(module.Frames(), 1);
  }
  {
    Loaded module(big);
    ASSERT_TRUE(module.ok());
    // The name is still answered although the package cannot be decoded, so GetName must not
    // depend on the images.
    EXPECT_EQ(module.Name(), bigName);
    EXPECT_EQ(module.Frames(), -1);  // the package is no container
  }
  // Shrinking again: the inspect checks hold on the small module.
  const CommandResult inspect = RunCommand({ToolPath().string(), "inspect", tiny.string()});
  EXPECT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
}

TEST_F(StampTest, AGivenSectionNamesItsModule) {
  WriteFileBytes(dir_ / "s.bin", LargeSection("walk", 64));
  // No --name is given: the tool has to read "walk" from the section's name resource and build
  // both the file name and the SONAME from it. The trailing slash marks the output as a directory.
  const CommandResult named = Build({"--section", (dir_ / "s.bin").string(), "-o", dir_.string() + "/"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(ReadElfFile(ReadFileBytes(dir_ / "walk.so")).soname, "walk.so");
  // Another name gives a SONAME that the name resource contradicts: said.
  const CommandResult other = RunCommand({ToolPath().string(), "build", "--section", (dir_ / "s.bin").string(),
                                          "--name", "run", "-o", (dir_ / "run.so").string()});
  // The contradiction is only warned about: the command succeeds and the module is written.
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_NE(other.err.find("warning: --name \"run\" is not the name the section carries, \"walk\""), std::string::npos)
      << other.err;
  // A file named otherwise than the clip is said too, and -q says nothing on success.
  const CommandResult renamed = RunCommand({ToolPath().string(), "build", "--section", (dir_ / "s.bin").string(), "-o",
                                            (dir_ / "other.so").string()});
  EXPECT_NE(renamed.err.find("expect the module's file to be named walk.so"), std::string::npos) << renamed.err;
  // The previous command already wrote other.so, so --force is needed to replace it. The file name
  // still differs from the clip's, yet with --quiet stderr must stay empty.
  EXPECT_EQ(Build({"--section", (dir_ / "s.bin").string(), "--force", "-o", (dir_ / "other.so").string()}).err, "");
}

TEST_F(StampTest, ANameAtTheLengthLimitFitsTheSonameAndOneMoreIsRefused) {
  std::string name;
  while (name.size() + 3 <= 251) name += "\xE7\x8B\x90";  // 83 three-byte characters
  // The 83 characters take 249 bytes and these two make 251. With ".so" that is 254, and the
  // terminating zero fills the 255 bytes of room the template has for its SONAME.
  name += "ab";
  ASSERT_EQ(name.size(), 251u);
  ASSERT_EQ(Build({"--name", name, TinyFrame(dir_).string(), "-o", dir_.string()}).exitCode, 0);
  const fs::path module = dir_ / (name + ".so");
  EXPECT_EQ(ReadElfFile(ReadFileBytes(module)).soname, name + ".so");
  {
    Loaded loaded(module);
    ASSERT_TRUE(loaded.ok());
    // The name comes back whole through the export as well, so the limit cuts neither the SONAME
    // nor the name resource.
    EXPECT_EQ(loaded.Name(), name);
    EXPECT_EQ(loaded.Frames(), 1);
  }
  const CommandResult inspect = RunCommand({ToolPath().string(), "inspect", module.string()});
  EXPECT_EQ(inspect.exitCode, 0) << inspect.out;

  // One byte more makes 252. The output gets a short name of its own, so the refusal can only come
  // from the clip name and not from a file name too long for the file system.
  const CommandResult longer =
      Build({"--name", name + "c", TinyFrame(dir_).string(), "-o", (dir_ / "long.so").string()});
  EXPECT_NE(longer.exitCode, 0);
  EXPECT_NE(longer.err.find("bad clip name"), std::string::npos) << longer.err;
  EXPECT_FALSE(fs::exists(dir_ / "long.so"));
}

TEST_F(StampTest, WindowsModulesPassInspectAndStampTheSameBytesTwice) {
  if (!fs::exists(WindowsTemplate())) GTEST_SKIP() << "no Windows template in this build (mingw-w64 missing)";
  // The clip's name is taken from the Linux module's file name without its extension, and the DLL
  // is expected under the same name.
  const std::string name = DefaultModulePath().stem().string();
  Bytes made[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path out = dir_ / std::to_string(i);
    fs::create_directories(out);
    const CommandResult r = Build({"--target", "windows", "--settings", (ClipDir() / "clip.json").string(),
                                   (ClipDir() / "frames").string(), "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    made[i] = ReadFileBytes(out / (name + ".dll"));
  }
  // Equal bytes from two runs mean that nothing which varies between runs, such as the time or the
  // output path, gets into the file.
  EXPECT_EQ(made[0], made[1]);
  const CommandResult inspect = RunCommand({ToolPath().string(), "inspect", (dir_ / "0" / (name + ".dll")).string()});
  EXPECT_EQ(inspect.exitCode, 0) << inspect.out;
  const PeFile pe = ReadPeFile(made[0]);
  ASSERT_TRUE(pe.exports.has_value());
  // Vectors are compared in order, and that order counts: a PE export name table has to be sorted
  // for lookup by name to work.
  EXPECT_EQ(pe.exports->names, (std::vector<std::string>{"GetImages", "GetName"}));
  ASSERT_TRUE(pe.version.has_value());
  EXPECT_EQ(pe.version->stringTables.at(0).strings.size(), 11u);

  // A large section grows the image; every header still describes it.
  const Bytes bigSection = LargeSection("big", 24u << 20);
  WriteFileBytes(dir_ / "big.bin", bigSection);
  ASSERT_EQ(Build({"--target", "windows", "--name", "big", "--section", (dir_ / "big.bin").string(), "-o",
                   dir_.string()})
                .exitCode,
            0);
  const Bytes big = ReadFileBytes(dir_ / "big.dll");
  const PeFile bigPe = ReadPeFile(big);
  const auto carried = PeSectionBytes(big, *bigPe.FindSection(kResourceSectionName));
  EXPECT_TRUE(std::equal(carried.begin(), carried.end(), bigSection.begin(), bigSection.end()));
  EXPECT_EQ(bigPe.sections.back().name, ".rsrc");
  // The last section's raw data must end exactly at the end of the file, with nothing after it and
  // nothing cut off. Widening to 64 bits before the addition keeps the sum from wrapping.
  EXPECT_EQ(std::uint64_t{bigPe.sections.back().rawOffset} + bigPe.sections.back().rawSize, big.size());
}

TEST_F(StampTest, TheOutputsNameChoosesTheTargetAndAContradictionIsRefused) {
  const bool windows = fs::exists(WindowsTemplate());
  const std::string frame = TinyFrame(dir_).string();
  // Built, with the platform the name asks for, without --target.
  for (const auto& [file, pe] : {std::pair{"Walk.so", false}, {"Walk.dll", true}, {"Walk.DLL", true}}) {
    // Without a Windows template only the .so case runs, so the test stays useful in a build
    // without mingw-w64.
    if (pe && !windows) continue;
    const fs::path out = dir_ / file;
    const CommandResult r = Build({"--name", "Walk", frame, "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << file << r.err;
    const Bytes made = ReadFileBytes(out);
    EXPECT_EQ(IsPeFile(made), pe) << file;
    EXPECT_EQ(IsElfFile(made), !pe) << file;
    // Each output is removed again, because the checks at the end take any Walk.so or Walk.dll as
    // written by a refused command.
    fs::remove(out);
  }
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  // Options that contradict each other on the command line exit with 2. A template of the wrong
  // platform exits with 1, since that shows only once the file has been looked at.
  const std::vector<Case> cases = {
      {{"--target", "linux", "-o", (dir_ / "Walk.dll").string()}, 2, "--target linux contradicts the output"},
      {{"--target", "windows", "-o", (dir_ / "Walk.so").string()}, 2, "that of a linux module (.so)"},
      {{"--template", LinuxTemplate().string(), "-o", (dir_ / "Walk.dll").string()},
       1,
       "is a linux template, not a windows one as the output's name .dll asks"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--name", "Walk", frame});
    const CommandResult r = Build(args);
    EXPECT_EQ(r.exitCode, c.exit) << c.message << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A refused command must leave no output behind, whichever of the two names it was given.
  EXPECT_FALSE(fs::exists(dir_ / "Walk.dll"));
  EXPECT_FALSE(fs::exists(dir_ / "Walk.so"));
}

// A name with no Big5 form is refused with the flag that makes it, and inspect
// finds the code page the module was built with without being told.
TEST_F(StampTest, InspectFindsTheExportNamesCodePage) {
  if (!fs::exists(WindowsTemplate())) GTEST_SKIP() << "no Windows template in this build (mingw-w64 missing)";
  const std::string frame = TinyFrame(dir_).string();
  const fs::path dll = dir_ / "café.dll";
  // Without --export-charset the DLL name is converted to BIG5, which has no é, so the build must
  // stop before it writes the file.
  const CommandResult refused = Build({"--name", "café", frame, "-o", dll.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("has no BIG5 form"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("e.g. --export-charset CP1252"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dll));

  ASSERT_EQ(Build({"--name", "café", frame, "-o", dll.string(), "--export-charset", "CP1252"}).exitCode, 0);
  // Inspect is not told the code page. It has to find CP1252 from the name bytes and report it
  // both as JSON and as text.
  const CommandResult json = RunCommand({ToolPath().string(), "inspect", "--json", dll.string()});
  EXPECT_EQ(json.exitCode, 0) << json.out;
  EXPECT_NE(json.out.find("\"dllNameCharset\": \"CP1252\""), std::string::npos) << json.out;
  const CommandResult text = RunCommand({ToolPath().string(), "inspect", dll.string()});
  EXPECT_NE(text.out.find("ok    export-dll-name      the export directory names the DLL \\<clip name>.dll in CP1252, "
                          "not BIG5 (built with --export-charset CP1252)"),
            std::string::npos)
      << text.out;
  // Bytes of no code page at all still fail the check, and say what they are.
  Bytes bytes = ReadFileBytes(dll);
  const Bytes name = {0x5C, 0x63, 0x61, 0x66, 0xE9, 0x2E, 0x64, 0x6C, 0x6C};  // "\\café.dll" in CP1252
  // The search finds the stored name by its bytes, so the test need not know where the export
  // directory lies.
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  // Index 4 is the E9 that stands for é, after the backslash and "caf". The name keeps its length,
  // so nothing else in the file moves.
  at[4] = 0x81;  // no character in CP1252 nor any other code page tried
  WriteFileBytes(dll, bytes);
  const CommandResult damaged = RunCommand({ToolPath().string(), "inspect", dll.string()});
  EXPECT_EQ(damaged.exitCode, 1);
  // The nine bytes are expected in hexadecimal, with 81 where E9 stood, because they cannot be
  // shown as text.
  EXPECT_NE(damaged.out.find("FAIL  export-dll-name      the DLL name bytes are 5C636166812E646C6C"), std::string::npos)
      << damaged.out;
}

TEST_F(StampTest, BadTemplatesAreRefusedByWhatIsWrongAndNothingIsWritten) {
  const Bytes linux = ReadFileBytes(LinuxTemplate());
  // The first 1200 bytes still begin as an ELF file, so the refusal has to come from an offset
  // that points past the cut and not from the file type.
  WriteFileBytes(dir_ / "truncated.so", Bytes(linux.begin(), linux.begin() + 1200));
  WriteFileBytes(dir_ / "frame.png", ReadFileBytes(ClipDir() / "frames" / "1.png"));
  Bytes noSection = linux;
  // Rename the section: the file is still an ELF module, but no template.
  const ElfFile elf = ReadElfFile(linux);
  // The last section of the template is the one searched for section names.
  const ElfSection* names = &elf.sections.back();
  // The bound i + 8 keeps the eight-character view inside the section. One letter changes,
  // .clipres to .kclipres without its c, that is .klipres, so the length stays and no offset needs
  // adjusting.
  for (std::size_t i = names->offset; i + 8 <= names->offset + names->size; ++i)
    if (std::string_view(reinterpret_cast<const char*>(&noSection[i]), 8) == ".clipres") noSection[i + 1] = 'k';
  WriteFileBytes(dir_ / "renamed.so", noSection);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case breaks one thing and expects the message that names it. A finished clip module is
  // refused too, since it already carries a clip.
  std::vector<Case> cases = {
      {{"--template", (dir_ / "frame.png").string()}, "neither an ELF nor a PE file"},
      {{"--template", (dir_ / "truncated.so").string()}, "outside the file"},
      {{"--template", (dir_ / "renamed.so").string()}, "no .clipres section"},
      {{"--template", DefaultModulePath().string()}, "a clip module"},
      {{"--template", LinuxTemplate().string(), "--target", "windows"}, "is a linux template, not a windows one"},
      {{"--template", LinuxTemplate().string(), "--sign-cert", "c.pem", "--sign-key", "k.pem"},
       "signing applies to Windows modules only"},
  };
  // The signing cases need a Windows template, as signing is refused for Linux modules before the
  // certificate or key matters.
  if (fs::exists(WindowsTemplate())) {
    cases.push_back({{"--template", WindowsTemplate().string(), "--target", "linux"}, "not a linux one"});
    // Files that are there (read by osslsigncode only) and one that is not.
    WriteFileBytes(dir_ / "c.pem", {'c'});
    WriteFileBytes(dir_ / "k.pem", {'k'});
    const std::string cert = (dir_ / "c.pem").string();
    const std::string key = (dir_ / "k.pem").string();
    // Certificate and key both exist here, so the missing program is the only thing left to
    // complain about.
    cases.push_back({{"--template", WindowsTemplate().string(), "--sign-cert", cert, "--sign-key", key,
                      "--osslsigncode", (dir_ / "missing").string()},
                     "osslsigncode is not installed"});
    cases.push_back({{"--template", WindowsTemplate().string(), "--sign-cert", cert, "--sign-key",
                      (dir_ / "absent.pem").string()},
                     "--sign-key " + (dir_ / "absent.pem").string() + ": no such file"});
    // A signing tool that fails with several lines: they are said on one line.
    const fs::path failing = dir_ / "failing-signer";
    // The script writes one line to stdout and one to stderr and exits with 3. The expected
    // message shows both streams and the status, joined by " | " on one line.
    const std::string script = "#!/bin/sh\necho 'cannot sign'\necho 'second line' >&2\nexit 3\n";
    WriteFileBytes(failing, Bytes(script.begin(), script.end()));
    // A newly written file has no execute permission, and without it the script could not be run
    // as the signing tool.
    fs::permissions(failing, fs::perms::owner_all);
    cases.push_back({{"--template", WindowsTemplate().string(), "--sign-cert", cert, "--sign-key", key,
                      "--osslsigncode", failing.string()},
                     "(osslsigncode exit status 3): cannot sign | second line\n"});
    cases.push_back({{"--template", WindowsTemplate().string(), "--sign-cert", "c.pem"}, "needs both"});
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The extension .mod is neither .so nor .dll, so the output's name asks for no platform and
    // the refusal comes from the template or the options.
    args.insert(args.end(), {"--name", "clip", TinyFrame(dir_).string(), "-o", (dir_ / "out.mod").string()});
    const CommandResult r = Build(args);
    EXPECT_NE(r.exitCode, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one output path, so a file left by one of them would also fail those after
    // it.
    EXPECT_FALSE(fs::exists(dir_ / "out.mod")) << c.message;
  }
}

}  // namespace
}  // namespace vistrelle::test
