// The process-wide handle table: values, refusals, references that outlive
// their handle, and many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "morvane/morvane.h"
#include "morvane_calls.hpp"
#include "tiny_package.hpp"

namespace {

// Checks the table that names an image set by an integer handle. SetUp opens one set and notes how
// many handles are live; the tests issue, resolve and free handles to it, and TearDown expects the
// count to be back at its start, so each test must free what it allocates. A handle and a
// reference obtained through MorvaneHandleTarget each keep the set alive on their own. The last
// two tests make these calls from several threads.
class HandleTable : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& package = vistrelle::test::Tiny().package;
    set_ = MorvaneObjectConverterGetObject(MorvaneStreamOverMemory(package.data(), package.size()));
    ASSERT_NE(set_, nullptr) << MorvaneLastErrorText();
    // The table belongs to the whole process, so later counts are compared with this baseline and
    // not with zero.
    before_ = MorvaneHandleCount();
  }
  void TearDown() override {
    MorvaneImageSetRelease(set_);
    EXPECT_EQ(MorvaneHandleCount(), before_) << "a test left a handle live";
  }

  // A failed allocation is reported but does not stop the calling test, which then goes on with
  // the value in h, 0 if nothing was written.
  std::intptr_t Alloc() const {
    std::intptr_t h = 0;
    EXPECT_EQ(MorvaneHandleAlloc(set_, &h), 1) << MorvaneLastErrorText();
    return h;
  }

  // Takes the result of a free call that has just run and reads the error it left, so no other
  // library call may come between. Clearing the error at the end makes the next refusal record its
  // own.
  static void ExpectRefused(int freed) {
    EXPECT_EQ(freed, 0);
    const MorvaneError e = morvane_test::LastError();
    ASSERT_NE(e.code, MORVANE_OK) << "no failure was recorded";
    EXPECT_STREQ(e.layer, "handle");
    MorvaneLastErrorClear();
  }

  MorvaneImageSet* set_ = nullptr;
  std::size_t before_ = 0;
};

TEST_F(HandleTable, ValuesAreNonZeroUniqueAndNameTheirSet) {
  const std::intptr_t a = Alloc();
  const std::intptr_t b = Alloc();
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(MorvaneHandleCount(), before_ + 2);
  MorvaneImageSet* target = MorvaneHandleTarget(a);
  EXPECT_EQ(target, set_);
  EXPECT_EQ(MorvaneImageSetRoot(target), MorvaneImageSetRoot(set_));
  // The target came with its own reference, which freeing the handle does not give back.
  MorvaneImageSetRelease(target);
  EXPECT_EQ(MorvaneHandleFree(a), 1);
  EXPECT_EQ(MorvaneHandleFree(b), 1);
}

TEST_F(HandleTable, ReleasedUnknownAndZeroValuesAreRefused) {
  const std::intptr_t h = Alloc();
  ASSERT_EQ(MorvaneHandleFree(h), 1);
  // Without this, an error left from earlier could pass for the one the first refusal must record.
  MorvaneLastErrorClear();
  ExpectRefused(MorvaneHandleFree(h));  // twice
  ExpectRefused(MorvaneHandleFree(0));
  ExpectRefused(MorvaneHandleFree(-1));
  // Adding 1 << 32 keeps the low 32 bits, the slot, and raises the part above them by one. The
  // shift needs a 64-bit std::intptr_t.
  ExpectRefused(MorvaneHandleFree(h + (std::intptr_t{1} << 32)));  // a generation that was never issued
  ExpectRefused(MorvaneHandleFree(std::intptr_t{0x7FFFFFFF}));     // a slot that does not exist
  EXPECT_EQ(MorvaneHandleTarget(h), nullptr);
  EXPECT_EQ(MorvaneHandleTarget(0), nullptr);

  std::intptr_t untouched = 42;
  EXPECT_EQ(MorvaneHandleAlloc(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, 42);
  EXPECT_EQ(MorvaneHandleAlloc(set_, nullptr), 0);
  EXPECT_EQ(MorvaneHandleCount(), before_);
}

TEST_F(HandleTable, AReleasedValueNeverComesBack) {
  // Freed slots are reused at once; their values must still differ.
  std::set<std::intptr_t> seen;
  std::vector<std::intptr_t> held;
  // Every third value is kept, 667 of the 2000, and the other 1333 are freed at once, so live and
  // reused slots are mixed.
  for (int i = 0; i < 2000; ++i) {
    const std::intptr_t h = Alloc();
    EXPECT_TRUE(seen.insert(h).second) << "value issued twice: " << h;
    if (i % 3 == 0) {
      held.push_back(h);
    } else {
      ASSERT_EQ(MorvaneHandleFree(h), 1);
    }
  }
  for (const std::intptr_t h : seen) {
    const bool isHeld = std::find(held.begin(), held.end(), h) != held.end();
    MorvaneImageSet* t = MorvaneHandleTarget(h);
    EXPECT_EQ(t != nullptr, isHeld) << "only the values still held name a set";
    // For the freed values t is null, so this relies on the release accepting null.
    MorvaneImageSetRelease(t);
  }
  for (const std::intptr_t h : held) EXPECT_EQ(MorvaneHandleFree(h), 1);
  MorvaneLastErrorClear();
}

TEST_F(HandleTable, ATargetReferenceOutlivesItsHandle) {
  // The only owner of the second set is its handle: freeing the handle must
  // leave the reference taken before it readable.
  const auto& package = vistrelle::test::Tiny().package;
  MorvaneImageSet* own = MorvaneObjectConverterGetObject(MorvaneStreamOverMemory(package.data(), package.size()));
  ASSERT_NE(own, nullptr);
  std::intptr_t h = 0;
  ASSERT_EQ(MorvaneHandleAlloc(own, &h), 1);
  MorvaneImageSetRelease(own);
  MorvaneImageSet* ref = MorvaneHandleTarget(h);
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(MorvaneHandleFree(h), 1);
  // Reads text that belongs to the set, after its handle and first reference are gone. The 7 is
  // the length of "version".
  const MorvaneValue* version = morvane_test::Find(MorvaneImageSetRoot(ref), "version", 7);
  std::size_t n = 0;
  const char* text = MorvaneTextData(version, &n);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string_view(text, n), "1.0.4.0");
  MorvaneImageSetRelease(ref);
}

TEST_F(HandleTable, ManyThreadsAllocTargetAndFree) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  // The threads only count what goes wrong; the check itself runs once, after the join.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::intptr_t h = 0;
        if (MorvaneHandleAlloc(set_, &h) != 1) ++failures;
        MorvaneImageSet* ref = MorvaneHandleTarget(h);
        if (ref != set_) ++failures;
        if (MorvaneHandleFree(h) != 1) ++failures;
        // Another thread may already have been given this slot, so the stale value must not free
        // that thread's handle.
        if (MorvaneHandleFree(h) != 0) ++failures;  // a second release is refused
        MorvaneImageSetRelease(ref);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(HandleTable, RacingReleasesSucceedExactlyOnce) {
  constexpr int kHandles = 500;
  std::vector<std::intptr_t> handles;
  for (int i = 0; i < kHandles; ++i) handles.push_back(Alloc());
  // Each successful free adds 1 and each refused one 0: 4000 calls on 500 handles must add up to
  // 500.
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the list from its own starting point.
      for (int i = 0; i < kHandles; ++i)
        released += MorvaneHandleFree(handles[static_cast<std::size_t>((i + t * 61) % kHandles)]);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(released.load(), kHandles);
}

}  // namespace
