// Bitmaps: both decoders against libpng over every PNG form, damaged files
// refused by both, the stored frame form, and the chunk sequence.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "png_reference.hpp"
#include "common/error.hpp"
#include "format/png/png.hpp"
#include "format/png/png_general.hpp"
#include "format/png/png_writer.hpp"

namespace {

using vistrelle::DecodeBitmap;
using vistrelle::DecodeBitmapGeneral;
using vistrelle::EncodeFrame;
using vistrelle::EncodeImage;
using vistrelle::Error;
using vistrelle::Image;
using vistrelle::Layer;
using vistrelle::PngChunkSequence;
using vistrelle::test::PngColour;
using vistrelle::test::PngForm;
using Bytes = std::vector<std::uint8_t>;

// ---- Test-side view of the chunk layout, independent of the library's ----

std::uint32_t BE32(const Bytes& b, std::size_t at) {
  // The first three bytes are widened to 32 bits before shifting, because a plain byte promotes to
  // signed int and a value of 128 or more shifted by 24 would not fit. The caller must make sure
  // that four bytes exist from `at` on.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Overwrites four existing bytes, highest first, with shifts of 24, 16, 8 and 0. It never grows
// the buffer, so AppendChunk resizes before calling it.
void PutBE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

struct Chunk {
  // Position of the length field, so the type is at offset + 4, the data at offset + 8 and the CRC
  // right after the data. The CRC itself is not kept.
  std::size_t offset;
  std::string type;
  Bytes data;
};

// Walks from the end of the 8-byte signature to the end of the file and checks neither CRCs nor
// chunk order. The file must consist of complete chunks, since each length field is used as it
// stands to cut out the data.
std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = BE32(png, at);
    chunks.push_back({at,
                      std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                      Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
    // Twelve bytes frame the data: length, type and CRC, four each. An IHDR at 8 with 13 data
    // bytes therefore puts the next chunk at 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  return chunks;
}

// A PNG CRC covers the type and the data but not the length field, hence the start at + 4 and the
// size length + 4. The length field must be right already, because it decides where the CRC is
// stored.
void FixCrc(Bytes& png, std::size_t chunkOffset) {
  const std::size_t length = BE32(png, chunkOffset);
  PutBE32(png, chunkOffset + 8 + length, libdeflate_crc32(0, png.data() + chunkOffset + 4, length + 4));
}

// Length, type and data have to be in place before FixCrc runs, as it reads the length back and
// sums the rest. `type` must have four characters to fill its field exactly.
void AppendChunk(Bytes& png, const std::string& type, const Bytes& data) {
  const std::size_t at = png.size();
  png.resize(at + 12 + data.size());
  PutBE32(png, at, static_cast<std::uint32_t>(data.size()));
  std::copy(type.begin(), type.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 4));
  std::copy(data.begin(), data.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
  FixCrc(png, at);
}

// The same file with its IDATs replaced by one IDAT of `zlib`.
Bytes WithImageData(const Bytes& png, const Bytes& zlib) {
  Bytes out(png.begin(), png.begin() + 8);
  bool written = false;
  // The new IDAT takes the place of the first old one and later IDATs are dropped, so the other
  // chunks keep their order. Every CRC is computed afresh, which leaves the content of `zlib` as
  // the only thing a decoder can object to. A file without any IDAT gets none.
  for (const Chunk& c : Chunks(png)) {
    if (c.type != "IDAT") {
      AppendChunk(out, c.type, c.data);
    } else if (!written) {
      AppendChunk(out, "IDAT", zlib);
      written = true;
    }
  }
  return out;
}

// One zlib stream may run across several IDATs, so their data has to be joined before it can be
// inflated.
Bytes ImageData(const Bytes& png) {
  Bytes zlib;
  for (const Chunk& c : Chunks(png))
    if (c.type == "IDAT") zlib.insert(zlib.end(), c.data.begin(), c.data.end());
  return zlib;
}

// The output may take up to 8 MiB. The largest image in these tests, 1100 x 1000, needs 1000 * (1
// + 4400) = 4,401,000 bytes. Passing `size` lets libdeflate succeed with less output than the
// buffer holds; without it a short result would be an error.
Bytes Inflate(const Bytes& zlib) {
  Bytes raw(1 << 23);
  std::size_t size = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const libdeflate_result r = libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), raw.data(), raw.size(), &size);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  raw.resize(size);
  return raw;
}

// The buffer starts at libdeflate's worst-case bound, so the compressor cannot run out of room,
// and is then cut to the size really written.
Bytes Deflate(const Bytes& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes zlib(libdeflate_zlib_compress_bound(c, raw.size()));
  zlib.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), zlib.data(), zlib.size()));
  libdeflate_free_compressor(c);
  return zlib;
}

