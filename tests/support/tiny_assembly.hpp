#pragma once
// A small assembly assembled in memory, without a compiler: a PE32+ image of
// one section holding the runtime header, the metadata (#~, #Strings, #Blob,
// #GUID) and the resource area. Row counts are free, so the shapes a hostile
// author would write (millions of rows, a blob shared by many rows, a heap of
// NULs) cost a few lines, and a large one takes only the time to write it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tiny_pe.hpp"

namespace vistrelle::test {

struct TinyAttribute {
  std::vector<std::uint8_t> signature;  // the constructor's, as stored in #Blob
  std::vector<std::uint8_t> value;      // the attribute's blob, prolog included
  std::uint32_t rows = 1;               // CustomAttribute rows of the Assembly that share both
};

struct TinyAssembly {
  std::string name = "walk";
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> resources;  // in this file, in row order
  std::uint32_t emptyResources = 0;  // further rows "r0", "r1", ..., all naming one empty entry
  std::uint32_t references = 1;      // AssemblyRef rows, each "mscorlib" 4.0.0.0 with its token
  std::optional<TinyAttribute> attribute;
  std::size_t stringsPadding = 0;  // NULs after the strings in #Strings
  // A row count for a table past those the readers know (no rows follow).
  std::optional<std::pair<std::uint8_t, std::uint32_t>> laterTable;
};

namespace tiny_assembly {

using Bytes = std::vector<std::uint8_t>;
using tiny_pe::Add16;
using tiny_pe::Add32;
using tiny_pe::Put16;
using tiny_pe::Put32;

class Heap {
 public:
  Heap() { bytes.push_back(0); }
  std::uint32_t Add(std::string_view text) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return at;
  }
  std::uint32_t Add(const Bytes& blob) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    const std::size_t n = blob.size();
    if (n < 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x4000) {
      bytes.push_back(static_cast<std::uint8_t>(0x80 | n >> 8));
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else {
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>((shift == 24 ? 0xC0 : 0) | (n >> shift & 0xFF)));
    }
    bytes.insert(bytes.end(), blob.begin(), blob.end());
    return at;
  }
  Bytes bytes;
};

// 2 or 4 bytes, as the reader decides for an index into tables of `most` rows.
inline void AddIndex(Bytes& b, std::uint32_t value, std::uint32_t most, unsigned tagBits) {
  if (most < (1u << (16 - tagBits)))
    Add16(b, value);
  else
    Add32(b, value);
}

