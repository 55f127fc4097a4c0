// Assemblies read as bytes: the runtime header, the metadata and the
// resource rows, never loaded or run.
#include "module/assembly/assembly_file.hpp"

#include <algorithm>

#include "module/assembly/custom_attribute.hpp"
#include "module/assembly/metadata_root.hpp"
#include "module/assembly/metadata_tables.hpp"
#include "module/common/module_bytes.hpp"

namespace vistrelle {

namespace {

using detail::MetaTable;
using detail::ModuleBytes;

constexpr std::uint32_t kRuntimeHeaderSize = 72;
constexpr std::uint32_t kAssemblyRefFullKey = 0x0001;  // PublicKeyOrToken holds the key, not its token
constexpr std::size_t kTokenSize = 8;

// Table 0x26 File and 0x23 AssemblyRef, as the Implementation index names them.
constexpr std::uint8_t kFileTable = 0x26;
constexpr std::uint8_t kAssemblyRefTable = 0x23;

// Reads one assembly through a single call of Read, which fills out_ step by step and then moves
// it out, so an instance serves once. The row helpers Cell, String and Blob work only after Read
// has set the heaps and layout_.
class AssemblyReader {
 public:
  explicit AssemblyReader(std::span<const std::uint8_t> file) : in_(file) {}

  AssemblyFile Read() {
    out_.pe = ReadPeFile(in_.all());
    const PeDataDirectory runtime = out_.pe.Directory(kPeRuntimeHeaderDirectory);
    if (runtime.address == 0) ModuleBytes::Fail("the image has no runtime header (data directory 14)", runtime.at);
    // The directory gives an RVA, so it is mapped to a file offset first; the field offsets added
    // to it below count from the header's start.
    const std::uint64_t header =
        out_.pe.FileOffset(runtime.address, kRuntimeHeaderSize, "the runtime header", runtime.at);
    const std::uint32_t cb = in_.U32(header, "the runtime header size");
    // Only a smaller size is refused; a larger one passes, and its extra bytes are not looked at.
    if (cb < kRuntimeHeaderSize)
      ModuleBytes::Fail("the runtime header is " + std::to_string(cb) + " bytes, not 72", header);
    out_.runtimeMajor = in_.U16(header + 4, "the runtime version");
    out_.runtimeMinor = in_.U16(header + 6, "the runtime version");
    const std::uint32_t metadataRva = in_.U32(header + 8, "the metadata RVA");
    const std::uint32_t metadataSize = in_.U32(header + 12, "the metadata size");
    out_.runtimeFlags = in_.U32(header + 16, "the runtime flags");
    const std::uint32_t resourcesRva = in_.U32(header + 24, "the resources RVA");
    out_.resourceAreaSize = in_.U32(header + 28, "the resources size");

    const std::uint64_t metadata = out_.pe.FileOffset(metadataRva, metadataSize, "the metadata", header + 8);
    const detail::MetadataRoot root = detail::ReadMetadataRoot(in_, metadata, metadataSize);
    out_.metadataVersion = root.version;
    for (const detail::MetadataStream& s : root.streams) out_.streams.push_back(s.name);
    const detail::MetadataStream* tables = root.Find("#~");
    // Just one tables stream may be present. With #- alone it is taken and compressedTables is
    // cleared; with both, nothing tells which one holds the real rows, so the read fails.
    if (const detail::MetadataStream* uncompressed = root.Find("#-")) {
      if (tables) ModuleBytes::Fail("the metadata has both a #~ and a #- stream", uncompressed->at);
      tables = uncompressed;
      out_.compressedTables = false;
    }
    if (!tables) ModuleBytes::Fail("the metadata has no tables stream (#~ or #-)", metadata);
    // Find gives null for an absent stream, and the heaps are built from that too; only the tables
    // stream is required here.
    strings_ = detail::StringHeap(in_, root.Find("#Strings"));
    blobs_ = detail::BlobHeap(in_, root.Find("#Blob"));
    guids_ = detail::GuidHeap(in_, root.Find("#GUID"));
    layout_.emplace(in_, tables->at, tables->size);

    if (resourcesRva != 0 || out_.resourceAreaSize != 0)
      out_.resourceAreaOffset =
          out_.pe.FileOffset(resourcesRva, out_.resourceAreaSize, "the resource area", header + 24);
    // The order matters in one place: ReadResources checks and names other assemblies through
    // out_.references, so ReadReferences must have run before it.
    ReadModule();
    ReadAssembly();
    ReadReferences();
    ReadAttributes();
    ReadResources();
    // A member is not moved implicitly on return, so without std::move the whole result would be
    // copied.
    return std::move(out_);
  }

