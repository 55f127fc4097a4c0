// ObjectConverter, the value interface, name strings and the last failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morvane/morvane.h"
#include "morvane/morvane.hpp"
#include "morvane_calls.hpp"
#include "tiny_package.hpp"
#include "format/container/container.hpp"
#include "format/container/container_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vistrelle::test::Tiny;

// The view's length sets how much is copied, so a NUL inside the text is copied like any other
// byte.
Bytes ToBytes(std::string_view s) { return {s.begin(), s.end()}; }

// The bytes must stay alive while the stream is read. A temporary passed here lasts to the end of
// the full expression, which covers the converter call around it.
MorvaneStream* Over(const Bytes& bytes) { return MorvaneStreamOverMemory(bytes.data(), bytes.size()); }

// Fetches this thread's recorded failure. The size field has to be filled in before the call. A
// missing failure is reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the caller then gets a struct still holding its zeros.
MorvaneError LastError() {
  MorvaneError e{};
  e.size = sizeof e;
  EXPECT_EQ(MorvaneLastErrorGet(&e), 1) << "no failure was recorded";
  return e;
}

// A refused read gives an empty view, so a wrong kind shows up as a failed comparison and not as a
// null dereference. The view borrows the value's bytes and must not be used after the set is
// released.
std::string_view Text(const MorvaneValue* v) {
  std::size_t n = 0;
  const char* p = MorvaneTextData(v, &n);
  return p != nullptr ? std::string_view(p, n) : std::string_view();
}

