/*
 * Registers options shared by the commands and checks their arguments while CLI11 parses. The
 * flags live in one process-wide object, so whichever command is parsed writes to the same place
 * and InfoStream reads it later. A validator accepts by returning an empty string; other text is
 * the error shown to the user.
 */
#include "cli/common_flags.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "module/common/charset_text.hpp"
#include "vistrelle/identity.hpp"

namespace vistrelle::cli {

CommonFlags& Flags() {
  static CommonFlags flags;
  return flags;
}

void AddCommonFlags(CLI::App& command) {
  CommonFlags& f = Flags();
  command.add_flag("-f,--force", f.force, "replace output files that are already there (refused otherwise)");
  CLI::Option* quiet = command.add_flag("-q,--quiet", f.quiet, "print nothing on success");
  command.add_flag("-v,--verbose", f.verbose, "say what is done, step by step (on stderr)")->excludes(quiet);
}

CLI::Validator CountArgument(std::uint64_t least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, ec] = std::from_chars(text.data(), end, value);
        // A stray character is tested before overflow, because from_chars stops after the digits
        // in both cases: "12k" is no whole number, while twenty nines are beyond 64 bits.
        if (text.empty() || ec == std::errc::invalid_argument || stop != end)
          return "\"" + text + "\" is not a whole number";
        if (ec == std::errc::result_out_of_range) return text + " is beyond 64 bits";
        if (value < least) return "it must be at least " + std::to_string(least);
        return {};
      },
      "COUNT");
}

CLI::Validator OutputPathArgument() {
  return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "an output path is empty" : ""; },
                        "PATH");
}

CLI::Validator CharsetArgument() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Empty text converts in every charset there is.
        if (EncodeInCharset("", text)) return {};
        return "unknown charset \"" + text + "\" (a code page as iconv names it, such as BIG5 or CP1252)";
      },
      "CHARSET");
}

CLI::Option* AddExportCharsetOption(CLI::App* sub, std::string& charset, const std::string& help) {
  // Assigned before capture_default_str, which takes the shown default from the bound variable's
  // current value. The variable must outlive parsing, since CLI11 writes to it then.
  charset = std::string(kExportNameCharset);
  return sub->add_option("--export-charset", charset, help)->check(CharsetArgument())->capture_default_str();
}

std::FILE* InfoStream() { return Flags().stdoutTaken ? stderr : stdout; }

}  // namespace vistrelle::cli
