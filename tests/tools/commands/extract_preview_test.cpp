// `vistrelle extract` and `vistrelle preview`, run as the real tool on the
// default clip and on small packages built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stream_builder.hpp"
#include "test_support.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/container/container.hpp"
#include "format/image_set/image_set.hpp"
#include "format/object_graph/object_graph.hpp"
#include "format/png/png.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

#if VISTRELLE_HAVE_WEBP
#include <webp/demux.h>
#endif

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

// Frame count of the default clip, whose files are numbered from 1. The sheet tests also write its
// layout out as five columns by two rows, so a different count means changing those numbers too.
constexpr int kDefaultFrames = 10;

// Pixels lie row by row, four bytes each, so (x, y) starts at byte (y * width + x) * 4. Nothing
// checks the range; callers must stay inside the image.
Pixel At(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

Image SolidImage(std::uint32_t width, std::uint32_t height, Pixel colour) {
  Image image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
  return image;
}

// The source frame as stored: fully transparent pixels carry no colour.
Image SourceFrame(int number) {
  Image image = DecodeBitmap(ReadFileBytes(ClipDir() / "frames" / (std::to_string(number) + ".png")));
  // Clearing the colour under zero alpha lets whole images be compared with ==. A source PNG may
  // keep colour there that the stored bitmap lacks, and the comparison would then fail on pixels
  // nobody can see.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    if (image.rgba[i + 3] == 0) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0;
  return image;
}

// Copies one row slice at a time, starting at ((y + row) * image.width + x) * 4. The rectangle is
// not clamped, so it must lie wholly inside the image.
Image Crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  Image out{width, height, {}};
  for (std::uint32_t row = 0; row < height; ++row) {
    const auto begin = image.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y + row} * image.width + x) * 4);
    out.rgba.insert(out.rgba.end(), begin, begin + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return out;
}

struct TestBitmap {
  std::string key;
  Bytes png;
};

// Runs the writing chain from config text and bitmaps through the object graph to the compressed
// package. Frames and bitmaps are not matched up here, which lets a test build a clip whose frame
// names a bitmap that is not stored.
Bytes MakePackage(const ClipConfig& config, const std::vector<TestBitmap>& bitmaps) {
  const std::string text = WriteConfig(config);
  std::vector<NamedBitmap> named;
  for (const TestBitmap& b : bitmaps) named.push_back({b.key, b.png});
  return CompressPackage(WriteObjectGraph(BuildImageSet(text, named)));
}

// A one-frame clip whose bitmap carries `key`, next to a harmless "!.png"
// that sorts before nearly every hostile key, so a tool that writes as it goes
// would already have written it.
Bytes PackageWithKey(const std::string& key) {
  ClipConfig config;
  config.maxSizeW = config.maxSizeH = 2;
  // Frame 1 shows "!.png" and frame 2 shows `key`, both with the same 2 x 2 PNG, so the two
  // entries differ only in their names.
  config.frames = {{1, "!.png", 0, 0, 80}, {2, key, 0, 0, 80}};
  const Bytes png = EncodeFrame(SolidImage(2, 2, {10, 20, 30, 255}));
  return MakePackage(config, {{"!.png", png}, {key, png}});
}

// Sorted because directory iteration has no fixed order. The order is by byte, which puts "10.png"
// before "2.png", so expected lists must be sorted the same way. Comparing the whole list also
// catches leftover files.
std::vector<std::string> FolderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- extract -------------------------------------------------------------

class ExtractTest : public ::testing::Test {
 protected:
  // Decoded on the first call and then shared by the tests, as a function-local static.
  static const ObjectGraph& DefaultGraph() {
    static const ObjectGraph graph = DecodeImageSet(DefaultPackage());
    return graph;
  }
  static std::string_view DefaultConfigText() { return DefaultGraph().root().Find(kConfigKey)->text(); }
  // Copies the PNG bytes out of the decoded graph. The results of Find are used without a null
  // check, so `key` must name a bitmap of the default package.
  static Bytes StoredPng(const std::string& key) {
    const auto png = DefaultGraph().root().Find(kBitmapsKey)->Find(key)->bitmap();
    return {png.begin(), png.end()};
  }
};