// Gives the first chunk of that type, or the last one when `last` is set. An absent type gives 0,
// which is no chunk's offset because the signature fills the first eight bytes.
std::size_t OffsetOf(const Bytes& png, const std::string& type, bool last = false) {
  std::size_t found = 0;
  for (const Chunk& c : Chunks(png))
    if (c.type == type) {
      found = c.offset;
      if (!last) break;
    }
  return found;
}

// Sizes are compared first so that the sample loop stays inside both buffers. Only the first
// difference is reported: with a width of 5, sample 46 belongs to pixel 11, shown as (1, 2)
// channel 2.
testing::AssertionResult SamePixels(const Image& actual, const Image& expected) {
  if (actual.width != expected.width || actual.height != expected.height)
    return testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                       << expected.width << "x" << expected.height;
  if (actual.rgba.size() != expected.rgba.size()) return testing::AssertionFailure() << "sample count differs";
  for (std::size_t i = 0; i < actual.rgba.size(); ++i)
    if (actual.rgba[i] != expected.rgba[i]) {
      const std::size_t pixel = i / 4;
      return testing::AssertionFailure() << "pixel (" << pixel % actual.width << ", " << pixel / actual.width
                                         << ") channel " << i % 4 << ": " << int{actual.rgba[i]} << ", expected "
                                         << int{expected.rgba[i]};
    }
  return testing::AssertionSuccess();
}

// Expects `call` to throw Error(Layer::Png), at `offset` when given.
template <typename Call>
void ExpectPngRefusal(Call&& call, std::optional<std::uint64_t> offset = std::nullopt) {
  // Only Error is caught here. An exception of another type passes through and GoogleTest fails
  // the test for it.
  try {
    (void)call();
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.layer(), Layer::Png) << e.what();
    if (offset) {
      EXPECT_EQ(e.offset(), offset) << e.what();
    }
  }
}

// ---- Agreement: DecodeBitmap, DecodeBitmapGeneral and libpng ----

struct FormCase {
  // Becomes part of the GoogleTest test name, so it must be unique and use only letters, digits
  // and underscores.
  std::string name;
  PngForm form;
};

// One bit per PNG filter type, using libpng's flag values. Filter type n is bit n + 3, and all
// five together make 0xf8.
constexpr int kFilterNone = 0x08, kFilterSub = 0x10, kFilterUp = 0x20, kFilterAverage = 0x40, kFilterPaeth = 0x80;

