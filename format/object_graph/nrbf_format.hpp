/*
 * Describes, as constants fixed at compile time, the byte codes, names and member lists a stream
 * may contain. The parser finds a stored class name in kLayouts by exact comparison, then walks
 * that entry's members once for names, once for type codes and once for the extra type
 * information. The same member list then drives the reading of values: a Primitive is a bare value
 * in place, any other member is a record. A Layout value stands for the class from then on, and
 * the small predicates at the end sort layouts into maps and pairs.
 */
#pragma once
// The record subset of the object-graph stream (internal): record and type
// codes, the stored class names, and the six class layouts the image set uses.
// Reader and writer share these tables, so what one writes the other accepts.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vistrelle::detail::nrbf {

// The parser casts the first byte of each record to this type unchecked, so a value may match no
// enumerator; codes not listed are refused after its switch.
enum class RecordType : std::uint8_t {
  SerializedStreamHeader = 0,
  ClassWithId = 1,
  SystemClassWithMembersAndTypes = 4,
  ClassWithMembersAndTypes = 5,
  BinaryObjectString = 6,
  BinaryArray = 7,
  MemberReference = 9,
  MessageEnd = 11,
  BinaryLibrary = 12,
  ArraySinglePrimitive = 15,
};

// Stored as one byte per member, after all the member names. Primitive and PrimitiveArray are
// followed by a primitive code, SystemClass and Class by a class name; String and Object add
// nothing.
enum class BinaryType : std::uint8_t {
  Primitive = 0,
  String = 1,
  Object = 2,
  SystemClass = 3,
  Class = 4,
  PrimitiveArray = 7,
};

// None only fills table entries whose type has no primitive code. The parser reads each Primitive
// member as four bytes, so a primitive of another width needs a change there too.
enum class PrimitiveType : std::uint8_t { None = 0, Byte = 2, Int32 = 8 };

inline constexpr std::uint8_t kSingleArray = 0;  // BinaryArrayTypeEnumeration
inline constexpr std::int32_t kMajorVersion = 1;
inline constexpr std::int32_t kMinorVersion = 0;
inline constexpr std::int32_t kNoHeaderArray = -1;
// A length prefix carries 7 bits per byte in at most this many bytes.
inline constexpr std::size_t kMaxPrefixBytes = 5;
// The shortest record that can fill a member or element slot (a MemberReference).
inline constexpr std::size_t kMinSlotRecordSize = 5;

// Stored names, byte for byte.
inline constexpr std::string_view kMapOfObjectName =
    "System.Collections.Generic.Dictionary`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089],[System.Object, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089]]";
inline constexpr std::string_view kMapOfBitmapName =
    "System.Collections.Generic.Dictionary`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089],[System.Drawing.Bitmap, System.Drawing, Version=4.0.0.0, "
    "Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a]]";
inline constexpr std::string_view kComparerName =
    "System.Collections.Generic.GenericEqualityComparer`1[[System.String, mscorlib, Version=4.0.0.0, "
    "Culture=neutral, PublicKeyToken=b77a5c561934e089]]";
inline constexpr std::string_view kPairOfObjectName =
    "System.Collections.Generic.KeyValuePair`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089],[System.Object, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089]]";
// The element name plus "[]" (228 + 2 = 230 bytes). A map's KeyValuePairs member declares this
// name, while the array record and the pair records carry the plain element name.
inline constexpr std::string_view kPairOfObjectArrayName =
    "System.Collections.Generic.KeyValuePair`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089],[System.Object, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089]][]";
inline constexpr std::string_view kPairOfBitmapName =
    "System.Collections.Generic.KeyValuePair`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089],[System.Drawing.Bitmap, System.Drawing, Version=4.0.0.0, "
    "Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a]]";
inline constexpr std::string_view kPairOfBitmapArrayName =
    "System.Collections.Generic.KeyValuePair`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
    "PublicKeyToken=b77a5c561934e089],[System.Drawing.Bitmap, System.Drawing, Version=4.0.0.0, "
    "Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a]][]";
inline constexpr std::string_view kDrawingLibraryName =
    "System.Drawing, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a";
inline constexpr std::string_view kBitmapName = "System.Drawing.Bitmap";

// Catches a character lost or doubled where the literals are split, though not a swap of equal
// length. Sizes from 128 up take a two-byte length prefix: 226 is stored as E2 01, while 81 and 21
// fit in one byte.
static_assert(kMapOfObjectName.size() == 226 && kComparerName.size() == 146 && kPairOfObjectName.size() == 228 &&
              kPairOfObjectArrayName.size() == 230 && kMapOfBitmapName.size() == 240 &&
              kPairOfBitmapName.size() == 242 && kPairOfBitmapArrayName.size() == 244 &&
              kDrawingLibraryName.size() == 81 && kBitmapName.size() == 21);