// Feeds the same clip to extract in three wrappings and expects the same files from each. Only the
// module carries a name, so name.txt must appear for it and be absent for the other two.
TEST_F(ExtractTest, EveryInputGivesBackTheStoredBytesAndTheSourcePixels) {
  const fs::path inputs = TempDir("extract-inputs");
  WriteFileBytes(inputs / "clip.stream", DefaultStream());
  struct Case {
    const char* what;
    fs::path input;
    bool hasName;
  };
  const Case cases[] = {
      {"package", DefaultPackagePath(), false},
      {"raw stream", inputs / "clip.stream", false},
      {"module", DefaultModulePath(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing here creates `out`, so the tool has to make the folder itself.
    const fs::path out = TempDir("extract") / "out";
    const CommandResult r = Tool({"extract", c.input.string(), "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> expected = {"config.json"};
    if (c.hasName) expected.push_back("name.txt");
    for (int i = 1; i <= kDefaultFrames; ++i) expected.push_back(std::to_string(i) + ".png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderListing(out), expected);

    const Bytes config = ReadFileBytes(out / "config.json");
    // The config must come out byte for byte as stored; parsing it and writing it again could
    // change the text without changing its meaning.
    EXPECT_EQ(std::string(config.begin(), config.end()), DefaultConfigText());
    if (c.hasName) {
      const Bytes name = ReadFileBytes(out / "name.txt");
      // Written as byte escapes so that the expected name does not depend on the encoding of this
      // source. The whole file is compared, so a byte order mark or a final newline would fail.
      EXPECT_EQ(std::string(name.begin(), name.end()), "\xE5\xB0\x8F\xE7\x8B\x90\xE7\x8B\xB8\xE8\xB7\xB3\xE8\x88\x9E");
    }
    for (int i = 1; i <= kDefaultFrames; ++i) {
      const std::string key = std::to_string(i) + ".png";
      const Bytes png = ReadFileBytes(out / key);
      // The first check shows that the PNG was copied and not encoded again. The second ties the
      // stored image to the source frame, which comparing stored bytes with themselves could not
      // do.
      EXPECT_EQ(png, StoredPng(key)) << key;
      EXPECT_TRUE(DecodeBitmap(png) == SourceFrame(i)) << key << " decodes to other pixels than its source";
    }
  }
}

// Round trip from module to files and back to a package. Equal bytes at the end require pack to
// give the same output for the same input and to store the extracted PNGs so that they match the
// originals. The settings come from clip.json, not from the extracted config.json.
TEST_F(ExtractTest, ExtractedFramesPackBackIntoTheSamePackage) {
  const fs::path dir = TempDir("repack");
  ASSERT_EQ(Tool({"extract", DefaultModulePath().string(), "-o", (dir / "out").string()}).exitCode, 0);
  const Bytes name = ReadFileBytes(dir / "out" / "name.txt");
  std::vector<std::string> args = {"pack",       "--quiet",
                                   "--settings", (ClipDir() / "clip.json").string(),
                                   "--name",     std::string(name.begin(), name.end()),
                                   "--output",   (dir / "again.lzma").string()};
  // Numeric order matters: the sorted folder listing would hand over 10.png before 2.png.
  for (int i = 1; i <= kDefaultFrames; ++i) args.push_back((dir / "out" / (std::to_string(i) + ".png")).string());
  const CommandResult r = Tool(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "again.lzma"), DefaultPackage());
}

TEST_F(ExtractTest, RefusesKeysThatLeaveTheFolderAndWritesNothing) {
  struct Case {
    std::string key;
    std::string named;  // how the message shows the key
  };
  // Backslash, NUL, newline and DEL must appear in the message as \x escapes, while the other keys
  // appear as they are. The key with a NUL is built with its length of 7, since a plain literal
  // would end after "a".
  const Case cases[] = {
      {"../x.png", "\"../x.png\""},
      {"/abs.png", "\"/abs.png\""},
      {"C:x.png", "\"C:x.png\""},
      {"a\\b.png", "\"a\\x5Cb.png\""},
      {"sub/x.png", "\"sub/x.png\""},
      {"", "\"\""},
      {".", "\".\""},
      {"..", "\"..\""},
      {std::string("a\0b.png", 7), "\"a\\x00b.png\""},
      {"a\nb.png", "\"a\\x0Ab.png\""},
      {"a\x7F.png", "\"a\\x7F.png\""},
      {"config.json", "\"config.json\""},  // would replace the config text
      {"!.PNG", "\"!.PNG\""},              // the same file as "!.png" on a case-insensitive disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const fs::path dir = TempDir("hostile");
    WriteFileBytes(dir / "clip.lzma", PackageWithKey(c.key));
    const fs::path out = dir / "out";
    // The folder exists beforehand and --force lifts the check for existing files, so the key is
    // left as the reason to refuse. is_empty below also needs the folder to exist, or it would
    // throw.
    fs::create_directory(out);
    const CommandResult r = Tool({"extract", (dir / "clip.lzma").string(), "-o", out.string(), "--force"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out)) << "something was written";
    // Where two of the keys would land if simply joined to the folder: "../x.png" climbs from
    // `out` to `dir`, and joining an absolute path such as "/abs.png" drops the folder altogether.
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_FALSE(fs::exists("/abs.png"));
  }
}

TEST_F(ExtractTest, ExistingFilesStayUnlessForced) {
  const fs::path out = TempDir("extract-again") / "out";
  ASSERT_EQ(Tool({"extract", DefaultPackagePath().string(), "-o", out.string()}).exitCode, 0);
  const Bytes sentinel = {'k', 'e', 'e', 'p'};
  // Leaves the folder half filled: 3.png is changed and config.json is gone. A refused run must
  // neither replace the one nor restore the other, which shows that conflicts are found before the
  // first write.
  WriteFileBytes(out / "3.png", sentinel);
  fs::remove(out / "config.json");

  const CommandResult refused = Tool({"extract", DefaultPackagePath().string(), "-o", out.string()});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(out / "3.png"), sentinel);
  EXPECT_FALSE(fs::exists(out / "config.json")) << "a refused run wrote a file";

  // With --force the same run replaces the changed file and restores the missing one.
  const CommandResult forced = Tool({"extract", DefaultPackagePath().string(), "-o", out.string(), "--force"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(ReadFileBytes(out / "3.png"), StoredPng("3.png"));
  EXPECT_TRUE(fs::exists(out / "config.json"));
}

// Keys as long as a file name may be are written under their own names; the
// files in between have short names of their own, not the key plus a suffix.
TEST_F(ExtractTest, KeysOfTheLongestNamesAreWritten) {
  const fs::path dir = TempDir("extract-long");
  // 247 + 4 gives a name of 251 bytes. Under the usual limit of 255 a suffix of five bytes or more
  // would no longer fit, so a temporary name made from the key could not be created.
  const std::string key = std::string(247, 'k') + ".png";
  WriteFileBytes(dir / "long.lzma", PackageWithKey(key));
  // Neither `a` nor `b` exists yet, so the tool must create nested folders.
  const fs::path out = dir / "a" / "b";
  const CommandResult r = Tool({"extract", (dir / "long.lzma").string(), "-o", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FolderListing(out), (std::vector<std::string>{"!.png", "config.json", key}));
}

// A package of `keys` bitmaps that all share one byte array, each shown by
// one frame entry: a few kilobytes that name the same image many times.
Bytes SharedBitmapPackage(std::size_t keys, const Bytes& png) {
  using nrbf::Layout;
  // The stream is written record by record because each key has to refer to the same bitmap
  // object, whereas MakePackage takes separate PNG bytes for each key.
  ClipConfig config;
  config.maxSizeW = config.maxSizeH = 8;
  for (std::size_t i = 1; i <= keys; ++i)
    config.frames.push_back({static_cast<std::int64_t>(i), std::to_string(i) + ".png", 0, 0, 40});
  std::vector<std::string> stored;  // in ordinal order, as a map of bitmaps keeps them
  for (const FrameEntry& f : config.frames) stored.push_back(f.image);
  std::sort(stored.begin(), stored.end());
  const auto n = static_cast<std::int32_t>(keys);
  StreamBuilder b;
  // The outer map has object 1, its comparer object 2 and its array of three pairs object 3. The
  // pairs follow in the order version, config, bitmaps, and the last one points ahead to the inner
  // map, object 12.
  b.Header().Map(1, 2, 3).Class(Layout::Comparer, 2).Pairs(3, 3);
  b.Class(Layout::PairOfObject, -4).Text(5, "version").Text(6, "1.0.4.0");
  b.WithId(-7, -4).Text(8, "config").Text(9, WriteConfig(config));
  b.WithId(-10, -4).Text(11, "bitmaps").Ref(12);
  b.Map(12, 2, 14, Layout::MapOfBitmap, n, 3).Pairs(14, n, Layout::PairOfBitmap).Library(16);
  for (std::int32_t i = 0; i < n; ++i) {
    // Each entry takes two ids, one for the pair and one for its key text: 20 and 21, then 22 and
    // 23, up to 818 and 819 for 400 keys. They must stay below 1,000,000, the id of the shared
    // bitmap.
    const std::int32_t id = 20 + 2 * i;
    if (i == 0) {
      b.Class(Layout::PairOfBitmap, -id);
    } else {
      // Reuses the class layout that the first pair declared under id -20, so that pair must be
      // written in full before the others.
      b.WithId(-id, -20);
    }
    b.Text(id + 1, stored[static_cast<std::size_t>(i)]).Ref(1'000'000);
  }
  // The bitmap and its byte array are written once, after all the pairs that refer to them. It
  // names library 16, which is introduced before the pairs.
  b.Class(Layout::Bitmap, 1'000'000, 16).Ref(1'000'001).Bytes(1'000'001, png).End();
  return CompressPackage(b.bytes);
}

// Output and work are bounded by budgets (with a flag each), not by what a
// small file names: extract refuses to write one shared array per key past
// its byte budget, preview and inspect decode a shared bitmap once and count
// every pixel they decode and render.
TEST_F(ExtractTest, SharedBitmapsStayWithinTheBudgets) {
  const fs::path dir = TempDir("shared");
  const Bytes png = EncodeFrame(SolidImage(8, 8, {1, 2, 3, 255}));
  WriteFileBytes(dir / "shared.lzma", SharedBitmapPackage(400, png));

  // The budget covers 100 copies of the PNG while the package names 400, so the run must stop. It
  // must do so before it even creates the output folder.
  CommandResult r = Tool({"extract", (dir / "shared.lzma").string(), "-o", (dir / "out").string(), "--max-bytes",
                          std::to_string(100 * png.size())});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("one extract may write (--max-bytes)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
  r = Tool({"extract", (dir / "shared.lzma").string(), "-o", (dir / "out").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // 400 PNG files and config.json.
  EXPECT_EQ(FolderListing(dir / "out").size(), 401u);

  // 400 frames of an 8 x 8 canvas, drawn and scaled, and one 8 x 8 decode: 51,264 pixels.
  r = Tool({"preview", (dir / "shared.lzma").string(), "-o", (dir / "p").string(), "--format", "png", "--max-pixels",
            "51263"});
  // Drawing and scaling cost 2 * 400 * 64 = 51,200 pixels and the single decode 64 more. 51,263 is
  // therefore one short, and the next run shows that a budget of exactly the total is accepted.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "p.png"));
  r = Tool({"preview", (dir / "shared.lzma").string(), "-o", (dir / "p").string(), "--format", "png", "--max-pixels",
            "51264"});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // 64 is exactly one 8 x 8 decode. Decoding once per key would need 25,600 pixels, so success
  // here proves that the shared bitmap is decoded a single time.
  r = Tool({"inspect", "--json", (dir / "shared.lzma").string(), "--max-pixels", "64"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Tool({"inspect", "--json", (dir / "shared.lzma").string(), "--max-pixels", "63"});
  EXPECT_EQ(r.exitCode, 1);
  // inspect reports the undecoded bitmap in its JSON on standard output, so `out` is searched and
  // not `err`.
  EXPECT_NE(r.out.find("not decoded"), std::string::npos);
}

TEST_F(ExtractTest, DamagedInputWritesNothing) {
  const fs::path dir = TempDir("extract-damaged");
  Bytes cut = DefaultPackage();
  // Half of the package is cut off. The message must name the container as the failing layer, and
  // the output folder must not be created.
  cut.resize(cut.size() / 2);
  WriteFileBytes(dir / "cut.lzma", cut);
  const CommandResult r = Tool({"extract", (dir / "cut.lzma").string(), "-o", (dir / "out").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("package container"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// ---- preview -------------------------------------------------------------

struct PreviewFiles {
  fs::path webp;
  fs::path sheet;
};

// Both paths are derived from the stem whether or not the tool wrote them, so a test that passes
// --format can check that the other file is absent. EXPECT is used because ASSERT only works in
// functions that return void.
PreviewFiles Preview(const fs::path& input, const std::vector<std::string>& extra) {
  const fs::path stem = TempDir("preview") / "clip";
  std::vector<std::string> args = {"preview", input.string(), "-o", stem.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const CommandResult r = Tool(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return {fs::path(stem.string() + ".webp"), fs::path(stem.string() + ".png")};
}

// Contact sheet for ten frames: five columns, two rows, 4 pixels between cells.
constexpr std::uint32_t SheetSide(std::uint32_t cells, std::uint32_t cell) { return cells * cell + (cells - 1) * 4; }

#if VISTRELLE_HAVE_WEBP
struct Animation {
  // loopCount starts at 1 because 0 means an endless loop: an animation that could not be read
  // must not pass that check.
  std::uint32_t width = 0, height = 0, loopCount = 1;
  std::vector<Image> frames;
  std::vector<int> endTimes;  // ms, as the demuxer reports them
};

Animation ReadAnimation(const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  // WebPData only points at the bytes, so `bytes` has to outlive the decoder.
  const WebPData data = {bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  EXPECT_TRUE(WebPAnimDecoderOptionsInit(&options));
  // RGBA order matches the Image layout, so decoded frames can be compared directly.
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  Animation a;
  if (!decoder) {
    ADD_FAILURE() << "libwebp cannot read " << path;
    return a;
  }
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  a.width = info.canvas_width;
  a.height = info.canvas_height;
  a.loopCount = info.loop_count;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    // The decoder owns this buffer and overwrites it with the next frame, so each frame is copied
    // below. It always holds the full canvas, hence the size width * height * 4.
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
      ADD_FAILURE() << "frame " << a.frames.size() + 1 << " does not decode";
      break;
    }
    a.frames.push_back({a.width, a.height, Bytes(pixels, pixels + std::size_t{a.width} * a.height * 4)});
    a.endTimes.push_back(timestamp);
  }
  // Also fails when the loop stopped early at a frame that does not decode.
  EXPECT_EQ(a.frames.size(), info.frame_count);
  WebPAnimDecoderDelete(decoder);
  return a;
}

TEST(PreviewTest, AnimationPlaysTheFrameTableLosslessly) {
  const PreviewFiles files = Preview(DefaultPackagePath(), {"--format", "webp"});
  EXPECT_FALSE(fs::exists(files.sheet));
  const Animation a = ReadAnimation(files.webp);
  EXPECT_EQ(a.width, 300u);
  EXPECT_EQ(a.height, 300u);
  EXPECT_EQ(a.loopCount, 0u) << "should loop forever";
  ASSERT_EQ(a.frames.size(), std::size_t{kDefaultFrames}) << "9 and 10 are identical yet two frames";
  for (int i = 1; i <= kDefaultFrames; ++i) {
    // End times add up the delays: at 80 ms a frame they run 80, 160 and so on to 800.
    EXPECT_EQ(a.endTimes[static_cast<std::size_t>(i - 1)], 80 * i);
    EXPECT_TRUE(a.frames[static_cast<std::size_t>(i - 1)] == SourceFrame(i)) << "frame " << i;
  }
}
#endif

TEST(PreviewTest, ContactSheetHoldsTheFramesInTableOrder) {
  // A transparent background keeps the alpha of the frames in the sheet, so each cell can be
  // compared with its source pixel for pixel.
  const PreviewFiles files = Preview(DefaultPackagePath(), {"--format", "png", "--background", "transparent"});
  EXPECT_FALSE(fs::exists(files.webp));
  const Image sheet = DecodeBitmap(ReadFileBytes(files.sheet));
  // 5 * 300 + 4 * 4 = 1516 pixels wide and 2 * 300 + 4 = 604 high. These are assertions because
  // Crop below would read outside a smaller sheet.
  ASSERT_EQ(sheet.width, SheetSide(5, 300));
  ASSERT_EQ(sheet.height, SheetSide(2, 300));
  for (int i = 1; i <= kDefaultFrames; ++i) {
    // Cells repeat every 300 + 4 = 304 pixels. Frame 7 is cell 6, in column 1 of row 1, so its
    // corner is at (304, 304).
    const auto cell = static_cast<std::uint32_t>(i - 1);
    EXPECT_TRUE(Crop(sheet, (cell % 5) * 304, (cell / 5) * 304, 300, 300) == SourceFrame(i)) << "cell of frame " << i;
  }
  EXPECT_EQ(At(sheet, 301, 150), (Pixel{0, 0, 0, 0})) << "the gap is transparent";
}

// Pixels of the default clip's first frame: a transparent corner, the first
// opaque pixel and the first partly transparent one with some colour.
struct Probe {
  std::uint32_t x = 0, y = 0;
  Pixel source;
};

std::vector<Probe> ProbesOfFirstFrame() {
  const Image frame = SourceFrame(1);
  std::vector<Probe> probes = {{0, 0, At(frame, 0, 0)}};
  // Scans from the top row down and left to right. The return inside the loops ends both at the
  // first match; if none matches, the test fails and the probe is left out.
  const auto find = [&](auto wanted) {
    for (std::uint32_t y = 0; y < frame.height; ++y)
      for (std::uint32_t x = 0; x < frame.width; ++x)
        if (wanted(At(frame, x, y))) return probes.push_back({x, y, At(frame, x, y)});
    ADD_FAILURE() << "the first frame has no such pixel";
  };
  find([](Pixel p) { return p[3] == 255; });
  // Black is passed over so that the colour of the pixel, and not only its alpha, affects the
  // blended result.
  find([](Pixel p) { return p[3] > 0 && p[3] < 255 && p[0] + p[1] + p[2] > 0; });
  return probes;
}

// Blends a pixel with straight alpha over an opaque backdrop, where adding 127 rounds to the
// nearest value. Channel 0 at alpha 128 over 204 gives (0 + 204 * 127 + 127) / 255 = 102.
std::uint8_t Over(Pixel p, std::uint8_t backdrop, std::size_t channel) {
  return static_cast<std::uint8_t>((p[channel] * p[3] + backdrop * (255 - p[3]) + 127) / 255);
}

TEST(PreviewTest, ScaleAndBackgroundChangeTheSheet) {
  const std::vector<Probe> probes = ProbesOfFirstFrame();
  ASSERT_EQ(probes[0].source[3], 0);
  using Backdrop = std::array<std::uint8_t, 3>;
  struct Case {
    std::vector<std::string> args;
    std::uint32_t scale;
    bool transparent;
    // Null for the transparent case, which is compared with the source pixel directly and never
    // calls it.
    Backdrop (*backdrop)(std::uint32_t x, std::uint32_t y);  // at a sheet pixel
  };
  const Case cases[] = {
      {{"--scale", "3", "--background", "transparent"}, 3, true, nullptr},
      // The default: a checkerboard, so that white artwork shows in an image viewer.
      {{"--scale", "1"},
       1,
       false,
       [](std::uint32_t x, std::uint32_t y) {
         // Squares are 8 sheet pixels wide and do not grow with --scale. (8, 0) gives an odd sum
         // and 0xCC, while (8, 8) gives an even sum and 0xFF.
         const std::uint8_t grey = (x / 8 + y / 8) % 2 == 0 ? 0xFF : 0xCC;
         return Backdrop{grey, grey, grey};
       }},
      {{"--background", "#3366cc"},
       1,
       false,
       [](std::uint32_t, std::uint32_t) {
         return Backdrop{0x33, 0x66, 0xCC};
       }},
      {{"--background", "checkerboard", "--scale", "2"},
       2,
       false,
       [](std::uint32_t x, std::uint32_t y) {
         const std::uint8_t grey = (x / 8 + y / 8) % 2 == 0 ? 0xFF : 0xCC;
         return Backdrop{grey, grey, grey};
       }},
  };
  for (const Case& c : cases) {
    // The value of the first option labels the case, so every case needs at least two arguments.
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "png"});
    const Image sheet = DecodeBitmap(ReadFileBytes(Preview(DefaultPackagePath(), args).sheet));
    ASSERT_EQ(sheet.width, SheetSide(5, 300 * c.scale));
    ASSERT_EQ(sheet.height, SheetSide(2, 300 * c.scale));
    for (const Probe& probe : probes) {
      for (const std::uint32_t k : {0u, c.scale - 1}) {  // both corners of the scaled block
        // A source pixel becomes a block of scale x scale. At scale 3, pixel (10, 20) covers 30 to
        // 32 by 60 to 62, and its first and last corners are read. The first cell starts at the
        // sheet's origin, so no offset is added.
        const std::uint32_t x = probe.x * c.scale + k, y = probe.y * c.scale + k;
        const Pixel got = At(sheet, x, y);
        if (c.transparent) {
          EXPECT_EQ(got, probe.source);
          continue;
        }
        const Backdrop backdrop = c.backdrop(x, y);
        for (std::size_t ch = 0; ch < 3; ++ch)
          EXPECT_EQ(got[ch], Over(probe.source, backdrop[ch], ch)) << "channel " << ch << " at " << x << "," << y;
        EXPECT_EQ(got[3], 255);
      }
    }
    // Transparent source pixels show the backdrop alone: a checkerboard alternates every 8 pixels.
    if (c.backdrop)
      for (const auto& [x, y] : {std::pair{0u, 0u}, {8u, 0u}, {8u, 8u}, {16u, 8u}}) {
        const Backdrop b = c.backdrop(x, y);
        EXPECT_EQ(At(sheet, x, y), (Pixel{b[0], b[1], b[2], 255})) << x << "," << y;
      }
  }
}

// A 4 x 3 canvas with frames placed partly or far off it, each with its own delay.
class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClipConfig config;
    config.maxSizeW = 4;
    config.maxSizeH = 3;
    // Frames 1 and 2 are cut at an edge, frame 3 just fits, and frame 4 lies far outside. For
    // frame 4, x + width does not fit in 32 bits, so sums done in that width would overflow.
    config.frames = {{1, "1.png", -1, 1, 30},
                     {2, "2.png", 3, -1, 70},
                     {3, "1.png", 2, 0, 200},
                     {4, "2.png", INT32_MAX, INT32_MIN, 1}};  // the extremes a table may hold
    red_ = EncodeFrame(SolidImage(2, 2, {255, 0, 0, 255}));
    half_ = EncodeFrame(SolidImage(2, 2, {0, 0, 255, 128}));
    input_ = TempDir("placement") / "clip.lzma";
    WriteFileBytes(input_, MakePackage(config, {{"1.png", red_}, {"2.png", half_}}));
  }
  // Frame `n` as a host would show it, from a per-pixel list of "r" (red),
  // "b" (half-transparent blue) and "." (nothing).
  static Image Expected(const char* rows) {
    // `rows` must hold 12 characters, four for each of three rows. "....r...r..." is frame 1:
    // placed at x = -1 it loses its left column, which leaves one red pixel at the left edge of
    // rows 1 and 2.
    Image image{4, 3, {}};
    for (const char* p = rows; *p; ++p) {
      const Pixel px = *p == 'r' ? Pixel{255, 0, 0, 255} : *p == 'b' ? Pixel{0, 0, 255, 128} : Pixel{0, 0, 0, 0};
      image.rgba.insert(image.rgba.end(), px.begin(), px.end());
    }
    return image;
  }
  fs::path input_;
  Bytes red_, half_;
};

TEST_F(PlacementTest, FramesAreClippedToTheCanvas) {
  // Clipped as a host shows it, and said so for each frame that leaves the canvas.
  const CommandResult said = Tool({"preview", input_.string(), "--format", "png", "-o", "-"});
  // Frame 3 ends at 2 + 2 = 4, exactly the canvas width, so it is not among the frames expected in
  // the warnings.
  EXPECT_EQ(said.exitCode, 0) << said.err;
  for (const char* frame : {"frame 1 (2 x 2 at -1,1) leaves the canvas", "frame 2 (2 x 2 at 3,-1)",
                            "frame 4 (2 x 2 at 2147483647,-2147483648)"})
    EXPECT_NE(said.err.find(frame), std::string::npos) << said.err;
  // No --format is given, so this one run supplies both the sheet and the animation checked below.
  const PreviewFiles files = Preview(input_, {"--background", "transparent"});
  const Image expected[] = {Expected("....r...r..."), Expected("...b........"), Expected("..rr..rr...."),
                            Expected("............")};
  const Image sheet = DecodeBitmap(ReadFileBytes(files.sheet));
  ASSERT_EQ(sheet.width, SheetSide(3, 4));  // four frames: three columns, two rows
  ASSERT_EQ(sheet.height, SheetSide(2, 3));
  // Cells repeat every 4 + 4 = 8 pixels across and 3 + 4 = 7 down, so frame 4 starts at (0, 7).
  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_TRUE(Crop(sheet, (i % 3) * 8, (i / 3) * 7, 4, 3) == expected[i]) << "frame " << i + 1;
#if VISTRELLE_HAVE_WEBP
  const Animation a = ReadAnimation(files.webp);
  ASSERT_EQ(a.frames.size(), 4u);
  // Running sums of the delays 30, 70, 200 and 1. The frame that shows nothing still takes its
  // time.
  EXPECT_EQ(a.endTimes, (std::vector<int>{30, 100, 300, 301}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(a.frames[i] == expected[i]) << "frame " << i + 1;
#endif
}

// Frames are drawn on several threads a round at a time and go into both
// files in frame order: the same bytes and warnings on any number of threads,
// with a bitmap shown by frames in a row across the rounds of 2 and 3
// threads, a frame that leaves the canvas, and a sheet of several bands.
TEST(PreviewTest, SameBytesOnAnyNumberOfThreads) {
  const fs::path dir = TempDir("preview-threads");
  ClipConfig config;
  config.maxSizeW = config.maxSizeH = 48;
  std::vector<TestBitmap> bitmaps;
  for (int i = 1; i <= 30; ++i) {
    // Frames 7 to 16 show bitmap 7.
    const int shown = i >= 7 && i <= 16 ? 7 : i;
    // At x = 4 a 40-pixel bitmap ends at 44, inside the 48-pixel canvas. Frame 20 starts at 30 and
    // would end at 70, so it alone is clipped and causes a warning.
    config.frames.push_back({i, std::to_string(shown) + ".png", i == 20 ? 30 : 4, 4, 40 + i});
    // A bitmap is added only by the frame that shows its own number, so 8 to 16 add none and 21
    // bitmaps remain. Red i * 8 and alpha i * 5 stay within a byte and differ for each one, so a
    // swapped frame shows up.
    if (shown == i)
      bitmaps.push_back({std::to_string(i) + ".png", EncodeFrame(SolidImage(40, 40,
                                                                            {static_cast<std::uint8_t>(i * 8), 90, 200,
                                                                             static_cast<std::uint8_t>(i * 5)}))});
  }
  // The loop added the keys in numeric order, but a map of bitmaps keeps them in ordinal order,
  // with "10.png" before "2.png".
  std::sort(bitmaps.begin(), bitmaps.end(), [](const TestBitmap& a, const TestBitmap& b) { return a.key < b.key; });
  WriteFileBytes(dir / "clip.lzma", MakePackage(config, bitmaps));
  struct Run {
    Bytes webp, png;
    std::string err;
  };
  const auto preview = [&](const std::string& threads) {
    // The thread count is part of the stem, so runs do not overwrite each other and t1.webp is
    // still there for the checks at the end.
    const fs::path stem = dir / ("t" + threads);
    const CommandResult r = Tool({"preview", (dir / "clip.lzma").string(), "-o", stem.string(), "--scale", "8",
                                  "--background", "#336699", "--threads", threads});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Run{ReadFileBytes(stem.string() + ".webp"), ReadFileBytes(stem.string() + ".png"), r.err};
  };
  const Run one = preview("1");
  EXPECT_NE(one.err.find("frame 20 (40 x 40 at 30,4) leaves the canvas"), std::string::npos) << one.err;
  for (const char* threads : {"2", "3", "0"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const Run other = preview(threads);
    EXPECT_TRUE(other.webp == one.webp);
    EXPECT_TRUE(other.png == one.png);
    EXPECT_EQ(other.err, one.err);
  }
  // 8 x 4 cells of 384 pixels: over 4 MiB of rows, so several bands.
  const Image sheet = DecodeBitmap(one.png);
  // A cell is 48 * 8 = 384 pixels, so the sheet measures 3100 x 1548.
  ASSERT_EQ(sheet.width, SheetSide(8, 384));
  ASSERT_EQ(sheet.height, SheetSide(4, 384));
  for (int i = 1; i <= 30; ++i) {
    const int shown = i >= 7 && i <= 16 ? 7 : i;
    const auto cell = static_cast<std::uint32_t>(i - 1);
    // Offset (300, 40) in a cell is canvas pixel (37, 5) at scale 8. That lies inside the bitmap
    // at x = 4 and also inside the one frame placed at x = 30, so one offset serves all 30 frames.
    const Pixel p = At(sheet, (cell % 8) * 388 + 300, (cell / 8) * 388 + 40);
    const Pixel colour = {static_cast<std::uint8_t>(shown * 8), 90, 200, static_cast<std::uint8_t>(shown * 5)};
    EXPECT_EQ(p, (Pixel{Over(colour, 0x33, 0), Over(colour, 0x66, 1), Over(colour, 0x99, 2), 255})) << "frame " << i;
  }
#if VISTRELLE_HAVE_WEBP
  const Animation a = ReadAnimation(dir / "t1.webp");
  ASSERT_EQ(a.frames.size(), 30u);
  // The sum of 40 + i for i from 1 to 30: 1200 + 465 = 1665 ms.
  EXPECT_EQ(a.endTimes.back(), 30 * 40 + 30 * 31 / 2);
#endif
}

TEST(PreviewTest, RefusesBadClipsAndOptionsWithoutWriting) {
  const fs::path dir = TempDir("preview-bad");
  ClipConfig config;
  config.maxSizeW = config.maxSizeH = 2;
  config.frames = {{1, "1.png", 0, 0, 80}, {2, "2.png", 0, 0, 80}};
  const Bytes png = EncodeFrame(SolidImage(2, 2, {1, 2, 3, 255}));
  // Frame 2 names "2.png", but only "1.png" is stored.
  WriteFileBytes(dir / "missing.lzma", MakePackage(config, {{"1.png", png}}));
  // Dropping the second frame removes the missing bitmap, so the zero delay is the only fault left
  // in the next package.
  config.frames.pop_back();
  config.frames[0].delay = 0;
  WriteFileBytes(dir / "nodelay.lzma", MakePackage(config, {{"1.png", png}}));
  const std::string good = DefaultPackagePath().string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{(dir / "missing.lzma").string()}, "\"2.png\""},
      {{(dir / "nodelay.lzma").string()}, "Delay 0"},
      {{good, "--scale", "9"}, "--scale"},
      {{good, "--scale", "0"}, "--scale"},
      {{good, "--background", "#12345"}, "#12345"},
      {{good, "--format", "gif"}, "--format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // All cases share one output stem, so a file written by any of them would also fail the cases
    // after it.
    args.insert(args.end(), {"-o", (dir / "out").string()});
    const CommandResult r = Tool(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.webp"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

}  // namespace
}  // namespace vistrelle::test
