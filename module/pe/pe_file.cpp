// PE32 and PE32+ images, read without loading them.
#include "module/pe/pe_file.hpp"

#include <algorithm>
#include <cstring>

#include "module/common/module_bytes.hpp"
#include "format/resource_section/resource_section.hpp"
#include "module/version_block/pe_version.hpp"

namespace vistrelle {

namespace {

using detail::ModuleBytes;

constexpr std::size_t kCoffHeaderSize = 24;  // "PE\0\0" and the file header
// Where the two optional header forms differ: the width of ImageBase and so
// where NumberOfRvaAndSizes and the directories stand.
constexpr std::size_t kDirectoriesAt32 = 96;
// The 16 bytes more than in PE32 come from the four stack and heap sizes, which grow from 4 to 8
// bytes each. The wider ImageBase takes the room of BaseOfData, which PE32+ does not have.
constexpr std::size_t kDirectoriesAt64 = 112;

// Directory tables are walked at most this far; the format has no deeper nesting.
constexpr std::uint32_t kMaxResourceEntries = 1u << 16;

using Directory = PeDataDirectory;

// Takes the lowest four bits first and puts each digit in front of the last: 0x1F gives "F", then
// "1F". The loop tests at its end so that zero gives "0" and not an empty text.
std::string Hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return s;
}

// Reads one image front to back into out_, each step relying on what earlier ones stored. The COFF
// fields give the symbol table that long section names need, the optional header's size gives the
// place of the section table, and the sections turn the RVAs of the export and resource
// directories into file offsets. A reader serves for a single Read, which moves the result out.
class PeReader {
 public:
  explicit PeReader(std::span<const std::uint8_t> file) : in_(file) {}

  PeFile Read() {
    // The bytes "MZ" read as a little-endian number.
    if (in_.U16(0, "the MZ header") != 0x5A4D) ModuleBytes::Fail("not a PE file (bad MZ magic)", 0);
    const std::uint32_t pe = in_.U32(0x3C, "e_lfanew");
    if (std::memcmp(in_.Bytes(pe, 4, "the PE signature").data(), "PE\0\0", 4) != 0)
      ModuleBytes::Fail("bad PE signature", pe);
    out_.machine = in_.U16(pe + 4, "Machine");
    const std::uint16_t sectionCount = in_.U16(pe + 6, "NumberOfSections");
    out_.timeStamp = in_.U32(pe + 8, "TimeDateStamp");
    // Not part of the result; kept for LongName, which finds the string table behind the symbols.
    symbolTable_ = in_.U32(pe + 12, "PointerToSymbolTable");
    symbolCount_ = in_.U32(pe + 16, "NumberOfSymbols");
    const std::uint16_t optionalSize = in_.U16(pe + 20, "SizeOfOptionalHeader");
    out_.characteristics = in_.U16(pe + 22, "Characteristics");

    const std::uint64_t opt = pe + kCoffHeaderSize;
    in_.Bytes(opt, optionalSize, "the optional header");
    const std::uint16_t magic = in_.U16(opt, "the optional header magic");
    if (magic != kPe32PlusMagic && magic != kPe32Magic)
      ModuleBytes::Fail("not a PE32 or PE32+ image (optional header magic 0x" + Hex(magic) + ")", opt);
    out_.optionalMagic = magic;
    const bool plus = magic == kPe32PlusMagic;
    const std::size_t directoriesAt = plus ? kDirectoriesAt64 : kDirectoriesAt32;
    // Makes sure the fixed fields read below belong to the header by its own declared size, and
    // keeps the subtraction in the directory count check from wrapping below zero.
    if (optionalSize < directoriesAt)
      ModuleBytes::Fail(std::string("the optional header is too short for ") + (plus ? "PE32+" : "PE32"), pe + 20);
    out_.entryPoint = in_.U32(opt + 16, "AddressOfEntryPoint");
    out_.imageBase = plus ? in_.U64(opt + 24, "ImageBase") : in_.U32(opt + 28, "ImageBase");
    out_.subsystem = in_.U16(opt + 68, "Subsystem");
    out_.dllCharacteristics = in_.U16(opt + 70, "DllCharacteristics");
    // The count stands in the four bytes just before the directories, at 92 in PE32 and at 108 in
    // PE32+.
    const std::uint32_t directoryCount = in_.U32(opt + directoriesAt - 4, "NumberOfRvaAndSizes");
    // Dividing the room avoids a product that could overflow. A PE32+ header of 240 bytes leaves
    // 128 after the first 112, so 16 directories fit and 17 fail.
    if (directoryCount > (optionalSize - directoriesAt) / 8)
      ModuleBytes::Fail(std::to_string(directoryCount) + " data directories do not fit the optional header",
                        opt + directoriesAt - 4);
    // A header may have room for more than 16 entries; those beyond the array are ignored. Slots
    // never filled stay zero, which the steps below take as an absent directory.
    for (std::uint32_t i = 0; i < directoryCount && i < 16; ++i) {
      const std::uint64_t at = opt + directoriesAt + i * 8;
      directories_[i] = {in_.U32(at, "a data directory"), in_.U32(at + 4, "a data directory"), at};
      out_.directories.push_back(directories_[i]);
    }

    // Placed by the declared header size, not by the number of directories read. This must come
    // before the exports and the version, whose RVAs are resolved through the sections.
    ReadSections(opt + optionalSize, sectionCount);
    ReadCertificateTable();
    if (directories_[kPeExportDirectory].address != 0) ReadExports(directories_[kPeExportDirectory]);
    if (directories_[kPeResourceDirectory].address != 0) ReadVersion(directories_[kPeResourceDirectory]);
    // out_ is a member, so without the move it would be copied.
    return std::move(out_);
  }

