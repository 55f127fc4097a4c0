/*
 * Reads a stream of binary records into flat tables: objects, the slots through which they refer
 * to one another, and a map from id to object index. Run reads the header, then has ReadRecord
 * take one record after another until MessageEnd. A class or pair array opens a frame, and the
 * records after it fill that frame's slots until Close files them. Once the stream is used up,
 * ResolveLinks turns the slot ids into object indexes. Class records must match a layout in
 * kLayouts, and the first mismatch throws a FormatError with its offset and record.
 */
#include "nrbf_records.hpp"

#include <string>
#include <utility>

#include "vistrelle/detail/bytes.hpp"
#include "vistrelle/utf8.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/quoted.hpp"

namespace vistrelle::detail::nrbf {
namespace {

const LayoutInfo* FindLayout(std::string_view className) noexcept {
  for (const LayoutInfo& info : kLayouts) {
    if (info.className == className) return &info;
  }
  return nullptr;
}

// One pass over the records. Records written in place as member values or
// array elements nest; the nesting lives on an explicit stack so that input
// depth never reaches the call stack.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> stream) : data_(stream) {}

  // Works once per Parser, since it moves the tables out at the end. Each turn of the loop reads a
  // top-level record, closes the innermost frame or fills its next slot. MessageEnd is accepted
  // only while the stack is empty, so no frame is left open when the loop ends.
  RecordTables Run() {
    ReadHeader();
    for (;;) {
      if (stack_.empty()) {
        if (!ReadRecord(false)) break;
        continue;
      }
      Frame& frame = stack_.back();
      // Nested records have moved record_ on; a bare value belongs to the class record that opened
      // this frame, so errors must name that one.
      record_ = frame.at.record;
      // Primitive members are bare values between the member records.
      while (frame.next < frame.count && frame.members != nullptr &&
             frame.members[frame.next].type == BinaryType::Primitive) {
        // The value is stepped over, four bytes, and leaves no slot. In a class whose members are
        // a primitive, a text and a class, slot 0 is therefore the second member.
        I32("primitive member value");
        ++frame.next;
      }
      // Tested after the primitives, so a class that ends in one closes here. An empty array has 0
      // == 0 and closes on its first visit without reading anything.
      if (frame.next == frame.count) {
        Close();
        continue;
      }
      // Advance before the read: a nested class or array pushes onto stack_, which may move the
      // frames and leave this reference dangling.
      ++frame.next;
      ReadRecord(true);
    }
    if (pos_ != data_.size()) {
      record_ = nextRecord_;
      Fail("bytes follow MessageEnd", pos_);
    }
    // Waits for the end of the stream because an IdRef may name an object that is defined after
    // it.
    ResolveLinks();
    return std::move(tables_);
  }

 private:
  struct Frame {
    std::size_t object = 0;
    const MemberInfo* members = nullptr;  // a class's layout; null for an array
    std::size_t next = 0;
    std::size_t count = 0;
    Position at;
    std::vector<Slot> slots;
  };

  [[noreturn]] void Fail(const std::string& message, std::uint64_t offset) const {
    throw FormatError(Layer::ObjectGraph, message, offset, record_);
  }
  // For errors that belong to a remembered place rather than the current record, such as a link
  // found unresolved after MessageEnd, when record_ has moved past it.
  [[noreturn]] static void FailAt(const std::string& message, const Position& at) {
    throw FormatError(Layer::ObjectGraph, message, at.offset, at.record);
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
    // Kept so that errors point at the count itself, while the room is measured after it: with
    // unitBytes 2 and 7 bytes left, 3 passes and 4 fails.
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
      // Seven bits per byte, lowest group first, the top bit meaning that more follow: AC 02 gives
      // 0x2C + (2 << 7) = 300.
      length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    if (Remaining() < length) Fail(std::string(what) + " runs past the end of the stream", start);
    const std::string_view text(reinterpret_cast<const char*>(data_.data() + pos_), length);
    // pos_ still stands at the first text byte, so adding the index gives the stream offset of the
    // bad byte.
    if (const std::size_t bad = FirstInvalidUtf8(text); bad != text.size())
      Fail(std::string(what) + " is not valid UTF-8", pos_ + bad);
    pos_ += length;
    return text;
  }

