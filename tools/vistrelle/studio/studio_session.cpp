/*
 * Turns uploaded frames, artwork files or a single module into an editable clip by running
 * commands through RunSelf on files in a session's folder and reading back what they wrote.
 * Session::Open stores the uploads, packs them unless they are a module, then inspects and
 * extracts the clip; the bitmaps it lists in frameFiles_ are what later frame numbers refer to.
 * Build, Preview and Check turn the page's state into a settings file and arguments, and build in
 * a fresh numbered folder while holding the session's mutex. They need an Open that succeeded, and
 * a session opens one clip. Sessions hands out the sessions by random id, under a mutex of its
 * own.
 */
#include "studio/studio_session.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "studio/child_process.hpp"
#include "input/merged_settings.hpp"
#include "input/png_frames.hpp"
#include "common/json_depth.hpp"
#include "cli/utf8_path.hpp"
#include "authoring/import/artwork_import.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace vistrelle::studio {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using cli::PathFromUtf8;

namespace {

// Checks and previews are made from a module of this system's, whose template
// every kit has (the Windows kit has no Linux one).
#ifdef _WIN32
constexpr const char* kCheckTarget = "windows";
#else
constexpr const char* kCheckTarget = "linux";
#endif

// More than this many clips open at once: the oldest is closed.
constexpr std::size_t kMaxSessions = 16;

// u8string yields char8_t text, which does not convert to std::string, so the bytes are copied as
// they are. Arguments, messages and JSON therefore carry UTF-8 on every system, and PathFromUtf8
// is the way back to a path.
std::string Utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps the upload's bytes unchanged on Windows too. The flush comes before the test
// so that a full disk is reported here; left to the destructor, the error would be lost. A file
// that could not be opened ends in the same throw, because the stream is already in its failed
// state.
void WriteText(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw StudioError{500, "cannot write " + Utf8(path.filename()) + " into the studio's folder"};
}

// The command's own message: its error lines, as the command line shows them,
// with the studio's private folders left out of the paths it names.
std::string Refusal(const CommandResult& r, const fs::path& folder) {
  std::string text = r.errors;
  const auto drop = [&text](const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement is not itself searched again
    // and the loop ends whatever the two strings are.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  };
  const std::string root = Utf8(folder);
  // The order runs from the longest path to the shortest. Dropping the root first would leave
  // nothing for the other patterns to match. With the root "/tmp/s", "/tmp/s/in/a.png" becomes
  // "a.png", while "/tmp/s/in" without a file becomes "the files".
  for (unsigned i = 0; i < 64; ++i) drop(root + "/w" + std::to_string(i) + "/settings.json", "the settings");
  drop(root + "/in/", "");
  drop(root + "/frames/", "");
  drop(root + "/in", "the files");
  drop(root + "/", "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = "the command failed (exit status " + std::to_string(r.status) + ")";
  return text;
}

// Limits of the commands are 413, as the server's own upload limit.
StudioError Failure(const CommandResult& r, const fs::path& folder) {
  const std::string text = Refusal(r, folder);
  // An exceeded limit is recognised by the option's name in the message, not by the exit status. A
  // command message that stops naming its option would turn the 413 into a 422.
  const bool budget = text.find("--max-pixels") != std::string::npos || text.find("--max-bytes") != std::string::npos;
  return StudioError{budget ? 413 : 422, text};
}

// The last part of the browser's file name, with what no file system takes
// replaced. The name stays (natural order and a sprite sheet's image name
// depend on it), the folder never comes from the page.
std::string SafeName(const std::string& given) {
  // Both separators count on every system, since the browser may run on another one:
  // "C:\art\walk1.png" gives "walk1.png". Without a separator the name is taken from position 0.
  std::string name = given.substr(given.find_last_of("/\\") == std::string::npos ? 0 : given.find_last_of("/\\") + 1);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // Trailing dots and spaces are gone by now, so "." and ".." arrive here empty and are refused
  // instead of naming a folder. The limit of 200 counts UTF-8 bytes, not characters.
  if (name.empty() || name.size() > 200) throw StudioError{400, "a file without a usable name: " + given};
  return name;
}

// What an upload is taken for. The content decides, except for NameText, which goes by the file
// name. Clip is what remains when nothing else matched, so an empty or unknown file is a Clip too,
// and the commands run on it later give the verdict.
enum class Kind { Png, Animation, Artwork, Json, NameText, Clip };

// The order of the tests matters: artwork has to come before JSON, or a Piskel file would be taken
// for settings or a sprite sheet.
Kind Classify(const Upload& u, const std::string& name) {
  const std::string& b = u.bytes;
  if (b.rfind("\x89PNG", 0) == 0) return Kind::Png;
  // The drawing tools' own files, told as the importers tell them (a Piskel
  // file is JSON too, an Aseprite file has no magic at its start).
  if (DetectArtwork({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}) != ArtworkKind::None)
    return Kind::Artwork;
  // RIFF is a container that WAV and AVI share, so the four bytes at offset 8 must say WEBP as
  // well. The length is tested first because compare throws when its start lies past the end of
  // the string.
  if (b.rfind("GIF8", 0) == 0 || (b.size() >= 12 && b.rfind("RIFF", 0) == 0 && b.compare(8, 4, "WEBP") == 0))
    return Kind::Animation;
  if (name == "name.txt") return Kind::NameText;
  // Only the first character after white space is looked at. Whether the JSON parses is left to
  // the code that reads it.
  const std::size_t first = b.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (b[first] == '{' || b[first] == '[')) return Kind::Json;
  return Kind::Clip;
}

// A sprite sheet's JSON has "frames" (or "meta"); config.json is a folder that
// extract wrote; any other JSON object is a settings file.
bool IsSpriteSheet(const std::string& bytes) {
  // Too deep to look into (the library would recurse past the stack): a
  // sheet, whose reader then refuses it by its depth.
  try {
    CheckJsonDepth(bytes, Layer::Clip, "sprite sheet");
  } catch (const Error&) {
    return true;
  }
  // The false makes the parser return a discarded value instead of throwing. Such a value is not
  // an object, so broken JSON counts as no sprite sheet.
  const Json j = Json::parse(bytes, nullptr, false);
  return j.is_object() && (j.contains("frames") || j.contains("meta"));
}

// Cuts at the last dot only: "walk.v2.png" gives "walk.v2". A name whose only dot comes first,
// such as ".json", stays whole, as cutting there would leave it empty.
std::string Stem(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool ValidName(const std::string& name) {
  try {
    cli::CheckClipName(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Gives two hexadecimal digits for each random byte, so the 12 bytes asked for a session id become
// 24 characters. It throws rather than return a weaker value when the system gives no random
// bytes.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw std::runtime_error("the system's random generator failed");
#else
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before
  // delivering any, so it is called until the buffer is full.
  while (got < raw.size()) {
    const ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random generator failed");
    }
    got += static_cast<std::size_t>(n);
  }
#endif
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : raw) {
    // The cast is needed where char is signed: a byte of 0xAF would be negative and index before
    // the table. As unsigned it gives 10 and 15, hence "af".
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

Session::Session(std::string id, fs::path folder, Limits limits)
    : id_(std::move(id)), folder_(std::move(folder)), limits_(limits) {}

// Makes an empty folder w0, w1 and so on for one operation. It changes serial_ without locking, so
// callers must hold mutex_. Anything left under the same name is removed first; a failure to
// remove is not reported by itself, because create_directories overwrites the error code.
fs::path Session::Scratch() {
  const fs::path dir = folder_ / ("w" + std::to_string(serial_++));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) throw StudioError{500, "cannot make a folder in the studio's folder: " + ec.message()};
  return dir;
}

Json Session::Open(const std::vector<Upload>& uploads, const std::optional<std::string>& tag,
                   const std::vector<std::string>& layers) {
  std::lock_guard lock(mutex_);
  if (opened_) throw StudioError{409, "this clip is open already: open another one in a new session"};
  if (uploads.empty()) throw StudioError{400, "nothing was uploaded"};
  const fs::path in = folder_ / "in";
  fs::create_directories(in);
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, Kind>> files;
  std::optional<fs::path> settingsFile;
  for (const Upload& u : uploads) {
    // The limit applies to the sum of all files, and is tested before the current one is written,
    // so the file that exceeds it never reaches the disk.
    total += u.bytes.size();
    if (total > limits_.maxBytes)
      throw StudioError{413, "the files take more than the " + std::to_string(limits_.maxBytes) +
                                 " bytes one upload may (--max-bytes)"};
    const std::string name = SafeName(u.name);
    // Different uploads can end up with one name: "a?.png" and "a*.png" both become "a_.png".
    // Without this test the second would overwrite the first.
    for (const auto& f : files)
      if (f.first == name) throw StudioError{400, "two files named " + name};
    const Kind kind = Classify(u, name);
    WriteText(in / PathFromUtf8(name), u.bytes);
    files.emplace_back(name, kind);
  }
  std::vector<std::string> frames, sheets, clips, jsons, artworks;
  std::vector<std::string> sourceNames;  // each frame's file, where frames are files
  bool nameText = false;
  for (const auto& [name, kind] : files) {
    switch (kind) {
      case Kind::Png:
      case Kind::Animation: frames.push_back(name); break;
      case Kind::Artwork: artworks.push_back(name); break;
      case Kind::Json: jsons.push_back(name); break;
      case Kind::NameText: nameText = true; break;
      case Kind::Clip: clips.push_back(name); break;
    }
  }
  // A config.json alone is not enough to be a folder that extract wrote: name.txt or frames must
  // come with it, otherwise it is treated like any other JSON. The file is read last, when the
  // earlier conditions have shown that it was uploaded.
  const bool extracted = std::find(jsons.begin(), jsons.end(), "config.json") != jsons.end() &&
                         (nameText || !frames.empty()) && !IsSpriteSheet(ReadText(in / "config.json"));
  for (const std::string& j : jsons) {
    if (extracted && j == "config.json") continue;
    if (IsSpriteSheet(ReadText(in / PathFromUtf8(j)))) {
      sheets.push_back(j);
    } else {
      if (settingsFile) throw StudioError{400, "two settings files: " + Utf8(settingsFile->filename()) + " and " + j};
      settingsFile = in / PathFromUtf8(j);
    }
  }

  const fs::path work = Scratch();
  Json settings = Json::object();
  std::string defaultName;
  std::string description;
  std::string warnings;
  fs::path package;
  Json artwork;
  if (!layers.empty() && artworks.empty())
    throw StudioError{400, "layers are chosen in an Aseprite or Piskel file, and none was opened"};
  if (!clips.empty()) {
    if (files.size() != 1)
      throw StudioError{400, "a module, package or stream opens on its own: " + clips[0] + " came with other files"};
    module_ = true;
    moduleFile_ = in / PathFromUtf8(clips[0]);
    package = moduleFile_;
    defaultName = Stem(clips[0]);
  } else {
    if (!artworks.empty()) {
      if (artworks.size() > 1 || !frames.empty() || !sheets.empty())
        throw StudioError{400, "an Aseprite or Piskel file opens on its own (with a settings file at most): " +
                                   artworks[0] + " came with other frames"};
      const fs::path file = in / PathFromUtf8(artworks[0]);
      inputs_ = {Utf8(file)};
      // Its layers and tags, as inspect describes them, for the page to choose from.
      const CommandResult described = RunSelf({"inspect", "--json", Utf8(file)}, folder_);
      // The report decides here, not the exit status: inspect's output is accepted as soon as it
      // has an "artwork" entry.
      const Json report = Json::parse(described.output, nullptr, false);
      if (!report.is_object() || !report.contains("artwork")) throw Failure(described, folder_);
      artwork = report["artwork"];
      artwork["kind"] = report.value("kind", "");
      // The chosen layers become part of inputs_, as the tag does further down, so a later build
      // of the unchanged frame order repeats the same choice.
      for (const std::string& layer : layers) {
        inputs_.push_back("--only-layer");
        inputs_.push_back(layer);
      }
    } else if (extracted) {
      inputs_ = {Utf8(in)};
    } else if (!sheets.empty()) {
      if (sheets.size() > 1) throw StudioError{400, "one sprite sheet at a time"};
      inputs_ = {Utf8(in / PathFromUtf8(sheets[0]))};
    } else if (frames.size() == 1) {
      inputs_ = {Utf8(in / PathFromUtf8(frames[0]))};
    } else if (!frames.empty()) {
      // As `build` takes a folder: its PNG files in natural order.
      bool allPng = true;
      // A set without animations is handed over as a folder, which leaves the order to the
      // command. As soon as a GIF or WebP is among the files, they are passed one by one in upload
      // order. sourceNames then stays empty, since one animation can yield several frames and
      // files no longer match frames one to one.
      for (const auto& [name, kind] : files) allPng = allPng && (kind != Kind::Animation);
      if (allPng) {
        inputs_ = {Utf8(in)};
        // The order build gives a folder, shown with each frame.
        for (const fs::path& f : cli::ListFrameFiles({in})) sourceNames.push_back(Utf8(f.filename()));
      } else {
        for (const std::string& f : frames) inputs_.push_back(Utf8(in / PathFromUtf8(f)));
      }
    } else {
      throw StudioError{400, "no frames among the files"};
    }
    if (settingsFile) {
      inputs_.push_back("--settings");
      inputs_.push_back(Utf8(*settingsFile));
      // Just these three texts are taken from the file itself. The remaining settings are filled
      // in later from the extracted clip, so they show what packing made of the file.
      const Json given = Json::parse(ReadText(*settingsFile), nullptr, false);
      if (given.is_object()) {
        for (const char* key : {"Name", "Company", "Copyright"})
          if (given.contains(key) && given[key].is_string()) settings[key] = given[key];
      }
    }
    tag_ = tag;
    // An empty tag adds no argument but is kept in tag_, so the answer reports it as "" where a
    // missing tag is null.
    if (tag_ && !tag_->empty()) {
      inputs_.push_back("--tag");
      inputs_.push_back(*tag_);
    }
    defaultName = Stem(!artworks.empty() ? artworks[0] : extracted ? "clip" : (sheets.empty() ? frames[0] : sheets[0]));
    if (extracted && nameText) defaultName = ReadText(in / "name.txt");
    package = work / "clip.lzma";
    std::vector<std::string> args{"pack"};
    args.insert(args.end(), inputs_.begin(), inputs_.end());
    args.insert(args.end(), {"-o", Utf8(package)});
    const CommandResult packed = RunSelf(args, folder_);
    if (packed.status != 0) throw Failure(packed, folder_);
    description = packed.output;
    warnings = packed.errors;
  }

  const std::string pixels = std::to_string(limits_.maxPixels);
  const CommandResult inspected = RunSelf({"inspect", "--json", "--max-pixels", pixels, Utf8(package)}, folder_);
  Json report = Json::parse(inspected.output, nullptr, false);
  // Only output that is not JSON counts as a failure. A report that came with a failing exit
  // status is kept, so that it can be shown if extracting fails as well.
  if (report.is_discarded()) throw Failure(inspected, folder_);
  report["file"] = clips.empty() ? Json("the frames") : Json(clips[0]);
  const fs::path x = folder_ / "frames";
  const CommandResult extractedRun = RunSelf({"extract", Utf8(package), "-o", Utf8(x)}, folder_);
  if (extractedRun.status != 0) {
    // A damaged module: its checks still say what is wrong.
    StudioError e = Failure(extractedRun, folder_);
    // Here the error's message is itself a JSON text holding the error and the report, unlike the
    // plain sentences thrown elsewhere in this function.
    Json body = {{"error", e.message}, {"report", report}};
    throw StudioError{e.status, body.dump()};
  }
  if (module_) {
    assembly_ =
        report.value("kind", "") == "assembly" || report.value("kind", "").find("assembly") != std::string::npos;
    if (fs::exists(x / "name.txt")) defaultName = ReadText(x / "name.txt");
  }
  const Json config = Json::parse(ReadText(x / "config.json"), nullptr, false);
  if (!config.is_object() || !config.contains("Frames") || !config["Frames"].is_array())
    throw StudioError{422, "the clip's frame table does not parse, so it cannot be played or edited"};
  std::map<std::string, std::pair<int, int>> sizes;
  // Keyed by bitmap, not by frame, because several frames may show the same image. A frame whose
  // image the report does not list gets a size of 0 by 0 below.
  if (report.contains("bitmaps"))
    for (const Json& b : report["bitmaps"]) sizes[b.value("key", "")] = {b.value("width", 0), b.value("height", 0)};
  Json frameList = Json::array();
  Json delays = Json::array();
  Json positions = Json::array();
  frameFiles_.clear();
  for (const Json& f : config["Frames"]) {
    const std::string image = f.value("Image", "");
    const fs::path file = x / PathFromUtf8(image);
    // The image name comes from the clip's own data, so one with a separator is refused before it
    // can lead to another folder; ".." fails as well, being no regular file.
    if (image.empty() || image.find_first_of("/\\") != std::string::npos || !fs::is_regular_file(file))
      throw StudioError{422, "frame " + std::to_string(frameList.size() + 1) + " names no bitmap of the clip"};
    frameFiles_.push_back(file);
    const auto size = sizes[image];
    frameList.push_back({{"image", image}, {"width", size.first}, {"height", size.second}});
    // File names are attached only if there is exactly one for each frame. The new entry is
    // already in frameList, hence the minus one.
    if (sourceNames.size() == config["Frames"].size()) frameList.back()["file"] = sourceNames[frameList.size() - 1];
    delays.push_back(f.value("Delay", 80));
    positions.push_back(Json::array({f.value("X", 0), f.value("Y", 0)}));
  }
  // A name that the commands would refuse is replaced by "clip", so that the settings the page
  // starts with do not fail on a name the user never typed.
  if (!settings.contains("Name")) settings["Name"] = ValidName(defaultName) ? defaultName : std::string("clip");
  settings["Delay"] = delays;
  settings["Layer"] = config.value("Layer", 0);
  settings["Repeat_Offset_X"] = config.value("Repeat_Offset_X", 0);
  settings["Repeat_Offset_Y"] = config.value("Repeat_Offset_Y", 0);
  settings["Positions"] = positions;
  settings["Canvas"] = Json::array({config.value("MaxSize_W", 1), config.value("MaxSize_H", 1)});
  // Set once the frame list and settings are complete. Until then Bitmap, BuildInto and
  // ApplySettings treat the session as having no clip.
  opened_ = true;

  Json shown = Json::array();
  for (const auto& [name, kind] : files) shown.push_back(name);
  Json body{{"session", id_},      {"module", module_},          {"assembly", assembly_},
            {"files", shown},      {"description", description}, {"warnings", warnings},
            {"frames", frameList}, {"settings", settings},       {"report", report}};
  if (!artwork.is_null()) {
    artwork["tag"] = tag_ ? Json(*tag_) : Json(nullptr);
    artwork["onlyLayers"] = layers;
    body["artwork"] = artwork;
  }
  return body;
}

// Works out the values and returns them without storing any: the frames, the inputs and the
// settings chosen when opening stay as they were, and it is for the page to merge the answer into
// its state.
Json Session::ApplySettings(const Upload& upload) {
  std::lock_guard lock(mutex_);
  if (!opened_) throw StudioError{409, "nothing is open"};
  if (upload.bytes.size() > limits_.maxBytes)
    throw StudioError{413, "the settings file takes more than the " + std::to_string(limits_.maxBytes) +
                               " bytes one upload may (--max-bytes)"};
  const std::string name = SafeName(upload.name);
  // The JSON library recurses over what it built: a deep file would end the server.
  try {
    CheckJsonDepth(upload.bytes, Layer::Clip, "the settings file");
  } catch (const Error& e) {
    throw StudioError{400, name + ": " + e.detail()};
  }
  const Json given = Json::parse(upload.bytes, nullptr, false);
  // Parsing as an object is not sufficient. A Piskel file does that too and is caught by Classify,
  // and a sprite sheet is caught by its keys.
  if (!given.is_object() || IsSpriteSheet(upload.bytes) || Classify(upload, name) != Kind::Json)
    throw StudioError{400, name + " is not a settings file"};
  // The values as `build` reads them from this file for the frames as
  // opened: built, then read back from the module.
  const fs::path scratch = Scratch();
  const fs::path settingsFile = scratch / "settings.json";
  WriteText(settingsFile, upload.bytes);
  // The empty state stands for the frames in their opened order and no character set, so only the
  // uploaded file influences the values.
  std::vector<std::string> args = BuildArgs(Json::object(), settingsFile);
  const fs::path out = scratch / "out";
  // A file without a name keeps the page's: any valid one builds the same values.
  if (!given.contains("Name")) args.insert(args.end(), {"--name", "clip"});
  args.insert(args.end(), {"--target", kCheckTarget, "-o", Utf8(out) + "/"});
  const CommandResult built = RunSelf(args, folder_);
  if (built.status != 0) throw Failure(built, folder_);
  fs::path module;
  for (const fs::directory_entry& e : fs::directory_iterator(out)) module = e.path();
  const fs::path x = scratch / "read";
  const CommandResult read = RunSelf({"extract", Utf8(module), "-o", Utf8(x)}, folder_);
  if (read.status != 0) throw Failure(read, folder_);
  const Json config = Json::parse(ReadText(x / "config.json"), nullptr, false);
  // The page keeps delays and positions by frame number, so a module with another number of frames
  // could not be matched to them.
  if (!config.is_object() || !config.contains("Frames") || !config["Frames"].is_array() ||
      config["Frames"].size() != frameFiles_.size())
    throw StudioError{500, "the module built with " + name + " does not read back"};
  // Only what the file gives: the page keeps its own edits of the rest.
  Json settings = Json::object();
  for (const char* key : {"Name", "Company", "Copyright"})
    if (given.contains(key) && given[key].is_string()) settings[key] = given[key];
  if (given.contains("Delay")) {
    settings["Delay"] = Json::array();
    // The list is filled from the built frames, not copied from the file, so the page receives one
    // delay for each frame whatever form the file used.
    for (const Json& f : config["Frames"]) settings["Delay"].push_back(f.value("Delay", 80));
  }
  if (given.contains("Positions")) {
    settings["Positions"] = Json::array();
    for (const Json& f : config["Frames"])
      settings["Positions"].push_back(Json::array({f.value("X", 0), f.value("Y", 0)}));
  }
  for (const char* key : {"Layer", "Repeat_Offset_X", "Repeat_Offset_Y"})
    if (given.contains(key)) settings[key] = config.value(key, 0);
  if (given.contains("Canvas"))
    settings["Canvas"] = Json::array({config.value("MaxSize_W", 1), config.value("MaxSize_H", 1)});
  CommandResult warned = built;
  warned.status = 0;
  return Json{
      {"file", name}, {"settings", settings}, {"warnings", built.errors.empty() ? "" : Refusal(warned, folder_)}};
}

// The number counts frames as they were opened, not as the page has since arranged them. A number
// past the end gives no value instead of an error.
std::optional<std::string> Session::Bitmap(std::size_t frame) const {
  if (!opened_ || frame >= frameFiles_.size()) return std::nullopt;
  return ReadText(frameFiles_[frame]);
}

// Copies known keys only, so anything else the page sends is left out of the file. The request's
// shape is checked here, which lets Settings read state["settings"] afterwards without testing it
// again.
std::string Session::SettingsText(const Json& state) const {
  if (!state.is_object() || !state.contains("settings") || !state["settings"].is_object())
    throw StudioError{400, "no settings in the request"};
  const Json& s = state["settings"];
  Json out = Json::object();
  // The keys clip.json takes, in its order; the command checks their values.
  for (const char* key :
       {"Name", "Delay", "Layer", "Repeat_Offset_X", "Repeat_Offset_Y", "Positions", "Canvas", "Company", "Copyright"})
    if (s.contains(key)) out[key] = s[key];
  return out.dump(2) + "\n";
}

// Chooses between the original inputs and the extracted bitmaps. Without an "order" the clip
// counts as unchanged. Callers append the target and the output folder themselves.
std::vector<std::string> Session::BuildArgs(const Json& state, const fs::path& settingsFile) const {
  std::vector<std::size_t> order(frameFiles_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  bool asOpened = true;
  if (state.contains("order") && state["order"].is_array()) {
    std::vector<std::size_t> given;
    for (const Json& i : state["order"]) {
      // The unsigned test turns away negative numbers, fractions and texts before the conversion.
      // Repeats are allowed: for three frames, [2,0,0] builds the third frame and then the first
      // one twice.
      if (!i.is_number_unsigned() || i.get<std::size_t>() >= frameFiles_.size())
        throw StudioError{400, "the frame order names a frame the clip does not have"};
      given.push_back(i.get<std::size_t>());
    }
    if (given.empty()) throw StudioError{422, "the clip has no frames left"};
    // Compared before order is overwritten. For three frames [0,1,2] still counts as opened,
    // whereas [0,1] does not, as a frame was removed.
    asOpened = given == order;
    order = given;
  }
  std::vector<std::string> args{"build"};
  if (asOpened && !module_) {
    // The inputs as opened: what `vistrelle build` is given on the command line.
    // The studio's settings file holds every value, an uploaded one's too.
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (inputs_[i] == "--settings") {
        ++i;
        continue;
      }
      args.push_back(inputs_[i]);
    }
  } else {
    // A module always comes this way, even in its opened order, because inputs_ is filled only for
    // clips made from frames.
    for (const std::size_t i : order) args.push_back(Utf8(frameFiles_[i]));
  }
  args.insert(args.end(), {"--settings", Utf8(settingsFile)});
  if (state.contains("exportCharset") && state["exportCharset"].is_string() &&
      !state["exportCharset"].get<std::string>().empty())
    args.insert(args.end(), {"--export-charset", state["exportCharset"].get<std::string>()});
  return args;
}

// Takes no lock, as Build, Preview and Check hold mutex_ when they call it. The folder is passed
// in so that Preview and Check can find the module afterwards in its "out" folder; the returned
// artefact holds the bytes and the file name, not the path.
Artefact Session::BuildInto(const Json& state, const std::string& target, const fs::path& scratch) {
  if (!opened_) throw StudioError{409, "nothing is open"};
  if (target != "linux" && target != "windows") throw StudioError{400, "the target is linux or windows"};
  const fs::path settingsFile = scratch / "settings.json";
  WriteText(settingsFile, SettingsText(state));
  std::vector<std::string> args = BuildArgs(state, settingsFile);
  const fs::path out = scratch / "out";
  args.insert(args.end(), {"--target", target, "-o", Utf8(out) + "/", "--quiet"});
  const CommandResult r = RunSelf(args, folder_);
  if (r.status != 0) throw Failure(r, folder_);
  // The name is chosen by build, so the folder is listed to find it. The loop returns at its first
  // entry, and the throw is reached only when the folder is empty.
  for (const fs::directory_entry& e : fs::directory_iterator(out))
    return Artefact{Utf8(e.path().filename()), "application/octet-stream", ReadText(e.path())};
  throw StudioError{500, "build wrote no module"};
}

Artefact Session::Build(const Json& state, const std::string& target) {
  std::lock_guard lock(mutex_);
  return BuildInto(state, target, Scratch());
}

// Builds from the uploaded module file itself rather than from the extracted frames, so the page's
// edits play no part in the result. Clips made from frames are refused, since they have no such
// file.
Artefact Session::Native(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (!module_) throw StudioError{409, "make a native module applies to an opened module"};
  if (target != "linux" && target != "windows") throw StudioError{400, "the target is linux or windows"};
  const fs::path out = Scratch() / "out";
  const CommandResult r =
      RunSelf({"build", "--from", Utf8(moduleFile_), "--target", target, "-o", Utf8(out) + "/", "--quiet"}, folder_);
  if (r.status != 0) throw Failure(r, folder_);
  for (const fs::directory_entry& e : fs::directory_iterator(out))
    return Artefact{Utf8(e.path().filename()), "application/octet-stream", ReadText(e.path())};
  throw StudioError{500, "build wrote no module"};
}

// Runs no command, so the values are written out without being checked. A name that cannot be used
// affects the download's file name only, which becomes "clip.json"; the text keeps what the page
// sent.
Artefact Session::Settings(const Json& state) {
  std::lock_guard lock(mutex_);
  const std::string text = SettingsText(state);
  const std::string name = state["settings"].value("Name", "clip");
  return Artefact{(ValidName(name) ? name : std::string("clip")) + ".json", "application/json", text};
}

// Builds the module first and renders from that, so the preview goes through the same settings and
// frame order as a download. The command gets the output path without an extension, and the file
// is then read with the one that belongs to the format.
Artefact Session::Preview(const Json& state, const std::string& format) {
  std::lock_guard lock(mutex_);
  if (format != "webp" && format != "png") throw StudioError{400, "the preview is webp or png"};
  const fs::path scratch = Scratch();
  const Artefact module = BuildInto(state, kCheckTarget, scratch);
  const fs::path modulePath = scratch / "out" / PathFromUtf8(module.fileName);
  const CommandResult r = RunSelf({"preview", Utf8(modulePath), "-o", Utf8(scratch / "preview"), "--format", format,
                                   "--max-pixels", std::to_string(limits_.maxPixels), "--quiet"},
                                  folder_);
  if (r.status != 0) throw Failure(r, folder_);
  const std::string stem = Stem(module.fileName);
  return Artefact{stem + (format == "webp" ? ".webp" : ".png"), format == "webp" ? "image/webp" : "image/png",
                  ReadText(scratch / (format == "webp" ? "preview.webp" : "preview.png"))};
}

Json Session::Check(const Json& state) {
  std::lock_guard lock(mutex_);
  const fs::path scratch = Scratch();
  Artefact module;
  // A build that fails is a result of the check, so its message is returned as data instead of
  // thrown. The scratch folder is made outside the try, so a failure there still reaches the
  // caller as an error.
  try {
    module = BuildInto(state, kCheckTarget, scratch);
  } catch (const StudioError& e) {
    return Json{{"error", e.message}};
  }
  const fs::path modulePath = scratch / "out" / PathFromUtf8(module.fileName);
  const CommandResult r =
      RunSelf({"inspect", "--json", "--max-pixels", std::to_string(limits_.maxPixels), Utf8(modulePath)}, folder_);
  Json report = Json::parse(r.output, nullptr, false);
  if (report.is_discarded()) return Json{{"error", Refusal(r, folder_)}};
  return Json{{"report", report}};
}

// Makes room before adding: with 16 sessions open the oldest goes, so there are never more than 16
// afterwards. Age means time of creation, as Find does not move a session within order_. An error
// while deleting the old folder is ignored, so it cannot stop a new clip from opening.
std::shared_ptr<Session> Sessions::Create() {
  std::lock_guard lock(mutex_);
  while (order_.size() >= kMaxSessions) {
    const std::string oldest = order_.front();
    order_.erase(order_.begin());
    sessions_.erase(oldest);
    std::error_code ec;
    fs::remove_all(root_ / oldest, ec);
  }
  const std::string id = RandomHex(12);
  const fs::path folder = root_ / id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw StudioError{500, "cannot make a folder in the studio's folder: " + ec.message()};
  auto session = std::make_shared<Session>(id, folder, limits_);
  // Entered only after the folder exists, so Find cannot return a session without one after a
  // failed creation. Map and order_ must change together, because removal takes its id from
  // order_.
  sessions_[id] = session;
  order_.push_back(id);
  return session;
}

// Returns shared ownership, so a request that is using a session keeps the object alive even if
// Create drops it from the map meanwhile. An unknown or dropped id gives a null pointer, which the
// caller must test.
std::shared_ptr<Session> Sessions::Find(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

}  // namespace vistrelle::studio
