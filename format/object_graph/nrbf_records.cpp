#include "format/object_graph/nrbf_records.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"
#include "common/utf8.hpp"

namespace vistrelle::detail::nrbf {
namespace {

// The subset needs one library; more than this many is not a stream of it.
constexpr std::size_t kMaxLibraries = 64;

const LayoutInfo* FindLayout(std::string_view className) noexcept {
  for (const LayoutInfo& info : kLayouts) {
    if (info.className == className) return &info;
  }
  return nullptr;
}

std::int32_t IdAt(std::span<const std::uint8_t> stream, std::uint32_t offset) noexcept {
  // Every record that defines an object has its ObjectId right after the type byte.
  return LoadI32(stream.data() + offset + 1);
}

// How a pass treats what it reads. The first pass checks the record rules and
// collects the index; the second, with the index sorted, checks ids and links;
// the third only counts records, to locate an error found later, and stops
// at the first record past its target.
enum class Pass : std::uint8_t { Collect, CheckIds, Locate };

// One pass over the records. Records written in place as member values or
// array elements nest; the nesting lives on an explicit stack so that input
// depth never reaches the call stack.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> stream, Pass pass, RecordIndex& index, std::size_t maxMapDepth)
      : data_(stream), pass_(pass), index_(index), maxMapDepth_(maxMapDepth) {}

  void LocateAt(std::uint64_t offset) { target_ = offset; }
  std::int64_t LastRecord() const noexcept { return nextRecord_ - 1; }

  void Run() {
    ReadHeader();
    for (;;) {
      if (stack_.empty()) {
        if (!ReadRecord(false)) break;
        continue;
      }
      Frame& frame = stack_.back();
      record_ = frame.at.record;
      // Primitive members are bare values between the member records.
      while (frame.next < frame.count && frame.members != nullptr &&
             frame.members[frame.next].type == BinaryType::Primitive) {
        I32("primitive member value");
        ++frame.next;
      }
      if (frame.next == frame.count) {
        if (IsMap(frame.layout) && frame.members != nullptr) --openMaps_;
        stack_.pop_back();
        continue;
      }
      ++frame.next;
      // In a slot only the locating pass stops a record.
      if (!ReadRecord(true)) return;
    }
    if (located_) return;
    if (pos_ != data_.size()) {
      record_ = nextRecord_;
      Fail("bytes follow MessageEnd", pos_);
    }
  }

 private:
  struct Frame {
    const MemberInfo* members = nullptr;  // a class's layout; null for an array
    Layout layout = Layout::MapOfObject;  // the class's layout, or an array's element layout
    std::size_t next = 0;
    std::size_t count = 0;
    Position at;
  };

  [[noreturn]] void Fail(const std::string& message, std::uint64_t offset) const {
    throw Error(Layer::ObjectGraph, message, offset, record_);
  }
  [[noreturn]] static void FailAt(const std::string& message, const Position& at) {
    throw Error(Layer::ObjectGraph, message, at.offset, at.record);
  }

  std::size_t Remaining() const noexcept { return data_.size() - pos_; }

  void Need(std::size_t bytes, const char* what) const {
    if (Remaining() < bytes) Fail(std::string(what) + " runs past the end of the stream", pos_);
  }

  std::uint8_t Byte(const char* what) {
    Need(1, what);
    return data_[pos_++];
  }

  std::int32_t I32(const char* what) {
    Need(4, what);
    const std::int32_t v = LoadI32(data_.data() + pos_);
    pos_ += 4;
    return v;
  }

  // A count or length: not negative, and backed by at least `unitBytes` bytes
  // of the remaining input per unit, so nothing is reserved on its word alone.
  std::size_t Count(const char* what, std::size_t unitBytes) {
    const std::size_t at = pos_;
    const std::int32_t v = I32(what);
    if (v < 0) Fail(std::string(what) + " is negative (" + std::to_string(v) + ")", at);
    const auto n = static_cast<std::size_t>(v);
    if (n > Remaining() / unitBytes)
      Fail(std::string(what) + " " + std::to_string(n) + " runs past the end of the stream", at);
    return n;
  }

