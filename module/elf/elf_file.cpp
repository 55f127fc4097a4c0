// ELF64 little-endian shared objects, read without loading them.
#include "module/elf/elf_file.hpp"

#include <cstring>
#include <optional>

#include "module/common/module_bytes.hpp"
#include "module/elf/elf_format.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle {

namespace {

using detail::ModuleBytes;

using namespace elf;

// Version entries read from all chains together, at most; real files have a
// handful, and chains that share entries could otherwise multiply.
constexpr std::size_t kMaxVersionEntries = 1u << 16;
// Must stay a power of two: NameVersion masks with this value minus one, 0x7FFF.
constexpr std::size_t kVersionIndexes = 0x8000;  // a symbol's version index has 15 bits

// Parses one file, once: Read moves the result out and leaves the reader spent. ReadSections
// checks the section ranges first, and the later steps build on that.
class ElfReader {
 public:
  explicit ElfReader(std::span<const std::uint8_t> file) : in_(file) {}

  // Symbols need a second pass because sections can come in any order: each version name from the
  // definitions and needs must be in versionNames_ before ReadDynamicSymbols looks an index up.
  ElfFile Read() {
    ReadHeader();
    ReadSections();
    for (const ElfSection& s : out_.sections) {
      if (s.type == kShtDynamic) ReadDynamic(s);
      if (s.type == kShtVerdef) ReadVersionDefinitions(s);
      if (s.type == kShtVerneed) ReadVersionNeeds(s);
    }
    for (const ElfSection& s : out_.sections)
      if (s.type == kShtDynsym) ReadDynamicSymbols(s);
    return std::move(out_);
  }

 private:
  void ReadHeader() {
    // Asks for all 64 bytes at once, so the fixed offsets used below and in ReadSections lie in
    // the header.
    const auto ident = in_.Bytes(0, kHeaderSize, "the ELF header");
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // "ELF" is one.
    if (std::memcmp(ident.data(),
                    "\x7F"
                    "ELF",
                    4) != 0)
      ModuleBytes::Fail("not an ELF file (bad magic)", 0);
    if (ident[4] != 2) ModuleBytes::Fail("not a 64-bit ELF file (class " + std::to_string(ident[4]) + ")", 4);
    if (ident[5] != 1) ModuleBytes::Fail("not a little-endian ELF file (data " + std::to_string(ident[5]) + ")", 5);
    if (ident[6] != 1) ModuleBytes::Fail("unknown ELF version " + std::to_string(ident[6]), 6);
    out_.type = in_.U16(16, "e_type");
    out_.machine = in_.U16(18, "e_machine");
  }