  void ReadHeader() {
    record_ = 0;
    nextRecord_ = 1;
    if (Remaining() == 0 || data_[0] != static_cast<std::uint8_t>(RecordType::SerializedStreamHeader))
      Fail("the stream does not begin with a SerializedStreamHeader", 0);
    pos_ = 1;
    tables_.rootId = I32("RootId");
    I32("HeaderId");
    const std::size_t versionAt = pos_;
    const std::int32_t major = I32("MajorVersion");
    const std::int32_t minor = I32("MinorVersion");
    if (major != kMajorVersion || minor != kMinorVersion)
      Fail("stream version " + std::to_string(major) + "." + std::to_string(minor) + ", expected 1.0", versionAt);
  }

  // Reads one record (and any BinaryLibrary records before it). In a slot it
  // fills the innermost frame's next slot; at the top level it returns false
  // on MessageEnd.
  bool ReadRecord(bool inSlot) {
    for (;;) {
      // Taken before the type byte is consumed, so it marks the record's first byte. After a
      // library record the loop takes a new position, so a slot gets the place of the record that
      // fills it, not of the library.
      const Position at{pos_, nextRecord_};
      if (Remaining() == 0) {
        record_ = nextRecord_;
        Fail("the stream ends before MessageEnd", pos_);
      }
      record_ = nextRecord_++;
      const std::uint8_t code = data_[pos_++];
      switch (static_cast<RecordType>(code)) {
        case RecordType::BinaryLibrary:
          ReadLibrary(at);
          continue;
        case RecordType::SystemClassWithMembersAndTypes:
        case RecordType::ClassWithMembersAndTypes:
          ReadClass(at, static_cast<RecordType>(code) == RecordType::ClassWithMembersAndTypes, inSlot);
          return true;
        case RecordType::ClassWithId:
          ReadClassWithId(at, inSlot);
          return true;
        case RecordType::BinaryObjectString: {
          const std::int32_t id = I32("ObjectId");
          const std::string_view text = String("text");
          Register(ObjectKind::Text, id, at).text = text;
          FillSlot(inSlot, id, at);
          return true;
        }
        case RecordType::BinaryArray:
          ReadPairArray(at, inSlot);
          return true;
        case RecordType::ArraySinglePrimitive:
          ReadByteArray(at, inSlot);
          return true;
        case RecordType::MemberReference: {
          if (!inSlot) Fail("a MemberReference stands outside a member or element", at.offset);
          FillSlot(true, I32("IdRef"), at);
          return true;
        }
        case RecordType::MessageEnd:
          if (inSlot) Fail("MessageEnd stands where a member or element was expected", at.offset);
          return false;
        case RecordType::SerializedStreamHeader:
          Fail("a second SerializedStreamHeader", at.offset);
      }
      Fail("unknown record type " + std::to_string(code), at.offset);
    }
  }