 private:
  // Rows and columns count from 0 here, while the rows in coded indexes count from 1, so callers
  // subtract 1 from those first.
  std::uint32_t Cell(MetaTable t, std::uint32_t row, std::size_t column) const {
    return layout_->Read(in_, t, row, column);
  }
  // Gives the place of the cell, not its value, so that an error can point at the field that
  // caused it.
  std::uint64_t CellAt(MetaTable t, std::uint32_t row, std::size_t column) const {
    return layout_->Cell(t, row, column);
  }
  std::string_view String(MetaTable t, std::uint32_t row, std::size_t column) const {
    return strings_.At(Cell(t, row, column), CellAt(t, row, column));
  }
  std::span<const std::uint8_t> Blob(MetaTable t, std::uint32_t row, std::size_t column) const {
    return blobs_.At(Cell(t, row, column), CellAt(t, row, column));
  }
  // The four parts lie in neighbouring columns from first on: AssemblyRef starts with them at 0,
  // while Assembly has its hash algorithm there and starts them at 1.
  AssemblyVersion Version(MetaTable t, std::uint32_t row, std::size_t first) const {
    return {static_cast<std::uint16_t>(Cell(t, row, first)), static_cast<std::uint16_t>(Cell(t, row, first + 1)),
            static_cast<std::uint16_t>(Cell(t, row, first + 2)), static_cast<std::uint16_t>(Cell(t, row, first + 3))};
  }

  // Hashing a key is the one step whose cost a file could multiply (rows
  // naming one large key); the work stays within the file's size.
  std::optional<PublicKeyToken> TokenOf(std::span<const std::uint8_t> key) {
    // hashed_ never exceeds the file's size, so the subtraction cannot wrap. In a file of 1000
    // bytes a 600-byte key is hashed once; a second row naming it finds 400 left and gets no
    // token, which is not an error.
    if (key.empty() || key.size() > in_.size() - hashed_) return std::nullopt;
    hashed_ += key.size();
    return MakePublicKeyToken(key);
  }

  void ReadModule() {
    if (layout_->Rows(MetaTable::Module) != 1)
      ModuleBytes::Fail("the Module table has " + std::to_string(layout_->Rows(MetaTable::Module)) + " rows, not 1",
                        CellAt(MetaTable::Module, 0, 0));
    out_.moduleName = std::string(String(MetaTable::Module, 0, 1));
    // The GUID is not kept, so this call matters only through what the lookup itself refuses.
    guids_.At(Cell(MetaTable::Module, 0, 2), CellAt(MetaTable::Module, 0, 2));
  }

  void ReadAssembly() {
    const std::uint32_t rows = layout_->Rows(MetaTable::Assembly);
    // An image without an Assembly row is accepted; out_.assembly is then left untouched.
    if (rows == 0) return;
    if (rows > 1)
      ModuleBytes::Fail("the Assembly table has " + std::to_string(rows) + " rows", CellAt(MetaTable::Assembly, 1, 0));
    AssemblyIdentity a;
    a.hashAlgorithm = Cell(MetaTable::Assembly, 0, 0);
    a.version = Version(MetaTable::Assembly, 0, 1);
    a.flags = Cell(MetaTable::Assembly, 0, 5);
    const auto key = Blob(MetaTable::Assembly, 0, 6);
    a.publicKey.assign(key.begin(), key.end());
    a.publicKeyToken = TokenOf(key);
    a.name = std::string(String(MetaTable::Assembly, 0, 7));
    a.culture = std::string(String(MetaTable::Assembly, 0, 8));
    out_.assembly = std::move(a);
  }

