/*
 * Checks that a clip's frame table is written in one exact text layout and read back by member
 * name, with broken tables refused. A small builder makes a valid table, WriteConfig turns it into
 * text and ParseConfig returns an equal ClipConfig. The refusal tests feed ParseConfig hand-made
 * JSON and compare the layer and part of the message of the Error it throws. The last two tests
 * cover size: the cap on frames, and texts of millions of brackets.
 */
#include "format/image_set/clip_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "format/image_set/config_writer.hpp"

namespace vistrelle {
namespace {

// Frames are numbered from 1, the image name repeats the number, and the delay is 80. The repeat
// offsets and the layer keep ClipConfig's own initial values, which the layout test expects to be
// written as 0.
ClipConfig DefaultLikeConfig(int frames = 10) {
  ClipConfig c;
  c.maxSizeH = 300;
  c.maxSizeW = 300;
  for (int i = 1; i <= frames; ++i) c.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
  return c;
}

// The piece after the last break is pushed before the loop ends, so n breaks give n + 1 lines. An
// empty text gives one empty line, and a text that ended in CR LF would give an empty last line.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

TEST(ClipConfig, StoredFormOfTheDefaultTable) {
  const std::string text = WriteConfig(DefaultLikeConfig());
  EXPECT_EQ(text.size(), 1212u);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  // Every line break is CR LF: no bare LF or CR anywhere.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  const std::vector<std::string> lines = SplitCrLf(text);
  // Seven head lines, seven lines for each of the ten frames and two closing lines. The test stops
  // here on a mismatch because the table below indexes into these lines.
  ASSERT_EQ(lines.size(), 79u);
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {1, "{"},
      {2, "  \"MaxSize_H\": 300,"},
      {3, "  \"MaxSize_W\": 300,"},
      {4, "  \"Repeat_Offset_X\": 0,"},
      {5, "  \"Repeat_Offset_Y\": 0,"},
      {6, "  \"Layer\": 0,"},
      {7, "  \"Frames\": ["},
      {8, "    {"},
      {9, "      \"Frame\": 1,"},
      {10, "      \"Image\": \"1.png\","},
      {11, "      \"X\": 0,"},
      {12, "      \"Y\": 0,"},
      {13, "      \"Delay\": 80"},
      {14, "    },"},
      {72, "      \"Frame\": 10,"},
      {73, "      \"Image\": \"10.png\","},
      {77, "    }"},
      {78, "  ]"},
      {79, "}"},
  };
  for (const auto& [line, want] : expected) EXPECT_EQ(lines[line - 1], want) << "line " << line;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\t'), std::string::npos);
    EXPECT_FALSE(line.empty());
    EXPECT_NE(line.back(), ' ');
  }
}

TEST(ClipConfig, ParsesWhatItWritesAndOtherWhitespace) {
  ClipConfig c = DefaultLikeConfig(3);
  // The changed values differ from those of the sibling members, so a reader or writer that
  // swapped X with Y, or one frame with another, would break the equality.
  c.repeatOffsetX = 7;
  c.layer = 2;
  c.frames[1].x = 5;
  c.frames[2].delay = 120;
  EXPECT_EQ(ParseConfig(WriteConfig(c)), c);
  // Members stand in another order than WriteConfig uses, both at the top and inside the entry,
  // and there is no whitespace. Parsing therefore has to go by name, not by position.
  const std::string compact =
      R"({"Frames":[{"Delay":80,"Frame":1,"Image":"1.png","X":0,"Y":0}],"Layer":0,"MaxSize_W":300,)"
      R"("MaxSize_H":300,"Repeat_Offset_X":0,"Repeat_Offset_Y":0})";
  const ClipConfig parsed = ParseConfig(compact);
  EXPECT_EQ(parsed, DefaultLikeConfig(1));
}