  void ReadSections() {
    const std::uint64_t tableOffset = in_.U64(40, "e_shoff");
    const std::uint16_t entrySize = in_.U16(58, "e_shentsize");
    std::uint64_t count = in_.U16(60, "e_shnum");
    std::uint32_t namesIndex = in_.U16(62, "e_shstrndx");
    // A loader can do without a section table, but everything this reader reports is found through
    // it.
    if (tableOffset == 0) ModuleBytes::Fail("the file has no section table", 40);
    if (entrySize != kSectionHeaderSize)
      ModuleBytes::Fail("section header size " + std::to_string(entrySize) + " is not 64", 58);
    // Extended numbering: section 0 carries the real count and names index.
    if (count == 0) count = in_.U64(tableOffset + 32, "the section count in section 0");
    if (namesIndex == kShnXindex) namesIndex = in_.U32(tableOffset + 40, "the names index in section 0");
    if (count == 0) ModuleBytes::Fail("the section table is empty", 60);
    // The division comes first so that the product cannot wrap: a count of 2^58 times 64 would be
    // 0 and seem to fit.
    if (count > in_.size() / kSectionHeaderSize || !in_.Fits(tableOffset, count * kSectionHeaderSize))
      ModuleBytes::Fail("the section table (" + std::to_string(count) + " entries) lies outside the file of " +
                            std::to_string(in_.size()) + " bytes",
                        40);
    if (namesIndex >= count)
      ModuleBytes::Fail("the section names index " + std::to_string(namesIndex) + " is out of range", 62);

    // Names are resolved after the loop, since the string table that holds them may come later in
    // the table than the sections it names.
    std::vector<std::uint32_t> nameOffsets;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = tableOffset + i * kSectionHeaderSize;
      ElfSection s;
      nameOffsets.push_back(in_.U32(at, "sh_name"));
      s.type = in_.U32(at + 4, "sh_type");
      s.flags = in_.U64(at + 8, "sh_flags");
      s.address = in_.U64(at + 16, "sh_addr");
      s.offset = in_.U64(at + 24, "sh_offset");
      s.size = in_.U64(at + 32, "sh_size");
      s.link = in_.U32(at + 40, "sh_link");
      // Section 0 is exempt because under extended numbering its size field holds the section
      // count, not a length. NOBITS sections take no bytes in the file.
      if (i != 0 && s.type != kShtNobits && !in_.Fits(s.offset, s.size))
        ModuleBytes::Fail("section " + std::to_string(i) + " (" + std::to_string(s.size) +
                              " bytes) lies outside the file of " + std::to_string(in_.size()) + " bytes",
                          at + 24);
      out_.sections.push_back(std::move(s));
    }
    const ElfSection& names = out_.sections[namesIndex];
    if (names.type != kShtStrtab)
      ModuleBytes::Fail("the section names section is not a string table",
                        tableOffset + namesIndex * kSectionHeaderSize);
    for (std::size_t i = 1; i < out_.sections.size(); ++i)
      out_.sections[i].name = std::string(StringIn(names, nameOffsets[i], "a section name"));
  }

  // `offset` is relative to the table. It is checked before it is added because a dynamic entry
  // supplies a full 64-bit value, which could wrap the sum. The table's end is passed on as the
  // limit for the string.
  std::string_view StringIn(const ElfSection& table, std::uint64_t offset, const char* what) const {
    if (offset >= table.size) ModuleBytes::Fail(std::string(what) + " lies outside its string table", table.offset);
    return in_.CString(table.offset + offset, table.offset + table.size, what);
  }

  // sh_link is an index into the section table, and 0 means no link. The type check keeps other
  // data from being read as names.
  const ElfSection& LinkedStrings(const ElfSection& s) const {
    if (s.link == 0 || s.link >= out_.sections.size() || out_.sections[s.link].type != kShtStrtab)
      ModuleBytes::Fail("section " + s.name + " links to no string table", s.offset);
    return out_.sections[s.link];
  }

  void ReadDynamic(const ElfSection& s) {
    const ElfSection& strings = LinkedStrings(s);
    // Takes whole entries only: a 40-byte section gives two entries of 16 and the last 8 bytes are
    // ignored. A null tag ends the list earlier.
    for (std::uint64_t at = s.offset; at + kDynamicSize <= s.offset + s.size; at += kDynamicSize) {
      const std::uint64_t tag = in_.U64(at, "d_tag");
      const std::uint64_t value = in_.U64(at + 8, "d_val");
      if (tag == kDtNull) break;
      if (tag == kDtNeeded) {
        in_.Hold(sizeof(std::string), at, "a DT_NEEDED entry");
        out_.needed.emplace_back(StringIn(strings, value, "a DT_NEEDED name"));
      }
      // If the tag is repeated, the last one stands.
      if (tag == kDtSoname) out_.soname = std::string(StringIn(strings, value, "the DT_SONAME name"));
    }
  }

  // Each entry's "next" field is relative to the entry; zero ends the chain.
  template <class Visit>
  void WalkChain(const ElfSection& s, std::uint64_t first, std::uint32_t nextField, std::size_t entrySize,
                 const char* what, Visit visit) {
    std::uint64_t at = first;
    for (;;) {
      // The counter is a member, so nested walks and all sections draw on the same allowance.
      // `next` is unsigned and nonzero, so a single chain moves forward and cannot loop.
      if (++versionEntries_ > kMaxVersionEntries) ModuleBytes::Fail("too many version entries", at);
      // Room for a whole entry is checked before the visitor runs, which lets visitors read fields
      // at fixed offsets from `at`.
      if (at < s.offset || at + entrySize > s.offset + s.size)
        ModuleBytes::Fail(std::string(what) + " lies outside section " + s.name, at);
      visit(at);
      const std::uint32_t next = in_.U32(at + nextField, what);
      if (next == 0) break;
      at += next;
    }
  }