  void ReadReferences() {
    const std::uint32_t rows = layout_->Rows(MetaTable::AssemblyRef);
    // The product is taken in 64 bits so that a huge row count cannot wrap, and Hold sees it
    // before reserve asks for the memory.
    in_.Hold(std::uint64_t{rows} * sizeof(AssemblyReference), CellAt(MetaTable::AssemblyRef, 0, 0),
             "the assembly references");
    out_.references.reserve(rows);
    for (std::uint32_t i = 0; i < rows; ++i) {
      AssemblyReference r;
      r.version = Version(MetaTable::AssemblyRef, i, 0);
      r.flags = Cell(MetaTable::AssemblyRef, i, 4);
      const auto key = Blob(MetaTable::AssemblyRef, i, 5);
      // The flag decides what the blob means: set, it is a full key to be hashed; clear, eight
      // bytes are the token itself and an empty blob means no token. Any other length, say 20, is
      // refused.
      if ((r.flags & kAssemblyRefFullKey) != 0) {
        r.publicKeyToken = TokenOf(key);
      } else if (key.size() == kTokenSize) {
        // The optional must hold an array before the copy can write into it; the size test above
        // makes the eight bytes fit exactly.
        r.publicKeyToken.emplace();
        std::copy(key.begin(), key.end(), r.publicKeyToken->begin());
      } else if (!key.empty()) {
        throw Error(Layer::ModuleFile,
                    "assembly reference " + std::to_string(i + 1) + " has a token of " + std::to_string(key.size()) +
                        " bytes",
                    CellAt(MetaTable::AssemblyRef, i, 5), i + 1);
      }
      r.name = std::string(String(MetaTable::AssemblyRef, i, 6));
      r.culture = std::string(String(MetaTable::AssemblyRef, i, 7));
      out_.references.push_back(std::move(r));
    }
  }

  // The attributes whose owner is the Assembly row; a constructor named
  // through a member reference gives the attribute's type by name.
  void ReadAttributes() {
    constexpr std::uint8_t kMethodDefTable = 0x06;
    const std::uint32_t rows = layout_->Rows(MetaTable::CustomAttribute);
    for (std::uint32_t i = 0; i < rows; ++i) {
      const detail::CodedTarget parent =
          detail::DecodeCoded(detail::CodedIndex::HasCustomAttribute, Cell(MetaTable::CustomAttribute, i, 0));
      // Coded rows count from 1, and ReadAssembly lets at most one row through, so 1 is the only
      // owner wanted. Attributes of other owners are passed over before their constructor or value
      // is read.
      if (parent.table != static_cast<std::uint8_t>(MetaTable::Assembly) || parent.row != 1) continue;
      const detail::CodedTarget ctor =
          detail::DecodeCoded(detail::CodedIndex::CustomAttributeType, Cell(MetaTable::CustomAttribute, i, 1));
      const std::uint64_t ctorAt = CellAt(MetaTable::CustomAttribute, i, 1);
      const auto fail = [&](const std::string& what) {
        throw Error(Layer::ModuleFile, "custom attribute " + std::to_string(i + 1) + ": " + what, ctorAt, i + 1);
      };
      // How many attributes belong to the assembly is not known beforehand, so each is accounted
      // for as it is met rather than all at once.
      in_.Hold(sizeof(AssemblyAttribute), ctorAt, "a custom attribute");
      AssemblyAttribute a;
      std::span<const std::uint8_t> signature;
      if (ctor.table == static_cast<std::uint8_t>(MetaTable::MemberRef)) {
        // Row 0 names nothing and must be refused before the subtraction below would wrap. With 3
        // rows, 1 to 3 pass and become 0 to 2.
        if (ctor.row == 0 || ctor.row > layout_->Rows(MetaTable::MemberRef)) fail("its constructor is not there");
        const std::uint32_t member = ctor.row - 1;
        signature = Blob(MetaTable::MemberRef, member, 2);
        const detail::CodedTarget type =
            detail::DecodeCoded(detail::CodedIndex::MemberRefParent, Cell(MetaTable::MemberRef, member, 0));
        // For a parent in another table the type is not filled in, but the signature is already
        // taken, so the arguments are still decoded below.
        if (type.table == static_cast<std::uint8_t>(MetaTable::TypeRef)) {
          if (type.row == 0 || type.row > layout_->Rows(MetaTable::TypeRef)) fail("its type is not there");
          const std::string_view space = String(MetaTable::TypeRef, type.row - 1, 2);
          const std::string_view name = String(MetaTable::TypeRef, type.row - 1, 1);
          // "System" and "ObsoleteAttribute" give "System.ObsoleteAttribute"; a type without a
          // namespace gets no leading dot.
          a.type = std::string(space) + (space.empty() ? "" : ".") + std::string(name);
        }
      } else if (ctor.table == kMethodDefTable) {
        a.type = "(a type of this assembly)";
        // The signature stays empty on this path, so the value is not decoded below and the
        // attribute is marked as incomplete.
        a.complete = false;
      } else {
        fail("its constructor is neither a method nor a member reference");
      }
      const auto value = Blob(MetaTable::CustomAttribute, i, 2);
      if (value.empty()) a.complete = false;
      if (!signature.empty() && !value.empty()) {
        // The blob's file position is recovered by pointer subtraction, which works only while
        // Blob returns a view into the file's own bytes, not a copy.
        const auto blobAt = static_cast<std::uint64_t>(value.data() - in_.all().data());
        detail::AttributeValue decoded = detail::DecodeAttributeValue(in_, signature, value, blobAt);
        a.arguments = std::move(decoded.arguments);
        a.named = std::move(decoded.named);
        a.complete = a.complete && decoded.complete;
      }
      out_.attributes.push_back(std::move(a));
    }
  }

