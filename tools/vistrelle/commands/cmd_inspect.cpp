// vistrelle inspect: everything a module file, package or raw stream holds,
// read from its bytes (a module is never loaded), with every relation checked.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <algorithm>
#include <map>
#include <span>

#include <nlohmann/json.hpp>

#include "common/quoted.hpp"
#include "cli/cli_util.hpp"
#include "input/clip_file.hpp"
#include "input/clip_file.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "commands/report_schema.hpp"
#include "commands/inspect_artwork.hpp"
#include "commands/inspect_text.hpp"
#include "render/pixel_budget.hpp"
#include "module/common/module_identity.hpp"
#include "cli/utf8_path.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/clip_view.hpp"
#include "common/error.hpp"
#include "format/image_set/image_set.hpp"
#include "format/image_set/relations.hpp"
#include "module/common/module_file.hpp"
#include "module/common/module_resources.hpp"
#include "format/png/png.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

struct InspectOptions {
  std::string inputText;
  fs::path input;  // made from inputText
  bool json = false;
  std::string exportCharset;  // AddExportCharsetOption gives the default
  std::uint64_t maxPixels = kDefaultMaxPixels;
};

Json CheckList(const std::vector<RelationCheck>& checks) {
  Json list = Json::array();
  for (const RelationCheck& c : checks)
    list.push_back(
        {{"name", c.name}, {"title", c.title}, {"holds", c.holds}, {"required", c.required}, {"detail", c.detail}});
  return list;
}

bool AllRequiredHold(const std::vector<RelationCheck>& checks) {
  for (const RelationCheck& c : checks)
    if (c.required && !c.holds) return false;
  return true;
}

std::string Text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void ListResources(const ResourceSection& section, Json& out) {
  const auto& entries = section.entries();
  ListRows(out, "resources", entries.size(), [&](std::size_t i) {
    const ResourceEntry& e = entries[i];
    return Json{{"name", e.name}, {"flags", e.flags}, {"areaOffset", e.areaOffset}, {"bytes", e.data.size()}};
  });
}

// The module's facts and identity.
void InspectModule(std::span<const std::uint8_t> file, FileKind kind, const ModuleResources& resources,
                   const InspectOptions& o, Json& report, bool& ok) {
  ModuleNames names;
  names.fileName = o.input.filename().string();
  names.exportCharset = o.exportCharset;
  if (const ModuleResource* name = resources.Find(kNameResourceName); name && name->elsewhere.empty())
    names.name = Text(name->data);

  const ModuleIdentity id = kind == FileKind::ElfModule        ? DescribeElfModule(file, names)
                            : kind == FileKind::AssemblyModule ? DescribeAssemblyModule(file, names)
                                                               : DescribePeModule(file, names);
  Json& m = report["module"];
  m["fileName"] = names.fileName;
  m["name"] = names.name ? Json(*names.name) : Json(nullptr);
  m["nameBytes"] = names.name ? names.name->size() : 0;
  ListRows(m, "resources", resources.rows.size(), [&](std::size_t i) {
    const ModuleResource& e = resources.rows[i];
    Json row = {{"name", e.name}, {"flags", e.flags}, {"areaOffset", e.areaOffset}, {"bytes", e.data.size()}};
    if (!e.elsewhere.empty()) row["elsewhere"] = e.elsewhere;
    return row;
  });
  m.update(id.facts);
  report["identity"] = CheckList(id.checks);
  ok = ok && AllRequiredHold(id.checks);
}

// Each bitmap's chunks and decoded size. Bytes that several keys share are
// decoded once, and no more pixels than the budget allows. Past as many
// bitmaps as a clip may have frames, the rest are only counted.
Json Bitmaps(const GraphValue* bitmaps, PixelBudget& budget, Json& report, bool& ok) {
  Json list = Json::array();
  if (!bitmaps || !bitmaps->isMap()) return list;
  std::map<const std::uint8_t*, Json> seen;  // by the first byte of the PNG data
  const auto& entries = bitmaps->entries();
  if (entries.size() > kMaxClipFrames) {
    report["bitmapsOmitted"] = entries.size() - kMaxClipFrames;
    ok = false;
  }
  for (const MapEntry& e : std::span(entries).first(std::min(entries.size(), kMaxClipFrames))) {
    Json b;
    b["key"] = e.key;
    if (!e.value.isBitmap()) {
      b["error"] = "not a bitmap";
      ok = false;
      list.push_back(std::move(b));
      continue;
    }
    const auto png = e.value.bitmap();
    b["bytes"] = png.size();
    const auto [it, fresh] = seen.try_emplace(png.data());
    Json& facts = it->second;
    if (fresh) {
      try {
        Json chunks = Json::array();
        for (const std::string_view c : PngChunkSequence(png)) chunks.push_back(c);
        facts["chunks"] = std::move(chunks);
        const ImageSize size = ReadPngSize(png);
        const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
        if (budget.Fits(pixels)) {
          budget.Spend(pixels, "");
          const Image image = DecodeBitmap(png);
          facts["width"] = image.width;
          facts["height"] = image.height;
        } else {
          facts["error"] = "not decoded: " + PixelBudgetSpent(budget.max());
        }
      } catch (const Error& err) {
        facts["error"] = err.what();
      }
    }
    b.update(facts);
    if (b.contains("error")) ok = false;
    list.push_back(std::move(b));
  }
  return list;
}

