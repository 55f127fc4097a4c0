// `vistrelle pack` and `vistrelle inspect`, run as the real tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "png_reference.hpp"
#include "tiny_pe.hpp"
#include "test_support.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/container/container.hpp"
#include "format/image_set/image_set.hpp"
#include "format/png/png.hpp"
#include "module/common/charset_text.hpp"
#include "format/resource_section/resource_section.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

// Drives the command-line tool as a separate process and checks what it leaves behind: the exit
// code, the text on stdout and stderr, and the files it wrote. The pack tests put frames and
// settings into a temporary folder, run the tool, then decode the package with the project's own
// readers, or compare listings to see that a refused run wrote nothing. The inspect tests go the
// other way: they build or damage a file with the project's writers and look for the matching
// entry in the JSON or text report. Small helpers make frames that can be told apart by their red
// value, and the two fixtures supply the folders.
const std::string kDefaultName = DefaultClipName();

fs::path Frames() { return ClipDir() / "frames"; }
fs::path Settings() { return ClipDir() / "clip.json"; }

// The exit code is an EXPECT, so the report is still parsed when it differs. The JSON is taken
// from stdout for failing files as well, so a run that prints no valid JSON makes Json::parse
// throw, which gtest counts as a failure of the calling test.
Json InspectJson(const fs::path& file, int expectedExit) {
  const CommandResult r = Tool({"inspect", "--json", file.string()});
  EXPECT_EQ(r.exitCode, expectedExit) << r.err << r.out;
  return Json::parse(r.out);
}

// Every pixel is (red, 10, 20, 255), so the red value alone tells which source image a decoded
// bitmap came from. Solid(3, 2, 100) holds 3 * 2 * 4 = 24 bytes. Widening `w` to size_t first
// keeps the pixel count from wrapping in 32 bits.
Image Solid(std::uint32_t w, std::uint32_t h, std::uint8_t red) {
  Image image{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) image.rgba.insert(image.rgba.end(), {red, 10, 20, 255});
  return image;
}

void WritePng(const fs::path& path, const Image& image) { WriteFileBytes(path, EncodeFrame(image)); }

void WriteText(const fs::path& path, const std::string& text) { WriteFileBytes(path, Bytes(text.begin(), text.end())); }