  void ReadVersionDefinitions(const ElfSection& s) {
    // An empty section has no first entry, and WalkChain would report that as damage.
    if (s.size == 0) return;
    const ElfSection& strings = LinkedStrings(s);
    // 16 is where the entry keeps its "next" field and 20 is the entry's size; the needs below use
    // 12 and 16 in the same way.
    WalkChain(s, s.offset, 16, 20, "a version definition", [&](std::uint64_t at) {
      const std::uint16_t flags = in_.U16(at + 2, "vd_flags");
      const std::uint16_t index = in_.U16(at + 4, "vd_ndx");
      const std::uint32_t aux = in_.U32(at + 12, "vd_aux");
      // Leaves this entry without a name; WalkChain still goes on to the next one.
      if (in_.U16(at + 6, "vd_cnt") == 0) return;
      // The offset counts from the entry, not from the section. Only the first name record, 8
      // bytes long, is read: it names the version itself, and later ones name its parents.
      const std::uint64_t auxAt = at + aux;
      if (auxAt + 8 > s.offset + s.size)
        ModuleBytes::Fail("a version definition's name lies outside " + s.name, at + 12);
      std::string name(StringIn(strings, in_.U32(auxAt, "vda_name"), "a version name"));
      constexpr std::uint16_t kVerFlgBase = 1;  // the file's own name, not a version node
      if ((flags & kVerFlgBase) == 0) out_.versionDefinitions.push_back(name);
      // The base entry is named too, though it is left out of the list, so a symbol that carries
      // its index still resolves.
      NameVersion(index, std::move(name));
    });
  }

  void ReadVersionNeeds(const ElfSection& s) {
    if (s.size == 0) return;
    const ElfSection& strings = LinkedStrings(s);
    WalkChain(s, s.offset, 12, 16, "a version need", [&](std::uint64_t at) {
      ElfVersionNeed need;
      need.file = std::string(StringIn(strings, in_.U32(at + 4, "vn_file"), "a needed file name"));
      // The count is used only to tell none from some; the chain's zero "next" decides where it
      // ends. A library with no versions is still recorded, with an empty list.
      if (in_.U16(at + 2, "vn_cnt") != 0) {
        WalkChain(s, at + in_.U32(at + 8, "vn_aux"), 12, 16, "a needed version", [&](std::uint64_t aux) {
          std::string name(StringIn(strings, in_.U32(aux + 8, "vna_name"), "a needed version name"));
          // Needed versions share one index space with the file's own definitions, so both fill
          // the same table. The name is passed as a copy because the next line moves it away.
          NameVersion(in_.U16(aux + 6, "vna_other"), name);
          need.versions.push_back(std::move(name));
        });
      }
      out_.versionNeeds.push_back(std::move(need));
    });
  }

  // The table runs parallel to the symbols, one 16-bit index each, so 10 symbols need exactly 20
  // bytes. The size check keeps the reads by symbol number inside the table. Without such a
  // section the result is null and symbols stay unversioned.
  const ElfSection* VersionTable(std::size_t symbols) const {
    for (const ElfSection& s : out_.sections) {
      if (s.type != kShtVersym) continue;
      if (s.size != symbols * 2)
        ModuleBytes::Fail("the symbol version table has " + std::to_string(s.size / 2) + " entries for " +
                              std::to_string(symbols) + " symbols",
                          s.offset);
      return &s;
    }
    return nullptr;
  }

  // The first name an index is given wins, as with the dynamic linker.
  void NameVersion(std::uint16_t index, std::string name) {
    // The mask drops the top bit, which is a flag and not part of the index: 0x8003 names slot 3.
    std::string& slot = versionNames_[index & (kVersionIndexes - 1)];
    if (slot.empty()) slot = std::move(name);
  }