// Builds the cases in groups: every colour and depth with and without interlacing, then single
// filters, split image data, extra chunks and 1x1 images. Colour types that may carry a tRNS chunk
// get transparent variants too.
std::vector<FormCase> FormCases() {
  std::vector<FormCase> cases;
  // Starts from a default PngForm and runs `tweak` last, so a tweak may change any field, such as
  // the size.
  const auto add = [&](std::string name, PngColour colour, int depth, auto&& tweak) {
    PngForm form;
    form.colour = colour;
    form.bitDepth = depth;
    tweak(form);
    cases.push_back({std::move(name), form});
  };
  const auto as_is = [](PngForm&) {};
  // These are the bit depths that the PNG standard allows for each colour type.
  const struct {
    const char* name;
    PngColour colour;
    std::vector<int> depths;
  } colours[] = {{"grey", PngColour::Grey, {1, 2, 4, 8, 16}},
                 {"rgb", PngColour::Rgb, {8, 16}},
                 {"palette", PngColour::Palette, {1, 2, 4, 8}},
                 {"greyalpha", PngColour::GreyAlpha, {8, 16}},
                 {"rgba", PngColour::Rgba, {8, 16}}};
  for (const auto& c : colours)
    for (const int depth : c.depths) {
      const std::string base = c.name + std::to_string(depth);
      add(base, c.colour, depth, as_is);
      add(base + "_interlaced", c.colour, depth, [](PngForm& f) { f.interlaced = true; });
      // PNG forbids tRNS for the two colour types that already have an alpha channel.
      if (c.colour == PngColour::Grey || c.colour == PngColour::Rgb || c.colour == PngColour::Palette) {
        add(base + "_trns", c.colour, depth, [](PngForm& f) { f.transparency = true; });
        add(base + "_trns_interlaced", c.colour, depth, [](PngForm& f) { f.transparency = f.interlaced = true; });
      }
    }
  const struct {
    const char* name;
    int mask;
  } filters[] = {{"none", kFilterNone},
                 {"sub", kFilterSub},
                 {"up", kFilterUp},
                 {"average", kFilterAverage},
                 {"paeth", kFilterPaeth}};
  for (const auto& f : filters) {
    const int mask = f.mask;
    // With a single filter allowed, every row exercises that filter and a failing case names it.
    // The mask is captured by value, so the tweak does not depend on the loop variable.
    const auto only = [mask](PngForm& form) { form.filters = mask; };
    add(std::string("rgba8_") + f.name, PngColour::Rgba, 8, only);
    add(std::string("rgb8_") + f.name, PngColour::Rgb, 8, only);
    add(std::string("rgb8_trns_") + f.name, PngColour::Rgb, 8, [mask](PngForm& form) {
      form.filters = mask;
      form.transparency = true;
    });
    add(std::string("greyalpha16_") + f.name, PngColour::GreyAlpha, 16, only);
    // Tall and narrow: the fast path's in-place layout is tightest with few columns.
    add(std::string("rgb8_5x40_") + f.name, PngColour::Rgb, 8, [mask](PngForm& form) {
      form.filters = mask;
      form.width = 5;
      form.height = 40;
    });
    add(std::string("rgba8_2x9_") + f.name, PngColour::Rgba, 8, [mask](PngForm& form) {
      form.filters = mask;
      form.width = 2;
      form.height = 9;
    });
  }
  const auto several = [](PngForm& f) { f.severalIdats = true; };
  add("rgba8_several_idats", PngColour::Rgba, 8, several);
  add("rgb8_several_idats", PngColour::Rgb, 8, several);
  add("rgb8_trns_several_idats", PngColour::Rgb, 8, [](PngForm& f) { f.severalIdats = f.transparency = true; });
  add("palette8_several_idats", PngColour::Palette, 8, several);
  add("grey16_interlaced_several_idats", PngColour::Grey, 16, [](PngForm& f) { f.severalIdats = f.interlaced = true; });
  const auto extra = [](PngForm& f) { f.extraChunks = true; };
  add("rgba8_extra_chunks", PngColour::Rgba, 8, extra);
  add("rgb8_trns_extra_chunks", PngColour::Rgb, 8, [](PngForm& f) { f.extraChunks = f.transparency = true; });
  add("palette4_trns_extra_chunks", PngColour::Palette, 4, [](PngForm& f) { f.extraChunks = f.transparency = true; });
  add("rgba8_1x1", PngColour::Rgba, 8, [](PngForm& f) { f.width = f.height = 1; });
  // Of the seven Adam7 passes only the first holds a pixel here. The other six are empty and add
  // nothing to the image data, not even a filter byte.
  add("rgb8_1x1_interlaced", PngColour::Rgb, 8, [](PngForm& f) {
    f.width = f.height = 1;
    f.interlaced = true;
  });
  return cases;
}

// GoogleTest finds this through the namespace of FormCase and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class PngAgreement : public testing::TestWithParam<FormCase> {};

