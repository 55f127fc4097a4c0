/*
 * Runs this executable again as a child process and returns its exit status with all it printed.
 * The child writes straight into two files in the scratch folder, which are read once it has
 * ended, so there are no pipes to drain while it runs. Windows needs one quoted command line and
 * inheritable handles; elsewhere posix_spawn takes an argument array and opens the files in the
 * child.
 */
#include "studio/child_process.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>


#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program.
extern char** environ;
#endif

namespace vistrelle::studio {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Numbers the output files, so that calls on several threads do not share a name.
std::atomic<unsigned> serial{0};

#ifdef _WIN32
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures, the second converts. The length is passed explicitly, so n
  // counts no terminator.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Quoted as the C runtime's command-line parser splits it again.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument needs the quotes too, or it would vanish from the line. Backslashes alone do
  // not call for quoting.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      // The run of backslashes meets the closing quote, so it is doubled; otherwise the last one
      // would escape that quote.
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubled, plus one to escape the quote itself: one backslash before a quote becomes three.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

HANDLE OpenInheritable(const fs::path& path, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

fs::path SelfExecutable() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A result as long as the buffer means that the path was cut off.
  if (n == 0 || n >= buffer.size()) throw std::runtime_error("cannot find the path of vistrelle.exe");
  buffer.resize(n);
  return fs::path(buffer);
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the path of the vistrelle executable: " + ec.message());
  return self;
#endif
}

CommandResult RunSelf(const std::vector<std::string>& args, const fs::path& scratch) {
  // Looked up once and reused by later calls.
  static const fs::path self = SelfExecutable();
  const std::string stem = "run-" + std::to_string(serial.fetch_add(1));
  const fs::path outPath = scratch / (stem + ".out");
  const fs::path errPath = scratch / (stem + ".err");
  CommandResult result;
#ifdef _WIN32
  std::wstring line;
  AppendQuoted(line, self.wstring());
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  HANDLE out = OpenInheritable(outPath, true);
  HANDLE err = OpenInheritable(errPath, true);
  HANDLE in = OpenInheritable(L"NUL", false);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    for (HANDLE h : {out, err, in})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    throw std::runtime_error("cannot make the files a command's output goes to");
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // Without this flag the three handles below are ignored.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The child holds its own inherited copies, so the parent's can go at once.
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  if (!started) throw std::runtime_error("cannot run vistrelle.exe (error " + std::to_string(GetLastError()) + ")");
  // The files are complete only after the child has ended.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  result.status = static_cast<int>(code);
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These run in the child and fill descriptors 0, 1 and 2. Mode 0600 keeps the output readable by
  // its owner only.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvText{self.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  // Holds pointers into argvText, which must therefore be complete before this loop and outlive
  // the spawn. The null marks the end of the array.
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error number is the return value, not errno.
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + self.string() + ": error " + std::to_string(rc));
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost the command it ran: " + std::to_string(errno));
  }
  // A child ended by a signal has no exit status and is reported as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  result.output = ReadText(outPath);
  result.errors = ReadText(errPath);
  std::error_code ec;
  fs::remove(outPath, ec);
  fs::remove(errPath, ec);
  return result;
}

}  // namespace vistrelle::studio