// Every file under `dir`, by name.
std::vector<std::string> Listing(const fs::path& dir) {
  // Folders are listed too, as the iterator yields them as entries. The paths are relative and
  // sorted because directory iteration has no fixed order; without the sort two listings of the
  // same tree could compare unequal.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// An empty list fails, since the loop would otherwise pass without checking a thing. A check that
// does not hold is accepted when it is marked as not required. ASSERT_TRUE leaves only this
// helper, so the calling test runs on.
void ExpectAllHold(const Json& checks, const std::string& what) {
  ASSERT_TRUE(checks.is_array()) << what;
  EXPECT_FALSE(checks.empty()) << what;
  for (const Json& c : checks)
    EXPECT_TRUE(c["holds"].get<bool>() || !c["required"].get<bool>()) << what << ": " << c.dump();
}

// Members are initialised in the order they are declared, so `dir_` has to stay first: the other
// three paths are built from it. They are only names; no file exists there until a test or the
// tool writes one.
class PackTest : public testing::Test {
 protected:
  fs::path dir_ = TempDir("cli");
  fs::path package_ = dir_ / "clip.lzma";
  fs::path resources_ = dir_ / "resources.bin";
  fs::path stream_ = dir_ / "clip.stream";
};

// A 37-byte GIF asks for 256 MiB canvases: under a 300 MB address-space
// limit the tool says in words that memory ran out and on which input,
// never a bare "std::bad_alloc" or std::terminate's abort.
// gcc names a sanitizer build with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VISTRELLE_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test is nested rather than joined to the #elif, because a compiler without
// that operator could not parse the call even behind a false `defined`.
#define VISTRELLE_SANITIZED_BUILD 1
#endif
#endif

TEST_F(PackTest, OutOfMemoryIsReportedInWordsWithTheInput) {
#ifdef VISTRELLE_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#else
  Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 0x00, 0x20, 0x00, 0x20, 0x80, 0, 0, 0,    0,    0, 255, 255,
               255, 0x2C, 0,   0,   0,   0,   1,    0,    1,    0,    0x00, 2, 2, 0x44, 0x01, 0, 0x3B};
  WriteFileBytes(dir_ / "huge.gif", gif);
  // The limit set in the shell is inherited across `exec`, which replaces the shell with the tool.
  // The exit code and stderr seen here are therefore the tool's own, not a shell's account of a
  // child that died.
  const CommandResult r =
      RunCommand({"/bin/sh", "-c",
                  "ulimit -v 300000 && exec '" + ToolPath().string() + "' pack --delay 10 --name x -o '" +
                      package_.string() + "' '" + (dir_ / "huge.gif").string() + "'"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("vistrelle pack: out of memory while working on"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("huge.gif"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
  // Running out of memory must not leave a partial package at the output path.
  EXPECT_FALSE(fs::exists(package_));
#endif
}

TEST_F(PackTest, DefaultFramesGiveTheBuiltPackageAndInspectClean) {
  const CommandResult r =
      Tool({"pack", "--quiet", "--name", kDefaultName, "--output", package_.string(), "--resources",
            resources_.string(), "--stream", stream_.string(), "--settings", Settings().string(), Frames().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // A folder in natural order, and the build's explicit list of ten files, give the same bytes.
  EXPECT_EQ(ReadFileBytes(package_), DefaultPackage());
  // The --stream output is exactly what decompressing the package yields, so both outputs of one
  // run carry the same object graph.
  EXPECT_EQ(ReadFileBytes(stream_), DecompressPackage(DefaultPackage()));
  const Bytes section = ReadFileBytes(resources_);
  const ResourceSection table(section);
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].name, kPackageResourceName);
  EXPECT_EQ(Bytes(table.entries()[0].data.begin(), table.entries()[0].data.end()), DefaultPackage());
  EXPECT_EQ(table.entries()[1].name, kNameResourceName);
  EXPECT_EQ(std::string(table.entries()[1].data.begin(), table.entries()[1].data.end()), kDefaultName);
  EXPECT_EQ(table.entries()[1].flags, kResourcePublic);

  // The package and its decompressed stream must give the same report apart from `kind`, so one
  // set of expectations runs over both.
  for (const auto& [file, kind] : {std::pair{package_, "package"}, std::pair{stream_, "object-graph stream"}}) {
    const Json report = InspectJson(file, 0);
    EXPECT_EQ(report["kind"], kind);
    EXPECT_TRUE(report["ok"].get<bool>());
    EXPECT_EQ(report["version"], "1.0.4.0");
    EXPECT_EQ(report["canvas"], (Json{{"width", 300}, {"height", 300}}));
    ASSERT_EQ(report["frames"].size(), 10u);
    std::vector<std::string> keys;
    for (const Json& b : report["bitmaps"]) {
      keys.push_back(b["key"]);
      EXPECT_EQ(b["width"], 300);
      EXPECT_EQ(b["chunks"], (Json{"IHDR", "gAMA", "IDAT", "IEND"}));
    }
    // The bitmaps come in text order, where "10.png" sorts before "2.png". Playing order is held
    // by the frame list instead, which is why the tenth frame, index 9, is the one that names
    // "10.png".
    EXPECT_EQ(keys, (std::vector<std::string>{"1.png", "10.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png",
                                              "8.png", "9.png"}));
    EXPECT_EQ(report["frames"][9]["image"], "10.png");
    ExpectAllHold(report["relations"], kind);
  }
}

TEST_F(PackTest, FolderFramesGoInNaturalOrderAndFlagsOverrideTheSettings) {
  // The names are chosen so that natural and text order differ: natural order is 1, 2, 10, text
  // order would be 1, 10, 2. The upper-case extension of the first frame must be accepted as well.
  const fs::path frames = dir_ / "frames";
  fs::create_directories(frames);
  WritePng(frames / "walk_10.png", Solid(3, 2, 100));
  WritePng(frames / "walk_2.png", Solid(3, 2, 20));
  WritePng(frames / "walk_1.PNG", Solid(3, 2, 10));
  WritePng(frames / ".walk_0.png", Solid(3, 2, 0));  // hidden: left out
  WriteText(frames / "notes.txt", "not a frame");
  // Name and Delay are given again as flags below and must lose to them. Layer has no flag in that
  // run, so the 2 has to come through from this file.
  WriteText(dir_ / "clip.json", R"({"Name": "from file", "Delay": 5, "Layer": 2})");

  // One --delay may carry a comma list while --position is repeated once per frame; both are
  // matched to the frames after sorting. The 6x6 canvas is just large enough: the third frame is
  // 3x2 at 3,4 and ends at 6,6.
  const CommandResult r = Tool({"pack", "--name", "walk", "--delay", "7,8,9", "--settings",
                                (dir_ / "clip.json").string(), "--canvas", "6x6", "--position", "1,2", "--position",
                                "0,0", "--position", "3,4", "--output", package_.string(), frames.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 frames"), std::string::npos) << r.out;  // not quiet: one summary line
  // Centiseconds are the usual mix-up.
  EXPECT_NE(r.err.find("warning: --delay gives a delay of 7 ms: delays are milliseconds; did you mean 70?"),
            std::string::npos)
      << r.err;

  const ObjectGraph graph = DecodeImageSet(ReadFileBytes(package_));
  const ClipConfig config = ParseConfig(graph.root().Find(kConfigKey)->text());
  EXPECT_EQ(config.layer, 2);
  ASSERT_EQ(config.frames.size(), 3u);
  // The source names are gone: frames are renumbered from 1 and their bitmaps called "1.png" and
  // so on. The first frame gets the first position, 1,2, and the first delay, 7.
  EXPECT_EQ(config.frames[0], (FrameEntry{1, "1.png", 1, 2, 7}));
  EXPECT_EQ(config.frames[2], (FrameEntry{3, "3.png", 3, 4, 9}));
  // The red values in natural order of the source names: walk_1 has 10, walk_2 has 20, walk_10 has
  // 100. Text order would give 10, 100, 20 and fail at the second frame.
  const std::uint8_t reds[] = {10, 20, 100};
  for (int i = 0; i < 3; ++i) {
    const GraphValue* png = graph.root().Find(kBitmapsKey)->Find(std::to_string(i + 1) + ".png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(DecodeBitmap(png->bitmap()), Solid(3, 2, reds[i])) << "frame " << i + 1;
  }

  // --fps is one delay, over the settings file's.
  ASSERT_EQ(Tool({"pack", "-q", "-f", "--fps", "12", "--settings", (dir_ / "clip.json").string(), "-o",
                  package_.string(), frames.string()})
                .exitCode,
            0);
  // 12 frames per second is 1000 / 12 = 83.3 ms, stored as the whole number 83 for every frame. A
  // 5 here would mean that the settings file had won.
  const ObjectGraph timed = DecodeImageSet(ReadFileBytes(package_));
  for (const FrameEntry& f : ParseConfig(timed.root().Find(kConfigKey)->text()).frames) EXPECT_EQ(f.delay, 83);
}

TEST_F(PackTest, TakesThePngFormsPaintProgramsWrite) {
  const fs::path frames = dir_ / "forms";
  fs::create_directories(frames);
  // Each form starts from the PngForm defaults and changes one or two properties, so a failure
  // points to the feature named by its index.
  std::vector<PngForm> forms(6);
  forms[0].colour = PngColour::Palette;
  forms[0].transparency = true;
  forms[1].colour = PngColour::Grey;
  forms[1].bitDepth = 16;
  forms[2].colour = PngColour::Rgb;
  forms[2].interlaced = true;
  forms[3].colour = PngColour::GreyAlpha;
  forms[3].extraChunks = true;
  forms[4].bitDepth = 16;  // RGBA
  forms[5].severalIdats = true;
  std::vector<Image> expected;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const Bytes png = WriteTestPng(forms[i]);
    WriteFileBytes(frames / ("frame" + std::to_string(i + 1) + ".png"), png);
    Image reference;
    // The expected pixels come from the test's reference decoder, not from the decoder that reads
    // the package below, so an error in the latter cannot hide by appearing on both sides.
    ASSERT_TRUE(ReferenceDecode(png, reference)) << i;
    // Pixels are four bytes with alpha last. Where alpha is 0 the packed bitmap holds black, so
    // the reference is changed to match: (200, 50, 7, 0) becomes (0, 0, 0, 0), while (200, 50, 7,
    // 1) keeps its colour.
    for (std::size_t p = 0; p < reference.rgba.size(); p += 4)
      if (reference.rgba[p + 3] == 0) reference.rgba[p] = reference.rgba[p + 1] = reference.rgba[p + 2] = 0;
    expected.push_back(std::move(reference));
  }
  // No --name is given and the run must still succeed: a name is demanded only once --resources is
  // asked for, as the end of the next test shows.
  const CommandResult r = Tool({"pack", "--quiet", "--output", package_.string(), frames.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ObjectGraph graph = DecodeImageSet(ReadFileBytes(package_));
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const GraphValue* png = graph.root().Find(kBitmapsKey)->Find(std::to_string(i + 1) + ".png");
    ASSERT_NE(png, nullptr);
    // The stored chunks are the same four whatever the source had, so a palette, extra chunks or
    // split image data must not show through in the package.
    EXPECT_EQ(PngChunkSequence(png->bitmap()), (std::vector<std::string_view>{"IHDR", "gAMA", "IDAT", "IEND"}));
    EXPECT_EQ(DecodeBitmap(png->bitmap()), expected[i]) << "form " << i + 1;
  }
}

TEST_F(PackTest, BadInputIsRefusedByNameWithNoOutputLeft) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  WriteText(dir_ / "text.png", "hello, not a PNG");
  // Half of a real frame still starts with the PNG signature, so it has to be refused as damaged
  // PNG data and not as "not a PNG", which is what text.png is for.
  Bytes cut = ReadFileBytes(Frames() / "1.png");
  cut.resize(cut.size() / 2);
  WriteFileBytes(dir_ / "cut.png", cut);
  WritePng(dir_ / "small.png", Solid(4, 4, 1));
  WritePng(dir_ / "small2.png", Solid(4, 4, 2));
  WriteText(dir_ / "broken.json", "{\"Delay\": ");
  WriteText(dir_ / "typo.json", "{\"delay\": 80}");
  // 300,000 arrays deep: once a stack overflow inside the JSON library.
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  WriteText(dir_ / "deep.json", R"({"Positions":)" + deep + "}");
  WriteText(dir_ / "deep-sheet.json", R"({"frames":)" + deep + R"(,"meta":{}})");
  WriteText(dir_ / "comma.json", "{\n  \"Delay\": 80\n  \"Layer\": 1\n}");
  // One file serves two cases. With three frames the two delays do not fit and "Delay" is named;
  // with two frames they do fit, and the single position is what is refused.
  WriteText(dir_ / "counts.json", "{\"Delay\": [80, 90], \"Positions\": [[0, 0]]}");
  const std::string frame1 = (Frames() / "1.png").string();
  const std::string frame2 = (Frames() / "2.png").string();
  const std::string small = (dir_ / "small.png").string();

  // `args` go after the common flags, and every string in `expect` must occur somewhere on stderr.
  // They are fragments, so the wording around them may change freely.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expect;  // all of them in the message
  } cases[] = {
      {"not a PNG", {(dir_ / "text.png").string()}, {"text.png", "not a PNG"}},
      {"damaged PNG", {frame1, (dir_ / "cut.png").string()}, {"cut.png: PNG data"}},
      {"different sizes", {frame1, frame2, small}, {"small.png", "different sizes"}},
      {"larger than the canvas", {"--canvas", "4x3", small, (dir_ / "small2.png").string()}, {"small.png", "canvas"}},
      {"empty folder", {empty.string()}, {"empty", "no PNG frames"}},
      {"missing file", {(dir_ / "absent.png").string()}, {"absent.png"}},
      {"folder among files", {empty.string(), frame1}, {"empty", "only input"}},
      {"empty name", {"--name", "", frame1}, {"clip name", "empty"}},
      {"name with a separator", {"--name", "a/b", frame1}, {"clip name", "path separator"}},
      {"reserved name", {"--name", "Con.txt", frame1}, {"clip name", "reserves"}},
      // Syntax errors in this tool's words, where an editor shows them.
      {"settings cut short",
       {"--settings", (dir_ / "broken.json").string(), frame1},
       {"broken.json", "not valid JSON: the text ends before the JSON is complete"}},
      {"settings without a comma",
       {"--settings", (dir_ / "comma.json").string(), frame1},
       {"comma.json", "not valid JSON at line 3, column 3: unexpected \"Layer\""}},
      {"unknown setting",
       {"--settings", (dir_ / "typo.json").string(), frame1},
       {"typo.json", "unknown setting \"delay\" (did you mean \"Delay\"?)", "Repeat_Offset_X", "letter case counts"}},
      {"delay count",
       {"--delay", "1", "--delay", "2", frame1, frame2, frame1},
       {"--delay gives 2 delays for 3 frames"}},
      {"delay count of the settings",
       {"--settings", (dir_ / "counts.json").string(), frame1, frame2, frame1},
       {"counts.json: \"Delay\" gives 2 delays for 3 frames"}},
      {"position count of the settings",
       {"--settings", (dir_ / "counts.json").string(), frame1, frame2},
       {"counts.json: \"Positions\" gives 1 positions for 2 frames"}},
      {"settings nested too deep", {"--settings", (dir_ / "deep.json").string(), frame1}, {"nest deeper than 64"}},
      {"sheet nested too deep", {(dir_ / "deep-sheet.json").string()}, {"sprite sheet", "nest deeper than 64"}},
      {"bad delay", {"--delay", "0", frame1}, {"delay 0"}},
      {"bad position", {"--position", "1;2", frame1}, {"--position"}},
      {"layer beyond 32 bits", {"--layer", "99999999999", frame1}, {"--layer 99999999999"}},
      // Checked as the Windows version block would take them.
      {"company not UTF-8", {"--company", "\xFF\xFE", frame1}, {"--company", "not UTF-8"}},
      {"copyright too long", {"--copyright", std::string(70000, 'c'), frame1}, {"too long"}},
      {"repeat offset beyond 32 bits", {"--repeat-offset-y", "-2147483649", frame1}, {"--repeat-offset-y"}},
      {"resource folder missing",
       {"--resources", (dir_ / "no" / "such" / "r.bin").string(), "--name", "x", frame1},
       {"r.bin"}},
  };
  // Taken after all inputs are written and before the first run. All cases share the folder and
  // must all fail, so this one listing stays the right answer throughout the loop.
  const std::vector<std::string> before = Listing(dir_);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", "--quiet", "--output", package_.string()};
    // A name and the resources unless the case gives its own.
    const auto has = [&](const char* flag) { return std::find(c.args.begin(), c.args.end(), flag) != c.args.end(); };
    // Without a default name, asking for resources would itself be refused and hide the fault a
    // case is about. A flag the case brings is not added again, so that a case such as the empty
    // name is tested alone.
    if (!has("--name")) args.insert(args.end(), {"--name", "walk"});
    if (!has("--resources")) args.insert(args.end(), {"--resources", resources_.string()});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = Tool(args);
    EXPECT_NE(r.exitCode, 0) << c.name;
    // The exact code is left open, but a refusal must be non-zero and below 100; a higher value is
    // taken as a crash rather than an error the tool handled.
    EXPECT_LT(r.exitCode, 100) << c.name << ": not an orderly exit: " << r.err;
    for (const std::string& part : c.expect) EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
    // Comparing the whole tree, not just the two output paths, also catches temporary files left
    // next to them.
    EXPECT_EQ(Listing(dir_), before) << c.name << ": left files behind";
  }
  // Neither the flags nor a settings file give a name here, and resources need one. The message
  // has to mention the flag that would supply it.
  const CommandResult nameless = Tool({"pack", "--resources", resources_.string(), frame1});
  EXPECT_NE(nameless.exitCode, 0);
  EXPECT_NE(nameless.err.find("--name"), std::string::npos) << nameless.err;
  EXPECT_EQ(Listing(dir_), before);
}

// A copy of the default module under `dir`, damaged by `damage`.
fs::path DamagedModule(const fs::path& dir, const std::string& name, const std::function<void(Bytes&)>& damage) {
  // The damage is done to a copy in memory, so the built module that other tests read stays as it
  // is.
  Bytes bytes = ReadFileBytes(DefaultModulePath());
  damage(bytes);
  const fs::path path = dir / name;
  WriteFileBytes(path, bytes);
  return path;
}

// Overwrites the first match in place and shifts nothing, so offsets elsewhere in the file stay
// valid as long as both strings have the same length, as ".clipres" and ".clipreZ" do. A longer
// `to` would run over the bytes that follow. When `from` is absent the ASSERT returns before the
// copy could write at end().
void Rewrite(Bytes& bytes, const std::string& from, const std::string& to) {
  const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end()) << from;
  std::copy(to.begin(), to.end(), at);
}

// Skipping in SetUp skips the test body too, so every test on this fixture depends on the built
// module, including those that make their own files. `dir_` is a member and already exists when
// SetUp runs.
class InspectTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(DefaultModulePath())) GTEST_SKIP() << "the default module is not built";
  }
  fs::path dir_ = TempDir("inspect");
};