// libpng's result is the reference for both decoders. The generated file is checked against the
// form first, so that a feature missing from it cannot let a case pass without testing anything.
TEST_P(PngAgreement, BothDecodersGiveLibpngsPixels) {
  const PngForm& form = GetParam().form;
  const Bytes png = vistrelle::test::WriteTestPng(form);
  ASSERT_FALSE(png.empty()) << "libpng could not write the test image";

  // The generated file is what the case says it is.
  const std::vector<Chunk> chunks = Chunks(png);
  const auto count = [&](const char* type) {
    return std::count_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; });
  };
  EXPECT_EQ(count("tRNS"), form.transparency ? 1 : 0);
  // Compared as truth values, so it fails both when a split was asked for and is missing and when
  // one appears unasked.
  EXPECT_EQ(count("IDAT") > 1, form.severalIdats);
  if (form.extraChunks) {
    EXPECT_EQ(count("vsTe") + count("tEXt") + count("pHYs") + count("gAMA"), 4);
  }
  // Interlaced passes have rows of different lengths, so a fixed stride would not find their
  // filter bytes. With 0xf8 any filter may be chosen for a row, so there is no single value to
  // expect.
  if (!form.interlaced && form.filters != 0xf8) {
    const Bytes raw = Inflate(ImageData(png));
    // This stride includes the filter byte: an 8-bit RGB image of 5 x 40 has 40 * (1 + 15) = 640
    // raw bytes, giving 16. The Up mask 0x20 has five trailing zero bits, and 5 - 3 = 2 is the
    // filter type expected at the start of each row.
    const std::size_t stride = raw.size() / form.height;
    for (std::size_t y = 0; y < form.height; ++y)
      ASSERT_EQ(raw[y * stride], std::countr_zero(unsigned(form.filters)) - 3);
  }

  Image reference;
  ASSERT_TRUE(vistrelle::test::ReferenceDecode(png, reference));
  EXPECT_TRUE(SamePixels(DecodeBitmap(png), reference));
  EXPECT_TRUE(SamePixels(DecodeBitmapGeneral(png), reference));
}

INSTANTIATE_TEST_SUITE_P(Forms, PngAgreement, testing::ValuesIn(FormCases()),
                         [](const testing::TestParamInfo<FormCase>& param) { return param.param.name; });

// An 8-bit colour key with bits above the sample depth: libpng and libspng
// compare its low byte only, and so do both decoders (found by fuzzing).
TEST(PngDecode, OutOfRangeColourKeyUsesItsLowByte) {
  PngForm form;
  form.colour = PngColour::Rgb;
  form.transparency = true;
  Bytes png = vistrelle::test::WriteTestPng(form);
  const std::size_t trns = OffsetOf(png, "tRNS");
  // The RGB key is three big-endian 16-bit values starting at trns + 8, so these are their high
  // bytes. A key sample of 0x0012 would become 0x4012, with its low byte unchanged.
  for (const std::size_t high : {trns + 8, trns + 10, trns + 12}) png[high] |= 0x40;
  // Without a new CRC the file would be damaged and the key would not be what is tested.
  FixCrc(png, trns);
  Image reference;
  ASSERT_TRUE(vistrelle::test::ReferenceDecode(png, reference));
  // Shows that the altered key still matches some pixels. If none were transparent, equal images
  // would say nothing about how the key is compared.
  std::size_t transparent = 0;
  for (std::size_t i = 3; i < reference.rgba.size(); i += 4) transparent += reference.rgba[i] == 0;
  EXPECT_GT(transparent, 0u);
  EXPECT_TRUE(SamePixels(DecodeBitmap(png), reference));
  EXPECT_TRUE(SamePixels(DecodeBitmapGeneral(png), reference));
}

TEST(PngDecode, BytesAfterIendAreIgnoredByBothDecoders) {
  for (const PngColour colour : {PngColour::Rgba, PngColour::Rgb, PngColour::Palette}) {
    PngForm form;
    form.colour = colour;
    const Bytes png = vistrelle::test::WriteTestPng(form);
    // The same file without the extra bytes serves as the expectation, so this test is about the
    // tail alone. PngChunkSequence, by contrast, refuses such a tail.
    const Image expected = DecodeBitmap(png);
    Bytes trailing = png;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    SCOPED_TRACE("colour type " + std::to_string(int(colour)));
    EXPECT_TRUE(SamePixels(DecodeBitmap(trailing), expected));
    EXPECT_TRUE(SamePixels(DecodeBitmapGeneral(trailing), expected));
  }
}

// ---- Damaged files: refused by both decoders, at the offending chunk ----

struct Damage {
  const char* name;
  // Damages the file and returns the offset the refusal must name.
  std::function<std::size_t(Bytes&)> apply;
};