  void ReadResources() {
    const std::uint32_t rows = layout_->Rows(MetaTable::ManifestResource);
    const std::span<const std::uint8_t> area =
        in_.Bytes(out_.resourceAreaOffset, out_.resourceAreaSize, "the resource area");
    // The rows, and their names' places in the check for repeats.
    in_.Hold(std::uint64_t{rows} * (sizeof(ManifestResource) + sizeof(std::string_view) + sizeof(std::size_t)),
             CellAt(MetaTable::ManifestResource, 0, 0), "the resource rows");
    out_.resources.reserve(rows);
    std::vector<std::string_view> names;
    names.reserve(rows);
    for (std::uint32_t i = 0; i < rows; ++i) {
      const std::uint64_t rowAt = CellAt(MetaTable::ManifestResource, i, 0);
      const auto fail = [&](const std::string& what, std::uint64_t at) {
        throw Error(Layer::ModuleFile, "resource row " + std::to_string(i + 1) + ": " + what, at, i + 1);
      };
      ManifestResource r;
      r.offset = Cell(MetaTable::ManifestResource, i, 0);
      r.flags = Cell(MetaTable::ManifestResource, i, 1);
      const std::string_view name = String(MetaTable::ManifestResource, i, 2);
      r.name = std::string(name);
      const detail::CodedTarget impl =
          detail::DecodeCoded(detail::CodedIndex::Implementation, Cell(MetaTable::ManifestResource, i, 3));
      const std::uint64_t implAt = CellAt(MetaTable::ManifestResource, i, 3);
      // A zero row is the null index, whatever its table, and means the data lies in this file.
      if (impl.row == 0) {
        // In this file: the entry's length field, then that many bytes, all in the area.
        if (r.offset > area.size() || area.size() - r.offset < 4)
          fail("its entry at " + std::to_string(r.offset) + " lies past the resource area of " +
                   std::to_string(area.size()) + " bytes",
               rowAt);
        const std::uint32_t length = in_.U32(out_.resourceAreaOffset + r.offset, "a resource length");
        // The check above proved that the offset and the four length bytes fit, so this cannot
        // wrap. In an area of 100 bytes, an entry at 90 may hold at most 6.
        if (length > area.size() - r.offset - 4)
          fail("its " + std::to_string(length) + " bytes run past the resource area",
               out_.resourceAreaOffset + r.offset);
        // This is a view, not a copy, so the bytes handed to ReadAssemblyFile must outlive the
        // result.
        r.data = area.subspan(r.offset + 4, length);
      } else if (impl.table == kFileTable) {
        // Row 0 was dealt with above, so only the upper bound is left to check before 1 is
        // subtracted.
        if (impl.row > layout_->Rows(MetaTable::File))
          fail("it names File row " + std::to_string(impl.row) + ", which is not there", implAt);
        r.place = ResourcePlace::OtherFile;
        r.placeName = std::string(String(MetaTable::File, impl.row - 1, 1));
      } else if (impl.table == kAssemblyRefTable) {
        if (impl.row > out_.references.size())
          fail("it names assembly reference " + std::to_string(impl.row) + ", which is not there", implAt);
        r.place = ResourcePlace::OtherAssembly;
        r.placeName = out_.references[impl.row - 1].name;
        // This name is copied from a reference instead of being read through String, and many rows
        // may name the same reference, so its length is counted for each.
        in_.CountName(r.placeName.size(), implAt);
      } else {
        // An index into another table is not refused: the row is kept, without data or a place
        // name.
        r.place = ResourcePlace::Unknown;
      }
      // The view from String is kept rather than one of r.name, whose characters may move with r
      // on the next line.
      names.push_back(name);
      out_.resources.push_back(std::move(r));
    }
    // Names must be unique for a lookup by name to mean anything.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting row numbers brings equal names together without disturbing the rows, and stability
    // keeps the earlier row first. Names b, a, b give the order 1, 0, 2, so the repeat is reported
    // at the third row.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    for (std::size_t k = 1; k < order.size(); ++k)
      if (names[order[k]] == names[order[k - 1]]) {
        const auto row = static_cast<std::uint32_t>(order[k]);
        throw Error(Layer::ModuleFile, "resource name \"" + std::string(names[row]) + "\" occurs twice",
                    CellAt(MetaTable::ManifestResource, row, 2), row + 1);
      }
  }

