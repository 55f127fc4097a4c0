/*
 * Assembles an object-graph stream in memory through chained calls that append records and single
 * fields. Each record method goes through Begin, which notes the record's offset and type, and
 * then writes its fields with U8, I32 and String. Calls must come in stream order, because nothing
 * is reordered or checked: lengths, ids and references are written as given, which also allows
 * faulty streams. Composite calls such as Map build on the simpler ones and so add several
 * records.
 */
#pragma once
// Hand-built object-graph streams for tests: appends records one at a time and
// remembers where each starts, so a fixture reads like its record list.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/object_graph/nrbf_format.hpp"

namespace vistrelle::test {

namespace nrbf = detail::nrbf;

class StreamBuilder {
 public:
  struct Member {
    std::string name;
    nrbf::BinaryType type;
    std::vector<std::uint8_t> info;  // its additional type information, as stored
  };
  // The offset is that of the record's type byte, counted from the start of `bytes`.
  struct Record {
    std::size_t offset;
    std::uint8_t type;
  };

  std::vector<std::uint8_t> bytes;
  std::vector<Record> records;
  // The record a fixture expects the reader to refuse (see Fault).
  std::optional<std::size_t> fault;

  // Marks the next record as the one at fault.
  StreamBuilder& Fault() {
    // Stores the index that the next record will get, so this call must come directly before the
    // one that appends it.
    fault = records.size();
    return *this;
  }

  StreamBuilder& Header(std::int32_t root = 1, std::int32_t major = 1, std::int32_t minor = 0) {
    Begin(nrbf::RecordType::SerializedStreamHeader);
    return I32(root).I32(-1).I32(major).I32(minor);
  }

  // The members of a known layout as its full class record stores them.
  static std::vector<Member> MembersOf(nrbf::Layout layout, std::int32_t library = 16) {
    // The extra information depends on the member's type: a primitive code, a class name, or a
    // class name with its library id. Other types store none and keep an empty vector.
    std::vector<Member> out;
    for (const nrbf::MemberInfo& m : nrbf::Info(layout).members) {
      // A scratch builder used for its field encoders alone; no record is begun in it, and its
      // bytes are moved out.
      StreamBuilder info;
      switch (m.type) {
        case nrbf::BinaryType::Primitive:
        case nrbf::BinaryType::PrimitiveArray: info.U8(static_cast<std::uint8_t>(m.primitive)); break;
        case nrbf::BinaryType::SystemClass: info.String(m.className); break;
        case nrbf::BinaryType::Class: info.String(m.className).I32(library); break;
        default: break;
      }
      out.push_back({std::string(m.name), m.type, std::move(info.bytes)});
    }
    return out;
  }

  // Any full class record; `library` makes it a ClassWithMembersAndTypes.
  StreamBuilder& ClassRecord(std::int32_t id, std::string_view name, const std::vector<Member>& members,
                             std::optional<std::int32_t> library) {
    Begin(library ? nrbf::RecordType::ClassWithMembersAndTypes : nrbf::RecordType::SystemClassWithMembersAndTypes);
    I32(id).String(name).I32(static_cast<std::int32_t>(members.size()));
    // The format stores members by column: all names, then all types, then all additional
    // information. Writing each member whole would misplace every field after the first name. The
    // members' values are left for the caller to append.
    for (const Member& m : members) String(m.name);
    for (const Member& m : members) U8(static_cast<std::uint8_t>(m.type));
    for (const Member& m : members) bytes.insert(bytes.end(), m.info.begin(), m.info.end());
    if (library) I32(*library);
    return *this;
  }

  // Only the library's id is written here, and only for layouts of the drawing library; the record
  // that defines it comes from a separate call to Library.
  StreamBuilder& Class(nrbf::Layout layout, std::int32_t id, std::int32_t library = 16) {
    const nrbf::LayoutInfo& info = nrbf::Info(layout);
    return ClassRecord(id, info.className, MembersOf(layout, library),
                       info.inDrawingLibrary ? std::optional(library) : std::nullopt);
  }

