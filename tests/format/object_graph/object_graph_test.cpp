/*
 * Tests the writer and reader of the binary object stream against streams put together record by
 * record with StreamBuilder. The writer must match such a stream byte for byte, and the reader
 * must return a tree that writes back to the same bytes. Damaged streams mark the record at fault,
 * and the reader's Error has to name that record and an offset in it. The rest covers what limits
 * a tree: nesting depth, memory in proportion to the stream, duplicate keys and text encoding.
 * Trees hold views, so fixtures keep strings and blobs alive beside them.
 */
#include "format/object_graph/object_graph.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostile_streams.hpp"
#include "stream_builder.hpp"
#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/object_graph/hash_size.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace vistrelle {
namespace {

using test::nrbf::Layout;
using test::nrbf::RecordType;
namespace nrbf = test::nrbf;
using test::StreamBuilder;

// Copies the four bytes because a record can start at an unaligned offset. The result is signed,
// as pair records carry negative ids. The caller makes sure that four bytes are there.
std::int32_t IdAt(const std::vector<std::uint8_t>& s, std::size_t offset) {
  std::int32_t v = 0;
  std::memcpy(&v, s.data() + offset, 4);  // little-endian host
  return v;
}

std::vector<std::uint8_t> Blob(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> b(size);
  // The multiple of 131 alone would repeat after 256 bytes. The added i >> 8 shifts each following
  // block by one: with seed 0, byte 0 is 0 and byte 256 is 1. A view that starts in the wrong
  // block or belongs to another blob therefore compares unequal.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 8));
  return b;
}

// Index i here belongs to blobs[i], not to the frame number: 10.png is the second key and gets the
// second blob.
const std::array<std::string, 10> kBitmapKeys = {"1.png", "10.png", "2.png", "3.png", "4.png",
                                                 "5.png", "6.png",  "7.png", "8.png", "9.png"};

// The shape of the default clip: version, a 1,212-byte config text and ten
// bitmaps in stored (not sorted) key order.
struct ImageSetTree {
  // The config entry of the root is a view of this string, so it is filled before the tree is
  // built and has to stay unchanged while the root is in use.
  std::string config;
  std::vector<std::vector<std::uint8_t>> blobs;
  GraphValue root;

