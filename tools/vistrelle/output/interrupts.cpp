#include "output/interrupts.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

namespace vistrelle::cli {

namespace {

// -1 once a signal is ending the tool, else how many holds are alive.
std::atomic<int> g_holds{0};
std::atomic<int> g_pending{0};  // the signal that arrived while held

[[noreturn]] void DieBy(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

#ifndef _WIN32
pthread_t g_mainThread;

extern "C" void OnInterrupt(int signal) {
  g_pending.store(signal);
  int idle = 0;
  if (g_holds.compare_exchange_strong(idle, -1)) DieBy(signal);
  // The commit runs on the main thread: a write of it blocked on a pipe must
  // see the signal (EINTR), whichever thread the kernel gave it to.
  if (!pthread_equal(pthread_self(), g_mainThread)) pthread_kill(g_mainThread, signal);
}
#endif

}  // namespace

void InstallSignalPolicy() {
#ifndef _WIN32
  g_mainThread = pthread_self();
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a write blocked on a pipe or FIFO fails (EINTR) and rolls back
  for (const int signal : {SIGINT, SIGTERM}) {
    // One ignored by whoever started the tool (nohup, a background job) stays so.
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

void ThrowIfInterrupted() {
  if (const int signal = g_pending.load(); signal != 0)
    throw std::runtime_error(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                             "; every output is as it was");
}

InterruptHold::InterruptHold() {
  for (int holds = g_holds.load();;) {
    if (holds < 0) {
      // Another thread is ending the tool by a signal; nothing may start now.
#ifndef _WIN32
      for (;;) pause();
#endif
    }
    if (g_holds.compare_exchange_weak(holds, holds + 1)) return;
  }
}

InterruptHold::~InterruptHold() {
  if (g_holds.fetch_sub(1) == 1)
    if (const int signal = g_pending.load(); signal != 0) DieBy(signal);
}

}  // namespace vistrelle::cli
