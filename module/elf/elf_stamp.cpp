// Stamping a Linux template: the resource section is the file's last loaded
// segment, so a new section of any size replaces the tail of the file. What
// follows it (unloaded sections, the section table) moves along; everything
// the dynamic linker reads before it stays byte for byte, apart from the
// SONAME, written into the placeholder's room in the dynamic string table.
#include <algorithm>
#include <cstring>
#include <string>

#include "module/stamp/module_stamp_detail.hpp"
#include "module/common/clip_name.hpp"
#include "common/bytes.hpp"
#include "module/elf/elf_file.hpp"
#include "module/elf/elf_format.hpp"
#include "common/error.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::detail {

namespace {

using namespace elf;

// The SONAME room: the longest clip name, ".so" and the terminator.
constexpr std::size_t kSonameRoom = kMaxNameBytes + 3;

[[noreturn]] void Fail(const std::string& what, std::uint64_t offset) {
  throw Error(Layer::ModuleFile, "not a usable Linux module template: " + what, offset);
}

std::uint32_t ElfHash(std::string_view name) {
  std::uint32_t h = 0;
  for (const char c : name) {
    h = (h << 4) + static_cast<std::uint8_t>(c);
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// start + size > limit, without overflowing.
bool EndsAfter(std::uint64_t start, std::uint64_t size, std::uint64_t limit) {
  return size > limit || start > limit - size;
}

// Sections after the resource section are moved with it, aligned as they ask;
// more than a page would be no section a linker writes.
constexpr std::uint64_t kMaxMovedAlignment = 4096;

// The template's layout as stamping needs it; ReadElfFile has checked that
// every section lies in the file.
struct ElfTemplate {
  ElfFile elf;
  std::size_t resources = 0;       // section index of .clipres
  std::uint64_t loadHeader = 0;    // file offset of its PT_LOAD program header
  std::uint64_t sonameAt = 0;      // file offset of the SONAME in the dynamic string table
  std::uint64_t verdefBaseAt = 0;  // file offset of the base version definition (0: none)
  std::vector<std::size_t> after;  // unloaded sections after the resource section, in file order
};

std::uint64_t U64At(std::span<const std::uint8_t> f, std::uint64_t at) {
  if (at > f.size() || f.size() - at < 8) Fail("a header field lies outside the file", at);
  return LoadU64(f.data() + at);
}
std::uint32_t U32At(std::span<const std::uint8_t> f, std::uint64_t at) {
  if (at > f.size() || f.size() - at < 4) Fail("a header field lies outside the file", at);
  return LoadU32(f.data() + at);
}
std::uint16_t U16At(std::span<const std::uint8_t> f, std::uint64_t at) {
  if (at > f.size() || f.size() - at < 2) Fail("a header field lies outside the file", at);
  return LoadU16(f.data() + at);
}

ElfTemplate ReadTemplate(std::span<const std::uint8_t> f) {
  ElfTemplate t;
  t.elf = ReadElfFile(f);
  if (t.elf.type != kEtDyn) Fail("not a shared object", 16);
  if (t.elf.machine != kEmX8664) Fail("not an x86-64 module (machine " + std::to_string(t.elf.machine) + ")", 18);
  if (!t.elf.soname.starts_with(kTemplateSonamePrefix) ||
      t.elf.soname.find_first_not_of('.', kTemplateSonamePrefix.size()) != std::string::npos) {
    if (t.elf.FindSection(kResourceSectionName) != nullptr)
      Fail("a clip module (SONAME \"" + t.elf.soname + "\"), not a template", 0);
    Fail("the SONAME is \"" + t.elf.soname + "\", not a template's placeholder", 0);
  }
  if (t.elf.soname.size() + 1 < kSonameRoom)
    Fail("the SONAME placeholder leaves room for " + std::to_string(t.elf.soname.size()) + " bytes, not " +
             std::to_string(kSonameRoom - 1),
         0);

  const ElfSection* res = t.elf.FindSection(kResourceSectionName);
  if (res == nullptr) Fail("no " + std::string(kResourceSectionName) + " section", 0);
  t.resources = static_cast<std::size_t>(res - t.elf.sections.data());
  if (res->type != kShtProgbits || (res->flags & kShfAlloc) == 0 || (res->flags & (kShfWrite | kShfExec)) != 0)
    Fail("the resource section is not read-only loaded data", res->offset);
  const std::uint64_t resEnd = res->offset + res->size;

  // Every other loaded section and every segment but the section's own lies
  // before it, in the file and in memory.
  for (std::size_t i = 1; i < t.elf.sections.size(); ++i) {
    const ElfSection& s = t.elf.sections[i];
    if (i == t.resources || (s.flags & kShfAlloc) == 0) continue;
    if (EndsAfter(s.address, s.size, res->address) ||
        (s.type != kShtNobits && EndsAfter(s.offset, s.size, res->offset)))
      Fail("section " + s.name + " lies after the resource section", s.offset);
  }
  const std::uint64_t phoff = U64At(f, 32);
  const std::uint16_t phentsize = U16At(f, 54);
  const std::uint16_t phnum = U16At(f, 56);
  if (phentsize != kProgramHeaderSize) Fail("program header size " + std::to_string(phentsize) + " is not 56", 54);
  if (phoff > res->offset || (res->offset - phoff) / kProgramHeaderSize < phnum)
    Fail("the program headers do not lie before the resource section", 32);
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + std::uint64_t{i} * kProgramHeaderSize;
    const std::uint32_t type = U32At(f, at);
    const std::uint64_t offset = U64At(f, at + 8);
    const std::uint64_t vaddr = U64At(f, at + 16);
    const std::uint64_t filesz = U64At(f, at + 32);
    const std::uint64_t memsz = U64At(f, at + 40);
    if (type == kPtLoad && offset == res->offset && vaddr == res->address) {
      if (filesz != res->size || memsz != res->size)
        Fail("the resource section's segment holds more than the section", at);
      t.loadHeader = at;
      continue;
    }
    if (filesz != 0 && EndsAfter(offset, filesz, res->offset)) Fail("a segment overlaps the resource section", at);
    if (type == kPtLoad && EndsAfter(vaddr, memsz, res->address)) Fail("a segment lies after the resource section", at);
  }
  if (t.loadHeader == 0) Fail("the resource section is not a segment of its own", res->offset);
  const std::uint64_t shoff = U64At(f, 40);
  if (shoff < resEnd) Fail("the section table lies before the end of the resource section", 40);
  for (const ElfSection& s : t.elf.sections)
    if ((s.flags & kShfAlloc) == 0 && s.type != kShtNobits && s.size != 0 && s.offset < resEnd &&
        s.offset + s.size > res->offset)
      Fail("section " + s.name + " overlaps the resource section", s.offset);
  // What follows the section in the file moves along, in file order; each
  // part once, so the output stays within the template's size plus the section's.
  for (std::size_t i = 1; i < t.elf.sections.size(); ++i) {
    const ElfSection& s = t.elf.sections[i];
    if (i != t.resources && (s.flags & kShfAlloc) == 0 && s.offset >= resEnd) t.after.push_back(i);
  }
  std::sort(t.after.begin(), t.after.end(),
            [&](std::size_t a, std::size_t b) { return t.elf.sections[a].offset < t.elf.sections[b].offset; });
  std::uint64_t movedEnd = resEnd;
  for (const std::size_t i : t.after) {
    const ElfSection& s = t.elf.sections[i];
    const std::uint64_t alignment = U64At(f, shoff + i * kSectionHeaderSize + 48);
    if (alignment > kMaxMovedAlignment || (alignment & (alignment - 1)) != 0)
      Fail("section " + s.name + " asks for an alignment of " + std::to_string(alignment),
           shoff + i * kSectionHeaderSize + 48);
    if (s.type == kShtNobits || s.size == 0) continue;
    if (s.offset < movedEnd) Fail("section " + s.name + " overlaps the section before it", s.offset);
    movedEnd = s.offset + s.size;
  }

  // The SONAME's place in its string table, and the base version definition
  // that shares the string.
  std::uint64_t sonameOffset = 0;
  const ElfSection* strings = nullptr;
  for (const ElfSection& s : t.elf.sections) {
    if (s.type != kShtDynamic) continue;
    strings = &t.elf.sections.at(s.link);
    for (std::uint64_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
      const std::uint64_t tag = U64At(f, at);
      if (tag == kDtNull) break;
      if (tag == kDtSoname) sonameOffset = U64At(f, at + 8);
    }
  }
  if (strings == nullptr) Fail("no dynamic section", 0);
  t.sonameAt = strings->offset + sonameOffset;
  // Written in place: it must lie in the part of the file stamping keeps.
  if (EndsAfter(t.sonameAt, t.elf.soname.size() + 1, res->offset))
    Fail("the SONAME lies after the resource section", t.sonameAt);
  // The linker shares a string's tail with any name that equals it; a name
  // inside the placeholder would be overwritten with it.
  const std::string_view slot = t.elf.soname;
  auto shares = [&](std::string_view name) { return !name.empty() && name != slot && slot.ends_with(name); };
  bool shared = std::any_of(t.elf.needed.begin(), t.elf.needed.end(), shares);
  for (const ElfSymbol& s : t.elf.exports) shared = shared || shares(s.name) || shares(s.version);
  for (const ElfSymbol& s : t.elf.imports) shared = shared || shares(s.name) || shares(s.version);
  for (const std::string& v : t.elf.versionDefinitions) shared = shared || shares(v);
  if (shared) Fail("another name shares the SONAME placeholder's bytes", t.sonameAt);

  for (const ElfSection& s : t.elf.sections) {
    if (s.type != kShtVerdef || s.size < 20) continue;
    std::uint64_t at = s.offset;
    for (std::size_t n = 0; n < 64 && at + 20 <= s.offset + s.size; ++n) {
      const std::uint16_t flags = U16At(f, at + 2);
      const std::uint32_t aux = U32At(f, at + 12);
      if ((flags & kVerFlgBase) != 0 && U32At(f, at + aux) == sonameOffset && !EndsAfter(at, 20, res->offset))
        t.verdefBaseAt = at;
      const std::uint32_t next = U32At(f, at + 16);
      if (next == 0) break;
      at += next;
    }
  }
  return t;
}

void Align(std::vector<std::uint8_t>& out, std::uint64_t alignment) {
  // ReadTemplate has bounded the alignment.
  if (alignment > 1) out.resize((out.size() + alignment - 1) / alignment * alignment, 0);
}

}  // namespace

void CheckElfTemplate(std::span<const std::uint8_t> templ) { ReadTemplate(templ); }

std::vector<std::uint8_t> StampElfModule(std::span<const std::uint8_t> templ, const std::string& soname,
                                         std::span<const std::uint8_t> section) {
  const ElfTemplate t = ReadTemplate(templ);
  const ElfSection& res = t.elf.sections[t.resources];
  if (soname.size() > t.elf.soname.size())
    throw Error(Layer::Clip, "the module name \"" + soname + "\" is longer than the template's " +
                                 std::to_string(t.elf.soname.size()) + " bytes of room");

  const std::uint64_t shoff = LoadU64(templ.data() + 40);
  const std::uint64_t shnum = t.elf.sections.size();
  std::vector<std::uint8_t> out;
  out.reserve(res.offset + section.size() + (templ.size() - res.offset - res.size) + 64);
  out.assign(templ.begin(), templ.begin() + static_cast<std::ptrdiff_t>(res.offset));
  out.insert(out.end(), section.begin(), section.end());
  std::vector<std::uint64_t> newOffsets(shnum);
  for (std::size_t i = 0; i < shnum; ++i) newOffsets[i] = t.elf.sections[i].offset;
  for (const std::size_t i : t.after) {
    const ElfSection& s = t.elf.sections[i];
    Align(out, LoadU64(templ.data() + shoff + i * kSectionHeaderSize + 48));
    newOffsets[i] = out.size();
    const auto bytes = ElfSectionBytes(templ, s);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  Align(out, 8);
  const std::uint64_t newShoff = out.size();
  out.insert(out.end(), templ.begin() + static_cast<std::ptrdiff_t>(shoff),
             templ.begin() + static_cast<std::ptrdiff_t>(shoff + shnum * kSectionHeaderSize));

  StoreU64(out.data() + 40, newShoff);
  for (std::size_t i = 1; i < shnum; ++i) StoreU64(out.data() + newShoff + i * kSectionHeaderSize + 24, newOffsets[i]);
  StoreU64(out.data() + newShoff + t.resources * kSectionHeaderSize + 32, section.size());
  StoreU64(out.data() + t.loadHeader + 32, section.size());
  StoreU64(out.data() + t.loadHeader + 40, section.size());

  std::uint8_t* room = out.data() + t.sonameAt;
  std::memset(room, 0, t.elf.soname.size());
  std::memcpy(room, soname.data(), soname.size());
  if (t.verdefBaseAt != 0) StoreU32(out.data() + t.verdefBaseAt + 8, ElfHash(soname));
  return out;
}

}  // namespace vistrelle::detail