 private:
  void ReadSections(std::uint64_t table, std::uint16_t count) {
    in_.Bytes(table, std::uint64_t{count} * kPeSectionHeaderSize, "the section table");
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint64_t at = table + std::uint64_t{i} * kPeSectionHeaderSize;
      // A name of exactly eight bytes has no terminator, so the length is bounded by the field.
      const auto rawName = in_.Bytes(at, 8, "a section name");
      PeSection s;
      s.name.assign(reinterpret_cast<const char*>(rawName.data()),
                    strnlen(reinterpret_cast<const char*>(rawName.data()), 8));
      s.virtualSize = in_.U32(at + 8, "VirtualSize");
      s.virtualAddress = in_.U32(at + 12, "VirtualAddress");
      s.rawSize = in_.U32(at + 16, "SizeOfRawData");
      s.rawOffset = in_.U32(at + 20, "PointerToRawData");
      s.characteristics = in_.U32(at + 36, "Characteristics");
      // A section without raw data, such as one for zeroed memory, may carry any offset, so its
      // place is not checked.
      if (s.rawSize != 0 && !in_.Fits(s.rawOffset, s.rawSize))
        ModuleBytes::Fail("section " + std::to_string(i) + " (" + std::to_string(s.rawSize) +
                              " bytes) lies outside the file of " + std::to_string(in_.size()) + " bytes",
                          at + 20);
      s.name = LongName(s.name, at);
      out_.sections.push_back(std::move(s));
    }
  }

  // "/123": a long name at that offset of the COFF string table, which
  // follows the symbol table (object files; stripped images have none).
  std::string LongName(const std::string& name, std::uint64_t at) const {
    // Without a symbol table there is no string table to look in, so the short form is kept as the
    // name.
    if (name.size() < 2 || name[0] != '/' || symbolTable_ == 0) return name;
    std::uint64_t offset = 0;
    // One character that is not a digit makes it an ordinary name. The field holds at most seven
    // digits after the slash, so the offset cannot overflow.
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return name;
      offset = offset * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    // Each symbol record takes 18 bytes. The count is widened first so that the product cannot
    // wrap at 32 bits.
    const std::uint64_t strings = symbolTable_ + std::uint64_t{symbolCount_} * 18;
    const std::uint32_t stringsSize = in_.U32(strings, "the COFF string table size");
    // Offsets count from the start of the table, whose first four bytes are its size, so no name
    // can begin below 4.
    if (offset < 4 || offset >= stringsSize) ModuleBytes::Fail("a long section name lies outside the string table", at);
    return std::string(in_.CString(strings + offset, strings + stringsSize, "a long section name"));
  }

  void ReadCertificateTable() {
    const Directory d = directories_[kPeCertificateDirectory];
    if (d.address == 0 && d.size == 0) return;
    // The one directory that holds a file offset rather than an RVA.
    if (!in_.Fits(d.address, d.size))
      ModuleBytes::Fail("the certificate table (" + std::to_string(d.size) + " bytes) lies outside the file", d.at);
    // An entry with an address but no size counts as no table, though its offset is still
    // recorded.
    out_.hasCertificateTable = d.size != 0;
    out_.certificateOffset = d.address;
    out_.certificateSize = d.size;
  }

  std::uint64_t Offset(std::uint32_t rva, std::uint64_t length, const char* what, std::uint64_t from) const {
    return out_.FileOffset(rva, length, what, from);
  }