// Each entry edits a valid file in place. Where the damage lies deeper than the chunk layer, the
// CRCs are made right again, so that the refusal has to come from the check that the entry is
// about.
std::vector<Damage> Damages() {
  const auto flipCrc = [](const char* type, bool last) {
    return [type, last](Bytes& png) {
      const std::size_t at = OffsetOf(png, type, last);
      // Flips a bit in the second CRC byte. Length, type and data stay intact, so the chunk
      // boundaries still hold.
      png[at + 8 + BE32(png, at) + 1] ^= 0x40;
      return at;
    };
  };
  // Edits the filtered scanlines and compresses them again, so the zlib stream, its Adler-32 and
  // the CRCs are all valid and only the scanline data is wrong. Split image data becomes one IDAT
  // on the way.
  const auto rewriteRaw = [](std::function<void(Bytes&)> edit) {
    return [edit](Bytes& png) {
      Bytes raw = Inflate(ImageData(png));
      edit(raw);
      png = WithImageData(png, Deflate(raw));
      return OffsetOf(png, "IDAT");
    };
  };
  return {
      {"signature",
       [](Bytes& png) {
         png[1] = 'Q';
         return std::size_t{0};
       }},
      {"short_signature",
       [](Bytes& png) {
         png.resize(5);
         return std::size_t{0};
       }},
      {"ihdr_crc", flipCrc("IHDR", false)},
      {"first_idat_crc", flipCrc("IDAT", false)},
      {"last_idat_crc", flipCrc("IDAT", true)},
      {"iend_crc", flipCrc("IEND", false)},
      {"adler32",
       [](Bytes& png) {
         const std::size_t at = OffsetOf(png, "IDAT", true);
         // The stream ends with its Adler-32, so the last data byte of the last IDAT belongs to
         // it. The refusal still names the first IDAT, because faults of the joined stream are
         // reported where the stream begins.
         png[at + 8 + BE32(png, at) - 1] ^= 0x01;
         FixCrc(png, at);
         return OffsetOf(png, "IDAT");
       }},
      {"corrupt_deflate",
       [](Bytes& png) {
         Bytes zlib = ImageData(png);
         // Starts after the 2-byte zlib header and stops before the 4-byte Adler-32, so only
         // deflate data is changed.
         for (std::size_t i = 2; i < zlib.size() - 4; i += 7) zlib[i] = static_cast<std::uint8_t>(zlib[i] ^ 0x5a);
         png = WithImageData(png, zlib);
         return OffsetOf(png, "IDAT");
       }},
      {"short_zlib_stream",
       [](Bytes& png) {
         Bytes zlib = ImageData(png);
         zlib.resize(zlib.size() / 2);
         png = WithImageData(png, zlib);
         return OffsetOf(png, "IDAT");
       }},
      {"image_data_one_byte_short", rewriteRaw([](Bytes& raw) { raw.pop_back(); })},
      {"image_data_one_row_long", rewriteRaw([](Bytes& raw) { raw.insert(raw.end(), 64, 0); })},
      // More data than the image needs, then cut short: libspng alone stops
      // at the last scanline and never sees the missing Adler-32 (found by fuzzing).
      {"stream_cut_after_the_last_scanline",
       [](Bytes& png) {
         Bytes raw = Inflate(ImageData(png));
         raw.insert(raw.end(), 64, 0);
         Bytes zlib = Deflate(raw);
         // Removes the 4-byte Adler-32 and the last two bytes of deflate data.
         zlib.resize(zlib.size() - 6);
         png = WithImageData(png, zlib);
         return OffsetOf(png, "IDAT");
       }},
      {"unknown_filter_type", rewriteRaw([](Bytes& raw) { raw[0] = 5; })},
      {"truncated_in_last_idat",
       [](Bytes& png) {
         // The length field now promises more than the file holds. This is a fault of the chunk
         // layout, so the last IDAT itself is named and not the first one.
         const std::size_t at = OffsetOf(png, "IDAT", true);
         png.resize(at + 8 + BE32(png, at) / 2);
         return at;
       }},
      // libspng alone accepts an IEND whose CRC is cut off (found by fuzzing).
      {"iend_crc_cut_short",
       [](Bytes& png) {
         png.resize(png.size() - 2);
         // IEND takes 12 bytes and 10 of them are left, so this is where it starts.
         return png.size() - 10;
       }},
      {"missing_iend",
       [](Bytes& png) {
         png.resize(png.size() - 12);
         // All of IEND is gone, and the offset is the end of the file, where the next chunk should
         // have begun.
         return png.size();
       }},
      {"no_idat",
       [](Bytes& png) {
         Bytes out(png.begin(), png.begin() + 8);
         for (const Chunk& c : Chunks(png))
           if (c.type != "IDAT") AppendChunk(out, c.type, c.data);
         png = out;
         // The lack of image data is reported at IEND, the chunk that closes the file without it.
         return OffsetOf(png, "IEND");
       }},
      {"unknown_critical_chunk",
       [](Bytes& png) {
         Bytes out(png.begin(), png.begin() + 8);
         std::size_t at = 0;
         for (const Chunk& c : Chunks(png)) {
           // `at` also tells whether the chunk has been inserted: no chunk starts at 0, so with
           // several IDATs it goes in once, before the first. The capital first letter of its type
           // is what marks it as critical.
           if (c.type == "IDAT" && at == 0) {
             at = out.size();
             AppendChunk(out, "QuIk", {1, 2, 3});
           }
           AppendChunk(out, c.type, c.data);
         }
         png = out;
         return at;
       }},
      {"oversized_dimensions",
       [](Bytes& png) {
         // IHDR starts at 8, so its width is at 16 and its height at 20. 0x7fffffff is the largest
         // dimension PNG permits, so each value is legal alone and it is the product that is far
         // too large.
         PutBE32(png, 16, 0x7fffffff);
         PutBE32(png, 20, 0x7fffffff);
         FixCrc(png, 8);
         return std::size_t{8};
       }},
      {"just_over_pixel_limit",
       [](Bytes& png) {
         // 8192 x 8193 is 67,117,056 pixels, one row of 8192 more than 2^26.
         PutBE32(png, 16, 1u << 13);
         PutBE32(png, 20, (1u << 13) + 1);
         FixCrc(png, 8);
         return std::size_t{8};
       }},
      {"zero_width",
       [](Bytes& png) {
         PutBE32(png, 16, 0);
         FixCrc(png, 8);
         return std::size_t{8};
       }},
  };
}

