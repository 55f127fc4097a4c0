#include "module/assembly/metadata_tables.hpp"

#include <bit>
#include <string>

namespace vistrelle::detail {

namespace {

// Coded index kinds: how many tag bits, and the table each tag names (0xFF
// for tags the format leaves unused).
enum Coded : std::uint8_t {
  TypeDefOrRef,
  HasConstant,
  HasCustomAttribute,
  HasFieldMarshal,
  HasDeclSecurity,
  MemberRefParent,
  HasSemantics,
  MethodDefOrRef,
  MemberForwarded,
  Implementation,
  CustomAttributeType,
  ResolutionScope,
  TypeOrMethodDef,
  kCodedKinds,
};

constexpr std::uint8_t kNone = 0xFF;

struct CodedKind {
  std::uint8_t tagBits;
  std::uint8_t count;
  std::uint8_t tables[22];
};

constexpr CodedKind kCodedKindsTable[kCodedKinds] = {
    {2, 3, {0x02, 0x01, 0x1B}},
    {2, 3, {0x04, 0x08, 0x17}},
    {5, 22, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
             0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}},
    {1, 2, {0x04, 0x08}},
    {2, 3, {0x02, 0x06, 0x20}},
    {3, 5, {0x02, 0x01, 0x1A, 0x06, 0x1B}},
    {1, 2, {0x14, 0x17}},
    {1, 2, {0x06, 0x0A}},
    {1, 2, {0x04, 0x06}},
    {2, 3, {0x26, 0x23, 0x27}},
    {3, 5, {kNone, kNone, 0x06, 0x0A, kNone}},
    {2, 4, {0x00, 0x1A, 0x23, 0x01}},
    {1, 2, {0x02, 0x06}},
};

constexpr Column F(std::uint8_t bytes) { return {ColumnKind::Fixed, bytes}; }
constexpr Column S{ColumnKind::String, 0};
constexpr Column G{ColumnKind::Guid, 0};
constexpr Column B{ColumnKind::Blob, 0};
constexpr Column I(std::uint8_t table) { return {ColumnKind::Index, table}; }
constexpr Column C(Coded kind) { return {ColumnKind::Coded, kind}; }

struct TableSchema {
  std::uint8_t count;
  Column columns[9];
};

// Every table up to GenericParamConstraint, in table-number order.
constexpr TableSchema kSchemas[kLastKnownTable + 1] = {
    /* 0x00 Module */ {5, {F(2), S, G, G, G}},
    /* 0x01 TypeRef */ {3, {C(ResolutionScope), S, S}},
    /* 0x02 TypeDef */ {6, {F(4), S, S, C(TypeDefOrRef), I(0x04), I(0x06)}},
    /* 0x03 FieldPtr */ {1, {I(0x04)}},
    /* 0x04 Field */ {3, {F(2), S, B}},
    /* 0x05 MethodPtr */ {1, {I(0x06)}},
    /* 0x06 MethodDef */ {6, {F(4), F(2), F(2), S, B, I(0x08)}},
    /* 0x07 ParamPtr */ {1, {I(0x08)}},
    /* 0x08 Param */ {3, {F(2), F(2), S}},
    /* 0x09 InterfaceImpl */ {2, {I(0x02), C(TypeDefOrRef)}},
    /* 0x0A MemberRef */ {3, {C(MemberRefParent), S, B}},
    /* 0x0B Constant */ {3, {F(2), C(HasConstant), B}},
    /* 0x0C CustomAttribute */ {3, {C(HasCustomAttribute), C(CustomAttributeType), B}},
    /* 0x0D FieldMarshal */ {2, {C(HasFieldMarshal), B}},
    /* 0x0E DeclSecurity */ {3, {F(2), C(HasDeclSecurity), B}},
    /* 0x0F ClassLayout */ {3, {F(2), F(4), I(0x02)}},
    /* 0x10 FieldLayout */ {2, {F(4), I(0x04)}},
    /* 0x11 StandAloneSig */ {1, {B}},
    /* 0x12 EventMap */ {2, {I(0x02), I(0x14)}},
    /* 0x13 EventPtr */ {1, {I(0x14)}},
    /* 0x14 Event */ {3, {F(2), S, C(TypeDefOrRef)}},
    /* 0x15 PropertyMap */ {2, {I(0x02), I(0x17)}},
    /* 0x16 PropertyPtr */ {1, {I(0x17)}},
    /* 0x17 Property */ {3, {F(2), S, B}},
    /* 0x18 MethodSemantics */ {3, {F(2), I(0x06), C(HasSemantics)}},
    /* 0x19 MethodImpl */ {3, {I(0x02), C(MethodDefOrRef), C(MethodDefOrRef)}},
    /* 0x1A ModuleRef */ {1, {S}},
    /* 0x1B TypeSpec */ {1, {B}},
    /* 0x1C ImplMap */ {4, {F(2), C(MemberForwarded), S, I(0x1A)}},
    /* 0x1D FieldRVA */ {2, {F(4), I(0x04)}},
    /* 0x1E EncLog */ {2, {F(4), F(4)}},
    /* 0x1F EncMap */ {1, {F(4)}},
    /* 0x20 Assembly */ {9, {F(4), F(2), F(2), F(2), F(2), F(4), B, S, S}},
    /* 0x21 AssemblyProcessor */ {1, {F(4)}},
    /* 0x22 AssemblyOS */ {3, {F(4), F(4), F(4)}},
    /* 0x23 AssemblyRef */ {9, {F(2), F(2), F(2), F(2), F(4), B, S, S, B}},
    /* 0x24 AssemblyRefProcessor */ {2, {F(4), I(0x23)}},
    /* 0x25 AssemblyRefOS */ {4, {F(4), F(4), F(4), I(0x23)}},
    /* 0x26 File */ {3, {F(4), S, B}},
    /* 0x27 ExportedType */ {5, {F(4), F(4), S, S, C(Implementation)}},
    /* 0x28 ManifestResource */ {4, {F(4), F(4), S, C(Implementation)}},
    /* 0x29 NestedClass */ {2, {I(0x02), I(0x02)}},
    /* 0x2A GenericParam */ {4, {F(2), F(2), C(TypeOrMethodDef), S}},
    /* 0x2B MethodSpec */ {2, {C(MethodDefOrRef), B}},
    /* 0x2C GenericParamConstraint */ {2, {I(0x2A), C(TypeDefOrRef)}},
};

// Heap-size flags: 4-byte indexes into #Strings, #GUID, #Blob; and, in the
// uncompressed form, four extra bytes after the row counts.
constexpr std::uint8_t kWideStrings = 0x01;
constexpr std::uint8_t kWideGuids = 0x02;
constexpr std::uint8_t kWideBlobs = 0x04;
constexpr std::uint8_t kExtraData = 0x40;

std::string TableName(std::size_t t) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {'0', 'x', kDigits[t >> 4 & 15], kDigits[t & 15]};
}