  // The string whose RVA is the 32-bit field at `from`.
  std::string_view StringAt(std::uint64_t from, const char* what) const {
    // A length of 1 asks only that the first character has raw data behind it, since the text's
    // length is not known yet; the terminator is then sought up to the end of the file.
    const std::uint64_t at = Offset(in_.U32(from, what), 1, what, from);
    return in_.CString(at, in_.size(), what);
  }

  void ReadExports(Directory d) {
    const std::uint64_t at = Offset(d.address, 40, "the export directory", d.at);
    PeExports e;
    e.timeStamp = in_.U32(at + 4, "the export time stamp");
    const std::string_view dllName = StringAt(at + 12, "the export DLL name");
    e.dllName.assign(dllName.begin(), dllName.end());
    e.ordinalBase = in_.U32(at + 16, "the ordinal base");
    const std::uint32_t functionCount = in_.U32(at + 20, "NumberOfFunctions");
    const std::uint32_t nameCount = in_.U32(at + 24, "NumberOfNames");
    const std::uint32_t functionsRva = in_.U32(at + 28, "AddressOfFunctions");
    const std::uint32_t namesRva = in_.U32(at + 32, "AddressOfNames");
    const std::uint32_t ordinalsRva = in_.U32(at + 36, "AddressOfNameOrdinals");
    // An empty table may have an RVA of zero, which lies in no section, so its RVA is resolved
    // only when there are entries.
    if (functionCount != 0) {
      const std::uint64_t functions =
          Offset(functionsRva, std::uint64_t{functionCount} * 4, "the export address table", at + 28);
      // The memory the rows will take is declared before the loop grows the vector, because the
      // count comes from the file.
      in_.Hold(std::uint64_t{functionCount} * sizeof(std::uint32_t), at + 20, "the export address table");
      for (std::uint32_t i = 0; i < functionCount; ++i)
        e.functions.push_back(in_.U32(functions + i * 4ull, "an export address"));
    }
    if (nameCount != 0) {
      const std::uint64_t names = Offset(namesRva, std::uint64_t{nameCount} * 4, "the export name table", at + 32);
      const std::uint64_t ordinals =
          Offset(ordinalsRva, std::uint64_t{nameCount} * 2, "the export ordinal table", at + 36);
      // Each name's row: the text (counted as it is read), its string and its ordinal.
      in_.Hold(std::uint64_t{nameCount} * (sizeof(std::string) + sizeof(std::uint16_t)), at + 24,
               "the export name table");
      for (std::uint32_t i = 0; i < nameCount; ++i) {
        e.names.emplace_back(StringAt(names + i * 4ull, "an export name"));
        // The stored value is an index without the ordinal base: with base 5, index 2 means
        // ordinal 7.
        const std::uint16_t index = in_.U16(ordinals + i * 2ull, "an export ordinal");
        // Guarantees that each entry of nameOrdinals can be used to index functions. It also
        // rejects names in a directory with no functions.
        if (index >= functionCount)
          ModuleBytes::Fail("export " + e.names.back() + " names function " + std::to_string(index) + " of " +
                                std::to_string(functionCount),
                            ordinals + i * 2ull);
        e.nameOrdinals.push_back(index);
      }
    }
    out_.exports = std::move(e);
  }