TEST(PngDecode, DamagedFilesAreRefusedAtTheOffendingChunk) {
  // The bases differ in colour type, bit depth, interlacing and number of IDATs, so each kind of
  // damage is met in several forms of file.
  PngForm rgba, rgbSeveral, palette;
  rgbSeveral.colour = PngColour::Rgb;
  rgbSeveral.severalIdats = true;
  palette.colour = PngColour::Palette;
  palette.bitDepth = 4;
  palette.interlaced = palette.transparency = true;
  const std::pair<const char*, PngForm> bases[] = {
      {"rgba8", rgba}, {"rgb8_several_idats", rgbSeveral}, {"palette4_interlaced", palette}};
  const std::pair<const char*, Image (*)(std::span<const std::uint8_t>)> decoders[] = {
      {"DecodeBitmap", &DecodeBitmap}, {"DecodeBitmapGeneral", &DecodeBitmapGeneral}};
  for (const auto& [baseName, form] : bases)
    for (const Damage& damage : Damages()) {
      // Written anew for each damage, since `apply` changes the file in place. Both decoders then
      // get the same damaged bytes.
      Bytes png = vistrelle::test::WriteTestPng(form);
      const std::size_t offset = damage.apply(png);
      for (const auto& [decoderName, decode] : decoders) {
        SCOPED_TRACE(std::string(baseName) + " / " + damage.name + " / " + decoderName);
        ExpectPngRefusal([&, decode = decode] { return decode(png); }, offset);
      }
    }
}

// ---- The stored frame form ----

// A frame with every alpha value, including transparent pixels of any colour.
Image NoisyFrame(std::uint32_t width, std::uint32_t height, bool smooth) {
  // The seed depends only on the size, so a given size yields the same noise on every run.
  std::mt19937 rng(width * 31 + height);
  Image image{width, height, Bytes(std::size_t{width} * height * 4)};
  // The smooth form is a horizontal gradient that repeats on each row: column 10, channel 2 gives
  // 10 * 3 + 2 * 40 = 110, and larger sums wrap at 256. Otherwise each sample is the low byte of a
  // random number.
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    image.rgba[i] = static_cast<std::uint8_t>(smooth ? (i / 4 % width) * 3 + (i % 4) * 40 : rng());
  // Every fifth pixel becomes transparent but keeps its colour, which gives the encoders something
  // to zero.
  for (std::size_t p = 0; p < std::size_t{width} * height; ++p)
    if (p % 5 == 0) image.rgba[4 * p + 3] = 0;
  return image;
}

// Works on its own copy. Only an alpha of exactly 0 counts; a pixel with alpha 1 keeps its colour.
Image ZeroTransparent(Image image) {
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    if (image.rgba[i + 3] == 0) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0;
  return image;
}