static_assert(static_cast<int>(CodedIndex::HasCustomAttribute) == HasCustomAttribute &&
              static_cast<int>(CodedIndex::MemberRefParent) == MemberRefParent &&
              static_cast<int>(CodedIndex::Implementation) == Implementation &&
              static_cast<int>(CodedIndex::CustomAttributeType) == CustomAttributeType);

}  // namespace

TablesLayout::TablesLayout(const ModuleBytes& in, std::uint64_t at, std::uint64_t size) {
  const std::uint64_t end = at + size;
  in.Bytes(at, 24, "the tables stream header");
  if (size < 24) ModuleBytes::Fail("the tables stream is shorter than its 24-byte header", at);
  heapSizes_ = in.U8(at + 6, "the heap sizes");
  const std::uint64_t valid = in.U64(at + 8, "the tables' valid mask");
  std::uint64_t p = at + 24;
  const auto count = static_cast<std::uint64_t>(std::popcount(valid));
  if (count * 4 > end - p) ModuleBytes::Fail(std::to_string(count) + " row counts run past the tables stream", at + 8);
  std::array<std::uint64_t, kMetaTableCount> countAt{};
  for (std::size_t t = 0; t < kMetaTableCount; ++t) {
    if ((valid >> t & 1) == 0) continue;
    rows_[t] = in.U32(p, "a row count");
    countAt[t] = p;
    p += 4;
  }
  if ((heapSizes_ & kExtraData) != 0) p += 4;
  for (std::size_t t = 0; t <= kLastKnownTable; ++t) {
    std::uint32_t rowSize = 0;
    for (std::size_t c = 0; c < kSchemas[t].count; ++c) rowSize += ColumnWidth(kSchemas[t].columns[c]);
    rowSize_[t] = rowSize;
    tableAt_[t] = p;
    const std::uint64_t bytes = std::uint64_t{rows_[t]} * rowSize;
    if (p > end || bytes > end - p)
      ModuleBytes::Fail("table " + TableName(t) + ": " + std::to_string(rows_[t]) + " rows of " +
                            std::to_string(rowSize) + " bytes run past the tables stream",
                        countAt[t]);
    p += bytes;
  }
  // Rows of later tables are not read, but each takes at least a byte: a
  // count the rest of the stream cannot hold is damage, not something to skip.
  for (std::size_t t = kLastKnownTable + 1; t < kMetaTableCount; ++t) {
    if (rows_[t] > end - p)
      ModuleBytes::Fail("table " + TableName(t) + ": " + std::to_string(rows_[t]) + " rows cannot fit the " +
                            std::to_string(end - p) + " bytes left in the tables stream",
                        countAt[t]);
    p += rows_[t];
  }
}