TEST_F(InspectTest, DefaultModuleHoldsItsIdentity) {
  const Json report = InspectJson(DefaultModulePath(), 0);
  EXPECT_EQ(report["kind"], "ELF module");
  EXPECT_EQ(report["module"]["name"], kDefaultName);
  // The soname is the clip's name plus ".so", so the module's identity is checked against the name
  // it was built with and not only against itself.
  EXPECT_EQ(report["module"]["soname"], kDefaultName + ".so");
  EXPECT_EQ(report["packageBytes"], DefaultPackage().size());
  ExpectAllHold(report["identity"], "identity");
  ExpectAllHold(report["relations"], "relations");

  const CommandResult text = Tool({"inspect", DefaultModulePath().string()});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("everything holds"), std::string::npos) << text.out;
  // In ELF symbol versioning a double @ marks the default version, the one a linker picks when
  // none is asked for.
  EXPECT_NE(text.out.find("GetImages@@VISTRELLE_1.0.4.0"), std::string::npos) << text.out;
}

TEST_F(InspectTest, WindowsModuleIdentityFromItsExportsAndVersionBlock) {
  TinyPeLayout layout;
  // The resources are the ones really built for the default clip; only the PE file around them is
  // made up here, which lets the Windows checks run without a Windows build.
  layout.clipres = ReadFileBytes(DefaultResourcesPath());
  // "\<name>.dll" in the export-name code page, as the Windows build writes the export directory.
  const std::optional<std::string> dllName =
      EncodeInCharset("\\" + kDefaultName + ".dll", std::string(kExportNameCharset));
  // The conversion yields no value when the name has characters outside that code page. Stopping
  // here matters, as the next line dereferences the optional.
  ASSERT_TRUE(dllName) << "the default clip's name has no " << kExportNameCharset << " form";
  layout.dllName.assign(dllName->begin(), dllName->end());
  const std::string fileName = kDefaultName + ".dll";
  // Going through u8string states that the name's bytes are UTF-8, so the UTF-16 result does not
  // depend on the platform's narrow encoding, as a path made from a plain string could.
  layout.fileName = fs::path(std::u8string(fileName.begin(), fileName.end())).u16string();
  const fs::path dll = dir_ / (kDefaultName + ".dll");
  WriteFileBytes(dll, BuildTinyPe(layout));
  const Json report = InspectJson(dll, 0);
  EXPECT_EQ(report["kind"], "PE module");
  ExpectAllHold(report["identity"], "identity");
  EXPECT_EQ(report["module"]["exports"]["names"][1], (Json{{"name", "GetName"}, {"ordinal", 1}}));

  // The same bytes under another name: the file name no longer matches the clip's.
  const fs::path renamed = dir_ / "other.dll";
  fs::copy_file(dll, renamed);
  // One required check now fails, which is enough to turn the exit code from 0 to 1.
  const Json wrong = InspectJson(renamed, 1);
  EXPECT_FALSE(wrong["ok"].get<bool>());
  // Exactly two checks may fail. "file-name" fails because of the new name. "signed" fails without
  // being required: the same bytes gave exit code 0 under the right name. All others must still
  // hold, which shows that the checks do not affect each other.
  for (const Json& c : wrong["identity"])
    EXPECT_EQ(c["holds"].get<bool>(), c["name"] != "file-name" && c["name"] != "signed") << c.dump();
}

