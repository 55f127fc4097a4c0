/*
 * Builds small resource sections in memory with the authoring code and parses them with
 * ResourceSection, which holds writer and parser to one layout. TwoResources puts the package
 * entry ahead of the name entry, and the tests then check entry offsets, lookup by name and
 * rejection. The damage test alters or shortens a good section and expects the constructor itself
 * to throw, before any lookup.
 */
#include "format/resource_section/resource_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "authoring/pack/clip_resource_section.hpp"

namespace vistrelle {
namespace {

// The span borrows the text, so the characters behind s must outlive its use.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> TwoResources(std::string_view package, std::string_view name) {
  return ClipResourceSection(name, Bytes(package));
}

TEST(ResourceSection, AreaLaysEntriesBackToBackInRowOrder) {
  const std::string package(1000, 'p');
  const std::string name = "小狐狸跳舞";
  const std::vector<std::uint8_t> bytes = TwoResources(package, name);
  const ResourceSection section(bytes);
  ASSERT_EQ(section.entries().size(), 2u);
  EXPECT_EQ(section.entries()[0].name, kPackageResourceName);
  EXPECT_EQ(section.entries()[0].areaOffset, 0u);
  // An entry is a 4-byte length plus its data, so the second starts at 1004 with no padding
  // between.
  EXPECT_EQ(section.entries()[1].areaOffset, 4u + 1000u);
  // The five characters take 3 UTF-8 bytes each: a 15-byte name, and 1023 bytes in all.
  EXPECT_EQ(section.area().size(), 4u + 1000u + 4u + 15u);
  const std::uint8_t* nameLength = section.area().data() + 1004;
  EXPECT_EQ(nameLength[0], 15);
  EXPECT_EQ(nameLength[1] | nameLength[2] | nameLength[3], 0);
  const ResourceEntry* found = section.Find(kNameResourceName);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found->data.begin(), found->data.end()), name);
  EXPECT_EQ(found->flags, kResourcePublic);
}

TEST(ResourceSection, LookupIsExact) {
  const std::vector<std::uint8_t> bytes = TwoResources("pkg", "n");
  const ResourceSection section(bytes);
  for (const char* miss : {"dlltemplate.images.name", "DllTemplate.Images.Name", "DllTemplate.Images.name ",
                           " DllTemplate.Images.name", "DllTemplate.Images.nam", "Images.name", ""})
    EXPECT_EQ(section.Find(miss), nullptr) << miss;
  EXPECT_NE(section.Find("DllTemplate.Images.lzma"), nullptr);
}

TEST(ResourceSection, RefusesDamage) {
  const std::vector<std::uint8_t> good = TwoResources("package", "name");
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // Offsets into the section: header (0..19), first row (20..), area at 20 + rows.
  const std::vector<Case> cases = {
      {"magic", 0, 'X'},         {"row count", 8, 200},         {"area offset", 13, 0x10},
      {"area length", 16, 0xFF}, {"first entry offset", 20, 1}, {"name length", 28, 0xEE},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    // Each case starts from a fresh copy, so a refusal comes from this one byte.
    bad[c.at] = c.value;
    EXPECT_THROW(ResourceSection{bad}, Error) << c.name;
  }
  // Nothing at all, one byte less than the 20-byte header, and one byte less than the whole
  // section.
  for (std::size_t cut : {std::size_t{0}, std::size_t{19}, good.size() - 1}) {
    const std::vector<std::uint8_t> shortened(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      ResourceSection{shortened};
      ADD_FAILURE() << "accepted a section cut to " << cut;
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::Resource);
      EXPECT_TRUE(e.offset().has_value());
    }
  }
}

}  // namespace
}  // namespace vistrelle