  // A length-prefixed UTF-8 string, as a view into the stream.
  std::string_view String(const char* what) {
    const std::size_t start = pos_;
    std::uint32_t length = 0;
    for (std::size_t i = 0;; ++i) {
      if (i == kMaxPrefixBytes) Fail(std::string(what) + ": length prefix longer than 5 bytes", start);
      const std::uint8_t b = Byte(what);
      // The fifth byte holds bits 28 and up; anything from bit 31 on is a
      // negative or oversized length.
      if (i == kMaxPrefixBytes - 1 && (b & 0x78) != 0)
        Fail(std::string(what) + ": length prefix is negative or exceeds 32 bits", start);
      length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    if (Remaining() < length) Fail(std::string(what) + " runs past the end of the stream", start);
    const std::string_view text(reinterpret_cast<const char*>(data_.data() + pos_), length);
    // Later passes read what the first one checked.
    if (pass_ == Pass::Collect) {
      if (const std::size_t bad = FirstInvalidUtf8(text); bad != text.size())
        Fail(std::string(what) + " is not valid UTF-8", pos_ + bad);
    }
    pos_ += length;
    return text;
  }

  void ReadHeader() {
    record_ = 0;
    nextRecord_ = 1;
    if (Remaining() == 0 || data_[0] != static_cast<std::uint8_t>(RecordType::SerializedStreamHeader))
      Fail("the stream does not begin with a SerializedStreamHeader", 0);
    if (data_.size() > kMaxStreamBytes) Fail("the stream is longer than 4 GiB", 0);
    pos_ = 1;
    index_.rootId = I32("RootId");
    I32("HeaderId");
    const std::size_t versionAt = pos_;
    const std::int32_t major = I32("MajorVersion");
    const std::int32_t minor = I32("MinorVersion");
    if (major != kMajorVersion || minor != kMinorVersion)
      Fail("stream version " + std::to_string(major) + "." + std::to_string(minor) + ", expected 1.0", versionAt);
  }

  bool InArray(bool inSlot) const noexcept { return inSlot && stack_.back().members == nullptr; }

  // Reads one record (and any BinaryLibrary records before it). In a slot it
  // fills the innermost frame's next slot; at the top level it returns false
  // on MessageEnd. The locating pass returns false, reading nothing, at the
  // first record past its target.
  bool ReadRecord(bool inSlot) {
    for (;;) {
      const Position at{pos_, nextRecord_};
      if (Remaining() == 0) {
        record_ = nextRecord_;
        Fail("the stream ends before MessageEnd", pos_);
      }
      if (pass_ == Pass::Locate && at.offset > target_) {
        located_ = true;
        return false;
      }
      record_ = nextRecord_++;
      const std::uint8_t code = data_[pos_++];
      const auto type = static_cast<RecordType>(code);
      // Pairs are values of a struct type: written in place in their array, never referred to.
      if (InArray(inSlot) && type != RecordType::BinaryLibrary && type != RecordType::ClassWithId &&
          type != RecordType::SystemClassWithMembersAndTypes && type != RecordType::ClassWithMembersAndTypes)
        NotAnElement(at);
      switch (type) {
        case RecordType::BinaryLibrary: ReadLibrary(at); continue;
        case RecordType::SystemClassWithMembersAndTypes:
        case RecordType::ClassWithMembersAndTypes:
          ReadClass(at, type == RecordType::ClassWithMembersAndTypes, inSlot);
          return true;
        case RecordType::ClassWithId: ReadClassWithId(at, inSlot); return true;
        case RecordType::BinaryObjectString:
          I32("ObjectId");
          String("text");
          Register(at);
          return true;
        case RecordType::BinaryArray: ReadPairArray(at); return true;
        case RecordType::ArraySinglePrimitive: ReadByteArray(at); return true;
        case RecordType::MemberReference: {
          if (!inSlot) Fail("a MemberReference stands outside a member or element", at.offset);
          const std::int32_t idRef = I32("IdRef");
          if (pass_ == Pass::CheckIds && !index_.Find(idRef))
            FailAt("IdRef " + std::to_string(idRef) + " names no object in the stream", at);
          return true;
        }
        case RecordType::MessageEnd:
          if (inSlot) Fail("MessageEnd stands where a member or element was expected", at.offset);
          return false;
        case RecordType::SerializedStreamHeader: Fail("a second SerializedStreamHeader", at.offset);
      }
      Fail("unknown record type " + std::to_string(code), at.offset);
    }
  }

  [[noreturn]] void NotAnElement(const Position& at) const {
    FailAt("an element of a KeyValuePairs array is not a pair of its map's class written in place", at);
  }

  void ReadLibrary(const Position& at) {
    const std::int32_t id = I32("LibraryId");
    const std::string_view name = String("library name");
    if (!libraries_.emplace(id, name).second) Fail("LibraryId " + std::to_string(id) + " is defined twice", at.offset);
    if (libraries_.size() > kMaxLibraries)
      Fail("more than " + std::to_string(kMaxLibraries) + " BinaryLibrary records", at.offset);
  }

  // A LibraryId named by a class record: defined before, and the drawing library.
  void CheckLibrary() {
    const std::size_t at = pos_;
    const std::int32_t id = I32("LibraryId");
    const auto it = libraries_.find(id);
    if (it == libraries_.end())
      Fail("LibraryId " + std::to_string(id) + " is used before a BinaryLibrary defines it", at);
    if (it->second != kDrawingLibraryName) Fail("library " + Quoted(it->second) + " is not the drawing library", at);
  }

  // ClassInfo and MemberTypeInfo, which must match one of the known layouts.
  void ReadClass(const Position& at, bool withLibrary, bool inSlot) {
    const std::int32_t id = I32("ObjectId");
    const std::size_t nameAt = pos_;
    const std::string_view name = String("class name");
    const LayoutInfo* info = FindLayout(name);
    if (info == nullptr) Fail("unknown class " + Quoted(name), nameAt);
    if (info->inDrawingLibrary != withLibrary)
      Fail("class " + Quoted(name) + (withLibrary ? " is a core-library class" : " needs its library"), at.offset);
    const std::size_t countAt = pos_;
    // Each member takes at least a one-byte name and a type byte.
    const std::size_t count = Count("MemberCount", 2);
    if (count != info->members.size())
      Fail("class " + Quoted(name) + " has " + std::to_string(count) + " members, expected " +
               std::to_string(info->members.size()),
           countAt);
    for (const MemberInfo& m : info->members) {
      const std::size_t memberAt = pos_;
      const std::string_view member = String("member name");
      if (member != m.name) Fail("member " + Quoted(member) + " where " + Quoted(m.name) + " was expected", memberAt);
    }
    for (const MemberInfo& m : info->members) {
      const std::size_t typeAt = pos_;
      if (Byte("member type") != static_cast<std::uint8_t>(m.type))
        Fail("member " + Quoted(m.name) + " has the wrong BinaryTypeEnumeration", typeAt);
    }
    for (const MemberInfo& m : info->members) {
      const std::size_t infoAt = pos_;
      switch (m.type) {
        case BinaryType::Primitive:
        case BinaryType::PrimitiveArray:
          if (Byte("primitive type") != static_cast<std::uint8_t>(m.primitive))
            Fail("member " + Quoted(m.name) + " has the wrong primitive type", infoAt);
          break;
        case BinaryType::SystemClass:
        case BinaryType::Class:
          if (String("member class name") != m.className)
            Fail("member " + Quoted(m.name) + " has the wrong class", infoAt);
          if (m.inDrawingLibrary) CheckLibrary();
          break;
        case BinaryType::String:
        case BinaryType::Object: break;
      }
    }
    if (withLibrary) CheckLibrary();
    if (pass_ != Pass::CheckIds) {
      const auto offset = static_cast<std::uint32_t>(at.offset);
      index_.fullClasses.emplace(offset, FullClass{info->layout, static_cast<std::uint32_t>(pos_)});
      // A later definition of the same id is refused once the index is sorted.
      index_.fullById.emplace(id, offset);
    }
    OpenClass(info->layout, at, inSlot);
  }

  void ReadClassWithId(const Position& at, bool inSlot) {
    I32("ObjectId");
    const std::size_t metaAt = pos_;
    const std::int32_t metadataId = I32("MetadataId");
    const auto it = index_.fullById.find(metadataId);
    if (it == index_.fullById.end() || it->second >= at.offset)
      Fail("MetadataId " + std::to_string(metadataId) + " names no class layout stored before it", metaAt);
    OpenClass(index_.fullClasses.at(it->second).layout, at, inSlot);
  }

  void OpenClass(Layout layout, const Position& at, bool inSlot) {
    if (InArray(inSlot)) {
      if (layout != stack_.back().layout) NotAnElement(at);
    } else if (IsPair(layout)) {
      FailAt("a pair stands outside a KeyValuePairs array", at);
    }
    if (IsMap(layout) && ++openMaps_ > maxMapDepth_)
      FailAt("maps nest deeper than " + std::to_string(maxMapDepth_), at);
    Register(at);
    const LayoutInfo& info = Info(layout);
    Push(Frame{info.members.data(), layout, 0, info.members.size(), at});
  }

  void ReadPairArray(const Position& at) {
    I32("ObjectId");
    const std::size_t kindAt = pos_;
    if (Byte("array kind") != kSingleArray) Fail("array kind is not Single", kindAt);
    const std::size_t rankAt = pos_;
    const std::int32_t rank = I32("Rank");
    if (rank < 0) Fail("Rank is negative", rankAt);
    if (rank != 1) Fail("a Single array has Rank " + std::to_string(rank), rankAt);
    const std::size_t length = Count("array length", kMinSlotRecordSize);
    const std::size_t typeAt = pos_;
    if (Byte("element type") != static_cast<std::uint8_t>(BinaryType::SystemClass))
      Fail("array elements are not of a system class", typeAt);
    const std::size_t nameAt = pos_;
    const std::string_view element = String("element class name");
    Layout pair = Layout::PairOfObject;
    if (element == kPairOfBitmapName) {
      pair = Layout::PairOfBitmap;
    } else {
      if (element != kPairOfObjectName) Fail("array of " + Quoted(element) + " is not an array of pairs", nameAt);
    }
    if (pass_ != Pass::CheckIds) {
      index_.arrays.emplace(static_cast<std::uint32_t>(at.offset),
                            PairArray{pair, static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(length)});
    }
    Register(at);
    Push(Frame{nullptr, pair, 0, length, at});
  }

  void ReadByteArray(const Position& at) {
    I32("ObjectId");
    const std::size_t length = Count("array length", 1);
    const std::size_t typeAt = pos_;
    if (Byte("primitive type") != static_cast<std::uint8_t>(PrimitiveType::Byte))
      Fail("primitive array is not of Byte", typeAt);
    Need(length, "byte array");
    pos_ += length;
    Register(at);
  }

  // Records in place nest three deep per map (map, pair array, pair) and two
  // more for a bitmap; deeper nesting is no tree the map limit allows.
  void Push(const Frame& frame) {
    const std::size_t maxNesting = maxMapDepth_ > (SIZE_MAX - 8) / 4 ? SIZE_MAX : 4 * maxMapDepth_ + 8;
    if (stack_.size() >= maxNesting)
      FailAt("records written in place nest deeper than " + std::to_string(maxNesting), frame.at);
    stack_.push_back(frame);
  }

  void Register(const Position& at) {
    const auto offset = static_cast<std::uint32_t>(at.offset);
    if (pass_ == Pass::Collect) {
      index_.objects.push_back(offset);
    } else if (pass_ == Pass::CheckIds) {
      // The index holds each id's first definition foremost.
      const std::int32_t id = IdAt(data_, offset);
      const auto it = std::lower_bound(index_.objects.begin(), index_.objects.end(), id,
                                       [&](std::uint32_t o, std::int32_t v) { return IdAt(data_, o) < v; });
      if (*it != offset) FailAt("ObjectId " + std::to_string(id) + " is defined twice", at);
    }
  }

  std::span<const std::uint8_t> data_;
  Pass pass_;
  RecordIndex& index_;
  std::size_t maxMapDepth_;
  std::uint64_t target_ = 0;
  bool located_ = false;  // the locating pass has passed its target
  std::size_t pos_ = 0;
  std::int64_t record_ = 0;      // the record being read, for errors
  std::int64_t nextRecord_ = 0;  // index the next record gets
  std::size_t openMaps_ = 0;     // map records open on the stack
  std::unordered_map<std::int32_t, std::string_view> libraries_;
  std::vector<Frame> stack_;
};

}  // namespace

std::optional<std::uint32_t> RecordIndex::Find(std::int32_t id) const noexcept {
  const auto it = std::lower_bound(objects.begin(), objects.end(), id,
                                   [&](std::uint32_t o, std::int32_t v) { return IdAt(stream, o) < v; });
  if (it == objects.end() || IdAt(stream, *it) != id) return std::nullopt;
  return *it;
}

FullClass RecordIndex::ClassAt(std::uint32_t offset) const {
  if (stream[offset] != static_cast<std::uint8_t>(RecordType::ClassWithId)) return fullClasses.at(offset);
  const std::int32_t metadataId = LoadI32(stream.data() + offset + 5);
  return FullClass{fullClasses.at(fullById.at(metadataId)).layout, offset + 9};
}

std::size_t RecordIndex::Bytes() const noexcept {
  // Hash nodes hold a key, a value, a link and the cached hash; a bucket is a pointer.
  constexpr std::size_t kNode = 2 * sizeof(void*);
  return objects.size() * sizeof(std::uint32_t) +
         fullClasses.size() * (sizeof(std::pair<std::uint32_t, FullClass>) + kNode) +
         arrays.size() * (sizeof(std::pair<std::uint32_t, PairArray>) + kNode) +
         fullById.size() * (sizeof(std::pair<std::int32_t, std::uint32_t>) + kNode) +
         (fullClasses.bucket_count() + arrays.bucket_count() + fullById.bucket_count()) * sizeof(void*);
}

RecordIndex ParseRecords(std::span<const std::uint8_t> stream, std::size_t maxMapDepth) {
  RecordIndex index;
  index.stream = stream;
  Parser(stream, Pass::Collect, index, maxMapDepth).Run();
  // First definitions first, so a lookup finds the one a later duplicate
  // repeats. Offsets are unique, so an in-place sort needs no buffer.
  std::sort(index.objects.begin(), index.objects.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::int32_t ia = IdAt(stream, a);
    const std::int32_t ib = IdAt(stream, b);
    return ia != ib ? ia < ib : a < b;
  });
  Parser(stream, Pass::CheckIds, index, maxMapDepth).Run();
  return index;
}

std::int64_t RecordIndexAt(std::span<const std::uint8_t> stream, std::uint64_t offset) {
  RecordIndex scratch;
  scratch.stream = stream;
  Parser parser(stream, Pass::Locate, scratch, SIZE_MAX);
  parser.LocateAt(offset);
  parser.Run();
  // The record holding the offset: the last one begun before it.
  return parser.LastRecord();
}

}  // namespace vistrelle::detail::nrbf
