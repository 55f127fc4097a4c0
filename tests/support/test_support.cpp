/*
 * Gives the tests their file access, shared default data, scratch folders and child processes.
 * Paths come from macros set outside this code. The default package and its decompressed stream
 * are each loaded on first use and then shared by reference for the rest of the run. RunCommand
 * captures a child's output in a folder from TempDir, and Tool runs the project's tool through it.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "format/container/container.hpp"

namespace vistrelle::test {

std::filesystem::path ClipDir() { return VISTRELLE_CLIP_DIR; }
std::filesystem::path DefaultPackagePath() { return VISTRELLE_DEFAULT_PACKAGE; }
std::filesystem::path DefaultResourcesPath() { return VISTRELLE_DEFAULT_RESOURCES; }
std::filesystem::path DefaultModulePath() { return VISTRELLE_DEFAULT_MODULE; }
std::filesystem::path ToolPath() { return VISTRELLE_TOOL; }
std::string DefaultClipName() { return VISTRELLE_DEFAULT_CLIP_NAME; }

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

const std::vector<std::uint8_t>& DefaultPackage() {
  // Initialised once, even with several threads calling; if reading throws, the next call tries
  // again.
  static const std::vector<std::uint8_t> bytes = ReadFileBytes(DefaultPackagePath());
  return bytes;
}

const std::vector<std::uint8_t>& DefaultStream() {
  static const std::vector<std::uint8_t> bytes = DecompressPackage(DefaultPackage());
  return bytes;
}

std::filesystem::path TempDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  // The process id separates test processes running at the same time, and the counter separates
  // calls within one, so equal tags do not collide. Process ids are reused, hence the removal of
  // any leftover folder first.
  std::filesystem::path dir = std::filesystem::path(VISTRELLE_TEST_BINARY_DIR) / "tmp" /
                              (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {
std::string Drain(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file and a read error both stop the loop, so an output file that could not be opened
    // yields an empty string.
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}
}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args) {
  // Outputs go to files so that a chatty child can never block on a full pipe.
  const std::filesystem::path dir = TempDir("cmd");
  const std::string outPath = (dir / "out").string();
  const std::string errPath = (dir / "err").string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A child that reads its input gets end of file at once and does not wait for a terminal.
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    // execv wants mutable pointers and a null terminator but does not change the strings. It does
    // not search PATH, so args[0] must be a path; if the start fails, the child exits with 127.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  CommandResult r;
  // Follows the shell's convention for a child killed by a signal: signal 11 gives 139.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const int out = ::open(outPath.c_str(), O_RDONLY);
  const int err = ::open(errPath.c_str(), O_RDONLY);
  r.out = Drain(out);
  r.err = Drain(err);
  ::close(out);
  ::close(err);
  std::filesystem::remove_all(dir);
  return r;
}

std::string TinySpriteSheet(std::size_t frames, bool keyed) {
  std::string text = keyed ? R"({"frames":{)" : R"({"frames":[)";
  for (std::size_t i = 0; i < frames; ++i) {
    if (i > 0) text += ',';
    const std::string name = "\"f" + std::to_string(i) + "\"";
    const std::string record = R"({"frame":{"x":0,"y":0,"w":1,"h":1},"duration":)" + std::to_string(i) + "}";
    // An array entry carries its name inside the record, so substr(1) drops the record's opening
    // brace: frame 0 starts {"filename":"f0","frame":. In the keyed form the name is the key. The
    // duration equals the index, which tells the frames apart.
    text += keyed ? name + ":" + record : R"({"filename":)" + name + "," + record.substr(1);
  }
  return text + (keyed ? "}" : "]") + R"(,"meta":{"image":"s.png","size":{"w":1,"h":1}}})";
}

CommandResult Tool(std::vector<std::string> args) {
  args.insert(args.begin(), ToolPath().string());
  return RunCommand(args);
}

}  // namespace vistrelle::test