inline Bytes Metadata(const TinyAssembly& a, Bytes& area) {
  Heap strings;
  Heap blobs;
  Bytes guids(16, 0x11);
  const std::uint32_t moduleName = strings.Add(a.name + ".dll");
  const std::uint32_t assemblyName = strings.Add(a.name);
  const std::uint32_t core = strings.Add("mscorlib");
  const std::uint32_t token = blobs.Add(Bytes{0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89});
  std::uint32_t typeName = 0, typeSpace = 0, ctor = 0, signature = 0, value = 0;
  if (a.attribute) {
    typeName = strings.Add("AssemblyTitleAttribute");
    typeSpace = strings.Add("System.Reflection");
    ctor = strings.Add(".ctor");
    signature = blobs.Add(a.attribute->signature);
    value = blobs.Add(a.attribute->value);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resourceRows;  // name, area offset
  for (const auto& [name, data] : a.resources) {
    resourceRows.emplace_back(strings.Add(name), static_cast<std::uint32_t>(area.size()));
    Add32(area, static_cast<std::uint32_t>(data.size()));
    area.insert(area.end(), data.begin(), data.end());
    area.resize((area.size() + 7) & ~std::size_t{7});
  }
  if (a.emptyResources != 0) {
    const auto entry = static_cast<std::uint32_t>(area.size());
    Add32(area, 0);
    for (std::uint32_t i = 0; i < a.emptyResources; ++i)
      resourceRows.emplace_back(strings.Add("r" + std::to_string(i)), entry);
  }
  strings.bytes.resize(strings.bytes.size() + a.stringsPadding);

  const std::uint32_t typeRefs = a.attribute ? 1 : 0;
  const std::uint32_t attributes = a.attribute ? a.attribute->rows : 0;
  const auto resources = static_cast<std::uint32_t>(resourceRows.size());
  // Tables in number order, with their row counts.
  std::vector<std::pair<std::uint8_t, std::uint32_t>> tables = {{0x00, 1}};
  if (typeRefs) tables.insert(tables.end(), {{0x01, 1}, {0x0A, 1}, {0x0C, attributes}});
  tables.insert(tables.end(), {{0x20, 1}, {0x23, a.references}, {0x28, resources}});
  if (a.laterTable) tables.push_back(*a.laterTable);
  const std::uint32_t mostForAttribute = std::max({a.references, resources, 1u});

  Bytes t(24);
  t[4] = 2;     // major version
  t[6] = 0x07;  // 4-byte indexes into every heap
  t[7] = 1;
  std::uint64_t valid = 0;
  for (const auto& [table, rows] : tables) valid |= std::uint64_t{1} << table;
  for (int i = 0; i < 8; ++i) t[8 + i] = static_cast<std::uint8_t>(valid >> (8 * i));
  for (const auto& [table, rows] : tables) Add32(t, rows);
  // Module
  Add16(t, 0);
  Add32(t, moduleName);
  Add32(t, 1);
  Add32(t, 0);
  Add32(t, 0);
  if (typeRefs) {
    AddIndex(t, 1u << 2 | 2, a.references, 2);  // TypeRef: scope AssemblyRef 1
    Add32(t, typeName);
    Add32(t, typeSpace);
    AddIndex(t, 1u << 3 | 1, 1, 3);  // MemberRef: parent TypeRef 1
    Add32(t, ctor);
    Add32(t, signature);
    for (std::uint32_t i = 0; i < attributes; ++i) {
      AddIndex(t, 1u << 5 | 14, mostForAttribute, 5);  // parent: the Assembly row
      AddIndex(t, 1u << 3 | 3, 1, 3);                  // constructor: MemberRef 1
      Add32(t, value);
    }
  }
  // Assembly: SHA-1, 1.0.4.0, no key, neutral
  Add32(t, 0x8004);
  for (const std::uint16_t v : {1, 0, 4, 0}) Add16(t, v);
  Add32(t, 0);
  Add32(t, 0);
  Add32(t, assemblyName);
  Add32(t, 0);
  for (std::uint32_t i = 0; i < a.references; ++i) {
    for (const std::uint16_t v : {4, 0, 0, 0}) Add16(t, v);
    Add32(t, 0);
    Add32(t, token);
    Add32(t, core);
    Add32(t, 0);
    Add32(t, 0);
  }
  for (const auto& [name, offset] : resourceRows) {
    Add32(t, offset);
    Add32(t, 1);  // public
    Add32(t, name);
    AddIndex(t, 0, std::max(a.references, 1u), 2);  // in this file
  }
  t.resize((t.size() + 3) & ~std::size_t{3});
  strings.bytes.resize((strings.bytes.size() + 3) & ~std::size_t{3});
  blobs.bytes.resize((blobs.bytes.size() + 3) & ~std::size_t{3});

  const std::pair<std::string_view, const Bytes*> streams[] = {
      {"#~", &t}, {"#Strings", &strings.bytes}, {"#Blob", &blobs.bytes}, {"#GUID", &guids}};
  Bytes m;
  Add32(m, 0x424A5342);
  Add16(m, 1);
  Add16(m, 1);
  Add32(m, 0);
  const std::string_view version("v4.0.30319\0\0", 12);
  Add32(m, 12);
  m.insert(m.end(), version.begin(), version.end());
  Add16(m, 0);
  Add16(m, 4);
  std::size_t headers = m.size();
  for (const auto& [name, bytes] : streams) headers += 8 + ((name.size() + 4) & ~std::size_t{3});
  std::size_t offset = headers;
  for (const auto& [name, bytes] : streams) {
    Add32(m, static_cast<std::uint32_t>(offset));
    Add32(m, static_cast<std::uint32_t>(bytes->size()));
    m.insert(m.end(), name.begin(), name.end());
    m.resize(m.size() + ((name.size() + 4) & ~std::size_t{3}) - name.size());
    offset += bytes->size();
  }
  for (const auto& [name, bytes] : streams) m.insert(m.end(), bytes->begin(), bytes->end());
  return m;
}

}  // namespace tiny_assembly

inline std::vector<std::uint8_t> BuildTinyAssembly(const TinyAssembly& a) {
  using namespace tiny_assembly;
  constexpr std::uint32_t kText = kTinyPeSectionAlign;
  constexpr std::uint32_t kHeader = 72;
  Bytes area;
  const Bytes metadata = Metadata(a, area);
  Bytes text(kHeader);
  Put32(text, 0, kHeader);
  Put16(text, 4, 2);
  Put16(text, 6, 5);
  Put32(text, 8, kText + kHeader);
  Put32(text, 12, static_cast<std::uint32_t>(metadata.size()));
  Put32(text, 16, 1);  // code only
  text.insert(text.end(), metadata.begin(), metadata.end());
  text.resize((text.size() + 7) & ~std::size_t{7});
  Put32(text, 24, kText + static_cast<std::uint32_t>(text.size()));
  Put32(text, 28, static_cast<std::uint32_t>(area.size()));
  text.insert(text.end(), area.begin(), area.end());

  Bytes b = tiny_pe::Headers(1, 0);
  Put32(b, kTinyPeOptional + 112 + 14 * 8, kText);  // the runtime header
  Put32(b, kTinyPeOptional + 116 + 14 * 8, kHeader);
  tiny_pe::AddSection(b, 0, ".text", kText, text, 0x60000020);  // code, readable, executable
  return b;
}

}  // namespace vistrelle::test
