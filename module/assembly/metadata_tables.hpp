#pragma once
// The tables stream of an assembly's metadata (internal): its header, the
// row counts, and from the heap-size flags and those counts the width of
// every index and so where each table's rows stand.
#include <array>
#include <cstdint>

#include "module/common/module_bytes.hpp"

namespace vistrelle::detail {

// The tables the readers use, by their numbers.
enum class MetaTable : std::uint8_t {
  Module = 0x00,
  TypeRef = 0x01,
  MemberRef = 0x0A,
  CustomAttribute = 0x0C,
  Assembly = 0x20,
  AssemblyRef = 0x23,
  File = 0x26,
  ManifestResource = 0x28,
};

inline constexpr std::size_t kMetaTableCount = 64;
// The last table whose row layout is known; later ones come after every
// table read here and so never move them.
inline constexpr std::size_t kLastKnownTable = 0x2C;

// The kinds of column a table row is made of.
enum class ColumnKind : std::uint8_t {
  Fixed,   // `arg` bytes
  String,  // index into #Strings
  Guid,    // index into #GUID
  Blob,    // index into #Blob
  Index,   // row index into table `arg`
  Coded,   // coded index of kind `arg`
};

struct Column {
  ColumnKind kind;
  std::uint8_t arg;
};

class TablesLayout {
 public:
  // Reads the stream header at file offset `at`, `size` bytes long, and
  // checks that every known table's rows lie inside the stream. Throws
  // Error(Layer::ModuleFile) with the file offset of the field at fault.
  TablesLayout(const ModuleBytes& in, std::uint64_t at, std::uint64_t size);

  std::uint32_t Rows(MetaTable t) const noexcept { return rows_[static_cast<std::size_t>(t)]; }

  // File offset of column `column` of row `row` (0-based) of table `t`;
  // the caller keeps `row` below Rows(t).
  std::uint64_t Cell(MetaTable t, std::uint32_t row, std::size_t column) const noexcept;
  std::uint8_t Width(MetaTable t, std::size_t column) const noexcept;

  // A cell read as an unsigned number of its width (1, 2 or 4 bytes).
  std::uint32_t Read(const ModuleBytes& in, MetaTable t, std::uint32_t row, std::size_t column) const;

 private:
  std::uint8_t ColumnWidth(Column c) const noexcept;

  std::uint8_t heapSizes_ = 0;
  std::array<std::uint32_t, kMetaTableCount> rows_{};
  std::array<std::uint32_t, kMetaTableCount> rowSize_{};
  std::array<std::uint64_t, kMetaTableCount> tableAt_{};  // file offsets
};

// The coded index kinds that readers decode.
enum class CodedIndex : std::uint8_t {
  HasCustomAttribute = 2,    // the owner of a custom attribute
  MemberRefParent = 5,       // the type a member reference is in
  Implementation = 9,        // File, AssemblyRef or ExportedType
  CustomAttributeType = 10,  // an attribute's constructor: MethodDef or MemberRef
};

// A coded index split into its table and 1-based row (0: null). A tag the
// kind does not use yields table 0xFF.
struct CodedTarget {
  std::uint8_t table = 0;
  std::uint32_t row = 0;
};
CodedTarget DecodeCoded(CodedIndex kind, std::uint32_t value) noexcept;

}  // namespace vistrelle::detail