// Bad UTF-8 is replaced, not refused. Each run that starts a valid sequence but is cut short
// becomes one U+FFFD (EF BF BD), and a byte that can't belong to such a run gets a mark of its
// own.
TEST(ConverterGetString, ReadsTheStreamToItsEndAsUtf8) {
  struct Case {
    const char* what;
    std::string_view in;
    std::string_view out;
  };
  // E5 B0 is a good start of a three-byte sequence, so cutting it costs one mark and the x after
  // it survives. ED A0 80 costs three: A0 may not follow ED, so no two of its bytes form a valid
  // start.
  const Case cases[] = {
      {"the clip name", "\xE5\xB0\x8F\xE7\x8B\x90\xE7\x8B\xB8\xE8\xB7\xB3\xE8\x88\x9E",
       "\xE5\xB0\x8F\xE7\x8B\x90\xE7\x8B\xB8\xE8\xB7\xB3\xE8\x88\x9E"},
      {"empty", "", ""},
      {"ascii with a NUL inside", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      {"a byte that never leads",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a sequence cut at the end", "a\xE5\xB0", "a\xEF\xBF\xBD"},
      {"a sequence cut by ascii", "\xE5\xB0x", "\xEF\xBF\xBDx"},
      {"a stray continuation byte", "\x80", "\xEF\xBF\xBD"},
      {"overlong: one mark per byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a four-byte sequence cut short",
       "\xF0\x9F\x98"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a byte-order mark stays text", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes in = ToBytes(c.in);
    // A value that no case produces, so the empty text also proves that the length is written.
    std::size_t length = 12345;
    char* text = MorvaneObjectConverterGetString(Over(in), &length);
    // Empty input still gives a block to free; null is kept for failure.
    ASSERT_NE(text, nullptr) << MorvaneLastErrorText();
    // Compared by length, since the case with a NUL inside would end early as a C string.
    EXPECT_EQ(std::string_view(text, length), c.out);
    // The terminator lies just past the reported length and is not counted in it.
    EXPECT_EQ(text[length], '\0');
    MorvaneTextFree(text);
  }
}

TEST(ConverterGetString, ReadsFromTheStreamPosition) {
  const Bytes in = ToBytes("skip:rest");
  MorvaneStream* s = Over(in);
  // "skip:" is 5 bytes, so reading starts at the r. The converter must go on from there and not
  // rewind.
  ASSERT_EQ(MorvaneStreamSeek(s, 5), 1);
  std::size_t length = 0;
  char* text = MorvaneObjectConverterGetString(s, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string_view(text, length), "rest");
  MorvaneTextFree(text);
}

TEST(ConverterGetString, NoStreamIsAFailure) {
  MorvaneLastErrorClear();
  // A marker value: on failure the output argument has to keep what the caller put there.
  std::size_t length = 77;
  EXPECT_EQ(MorvaneObjectConverterGetString(nullptr, &length), nullptr);
  EXPECT_EQ(length, 77u) << "nothing written on failure";
  const MorvaneError e = LastError();
  EXPECT_STREQ(e.layer, "resource");
  EXPECT_STREQ(e.text, "resource: no stream (resource missing)");
  EXPECT_STREQ(MorvaneLastErrorText(), "resource: no stream (resource missing)");
}

// Walks a whole decoded package: the root map by position, then its values by key, then each
// bitmap both as stored PNG bytes and as pixels, all compared with the fixture the package was
// made from.
TEST(ConverterGetObject, DecodesTheImageSet) {
  const auto& tiny = Tiny();
  MorvaneImageSet* set = MorvaneObjectConverterGetObject(Over(tiny.package));
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  // Root and every value reached from it belong to the set. They are not freed one by one and must
  // not be used after the release at the end.
  const MorvaneValue* root = MorvaneImageSetRoot(set);
  ASSERT_EQ(MorvaneValueGetKind(root), MORVANE_MAP);
  EXPECT_EQ(MorvaneMapGetValueType(root), MORVANE_MAP_OF_OBJECT);

  // Stored order.
  ASSERT_EQ(morvane_test::Count(root), 3u);
  const char* expectKeys[] = {"version", "config", "bitmaps"};
  // Reading by position shows the stored order, which a lookup by key would hide.
  for (std::size_t i = 0; i < 3; ++i) {
    const char* key = nullptr;
    std::size_t keyLength = 0;
    ASSERT_NE(MorvaneMapEntry(root, i, &key, &keyLength), nullptr);
    EXPECT_EQ(std::string_view(key, keyLength), expectKeys[i]);
  }
  // Find takes the key's length separately: 7 bytes for "version", 6 for "config".
  EXPECT_EQ(Text(morvane_test::Find(root, "version", 7)), "1.0.4.0");
  EXPECT_EQ(Text(morvane_test::Find(root, "config", 6)), tiny.config);

  const MorvaneValue* bitmaps = morvane_test::Find(root, "bitmaps", 7);
  ASSERT_EQ(MorvaneValueGetKind(bitmaps), MORVANE_MAP);
  EXPECT_EQ(MorvaneMapGetValueType(bitmaps), MORVANE_MAP_OF_BITMAP);
  ASSERT_EQ(morvane_test::Count(bitmaps), tiny.frames.size());
  for (std::size_t i = 0; i < tiny.frames.size(); ++i) {
    // Keys count from 1 while the fixture's vectors count from 0, so "1.png" belongs to pngs[0].
    const std::string key = std::to_string(i + 1) + ".png";
    SCOPED_TRACE(key);
    const MorvaneValue* bitmap = morvane_test::Find(bitmaps, key.data(), key.size());
    ASSERT_EQ(MorvaneValueGetKind(bitmap), MORVANE_BITMAP);
    std::size_t length = 0;
    const std::uint8_t* png = MorvaneBitmapData(bitmap, &length);
    // The value holds the PNG file exactly as it was packed; decoding is a separate step that
    // makes a new image.
    EXPECT_EQ(Bytes(png, png + length), tiny.pngs[i]);
    MorvaneImage* image = MorvaneBitmapDecode(bitmap);
    ASSERT_NE(image, nullptr) << MorvaneLastErrorText();
    EXPECT_EQ(image->width, tiny.frames[i].width);
    EXPECT_EQ(image->height, tiny.frames[i].height);
    // Four bytes per pixel. Widening the width first makes the whole product std::size_t
    // arithmetic, not 32-bit.
    EXPECT_EQ(Bytes(image->rgba, image->rgba + std::size_t{image->width} * image->height * 4), tiny.frames[i].rgba);
    MorvaneImageFree(image);
  }

  // The set keeps the stream and its tree, little more.
  const std::size_t retained = MorvaneImageSetRetainedBytes(set);
  // The lower bound shows that the stream is counted; the upper one leaves 4096 bytes for the tree
  // around it.
  EXPECT_GE(retained, tiny.stream.size());
  EXPECT_LT(retained, tiny.stream.size() + 4096);
  MorvaneImageSetRelease(set);
}

TEST(ConverterGetObject, LookupsAreExact) {
  MorvaneImageSet* set = MorvaneObjectConverterGetObject(Over(Tiny().package));
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  const MorvaneValue* root = MorvaneImageSetRoot(set);
  const MorvaneValue* bitmaps = morvane_test::Find(root, "bitmaps", 7);
  // An absent key is a successful lookup that found nothing.
  const auto absent = [](const MorvaneValue* map, std::string_view key) {
    // Starts as a non-null pointer, so a null afterwards proves that the lookup wrote its answer.
    // The return value 1 means the question was valid, not that the key exists.
    const MorvaneValue* value = map;
    return MorvaneMapLookup(map, key.data(), key.size(), &value) == 1 && value == nullptr;
  };
  MorvaneLastErrorClear();
  // Wrong case, a trailing space, a prefix and the empty key: none of them may match "version".
  for (const std::string_view key : {"Version", "version ", "versio", ""}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(absent(root, key));
  }
  // Eight bytes with the NUL against the stored seven. A comparison that stopped at the terminator
  // would wrongly find the map.
  EXPECT_TRUE(absent(root, std::string_view("bitmaps\0", 8))) << "the length counts, not the terminator";
  // Keys are compared as bytes, not as file names or numbers, so a leading zero or a missing
  // extension makes another key.
  for (const std::string_view key : {"01.png", "1.PNG", "1.png ", "1"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(absent(bitmaps, key));
  }
  EXPECT_STREQ(MorvaneLastErrorText(), "") << "an absent key is no failure";
  MorvaneImageSetRelease(set);
}

TEST(ConverterGetObject, TheSetOutlivesThePackageBytes) {
  Bytes package = Tiny().package;
  MorvaneImageSet* set = MorvaneObjectConverterGetObject(Over(package));
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  // Overwriting comes before clearing because clear() alone may leave the old bytes readable, and
  // a set that still pointed at them could pass by luck.
  std::fill(package.begin(), package.end(), std::uint8_t{0xAA});
  package.clear();
  package.shrink_to_fit();
  const MorvaneValue* root = MorvaneImageSetRoot(set);
  EXPECT_EQ(Text(morvane_test::Find(root, "config", 6)), Tiny().config);
  MorvaneImageSetRelease(set);
}

// Each case breaks one layer and leaves those outside it intact, so the reported layer shows how
// far the conversion got.
TEST(ConverterGetObject, FailuresNameTheirLayer) {
  const auto& tiny = Tiny();
  Bytes badProperties = tiny.package;
  // 0xE1 is 225, the first value outside the range of an LZMA properties byte, which must be below
  // 9 * 5 * 5 = 225.
  badProperties[0] = 0xE1;
  Bytes shortened(tiny.package.begin(), tiny.package.end() - 1);
  Bytes badStream = tiny.stream;
  // Damaged before compression: the container unpacks without complaint and the failure comes from
  // reading the object graph.
  badStream[0] = 0x0D;
  Bytes huge = tiny.package;
  // Byte 12 is the top byte of the eight-byte little-endian size at offsets 5 to 12, so a 1 there
  // is worth 256^7. The code expected is the limit's, not the one for damage.
  huge[12] = 0x01;  // declares 2^56 more bytes than it holds
  struct Case {
    const char* what;
    Bytes package;
    const char* layer;
    std::int32_t code;
  };
  const Case cases[] = {
      {"empty", {}, "package container", MORVANE_ERROR_DAMAGED_CONTAINER},
      {"a short header", Bytes(tiny.package.begin(), tiny.package.begin() + 5), "package container",
       MORVANE_ERROR_DAMAGED_CONTAINER},
      {"an invalid properties byte", badProperties, "package container", MORVANE_ERROR_DAMAGED_CONTAINER},
      {"the data one byte short", shortened, "package container", MORVANE_ERROR_DAMAGED_CONTAINER},
      {"a declared size over the limit", huge, "package container", MORVANE_ERROR_OVER_LIMIT},
      {"a stream that is no object graph", vistrelle::CompressPackage(badStream), "object-graph stream",
       MORVANE_ERROR_DAMAGED_OBJECT_GRAPH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Failures stay recorded until cleared. Without this, a case that recorded nothing could pass
    // on the one before it.
    MorvaneLastErrorClear();
    EXPECT_EQ(MorvaneObjectConverterGetObject(Over(c.package)), nullptr);
    const MorvaneError e = LastError();
    EXPECT_EQ(e.code, c.code);
    EXPECT_STREQ(e.layer, c.layer);
    // The full text is made for display, so it has to contain both the layer and the bare message.
    EXPECT_NE(std::string_view(e.text).find(c.layer), std::string_view::npos) << e.text;
    EXPECT_NE(std::string_view(e.text).find(e.message), std::string_view::npos) << e.text;
  }
}

TEST(ConverterGetObject, NoStreamNamesTheMissingResource) {
  MorvaneLastErrorClear();
  // A null stream is what a host passes on when its resource lookup found nothing, so the text has
  // to say which resource was wanted.
  EXPECT_EQ(MorvaneObjectConverterGetObject(nullptr), nullptr);
  const MorvaneError e = LastError();
  EXPECT_STREQ(e.layer, "resource");
  EXPECT_NE(std::string_view(e.text).find("DllTemplate.Images.lzma"), std::string_view::npos) << e.text;
}

TEST(ConverterLastError, CarriesTheFormatErrorFieldsPerThread) {
  Bytes badProperties = Tiny().package;
  badProperties[0] = 0xE1;
  MorvaneLastErrorClear();
  ASSERT_EQ(MorvaneObjectConverterGetObject(Over(badProperties)), nullptr);
  const MorvaneError e = LastError();
  // The damaged properties byte is the first of the package, hence offset 0. A container failure
  // concerns no record, which is shown as -1 because 0 would be a valid index.
  EXPECT_EQ(e.offset, 0);
  EXPECT_EQ(e.record, -1);
  EXPECT_GT(std::strlen(e.message), 0u);
  EXPECT_STREQ(MorvaneLastErrorText(), e.text);

  std::string seenElsewhere = "unset";
  // The text is copied into a string while the thread still runs, since its own error storage may
  // end with it. Joining first makes the read below free of a race.
  std::thread([&] { seenElsewhere = MorvaneLastErrorText(); }).join();
  EXPECT_EQ(seenElsewhere, "") << "another thread sees none of this thread's failures";

  std::size_t length = 0;
  // Success is shown by the return value alone. A caller who wants to judge by the error text has
  // to clear it before the call.
  char* ok = MorvaneObjectConverterGetString(Over(ToBytes("x")), &length);
  MorvaneTextFree(ok);
  EXPECT_STREQ(MorvaneLastErrorText(), e.text) << "a later success leaves the failure in place";

  MorvaneLastErrorClear();
  MorvaneError none{};
  none.size = sizeof none;
  // The return value tells "no failure" from a recorded one; the size is needed in either case.
  EXPECT_EQ(MorvaneLastErrorGet(&none), 0);
  EXPECT_STREQ(MorvaneLastErrorText(), "");

  // Hosts can record failures of their own, which get the layer "module" in front of their text.
  MorvaneReportFailure(MORVANE_ERROR_BAD_ARGUMENT, "GetImages: the images argument is null");
  EXPECT_STREQ(MorvaneLastErrorText(), "module: GetImages: the images argument is null");
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_BAD_ARGUMENT);
  // Code 0 means that nothing is recorded, so a report that passes it is stored as an internal
  // error.
  MorvaneReportFailure(MORVANE_OK, "a failure without a code");
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_INTERNAL) << "a recorded failure never carries code 0";
}

TEST(ConverterValues, WrongKindsAndRangesAreRefusedWithoutWriting) {
  MorvaneImageSet* set = MorvaneObjectConverterGetObject(Over(Tiny().package));
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  const MorvaneValue* root = MorvaneImageSetRoot(set);
  const MorvaneValue* version = morvane_test::Find(root, "version", 7);
  std::size_t length = 99;
  const char* key = "untouched";
  MorvaneLastErrorClear();
  // The root has three pairs, at 0 to 2, so 3 is the first index out of range. Key and length must
  // both keep their markers.
  EXPECT_EQ(MorvaneMapEntry(root, 3, &key, &length), nullptr);
  EXPECT_STREQ(key, "untouched");
  EXPECT_EQ(length, 99u);
  EXPECT_STREQ(LastError().layer, "image set");
  std::size_t count = 77;
  EXPECT_EQ(MorvaneMapGetCount(version, &count), 0) << "a text has no count, not a count of 0";
  EXPECT_EQ(count, 77u);
  // Points at root on purpose: a refused lookup leaves it alone, while a lookup of an absent key
  // would set it to null.
  const MorvaneValue* found = root;
  EXPECT_EQ(MorvaneMapLookup(version, "x", 1, &found), 0) << "a text has no keys, not an absent one";
  EXPECT_EQ(found, root);
  EXPECT_EQ(MorvaneBitmapData(version, &length), nullptr);
  EXPECT_EQ(MorvaneBitmapDecode(version), nullptr);
  EXPECT_EQ(MorvaneTextData(root, &length), nullptr);
  // Covers all the refused reads above, since they share this one variable.
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(MorvaneImageSetRoot(nullptr), nullptr);

  // Each refusal has its code; a null value has no kind at all.
  struct Case {
    const char* what;
    std::function<bool()> refused;
    std::int32_t code;
  };
  // In each case the other arguments are valid, so the code can be traced to one cause. "config"
  // exists, for example, which leaves the missing place for the value as the reason for that
  // refusal.
  const Case cases[] = {
      {"the kind of no value", [] { return MorvaneValueGetKind(nullptr) == MORVANE_NO_VALUE; },
       MORVANE_ERROR_BAD_ARGUMENT},
      {"the value type of a text", [&] { return MorvaneMapGetValueType(version) == MORVANE_NOT_A_MAP; },
       MORVANE_ERROR_WRONG_KIND},
      {"a text read as a bitmap", [&] { return MorvaneBitmapData(version, &length) == nullptr; },
       MORVANE_ERROR_WRONG_KIND},
      {"a pair past the end", [&] { return MorvaneMapEntry(root, 3, nullptr, nullptr) == nullptr; },
       MORVANE_ERROR_OUT_OF_RANGE},
      {"a key without bytes", [&] { return MorvaneMapLookup(root, nullptr, 2, &found) == 0; },
       MORVANE_ERROR_BAD_ARGUMENT},
      {"a lookup with no place for the value", [&] { return MorvaneMapLookup(root, "config", 6, nullptr) == 0; },
       MORVANE_ERROR_BAD_ARGUMENT},
      {"a count with no place for it", [&] { return MorvaneMapGetCount(root, nullptr) == 0; },
       MORVANE_ERROR_BAD_ARGUMENT},
      {"a handle of zero", [] { return MorvaneHandleFree(0) == 0; }, MORVANE_ERROR_BAD_HANDLE},
      {"a handle never issued", [] { return MorvaneHandleTarget(0x7777) == nullptr; }, MORVANE_ERROR_BAD_HANDLE},
      {"a handle for no set", [] { return MorvaneHandleAlloc(nullptr, nullptr) == 0; }, MORVANE_ERROR_BAD_ARGUMENT},
      {"a name string from no text", [] { return MorvaneMarshalNameString(nullptr, 1) == nullptr; },
       MORVANE_ERROR_BAD_ARGUMENT},
      {"no stream to convert", [] { return MorvaneObjectConverterGetObject(nullptr) == nullptr; },
       MORVANE_ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MorvaneLastErrorClear();
    // The call has to run before the code is read, as it is what records the failure.
    EXPECT_TRUE(c.refused());
    EXPECT_EQ(MorvaneLastErrorCode(), c.code);
  }
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_OK) << "no failure, no code";
  // Released last because the cases reach root and version by reference.
  MorvaneImageSetRelease(set);
}

TEST(ConverterValues, DamagedPngFailsInThePngLayer) {
  // A package whose one bitmap is not PNG data decodes; the bitmap fails when decoded.
  const auto& tiny = Tiny();
  Bytes stream = tiny.stream;
  const Bytes& png = tiny.pngs[0];
  // The stream holds the PNG bytes unchanged, so the bitmap can be found by searching for its
  // content and damaged without touching the records around it.
  const auto at = std::search(stream.begin(), stream.end(), png.begin(), png.end());
  ASSERT_NE(at, stream.end());
  at[1] ^= 0xFF;  // inside the PNG signature
  // The graph does not look inside its bitmaps, so conversion succeeds and the damage waits for
  // the first decode.
  MorvaneImageSet* set = MorvaneObjectConverterGetObject(Over(vistrelle::CompressPackage(stream)));
  ASSERT_NE(set, nullptr) << MorvaneLastErrorText();
  const MorvaneValue* bitmaps = morvane_test::Find(MorvaneImageSetRoot(set), "bitmaps", 7);
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneBitmapDecode(morvane_test::Find(bitmaps, "1.png", 5)), nullptr);
  EXPECT_STREQ(LastError().layer, "PNG data");
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_DAMAGED_PNG);
  std::uint32_t width = 77;
  std::uint32_t height = 77;
  // Cleared again, so that the code below comes from the size query and not from the failed decode
  // before it.
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneBitmapSize(morvane_test::Find(bitmaps, "1.png", 5), &width, &height), 0)
      << "the header is damaged too";
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_DAMAGED_PNG);
  EXPECT_EQ(width, 77u);
  // Damage stays with its own bitmap: the size and pixels of the next one can still be read from
  // the same set.
  ASSERT_EQ(MorvaneBitmapSize(morvane_test::Find(bitmaps, "2.png", 5), &width, &height), 1) << MorvaneLastErrorText();
  EXPECT_EQ(width, tiny.frames[1].width);
  EXPECT_EQ(height, tiny.frames[1].height);
  MorvaneImage* other = MorvaneBitmapDecode(morvane_test::Find(bitmaps, "2.png", 5));
  EXPECT_NE(other, nullptr) << "the other bitmaps are unharmed";
  MorvaneImageFree(other);
  MorvaneImageSetRelease(set);
}