  ImageSetTree() {
    ClipConfig c;
    c.maxSizeH = c.maxSizeW = 300;
    for (int i = 1; i <= 10; ++i) c.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
    config = WriteConfig(c);
    std::vector<MapEntry> bitmaps;
    for (std::size_t i = 0; i < 10; ++i) {
      // The sizes run from 25,575 to 27,852 bytes and differ from each other, so a mixed-up array
      // would also show in its length. The seed differs for each blob as well.
      blobs.push_back(Blob(25'575 + i * 253, static_cast<std::uint8_t>(i)));
      bitmaps.push_back({kBitmapKeys[i], GraphValue::Bitmap(blobs.back())});
    }
    std::vector<MapEntry> entries;
    entries.push_back({"version", GraphValue::Text("1.0.4.0")});
    entries.push_back({"config", GraphValue::Text(config)});
    entries.push_back({"bitmaps", GraphValue::Map(MapValueType::Bitmap, std::move(bitmaps))});
    root = GraphValue::Map(MapValueType::Object, std::move(entries));
  }

  // The same stream record by record, with the ids the serializer gives it.
  StreamBuilder Expected() const {
    StreamBuilder b;
    // The last two numbers of Map are the pair count and the hash size for it: 3 and 3 here, 10
    // and 17 for the bitmaps. The map refers to its comparer and its pair array, which follow as
    // records of their own.
    b.Header(1).Map(1, 2, 3, Layout::MapOfObject, 3, 3).Class(Layout::Comparer, 2).Pairs(3, 3);
    // The first pair spells out its class layout under id -4. Later pairs of the same class name
    // -4 as their MetadataId and leave the layout out.
    b.Class(Layout::PairOfObject, -4).Text(5, "version").Text(6, "1.0.4.0");
    // Pair, key and value take one id each from a single counter: 4, 5, 6 and then 7, 8, 9. A pair
    // carries its number negated.
    b.WithId(-7, -4).Text(8, "config").Text(9, config);
    b.WithId(-10, -4).Text(11, "bitmaps").Ref(12);
    // The second map refers back to comparer 2 instead of writing another. That reference uses up
    // number 13, so the pair array gets 14. The library record has to precede the first pair of
    // bitmaps, whose class names it.
    b.Map(12, 2, 14, Layout::MapOfBitmap, 10, 17).Pairs(14, 10, Layout::PairOfBitmap).Library(16);
    b.Class(Layout::PairOfBitmap, -15).Text(17, kBitmapKeys[0]).Ref(18);
    // With i = 1 this gives pair -19, key 20 and bitmap 21; with i = 9 it gives -43, 44 and 45.
    for (int i = 1; i < 10; ++i)
      b.WithId(-16 - 3 * i, -15).Text(17 + 3 * i, kBitmapKeys[static_cast<std::size_t>(i)]).Ref(18 + 3 * i);
    // The bitmap objects come after all the pairs, and their byte arrays after all the bitmaps.
    // Again the first object carries the layout and the other nine name its id, 18.
    b.Class(Layout::Bitmap, 18).Ref(46);
    for (int i = 1; i < 10; ++i) b.WithId(18 + 3 * i, 18).Ref(46 + i);
    for (int i = 0; i < 10; ++i) b.Bytes(46 + i, blobs[static_cast<std::size_t>(i)]);
    return b.End();
  }
};

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool Contains(std::span<const std::uint8_t> outer, std::span<const std::uint8_t> inner) {
  // Compares addresses, not contents: it is true just when the inner bytes lie within the outer
  // buffer, which an equal copy elsewhere does not.
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

TEST(ObjectGraphWriter, ImageSetFollowsTheStoredLayout) {
  const ImageSetTree tree;
  // The offsets below depend on this length, so another config text would shift all the rows after
  // the second pair.
  ASSERT_EQ(tree.config.size(), 1212u);
  const std::vector<std::uint8_t> s = WriteObjectGraph(tree.root);
  const StreamBuilder expected = tree.Expected();
  // Stops at a length mismatch, because the rows below index straight into the written bytes.
  ASSERT_EQ(s.size(), expected.bytes.size());
  EXPECT_TRUE(s == expected.bytes);

  // Record starts, types and ids up to the first image array.
  struct Row {
    std::size_t offset;
    RecordType type;
    std::int32_t id;
  };
  // The offsets follow from the record sizes. The pair at 0x561 takes 9 bytes, its key config 12
  // and the text 5 + 2 + 1212 = 1219; together that is 1240, or 0x4D8, which leads to the next
  // pair at 0xA39.
  const std::vector<Row> rows = {
      {0x0, RecordType::SerializedStreamHeader, 1},  // RootId
      {0x11, RecordType::SystemClassWithMembersAndTypes, 1},
      {0x2BA, RecordType::SystemClassWithMembersAndTypes, 2},
      {0x357, RecordType::BinaryArray, 3},
      {0x44C, RecordType::SystemClassWithMembersAndTypes, -4},
      {0x561, RecordType::ClassWithId, -7},
      {0xA39, RecordType::ClassWithId, -10},
      {0xA54, RecordType::SystemClassWithMembersAndTypes, 12},
      {0xD19, RecordType::BinaryArray, 14},
      {0xE1C, RecordType::BinaryLibrary, 16},
      {0xE73, RecordType::SystemClassWithMembersAndTypes, -15},
      {0xFA6, RecordType::ClassWithId, -19},
      {0x106F, RecordType::ClassWithId, -43},
      {0x1088, RecordType::ClassWithMembersAndTypes, 18},
      {0x10B7, RecordType::ClassWithId, 21},
      {0x1127, RecordType::ClassWithId, 45},
      {0x1135, RecordType::ArraySinglePrimitive, 46},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    // Shows that the offset is the start of a record and not a byte inside one that happens to
    // have the same value.
    const bool starts = std::any_of(expected.records.begin(), expected.records.end(),
                                    [&](const StreamBuilder::Record& r) { return r.offset == row.offset; });
    EXPECT_TRUE(starts);
    EXPECT_EQ(s[row.offset], static_cast<std::uint8_t>(row.type));
    // The four bytes after the type byte hold the id; in the header they hold the RootId instead.
    EXPECT_EQ(IdAt(s, row.offset + 1), row.id);
  }
  EXPECT_EQ(expected.records.back().offset, s.size() - 1);
  EXPECT_EQ(s.back(), 0x0B);

  // No object record carries 13, and pair ids are the only negative ones.
  for (const StreamBuilder::Record& r : expected.records) {
    const auto type = static_cast<RecordType>(r.type);
    // These two records have no object id after their type byte: MessageEnd is a single byte, and
    // the header begins with the RootId.
    if (type == RecordType::MessageEnd || type == RecordType::SerializedStreamHeader) continue;
    const std::int32_t id = IdAt(s, r.offset + 1);
    EXPECT_NE(id, 13) << "record at " << r.offset;
    // Pairs are stored as one of these two record types, so these may carry a negative id. Ids in
    // other records, including those that references point to, have to be positive.
    if (type != RecordType::ClassWithId && type != RecordType::SystemClassWithMembersAndTypes) {
      EXPECT_GT(id, 0);
    }
  }

  EXPECT_EQ(expected.records.size(), 81u);
  // The counts follow from the tree. The 15 texts are five in the root and ten bitmap keys. The 25
  // references are two in each of the two maps, one to the bitmap map, ten to bitmaps and ten to
  // their data. The 20 ClassWithId records are two root pairs, nine bitmap pairs and nine bitmaps.
  const std::vector<std::pair<RecordType, std::size_t>> counts = {{RecordType::SerializedStreamHeader, 1},
                                                                  {RecordType::SystemClassWithMembersAndTypes, 5},
                                                                  {RecordType::ClassWithMembersAndTypes, 1},
                                                                  {RecordType::ClassWithId, 20},
                                                                  {RecordType::BinaryObjectString, 15},
                                                                  {RecordType::MemberReference, 25},
                                                                  {RecordType::BinaryArray, 2},
                                                                  {RecordType::BinaryLibrary, 1},
                                                                  {RecordType::ArraySinglePrimitive, 10},
                                                                  {RecordType::MessageEnd, 1}};
  for (const auto& [type, n] : counts) EXPECT_EQ(expected.CountOf(type), n) << static_cast<int>(type);

  // Sample bytes.
  auto at = [&](std::size_t offset, std::size_t n) { return std::vector<std::uint8_t>(&s[offset], &s[offset] + n); };
  // Type 0 and RootId 1, then a header id of -1, major version 1 and minor version 0, four bytes
  // each in little-endian order.
  const std::vector<std::uint8_t> header = {0x00, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(at(0, 17), header);
  EXPECT_EQ(at(0xD0B, 5), (std::vector<std::uint8_t>{0x09, 0x02, 0, 0, 0}));  // bitmap map -> comparer
  // Record type 1, then id -7 and MetadataId -4 as little-endian two's complement.
  EXPECT_EQ(at(0x561, 9), (std::vector<std::uint8_t>{0x01, 0xF9, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF}));
  std::vector<std::uint8_t> key = {0x06, 0x05, 0, 0, 0, 0x07};
  key.insert(key.end(), {'v', 'e', 'r', 's', 'i', 'o', 'n'});
  EXPECT_EQ(at(0x547, key.size()), key);
  // Skips the pair record (9 bytes), its key (12) and the type and id of the text (5). The length
  // is stored in groups of seven bits, lowest first: 1212 = 9 * 128 + 60, so 60 with the
  // continuation bit is 0xBC and the 9 follows.
  EXPECT_EQ(at(0x561 + 9 + 12 + 5, 2), (std::vector<std::uint8_t>{0xBC, 0x09}));  // config text prefix
  std::vector<std::uint8_t> bitmapClass = {0x05, 0x12, 0, 0, 0, 0x15};
  for (char c : std::string_view("System.Drawing.Bitmap")) bitmapClass.push_back(static_cast<std::uint8_t>(c));
  // One member named Data, a primitive array of Byte, and last the id of the library, 16.
  bitmapClass.insert(bitmapClass.end(), {0x01, 0, 0, 0, 0x04, 'D', 'a', 't', 'a', 0x07, 0x02, 0x10, 0, 0, 0});
  EXPECT_EQ(at(0x1088, bitmapClass.size()), bitmapClass);
  // Id 46, then the length 0x63E7 = 25,575 of the first blob, then the element type Byte.
  EXPECT_EQ(at(0x1135, 10), (std::vector<std::uint8_t>{0x0F, 0x2E, 0, 0, 0, 0xE7, 0x63, 0, 0, 0x02}));
}

TEST(ObjectGraphReader, ImageSetReadsBackInStoredOrderAndWritesAgainUnchanged) {
  const ImageSetTree tree;
  const std::vector<std::uint8_t> written = WriteObjectGraph(tree.root);
  const ObjectGraph graph = ReadObjectGraph(written);
  const GraphValue& root = graph.root();
  ASSERT_TRUE(root.isMap());
  EXPECT_EQ(root.valueType(), MapValueType::Object);
  ASSERT_EQ(root.entries().size(), 3u);
  EXPECT_EQ(root.entries()[0].key, "version");
  EXPECT_EQ(root.entries()[1].key, "config");
  EXPECT_EQ(root.entries()[2].key, "bitmaps");
  EXPECT_EQ(root.Find("version")->text(), "1.0.4.0");
  EXPECT_EQ(root.Find("config")->text(), tree.config);
  const GraphValue* bitmaps = root.Find("bitmaps");
  // Stops on a null pointer or another kind of value, since the lines below dereference it.
  ASSERT_TRUE(bitmaps && bitmaps->isMap());
  EXPECT_EQ(bitmaps->valueType(), MapValueType::Bitmap);
  ASSERT_EQ(bitmaps->entries().size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const MapEntry& e = bitmaps->entries()[i];
    EXPECT_EQ(e.key, kBitmapKeys[i]);
    ASSERT_TRUE(e.value.isBitmap());
    EXPECT_TRUE(std::ranges::equal(e.value.bitmap(), tree.blobs[i]));
    // A view into the stream, not a copy.
    EXPECT_TRUE(Contains(graph.storage(), e.value.bitmap()));
  }
  EXPECT_TRUE(Contains(graph.storage(), AsBytes(root.Find("config")->text())));
  // Writing what was read has to reproduce the stream, so key order, value types and ids all
  // survive the round trip.
  EXPECT_TRUE(WriteObjectGraph(root) == written);

  // Moving the graph keeps the views valid.
  ObjectGraph moved = ReadObjectGraph(written);
  const std::uint8_t* first = moved.root().Find("bitmaps")->entries()[0].value.bitmap().data();
  const ObjectGraph target = std::move(moved);
  EXPECT_EQ(target.root().Find("bitmaps")->entries()[0].value.bitmap().data(), first);
  EXPECT_TRUE(Contains(target.storage(), target.root().Find("bitmaps")->entries()[0].value.bitmap()));
}

// Header, then root map 1 with comparer 2 and pair array 3 holding `pairs`
// pairs, up to the first pair.
StreamBuilder RootMap(std::int32_t pairs = 1) {
  StreamBuilder b;
  // The array announces the number of pairs but holds none yet, so the next records appended
  // become its elements. A fixture has to add that many unless their absence is the fault.
  b.Header().Map(1, 2, 3).Class(Layout::Comparer, 2).Pairs(3, pairs);
  return b;
}

// RootMap() and its first pair up to the value: {"k": ...}.
StreamBuilder KeyK() {
  StreamBuilder b = RootMap();
  // The key is in place, so the next record appended becomes the value of the pair.
  b.Class(Layout::PairOfObject, -4).Text(5, "k");
  return b;
}

// The smallest image-set-like stream: {"k": "v"}, without its MessageEnd.
StreamBuilder OnePair() {
  StreamBuilder b = KeyK();
  // The array of one pair is now full. A record appended after this stands at the top level, which
  // several cases make use of.
  b.Text(6, "v");
  return b;
}

// A fixture whose one value is the text `text`, which is at fault.
std::function<void(StreamBuilder&)> ValueText(std::string text) {
  // The text is captured by value, because the returned function runs long after the argument is
  // gone.
  return [text](StreamBuilder& b) {
    b = KeyK();
    // The mark is set after the assignment above, which replaces the whole builder along with any
    // earlier mark.
    b.Fault().Text(6, text).End();
  };
}

// Root {"b": map 12 of bitmaps}, up to the first pair of map 12.
StreamBuilder BitmapMap(std::int32_t pairs = 1) {
  StreamBuilder b = RootMap();
  b.Class(Layout::PairOfObject, -4).Text(5, "b").Ref(12);
  // The library precedes the first pair of bitmaps, as the class of that pair names library 16.
  b.Map(12, 2, 14, Layout::MapOfBitmap).Pairs(14, pairs, Layout::PairOfBitmap).Library(16);
  return b;
}

// Returned by value, so a case can damage its own list. Index 0 is Version, 1 is Comparer and 3 is
// KeyValuePairs.
std::vector<StreamBuilder::Member> MapMembers() { return StreamBuilder::MembersOf(Layout::MapOfObject); }

struct DamagedCase {
  const char* name;
  std::function<void(StreamBuilder&)> build;                 // marks the record at fault with Fault()
  const char* message;                                       // part of the refusal's text
  // Without a value, the reported offset just has to lie somewhere within the record at fault.
  std::optional<std::size_t> offsetInRecord = std::nullopt;  // exact offset within that record, where it matters
};

const std::vector<DamagedCase>& DamagedCases() {
  using B = StreamBuilder;
  // Built on the first call and kept, so the returned reference stays valid. Fault() marks the
  // record added next, or the end of the stream when none follows. Exact offsets count from the
  // type byte: in the header the RootId is at 1 and the major version at 9, in a text the length
  // is at 5, and in an array of pairs the rank is at 6 and the length at 10.
  static const std::vector<DamagedCase> cases = {
      // The header.
      {"empty stream", [](B& b) { b.Fault(); }, "does not begin with a SerializedStreamHeader", 0},
      {"first record is a text", [](B& b) { b.Fault().Text(1, "x").End(); }, "does not begin", 0},
      {"version 2.0", [](B& b) { b.Fault().Header(1, 2, 0).End(); }, "version 2.0, expected 1.0", 9},
      {"version 1.1", [](B& b) { b.Fault().Header(1, 1, 1).End(); }, "version 1.1", 9},
      {"second header",
       [](B& b) {
         b = RootMap();
         // The header stands where the key of the first pair is due.
         b.Class(Layout::PairOfObject, -4).Fault().Header();
       },
       "second"},
      // Record types and truncation.
      {"null record as a member",
       [](B& b) {
         b = KeyK();
         b.Fault().RawRecord({10}).End();
       },
       "unknown record type 10", 0},
      {"record type 2",
       [](B& b) {
         b = OnePair();
         b.Fault().RawRecord({2, 1, 0, 0, 0}).End();
       },
       "unknown record type 2", 0},
      {"ends inside a field",
       [](B& b) {
         // Two of the four id bytes are there. The offset names the start of the field, not the
         // point where the input ran out.
         b.Header().Fault().RawRecord({6, 1, 0});
       },
       "ObjectId runs past the end", 1},
      {"text runs past the end",
       [](B& b) {
         // The length says 16 bytes but two follow. The offset is that of the length prefix.
         b.Header().Fault().RawRecord({6, 1, 0, 0, 0, 0x10, 'a', 'b'});
       },
       "text runs past the end", 5},
      {"ends before MessageEnd",
       [](B& b) {
         b = OnePair();
         // The records so far are complete, so the mark lies past the last one and the expected
         // offset is the length of the stream.
         b.Fault();
       },
       "ends before MessageEnd"},
      {"ends inside a class's members", [](B& b) { b.Header().Class(Layout::MapOfObject, 1).I32(1).Fault(); },
       "ends before MessageEnd"},
      {"bytes after MessageEnd",
       [](B& b) {
         b = OnePair();
         b.End().Fault().RawRecord({0});
       },
       "bytes follow MessageEnd", 0},
      {"MessageEnd as a member",
       [](B& b) {
         b = KeyK();
         b.Fault().End();
       },
       "MessageEnd stands where"},
      {"MemberReference at the top level",
       [](B& b) {
         b = OnePair();
         // The only pair is already complete, so there is no member left for the reference to
         // fill.
         b.Fault().Ref(2).End();
       },
       "outside a member or element"},
      // Counts and lengths.
      {"negative array length",
       [](B& b) { b.Header().Map(1, 2, 3).Class(Layout::Comparer, 2).Fault().Pairs(3, -1).End(); },
       "array length is negative", 10},
      {"array length beyond the input",
       [](B& b) { b.Header().Map(1, 2, 3).Class(Layout::Comparer, 2).Fault().Pairs(3, 0x7FFFFFFF).End(); },
       "array length 2147483647 runs past", 10},
      {"byte array length beyond the input",
       [](B& b) {
         b = OnePair();
         // The length 2147483647 is measured against the bytes that are left, so it is refused at
         // the length field.
         b.Fault().RawRecord({15, 50, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 2}).End();
       },
       "runs past", 5},
      {"negative byte array length",
       [](B& b) {
         b = OnePair();
         b.Fault().RawRecord({15, 50, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2}).End();
       },
       "negative", 5},
      {"byte array shorter than its length",
       [](B& b) {
         b = OnePair();
         // The length says nine, but four bytes are left after the element type.
         b.Fault().RawRecord({15, 50, 0, 0, 0, 9, 0, 0, 0, 2, 1, 2, 3, 11});
       },
       "runs past"},
      {"MemberCount beyond the input",
       [](B& b) {
         b.Header().Fault().RawRecord({4, 2, 0, 0, 0}).String(nrbf::kComparerName).I32(0x7FFFFFFF);
       },
       "MemberCount 2147483647 runs past"},
      {"negative MemberCount",
       [](B& b) {
         b.Header().Fault().RawRecord({4, 2, 0, 0, 0}).String(nrbf::kComparerName).I32(-3).End();
       },
       "MemberCount is negative"},
      {"length prefix of six bytes",
       [](B& b) {
         // A 32-bit length needs at most five groups of seven bits. The fifth byte still has its
         // continuation bit set and asks for a sixth.
         b.Header().Fault().RawRecord({6, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x01}).End();
       },
       "longer than 5 bytes", 5},
      {"negative length prefix",
       [](B& b) {
         // Five bytes are allowed, but these set all 32 bits, which read as a signed number is -1.
         b.Header().Fault().RawRecord({6, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}).End();
       },
       "negative", 5},
      // Texts.
      {"overlong UTF-8", ValueText("a\xC0\x80"), "not valid UTF-8", 7},
      {"UTF-16 surrogate", ValueText("\xED\xA0\x80"), "not valid UTF-8", 6},
      {"above U+10FFFF", ValueText("\xF4\x90\x80\x80"), "not valid UTF-8", 6},
      {"lone continuation byte",
       [](B& b) {
         b = RootMap();
         // The text begins six bytes into the record, after type, id and a one-byte length. The
         // bad byte is the third, so the offset is 6 + 2 = 8. The cases with ASCII in front count
         // the same way: ten good letters give 16 and eight give 14.
         b.Class(Layout::PairOfObject, -4).Fault().Text(5, "ab\x80").Text(6, "v").End();
       },
       "not valid UTF-8", 8},
      {"truncated sequence", ValueText("\xE2\x82"), "not valid UTF-8", 6},
      {"surrogate after an ASCII run", ValueText("abcdefghij\xED\xA0\x80xyz"), "not valid UTF-8", 16},
      {"truncated sequence after an ASCII run", ValueText("abcdefgh\xF0\x9F\x98"), "not valid UTF-8", 14},
      // Ids, layouts and libraries.
      {"MetadataId names nothing",
       [](B& b) {
         b = RootMap(2);
         b.Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Text(6, "v")
             .Fault()
             .WithId(-7, 99)
             .Text(8, "l")
             .Text(9, "w")
             .End();
       },
       "MetadataId 99 names no class layout", 5},
      {"MetadataId names a text",
       [](B& b) {
         b = RootMap(2);
         b.Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Text(6, "v")
             .Fault()
             .WithId(-7, 5)
             .Text(8, "l")
             .Text(9, "w")
             .End();
       },
       "MetadataId 5"},
      {"MetadataId names a later record",
       [](B& b) {
         b = RootMap(2);
         // The layout is written later in the stream. References may point forward, but a
         // MetadataId may not, because the members cannot be read without their layout.
         b.Fault()
             .WithId(-4, -7)
             .Text(5, "k")
             .Text(6, "v")
             .Class(Layout::PairOfObject, -7)
             .Text(8, "l")
             .Text(9, "w")
             .End();
       },
       "MetadataId -7"},
      {"MetadataId names a ClassWithId",
       [](B& b) {
         b = RootMap(3);
         b.Class(Layout::PairOfObject, -4).Text(5, "k").Text(6, "v");
         b.WithId(-7, -4).Text(8, "l").Text(9, "w");
         // Record -7 is a valid pair, but it borrows its layout from -4 and does not define one
         // under its own id.
         b.Fault().WithId(-10, -7).Text(11, "m").Text(12, "x").End();
       },
       "MetadataId -7 names no class layout", 5},
      {"pair outside an array",
       [](B& b) {
         b = OnePair();
         // The array of the root is already full after its one pair.
         b.Fault().Class(Layout::PairOfObject, -20).Text(21, "k").Text(22, "v").End();
       },
       "a pair stands outside a KeyValuePairs array"},
      {"pair as a member value",
       [](B& b) {
         b = KeyK();
         b.Fault().Class(Layout::PairOfObject, -20).Text(21, "k").Text(22, "v").End();
       },
       "a pair stands outside"},
      {"reference as an element",
       [](B& b) {
         b = RootMap();
         // Elements have to be written in place, so a reference is refused even before its target
         // is looked at.
         b.Fault().Ref(4).End();
       },
       "not a pair of its map's class written in place"},
      {"pair of the other class as an element",
       [](B& b) {
         b = RootMap();
         // The library is defined first so that the class itself is acceptable and the wrong kind
         // of pair is the fault.
         b.Library(16).Fault().Class(Layout::PairOfBitmap, -4).Text(5, "k").Ref(6).End();
       },
       "not a pair of its map's class"},
      {"ObjectId defined twice",
       [](B& b) {
         b = KeyK();
         // Id 5 already belongs to the key that KeyK wrote.
         b.Fault().Text(5, "v").End();
       },
       "ObjectId 5 is defined twice"},
      {"IdRef names no object",
       [](B& b) {
         b = KeyK();
         b.Fault().Ref(77).End();
       },
       "IdRef 77 names no object"},
      {"LibraryId before its BinaryLibrary",
       [](B& b) {
         b = RootMap();
         b.Class(Layout::PairOfObject, -4).Text(5, "b").Ref(12);
         b.Map(12, 2, 14, Layout::MapOfBitmap)
             .Pairs(14, 1, Layout::PairOfBitmap)
             .Fault()
             .Class(Layout::PairOfBitmap, -15);
       },
       "LibraryId 16 is used before"},
      {"LibraryId defined twice",
       [](B& b) {
         b = OnePair();
         b.Library(16).Fault().Library(16).End();
       },
       "LibraryId 16 is defined twice"},
      {"another library",
       [](B& b) {
         b = RootMap();
         b.Class(Layout::PairOfObject, -4).Text(5, "b").Ref(12);
         b.Map(12, 2, 14, Layout::MapOfBitmap)
             .Pairs(14, 1, Layout::PairOfBitmap)
             .Library(16, "Other, Version=1.0.0.0")
             .Fault()
             .Class(Layout::PairOfBitmap, -15);
       },
       "not the drawing library"},
      // Class layouts.
      {"unknown class", [](B& b) { b.Header().Fault().ClassRecord(1, "System.Object", {}, std::nullopt).End(); },
       "unknown class \"System.Object\"", 5},
      {"core class with a library",
       [](B& b) { b.Header().Library(16).Fault().ClassRecord(1, nrbf::kMapOfObjectName, MapMembers(), 16).End(); },
       "is a core-library class"},
      {"bitmap class without a library",
       [](B& b) {
         // With no pairs announced the array is complete at once, and the bitmap class stands at
         // the top level. Library 16 is defined; the class record just does not name it.
         b = BitmapMap(0);
         b.Fault()
             .ClassRecord(18, nrbf::kBitmapName, StreamBuilder::MembersOf(Layout::Bitmap), std::nullopt)
             .Ref(19)
             .End();
       },
       "needs its library"},
      {"member missing",
       [](B& b) {
         auto m = MapMembers();
         m.pop_back();
         b.Header().Fault().ClassRecord(1, nrbf::kMapOfObjectName, m, std::nullopt).End();
       },
       "has 3 members, expected 4"},
      {"member renamed",
       [](B& b) {
         auto m = MapMembers();
         // The names differ in one letter's case, so member names have to match exactly.
         m[1].name = "comparer";
         b.Header().Fault().ClassRecord(1, nrbf::kMapOfObjectName, m, std::nullopt).End();
       },
       "member \"comparer\" where \"Comparer\""},
      {"member of another type",
       [](B& b) {
         auto m = MapMembers();
         m[1].type = nrbf::BinaryType::Object;
         // The Object type has no additional info, so it is cleared to keep the record well
         // formed.
         m[1].info.clear();
         b.Header().Fault().ClassRecord(1, nrbf::kMapOfObjectName, m, std::nullopt).End();
       },
       "\"Comparer\" has the wrong BinaryTypeEnumeration"},
      {"member of another primitive",
       [](B& b) {
         auto m = MapMembers();
         // The member stays a primitive, but its type code is now that of Byte instead of Int32.
         m[0].info = {2};
         b.Header().Fault().ClassRecord(1, nrbf::kMapOfObjectName, m, std::nullopt).End();
       },
       "\"Version\" has the wrong primitive type"},
      {"pairs of the other class",
       [](B& b) {
         auto m = MapMembers();
         // A spare builder is used to encode the class name with its length prefix.
         m[3].info = StreamBuilder().String(nrbf::kPairOfBitmapArrayName).bytes;
         b.Header().Fault().ClassRecord(1, nrbf::kMapOfObjectName, m, std::nullopt).End();
       },
       "\"KeyValuePairs\" has the wrong class"},
      {"array not Single",
       [](B& b) {
         b.Header().Fault().RawRecord({7, 3, 0, 0, 0, 1}).I32(1).I32(1).End();
       },
       "not Single", 5},
      {"array of rank 2",
       [](B& b) {
         b.Header().Fault().RawRecord({7, 3, 0, 0, 0, 0}).I32(2).I32(1).I32(1).End();
       },
       "Rank 2", 6},
      {"array of objects",
       [](B& b) {
         // Element type 3 is a class of the system library, which has a name after it. The name
         // starts at offset 15, after type, id, array type, rank, length and element type: 1 + 4 +
         // 1 + 4 + 4 + 1.
         b.Header().Fault().RawRecord({7, 3, 0, 0, 0, 0}).I32(1).I32(1).U8(3).String("System.Object").End();
       },
       "is not an array of pairs", 15},
      {"array of Int32",
       [](B& b) {
         b = OnePair();
         // The length takes the four bytes from offset 5, so the element type is at 9. Code 8 is
         // Int32.
         b.Fault().RawRecord({15, 50, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0}).End();
       },
       "not of Byte", 9},
      // The tree.
      {"RootId names nothing",
       [](B& b) { b.Fault().Header(99).Map(1, 2, 3).Class(Layout::Comparer, 2).Pairs(3, 0).End(); },
       "RootId 99 names no object", 1},
      {"root is a pair array",
       [](B& b) { b.Header(3).Map(1, 2, 3).Class(Layout::Comparer, 2).Fault().Pairs(3, 0).End(); },
       "root is not a text, map or bitmap"},
      {"Comparer is a text",
       [](B& b) {
         // Text 5 is defined further down. The mark is on the reference, since a wrong target is
         // reported at the record that points to it and not at the target.
         b.Header()
             .Class(Layout::MapOfObject, 1)
             .I32(1)
             .Fault()
             .Ref(5)
             .I32(3)
             .Ref(3)
             .Class(Layout::Comparer, 2)
             .Pairs(3, 1)
             .Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Text(6, "v")
             .End();
       },
       "Comparer is not the string comparer"},
      {"KeyValuePairs is a text",
       [](B& b) {
         b.Header()
             .Class(Layout::MapOfObject, 1)
             .I32(1)
             .Ref(2)
             .I32(3)
             .Fault()
             .Ref(5)
             .Class(Layout::Comparer, 2)
             .Text(5, "k")
             .End();
       },
       "KeyValuePairs is not an array"},
      {"KeyValuePairs holds bitmap pairs",
       [](B& b) {
         // Both the array and its pairs are well formed by themselves; they are of the wrong class
         // for a map of objects.
         b.Header()
             .Class(Layout::MapOfObject, 1)
             .I32(1)
             .Ref(2)
             .I32(3)
             .Fault()
             .Ref(3)
             .Class(Layout::Comparer, 2)
             .Pairs(3, 1, Layout::PairOfBitmap)
             .Library(16)
             .Class(Layout::PairOfBitmap, -4)
             .Text(5, "k")
             .Ref(7)
             .Class(Layout::Bitmap, 7)
             .Ref(8)
             .Bytes(8, std::vector<std::uint8_t>{1})
             .End();
       },
       "KeyValuePairs is not an array of its pair class"},
      {"element is a text",
       [](B& b) {
         b = RootMap();
         b.Fault().Text(4, "x").End();
       },
       "not a pair of its map's class"},
      {"key is a map",
       [](B& b) {
         b = RootMap();
         // Reference 1 leads back to the root map, which can be no key.
         b.Class(Layout::PairOfObject, -4).Fault().Ref(1).Text(6, "v").End();
       },
       "key is not a text"},
      {"key occurs twice",
       [](B& b) {
         b = RootMap(2);
         b.Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Text(6, "v")
             .WithId(-7, -4)
             .Fault()
             .Text(8, "k")
             .Text(9, "w")
             .End();
       },
       "key \"k\" occurs twice"},
      {"text in a map of bitmaps",
       [](B& b) {
         b = BitmapMap();
         // Reference 5 leads to the key text of the outer pair, which exists but is no bitmap.
         b.Class(Layout::PairOfBitmap, -15).Text(17, "1.png").Fault().Ref(5).End();
       },
       "does not fit its map's value type"},
      {"byte array as a value",
       [](B& b) {
         b = KeyK();
         // A byte array is the data of a bitmap and no value by itself.
         b.Fault().Ref(7).Bytes(7, std::vector<std::uint8_t>{1, 2}).End();
       },
       "does not fit"},
      {"bitmap Data is a text",
       [](B& b) {
         b = BitmapMap();
         b.Class(Layout::PairOfBitmap, -15).Text(17, "1.png").Ref(18).Class(Layout::Bitmap, 18).Fault().Ref(17).End();
       },
       "Data is not a byte array"},
      {"map contains itself",
       [](B& b) {
         b = KeyK();
         // A chain of references could go round forever, so a map that is met again inside itself
         // is refused. The next case does the same by way of a second map.
         b.Fault().Ref(1).End();
       },
       "a map contains itself"},
      {"map contains itself through another",
       [](B& b) {
         b = RootMap();
         b.Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Ref(12)
             .Map(12, 2, 14)
             .Pairs(14, 1)
             .Class(Layout::PairOfObject, -15)
             .Text(16, "back")
             .Fault()
             .Ref(1)
             .End();
       },
       "a map contains itself"},
      {"map under two pairs",
       [](B& b) {
         b = RootMap(2);
         b.Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Ref(12)
             .WithId(-7, -4)
             .Text(8, "l")
             .Fault()
             .Ref(12)
             .Map(12, 2, 14)
             .Pairs(14, 0)
             .End();
       },
       "more than one pair"},
      {"two maps share an array",
       [](B& b) {
         b = RootMap();
         b.Class(Layout::PairOfObject, -4)
             .Text(5, "k")
             .Ref(12)
             .Class(Layout::MapOfObject, 12)
             .I32(1)
             .Ref(2)
             .I32(3)
             .Fault()
             .Ref(3)
             .End();
       },
       "share one KeyValuePairs array"},
  };
  return cases;
}

TEST(ObjectGraphReader, RefusesDamagedStreamsNamingLayerRecordAndOffset) {
  for (const DamagedCase& c : DamagedCases()) {
    SCOPED_TRACE(c.name);
    // A new builder for each case; many fixtures replace it with one of the prepared beginnings.
    StreamBuilder b;
    c.build(b);
    ASSERT_TRUE(b.fault.has_value()) << "the fixture marks no record";
    const std::size_t index = *b.fault;
    // The mark can equal the number of records when the fault is the end of the stream. Start and
    // end are then both the length of the stream.
    const std::size_t start = index < b.records.size() ? b.records[index].offset : b.bytes.size();
    const std::size_t end = index + 1 < b.records.size() ? b.records[index + 1].offset : b.bytes.size();
    try {
      (void)ReadObjectGraph(b.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::ObjectGraph);
      EXPECT_NE(e.detail().find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.record(), static_cast<std::int64_t>(index)) << e.what();
      ASSERT_TRUE(e.offset().has_value());
      // There are three ways to judge the offset: exact where the case gives one, the end of the
      // stream when the record has no bytes, and otherwise anywhere from the first byte of the
      // record up to the next record.
      if (c.offsetInRecord) {
        EXPECT_EQ(*e.offset(), start + *c.offsetInRecord) << e.what();
      } else if (start == end) {
        EXPECT_EQ(*e.offset(), start) << e.what();
      } else {
        EXPECT_GE(*e.offset(), start) << e.what();
        EXPECT_LT(*e.offset(), end) << e.what();
      }
    }
  }
}

TEST(ObjectGraphReader, ReferencesEitherWayRecordsInPlaceAndLibrariesTakeNoSlot) {
  StreamBuilder b;
  b.Header(1).Library(16);
  // The bitmap is complete before any map refers to it, so reference 30 points backwards.
  b.Class(Layout::Bitmap, 30).Ref(31).Bytes(31, std::vector<std::uint8_t>{1, 2, 3});  // before its map
  // Map 1 with its pair array written in place; its second value is a map of
  // bitmaps written in place, whose own array is in place too.
  b.Class(Layout::MapOfObject, 1).I32(2).Ref(2).I32(3).Pairs(3, 3);
  b.Class(Layout::PairOfObject, -4).Text(5, "a").Ref(30);
  // The library record stands between the pair and its key. It must not count as a member, or the
  // key would end up in the wrong slot.
  b.WithId(-6, -4)
      .Library(40, "Unused, Version=0.0.0.0")
      .Text(7, "b")
      .Class(Layout::MapOfBitmap, 8)
      .I32(0)
      .Ref(2)
      .I32(0);
  // Array 9 stands directly where map 8 expects its KeyValuePairs, with no reference in between.
  // It is empty, so the record after it belongs to the outer array again.
  b.Pairs(9, 0, Layout::PairOfBitmap);
  b.WithId(-10, -4).Text(11, "c").Ref(12);
  b.Class(Layout::Comparer, 2).Text(12, "after").End();  // forward references
  const ObjectGraph graph = ReadObjectGraph(b.bytes);
  const GraphValue& root = graph.root();
  ASSERT_EQ(root.entries().size(), 3u);
  ASSERT_TRUE(root.Find("a") && root.Find("a")->isBitmap());
  EXPECT_TRUE(std::ranges::equal(root.Find("a")->bitmap(), std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(root.Find("b") && root.Find("b")->isMap());
  EXPECT_EQ(root.Find("b")->valueType(), MapValueType::Bitmap);
  EXPECT_TRUE(root.Find("b")->entries().empty());
  ASSERT_TRUE(root.Find("c") && root.Find("c")->isText());
  EXPECT_EQ(root.Find("c")->text(), "after");
}

TEST(ObjectGraphReader, SharedTextsAndBitmapsAreViewsOfTheSameBytes) {
  StreamBuilder b = RootMap(3);
  b.Class(Layout::PairOfObject, -4).Text(5, "a").Ref(20);
  b.WithId(-6, -4).Text(7, "b").Ref(20);
  b.WithId(-8, -4).Text(9, "c").Ref(5);  // the text of key "a" as a value
  b.Class(Layout::Bitmap, 20, 16).Ref(21);
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
  b.Bytes(21, png).End();
  // The bitmap class needs its library first.
  StreamBuilder withLibrary = RootMap(3);
  withLibrary.Library(16);
  // Takes the bytes of the first stream from behind its own beginning, so that the library ends up
  // between the root's array and the first pair. Just the bytes are extended, which is all the
  // reader gets.
  withLibrary.bytes.insert(withLibrary.bytes.end(),
                           b.bytes.begin() + static_cast<std::ptrdiff_t>(RootMap(3).bytes.size()), b.bytes.end());
  const ObjectGraph graph = ReadObjectGraph(withLibrary.bytes);
  const GraphValue& root = graph.root();
  ASSERT_EQ(root.entries().size(), 3u);
  // Equal addresses show that both pairs view one stored array. The same holds for the text that
  // is a key in one pair and a value in another.
  EXPECT_EQ(root.Find("a")->bitmap().data(), root.Find("b")->bitmap().data());
  EXPECT_TRUE(std::ranges::equal(root.Find("b")->bitmap(), png));
  EXPECT_EQ(root.Find("c")->text(), "a");
  EXPECT_EQ(root.Find("c")->text().data(), root.entries()[0].key.data());
}

// Maps nested `depth` deep, each holding one pair "k" -> the next map. By
// reference the records stay flat; written in place they nest as deep.
std::vector<std::uint8_t> NestedMaps(std::int32_t depth, bool inPlace) {
  // Far above the ids the maps use, which stay near 400,000 even with 100,000 levels.
  constexpr std::int32_t kComparer = 2'000'000'000;
  StreamBuilder b;
  b.Header(1).Class(Layout::Comparer, kComparer);
  for (std::int32_t i = 0; i < depth; ++i) {
    // Each level takes four ids: the map, its array, its pair and its key. Level 0 has 1, 2, -3
    // and 4, and the next map is 5.
    const std::int32_t id = 4 * i + 1;
    if (i == 0) {
      b.Class(Layout::MapOfObject, id);
    } else {
      b.WithId(id, 1);
    }
    b.I32(1).Ref(kComparer).I32(3);
    // Written in place, the array record that follows fills the member itself, so there is no
    // reference.
    if (!inPlace) b.Ref(id + 1);
    const bool last = i + 1 == depth;
    b.Pairs(id + 1, last ? 0 : 1);
    // The innermost map gets an empty array, which ends the chain.
    if (last) break;
    if (i == 0) {
      b.Class(Layout::PairOfObject, -(id + 2));
    } else {
      // The layout is that of the first pair, whose id at level 0 is -(1 + 2) = -3.
      b.WithId(-(id + 2), -3);
    }
    b.Text(id + 3, "k");
    // In place, the map written by the next round is the value.
    if (!inPlace) b.Ref(id + 4);
  }
  return b.End().bytes;
}

TEST(ObjectGraphReader, MapDepthIsCappedWithoutRecursion) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "by reference");
    const ReadGraphOptions five{5};
    const ObjectGraph ok = ReadObjectGraph(NestedMaps(5, inPlace), five);
    const GraphValue* v = &ok.root();
    // Counts the maps from the root down: the root is 1, and the walk ends at the empty map.
    int depth = 1;
    while (!v->entries().empty()) {
      v = &v->entries()[0].value;
      ++depth;
    }
    EXPECT_EQ(depth, 5);
    // One level more than the option allows. The five levels above show that the limit itself is
    // still accepted.
    EXPECT_THROW((void)ReadObjectGraph(NestedMaps(6, inPlace), five), Error);
    try {
      (void)ReadObjectGraph(NestedMaps(100'000, inPlace));
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::ObjectGraph);
      EXPECT_NE(e.detail().find("maps nest deeper than 64"), std::string::npos) << e.what();
    }
  }
}

// The smallest records cost the index 4 bytes each; a tree of tiny pairs that
// share their values would outgrow the stream and is refused at its map.
TEST(ObjectGraphReader, TreeMemoryStaysWithinTheStreamSize) {
  // These streams consist of very many tiny or shared parts, and each of them still has to be
  // accepted.
  for (const auto& stream : {test::EmptyTextsStream(256 * 1024), test::EmptyByteArraysStream(256 * 1024),
                             test::InlineEmptyMapsStream(300), test::SharedValuePairsStream(500)}) {
    const ObjectGraph graph = ReadObjectGraph(stream);
    EXPECT_TRUE(graph.root().isMap());
  }
  EXPECT_EQ(ReadObjectGraph(test::SharedValuePairsStream(500)).root().entries().size(), 500u);
  try {
    (void)ReadObjectGraph(test::SharedValuePairsStream(4000));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.detail().find("the decoded tree would take more than"), std::string::npos) << e.what();
    // Record 1 is the root map, which starts right after the 17 bytes of the header, at 0x11.
    EXPECT_EQ(e.record(), 1);
    EXPECT_EQ(e.offset(), std::optional<std::uint64_t>(0x11));
  }
}

// Pair arrays written in place as the values of pairs nest without maps
// between them; the nesting is capped like the maps' own.
TEST(ObjectGraphReader, RecordsInPlaceNestNoDeeperThanMapsCould) {
  StreamBuilder b = RootMap();
  std::int32_t id = 4;
  // Each level takes three ids, for pair, key and array: -4, 5, 6 and then -7, 8, 9. The pair of
  // the next level is the single element of the array that closes this one.
  for (int level = 0; level < 1000; ++level, id += 3) {
    if (level == 0) {
      b.Class(Layout::PairOfObject, -id);
    } else {
      b.WithId(-id, -4);
    }
    b.Text(id + 1, "k").Pairs(id + 2, 1);
  }
  try {
    (void)ReadObjectGraph(b.End().bytes);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // An array is no valid value for a pair, but the nesting limit has to stop the reading before
    // the values are judged.
    EXPECT_NE(e.detail().find("records written in place nest deeper than 264"), std::string::npos) << e.what();
  }
}

TEST(ObjectGraphWriter, EmptyMapsAndOtherRoots) {
  struct Case {
    const char* name;
    GraphValue tree;
    StreamBuilder expected;
  };
  const std::vector<std::uint8_t> png = {1, 2, 3, 4, 5};
  std::vector<Case> cases;
  cases.push_back(
      {"empty root", GraphValue::Map(MapValueType::Object),
       StreamBuilder().Header().Map(1, 2, 3, Layout::MapOfObject, 0, 0).Class(Layout::Comparer, 2).Pairs(3, 0).End()});
  {
    std::vector<MapEntry> e;
    e.push_back({"e", GraphValue::Map(MapValueType::Bitmap)});
    // Id 7 goes to the second map's reference to the comparer; no library is needed.
    StreamBuilder b;
    // One pair gives a hash size of 3, while the empty map further down gets 0.
    b.Header().Map(1, 2, 3, Layout::MapOfObject, 1, 3).Class(Layout::Comparer, 2).Pairs(3, 1);
    b.Class(Layout::PairOfObject, -4).Text(5, "e").Ref(6);
    b.Map(6, 2, 8, Layout::MapOfBitmap, 0, 0).Pairs(8, 0, Layout::PairOfBitmap).End();
    cases.push_back({"empty bitmap map", GraphValue::Map(MapValueType::Object, std::move(e)), std::move(b)});
  }
  // Contains characters of two, three and four bytes, with ASCII between and after them.
  cases.push_back({"text root", GraphValue::Text("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 ascii tail"),
                   StreamBuilder().Header().Text(1, "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 ascii tail").End()});
  // The library takes id 2 but is written first, because the class of the root names it. The root
  // keeps id 1.
  cases.push_back({"bitmap root", GraphValue::Bitmap(png),
                   StreamBuilder().Header().Library(2).Class(Layout::Bitmap, 1, 2).Ref(3).Bytes(3, png).End()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> written = WriteObjectGraph(c.tree);
    EXPECT_TRUE(written == c.expected.bytes);
    const ObjectGraph back = ReadObjectGraph(written);
    EXPECT_EQ(back.root().kind(), c.tree.kind());
    EXPECT_TRUE(WriteObjectGraph(back.root()) == written);
  }
}

TEST(ObjectGraphWriter, TellsWhereATextsBytesWent) {
  const std::string config = "{\"Frames\": [1, 2]}";
  std::vector<MapEntry> root;
  root.push_back({"version", GraphValue::Text("1")});
  root.push_back({"config", GraphValue::Text(config)});
  // The same content again in another node, which shows that the writer finds the text by its node
  // and not by comparing contents.
  root.push_back({"config again", GraphValue::Text(config)});
  const GraphValue tree = GraphValue::Map(MapValueType::Object, std::move(root));
  for (const std::size_t pick : {0u, 1u, 2u}) {
    SCOPED_TRACE(pick);
    const GraphValue& text = tree.entries()[pick].value;
    std::size_t offset = 0;
    const std::vector<std::uint8_t> written = WriteObjectGraph(tree, text, offset);
    EXPECT_TRUE(written == WriteObjectGraph(tree)) << "the same bytes";
    // Stops before the iterators below could run past the end of the written bytes.
    ASSERT_LE(offset + text.text().size(), written.size());
    EXPECT_EQ(std::string(written.begin() + static_cast<std::ptrdiff_t>(offset),
                          written.begin() + static_cast<std::ptrdiff_t>(offset + text.text().size())),
              text.text());
    // The third pair's equal text is its own record, after the second's.
    if (pick == 2) {
      std::size_t second = 0;
      WriteObjectGraph(tree, tree.entries()[1].value, second);
      EXPECT_GT(offset, second);
    }
  }
  // Starts at a value other than 0, so that the 0 expected below must have been written by the
  // call. It means that the text is not part of the tree, a value no real text can have, since the
  // header comes first.
  std::size_t offset = 7;
  const GraphValue elsewhere = GraphValue::Text("not in the tree");
  WriteObjectGraph(tree, elsewhere, offset);
  EXPECT_EQ(offset, 0u);
  // A text root is located too.
  WriteObjectGraph(elsewhere, elsewhere, offset);
  EXPECT_GT(offset, 0u);
}

TEST(ObjectGraphWriter, HashSizeGrowsLikeAHashMap) {
  // A size serves until the pairs outnumber it: 37 pairs get 37 and 38 pairs get 89. No pairs at
  // all give 0, which is what an empty map stores.
  const std::vector<std::pair<std::size_t, std::int32_t>> table = {
      {0, 0},   {1, 3},   {3, 3},   {4, 7},    {7, 7},     {8, 17},    {10, 17},    {17, 17},
      {18, 37}, {37, 37}, {38, 89}, {90, 197}, {198, 431}, {432, 919}, {920, 1931}, {1932, 4049}};
  for (const auto& [pairs, size] : table) EXPECT_EQ(HashSizeForPairs(pairs), size) << pairs << " pairs";
  // The stored field is a signed 32-bit number, so a huge count ends at its largest value instead
  // of overflowing.
  EXPECT_EQ(HashSizeForPairs(SIZE_MAX), 2147483647);
}

TEST(ObjectGraphWriter, RefusesTreesTheStreamCannotCarry) {
  const std::vector<std::uint8_t> png = {1};
  // Keys are kept as views, so the cases pass string literals, which last for the whole program.
  // Nothing is refused while the map is built; the errors expected below come from the writer.
  auto map = [](MapValueType type, std::vector<std::pair<std::string_view, GraphValue>> pairs) {
    std::vector<MapEntry> entries;
    for (auto& [k, v] : pairs) entries.push_back({k, std::move(v)});
    return GraphValue::Map(type, std::move(entries));
  };
  struct Case {
    const char* name;
    GraphValue tree;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"duplicate key",
                   map(MapValueType::Object, {{"k", GraphValue::Text("a")}, {"k", GraphValue::Text("b")}}),
                   "occurs twice"});
  cases.push_back({"text among bitmaps",
                   map(MapValueType::Bitmap, {{"1.png", GraphValue::Bitmap(png)}, {"2.png", GraphValue::Text("x")}}),
                   "is not a bitmap"});
  // A map of bitmaps may not contain another map, even one of bitmaps.
  cases.push_back({"map among bitmaps", map(MapValueType::Bitmap, {{"m", GraphValue::Map(MapValueType::Bitmap)}}),
                   "is not a bitmap"});
  // The byte 0xFF occurs nowhere in valid UTF-8. In the next case 0xC3 announces a second byte,
  // and the text ends before it.
  cases.push_back({"invalid UTF-8 key", map(MapValueType::Object, {{"\xFF", GraphValue::Text("a")}}),
                   "not valid UTF-8"});
  cases.push_back({"invalid UTF-8 text", map(MapValueType::Object, {{"k", GraphValue::Text("\xC3")}}),
                   "not valid UTF-8"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)WriteObjectGraph(c.tree);
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::ObjectGraph);
      EXPECT_NE(e.detail().find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vistrelle