TEST_F(InspectTest, DamageNamesTheLayerAndOffset) {
  const Bytes& package = DefaultPackage();
  Bytes halfPackage(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(package.size() / 2));
  WriteFileBytes(dir_ / "half.lzma", halfPackage);
  const Bytes stream = DecompressPackage(package);
  // The cut is made after decompression, so the container is not involved and the error has to
  // come from the object-graph layer, where half.lzma must fail in the container.
  WriteFileBytes(dir_ / "half.stream", Bytes(stream.begin(), stream.begin() + 5000));
  WriteText(dir_ / "notes.txt", "just some text");
  // Dropping the last 4096 bytes leaves the headers intact but makes them point past the end of
  // the file.
  const fs::path cutModule = DamagedModule(dir_, "cut.so", [](Bytes& b) { b.resize(b.size() - 4096); });
  // Only the section's name changes, so the ELF file still reads well and the lookup by name is
  // what fails.
  const fs::path renamed = DamagedModule(dir_, "renamed.so", [](Bytes& b) { Rewrite(b, ".clipres", ".clipreZ"); });
  // Here the section is found and its contents are refused, so the error must name the resource
  // section and not the module file around it.
  const fs::path badMagic = DamagedModule(dir_, "magic.so", [](Bytes& b) { Rewrite(b, "VCLIPRS1", "VCLIPRS9"); });

  const struct {
    fs::path file;
    std::vector<std::string> expect;
  } cases[] = {
      {dir_ / "half.lzma", {"package container", "offset 0x"}},
      {dir_ / "half.stream", {"object-graph stream", "offset 0x"}},
      {dir_ / "notes.txt", {"not a clip module (.so, .dll), a package, a resource section or an object-graph stream"}},
      {cutModule, {"module file (offset 0x", "outside the file"}},
      {renamed, {"module file", "no .clipres section"}},
      {badMagic, {"resource section", "offset 0x"}},
      {dir_, {"is a folder, not a file"}},
      {dir_ / "absent.lzma", {"cannot open", "absent.lzma"}},
  };
  for (const auto& c : cases) {
    const CommandResult r = Tool({"inspect", c.file.string()});
    EXPECT_EQ(r.exitCode, 1) << c.file;
    for (const std::string& part : c.expect) EXPECT_NE(r.err.find(part), std::string::npos) << c.file << ": " << r.err;
  }
  // With --json the same failure is part of the report on stdout, and the offset is a number
  // there, not the hexadecimal text of the plain message.
  const Json report = InspectJson(dir_ / "half.lzma", 1);
  EXPECT_FALSE(report["ok"].get<bool>());
  EXPECT_EQ(report["error"]["layer"], "package container");
  EXPECT_TRUE(report["error"]["offset"].is_number());
}

