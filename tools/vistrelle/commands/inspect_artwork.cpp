/*
 * Decides from the first bytes of a file whether it is artwork, and if so reports what it holds
 * and whether it can be imported. DetectArtwork sees only the head, so other files are handed back
 * to the caller unread beyond it. For artwork, one JSON report is filled in step by step, and both
 * output forms are drawn from it. An Error from describing or importing becomes part of that
 * report and exit status 1, while a failure to read the file leaves as an exception.
 */
#include "commands/inspect_artwork.hpp"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_util.hpp"
#include "input/clip_file.hpp"
#include "cli/common_flags.hpp"
#include "commands/report_schema.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"

namespace vistrelle::cli {

namespace {

using Json = nlohmann::ordered_json;

// Enough for both detections: the 128-byte Aseprite header, Piskel's first member.
constexpr std::size_t kHeadBytes = 256;

// Frames and tag ends count from 0 in ArtworkInfo and from 1 in the report: a tag from 0 to 3 is
// written as 1 to 4. The hidden list is read by the same index as durations, so it must be at
// least as long.
Json Describe(const ArtworkInfo& info) {
  Json a;
  a["canvas"] = {{"width", info.width}, {"height", info.height}};
  a["colorMode"] = info.colorMode;
  // Starting from an empty array makes a file without layers report [] here. Otherwise the member
  // would be absent, and PrintText reads it without checking.
  a["layers"] = Json::array();
  for (const ArtworkLayer& l : info.layers)
    a["layers"].push_back({{"name", l.name},
                           {"type", l.type},
                           {"level", l.level},
                           {"visible", l.visible},
                           {"opacity", l.opacity},
                           {"blendMode", l.blendMode}});
  a["frames"] = Json::array();
  for (std::size_t i = 0; i < info.durations.size(); ++i)
    a["frames"].push_back({{"frame", i + 1}, {"delay", info.durations[i]}, {"hidden", bool(info.hidden[i])}});
  a["tags"] = Json::array();
  for (const ArtworkTag& t : info.tags)
    a["tags"].push_back(
        {{"name", t.name}, {"from", t.from + 1}, {"to", t.to + 1}, {"direction", t.direction}, {"repeat", t.repeat}});
  return a;
}

// Needs a report with an "artwork" member. The get<> types match the printf conversions and have
// to change together with them.
void PrintText(const Json& r) {
  const Json& a = r["artwork"];
  std::printf("%-10s %s, %s\n", "file", Escaped(r["file"].get<std::string>()).c_str(),
              r["kind"].get<std::string>().c_str());
  std::printf("%-10s %d x %d, %s\n", "canvas", a["canvas"]["width"].get<int>(), a["canvas"]["height"].get<int>(),
              a["colorMode"].get<std::string>().c_str());
  std::printf("layers     (bottom to top)\n");
  for (const Json& l : a["layers"])
    std::printf("  %-7s %-9s opacity %3d  %-7s %s\n", l["visible"].get<bool>() ? "shown" : "hidden",
                l["type"].get<std::string>().c_str(), l["opacity"].get<int>(),
                l["blendMode"].get<std::string>().c_str(), Escaped(l["name"].get<std::string>()).c_str());
  std::printf("frames     %zu (delays in ms)\n", a["frames"].size());
  for (const Json& f : a["frames"])
    std::printf("  %5d  %6lld%s\n", f["frame"].get<int>(), f["delay"].get<long long>(),
                f["hidden"].get<bool>() ? "  hidden" : "");
  std::printf("tags       %zu\n", a["tags"].size());
  // A repeat of 0 prints nothing. The temporary strings whose c_str() is passed live until the
  // printf call has finished.
  for (const Json& t : a["tags"])
    std::printf("  %s: frames %d to %d, %s%s\n", Quoted(t["name"].get<std::string>()).c_str(), t["from"].get<int>(),
                t["to"].get<int>(), t["direction"].get<std::string>().c_str(),
                t["repeat"].get<int>() ? (", " + std::to_string(t["repeat"].get<int>()) + " times").c_str() : "");
  if (r.contains("error"))
    std::printf("%-10s %s\n", "refused", Escaped(r["error"]["text"].get<std::string>()).c_str());
  else
    std::printf("%-10s %s\n", "packs", "yes: every frame composes as it is");
}

}  // namespace

std::optional<int> InspectArtworkFile(const std::filesystem::path& input, bool json) {
  const ArtworkKind kind = DetectArtwork(ReadFileHead(input, kHeadBytes));
  if (kind == ArtworkKind::None) return std::nullopt;
  const std::vector<std::uint8_t> bytes = ReadFile(input);
  Json report;
  report["schema"] = kInspectSchema;
  report["file"] = input.string();
  report["kind"] = ArtworkKindName(kind);
  report["bytes"] = bytes.size();
  bool ok = true;
  try {
    // The right side is evaluated before the member is created, so a file that cannot be described
    // leaves no "artwork", which is what the contains test before PrintText relies on.
    report["artwork"] = Describe(DescribeArtwork(bytes));
    try {
      (void)ImportArtwork(bytes);
      report["artwork"]["packs"] = true;
    } catch (const Error& e) {
      report["artwork"]["packs"] = false;
      // Passes the failure to the outer handler, which fills in the error for both steps; "packs"
      // is already false by then.
      throw;
    }
  } catch (const Error& e) {
    ok = false;
    report["error"] = {{"layer", LayerName(e.layer())},
                       {"offset", e.offset() ? Json(*e.offset()) : Json(nullptr)},
                       {"record", e.record() ? Json(*e.record()) : Json(nullptr)},
                       {"message", e.detail()},
                       {"text", e.what()}};
  }
  report["ok"] = ok;
  if (!Flags().quiet) {
    // Names and paths may hold invalid UTF-8, on which dump would throw by default; the replace
    // handler writes a substitute character.
    if (json)
      std::printf("%s\n", report.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    else if (report.contains("artwork"))
      PrintText(report);
  }
  // The failure goes to stderr even under --quiet.
  if (!ok)
    std::fprintf(stderr, "vistrelle: %s: %s\n", Escaped(input.string()).c_str(),
                 Escaped(report["error"]["text"].get<std::string>()).c_str());
  return ok ? 0 : 1;
}

}  // namespace vistrelle::cli