void InspectContent(const GraphValue& root, PixelBudget& budget, Json& report, bool& ok) {
  const ClipView view(root);
  if (view.version()) report["version"] = *view.version();
  if (view.configText()) report["configBytes"] = view.configText()->size();
  // A config text that is no frame table is the "config" relation's to report.
  if (const ClipConfig* config = view.config()) {
    report["canvas"] = {{"width", config->maxSizeW}, {"height", config->maxSizeH}};
    report["repeatOffset"] = {{"x", config->repeatOffsetX}, {"y", config->repeatOffsetY}};
    report["layer"] = config->layer;
    Json frames = Json::array();
    for (const FrameEntry& f : config->frames)
      frames.push_back({{"frame", f.frame}, {"image", f.image}, {"x", f.x}, {"y", f.y}, {"delay", f.delay}});
    report["delayUnit"] = "ms";
    report["frames"] = std::move(frames);
  }
  report["bitmaps"] = Json::array();  // before its count of omitted ones
  report["bitmaps"] = Bitmaps(root.Find(kBitmapsKey), budget, report, ok);
  const std::vector<RelationCheck> relations = CheckRelations(root);
  report["relations"] = CheckList(relations);
  ok = ok && AllRequiredHold(relations);
}

Json ErrorJson(const Error& e) {
  Json j;
  j["layer"] = LayerName(e.layer());
  j["offset"] = e.offset() ? Json(*e.offset()) : Json(nullptr);
  j["record"] = e.record() ? Json(*e.record()) : Json(nullptr);
  j["message"] = e.detail();
  j["text"] = e.what();
  return j;
}

void PrintJson(const Json& report) {
  // Texts from the file may hold bytes that are not UTF-8; they are replaced, not refused.
  std::printf("%s\n", report.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

int RunInspect(const InspectOptions& o) {
  // A drawing tool's file is described as it will be packed.
  if (const std::optional<int> status = InspectArtworkFile(o.input, o.json)) return *status;
  ClipFile file = ReadClipFile(o.input);
  std::vector<std::uint8_t>& bytes = file.bytes;
  const FileKind kind = file.kind;
  Json report;
  report["schema"] = kInspectSchema;
  report["file"] = o.input.string();
  report["kind"] = FileKindName(kind);
  report["bytes"] = bytes.size();
  bool ok = true;
  try {
    const ClipSource source = LocateClip(file);
    if (source.section) {
      report["kind"] = "resource section";
      const std::span<const std::uint8_t> package = PackageOf(source, bytes);  // both resources, or no clip
      const std::string name = Text(source.section->Find(kNameResourceName)->data);
      Json& sec = report["section"];
      sec["name"] = name;
      sec["nameBytes"] = name.size();
      ListResources(*source.section, sec);
      report["packageBytes"] = package.size();
    } else if (source.resources) {
      InspectModule(bytes, kind, *source.resources, o, report, ok);
      // The facts and checks are in the report before a missing package ends it.
      report["packageBytes"] = PackageOf(source, bytes).size();
    } else if (kind == FileKind::Package) {
      report["packageBytes"] = bytes.size();
    }
    const ObjectGraph graph = DecodeClip(source, std::move(file));
    report["streamBytes"] = graph.storage().size();
    PixelBudget budget(o.maxPixels);
    InspectContent(graph.root(), budget, report, ok);
  } catch (const Error& e) {
    report["ok"] = false;
    report["error"] = ErrorJson(e);
    if (o.json && !Flags().quiet) PrintJson(report);
    std::fprintf(stderr, "vistrelle: %s: %s\n", Escaped(o.input.string()).c_str(), Escaped(e.what()).c_str());
    return 1;
  }
  report["ok"] = ok;
  if (Flags().quiet) return ok ? 0 : 1;
  if (o.json)
    PrintJson(report);
  else
    PrintInspectText(report);
  return ok ? 0 : 1;
}

}  // namespace

Runner AddInspectCommand(CLI::App& root) {
  auto o = std::make_shared<InspectOptions>();
  CLI::App* sub =
      root.add_subcommand("inspect", "Show and check a module file, package, resource section or object-graph stream");
  sub->add_option("file", o->inputText,
                  "module file (.so, .dll; read, never loaded), package, resource section or raw stream, or an "
                  "Aseprite or Piskel file (its layers, frames and tags, before packing)")
      ->required();
  sub->add_flag("--json", o->json,
                "print the report as one JSON document (schema " + std::string(kInspectSchema) +
                    ", see docs/report.schema.json)");
  AddExportCharsetOption(sub, o->exportCharset, "code page of a DLL's export directory name (iconv name)");
  AddMaxPixelsOption(*sub, o->maxPixels);
  return [o] {
    o->input = PathFromUtf8(o->inputText);
    return RunInspect(*o);
  };
}

}  // namespace vistrelle::cli
