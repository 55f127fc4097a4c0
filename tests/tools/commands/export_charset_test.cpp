// build stamps, and inspect expects, the export-name code page the project
// was configured with (VISTRELLE_EXPORT_NAME_CHARSET), from one source.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands/commands.hpp"
#include "test_support.hpp"
#include "module/common/charset_text.hpp"
#include "vistrelle/identity.hpp"
#include "module/stamp/module_stamp.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;

TEST(ExportCharset, BuildAndInspectDefaultToTheConfiguredCodePage) {
  CLI::App app;
  (void)cli::AddBuildCommand(app);
  (void)cli::AddInspectCommand(app);
  for (const char* command : {"build", "inspect"}) {
    const CLI::Option* option = app.get_subcommand(command)->get_option("--export-charset");
    EXPECT_EQ(option->get_default_str(), std::string(kExportNameCharset)) << command;
  }
}

// A name whose bytes tell the configured code page from the others, built
// and inspected with neither told which.
TEST(ExportCharset, AModuleBuiltWithTheDefaultInspectsClean) {
  const fs::path windowsTemplate = ToolPath().parent_path() / ModuleTemplateFileName(ModulePlatform::Windows);
  if (!fs::exists(windowsTemplate)) GTEST_SKIP() << "no Windows template in this build (mingw-w64 missing)";
  std::optional<std::string> name;
  for (const char* candidate : {"小狐狸跳舞", "café", "Котик", "Ωμέγα", "ねこ"})
    if (EncodeInCharset(candidate, std::string(kExportNameCharset)) && !name) name = candidate;
  if (!name) GTEST_SKIP() << "no sample name in " << kExportNameCharset;
  const fs::path dir = TempDir("export-charset");
  const fs::path dll = dir / (*name + ".dll");
  const CommandResult built = Tool({"build", "-q", "--name", *name, (ClipDir() / "frames" / "1.png").string(), "-o",
                                    dll.string(), "--template", windowsTemplate.string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const CommandResult report = Tool({"inspect", "--json", dll.string()});
  EXPECT_EQ(report.exitCode, 0) << report.out << report.err;
  EXPECT_NE(report.out.find("\"dllNameCharset\": \"" + std::string(kExportNameCharset) + "\""), std::string::npos)
      << report.out;
}

}  // namespace
}  // namespace vistrelle::test
