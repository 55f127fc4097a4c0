#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "format/container/container.hpp"
#include "format/container/container_writer.hpp"
#include "common/bytes.hpp"
#include "format/container/lzma_decoder.hpp"
#include "common/error.hpp"

namespace vistrelle {
namespace detail {
void PrintTo(LzmaDecoder decoder, std::ostream* os) { *os << DecoderName(decoder); }
}  // namespace detail
namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::LzmaDecoder;
using detail::RefusalKind;

const char* const kXz = "/usr/bin/xz";

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
  return out;
}

void Append(Bytes& out, const std::string& text) { detail::AppendText(out, text); }

// Shaped like a real object-graph stream: a header record, text and small
// records, then ten PNG-like frames whose bodies barely compress, then the end
// record. About 270 KB.
const Bytes& SyntheticStream() {
  static const Bytes stream = [] {
    Bytes s = {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
    Append(s,
           "\x06\x02\x00\x00\x00\x07version\x06\x03\x00\x00\x00\x07"
           "1.0.4.0");
    Append(s, R"({"MaxSize_W":300,"MaxSize_H":300,"Repeat_Offset_X":0,"Frames":[)");
    for (int i = 0; i < 10; ++i) {
      Append(s, R"({"Image":")" + std::to_string(i) + R"(.png","X":0,"Y":0,"Delay":100},)");
    }
    Append(s, "]}");
    for (std::uint32_t frame = 0; frame < 10; ++frame) {
      Append(s, "\x09\x0F" + std::to_string(frame) + ".png");
      Append(s, "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x01\x2C\x00\x00\x01\x2C\x08\x06");
      Bytes body = RandomBytes(26'600, frame + 1);
      // Some runs, as deflate output of flat areas has.
      for (std::size_t i = 0; i < body.size(); i += 997) body[i] = body[i / 2];
      s.insert(s.end(), body.begin(), body.end());
      Append(s, "IEND\xAE\x42\x60\x82");
    }
    s.push_back(0x0B);
    return s;
  }();
  return stream;
}

std::uint64_t LoadU64(const Bytes& b, std::size_t at) { return detail::LoadU64(b.data() + at); }

void StoreU32(Bytes& b, std::size_t at, std::uint32_t v) { detail::StoreU32(b.data() + at, v); }

void StoreU64(Bytes& b, std::size_t at, std::uint64_t v) {
  StoreU32(b, at, static_cast<std::uint32_t>(v));
  StoreU32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// `data` as liblzma's preset 9 writes it, behind the stored header, optionally
// encoded against a preset history that the reader will not have.
Bytes PlainPackage(const Bytes& data, std::span<const std::uint8_t> history = {}) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = 8u << 20;
  opt.preset_dict = history.data();
  opt.preset_dict_size = static_cast<std::uint32_t>(history.size());
  lzma_set_ext_size(opt, data.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes pkg(kContainerHeaderSize + data.size() * 2 + 4096);
  pkg[0] = 0x5D;
  StoreU32(pkg, 1, 8u << 20);
  StoreU64(pkg, 5, data.size());
  std::size_t pos = kContainerHeaderSize;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), pkg.data(), &pos, pkg.size()), LZMA_OK);
  pkg.resize(pos);
  return pkg;
}

// Its first match reaches back before the first output byte.
Bytes PackageReachingBeforeStart() {
  const Bytes history = RandomBytes(4096, 99);
  return PlainPackage(history, history);
}

// Noise in which every byte below 0x20 is followed by 0x00, ending in 0x0B: the
// literal model then expects 0x00 so strongly after the last byte that the
// range coder tends to end with room to decode one for free.
Bytes ZeroPrimedNoise(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < 8000) {
    const auto v = static_cast<std::uint32_t>(rng());
    if (v % 8 == 0) Append(out, "MaxSize_W");
    const auto b = static_cast<std::uint8_t>(v >> 24);
    out.push_back(b);
    if (b < 0x20) out.push_back(0x00);
  }
  out.push_back(0x0B);
  return out;
}