TEST(ConverterNameString, IsANewMallocBlockWithATerminator) {
  const std::string_view name = "\xE5\xB0\x8F\xE7\x8B\x90";
  char* a = MorvaneMarshalNameString(name.data(), name.size());
  char* b = MorvaneMarshalNameString(name.data(), name.size());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::string_view(a), name);
  // One byte more than the name, six and the terminator, so the ending is compared too.
  EXPECT_EQ(std::memcmp(a, b, name.size() + 1), 0);
  std::free(a);  // the native contract on Linux: the host frees with free
  MorvaneNameStringFree(b);

  // An empty name is still a block of its own holding the terminator, and it has to be freed like
  // the others.
  char* empty = MorvaneMarshalNameString("", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  MorvaneNameStringFree(empty);
  char* fromNull = MorvaneMarshalNameString(nullptr, 0);
  ASSERT_NE(fromNull, nullptr) << "no bytes of text is still a text";
  MorvaneNameStringFree(fromNull);

  MorvaneLastErrorClear();
  // Null is accepted with length 0 but not with 3, where bytes are promised and there are none to
  // read.
  EXPECT_EQ(MorvaneMarshalNameString(nullptr, 3), nullptr);
  EXPECT_STREQ(LastError().layer, "name string");
  MorvaneNameStringFree(nullptr);
}

