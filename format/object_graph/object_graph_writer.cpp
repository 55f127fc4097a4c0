// Writes a GraphValue tree as the serializer lays it out: one id counter from
// 1, objects other than texts and pairs queued first in, first out behind
// MemberReferences, the first object of each layout with its full class
// record and the rest as ClassWithId.
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/bytes.hpp"
#include "format/object_graph/nrbf_format.hpp"
#include "common/utf8.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"
#include "format/object_graph/object_graph_writer.hpp"
#include "format/object_graph/hash_size.hpp"

namespace vistrelle {
namespace {

using namespace detail::nrbf;
using detail::AppendBytes;
using detail::AppendI32;
using detail::AppendText;

[[noreturn]] void Refuse(const std::string& message) { throw Error(Layer::ObjectGraph, message); }

std::int32_t CheckedLength(std::size_t size, const char* what) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    Refuse(std::string(what) + " is longer than a 32-bit length allows");
  return static_cast<std::int32_t>(size);
}

class Writer {
 public:
  explicit Writer(const GraphValue* located = nullptr) noexcept : located_(located) {}

  // Where the located text's bytes start, once Run has written them.
  std::size_t locatedAt() const noexcept { return locatedAt_; }

  std::vector<std::uint8_t> Run(const GraphValue& root) {
    out_.reserve(SizeHint(root));
    const std::int32_t rootId = Take();
    Record(RecordType::SerializedStreamHeader);
    AppendI32(out_, rootId);
    AppendI32(out_, kNoHeaderArray);
    AppendI32(out_, kMajorVersion);
    AppendI32(out_, kMinorVersion);
    queue_.push_back({Pending::Value, &root, rootId});
    while (!queue_.empty()) {
      const Pending next = queue_.front();
      queue_.pop_front();
      switch (next.kind) {
        case Pending::Value: WriteValue(*next.value, next.id); break;
        case Pending::Comparer: ClassHeader(Layout::Comparer, next.id); break;
        case Pending::Pairs: WritePairs(*next.value, next.id); break;
        case Pending::Bytes: WriteBytes(next.value->bitmap(), next.id); break;
      }
    }
    Record(RecordType::MessageEnd);
    return std::move(out_);
  }

 private:
  struct Pending {
    enum Kind : std::uint8_t { Value, Comparer, Pairs, Bytes } kind;
    const GraphValue* value;  // the text, map or bitmap; the map of Pairs; the bitmap of Bytes
    std::int32_t id;
  };

  // Enough for the whole stream in one allocation, as a rule: the texts and
  // bitmaps, a generous allowance per value, and the six full class records.
  static std::size_t SizeHint(const GraphValue& root) {
    constexpr std::size_t kPerValue = 48;
    constexpr std::size_t kClassRecords = 6 * 1024;
    std::size_t total = kClassRecords;
    std::vector<const GraphValue*> pending = {&root};
    while (!pending.empty()) {
      const GraphValue* v = pending.back();
      pending.pop_back();
      total += kPerValue + v->text().size() + v->bitmap().size();
      for (const MapEntry& e : v->entries()) {
        total += e.key.size();
        pending.push_back(&e.value);
      }
    }
    return total;
  }

  // Every id, including those that end up unused, comes from this one counter.
  std::int32_t Take() {
    if (counter_ == std::numeric_limits<std::int32_t>::max()) Refuse("the tree needs more than 2^31 ids");
    return counter_++;
  }

  // Queues an object to be written later and refers to it.
  std::int32_t Refer(Pending::Kind kind, const GraphValue* value) {
    const std::int32_t id = Take();
    queue_.push_back({kind, value, id});
    Reference(id);
    return id;
  }

  void Record(RecordType type) { out_.push_back(static_cast<std::uint8_t>(type)); }

  void String(std::string_view text) {
    auto length = static_cast<std::uint32_t>(CheckedLength(text.size(), "a text"));
    while (length >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(length | 0x80));
      length >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(length));
    AppendText(out_, text);
  }

  void Text(std::int32_t id, std::string_view text) {
    if (!IsValidUtf8(text)) Refuse("text " + Quoted(text) + " is not valid UTF-8");
    Record(RecordType::BinaryObjectString);
    AppendI32(out_, id);
    String(text);
  }
  void Text(std::int32_t id, const GraphValue& value) {
    Text(id, value.text());
    if (&value == located_) locatedAt_ = out_.size() - value.text().size();
  }

  void Reference(std::int32_t id) {
    Record(RecordType::MemberReference);
    AppendI32(out_, id);
  }

  // The library gets its id, and its record, right before the first record
  // that names it.
  std::int32_t Library() {
    if (!library_) {
      library_ = Take();
      Record(RecordType::BinaryLibrary);
      AppendI32(out_, *library_);
      String(kDrawingLibraryName);
    }
    return *library_;
  }

  void ClassHeader(Layout layout, std::int32_t id) {
    std::optional<std::int32_t>& first = firstOfLayout_[static_cast<std::size_t>(layout)];
    if (first) {
      Record(RecordType::ClassWithId);
      AppendI32(out_, id);
      AppendI32(out_, *first);
      return;
    }
    first = id;
    const LayoutInfo& info = Info(layout);
    const std::int32_t library = NeedsLibrary(layout) ? Library() : 0;
    Record(info.inDrawingLibrary ? RecordType::ClassWithMembersAndTypes : RecordType::SystemClassWithMembersAndTypes);
    AppendI32(out_, id);
    String(info.className);
    AppendI32(out_, static_cast<std::int32_t>(info.members.size()));
    for (const MemberInfo& m : info.members) String(m.name);
    for (const MemberInfo& m : info.members) out_.push_back(static_cast<std::uint8_t>(m.type));
    for (const MemberInfo& m : info.members) {
      switch (m.type) {
        case BinaryType::Primitive:
        case BinaryType::PrimitiveArray: out_.push_back(static_cast<std::uint8_t>(m.primitive)); break;
        case BinaryType::SystemClass: String(m.className); break;
        case BinaryType::Class:
          String(m.className);
          AppendI32(out_, library);
          break;
        case BinaryType::String:
        case BinaryType::Object: break;
      }
    }
    if (info.inDrawingLibrary) AppendI32(out_, library);
  }