TEST(ClipConfig, RefusesBrokenTables) {
  struct Case {
    const char* name;
    std::string text;
    // A part of the expected message, not the whole of it.
    std::string mention;
  };
  const std::string frame = R"({"Frame":1,"Image":"1.png","X":0,"Y":0,"Delay":80})";
  // The five number members without braces, so that a case can add its own Frames, or a second
  // Layer, before closing the object.
  const std::string head = R"("MaxSize_H":300,"MaxSize_W":300,"Repeat_Offset_X":0,"Repeat_Offset_Y":0,"Layer":0)";
  // Entry numbers in messages count from 1, so the bare 3 after one good frame is entry 2. The
  // 32-bit cases sit one step outside the range: 2147483648 above and -2147483649 below. Several
  // cases lack other members as well, yet the wrong type is what gets reported, as with MaxSize_H
  // set to true.
  const std::vector<Case> cases = {
      {"not JSON", "{\"MaxSize_H\": 300,", "not valid JSON"},
      {"not an object", "[1,2]", "not a JSON object"},
      {"missing member", R"({"MaxSize_H":300,"Frames":[]})", "MaxSize_W"},
      {"fraction", "{" + head + R"(,"Frames":[{"Frame":1,"Image":"1.png","X":0.5,"Y":0,"Delay":80}]})", "\"X\""},
      {"text number", "{" + head + R"(,"Frames":[{"Frame":"1","Image":"1.png","X":0,"Y":0,"Delay":80}]})", "Frame"},
      {"frames not array", "{" + head + R"(,"Frames":{}})", "Frames"},
      {"entry not object", "{" + head + ",\"Frames\":[" + frame + ",3]}", "frame entry 2"},
      {"image not text", "{" + head + R"(,"Frames":[{"Frame":1,"Image":1,"X":0,"Y":0,"Delay":80}]})", "Image"},
      {"too large",
       "{" + head + R"(,"Frames":[{"Frame":18446744073709551615,"Image":"1.png","X":0,"Y":0,"Delay":80}]})",
       "out of range"},
      {"number beyond any type", "{" + head + R"(,"Frames":[{"Frame":1,"Image":"1.png","X":1e999,"Y":0,"Delay":80}]})",
       "out of range"},
      // Hosts read every integer of the table in 32 bits.
      {"layer beyond 32 bits",
       R"({"MaxSize_H":300,"MaxSize_W":300,"Repeat_Offset_X":0,"Repeat_Offset_Y":0,"Layer":2147483648,"Frames":[]})",
       "member \"Layer\" is 2147483648, beyond 32 bits"},
      {"position below 32 bits",
       "{" + head + R"(,"Frames":[{"Frame":1,"Image":"1.png","X":-2147483649,"Y":0,"Delay":80}]})",
       "frame entry 1: member \"X\" is -2147483649, beyond 32 bits"},
      {"member twice", "{" + head + R"(,"Layer":1,"Frames":[]})", "member \"Layer\" occurs twice"},
      {"unknown member", "{" + head + R"(,"Frames":[],"Extra":1})", "unknown member \"Extra\""},
      {"unknown entry member", "{" + head + R"(,"Frames":[{"Frame":1,"Image":"1.png","X":0,"Y":0,"Delay":80,"Z":0}]})",
       "frame entry 1: unknown member \"Z\""},
      {"entry member missing", "{" + head + R"(,"Frames":[{"Frame":1,"Image":"1.png","X":0,"Y":0}]})",
       "frame entry 1: member \"Delay\" is missing"},
      {"unknown member named with a terminal escape", "{" + head + R"(,"\u001b[2J":0,"Frames":[]})",
       "unknown member \"\\x1B[2J\""},
      {"null", "{" + head + R"(,"Frames":null})", "\"Frames\" is not an array"},
      {"boolean", R"({"MaxSize_H":true})", "\"MaxSize_H\" is not an integer"},
      {"array where a number goes", R"({"MaxSize_H":[1]})", "\"MaxSize_H\" is not an integer"},
      {"object where a number goes", R"({"MaxSize_H":{}})", "\"MaxSize_H\" is not an integer"},
      {"array as an entry", "{" + head + R"(,"Frames":[[]]})", "frame entry 1: frame entry is not an object"},
      {"text at the top", R"("x")", "not a JSON object"},
  };
  for (const Case& c : cases) {
    try {
      ParseConfig(c.text);
      // Reached when nothing was thrown; the failure is recorded and the loop goes on to the next
      // case.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::Config) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// The cap on frames holds at read: the table at the cap is read, one more entry is refused.
TEST(ClipConfig, AFrameTableBeyondTheFrameCapIsRefused) {
  const std::string head =
      R"({"MaxSize_H":1,"MaxSize_W":1,"Repeat_Offset_X":0,"Repeat_Offset_Y":0,"Layer":0,"Frames":[)";
  std::string text = head;
  // Each entry ends in a comma. The text at the cap drops the last one before closing the array,
  // while the refused text keeps it and appends one more entry.
  for (std::size_t i = 0; i < kMaxClipFrames; ++i) text += R"({"Frame":1,"Image":"1.png","X":0,"Y":0,"Delay":1},)";
  EXPECT_EQ(ParseConfig(text.substr(0, text.size() - 1) + "]}").frames.size(), kMaxClipFrames);
  try {
    ParseConfig(text + R"({"Frame":1,"Image":"1.png","X":0,"Y":0,"Delay":1}]})");
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("frame entry 65537: the frame table has more than 65536 entries"),
              std::string::npos)
        << e.what();
  }
}

// A short package can carry a config text of many megabytes that nests
// without end; each is refused at the first value that leaves the schema,
// before anything nested is built.
TEST(ClipConfig, RefusesDeepNestingAtItsFirstByte) {
  // 4,194,304 opening brackets and no closing one. The texts are not complete JSON, so the schema
  // messages expected below can come about just when parsing stops before the end of the input.
  const std::string deep(4u << 20, '[');
  const std::string head = R"({"MaxSize_H":300,"MaxSize_W":300,"Repeat_Offset_X":0,"Repeat_Offset_Y":0,"Layer":0)";
  // The run of brackets stands in a different place in each case. After Frames the first bracket
  // is the array itself and the second is already entry 1, hence the message about that entry.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Nested":)" + deep, "unknown member \"Nested\""},
      {R"({"MaxSize_H":)" + deep, "\"MaxSize_H\" is not an integer"},
      {head + R"(,"Frames":)" + deep, "frame entry 1: frame entry is not an object"},
      {head + R"(,"Frames":[{"X":)" + deep, "frame entry 1: member \"X\" is not an integer"},
      {deep, "not a JSON object"},
  };
  for (const auto& [text, mention] : cases) {
    try {
      ParseConfig(text);
      ADD_FAILURE() << mention << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::Config);
      EXPECT_NE(std::string(e.what()).find(mention), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vistrelle
