/*
 * Parses a version block into its fixed part, block keys, translations and string tables.
 * ReadVersionBlock reads the root node, then walks down with nested Children calls whose callbacks
 * fill one PeVersionInfo. ReadNode decodes a node's header and works out where its value and
 * children begin, and Text turns UTF-16 into UTF-8 for keys and values alike. Offsets are file
 * offsets throughout, while alignment is counted from the block's start. Each node must end within
 * its parent, so a damaged length cannot lead the walk outside the block.
 */
#include "module/version_block/pe_version.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace vistrelle::detail {

namespace {


// Nodes nest three deep at most (root, StringFileInfo, table, string).
constexpr int kMaxDepth = 4;

// Picks the sequence length from the code point's size: U+00E9 becomes C3 A9. Surrogates are not
// checked here, since Text has already refused unpaired ones and joined the pairs.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class VersionReader {
 public:
  VersionReader(const ModuleBytes& in, std::uint64_t start) : in_(in), start_(start) {}

  // Positions are absolute file offsets, not relative to the node. valueLength is kept as stored,
  // so its unit depends on type: characters for text, bytes for binary.
  struct Node {
    std::uint64_t end = 0;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key;
    std::uint64_t valueAt = 0;
    std::uint64_t childrenAt = 0;
  };

  // The node at `at`, which must end by `limit`; nullopt for zero padding.
  std::optional<Node> ReadNode(std::uint64_t at, std::uint64_t limit) const {
    const std::uint16_t length = in_.U16(at, "a version node's length");
    if (length == 0) return std::nullopt;
    // Six bytes hold the three 16-bit header fields. Requiring at least that many also guarantees
    // that a walk over siblings moves forward.
    if (length < 6 || at + length > limit)
      ModuleBytes::Fail("a version node of " + std::to_string(length) + " bytes runs past its parent", at);
    Node n;
    n.end = at + length;
    n.valueLength = in_.U16(at + 2, "a version node's value length");
    n.type = in_.U16(at + 4, "a version node's type");
    std::uint64_t keyEnd = 0;
    n.key = Text(at + 6, n.end, &keyEnd, true, "a version node's key");
    // For a block at 0x102 and a key ending at 0x128, the distance 38 rounds up to 40, so the
    // value starts at 0x12A.
    n.valueAt = Align(keyEnd);
    // A text value of 5 characters takes 10 bytes. Only binary values must fit the node; an
    // oversized text count is tolerated here and clamped below.
    const std::uint64_t valueBytes = n.type == kVersionTextValue ? n.valueLength * 2ull : n.valueLength;
    if (n.type != kVersionTextValue && n.valueAt + valueBytes > n.end)
      ModuleBytes::Fail("the value of version node \"" + n.key + "\" runs past the node", at + 2);
    // Some writers count a text value in bytes, not characters: stay within the node.
    n.childrenAt = std::min(Align(n.valueAt + valueBytes), n.end);
    return n;
  }

  // UTF-16LE up to a terminator (required when `terminated`) or `end`.
  std::string Text(std::uint64_t at, std::uint64_t end, std::uint64_t* after, bool terminated, const char* what) const {
    std::string out;
    std::uint64_t p = at;
    for (;;) {
      if (p + 2 > end) {
        if (terminated) ModuleBytes::Fail(std::string(what) + " has no terminator", at);
        break;
      }
      std::uint32_t unit = in_.U16(p, what);
      p += 2;
      if (unit == 0) break;
      if (unit >= 0xDC00 && unit <= 0xDFFF) ModuleBytes::Fail(std::string(what) + " is not valid UTF-16", p - 2);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // With no room for a second unit, low becomes 0, which falls outside the range tested
        // next, so a cut-off pair is refused like a wrong one.
        const std::uint32_t low = p + 2 <= end ? in_.U16(p, what) : 0;
        if (low < 0xDC00 || low > 0xDFFF) ModuleBytes::Fail(std::string(what) + " is not valid UTF-16", p - 2);
        p += 2;
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      AppendUtf8(out, unit);
    }
    if (after) *after = p;
    return out;
  }

  // Children start on 32-bit boundaries counted from the block's start.
  std::uint64_t Align(std::uint64_t at) const { return start_ + ((at - start_ + 3) & ~std::uint64_t{3}); }

  // Calls visit for each direct child in stored order; going deeper is left to the callback. A
  // zero length ends the list, and fewer than six leftover bytes are ignored as too short for a
  // header.
  template <class Visit>
  void Children(const Node& parent, int depth, Visit visit) const {
    if (depth > kMaxDepth) ModuleBytes::Fail("the version block nests too deep", parent.childrenAt);
    for (std::uint64_t at = parent.childrenAt; at + 6 <= parent.end;) {
      const std::optional<Node> child = ReadNode(at, parent.end);
      if (!child) break;
      visit(*child);
      at = Align(child->end);
    }
  }

 private:
  // Held by reference, so the bytes must outlive the reader.
  const ModuleBytes& in_;
  std::uint64_t start_;
};

}  // namespace

PeVersionInfo ReadVersionBlock(const ModuleBytes& in, std::uint64_t at, std::uint32_t size) {
  in.Bytes(at, size, "the version block");
  const VersionReader r(in, at);
  const std::optional<VersionReader::Node> root = r.ReadNode(at, at + size);
  if (!root) ModuleBytes::Fail("the version block is empty", at);
  if (root->key != "VS_VERSION_INFO") ModuleBytes::Fail("the version block's key is \"" + root->key + "\"", at + 6);
  PeVersionInfo info;
  if (root->valueLength != 0) {
    if (root->valueLength != kVersionFixedSize)
      ModuleBytes::Fail("the fixed version part is " + std::to_string(root->valueLength) + " bytes, not 52", at + 2);
    std::uint32_t f[13];
    // Thirteen 32-bit words make up the 52 bytes required above. A root with value length 0 skips
    // this step and leaves info.fixed unset.
    for (std::size_t i = 0; i < 13; ++i) f[i] = in.U32(root->valueAt + i * 4, "the fixed version part");
    info.fixed = PeFixedVersion{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
  }
  r.Children(*root, 1, [&](const VersionReader::Node& block) {
    // Every child's key is recorded, including blocks of other kinds whose contents are not read.
    info.blocks.push_back(block.key);
    if (block.key == "VarFileInfo") {
      r.Children(block, 2, [&](const VersionReader::Node& var) {
        if (var.key != "Translation") return;
        // Each translation is a language and a code page, 4 bytes together. A value of 10 bytes
        // yields two pairs and the last 2 bytes are skipped.
        for (std::uint64_t p = var.valueAt; p + 4 <= var.valueAt + var.valueLength; p += 4)
          info.translations.emplace_back(in.U16(p, "a translation"), in.U16(p + 2, "a translation"));
      });
    } else if (block.key == "StringFileInfo") {
      r.Children(block, 2, [&](const VersionReader::Node& table) {
        PeStringTable t;
        t.key = table.key;
        r.Children(table, 3, [&](const VersionReader::Node& s) {
          // The text is bounded by the node's end and not by its value length, so it reads the
          // same whether the writer counted bytes or characters. When alignment puts the value
          // past the node's end, the string is empty.
          t.strings.emplace_back(s.key, r.Text(s.valueAt, s.end, nullptr, false, "a version string"));
        });
        info.stringTables.push_back(std::move(t));
      });
    }
  });
  return info;
}

}  // namespace vistrelle::detail
