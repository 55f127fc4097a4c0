/*
 * Signs a module file by running the external osslsigncode program and turns its failures into a
 * single Error. SignModuleFile checks the settings, locates the program, builds its argument list
 * and passes that to Run, which starts the process and gathers what it prints. The input and the
 * signed output are separate paths, and a failed run removes the output. In a Windows build the
 * settings check and the search remain, but SignModuleFile only throws.
 */
#include "module/stamp/module_signing.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.hpp"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ. Run hands it to the child, which so sees the
// tool's own environment.
extern char** environ;
#endif

namespace vistrelle {

namespace fs = std::filesystem;

// Incomplete settings are accepted as long as signing isn't requested. Nothing is written here, so
// it can run before a module exists; SignModuleFile runs it again.
void CheckSigningSettings(const SigningSettings& s) {
  if (!s.requested()) return;
  if (s.certificate.empty() || s.key.empty())
    throw Error(Layer::Signing, "signing needs both a certificate (--sign-cert) and a key (--sign-key)");
  if (!s.tsaCertificate.empty() && s.tsaKey.empty())
    throw Error(Layer::Signing,
                "an offline time-stamping certificate (--sign-tsa-cert) needs its key (--sign-tsa-key)");
  // Named here rather than in osslsigncode's many lines about it.
  const std::pair<const fs::path*, const char*> files[] = {{&s.certificate, "--sign-cert"},
                                                           {&s.key, "--sign-key"},
                                                           {&s.passwordFile, "--sign-pass-file"},
                                                           {&s.tsaCertificate, "--sign-tsa-cert"},
                                                           {&s.tsaKey, "--sign-tsa-key"}};
  for (const auto& [path, flag] : files) {
    std::error_code ec;
    // An empty path means the option wasn't given and is skipped. With an error code,
    // is_regular_file answers false instead of throwing, so an unreadable folder also ends in this
    // message, as does a path to a directory.
    if (!path->empty() && !fs::is_regular_file(*path, ec))
      throw Error(Layer::Signing, std::string(flag) + " " + path->string() + ": no such file");
  }
}

// A path given in the settings is final: if it isn't a file, the result is empty and PATH isn't
// searched. The caller turns an empty result into the error.
std::optional<fs::path> FindOsslsigncode(const SigningSettings& s) {
  std::error_code ec;
  if (!s.osslsigncode.empty()) {
    if (fs::is_regular_file(s.osslsigncode, ec)) return s.osslsigncode;
    return std::nullopt;
  }
#ifdef _WIN32
  const char* name = "osslsigncode.exe";
  constexpr char kSeparator = ';';
#else
  const char* name = "osslsigncode";
  constexpr char kSeparator = ':';
#endif
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    // Takes one folder per turn: "/a::/b" gives /a, then an empty entry that is skipped, then /b.
    while (!rest.empty()) {
      const std::size_t end = rest.find(kSeparator);
      const std::string_view folder = rest.substr(0, end);
      if (!folder.empty()) folders.emplace_back(std::string(folder));
      // The last entry has no separator after it. Without this break, npos + 1 would wrap to 0,
      // nothing would be removed and the loop would never end.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
#ifndef _WIN32
  // A build may run with an empty PATH; signing still finds the usual install.
  folders.emplace_back("/usr/bin");
  folders.emplace_back("/usr/local/bin");
#endif
  // The first hit wins, so folders from PATH take precedence over the fixed ones.
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

#ifdef _WIN32

void SignModuleFile(const fs::path&, const fs::path&, const SigningSettings&) {
  throw Error(Layer::Signing,
              "signing is not available in the Windows build of the tool: sign on Linux with osslsigncode");
}

#else

namespace {

// Runs the program with `args`; its output (stdout and stderr) comes back in
// `output`. Returns the exit status, or -1 when it did not exit normally.
int Run(const fs::path& program, const std::vector<std::string>& args, std::string& output) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw Error(Layer::Signing, "cannot run " + program.string() + ": no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in the order added: drop the read end, point stdout and stderr at
  // the pipe, then close the spare write end. Closing it any earlier would leave nothing to
  // duplicate.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<char*> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
  // argv needs writable char pointers, so the strings are copied first and pointed into
  // afterwards; the copies must outlive the spawn call. No shell is involved, so spaces in a path
  // need no quoting.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawn returns the error number itself, hence spawned and not errno in the message. The
  // parent's write end is already closed at this point; left open, it would keep the read loop
  // below from ever seeing the end of the output.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw Error(Layer::Signing, "cannot run " + programText + ": " + std::system_category().message(spawned));
  }
  char buffer[4096];
  // The output is drained before waiting for the child, which could otherwise block on a full pipe
  // and never exit.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      // Enough to say what went wrong; a runaway program cannot fill memory.
      if (output.size() < (1u << 16)) output.append(buffer, static_cast<std::size_t>(n));
      // Reading goes on past the limit, discarding the data, so the child can finish. As the size
      // is tested before appending, output can reach 65535 + 4096 bytes.
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  // Waits again if a signal interrupts the call; collecting the status also keeps the child from
  // staying behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void SignModuleFile(const fs::path& in, const fs::path& out, const SigningSettings& s) {
  CheckSigningSettings(s);
  const std::optional<fs::path> tool = FindOsslsigncode(s);
  if (!tool)
    throw Error(Layer::Signing,
                "signing was asked for, but osslsigncode is not installed (Debian: apt-get install osslsigncode); "
                "the module was not written");
  std::vector<std::string> args = {"sign", "-h", "sha256", "-certs", s.certificate.string(), "-key", s.key.string()};
  // Only the file's path goes on the command line, not the password, as process lists show
  // arguments.
  if (!s.passwordFile.empty()) args.insert(args.end(), {"-readpass", s.passwordFile.string()});
  if (!s.description.empty()) args.insert(args.end(), {"-n", s.description});
  for (const std::string& url : s.timestampUrls) args.insert(args.end(), {"-ts", url});
  if (!s.tsaCertificate.empty()) {
    args.insert(args.end(), {"-TSA-certs", s.tsaCertificate.string(), "-TSA-key", s.tsaKey.string()});
    if (!s.tsaTime.empty()) args.insert(args.end(), {"-TSA-time", s.tsaTime});
  }
  args.insert(args.end(), {"-in", in.string(), "-out", out.string()});
  std::string output;
  const int status = Run(*tool, args, output);
  if (status != 0) {
    std::error_code ec;
    // Clears away a partly written output. The error code keeps a failed removal from throwing and
    // hiding the signing error.
    fs::remove(out, ec);
    // Its lines joined into one: a message line is printed with control characters escaped.
    std::string said;
    std::size_t at = 0;
    while (at < output.size()) {
      std::size_t end = output.find('\n', at);
      if (end == std::string::npos) end = output.size();
      std::string line = output.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // OpenSSL's error queue ("<hex>:error:...") repeats osslsigncode's own
      // lines in the library's terms.
      const std::size_t colon = line.find(":error:");
      // True when everything before ":error:" is hex digits. "40E7:error:..." has its first other
      // character at 4, where the colon is, and is dropped; "Unable:error:..." has it at 0 and is
      // kept.
      const bool queue =
          colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789ABCDEFabcdef") == colon;
      if (!line.empty() && !queue) said += (said.empty() ? "" : " | ") + line;
      // For a last line without a newline this lands past the end of output, which ends the loop.
      at = end + 1;
    }
    throw Error(Layer::Signing, "signing failed (osslsigncode exit status " + std::to_string(status) + "): " + said);
  }
}

#endif

}  // namespace vistrelle