// EncodeFrame, and EncodeImage (bands of 4 MiB of rows deflated apart), on
// one image of one band and on one of two (noise, which does not compress,
// across the join).
struct Encoder {
  const char* name;
  Bytes (*encode)(const Image&);
};
// The lambdas capture nothing, so they convert to plain function pointers. EncodeImage must stay
// at index 1, where the thread-count check looks for it.
const Encoder kEncoders[] = {
    {"EncodeFrame", [](const Image& image) { return EncodeFrame(image); }},
    {"EncodeImage", [](const Image& image) { return EncodeImage(image, 1); }},
};

TEST(PngEncode, WritesTheStoredFrameForm) {
  // At four bytes per pixel, 400 x 300 is 480,000 bytes and stays within one band. 1100 x 1000 is
  // 4,400,000 bytes, just above 4 MiB (4,194,304), and so needs a second band.
  for (const Encoder& encoder : kEncoders)
    for (const int kind : {0, 1, 2}) {
      // Noise does not compress: one IDAT must hold even the worst case.
      const Image input = kind == 0   ? NoisyFrame(37, 23, true)
                          : kind == 1 ? NoisyFrame(400, 300, false)
                                      : NoisyFrame(1100, 1000, false);
      SCOPED_TRACE(std::string(encoder.name) + (kind == 0 ? " smooth" : kind == 1 ? " noise" : " two bands of noise"));
      const Bytes png = encoder.encode(input);
      const std::vector<Chunk> chunks = Chunks(png);
      ASSERT_EQ(chunks.size(), 4u);
      EXPECT_EQ(chunks[0].type, "IHDR");
      EXPECT_EQ(chunks[1].type, "gAMA");
      EXPECT_EQ(chunks[2].type, "IDAT");
      EXPECT_EQ(chunks[3].type, "IEND");
      // Width and height are big-endian 32-bit values whose upper two bytes are zero at these
      // sizes; 1100 is stored as 0, 0, 4, 76. After them come bit depth 8, colour type 6 (RGBA)
      // and zeros for compression, filter method and no interlacing.
      EXPECT_EQ(chunks[0].data, (Bytes{0, 0, std::uint8_t(input.width >> 8), std::uint8_t(input.width), 0, 0,
                                       std::uint8_t(input.height >> 8), std::uint8_t(input.height), 8, 6, 0, 0, 0}));
      // gAMA stores the gamma times 100,000, so this is 1/2.2.
      EXPECT_EQ(BE32(chunks[1].data, 0), 45455u);
      EXPECT_TRUE(chunks[3].data.empty());
      // 73 is the signature (8), IHDR (25), gAMA (16), the frame of IDAT (12) and IEND (12).
      // Chunks() stops quietly at a tail shorter than 12 bytes, so only the total size reveals
      // one.
      EXPECT_EQ(png.size(), 73 + chunks[2].data.size()) << "nothing may follow IEND";
      EXPECT_EQ(PngChunkSequence(png), (std::vector<std::string_view>{"IHDR", "gAMA", "IDAT", "IEND"}));

      // Every row filtered with None, samples as given but transparent pixels zeroed.
      const Bytes raw = Inflate(chunks[2].data);
      // Unlike the raw rows, this stride has no filter byte, hence the stride + 1 wherever `raw`
      // is indexed.
      const std::size_t stride = std::size_t{input.width} * 4;
      ASSERT_EQ(raw.size(), input.height * (stride + 1));
      const Image expected = ZeroTransparent(input);
      for (std::size_t y = 0; y < input.height; ++y) {
        ASSERT_EQ(raw[y * (stride + 1)], 0) << "row " << y;
        ASSERT_TRUE(std::equal(expected.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
                               expected.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride),
                               raw.begin() + static_cast<std::ptrdiff_t>(y * (stride + 1) + 1)))
            << "row " << y;
      }

      // Round trip, with the gAMA chunk in place and not applied.
      EXPECT_TRUE(SamePixels(DecodeBitmap(png), expected));
      EXPECT_TRUE(SamePixels(DecodeBitmapGeneral(png), expected));
      // The colour under a transparent pixel makes no difference to the bytes.
      EXPECT_EQ(encoder.encode(expected), png);
      // Nor does the number of threads.
      if (encoder.encode == kEncoders[1].encode) EXPECT_EQ(EncodeImage(input, 3), png);
    }
}