// Keep the order equal to kLayouts and the count below in step: a missing table entry would be
// zero-filled, with an empty class name that a lookup could match.
enum class Layout : std::uint8_t { MapOfObject, MapOfBitmap, Comparer, PairOfObject, PairOfBitmap, Bitmap };
inline constexpr std::size_t kLayoutCount = 6;

struct MemberInfo {
  std::string_view name;
  BinaryType type;
  PrimitiveType primitive = PrimitiveType::None;  // Primitive, PrimitiveArray
  std::string_view className = {};                // SystemClass, Class
  bool inDrawingLibrary = false;                  // Class: its LibraryId
};

// The members span points at the static arrays below. For Comparer it is empty with a null
// pointer, which the parser otherwise takes as the mark of an array; its frame has no slots, so it
// is popped before that matters.
struct LayoutInfo {
  Layout layout;
  std::string_view className;
  bool inDrawingLibrary;  // ClassWithMembersAndTypes with a LibraryId; else a core-library class
  std::span<const MemberInfo> members;
};

// Order is binding, since names, types and values are matched by position: four bytes, a record,
// four bytes, a record.
inline constexpr std::array<MemberInfo, 4> kMapOfObjectMembers = {{
    {"Version", BinaryType::Primitive, PrimitiveType::Int32},
    {"Comparer", BinaryType::SystemClass, PrimitiveType::None, kComparerName},
    {"HashSize", BinaryType::Primitive, PrimitiveType::Int32},
    {"KeyValuePairs", BinaryType::SystemClass, PrimitiveType::None, kPairOfObjectArrayName},
}};
inline constexpr std::array<MemberInfo, 4> kMapOfBitmapMembers = {{
    {"Version", BinaryType::Primitive, PrimitiveType::Int32},
    {"Comparer", BinaryType::SystemClass, PrimitiveType::None, kComparerName},
    {"HashSize", BinaryType::Primitive, PrimitiveType::Int32},
    {"KeyValuePairs", BinaryType::SystemClass, PrimitiveType::None, kPairOfBitmapArrayName},
}};
inline constexpr std::array<MemberInfo, 2> kPairOfObjectMembers = {{
    {"key", BinaryType::String},
    {"value", BinaryType::Object},
}};
inline constexpr std::array<MemberInfo, 2> kPairOfBitmapMembers = {{
    {"key", BinaryType::String},
    {"value", BinaryType::Class, PrimitiveType::None, kBitmapName, true},
}};
// Not a Primitive, so the bytes do not follow in place: the slot holds a record, such as an
// ArraySinglePrimitive or a MemberReference to one.
inline constexpr std::array<MemberInfo, 1> kBitmapMembers = {{
    {"Data", BinaryType::PrimitiveArray, PrimitiveType::Byte},
}};

// Indexed by Layout.
inline constexpr std::array<LayoutInfo, kLayoutCount> kLayouts = {{
    {Layout::MapOfObject, kMapOfObjectName, false, kMapOfObjectMembers},
    {Layout::MapOfBitmap, kMapOfBitmapName, false, kMapOfBitmapMembers},
    {Layout::Comparer, kComparerName, false, {}},
    {Layout::PairOfObject, kPairOfObjectName, false, kPairOfObjectMembers},
    {Layout::PairOfBitmap, kPairOfBitmapName, false, kPairOfBitmapMembers},
    {Layout::Bitmap, kBitmapName, true, kBitmapMembers},
}};

// Indexes without a range check, so the argument must be one of the enumerators.
inline constexpr const LayoutInfo& Info(Layout layout) noexcept { return kLayouts[static_cast<std::size_t>(layout)]; }

// Whether a class record of this layout needs the drawing library's id, in its
// LibraryId or in a member's type information.
inline constexpr bool NeedsLibrary(Layout layout) noexcept {
  // MapOfBitmap is left out because it mentions the library only inside its class name text and
  // stores no LibraryId.
  return layout == Layout::Bitmap || layout == Layout::PairOfBitmap;
}

inline constexpr bool IsMap(Layout layout) noexcept {
  return layout == Layout::MapOfObject || layout == Layout::MapOfBitmap;
}
inline constexpr bool IsPair(Layout layout) noexcept {
  return layout == Layout::PairOfObject || layout == Layout::PairOfBitmap;
}

// The pair layout a map of this layout keeps in its KeyValuePairs array.
inline constexpr Layout PairOf(Layout map) noexcept {
  // Every layout but MapOfBitmap yields PairOfObject, so check IsMap first.
  return map == Layout::MapOfBitmap ? Layout::PairOfBitmap : Layout::PairOfObject;
}

}  // namespace vistrelle::detail::nrbf