  void WriteValue(const GraphValue& value, std::int32_t id) {
    switch (value.kind()) {
      case ValueKind::Text: Text(id, value); break;
      case ValueKind::Bitmap:
        ClassHeader(Layout::Bitmap, id);
        Refer(Pending::Bytes, &value);
        break;
      case ValueKind::Map: WriteMap(value, id); break;
    }
  }

  void WriteMap(const GraphValue& map, std::int32_t id) {
    const std::vector<MapEntry>& entries = map.entries();
    const bool bitmapsOnly = map.valueType() == MapValueType::Bitmap;
    std::unordered_set<std::string_view> keys;
    keys.reserve(entries.size());
    for (const MapEntry& e : entries) {
      if (!keys.insert(e.key).second) Refuse("key " + Quoted(e.key) + " occurs twice in one map");
      if (bitmapsOnly && !e.value.isBitmap()) Refuse("the value of key " + Quoted(e.key) + " is not a bitmap");
    }
    const std::int32_t count = CheckedLength(entries.size(), "a map");
    ClassHeader(bitmapsOnly ? Layout::MapOfBitmap : Layout::MapOfObject, id);
    AppendI32(out_, count);  // Version: one change per insertion
    // One comparer serves every map; later maps still use up an id on it.
    if (comparer_) {
      Take();
      Reference(*comparer_);
    } else {
      comparer_ = Refer(Pending::Comparer, nullptr);
    }
    AppendI32(out_, HashSizeForPairs(entries.size()));
    Refer(Pending::Pairs, &map);
  }

  void WritePairs(const GraphValue& map, std::int32_t id) {
    const Layout pair = map.valueType() == MapValueType::Bitmap ? Layout::PairOfBitmap : Layout::PairOfObject;
    Record(RecordType::BinaryArray);
    AppendI32(out_, id);
    out_.push_back(kSingleArray);
    AppendI32(out_, 1);  // Rank
    AppendI32(out_, static_cast<std::int32_t>(map.entries().size()));
    out_.push_back(static_cast<std::uint8_t>(BinaryType::SystemClass));
    String(Info(pair).className);
    for (const MapEntry& e : map.entries()) {
      ClassHeader(pair, -Take());
      Text(Take(), e.key);
      if (e.value.isText()) {
        Text(Take(), e.value);
      } else {
        Refer(Pending::Value, &e.value);
      }
    }
  }

  void WriteBytes(std::span<const std::uint8_t> bytes, std::int32_t id) {
    Record(RecordType::ArraySinglePrimitive);
    AppendI32(out_, id);
    AppendI32(out_, CheckedLength(bytes.size(), "a bitmap"));
    out_.push_back(static_cast<std::uint8_t>(PrimitiveType::Byte));
    AppendBytes(out_, bytes);
  }

  std::vector<std::uint8_t> out_;
  std::int32_t counter_ = 1;
  std::deque<Pending> queue_;
  std::array<std::optional<std::int32_t>, kLayoutCount> firstOfLayout_;
  std::optional<std::int32_t> library_;
  std::optional<std::int32_t> comparer_;
  const GraphValue* located_;
  std::size_t locatedAt_ = 0;
};

// Bucket counts a growing hash map steps through. Past the table's end the
// next prime is found by trial division.
constexpr std::array<std::uint32_t, 72> kBucketPrimes = {
    3,      7,       11,      17,      23,      29,      37,      47,      59,      71,      89,      107,
    131,    163,     197,     239,     293,     353,     431,     521,     631,     761,     919,     1103,
    1327,   1597,    1931,    2333,    2801,    3371,    4049,    4861,    5839,    7013,    8419,    10103,
    12143,  14591,   17519,   21023,   25229,   30293,   36353,   43627,   52361,   62851,   75431,   90523,
    108631, 130363,  156437,  187751,  225307,  270371,  324449,  389357,  467237,  560689,  672827,  807403,
    968897, 1162687, 1395263, 1674319, 2009191, 2411033, 2893249, 3471899, 4166287, 4999559, 5999471, 7199369};

bool IsPrime(std::uint64_t n) noexcept {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (std::uint64_t d = 3; d * d <= n; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

std::uint64_t SmallestPrimeAtLeast(std::uint64_t n) noexcept {
  for (const std::uint32_t p : kBucketPrimes) {
    if (p >= n) return p;
  }
  while (!IsPrime(n)) ++n;
  return n;
}

}  // namespace

std::int32_t HashSizeForPairs(std::size_t pairs) noexcept {
  if (pairs == 0) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  std::uint64_t size = kBucketPrimes.front();
  // Each time the count passes the bucket count, the map grows to the next
  // listed prime at least twice as large.
  while (pairs > size && size < kMax) size = SmallestPrimeAtLeast(2 * size);
  return static_cast<std::int32_t>(size < kMax ? size : kMax);
}

std::vector<std::uint8_t> WriteObjectGraph(const GraphValue& root) { return Writer().Run(root); }

std::vector<std::uint8_t> WriteObjectGraph(const GraphValue& root, const GraphValue& text, std::size_t& textOffset) {
  Writer writer(&text);
  std::vector<std::uint8_t> stream = writer.Run(root);
  textOffset = writer.locatedAt();
  return stream;
}

}  // namespace vistrelle