TEST(PngEncode, RefusesImagesWithoutPixelsOrWithTheWrongSampleCount) {
  // A 3 x 3 image needs 36 bytes, so 35 and 37 miss it by one on either side. The last case has a
  // valid size but no samples at all.
  const Image cases[] = {{0, 4, {}}, {4, 0, {}}, {3, 3, Bytes(35)}, {3, 3, Bytes(37)}, {2, 2, {}}};
  for (const Image& image : cases) {
    SCOPED_TRACE(std::to_string(image.width) + "x" + std::to_string(image.height) + " with " +
                 std::to_string(image.rgba.size()) + " bytes");
    // No offset is passed, because an encoder has no input file in which to point at a place.
    ExpectPngRefusal([&] { return EncodeFrame(image); });
    ExpectPngRefusal([&] { return EncodeImage(image, 2); });
  }
}

// ---- The chunk sequence ----

TEST(PngChunks, SequenceListsEveryChunkInOrder) {
  PngForm form;
  form.extraChunks = form.severalIdats = true;
  const Bytes png = vistrelle::test::WriteTestPng(form);
  std::vector<std::string> expected;
  // The expected list comes from the test's own chunk walk, so two separate readings of the file
  // are compared.
  for (const Chunk& c : Chunks(png)) expected.push_back(c.type);
  const std::vector<std::string_view> actual = PngChunkSequence(png);
  EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.end()), expected);
  EXPECT_EQ(actual.front(), "IHDR");
  EXPECT_EQ(actual.back(), "IEND");
  EXPECT_GT(std::count(actual.begin(), actual.end(), "IDAT"), 1);
  const auto lastIdat = std::find(actual.rbegin(), actual.rend(), "IDAT");
  // In a reverse iterator, minus one steps towards the end of the file, to the chunk after the
  // last IDAT. IEND comes last, so there is such a chunk.
  EXPECT_EQ(*(lastIdat - 1), "vsTe") << "the private chunk follows the image data";
}

TEST(PngChunks, SequenceRefusesABrokenLayout) {
  // In this file IHDR starts at 8, gAMA at 33 and IDAT at 49; the fixed offsets below rely on that
  // layout.
  const Bytes good = EncodeFrame(NoisyFrame(9, 7, true));
  const struct {
    const char* name;
    std::function<std::size_t(Bytes&)> apply;
  } cases[] = {
      {"bytes_after_iend",
       [](Bytes& p) {
         p.push_back(0);
         // The offset of the added byte, which is where another chunk would have to start.
         return p.size() - 1;
       }},
      // libspng alone accepts an IEND whose CRC is cut off (found by fuzzing).
      {"iend_crc_cut_short",
       [](Bytes& png) {
         png.resize(png.size() - 2);
         return png.size() - 10;
       }},
      {"missing_iend",
       [](Bytes& p) {
         p.resize(p.size() - 12);
         return p.size();
       }},
      {"iend_with_data",
       [](Bytes& p) {
         p.resize(p.size() - 12);
         AppendChunk(p, "IEND", {0});
         // With one data byte IEND takes 13 bytes. AppendChunk gives it a valid CRC, so the data
         // is the only thing wrong with it.
         return p.size() - 13;
       }},
      {"second_ihdr",
       [](Bytes& p) {
         // Bytes 8 to 32 are the whole IHDR including its CRC. They are copied out first because a
         // vector must not be given a range of itself to insert.
         const Bytes ihdr(p.begin() + 8, p.begin() + 33);
         p.insert(p.begin() + 33, ihdr.begin(), ihdr.end());
         return std::size_t{33};
       }},
      {"gama_crc",
       [](Bytes& p) {
         // gAMA starts at 33 and has 4 data bytes, so its CRC starts at 33 + 12 and this is the
         // second byte of it.
         p[33 + 12 + 1] ^= 1;
         return std::size_t{33};
       }},
      {"chunk_past_end",
       [](Bytes& p) {
         // Takes away the 12 bytes of IEND and the last 8 of IDAT, so the length of the IDAT at 49
         // reaches past the end of the file.
         p.resize(p.size() - 20);
         return std::size_t{49};
       }},
      {"not_png",
       [](Bytes& p) {
         p[0] = 0;
         return std::size_t{0};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so `good` stays intact for the next one.
    Bytes png = good;
    const std::size_t offset = c.apply(png);
    ExpectPngRefusal([&] { return PngChunkSequence(png); }, offset);
  }
}

}  // namespace
