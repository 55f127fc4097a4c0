/*
 * Builds small .NET assemblies at test time by writing C# sources into a fresh folder and running
 * Mono's compiler on them twice. The converter is compiled first, because the module's compilation
 * references the resulting DLL; the module then gets the requested resources, signing and version
 * block. Both runs pass through Compile, which reports a failure to the running test, and the
 * build then stops with nullopt. The version block is laid out by hand as a Win32 resource file,
 * since the compiler takes it in that form.
 */
#include "assembly_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "tiny_pe.hpp"
#include "test_support.hpp"

namespace vistrelle::test {

namespace {

namespace fs = std::filesystem;

// The converter as the module sees it at compile time: one class, one method.
constexpr std::string_view kConverterSource = R"(
[assembly: System.Reflection.AssemblyVersion("1.0.4.0")]
namespace Morvane {
public static class ObjectConverter {
  public static string GetString(System.IO.Stream s) { return null; }
}
}
)";

// The module's assembly attributes and its one class; the resources come
// from the command line.
constexpr std::string_view kModuleSource = R"(
using System.Reflection;
[assembly: AssemblyVersion("1.0.4.0")]
[assembly: AssemblyFileVersion("1.0.4.0")]
[assembly: AssemblyInformationalVersion("1.0.4.0")]
[assembly: AssemblyTitle("Vistrelle")]
[assembly: AssemblyDescription("")]
[assembly: AssemblyConfiguration("")]
[assembly: AssemblyCompany("Old Clips Ltd")]
[assembly: AssemblyProduct("Vistrelle")]
[assembly: AssemblyCopyright("\u00A9 Old Clips")]
[assembly: AssemblyTrademark("")]
[assembly: System.Runtime.InteropServices.ComVisible(false)]
[assembly: System.Runtime.InteropServices.Guid("0f5c7a1e-3b2d-4c8e-9a61-5d2e7b4c9f10")]
[assembly: System.Runtime.Versioning.TargetFramework(".NETFramework,Version=v4.6.1",
                                                     FrameworkDisplayName = ".NET Framework 4.6.1")]
namespace DllTemplate {
public static class DllMain {
  public static string GetName() {
    return Morvane.ObjectConverter.GetString(
        Assembly.GetExecutingAssembly().GetManifestResourceStream("DllTemplate.Images.name"));
  }
}
}
)";

void WriteText(const fs::path& path, std::string_view text) { WriteFileBytes(path, {text.begin(), text.end()}); }

// A Win32 resource file holding the version block alone: the empty entry
// that opens every such file, then type 16, id 1, language 0.
std::vector<std::uint8_t> VersionResourceFile(const std::string& stem) {
  TinyPeLayout layout;
  std::u16string fileName;
  // The stems used here are ASCII or the default clip's name; widen UTF-8 by hand.
  const std::string name = stem + ".dll";
  // Decodes sequences of one to three bytes by their lead byte: C3 A9 gives (3 << 6) | 0x29 =
  // 0xE9. Each result becomes a single UTF-16 unit, so stems must stay within U+FFFF.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xE0) {
      cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(name[i + 2]) & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0) {
      cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
      n = 2;
    }
    fileName += static_cast<char16_t>(cp);
    i += n;
  }
  layout.fileName = fileName;
  layout.extraStrings = {{u"CompanyName", u"Old Clips Ltd"}, {u"LegalCopyright", u"\u00A9 Old Clips"}};
  const std::vector<std::uint8_t> block = tiny_pe::VersionBlock(layout);
  // The empty entry is a header of 32 bytes with no data. A numeric type or id is stored as 0xFFFF
  // followed by the number, and here both numbers stay 0.
  std::vector<std::uint8_t> out(32);
  tiny_pe::Put32(out, 4, 32);
  tiny_pe::Put16(out, 8, 0xFFFF);
  tiny_pe::Put16(out, 12, 0xFFFF);
  const std::size_t at = out.size();
  out.resize(at + 32);
  // The data size is that of the block alone, without the padding added at the end; the field
  // after it counts the header.
  tiny_pe::Put32(out, at, static_cast<std::uint32_t>(block.size()));
  tiny_pe::Put32(out, at + 4, 32);
  tiny_pe::Put16(out, at + 8, 0xFFFF);
  tiny_pe::Put16(out, at + 10, 16);
  tiny_pe::Put16(out, at + 12, 0xFFFF);
  tiny_pe::Put16(out, at + 14, 1);
  tiny_pe::Put16(out, at + 20, 0x30);  // moveable, pure
  out.insert(out.end(), block.begin(), block.end());
  // Entries in a resource file are aligned to four bytes: a length of 93 grows to 96, and 96 stays
  // as it is.
  out.resize((out.size() + 3) & ~std::size_t{3});
  return out;
}

// Needs a compiler to be present, as the result of the search is dereferenced here. Its path has
// to include the folder because RunCommand starts programs without searching PATH.
bool Compile(std::vector<std::string> args) {
  args.insert(args.begin(), CSharpCompiler()->string());
  const CommandResult r = RunCommand(args);
  if (r.exitCode != 0) ADD_FAILURE() << "the C# compiler failed (" << r.exitCode << "):\n" << r.out << r.err;
  return r.exitCode == 0;
}

}  // namespace

// Walks PATH from left to right and returns the first regular file named mcs. An unset PATH counts
// as /usr/bin, while one that is set but empty gives nullopt. With the error_code overload, a
// folder that cannot be examined is a miss and not an exception.
std::optional<fs::path> CSharpCompiler() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "mcs";
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> BuildAssemblyFixture(const AssemblyFixture& fixture, const std::string& tag) {
  const fs::path dir = TempDir("assembly-" + tag);
  WriteText(dir / "Morvane.cs", kConverterSource);
  WriteText(dir / "module.cs", kModuleSource);
  const std::string converter = (dir / "Morvane.dll").string();
  std::vector<std::string> signing;
  // A public key alone cannot sign, so delay signing records it and leaves the signature out. The
  // converter gets the same options because a strong-named module needs its references to be
  // strong-named too.
  if (fixture.standardKey) {
    const std::vector<std::uint8_t> key = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    WriteFileBytes(dir / "standard.snk", key);
    signing = {"-keyfile:" + (dir / "standard.snk").string(), "-delaysign+"};
  }
  std::vector<std::string> args = {"-nologo", "-target:library", "-out:" + converter, (dir / "Morvane.cs").string()};
  args.insert(args.end(), signing.begin(), signing.end());
  if (!Compile(args)) return std::nullopt;
  const fs::path module = dir / (fixture.stem + ".dll");
  args = {"-nologo", "-target:library", "-r:" + converter, "-out:" + module.string()};
  args.insert(args.end(), signing.begin(), signing.end());
  if (fixture.x64) args.push_back("-platform:x64");
  if (fixture.versionBlock) {
    WriteFileBytes(dir / "version.res", VersionResourceFile(fixture.stem));
    args.push_back("-win32res:" + (dir / "version.res").string());
  }
  // Files are named by index and the resource's own name follows the comma, so that name need not
  // be a valid file name.
  for (std::size_t i = 0; i < fixture.resources.size(); ++i) {
    const FixtureResource& r = fixture.resources[i];
    const fs::path file = dir / ("resource" + std::to_string(i) + ".bin");
    WriteFileBytes(file, r.bytes);
    args.push_back((r.linked ? "-linkresource:" : "-resource:") + file.string() + "," + r.name);
  }
  args.push_back((dir / "module.cs").string());
  if (!Compile(args)) return std::nullopt;
  return module;
}

}  // namespace vistrelle::test
