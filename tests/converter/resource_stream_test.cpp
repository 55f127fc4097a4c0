// Resource lookup by exact name and the read-only streams it opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "morvane/morvane.h"
#include "morvane_calls.hpp"
#include "format/resource_section/resource_section.hpp"
#include "authoring/pack/clip_resource_section.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes a resource section that holds a package and a name, then opens, reads, seeks and closes
// streams over it through the C interface. SetUp builds the section from package_ and name_, Open
// looks up a resource in it, and ReadAll drains a stream so that the bytes can be compared with
// those put in. The tests separate an absent resource, which gives a status but records no
// failure, from a damaged section or a missing argument, which do record one. Each test closes the
// streams it opened.
Bytes ToBytes(std::string_view s) { return {s.begin(), s.end()}; }

class ResourceStream : public ::testing::Test {
 protected:
  void SetUp() override {
    MorvaneLastErrorClear();
    // The name is handed over as characters with an explicit length, so its bytes go in as they
    // are and need no terminator.
    section_ = vistrelle::ClipResourceSection({reinterpret_cast<const char*>(name_.data()), name_.size()}, package_);
  }

  MorvaneStream* Open(const char* resource, std::int32_t* status = nullptr) const {
    return MorvaneResourceOpen(section_.data(), section_.size(), resource, status);
  }

  // Reads from the current position to the end, so after a seek it returns only the rest.
  static Bytes ReadAll(MorvaneStream* s) {
    Bytes out;
    std::uint8_t buf[7];  // small, so that reads take several rounds
    // The 18 package bytes arrive as 7, 7 and 4, and a count of 0 then ends the loop. A refused
    // read ends it too, before n is looked at, since such a call may leave n unset.
    for (std::size_t n; MorvaneStreamReadBytes(s, buf, sizeof buf, &n) == 1 && n != 0;)
      out.insert(out.end(), buf, buf + n);
    return out;
  }

  // Gives an empty string when no failure is recorded, so a test can check for that as well as for
  // a layer.
  static std::string LastLayer() {
    const MorvaneError e = morvane_test::LastError();
    return e.code != MORVANE_OK ? e.layer : "";
  }

  // The length 18 is given because the bytes contain zeros: measured as a C string, the text would
  // end after its first byte.
  const Bytes package_ = ToBytes(std::string_view("\x5D\x00\x00\x80\x00package bytes", 18));
  const Bytes name_ = ToBytes("\xE5\xB0\x8F\xE7\x8B\x90\xE7\x8B\xB8");
  Bytes section_;
};

TEST_F(ResourceStream, LookupMatchesOnlyTheExactName) {
  struct Case {
    const char* name;
    const Bytes* expect;  // null: no stream
  };
  // The near misses differ in case, in a space at either end, in a missing last letter or in a
  // missing prefix.
  const Case cases[] = {
      {"DllTemplate.Images.lzma", &package_},
      {"DllTemplate.Images.name", &name_},
      {"DllTemplate.Images.Name", nullptr},
      {"dlltemplate.images.lzma", nullptr},
      {"DllTemplate.Images.name ", nullptr},
      {" DllTemplate.Images.name", nullptr},
      {"DllTemplate.Images.nam", nullptr},
      {"Images.name", nullptr},
      {"name", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that neither outcome uses, so the call has to write the status in both.
    std::int32_t status = -1;
    MorvaneStream* s = Open(c.name, &status);
    if (c.expect == nullptr) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(status, MORVANE_ERROR_NOT_FOUND);
      EXPECT_EQ(LastLayer(), "") << "an absent resource is no failure";
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(status, MORVANE_OK);
    EXPECT_EQ(MorvaneStreamLength(s), c.expect->size());
    EXPECT_EQ(MorvaneStreamPosition(s), 0u);
    EXPECT_EQ(ReadAll(s), *c.expect);
    MorvaneStreamClose(s);
  }
}

TEST_F(ResourceStream, StreamsReadSeekAndRefuseWrites) {
  MorvaneStream* s = Open("DllTemplate.Images.lzma");
  ASSERT_NE(s, nullptr);
  std::uint8_t buf[64];
  std::size_t n = 0;
  ASSERT_EQ(MorvaneStreamReadBytes(s, buf, 5, &n), 1);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(Bytes(buf, buf + 5), Bytes(package_.begin(), package_.begin() + 5));
  EXPECT_EQ(MorvaneStreamPosition(s), 5u);

  // Position 13 skips the five leading bytes and "package ", which leaves the five bytes of
  // "bytes".
  ASSERT_EQ(MorvaneStreamSeek(s, 13), 1);
  EXPECT_EQ(ReadAll(s), Bytes(package_.begin() + 13, package_.end()));
  // Set to 99 so that the 0 expected below must come from the call.
  n = 99;
  EXPECT_EQ(MorvaneStreamReadBytes(s, buf, sizeof buf, &n), 1) << "the end is no failure";
  EXPECT_EQ(n, 0u) << "a read at the end yields nothing";
  EXPECT_EQ(MorvaneStreamReadBytes(s, buf, sizeof buf, nullptr), 0) << "no place for the count";

  // For 18 bytes the valid positions are 0 to 18: 18 is accepted and 19 refused.
  EXPECT_EQ(MorvaneStreamSeek(s, package_.size()), 1) << "the end itself is a position";
  EXPECT_EQ(MorvaneStreamSeek(s, package_.size() + 1), 0);
  EXPECT_EQ(LastLayer(), "resource stream");
  EXPECT_EQ(MorvaneStreamPosition(s), package_.size()) << "a refused seek leaves the position";

  MorvaneLastErrorClear();
  // Back to the start, so that the read after the refused write covers the whole resource.
  ASSERT_EQ(MorvaneStreamSeek(s, 0), 1);
  const std::uint8_t junk[3] = {1, 2, 3};
  EXPECT_EQ(MorvaneStreamWrite(s, junk, sizeof junk), 0u);
  EXPECT_EQ(LastLayer(), "resource stream");
  EXPECT_NE(std::string(MorvaneLastErrorText()).find("read-only"), std::string::npos);
  EXPECT_EQ(ReadAll(s), package_) << "the refused write changed nothing";
  MorvaneStreamClose(s);

  // Opened over the same section_, so a change made through the first stream would show up here.
  MorvaneStream* again = Open("DllTemplate.Images.lzma");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ReadAll(again), package_) << "the stored bytes are unchanged for later lookups";
  MorvaneStreamClose(again);
}