  // Reuses the member list of the earlier class record whose id is metadataId, so only the values
  // have to follow.
  StreamBuilder& WithId(std::int32_t id, std::int32_t metadataId) {
    Begin(nrbf::RecordType::ClassWithId);
    return I32(id).I32(metadataId);
  }

  // A map record and its members: Version, Comparer, HashSize, KeyValuePairs.
  StreamBuilder& Map(std::int32_t id, std::int32_t comparer, std::int32_t pairs,
                     nrbf::Layout layout = nrbf::Layout::MapOfObject, std::int32_t version = 1,
                     std::int32_t hashSize = 3) {
    // The two references are records of their own, so a map adds three entries to `records`, which
    // matters when counting them.
    return Class(layout, id).I32(version).Ref(comparer).I32(hashSize).Ref(pairs);
  }

  StreamBuilder& Ref(std::int32_t id) {
    Begin(nrbf::RecordType::MemberReference);
    return I32(id);
  }

  StreamBuilder& Text(std::int32_t id, std::string_view text) {
    Begin(nrbf::RecordType::BinaryObjectString);
    return I32(id).String(text);
  }

  StreamBuilder& Pairs(std::int32_t id, std::int32_t length, nrbf::Layout pair = nrbf::Layout::PairOfObject) {
    Begin(nrbf::RecordType::BinaryArray);
    // The 1 is the array's rank. The elements are not written here: the caller appends as many as
    // `length` promises, or deliberately does not.
    I32(id).U8(nrbf::kSingleArray).I32(1).I32(length).U8(static_cast<std::uint8_t>(nrbf::BinaryType::SystemClass));
    return String(nrbf::Info(pair).className);
  }

  StreamBuilder& Bytes(std::int32_t id, std::span<const std::uint8_t> data) {
    Begin(nrbf::RecordType::ArraySinglePrimitive);
    I32(id).I32(static_cast<std::int32_t>(data.size())).U8(static_cast<std::uint8_t>(nrbf::PrimitiveType::Byte));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }

  StreamBuilder& Library(std::int32_t id = 16, std::string_view name = nrbf::kDrawingLibraryName) {
    Begin(nrbf::RecordType::BinaryLibrary);
    return I32(id).String(name);
  }

  StreamBuilder& End() {
    Begin(nrbf::RecordType::MessageEnd);
    return *this;
  }

  // Bytes that start a record of their own, whatever they hold.
  StreamBuilder& RawRecord(std::initializer_list<std::uint8_t> raw) {
    // The first byte is read as the record's type, so the list must not be empty.
    records.push_back({bytes.size(), *raw.begin()});
    bytes.insert(bytes.end(), raw);
    return *this;
  }

  // Field-level pieces.
  StreamBuilder& U8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  StreamBuilder& I32(std::int32_t v) {
    // The unsigned copy makes the shifts well defined for negative values: -1 becomes FF FF FF FF,
    // and 300 becomes 2C 01 00 00.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
    return *this;
  }
  StreamBuilder& String(std::string_view text) {
    std::size_t n = text.size();
    // The length prefix counts bytes, seven bits at a time with the low group first and the high
    // bit meaning that more follow: 300 becomes AC 02, and an empty text is a single 00.
    for (; n >= 0x80; n >>= 7) bytes.push_back(static_cast<std::uint8_t>(n | 0x80));
    bytes.push_back(static_cast<std::uint8_t>(n));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }

  std::size_t CountOf(nrbf::RecordType type) const {
    std::size_t n = 0;
    for (const Record& r : records) n += r.type == static_cast<std::uint8_t>(type) ? 1 : 0;
    return n;
  }

 private:
  void Begin(nrbf::RecordType type) {
    // Has to run before the type byte is appended, or the offset would point one byte too far.
    records.push_back({bytes.size(), static_cast<std::uint8_t>(type)});
    bytes.push_back(static_cast<std::uint8_t>(type));
  }
};

}  // namespace vistrelle::test