TEST(ConverterCppWrappers, WalkReadAndReleaseOnce) {
  const auto& tiny = Tiny();
  // Other code in the process may hold handles, so the counts below are compared with this one and
  // not with zero.
  const std::size_t before = MorvaneHandleCount();
  std::intptr_t raw = 0;
  {
    // The wrapper gives up its reference at the end of this block. From there on the handle alone
    // has to keep the set alive.
    morvane::ImageSetRef set(MorvaneObjectConverterGetObject(Over(tiny.package)));
    ASSERT_TRUE(set) << morvane::LastErrorText();
    ASSERT_EQ(MorvaneHandleAlloc(set.get(), &raw), 1);
  }
  // Takes over the raw handle, which is then freed through reset() and not by hand.
  morvane::Handle handle(raw);
  EXPECT_EQ(MorvaneHandleCount(), before + 1);
  {
    const morvane::ImageSetRef set = handle.target();
    ASSERT_TRUE(set);
    const morvane::ImageSetRef copy = set;  // another reference, released on its own
    std::vector<std::string> keys;
    for (const auto [key, value] : copy.root()) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "config", "bitmaps"}));
    EXPECT_EQ(set.root().find("version").text(), "1.0.4.0");
    // The wrapper turns a missing key into an empty value that tests false, so lookups can be
    // chained without a check at each step.
    EXPECT_FALSE(set.root().find("Version"));
    EXPECT_FALSE(set.root().find("version").find("x")) << "lookups on a text find nothing";
    const morvane::Value bitmaps = set.root().find("bitmaps");
    EXPECT_TRUE(bitmaps.holdsBitmaps());
    std::size_t i = 0;
    // Iteration follows stored order. It matches the frame numbers here, but would not with ten or
    // more frames, where "10.png" comes before "2.png".
    for (const auto [key, bitmap] : bitmaps) {
      EXPECT_EQ(key, std::to_string(i + 1) + ".png");
      const auto png = bitmap.bitmap();
      EXPECT_EQ(Bytes(png.begin(), png.end()), tiny.pngs[i]);
      const morvane::DecodedImage image = morvane::DecodedImage::Decode(bitmap);
      ASSERT_TRUE(image);
      EXPECT_EQ(Bytes(image.rgba().begin(), image.rgba().end()), tiny.frames[i].rgba);
      ++i;
    }
    EXPECT_EQ(i, tiny.frames.size());
  }
  // The inner references are gone by now, so this frees the last hold on the set and the count
  // falls back to where it began.
  EXPECT_TRUE(handle.reset());
  EXPECT_FALSE(handle);
  EXPECT_EQ(MorvaneHandleCount(), before);
  // The old number is kept to show that a freed handle is refused and not followed.
  EXPECT_FALSE(morvane::ImageSetRef::FromHandle(raw)) << "the released value names nothing";

  const std::string_view name = "abc";
  const morvane::NameString owned(MorvaneMarshalNameString(name.data(), name.size()));
  EXPECT_EQ(owned.view(), "abc");
}

}  // namespace