  // The caller must pass an index already masked to 15 bits, or the lookup would run past the
  // table. An empty slot means that no definition or need named the index.
  std::string VersionName(std::uint16_t index, std::uint64_t at) const {
    if (index <= 1) return {};  // local or global without a version
    const std::string& name = versionNames_[index];
    if (name.empty()) ModuleBytes::Fail("symbol version index " + std::to_string(index) + " is not defined", at);
    return name;
  }

  // Sorts the symbols into imports and exports. Versions are looked up before any symbol is
  // filtered out, so an undefined version index fails the file even on a symbol that would be
  // dropped.
  void ReadDynamicSymbols(const ElfSection& s) {
    if (s.size % kSymbolSize != 0)
      ModuleBytes::Fail("the dynamic symbol table size " + std::to_string(s.size) + " is not a multiple of 24",
                        s.offset);
    const ElfSection& strings = LinkedStrings(s);
    const std::size_t count = static_cast<std::size_t>(s.size / kSymbolSize);
    const ElfSection* versions = VersionTable(count);
    // Entry 0 is the reserved null symbol. An empty table gives a count of 0 and the loop does not
    // run.
    for (std::size_t i = 1; i < count; ++i) {
      const std::uint64_t at = s.offset + i * kSymbolSize;
      in_.Hold(sizeof(ElfSymbol), at, "a dynamic symbol");
      ElfSymbol sym;
      sym.name = std::string(StringIn(strings, in_.U32(at, "st_name"), "a symbol name"));
      const std::uint8_t info = in_.U8(at + 4, "st_info");
      const std::uint8_t visibility = in_.U8(at + 5, "st_other") & 3;
      const std::uint16_t sectionIndex = in_.U16(at + 6, "st_shndx");
      // One byte holds both: 0x12 is type 2 (function) with binding 1 (global).
      sym.type = info & 0xF;
      sym.binding = static_cast<std::uint8_t>(info >> 4);
      sym.value = in_.U64(at + 8, "st_value");
      sym.size = in_.U64(at + 16, "st_size");
      if (versions) {
        const std::uint64_t vat = versions->offset + i * 2;
        const std::uint16_t v = in_.U16(vat, "a symbol version");
        // For v = 0x8002 the name is that of index 2, and the set top bit makes defaultVersion
        // false below.
        sym.version = VersionName(v & 0x7FFF, vat);
        // A copy per symbol; short ones live inside the string itself.
        if (sym.version.size() >= sizeof(std::string)) in_.CountName(sym.version.size(), vat);
        sym.defaultVersion = (v & 0x8000) == 0;
      }
      if (sym.name.empty() || sym.binding == kStbLocal || sym.type == kSttSection || sym.type == kSttFile) continue;
      // Comes before the visibility test, so an undefined symbol counts as an import whatever its
      // visibility.
      if (sectionIndex == kShnUndef) {
        out_.imports.push_back(std::move(sym));
        continue;
      }
      // Other modules cannot bind to these, so they are no part of what the file exports.
      if (visibility == kStvHidden || visibility == kStvInternal) continue;
      // The linker's absolute symbol for a version node, not code or data.
      if (sectionIndex == kShnAbs && sym.name == sym.version) continue;
      out_.exports.push_back(std::move(sym));
    }
  }

  ModuleBytes in_;
  ElfFile out_;
  // Indexed by version number, with an empty string for "not named". Allocated in full so that
  // every masked index is a valid slot.
  std::vector<std::string> versionNames_ = std::vector<std::string>(kVersionIndexes);
  std::size_t versionEntries_ = 0;
};

}  // namespace

const ElfSection* ElfFile::FindSection(std::string_view name) const noexcept {
  return detail::FindNamed(sections, name);
}

bool IsElfFile(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= 4 && std::memcmp(bytes.data(),
                                          "\x7F"
                                          "ELF",
                                          4) == 0;
}

// The result owns its strings and holds no view into `file`; ElfSectionBytes needs the file's
// bytes passed again.
ElfFile ReadElfFile(std::span<const std::uint8_t> file) {
  return detail::ReadReportingMemory("the ELF file", [&] { return ElfReader(file).Read(); });
}