TEST_F(InspectTest, EachBrokenRelationIsReportedOnItsOwn) {
  // A readable package whose frame table names a bitmap it does not carry.
  ClipConfig config;
  config.maxSizeW = config.maxSizeH = 2;
  // The table names 1.png and 7.png while the package below carries 1.png and 2.png: one frame
  // without a bitmap and one bitmap without a frame. Both lists have two entries, so comparing
  // counts would not notice.
  config.frames = {{1, "1.png", 0, 0, 80}, {2, "7.png", 0, 0, 80}};
  const std::string text = WriteConfig(config);
  const Bytes png1 = EncodeFrame(Solid(2, 2, 1));
  const Bytes png2 = EncodeFrame(Solid(2, 2, 2));
  const NamedBitmap bitmaps[] = {{"1.png", png1}, {"2.png", png2}};
  // Put together with the writers directly, because pack numbers the bitmaps and the frame table
  // alike and so would not give this mismatch.
  WriteFileBytes(dir_ / "broken.lzma", CompressPackage(WriteObjectGraph(BuildImageSet(text, bitmaps))));

  const Json report = InspectJson(dir_ / "broken.lzma", 1);
  EXPECT_FALSE(report["ok"].get<bool>());
  std::vector<std::string> failed;
  // Collects every check that does not hold, required or not, in report order. The exact
  // comparison below therefore also proves that the remaining relations were judged and held.
  for (const Json& c : report["relations"])
    if (!c["holds"].get<bool>()) failed.push_back(c["name"]);
  EXPECT_EQ(failed, (std::vector<std::string>{"image-names", "one-to-one"}));
  EXPECT_EQ(report["bitmaps"].size(), 2u);

  // The file can be read, so the findings are on stdout as part of the report. Files that cannot
  // be read put their message on stderr instead.
  const CommandResult r = Tool({"inspect", (dir_ / "broken.lzma").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("FAIL  image-names"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"7.png\""), std::string::npos) << r.out;
}

// Each line of the text report says what was found: the rule where it holds,
// what broke where it does not, with the rule after it as what was checked.
TEST_F(InspectTest, EachCheckLineSaysWhatWasFound) {
  // Both small frames fit an 80x60 canvas without filling it, and even at 8,6 they end at 72,54.
  // The full frame matches the canvas exactly, so it is the one that satisfies the size check.
  WritePng(dir_ / "a.png", Solid(64, 48, 1));
  WritePng(dir_ / "b.png", Solid(64, 48, 2));
  WritePng(dir_ / "full.png", Solid(80, 60, 3));
  const std::string a = (dir_ / "a.png").string();
  const std::string b = (dir_ / "b.png").string();
  const std::string full = (dir_ / "full.png").string();
  const struct {
    const char* what;
    std::vector<std::string> pack;
    std::vector<std::string> lines;  // each printed as one line
  } cases[] = {
      {"the default shape",
       {full, full, "--delay", "80"},
       {"ok    bitmap-size          every bitmap is \"MaxSize_W\" by \"MaxSize_H\" pixels",
        "ok    positions            every frame sits at X 0, Y 0",
        "ok    delays               every frame has the same \"Delay\""}},
      // Smaller frames at 0,0 do not cover the canvas: that is bitmap-size's to say.
      {"small frames, two delays",
       {a, b, "--canvas", "80x60", "--delay", "100,50"},
       {"note  bitmap-size          \"1.png\" is 64x48, the canvas 80x60",
        "checked: every bitmap is \"MaxSize_W\" by \"MaxSize_H\" pixels",
        "ok    positions            every frame sits at X 0, Y 0",
        "note  delays               frame 2 has Delay 50, frame 1 has 100",
        "checked: every frame has the same \"Delay\""}},
      {"a frame off 0,0",
       {a, b, "--canvas", "80x60", "--delay", "80", "--position", "0,0", "--position", "8,6"},
       {"note  positions            frame 2 is at 8,6", "checked: every frame sits at X 0, Y 0"}},
  };
  for (const auto& c : cases) {
    const fs::path package = dir_ / (std::string(c.what) + ".lzma");
    std::vector<std::string> args = {"pack", "-q", "--name", "clip", "-o", package.string()};
    args.insert(args.end(), c.pack.begin(), c.pack.end());
    const CommandResult packed = Tool(args);
    ASSERT_EQ(packed.exitCode, 0) << c.what << packed.err;
    const CommandResult r = Tool({"inspect", package.string()});
    // A line marked "note" leaves the exit code at 0, unlike "FAIL" in the test above: frames of
    // uneven size, delay or position are allowed and only pointed out.
    EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
    // The added newline ties each expectation to the end of a line, so extra text after it fails.
    // The start is not tied, which lets the indented "checked:" lines match.
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << c.what << ": no line " << line << "\n" << r.out;
  }
}

// Keys and texts from the file reach the terminal escaped; the JSON report
// keeps them exact.
TEST_F(InspectTest, HostileKeysAreShownEscaped) {
  // The key holds an escape sequence that clears a terminal and, as the UTF-8 bytes E2 80 AE, the
  // right-to-left override U+202E. A hex escape in C++ takes as many hex digits as follow, so it
  // matters that `[` and `g` are not among them.
  const std::string key = "\x1B[2J\xE2\x80\xAEgnp.png";
  ClipConfig config;
  config.maxSizeW = config.maxSizeH = 2;
  // The frame table and the bitmap use the same key, so the names agree and the odd characters are
  // the only unusual thing in the package.
  config.frames = {{1, key, 0, 0, 80}};
  const Bytes png = EncodeFrame(Solid(2, 2, 1));
  const NamedBitmap bitmaps[] = {{key, png}};
  WriteFileBytes(dir_ / "hostile.lzma", CompressPackage(WriteObjectGraph(BuildImageSet(WriteConfig(config), bitmaps))));
  const CommandResult text = Tool({"inspect", (dir_ / "hostile.lzma").string()});
  // Searches for the raw bytes, so any place in the report that prints the key unescaped is
  // caught, not just the bitmap list.
  EXPECT_EQ(text.out.find('\x1B'), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\xE2\x80\xAE"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\\x1B[2J\\u{202E}gnp.png"), std::string::npos) << text.out;
  const CommandResult json = Tool({"inspect", "--json", (dir_ / "hostile.lzma").string()});
  // Parsing undoes JSON's own escaping, so equality here means that a program reading the report
  // gets the key back byte for byte.
  EXPECT_EQ(Json::parse(json.out)["bitmaps"][0]["key"], key);
}