TEST_F(ResourceStream, TwoStreamsOverOneResourceAreIndependent) {
  MorvaneStream* a = Open("DllTemplate.Images.name");
  MorvaneStream* b = Open("DllTemplate.Images.name");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(ReadAll(a), name_);
  // Reading a to its end must not have moved b, which has its own position.
  EXPECT_EQ(MorvaneStreamPosition(b), 0u);
  MorvaneStreamClose(a);  // closing one leaves the other readable
  EXPECT_EQ(ReadAll(b), name_);
  MorvaneStreamClose(b);
}

TEST_F(ResourceStream, DamagedSectionsAndMissingArgumentsAreFailures) {
  struct Case {
    const char* what;
    Bytes section;
    const char* name;
    const char* layer;
    std::int32_t status;
  };
  // Damages a copy, because the other cases still need the intact section_.
  Bytes badMagic = section_;
  badMagic[0] = 'X';
  const Case cases[] = {
      {"cut short", Bytes(section_.begin(), section_.end() - 1), "DllTemplate.Images.name", "resource section",
       MORVANE_ERROR_DAMAGED_RESOURCES},
      {"bad magic", badMagic, "DllTemplate.Images.name", "resource section", MORVANE_ERROR_DAMAGED_RESOURCES},
      {"empty", {}, "DllTemplate.Images.name", "resource section", MORVANE_ERROR_DAMAGED_RESOURCES},
      {"no name", section_, nullptr, "resource", MORVANE_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MorvaneLastErrorClear();
    // Starts as success, so a failing call that forgot to write the status would be noticed.
    std::int32_t status = MORVANE_OK;
    EXPECT_EQ(MorvaneResourceOpen(c.section.data(), c.section.size(), c.name, &status), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(MorvaneLastErrorCode(), c.status) << "the status is the recorded failure's code";
    EXPECT_EQ(LastLayer(), c.layer);
  }
}

TEST_F(ResourceStream, StreamFunctionsRefuseANullStream) {
  std::uint8_t buf[4];
  std::size_t n = 99;
  EXPECT_EQ(MorvaneStreamReadBytes(nullptr, buf, sizeof buf, &n), 0);
  // A refused read leaves the caller's count as it was, unlike a read at the end, which sets it to
  // 0.
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(LastLayer(), "resource stream");
  EXPECT_EQ(MorvaneStreamSeek(nullptr, 0), 0);
  // A null stream has length 0, just like an empty one, so the length alone cannot tell them
  // apart.
  EXPECT_EQ(MorvaneStreamLength(nullptr), 0u);
  EXPECT_EQ(MorvaneStreamWrite(nullptr, buf, sizeof buf), 0u);
  MorvaneStreamClose(nullptr);  // ignored

  // Null data is accepted only together with a size of 0; the same pointer with size 4 is refused
  // at the end of this test.
  MorvaneStream* empty = MorvaneStreamOverMemory(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(MorvaneStreamLength(empty), 0u);
  // An empty stream is at its end from the start: the read succeeds and changes n from 99 to 0.
  EXPECT_EQ(MorvaneStreamReadBytes(empty, buf, sizeof buf, &n), 1);
  EXPECT_EQ(n, 0u);
  MorvaneStreamClose(empty);
  EXPECT_EQ(MorvaneStreamOverMemory(nullptr, 4), nullptr);
}

}  // namespace
