// The JSON readers that build a tree refuse nesting past kMaxJsonDepth
// before the JSON library sees the text: 300,000 brackets (600 KB) are a
// refusal that names the limit, not a stack overflow. (The frame table is
// read through events against its schema, which refuses any nesting the
// schema does not have at its first bracket.)
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "authoring/import/artwork_import.hpp"
#include "authoring/pack/pack_clip.hpp"
#include "common/error.hpp"
#include "common/json_depth.hpp"
#include "authoring/import/sprite_sheet_import.hpp"

namespace vistrelle::test {
namespace {

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, EveryReaderRefusesDeepNestingBeforeParsing) {
  const Image sheet{1, 1, std::vector<std::uint8_t>(4, 0)};
  const struct {
    const char* name;
    std::function<void(const std::string&)> read;
    Layer layer;
  } readers[] = {
      {"settings", [](const std::string& t) { (void)ParseClipSettings(t); }, Layer::Clip},
      {"sprite sheet", [&](const std::string& t) { (void)ImportSpriteSheet(t, sheet, std::nullopt); }, Layer::Clip},
      {"Piskel",
       [](const std::string& t) {
         (void)ImportPiskel({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
       },
       Layer::Clip},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    for (const std::string& text : {R"({"Frames":)" + Nested(300'000) + "}", Nested(kMaxJsonDepth + 1),
                                    R"({"a":[{"b":)" + Nested(kMaxJsonDepth) + "}]}"}) {
      try {
        reader.read(text);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.layer(), reader.layer);
        EXPECT_TRUE(e.overLimit()) << e.what();
        EXPECT_NE(std::string(e.what()).find("nest deeper than 64"), std::string::npos) << e.what();
      }
    }
  }
  // A too deep file passed as frames is taken for a sheet, so its refusal is the depth.
  EXPECT_TRUE(LooksLikeSpriteSheet(Nested(300'000)));
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  const struct {
    std::string text;
    bool refused;
    std::size_t offset;
  } cases[] = {
      {Nested(kMaxJsonDepth), false, 0},
      {Nested(kMaxJsonDepth + 1), true, kMaxJsonDepth},
      {"[" + std::string(R"("[[[[\"[[[")") + "]", false, 0},                // quotes escaped inside the string
      {R"(["\\")" + Nested(kMaxJsonDepth) + "]", true, kMaxJsonDepth + 4},  // an escaped backslash ends it
      {std::string(40, '{') + std::string(40, '['), true, 64},
      {"]]]]" + Nested(kMaxJsonDepth), false, 0},  // stray closers never go below zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    try {
      CheckJsonDepth(c.text, Layer::Clip, "test");
      EXPECT_FALSE(c.refused);
    } catch (const Error& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(e.offset(), c.offset);
    }
  }
}

}  // namespace
}  // namespace vistrelle::test