  void ReadLibrary(const Position& at) {
    const std::int32_t id = I32("LibraryId");
    const std::string_view name = String("library name");
    if (!libraries_.emplace(id, name).second) Fail("LibraryId " + std::to_string(id) + " is defined twice", at.offset);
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
    // A drawing-library class must come in the record form that ends with a LibraryId, a core
    // class in the form without one; otherwise the parser would read or skip an id wrongly and
    // lose its place.
    if (info->inDrawingLibrary != withLibrary)
      Fail("class " + Quoted(name) + (withLibrary ? " is a core-library class" : " needs its library"), at.offset);
    const std::size_t countAt = pos_;
    // Each member takes at least a one-byte name and a type byte.
    const std::size_t count = Count("MemberCount", 2);
    if (count != info->members.size())
      Fail("class " + Quoted(name) + " has " + std::to_string(count) + " members, expected " +
               std::to_string(info->members.size()),
           countAt);
    // The three loops follow the stream's order: the names of all members, then their type bytes,
    // then the extra details some types need. Merging them would read the wrong bytes.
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
          // This id directly follows the member's class name, so it has to be consumed here for
          // the next member's details to line up.
          if (m.inDrawingLibrary) CheckLibrary();
          break;
        case BinaryType::String:
        case BinaryType::Object:
          break;
      }
    }
    if (withLibrary) CheckLibrary();
    OpenClass(info->layout, id, at, inSlot);
  }

  void ReadClassWithId(const Position& at, bool inSlot) {
    const std::int32_t id = I32("ObjectId");
    const std::size_t metaAt = pos_;
    const std::int32_t metadataId = I32("MetadataId");
    // Looked up before this record registers its own id, so it cannot name itself. A pair array is
    // refused although it has a layout, because that layout describes its elements.
    const auto it = tables_.byId.find(metadataId);
    if (it == tables_.byId.end() || tables_.objects[it->second].kind != ObjectKind::Class)
      Fail("MetadataId " + std::to_string(metadataId) + " names no class layout stored before it", metaAt);
    OpenClass(tables_.objects[it->second].layout, id, at, inSlot);
  }

  void OpenClass(Layout layout, std::int32_t id, const Position& at, bool inSlot) {
    // Keep the index, not the reference: objects registered while this frame is open may make the
    // vector grow and move its elements.
    const std::size_t index = Index(Register(ObjectKind::Class, id, at));
    tables_.objects[index].layout = layout;
    // The parent's slot must be filled before the push below; afterwards stack_.back() is the new
    // frame, and the object would become its own first member.
    FillSlot(inSlot, id, at);
    const LayoutInfo& info = Info(layout);
    Frame frame;
    frame.object = index;
    frame.members = info.members.data();
    frame.count = info.members.size();
    frame.at = at;
    stack_.push_back(std::move(frame));
  }

  void ReadPairArray(const Position& at, bool inSlot) {
    const std::int32_t id = I32("ObjectId");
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
    const std::size_t index = Index(Register(ObjectKind::PairArray, id, at));
    tables_.objects[index].layout = pair;
    FillSlot(inSlot, id, at);
    // members stays null, so Run looks for no bare values and takes each element as a record.
    Frame frame;
    frame.object = index;
    frame.count = length;
    frame.at = at;
    stack_.push_back(std::move(frame));
  }

  void ReadByteArray(const Position& at, bool inSlot) {
    const std::int32_t id = I32("ObjectId");
    const std::size_t length = Count("array length", 1);
    const std::size_t typeAt = pos_;
    if (Byte("primitive type") != static_cast<std::uint8_t>(PrimitiveType::Byte))
      Fail("primitive array is not of Byte", typeAt);
    // Count measured the room before the element type byte was read. With length 10 and 10 bytes
    // left it passes, but only 9 remain here, so the check is repeated.
    Need(length, "byte array");
    Register(ObjectKind::ByteArray, id, at).bytes = data_.subspan(pos_, length);
    pos_ += length;
    FillSlot(inSlot, id, at);
  }

  // The map stores objects.size() as the index, which is right only because the object is appended
  // straight after. Ids are unique across texts, classes and arrays alike. The returned reference
  // holds only until the next call, as the vector may grow.
  Object& Register(ObjectKind kind, std::int32_t id, const Position& at) {
    const auto [it, inserted] = tables_.byId.emplace(id, tables_.objects.size());
    if (!inserted) FailAt("ObjectId " + std::to_string(id) + " is defined twice", at);
    Object& object = tables_.objects.emplace_back();
    object.kind = kind;
    object.at = at;
    return object;
  }

  std::size_t Index(const Object& object) const noexcept {
    return static_cast<std::size_t>(&object - tables_.objects.data());
  }

  void FillSlot(bool inSlot, std::int32_t id, const Position& at) {
    if (inSlot) stack_.back().slots.push_back(Slot{id, 0, at});
  }

  // A finished class or array hands its slots to the shared table in one
  // contiguous run.
  void Close() {
    // Inner frames close first, which is why each frame gathers its own slots. If a class with two
    // slots holds a class with one, the inner gets firstSlot 0 and the outer firstSlot 1,
    // slotCount 2.
    Frame& frame = stack_.back();
    Object& object = tables_.objects[frame.object];
    object.firstSlot = tables_.slots.size();
    object.slotCount = frame.slots.size();
    tables_.slots.insert(tables_.slots.end(), frame.slots.begin(), frame.slots.end());
    stack_.pop_back();
  }

  // Establishes that each slot's target exists; it does not compare the target's kind with the
  // type its member or array declared.
  void ResolveLinks() {
    for (Slot& slot : tables_.slots) {
      const auto it = tables_.byId.find(slot.id);
      if (it == tables_.byId.end())
        FailAt("IdRef " + std::to_string(slot.id) + " names no object in the stream", slot.at);
      slot.object = it->second;
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::int64_t record_ = 0;      // the record being read, for errors
  std::int64_t nextRecord_ = 0;  // index the next record gets
  RecordTables tables_;
  // Names are views into the stream, which must stay alive while the parser runs.
  std::unordered_map<std::int32_t, std::string_view> libraries_;
  std::vector<Frame> stack_;
};

}  // namespace

RecordTables ParseRecords(std::span<const std::uint8_t> stream) { return Parser(stream).Run(); }

}  // namespace vistrelle::detail::nrbf