std::uint8_t TablesLayout::ColumnWidth(Column c) const noexcept {
  switch (c.kind) {
    case ColumnKind::Fixed: return c.arg;
    case ColumnKind::String: return (heapSizes_ & kWideStrings) != 0 ? 4 : 2;
    case ColumnKind::Guid: return (heapSizes_ & kWideGuids) != 0 ? 4 : 2;
    case ColumnKind::Blob: return (heapSizes_ & kWideBlobs) != 0 ? 4 : 2;
    case ColumnKind::Index: return rows_[c.arg] < (1u << 16) ? 2 : 4;
    case ColumnKind::Coded: {
      const CodedKind& kind = kCodedKindsTable[c.arg];
      std::uint32_t most = 0;
      for (std::size_t i = 0; i < kind.count; ++i)
        if (kind.tables[i] != kNone && rows_[kind.tables[i]] > most) most = rows_[kind.tables[i]];
      return most < (1u << (16 - kind.tagBits)) ? 2 : 4;
    }
  }
  return 0;
}

std::uint8_t TablesLayout::Width(MetaTable t, std::size_t column) const noexcept {
  return ColumnWidth(kSchemas[static_cast<std::size_t>(t)].columns[column]);
}

std::uint64_t TablesLayout::Cell(MetaTable t, std::uint32_t row, std::size_t column) const noexcept {
  const auto table = static_cast<std::size_t>(t);
  std::uint64_t at = tableAt_[table] + std::uint64_t{row} * rowSize_[table];
  for (std::size_t c = 0; c < column; ++c) at += ColumnWidth(kSchemas[table].columns[c]);
  return at;
}

std::uint32_t TablesLayout::Read(const ModuleBytes& in, MetaTable t, std::uint32_t row, std::size_t column) const {
  const std::uint64_t at = Cell(t, row, column);
  switch (Width(t, column)) {
    case 1: return in.U8(at, "a table cell");
    case 2: return in.U16(at, "a table cell");
    default: return in.U32(at, "a table cell");
  }
}

CodedTarget DecodeCoded(CodedIndex which, std::uint32_t value) noexcept {
  const CodedKind& kind = kCodedKindsTable[static_cast<std::size_t>(which)];
  const std::uint32_t tag = value & ((1u << kind.tagBits) - 1);
  return {tag < kind.count ? kind.tables[tag] : kNone, value >> kind.tagBits};
}

}  // namespace vistrelle::detail
