// The one thread pool: ForEachIndex with helpers started per call, and
// WorkPool with helpers kept between calls, under the same contract.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/work_pool.hpp"

namespace vistrelle {
namespace {

using Task = std::function<void(std::size_t)>;
using Runner = std::function<void(std::size_t, unsigned, const Task&)>;

// Holds each task until `wanted` tasks are running at once (or a second has
// passed), so that every worker is seen; records the threads.
class Gathering {
 public:
  explicit Gathering(std::size_t wanted) : wanted_(wanted) {}
  void Arrive() {
    std::unique_lock lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    ++inside_;
    all_.notify_all();
    all_.wait_for(lock, std::chrono::seconds(1), [&] { return inside_ >= wanted_; });
  }
  std::set<std::thread::id> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  std::size_t wanted_;
  std::size_t inside_ = 0;
  std::set<std::thread::id> threads_;
};

TEST(WorkPool, EveryIndexOnceAndTheLowestFailureRethrownOnEitherRunner) {
  WorkPool pool;
  const Runner perCall = [](std::size_t n, unsigned t, const Task& task) { ForEachIndex(n, t, task); };
  const Runner kept = [&](std::size_t n, unsigned t, const Task& task) {
    ASSERT_TRUE(pool.TryForEachIndex(n, t, task));
  };
  for (const auto& [name, run] : {std::pair{"per call", perCall}, std::pair{"kept", kept}}) {
    for (const unsigned threads : {1u, 4u, 0u}) {
      SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
      std::vector<std::atomic<int>> ran(200);
      run(ran.size(), threads, [&](std::size_t i) { ++ran[i]; });
      for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 1) << i;

      std::vector<std::atomic<int>> upTo(200);
      try {
        run(upTo.size(), threads, [&](std::size_t i) {
          ++upTo[i];
          if (i == 61 || i == 37) throw std::runtime_error(std::to_string(i));
        });
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "37");
      }
      for (std::size_t i = 0; i < upTo.size(); ++i) EXPECT_LE(upTo[i].load(), 1) << i;
      for (std::size_t i = 0; i <= 37; ++i) EXPECT_EQ(upTo[i].load(), 1) << i;
    }
  }
}

TEST(WorkPool, KeepsItsHelpersAndServesOneCallAtATime) {
  WorkPool pool;
  const auto caller = std::this_thread::get_id();
  std::set<std::thread::id> first;
  {
    Gathering g(4);
    ASSERT_TRUE(pool.TryForEachIndex(4, 4, [&](std::size_t) { g.Arrive(); }));
    first = g.threads();
  }
  EXPECT_EQ(first.size(), 4u);
  {
    Gathering g(4);
    ASSERT_TRUE(pool.TryForEachIndex(4, 4, [&](std::size_t) { g.Arrive(); }));
    std::set<std::thread::id> second = g.threads();
    second.erase(caller);
    for (const std::thread::id& id : second) EXPECT_EQ(first.count(id), 1u) << "a helper was started anew";
  }
  // One worker runs on the caller alone, even while another call holds the helpers.
  std::atomic<bool> holding{false}, release{false};
  std::thread other([&] {
    (void)pool.TryForEachIndex(2, 2, [&](std::size_t) {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  bool ranHere = false;
  EXPECT_FALSE(pool.TryForEachIndex(3, 3, [&](std::size_t) { ranHere = true; })) << "the helpers are busy";
  EXPECT_FALSE(ranHere);
  EXPECT_TRUE(pool.TryForEachIndex(3, 1, [&](std::size_t) { ranHere = std::this_thread::get_id() == caller; }));
  EXPECT_TRUE(ranHere);
  release = true;
  other.join();
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VISTRELLE_TEST_TSAN 1
#endif
#endif
#if !defined(__SANITIZE_THREAD__) && !defined(VISTRELLE_TEST_TSAN)
// A forked child holds no copies of its parent's helper threads, so the kept
// pool declines and the caller starts threads of its own.
TEST(WorkPool, DeclinesInAForkedChild) {
  WorkPool pool;
  ASSERT_TRUE(pool.TryForEachIndex(8, 4, [](std::size_t) {}));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    bool ran = false;
    const bool taken = pool.TryForEachIndex(8, 4, [&](std::size_t) { ran = true; });
    _exit(!taken && !ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace vistrelle
