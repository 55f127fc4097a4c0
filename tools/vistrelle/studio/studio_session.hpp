#pragma once
// One opened clip in the studio: the uploads in a private folder, the frames
// as the commands read them, and the commands run over them with the page's
// settings.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vistrelle::studio {

struct Upload {
  std::string name;  // as the browser sent it; only its last part is used
  std::string bytes;
};

// A refusal the page shows: the HTTP status and the command's own words.
struct StudioError {
  int status = 422;
  std::string message;
};

struct Limits {
  std::uint64_t maxBytes = 0;   // one upload in all
  std::uint64_t maxPixels = 0;  // what one command may decode and render
};

// A finished output: a download, or a file for the save folder.
struct Artefact {
  std::string fileName;  // chosen by the tool from the clip name
  std::string type;      // Content-Type
  std::string bytes;
};

class Session {
 public:
  Session(std::string id, std::filesystem::path folder, Limits limits);
  const std::string& id() const { return id_; }

  // Stores the uploads and reads them as `pack`/`inspect` would. Returns what
  // the page shows: the frames, the settings, the checks. Throws StudioError.
  // `layers`: an Aseprite or Piskel file's layers to compose (--only-layer),
  // empty for every visible one.
  nlohmann::ordered_json Open(const std::vector<Upload>& uploads, const std::optional<std::string>& tag,
                              const std::vector<std::string>& layers = {});

  // A settings file given to the open clip: the values `build` takes from it
  // for the frames as opened, only the keys the file has. Throws StudioError
  // with build's refusal.
  nlohmann::ordered_json ApplySettings(const Upload& upload);

  // The bytes of one frame's bitmap, as stored.
  std::optional<std::string> Bitmap(std::size_t frame) const;

  // `state` is the page's: {"settings": {...clip.json...}, "order": [frame...],
  // "exportCharset": "BIG5"}. Throws StudioError with the command's message.
  Artefact Build(const nlohmann::ordered_json& state, const std::string& target);
  Artefact Native(const std::string& target);  // build --from: the original assembly form made native
  Artefact Settings(const nlohmann::ordered_json& state);
  Artefact Preview(const nlohmann::ordered_json& state, const std::string& format);  // "webp" or "png"
  // inspect --json of the module the state builds, or {"error": ...}.
  nlohmann::ordered_json Check(const nlohmann::ordered_json& state);

 private:
  std::filesystem::path Scratch();  // a new, empty folder of this session's
  std::vector<std::string> BuildArgs(const nlohmann::ordered_json& state,
                                     const std::filesystem::path& settingsFile) const;
  std::string SettingsText(const nlohmann::ordered_json& state) const;
  Artefact BuildInto(const nlohmann::ordered_json& state, const std::string& target,
                     const std::filesystem::path& scratch);

  std::string id_;
  std::filesystem::path folder_;
  Limits limits_;
  std::mutex mutex_;  // one command of a session at a time
  unsigned serial_ = 0;
  bool opened_ = false;
  bool module_ = false;    // opened a module, package or stream
  bool assembly_ = false;  // the original assembly form
  std::filesystem::path moduleFile_;
  std::vector<std::string> inputs_;  // what build is given when the frames are as opened
  std::optional<std::string> tag_;
  std::vector<std::filesystem::path> frameFiles_;  // each frame's bitmap, frame order as opened
};

// Every session of one studio run, each in a folder of its own.
class Sessions {
 public:
  Sessions(std::filesystem::path root, Limits limits) : root_(std::move(root)), limits_(limits) {}
  std::shared_ptr<Session> Create();
  std::shared_ptr<Session> Find(const std::string& id);

 private:
  std::filesystem::path root_;
  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::vector<std::string> order_;  // oldest first; the oldest goes past the cap
};

// `bytes` random bytes as hexadecimal, from the system's generator.
std::string RandomHex(std::size_t bytes);

}  // namespace vistrelle::studio