  ModuleBytes in_;
  AssemblyFile out_;
  // Optional because a layout can be built only once the tables stream has been found.
  std::optional<detail::TablesLayout> layout_;
  detail::StringHeap strings_;
  detail::BlobHeap blobs_;
  detail::GuidHeap guids_;
  // The key bytes hashed so far, over all rows; TokenOf keeps the sum within the file's size.
  std::uint64_t hashed_ = 0;
};

}  // namespace

std::string AssemblyVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
         std::to_string(revision);
}

// Names are compared exactly, and the first match wins. The pointer leads into resources, so it
// lasts only as long as that vector is unchanged; null means no such name.
const ManifestResource* AssemblyFile::FindResource(std::string_view name) const noexcept {
  for (const ManifestResource& r : resources)
    if (r.name == name) return &r;
  return nullptr;
}

// A quick probe that refuses nothing by exception: it tells only that the directory entry has an
// address, so ReadAssemblyFile may still reject the same bytes.
bool HasRuntimeHeader(std::span<const std::uint8_t> bytes) noexcept {
  const ModuleBytes in(bytes);
  // A read that does not fit gives 0, which fails each test below, so a truncated file ends as
  // false.
  const auto u16 = [&](std::uint64_t at) { return in.Fits(at, 2) ? detail::LoadU16(bytes.data() + at) : 0u; };
  const auto u32 = [&](std::uint64_t at) { return in.Fits(at, 4) ? detail::LoadU32(bytes.data() + at) : 0u; };
  if (u16(0) != 0x5A4D) return false;
  // Held in 64 bits so that adding to a large 32-bit offset cannot wrap back into the file.
  const std::uint64_t pe = u32(0x3C);
  if (u32(pe) != 0x00004550) return false;  // "PE\0\0"
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const std::uint64_t opt = pe + 24;
  const std::uint32_t magic = u16(opt);
  const std::uint64_t directories = magic == kPe32PlusMagic ? 112 : magic == kPe32Magic ? 96 : 0;
  // The directory count is the field just before the directories, and index 14 needs a count of at
  // least 15. An unknown magic leaves directories at 0 and ends here too.
  if (directories == 0 || u32(opt + directories - 4) <= kPeRuntimeHeaderDirectory) return false;
  // Each entry is 8 bytes with its address first, so in a PE32+ image this reads at 112 + 14 * 8 =
  // 224 from the optional header.
  return u32(opt + directories + kPeRuntimeHeaderDirectory * 8) != 0;
}

AssemblyFile ReadAssemblyFile(std::span<const std::uint8_t> file) {
  return detail::ReadReportingMemory("the assembly", [&] { return AssemblyReader(file).Read(); });
}

}  // namespace vistrelle
