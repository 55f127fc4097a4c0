// The command-line conventions every command keeps: version, exit statuses,
// the overwrite policy, -q/-v, standard output, links, FIFOs and devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "format/container/container.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Packs the default clip with its own name and settings, so the output can be compared byte for
// byte with DefaultPackage(). The -q stays at index 1, where the standard output test removes it.
std::vector<std::string> PackArgs(const fs::path& out) {
  return {"pack",
          "-q",
          "--name",
          DefaultClipName(),
          "--settings",
          (ClipDir() / "clip.json").string(),
          "-o",
          out.string(),
          (ClipDir() / "frames").string()};
}

TEST(Conventions, VersionPrintsTheVersionAndTheDecoder) {
  for (const char* flag : {"--version", "-V"}) {
    // Both spellings must give the same report. Searching backwards from position 0 can match only
    // there, so the version has to be the very first line, while the decoder and encoder lines may
    // stand anywhere after it.
    const CommandResult r = Tool({flag});
    EXPECT_EQ(r.exitCode, 0) << flag << r.err;
    EXPECT_EQ(r.out.rfind("vistrelle 1.0.4.0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(std::string("LZMA decoder: ") + LzmaDecoderName() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("LZMA encoder: ") + LzmaEncoderName() + "\n"), std::string::npos) << r.out;
  }
}

TEST(Conventions, UsageErrorsExitTwoWithAHintOtherFailuresOne) {
  // All the cases that name a writable output point it into this one folder, so a single check at
  // the end covers them together.
  const fs::path dir = TempDir("usage");
  const std::string frame = (ClipDir() / "frames" / "1.png").string();
  const std::string package = DefaultPackagePath().string();
  // Status 2 means the command line itself is wrong; status 1 means it was understood but the work
  // failed, as with an absent input or three delays for two frames. The last member is a fragment
  // that standard error must contain.
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string says;
  } cases[] = {
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{}, 2, "A subcommand is required"},
      {{"pack", "-q"}, 2, "frames is required"},
      {{"extract", "--force"}, 2, "input is required"},
      {{"pack", frame, "--bogus"}, 2, "unknown option --bogus\n"},
      {{"pack", frame, "--dela", "5"}, 2, "unknown option --dela (did you mean --delay?)"},
      {{"build", frame, "--Name", "x", "-o", (dir / "x.so").string()},
       2,
       "unknown option --Name (did you mean --name? options are lower case)"},
      {{"pack", frame, "--delay", "100", "50", "-o", (dir / "d").string()},
       2,
       "no frame file \"50\"; per-frame delays are one comma list, as in --delay 100,50,80"},
      {{"pack", frame, "--delay", "80", "--fps", "12", "-o", (dir / "d").string()}, 2, "--delay excludes --fps"},
      {{"pack", frame, "--fps", "0", "-o", (dir / "d").string()}, 1, "bad --fps"},
      {{"pack", frame, frame, "--delay", "80,90,100", "-o", (dir / "d").string()},
       1,
       "--delay gives 3 delays for 2 frames"},
      {{"help", "frobnicate"}, 2, "help takes one command"},
      {{"pack", frame}, 2, "nothing to write"},
      {{"build", "--name", "x", "-o", (dir / "x.so").string()}, 2, "no frames given"},
      {{"build", "--name", "x", frame, "--target", "mac", "-o", (dir / "x.so").string()}, 2, "--target"},
      {{"pack", frame, "-q", "-v", "-o", (dir / "a").string()}, 2, "excludes"},
      {{"pack", frame, "-o", "-", "--stream", "-"}, 2, "only one output can go to standard output"},
      {{"preview", package, "-o", "-"}, 2, "--format webp or --format png"},
      {{"extract", package, "-o", "-"}, 2, "takes one file only"},
      // An empty path wrote into the current folder ("" + ".webp", the frames).
      {{"extract", package, "-o", ""}, 2, "--output: an output path is empty"},
      {{"preview", package, "-o", ""}, 2, "--output: an output path is empty"},
      {{"load", DefaultModulePath().string(), "--sheet", ""}, 2, "--sheet: an output path is empty"},
      {{"inspect", "--scale", "2", package}, 2, "--scale"},
      // Counts that would wrap to no limit at all.
      {{"inspect", "--max-pixels", "-5", package}, 2, "\"-5\" is not a whole number"},
      {{"inspect", "--export-charset", "NO-SUCH-CODE-PAGE", package}, 2, "unknown charset \"NO-SUCH-CODE-PAGE\""},
      {{"build", "--name", "x", frame, "--export-charset", "NO-SUCH", "-o", (dir / "x.dll").string()},
       2,
       "unknown charset"},
      {{"extract", package, "-o", (dir / "m").string(), "--max-bytes", "99999999999999999999999"}, 2, "beyond 64 bits"},
      {{"inspect", (dir / "absent").string()}, 1, "cannot open"},
      {{"pack", package, "-o", (dir / "b").string()}, 1, "accepted"},
      {{"inspect", frame}, 1, "to make a clip module of these frames, use vistrelle build"},
      {{"extract", (dir / "absent").string(), "-o", (dir / "c").string()}, 1, "cannot open"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Tool(c.args);
    // The joined arguments label each failure, since the cases have no names.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.exitCode, c.exit) << line << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << line << r.err;
    // Only a wrong command line is answered with a pointer to the help; the other failures are not
    // checked for one.
    if (c.exit == 2) {
      EXPECT_NE(r.err.find("--help' for more information"), std::string::npos) << line << r.err;
    }
    // The C++ runtime usually prints this word when an exception goes uncaught, so its absence
    // shows that the failure was reported by the tool.
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << line;
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "a refused command wrote something";
}

// Compares three ways to reach a command's help: its --help option, the help command, and the
// command run with no arguments.
TEST(Conventions, EveryCommandTakesForceQuietAndVerbose) {
  for (const char* command : {"pack", "build", "inspect", "extract", "preview", "load"}) {
    const CommandResult r = Tool({command, "--help"});
    EXPECT_EQ(r.exitCode, 0) << command;
    // Short and long form are looked for as one string, the way the help prints them, so a flag
    // that lost either form is caught.
    for (const char* flag : {"-f,--force", "-q,--quiet", "-v,--verbose"})
      EXPECT_NE(r.out.find(flag), std::string::npos) << command << " lacks " << flag;
    // The same help from "vistrelle help CMD"; a bare command shows it as a wrong command line.
    const CommandResult help = Tool({"help", command});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_EQ(help.out, r.out) << command;
    // The text is the same, but it arrives on standard error with status 2, so a script that
    // forgot the arguments doesn't take it for a result.
    const CommandResult bare = Tool({command});
    EXPECT_EQ(bare.exitCode, 2) << command;
    EXPECT_EQ(bare.err, r.out) << command;
    // The usage line names the program, however it was run.
    EXPECT_EQ(r.out.find("\nUsage: vistrelle " + std::string(command) + " "), r.out.find('\n')) << r.out;
  }
  const CommandResult pack = Tool({"pack", "--help"});
  EXPECT_NE(pack.out.find("milliseconds"), std::string::npos) << "the delay's unit";
}

// Runs each command three times: into a free path, over an existing file without permission, and
// over it with permission.
TEST(Conventions, AnExistingOutputNeedsForceOnEveryCommand) {
  const fs::path dir = TempDir("force");
  const std::string module = DefaultModulePath().string();
  // The output is the one file checked for each command, which is not always the path given:
  // extract fills a folder, and preview adds .png to its base name.
  const struct {
    std::string name;
    std::vector<std::string> args;
    fs::path output;
  } cases[] = {
      {"pack", PackArgs(dir / "p.lzma"), dir / "p.lzma"},
      {"build",
       {"build", "-q", "--name", "clip", (ClipDir() / "frames" / "1.png").string(), "-o", (dir / "clip.so").string()},
       dir / "clip.so"},
      {"extract", {"extract", "-q", module, "-o", (dir / "x").string()}, dir / "x" / "config.json"},
      {"preview", {"preview", "-q", module, "-o", (dir / "v").string()}, dir / "v.png"},
      {"load", {"load", "-q", module, "--sheet", (dir / "s.png").string()}, dir / "s.png"},
  };
  for (const auto& c : cases) {
    // The first run must succeed, because its bytes are the reference for the forced run.
    ASSERT_EQ(Tool(c.args).exitCode, 0) << c.name;
    const Bytes written = ReadFileBytes(c.output);
    // A rerun would produce the same bytes, so an unwanted overwrite would not show. Placeholder
    // text makes it visible.
    WriteFileBytes(c.output, {'o', 'l', 'd'});
    const CommandResult refused = Tool(c.args);
    EXPECT_EQ(refused.exitCode, 1) << c.name;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << c.name << refused.err;
    EXPECT_EQ(ReadFileBytes(c.output), (Bytes{'o', 'l', 'd'})) << c.name << ": changed without --force";
    std::vector<std::string> forced = c.args;
    // Build and load take the short spelling and the others the long one, so both are exercised.
    forced.push_back(c.name == "build" || c.name == "load" ? "-f" : "--force");
    EXPECT_EQ(Tool(forced).exitCode, 0) << c.name;
    // Equality also requires the output to be reproducible, with nothing left of the shorter
    // placeholder.
    EXPECT_EQ(ReadFileBytes(c.output), written) << c.name;
  }
}

// Standard output must carry the file's bytes and nothing else; a single line of report mixed in
// would break these comparisons.
TEST(Conventions, DashWritesTheOneOutputToStandardOutput) {
  // The dash passes through PackArgs as a plain path.
  std::vector<std::string> args = PackArgs("-");
  args.erase(args.begin() + 1);  // not quiet: the summary must go to stderr
  const CommandResult pack = Tool(args);
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  // An exact comparison, so a summary before or after the package would fail it.
  EXPECT_EQ(Bytes(pack.out.begin(), pack.out.end()), DefaultPackage());
  EXPECT_NE(pack.err.find("packed 10 frames"), std::string::npos) << pack.err;

  const CommandResult preview = Tool({"preview", DefaultModulePath().string(), "--format", "png", "-o", "-"});
  ASSERT_EQ(preview.exitCode, 0) << preview.err;
  // Decoding the captured bytes shows that the image came through the pipe as binary data.
  const Image sheet = DecodeBitmap(Bytes(preview.out.begin(), preview.out.end()));
  EXPECT_GT(sheet.width, 300u);

  // load's report, text or JSON, goes to stderr beside a sheet on standard output.
  const fs::path file = TempDir("dash") / "sheet.png";
  // The same sheet written to a file serves as the reference for both runs below.
  ASSERT_EQ(Tool({"load", "-q", DefaultModulePath().string(), "--sheet", file.string()}).exitCode, 0);
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> load = {"load", DefaultModulePath().string(), "--sheet", "-"};
    // The empty string stands for the plain text report and is left out, as passing it on would
    // hand the tool an empty argument.
    if (*json) load.push_back(json);
    const CommandResult r = Tool(load);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), ReadFileBytes(file)) << "the sheet alone on stdout " << json;
    EXPECT_NE(r.err.find(DefaultClipName()), std::string::npos) << r.err;
  }
}