void CheckElfSegmentsInFile(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  const ModuleBytes in(head);
  if (!IsElfFile(head) || !in.Fits(0, kHeaderSize)) return;
  const std::uint64_t tableOffset = in.U64(32, "e_phoff");
  const std::uint16_t entrySize = in.U16(54, "e_phentsize");
  const std::uint16_t count = in.U16(56, "e_phnum");
  // A larger entry size is accepted and used as the step between entries. The product is taken in
  // 64 bits because two 16-bit values can overflow an int. The table must fit in `head`, while the
  // segments are measured against `fileSize`.
  if (entrySize < kProgramHeaderSize || !in.Fits(tableOffset, std::uint64_t{count} * entrySize)) return;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = tableOffset + std::uint64_t{i} * entrySize;
    if (in.U32(at, "p_type") != kPtLoad) continue;
    const std::uint64_t offset = in.U64(at + 8, "p_offset");
    const std::uint64_t size = in.U64(at + 32, "p_filesz");
    // Written as a subtraction so that offset plus size cannot wrap. With a file of 120 bytes,
    // offset 100 and size 50, 50 is more than the 20 left, so it fails.
    if (offset > fileSize || size > fileSize - offset)
      ModuleBytes::Fail("loadable segment " + std::to_string(i) + " (" + std::to_string(size) + " bytes at " +
                            std::to_string(offset) + ") lies outside the file of " + std::to_string(fileSize) +
                            " bytes: the file is cut short",
                        at + 8);
  }
}

namespace {

// Whether the load segment at the highest address is writable.
bool LastLoadSegmentWritable(std::span<const std::uint8_t> head) {
  {
    const ModuleBytes in(head);
    if (!IsElfFile(head) || !in.Fits(0, kHeaderSize)) return false;
    const std::uint64_t tableOffset = in.U64(32, "e_phoff");
    const std::uint16_t entrySize = in.U16(54, "e_phentsize");
    const std::uint16_t count = in.U16(56, "e_phnum");
    if (entrySize < kProgramHeaderSize || !in.Fits(tableOffset, std::uint64_t{count} * entrySize)) return false;
    constexpr std::uint32_t kPfWrite = 2;
    // Being optional, it tells "no load segment yet" from a first segment with address 0 or flags
    // 0.
    std::optional<std::uint32_t> lastFlags;  // of the load segment at the highest address
    std::uint64_t lastAddress = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint64_t at = tableOffset + std::uint64_t{i} * entrySize;
      if (in.U32(at, "p_type") != kPtLoad) continue;
      const std::uint64_t address = in.U64(at + 16, "p_vaddr");
      // Compares addresses instead of trusting the table's order; on equal addresses the later
      // entry wins.
      if (lastFlags && address < lastAddress) continue;
      lastAddress = address;
      lastFlags = in.U32(at + 4, "p_flags");
    }
    // Flags 6 (read and write) give 6 & 2 = 2, so true; flags 4 (read only) give false, as does a
    // file with no load segment.
    return lastFlags && (*lastFlags & kPfWrite) != 0;
  }
}

}  // namespace

bool IsElfModuleBeforeContract(std::span<const std::uint8_t> file) noexcept {
  try {
    // The program header test is cheap and goes first, so the full parse runs only for files that
    // pass it. The parsed file is a temporary, which is why the pointer is compared within the
    // same expression and not kept.
    return LastLoadSegmentWritable(file) && ReadElfFile(file).FindSection(kResourceSectionName) != nullptr;
  } catch (...) {
    // The function is noexcept, so an exception that got out would end the process. Damage and
    // lack of memory both count as "no".
    return false;
  }
}

std::span<const std::uint8_t> ElfSectionBytes(std::span<const std::uint8_t> file, const ElfSection& section) {
  // Its size describes memory, not file bytes, and ReadSections did not check its range.
  if (section.type == kShtNobits) return {};
  return ModuleBytes(file).Bytes(section.offset, section.size, "a section");
}

}  // namespace vistrelle