  // One level of a resource directory: the entry with `id`, or the first
  // entry when `id` is empty. Returns the entry's OffsetToData field and its name.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> Entry(std::uint64_t table,
                                                               std::optional<std::uint32_t> id) const {
    const std::uint32_t named = in_.U16(table + 12, "a resource directory");
    const std::uint32_t ids = in_.U16(table + 14, "a resource directory");
    // Two 16-bit counts can add up to 131070, which fits the 32-bit sum, so the limit is tested on
    // the true total.
    if (named + ids > kMaxResourceEntries) ModuleBytes::Fail("a resource directory is too large", table + 12);
    in_.Bytes(table + 16, (named + ids) * 8ull, "a resource directory's entries");
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      const std::uint64_t at = table + 16 + i * 8ull;
      const std::uint32_t name = in_.U32(at, "a resource entry");
      const std::uint32_t data = in_.U32(at + 4, "a resource entry");
      // A named entry has the high bit set and never equals an id.
      if (!id || name == *id) return std::make_pair(data, name);
    }
    // Reached when the id is missing, or when no id was asked for and the directory is empty.
    return std::nullopt;
  }

  // Walks from type to id to language and then to the data entry. Only the type is searched for;
  // the two lower levels take their first entry.
  void ReadVersion(Directory d) {
    const std::uint64_t base = Offset(d.address, 16, "the resource directory", d.at);
    std::uint64_t table = base;
    std::uint32_t name[3] = {};
    std::uint32_t data = 0;
    for (int level = 0; level < 3; ++level) {
      const auto entry = Entry(table, level == 0 ? std::optional<std::uint32_t>(kPeVersionResourceType) : std::nullopt);
      if (!entry) return;  // no version block
      name[level] = entry->second;
      data = entry->first;
      const bool subdirectory = (data & 0x80000000u) != 0;
      // Levels 0 and 1 must point to a further directory and level 2 to data. With the fixed loop
      // count, a tree that points back into itself still ends after three steps.
      if (subdirectory != (level < 2))
        ModuleBytes::Fail("the version resource's directory tree is not three levels deep", table);
      if (subdirectory) {
        // Offsets within the tree count from the start of the resource directory, not from the
        // current table, and the high bit is a flag to be masked off.
        table = base + (data & 0x7FFFFFFFu);
        in_.Bytes(table, 16, "a resource directory");
      }
    }
    const std::uint64_t leaf = base + data;
    // Unlike the offsets that led here, the data entry's own address is an RVA and goes through
    // the sections again.
    const std::uint32_t rva = in_.U32(leaf, "the version resource's data entry");
    const std::uint32_t size = in_.U32(leaf + 4, "the version resource's data entry");
    const std::uint64_t at = Offset(rva, size, "the version block", leaf);
    PeVersionInfo info = detail::ReadVersionBlock(in_, at, size);
    // name[0] is the type that was searched for. If the entry taken for the id is a named one,
    // this is its raw field with the high bit set.
    info.resourceId = name[1];
    info.language = name[2];
    info.size = size;
    out_.version = std::move(info);
  }

  ModuleBytes in_;
  // Filled step by step and also read meanwhile: Offset searches its sections.
  PeFile out_;
  std::uint32_t symbolTable_ = 0;
  std::uint32_t symbolCount_ = 0;
  Directory directories_[16];
};

}  // namespace

const PeSection* PeFile::FindSection(std::string_view name) const noexcept { return detail::FindNamed(sections, name); }

PeDataDirectory PeFile::Directory(std::size_t index) const noexcept {
  return index < directories.size() ? directories[index] : PeDataDirectory{};
}

std::uint64_t PeFile::FileOffset(std::uint32_t rva, std::uint64_t length, const std::string& what,
                                 std::uint64_t from) const {
  for (const PeSection& s : sections) {
    // Either size may be the larger: raw data is padded to the file alignment, while zeroed memory
    // has no raw bytes.
    const std::uint64_t extent = std::max(s.virtualSize, s.rawSize);
    // The first test keeps the unsigned subtraction from wrapping. If sections overlap, the first
    // in the table decides.
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    const std::uint64_t inSection = rva - s.virtualAddress;
    // An RVA in the zeroed tail belongs to the section but has no bytes in the file, so it fails
    // here. Otherwise, with a section at 0x1000 and raw data at 0x400, RVA 0x1010 gives 0x410.
    if (inSection + length > s.rawSize)
      ModuleBytes::Fail(what + " at RVA 0x" + Hex(rva) + " runs past the raw data of section " + s.name, from);
    return s.rawOffset + inSection;
  }
  ModuleBytes::Fail(what + " at RVA 0x" + Hex(rva) + " lies in no section", from);
}

bool IsPeFile(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

PeFile ReadPeFile(std::span<const std::uint8_t> file) {
  return detail::ReadReportingMemory("the PE image", [&] { return PeReader(file).Read(); });
}

std::span<const std::uint8_t> PeSectionBytes(std::span<const std::uint8_t> file, const PeSection& section) {
  // A virtual size of 0x1A0 with 0x200 raw bytes gives 0x1A0 and drops the padding; a virtual size
  // of 0x3000 gives the 0x200 bytes there are.
  const std::uint32_t size =
      section.virtualSize != 0 && section.virtualSize <= section.rawSize ? section.virtualSize : section.rawSize;
  return detail::ModuleBytes(file).Bytes(section.rawOffset, size, "a section");
}

bool PeSectionsBeforeContract(const std::vector<PeSection>& sections) noexcept {
  const auto named = [&](std::string_view name) {
    return std::any_of(sections.begin(), sections.end(), [&](const PeSection& s) { return s.name == name; });
  };
  // Both names must be present, in whatever order; a resource section alone does not suffice.
  return named(kResourceSectionName) && named(".CRT");
}

bool IsPeModuleBeforeContract(std::span<const std::uint8_t> file) noexcept {
  try {
    // The two-byte test comes first, so a file of another kind is turned away without a parse. The
    // function is noexcept, so an error thrown by the parse has to be caught here or it would end
    // the program.
    return IsPeFile(file) && PeSectionsBeforeContract(ReadPeFile(file).sections);
  } catch (...) {
    return false;
  }
}

}  // namespace vistrelle