// A clip file is read by its size: a device is refused before a byte is read,
// and a large file only its first bytes, to tell its kind and its limit.
TEST_F(InspectTest, ReadsNoMoreThanTheKindAllows) {
  const fs::path sparse = dir_ / "sparse.bin";
  { std::ofstream(sparse, std::ios::binary) << "not a clip"; }
  // 4ull << 30 is 4 GiB; with a plain int the shift would overflow. The text written above is all
  // that tells the kind, and it matches none, so the size need not matter.
  fs::resize_file(sparse, 4ull << 30);  // sparse: nothing is written to disk
  const fs::path elf = dir_ / "big.so";
  {
    // The literal is split because E is a hex digit: written as one string, "\x7FELF" would take
    // the E into the escape.
    std::ofstream(elf, std::ios::binary) << "\x7F"
                                            "ELF\x02\x01\x01";
  }
  // At 2 GiB the opening bytes still say ELF, so this file gets past the kind check and must be
  // stopped by the size limit for that kind.
  fs::resize_file(elf, 2ull << 30);
  // /dev/zero never ends, so a tool that tried to read it whole would not return; the two sparse
  // files do end but would need gigabytes of memory.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/dev/zero", "is not a regular file"},
      {sparse, "not a clip module"},
      {elf, "beyond the limit for its kind (ELF module: "},
  };
  for (const auto& [file, says] : cases) {
    // All three commands take a clip file and must refuse it in the same words.
    for (const char* command : {"inspect", "extract", "preview"}) {
      std::vector<std::string> args = {command, file.string()};
      // Only the commands that write files are given an output folder. It must not exist after the
      // loop, so the refusal has to come before they create it.
      if (std::string(command) != "inspect") args.insert(args.end(), {"-o", (dir_ / "out").string()});
      const CommandResult r = Tool(args);
      EXPECT_EQ(r.exitCode, 1) << command << " " << file;
      EXPECT_NE(r.err.find(says), std::string::npos) << command << " " << file << ": " << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // Frames and settings for pack: a device is refused before it is read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack", "/dev/zero", "-o", (dir_ / "out.lzma").string()},
        std::vector<std::string>{"pack", Frames().string(), "--settings", "/dev/zero", "-o",
                                 (dir_ / "out.lzma").string()}}) {
    // The device is once the frame input and once the settings file, as pack reads these
    // separately and each needs the refusal.
    const CommandResult r = Tool(args);
    EXPECT_NE(r.exitCode, 0) << args[1];
    EXPECT_NE(r.err.find("device"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.lzma"));
}

// A config text that nests without end under a member the schema does not
// have: inspect refuses the frame table at once instead of holding it.
TEST_F(InspectTest, ConfigOutsideItsSchemaFailsAtOnce) {
  // Written by hand, since a ClipConfig has no place for a stray member. All the other members are
  // well formed, so "Pad" is the one thing to refuse. Its value is 1,048,576 brackets each way, 2
  // MiB of text, and they balance, so it is still valid JSON.
  const std::string text = R"({"MaxSize_H":2,"MaxSize_W":2,"Repeat_Offset_X":0,"Repeat_Offset_Y":0,"Layer":0,)"
                           R"("Frames":[{"Frame":1,"Image":"1.png","X":0,"Y":0,"Delay":80}],"Pad":)" +
                           std::string(1u << 20, '[') + std::string(1u << 20, ']') + "}";
  const Bytes png1 = EncodeFrame(Solid(2, 2, 1));
  const NamedBitmap bitmaps[] = {{"1.png", png1}};
  WriteFileBytes(dir_ / "nested.lzma", CompressPackage(WriteObjectGraph(BuildImageSet(text, bitmaps))));
  // Confirms that the input is what the test needs: more than 2 MiB of text in under 16,000 bytes
  // of package. The size of the file on disk thus gives no warning of what has to be parsed.
  EXPECT_LT(fs::file_size(dir_ / "nested.lzma"), 16'000u);

  const Json report = InspectJson(dir_ / "nested.lzma", 1);
  EXPECT_FALSE(report["ok"].get<bool>());
  for (const Json& c : report["relations"]) {
    if (c["name"] == "config") {
      EXPECT_FALSE(c["holds"].get<bool>());
      // dump() turns the check back into JSON text, where quotes inside a string carry a
      // backslash, so the fragment searched for has to contain those backslashes.
      EXPECT_NE(c.dump().find("unknown member \\\"Pad\\\""), std::string::npos) << c.dump();
    }
  }
  const CommandResult r = Tool({"inspect", (dir_ / "nested.lzma").string()});
  EXPECT_EQ(r.exitCode, 1);
  // The text form must agree with the JSON one: a refused config may not end in the summary
  // printed for a sound file.
  EXPECT_EQ(r.out.find("everything holds"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vistrelle::test