// Each part checks two things: where the bytes went, and that the special file is still of its own
// kind. Writing a temporary file and renaming it over the path would fail the second check. The
// parts share one folder, and the last relies on the package that the first leaves in real.lzma.
TEST(Conventions, LinksFifosAndDevicesAreWrittenThroughNeverReplaced) {
  const fs::path dir = TempDir("links");
  // A link to a file: the file gets the bytes (with --force), the link stays.
  WriteFileBytes(dir / "real.lzma", {'x'});
  // A relative target is resolved from the link's own folder, not from the working folder.
  fs::create_symlink("real.lzma", dir / "link.lzma");
  std::vector<std::string> args = PackArgs(dir / "link.lzma");
  EXPECT_EQ(Tool(args).exitCode, 1) << "an existing file behind a link still needs --force";
  args.push_back("--force");
  ASSERT_EQ(Tool(args).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.lzma"));
  EXPECT_EQ(ReadFileBytes(dir / "real.lzma"), DefaultPackage());

  // A link to nothing is refused, and stays.
  fs::create_symlink("nowhere.lzma", dir / "dangling.lzma");
  const CommandResult dangling = Tool(PackArgs(dir / "dangling.lzma"));
  EXPECT_EQ(dangling.exitCode, 1);
  EXPECT_NE(dangling.err.find("symbolic link to nothing"), std::string::npos) << dangling.err;
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.lzma"));
  // The refusal must also not create the target by writing through the link.
  EXPECT_FALSE(fs::exists(dir / "nowhere.lzma"));

  // A device and the descriptor links: written through, no --force needed.
  EXPECT_EQ(Tool(PackArgs("/dev/null")).exitCode, 0);
  // A rename would have left an ordinary file here, given the rights to do so.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // This path leads to the tool's own standard output, which RunCommand captures, so the package
  // must come back whole.
  const CommandResult stdoutLink = Tool(PackArgs("/dev/stdout"));
  ASSERT_EQ(stdoutLink.exitCode, 0) << stdoutLink.err;
  EXPECT_EQ(Bytes(stdoutLink.out.begin(), stdoutLink.out.end()), DefaultPackage());

  // A FIFO: written through while something reads it.
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  // The reader has to start before the tool runs, since opening a FIFO for writing normally blocks
  // until the other end is open. It reads until the writer closes.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  const CommandResult toFifo = Tool(PackArgs(fifo));
  // The join must come before the bytes are compared, as the other thread writes them without a
  // lock.
  reader.join();
  EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
  EXPECT_EQ(received, DefaultPackage());
  EXPECT_TRUE(fs::is_fifo(fifo));

  // extract never renames over a link in its folder.
  const fs::path out = dir / "x";
  // The folder is made beforehand so the link can already stand where extract will want to put its
  // config.json.
  fs::create_directories(out);
  fs::create_symlink("../real.lzma", out / "config.json");
  const CommandResult extract = Tool({"extract", "--force", DefaultModulePath().string(), "-o", out.string()});
  // Here --force does not help: pack writes through a link when forced, but extract refuses.
  EXPECT_EQ(extract.exitCode, 1);
  EXPECT_TRUE(fs::is_symlink(out / "config.json"));
  // These are still the bytes pack wrote through the first link, so extract did not reach the file
  // behind its own link either.
  EXPECT_EQ(ReadFileBytes(dir / "real.lzma"), DefaultPackage());
}

TEST(Conventions, PreviewIntoAFolderNamesThePairAfterTheClip) {
  const fs::path dir = TempDir("preview-dir");
  // The folder does not exist yet, so the trailing slash is what marks the path as a folder. It is
  // added as text because the joined path has none.
  const CommandResult r = Tool({"preview", "-q", DefaultResourcesPath().string(), "-o", (dir / "new").string() + "/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / (DefaultClipName() + ".png")));
#if VISTRELLE_HAVE_WEBP
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / (DefaultClipName() + ".webp")));
#endif
  // Adding the extension straight to the folder path would give this nameless file.
  EXPECT_FALSE(fs::exists(dir / "new" / ".png"));
}

// A clip name that turns text around (U+202E) reaches the names preview
// gives its files; the lines that name them show it escaped.
TEST(Conventions, PreviewShowsTheNamesItGaveEscaped) {
  const fs::path dir = TempDir("preview-rtl");
  // The three bytes are U+202E in UTF-8. The escape ends at the g because that is no hex digit; a
  // letter from a to f there would be read as part of it.
  const std::string name = "Wa\xE2\x80\xAEgpj";
  ASSERT_EQ(Tool({"pack", "-q", (ClipDir() / "frames" / "1.png").string(), "--name", name, "-o",
                  (dir / "p.lzma").string(), "--resources", (dir / "p.clipres").string()})
                .exitCode,
            0);
  // Preview is given no name, so the one it uses has to come out of the packed section.
  const CommandResult r = Tool({"preview", (dir / "p.clipres").string(), "-o", (dir / "out").string() + "/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The file on disk keeps the raw character; only the printed form changes.
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / (name + ".png")));
  // Both outputs are joined so that the raw character is caught on either one.
  EXPECT_EQ((r.out + r.err).find("\xE2\x80\xAE"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("Wa\\u{202E}gpj.png: "), std::string::npos) << r.out;
#if VISTRELLE_HAVE_WEBP
  EXPECT_NE(r.out.find("Wa\\u{202E}gpj.webp: "), std::string::npos) << r.out;
#endif
}

TEST(Conventions, BuildIntoAFolderNamesTheModuleAfterTheClip) {
  const fs::path dir = TempDir("build-dir");
  const std::string frame = (ClipDir() / "frames" / "1.png").string();
  // DIR/ is a folder whether or not it is there yet, as preview's is.
  const CommandResult made = Tool({"build", "-q", "--name", "Walk", frame, "-o", (dir / "new").string() + "/"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The file's base name comes from --name and the extension from the tool, as the path gave
  // neither.
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "Walk.so"));
  // Without a slash, the folder is recognised because it now exists, and the second module lands
  // beside the first.
  EXPECT_EQ(Tool({"build", "-q", "--name", "Run", frame, "-o", (dir / "new").string()}).exitCode, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "Run.so"));
  // A folder made for a module that is then refused goes again.
  const CommandResult refused = Tool({"build", "-q", "--name", "Walk", frame, "-o", (dir / "other").string() + "/",
                                      "--resources", (dir / "no" / "such" / "r.bin").string()});
  // The resources path lies in a folder that does not exist, so the command fails after the
  // module's own folder was asked for.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST(Conventions, NoProgressLineWhenNotATerminal) {
  const fs::path dir = TempDir("progress");
  // One frame's bytes are copied under forty names, which gives a long run without forty different
  // images.
  const Bytes frame = ReadFileBytes(ClipDir() / "frames" / "1.png");
  std::vector<std::string> args = {"pack", "-o", (dir / "many.lzma").string()};
  for (int i = 0; i < 40; ++i) {
    WriteFileBytes(dir / (std::to_string(i) + ".png"), frame);
    args.push_back((dir / (std::to_string(i) + ".png")).string());
  }
  const CommandResult r = Tool(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No -q is passed, so the silence has to come from standard error being captured instead of
  // shown on a terminal.
  EXPECT_EQ(r.err, "");
}

// The bare section has to be accepted by inspect and extract with no option to say what it is.
TEST(Conventions, TheResourceSectionReadsLikeAModule) {
  const fs::path dir = TempDir("section");
  const std::string section = DefaultResourcesPath().string();
  const CommandResult inspect = Tool({"inspect", section});
  EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("resource section"), std::string::npos);
  EXPECT_NE(inspect.out.find("delay 80 ms"), std::string::npos) << "the delay's unit";
  ASSERT_EQ(Tool({"extract", "-q", section, "-o", (dir / "x").string()}).exitCode, 0);
  const Bytes name = ReadFileBytes(dir / "x" / "name.txt");
  // An exact match, so the file holds the name alone, without a line break at the end.
  EXPECT_EQ(std::string(name.begin(), name.end()), DefaultClipName());
}

}  // namespace
}  // namespace vistrelle::test