bool DecodesWithSize(Bytes pkg, std::uint64_t size) {
  StoreU64(pkg, 5, size);
  try {
    (void)DecompressPackage(pkg);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// 16 KiB of noise twice over: the second half is one match at distance 16 KiB.
Bytes RepeatedNoise() {
  Bytes half = RandomBytes(16384, 7);
  Bytes data = half;
  data.insert(data.end(), half.begin(), half.end());
  return data;
}

Bytes RunXz(const std::vector<std::string>& flags, const Bytes& input) {
  const std::filesystem::path file = test::TempDir("xz") / "in";
  test::WriteFileBytes(file, input);
  std::vector<std::string> args = {kXz};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(file.string());
  const test::CommandResult r = test::RunCommand(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Bytes(r.out.begin(), r.out.end());
}

// The form `xz --format=lzma` writes: size field all ones, data ending with an end marker.
Bytes XzCompress(const Bytes& stream) { return RunXz({"--format=lzma", "-c"}, stream); }

const char* KindName(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::Header: return "header";
    case RefusalKind::SizeLimit: return "size limit";
    case RefusalKind::Data: return "data";
    case RefusalKind::Trailing: return "trailing";
  }
  return "?";
}

// Every rule of the reader holds whichever decoder runs behind it: each test
// of this suite runs once per decoder built in.
class ContainerDecoder : public ::testing::TestWithParam<LzmaDecoder> {
 protected:
  Bytes Decode(const Bytes& pkg, const DecompressOptions& options = {}) const {
    return detail::DecompressPackageWith(GetParam(), pkg, options);
  }

  // nullopt offset: anywhere within the data (each decoder reads its own
  // distance ahead before it notices damage).
  void ExpectRefused(const Bytes& pkg, const DecompressOptions& options, RefusalKind kind,
                     std::optional<std::uint64_t> offset, const std::string& label) const {
    try {
      (void)Decode(pkg, options);
      ADD_FAILURE() << label << ": accepted";
    } catch (const detail::ContainerError& e) {
      EXPECT_EQ(e.layer(), Layer::Container) << label << ": " << e.what();
      EXPECT_EQ(e.kind(), kind) << label << ": " << KindName(e.kind()) << ", " << e.what();
      ASSERT_TRUE(e.offset().has_value()) << label << ": " << e.what();
      if (offset) {
        EXPECT_EQ(*e.offset(), *offset) << label << ": " << e.what();
      } else {
        EXPECT_GE(*e.offset(), kContainerHeaderSize) << label << ": " << e.what();
        EXPECT_LE(*e.offset(), pkg.size()) << label << ": " << e.what();
      }
    }
  }
};

std::string DecoderLabel(const ::testing::TestParamInfo<LzmaDecoder>& info) {
  return info.param == LzmaDecoder::Sdk ? "Sdk" : "Liblzma";
}

INSTANTIATE_TEST_SUITE_P(Built, ContainerDecoder, ::testing::ValuesIn(detail::BuiltLzmaDecoders()), DecoderLabel);

TEST(Container, RunsTheDecoderItWasBuiltWith) {
  EXPECT_STREQ(LzmaDecoderName(), detail::DecoderName(detail::BuiltLzmaDecoders().front()));
#if VISTRELLE_TEST_LZMA_SDK
  // Where the build found the SDK, both decoders are there to be compared.
  EXPECT_EQ(detail::BuiltLzmaDecoders().size(), 2u);
#endif
}

TEST_P(ContainerDecoder, RoundTripsWithTheStoredHeader) {
  const Bytes inputs[] = {{}, {0x42}, Bytes(100'000, 0x00), SyntheticStream()};
  for (const Bytes& input : inputs) {
    const Bytes pkg = CompressPackage(input);
    ASSERT_GE(pkg.size(), kContainerHeaderSize + 5);
    const Bytes header(pkg.begin(), pkg.begin() + 5);
    EXPECT_EQ(header, (Bytes{0x5D, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(LoadU64(pkg, 5), input.size());
    EXPECT_EQ(pkg[13], 0x00);

    const ContainerHeader parsed = ReadContainerHeader(pkg);
    EXPECT_EQ(parsed.properties, 0x5D);
    EXPECT_EQ(parsed.dictionarySize, 8u << 20);
    EXPECT_EQ(parsed.uncompressedSize, input.size());

    std::size_t peak = 0;
    EXPECT_EQ(Decode(pkg, {.decoderPeakBytes = &peak}), input) << "input of " << input.size() << " bytes";
    EXPECT_GT(peak, 0u);
  }
}

// The output grows with what decodes, in steps from a first buffer sized by
// the compressed data: matches that run across a step's end resume in the
// next, and a declared size the data falls short of or overruns is refused.
TEST_P(ContainerDecoder, GrowsItsOutputWithTheData) {
  Bytes input(3u << 20);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i < 997) x = x * 1103515245u + 12345u;
    input[i] = i < 997 ? static_cast<std::uint8_t>(x >> 24) : input[i - 997];
  }
  const Bytes pkg = CompressPackage(input);
  ASSERT_LT(pkg.size(), input.size() / 64);  // many steps of growth
  EXPECT_EQ(Decode(pkg), input);
  for (const std::int64_t delta : {-1, 1}) {
    Bytes wrong = pkg;
    const std::uint64_t size = input.size() + static_cast<std::uint64_t>(delta);
    for (int i = 0; i < 8; ++i) wrong[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    ExpectRefused(wrong, {}, RefusalKind::Data, std::nullopt, "declared size off by " + std::to_string(delta));
  }
}

TEST_P(ContainerDecoder, HoldsNoHistoryBeyondWhatTheOutputNeeds) {
  // 8 MiB declared, 270 KB produced: liblzma's history is capped at the
  // output; the SDK decodes into the output itself and holds only its tables.
  const Bytes pkg = CompressPackage(SyntheticStream());
  std::size_t peak = 0;
  ASSERT_EQ(Decode(pkg, {.decoderPeakBytes = &peak}), SyntheticStream());
  const std::size_t tables = 64u << 10;
  if (GetParam() == LzmaDecoder::Sdk) {
    EXPECT_LT(peak, tables);
  } else {
    EXPECT_LT(peak, SyntheticStream().size() + tables);
  }
}

TEST(Container, WritesDataThatDoesNotPassForOneByteMore) {
  int plainLoose = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const Bytes input = ZeroPrimedNoise(seed);
    plainLoose += DecodesWithSize(PlainPackage(input), input.size() + 1) ? 1 : 0;
    const Bytes pkg = CompressPackage(input);
    EXPECT_EQ(DecompressPackage(pkg), input) << "seed " << seed;
    EXPECT_FALSE(DecodesWithSize(pkg, input.size() + 1)) << "seed " << seed;
    // Settings tried at once pick what trying them one after another picks.
    for (const unsigned concurrent : {1u, 2u, 18u})
      EXPECT_EQ(CompressPackage(input, concurrent), pkg) << "seed " << seed << ", " << concurrent << " at once";
  }
  // Otherwise these inputs no longer show anything.
  EXPECT_GT(plainLoose, 0) << "no input whose plain encoding passes for one byte more";
}

// The writer's check streams each decoder's output through a window of the
// dictionary's reach and compares it as it comes: it must agree with a whole
// decode, past the window's wrap (over 8 MiB), and on the one-byte probe.
TEST_P(ContainerDecoder, ChecksAPackageAsAWholeDecodeWould) {
  const LzmaDecoder decoder = GetParam();
  Bytes large((9u << 20) + 12345);
  std::uint32_t x = 777;
  for (std::size_t i = 0; i < large.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly long matches, with a fresh byte now and then, so that decoding runs through every part of the window.
    large[i] = i < 4096 || x % 64 == 0 ? static_cast<std::uint8_t>(x >> 24) : large[i - 4093];
  }
  const Bytes pkg = CompressPackage(large);
  EXPECT_TRUE(detail::CheckPackageWith(decoder, pkg, large, false).yieldsExpected);
  struct Case {
    const char* name;
    std::function<void(Bytes& pkg, Bytes& expected)> edit;
  };
  const Case refused[] = {
      {"a byte wrong after the window wrapped", [](Bytes&, Bytes& e) { e[(8u << 20) + 5000] ^= 1; }},
      {"the last byte wrong", [](Bytes&, Bytes& e) { e.back() ^= 1; }},
      {"one byte expected too many", [](Bytes&, Bytes& e) { e.push_back(0); }},
      {"data cut short", [](Bytes& p, Bytes&) { p.pop_back(); }},
      {"a byte after the data", [](Bytes& p, Bytes&) { p.push_back(0); }},
      {"data damaged", [](Bytes& p, Bytes&) { p[p.size() / 2] ^= 0x40; }},
  };
  for (const Case& c : refused) {
    Bytes p = pkg;
    Bytes e = large;
    c.edit(p, e);
    EXPECT_FALSE(detail::CheckPackageWith(decoder, p, e, false).yieldsExpected) << c.name;
  }
  // The probe says what decoding with the size field one larger says.
  int loose = 0;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const Bytes input = ZeroPrimedNoise(seed);
    const Bytes plain = PlainPackage(input);
    const bool longer = DecodesWithSize(plain, input.size() + 1);
    loose += longer ? 1 : 0;
    const detail::PackageCheck check = detail::CheckPackageWith(decoder, plain, input, true);
    EXPECT_TRUE(check.yieldsExpected) << "seed " << seed;
    EXPECT_EQ(check.passesForOneMore, longer) << "seed " << seed;
  }
  EXPECT_GT(loose, 0) << "no input whose plain encoding passes for one byte more";
}

TEST(Container, XzRestoresWhatWeWrite) {
  const Bytes pkg = CompressPackage(SyntheticStream());
  EXPECT_EQ(RunXz({"--format=lzma", "-d", "-c"}, pkg), SyntheticStream());
}

TEST_P(ContainerDecoder, ReadsTheEndMarkerFormXzWrites) {
  const Bytes& stream = SyntheticStream();
  const Bytes pkg = XzCompress(stream);
  ASSERT_EQ(ReadContainerHeader(pkg).uncompressedSize, kUnknownSize);
  EXPECT_EQ(Decode(pkg), stream);
  EXPECT_EQ(Decode(XzCompress({})), Bytes{});

  Bytes trailing = pkg;
  trailing.push_back(0x00);
  ExpectRefused(trailing, {}, RefusalKind::Trailing, pkg.size(), "byte after the end marker");
  // The same data with its size declared: a declared size allows no end marker.
  Bytes declared = pkg;
  StoreU64(declared, 5, stream.size());
  ExpectRefused(declared, {}, RefusalKind::Data, std::nullopt, "end marker after the declared size");
  StoreU64(declared, 5, stream.size() + 1);
  ExpectRefused(declared, {}, RefusalKind::Data, std::nullopt, "end marker before the declared size");
}

TEST_P(ContainerDecoder, HonoursTheSizeLimitInBothForms) {
  const Bytes& stream = SyntheticStream();
  const Bytes forms[] = {CompressPackage(stream), XzCompress(stream)};
  for (const Bytes& pkg : forms) {
    const bool sized = ReadContainerHeader(pkg).uncompressedSize != kUnknownSize;
    const std::string label = sized ? "sized" : "end marker";
    EXPECT_EQ(Decode(pkg, {.maxStreamSize = stream.size()}), stream) << label;
    std::size_t peak = 12345;
    // A declared size is refused at its field, before anything is decoded.
    ExpectRefused(pkg, {.maxStreamSize = stream.size() - 1, .decoderPeakBytes = &peak}, RefusalKind::SizeLimit,
                  sized ? std::optional<std::uint64_t>(5) : std::nullopt, label + " over limit");
    EXPECT_EQ(peak, 12345u) << label;
  }
}

TEST_P(ContainerDecoder, KeepsTheDeclaredDictionaryAsTheReachLimit) {
  // The second half is one match at distance 16 KiB. The decoder's history is
  // capped at the output size, which must not widen what the declared
  // dictionary allows. A dictionary that is not a multiple of 16 reaches to
  // the next multiple, as liblzma's history is laid out; both decoders agree.
  const Bytes data = RepeatedNoise();
  struct Reach {
    std::uint32_t dictionary;
    bool accepted;
  };
  const Reach reaches[] = {{16384, true}, {16369, true}, {16368, false}, {8192, false}, {0, false}};
  for (const bool sized : {true, false}) {
    Bytes pkg = sized ? CompressPackage(data) : XzCompress(data);
    for (const Reach& r : reaches) {
      StoreU32(pkg, 1, r.dictionary);
      const std::string label =
          (sized ? "sized, dictionary " : "end marker, dictionary ") + std::to_string(r.dictionary);
      if (r.accepted) {
        EXPECT_EQ(Decode(pkg), data) << label;
      } else {
        ExpectRefused(pkg, {}, RefusalKind::Data, std::nullopt, label);
      }
    }
  }
}

struct DamageCase {
  const char* name;
  std::function<Bytes()> make;
  RefusalKind kind;
  std::optional<std::uint64_t> offset;  // nullopt: somewhere within the data
};

// A small package: the stream's first 4000 bytes.
const Bytes& Small() {
  static const Bytes pkg = CompressPackage(std::span(SyntheticStream()).first(4000));
  return pkg;
}

Bytes Edited(const std::function<void(Bytes&)>& edit) {
  Bytes pkg = Small();
  edit(pkg);
  return pkg;
}

TEST_P(ContainerDecoder, RefusesDamagedPackages) {
  const std::uint64_t n = Small().size();
  using K = RefusalKind;
  const DamageCase cases[] = {
      {"empty", [] { return Bytes{}; }, K::Header, 0},
      {"header cut short", [] { return Edited([](Bytes& b) { b.resize(12); }); }, K::Header, 12},
      {"header only", [] { return Edited([](Bytes& b) { b.resize(13); }); }, K::Data, 13},
      {"four data bytes", [] { return Edited([](Bytes& b) { b.resize(17); }); }, K::Data, 17},
      {"properties 0xE1", [] { return Edited([](Bytes& b) { b[0] = 0xE1; }); }, K::Header, 0},
      {"properties 0xFF", [] { return Edited([](Bytes& b) { b[0] = 0xFF; }); }, K::Header, 0},
      {"lc 8 + lp 1", [] { return Edited([](Bytes& b) { b[0] = 8 + 9 * 1; }); }, K::Header, 0},
      {"shortened by one byte", [] { return Edited([](Bytes& b) { b.pop_back(); }); }, K::Data, n - 1},
      {"first data byte not 0x00", [] { return Edited([](Bytes& b) { b[13] = 0x01; }); }, K::Data, 13},
      {"size all ones without end marker", [] { return Edited([](Bytes& b) { StoreU64(b, 5, kUnknownSize); }); },
       K::Data, std::nullopt},
      {"size one larger", [] { return Edited([](Bytes& b) { StoreU64(b, 5, LoadU64(b, 5) + 1); }); }, K::Data,
       std::nullopt},
      {"size one smaller", [] { return Edited([](Bytes& b) { StoreU64(b, 5, LoadU64(b, 5) - 1); }); }, K::Data,
       std::nullopt},
      {"size 0 before data", [] { return Edited([](Bytes& b) { StoreU64(b, 5, 0); }); }, K::Data, std::nullopt},
      {"range coder not finished at 0", [] { return Edited([](Bytes& b) { b.back() ^= 0x01; }); }, K::Data,
       std::nullopt},
      {"byte after the data", [] { return Edited([](Bytes& b) { b.push_back(0x00); }); }, K::Trailing, n},
      {"size of 1 TiB", [] { return Edited([](Bytes& b) { StoreU64(b, 5, 1ull << 40); }); }, K::SizeLimit, 5},
      {"1 TiB header alone",
       [] {
         return Edited([](Bytes& b) {
           b.resize(13);
           StoreU64(b, 5, 1ull << 40);
         });
       },
       K::SizeLimit, 5},
      {"match before the first byte", PackageReachingBeforeStart, K::Data, std::nullopt},
  };
  for (const DamageCase& c : cases) {
    std::size_t peak = 12345;
    ExpectRefused(c.make(), {.decoderPeakBytes = &peak}, c.kind, c.offset, c.name);
    EXPECT_EQ(peak, 12345u) << c.name << ": peak written on failure";
  }
}

TEST_P(ContainerDecoder, DefaultPackage) {
  if (!std::filesystem::exists(test::DefaultPackagePath())) {
    GTEST_SKIP() << "default package not built: " << test::DefaultPackagePath();
  }
  const Bytes& pkg = test::DefaultPackage();
  const ContainerHeader header = ReadContainerHeader(pkg);
  EXPECT_EQ(header.properties, 0x5D);
  EXPECT_EQ(header.dictionarySize, 8u << 20);
  const Bytes stream = Decode(pkg);
  ASSERT_EQ(stream.size(), header.uncompressedSize);
  EXPECT_EQ(stream.front(), 0x00);
  EXPECT_EQ(stream.back(), 0x0B);
  EXPECT_EQ(RunXz({"--format=lzma", "-d", "-c"}, pkg), stream);

  Bytes shortened = pkg;
  shortened.pop_back();
  ExpectRefused(shortened, {}, RefusalKind::Data, shortened.size(), "default package shortened by one byte");
  Bytes longer = pkg;
  StoreU64(longer, 5, header.uncompressedSize + 1);
  ExpectRefused(longer, {}, RefusalKind::Data, std::nullopt, "default package with size one larger");
  Bytes unsized = pkg;
  StoreU64(unsized, 5, kUnknownSize);
  ExpectRefused(unsized, {}, RefusalKind::Data, std::nullopt, "default package with size all ones");
}

}  // namespace
}  // namespace vistrelle
