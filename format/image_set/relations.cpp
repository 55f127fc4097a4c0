/*
 * Runs a fixed list of checks over an image set and returns one verdict for each, in the same
 * order whether or not the parts can be read. Each check builds a failure text, and an empty one
 * means that the relation holds. The root's keys are checked directly, the three parts through
 * ClipView's faults, and the frame relations only when both the frame table and the bitmaps are
 * there. Two maps link the later steps: one counts how often an image is named, the other keeps
 * what each PNG's header gave.
 */
#include "format/image_set/relations.hpp"

#include <algorithm>
#include <unordered_map>
#include <optional>
#include <string>

#include "format/image_set/clip_config.hpp"
#include "format/image_set/clip_view.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"
#include "format/image_set/image_set.hpp"
#include "format/png/png.hpp"

namespace vistrelle {

namespace {

struct PngFacts {
  ImageSize size;
  bool storedForm = false;  // IHDR, gAMA, one IDAT, IEND
};

// The size from IHDR, which a well-formed file has first; nullopt when the
// chunk layout is broken.
std::optional<PngFacts> ReadPngFacts(std::span<const std::uint8_t> png) {
  try {
    const std::vector<std::string_view> chunks = PngChunkSequence(png);
    // The chunk names must equal kStoredFrameChunks in number and order. Any difference only
    // clears storedForm; the size is still returned.
    return PngFacts{ReadPngSize(png), std::ranges::equal(chunks, kStoredFrameChunks)};
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Collects verdicts in the order they are added. Take moves the list out, so it has to be the last
// call.
class Checks {
 public:
  void Add(std::string name, std::string title, bool required, std::string failure) {
    list_.push_back(RelationCheck::Verdict(std::move(name), std::move(title), required, std::move(failure)));
  }
  std::vector<RelationCheck> Take() { return std::move(list_); }

 private:
  std::vector<RelationCheck> list_;
};

std::string Quote(std::string_view s) { return Quoted(s, std::string_view::npos); }

}  // namespace

std::vector<RelationCheck> CheckRelations(const GraphValue& root) {
  Checks checks;
  const bool rootIsMap = root.isMap() && root.valueType() == MapValueType::Object;
  {
    std::string failure;
    if (!rootIsMap) {
      failure = "the root is not a map of text to object";
    } else {
      std::vector<std::string_view> keys;
      for (const MapEntry& e : root.entries()) keys.push_back(e.key);
      // Compared as a whole list, so a missing, extra, repeated or misplaced key fails alike. An
      // empty root fails too, because "keys are" is already a non-empty text.
      if (keys != std::vector<std::string_view>{kVersionKey, kConfigKey, kBitmapsKey}) {
        failure = "keys are";
        for (std::string_view k : keys) failure += " " + Quote(k);
      }
    }
    checks.Add("root-keys", "the image set holds \"version\", \"config\", \"bitmaps\" in that order", true, failure);
  }
  const ClipView view(root);
  // A broken root is the root-keys check's fault; each part says only its own.
  const auto faultOf = [&](ClipPart part, std::string_view key) -> std::string {
    if (!rootIsMap) return "no " + Quote(key) + " entry";
    // Null means the part was read; the empty text returned for it makes the check hold.
    const Error* f = view.fault(part);
    return f == nullptr ? "" : f->layer() == Layer::ImageSet ? f->detail() : f->what();
  };
  // A matching version and an absent one both go to faultOf, which gives an empty text for the
  // first and the recorded fault for the second. Only a differing text is quoted.
  checks.Add("version", "\"version\" is the text \"" + std::string(kVersionText) + "\"", true,
             !view.version() || *view.version() == kVersionText ? faultOf(ClipPart::Version, kVersionKey)
                                                                : "\"version\" is " + Quote(*view.version()));
  checks.Add("config", "\"config\" is a frame table", true, faultOf(ClipPart::Config, kConfigKey));
  checks.Add("bitmaps", "\"bitmaps\" is a map of bitmaps", true, faultOf(ClipPart::Bitmaps, kBitmapsKey));
  const ClipConfig* config = view.config();
  const GraphValue* bitmaps = view.bitmaps();

  // The frame relations need both sides; without them each is reported as not checkable.
  if (config == nullptr || bitmaps == nullptr) {
    // These names mirror the checks below, in their order. A relation added there has to be added
    // here too, or it drops out of the report when a part is unreadable.
    const std::string why = "not checkable: the frame table or the bitmaps are unreadable";
    for (const char* name : {"frame-count", "frame-numbers", "image-names", "one-to-one", "stored-order", "png-data",
                             "on-canvas", "bitmap-size", "positions", "delays", "stored-form"})
      checks.Add(name, name, true, why);
    return checks.Take();
  }

  const auto& frames = config->frames;
  const auto& pairs = bitmaps->entries();
  checks.Add("frame-count", "the frame table has as many entries as \"bitmaps\" has pairs", true,
             frames.size() == pairs.size()
                 ? ""
                 : std::to_string(frames.size()) + " entries, " + std::to_string(pairs.size()) + " bitmaps");
  {
    std::string failure;
    // Stops at the first mismatch: Frame values 1, 2, 4 give "entry 3 has Frame 4".
    for (std::size_t i = 0; i < frames.size() && failure.empty(); ++i)
      if (frames[i].frame != static_cast<std::int64_t>(i + 1))
        failure = "entry " + std::to_string(i + 1) + " has Frame " + std::to_string(frames[i].frame);
    checks.Add("frame-numbers", "entry i has \"Frame\" i, counting from 1", true, failure);
  }
  // Filled by the image-names loop and read by the one-to-one check. Its keys are views into the
  // frame table, which `view` owns.
  std::unordered_map<std::string_view, int> named;
  {
    std::string failure;
    // Runs on after a failure, since every entry must still be counted in `named`; testing
    // failure.empty() keeps the first message.
    for (const FrameEntry& f : frames) {
      const std::string expected = std::to_string(f.frame) + ".png";
      if (failure.empty() && f.image != expected)
        failure = "frame " + std::to_string(f.frame) + " names " + Quote(f.image) + ", not " + Quote(expected);
      if (failure.empty() && view.FindBitmap(f.image) == nullptr)
        failure = "frame " + std::to_string(f.frame) + " names " + Quote(f.image) + ", which is not in \"bitmaps\"";
      ++named[f.image];
    }
    checks.Add("image-names", "each \"Image\" is its frame number plus \".png\" and names a bitmap", true, failure);
  }
  {
    std::string failure;
    for (const MapEntry& e : pairs) {
      const auto it = named.find(e.key);
      // 0 means that no entry uses the bitmap, 2 or more that entries share it. A name without a
      // bitmap does not show up here; image-names reports it.
      const int count = it == named.end() ? 0 : it->second;
      if (count != 1) {
        failure = "bitmap " + Quote(e.key) + " is named by " + std::to_string(count) + " entries";
        break;
      }
    }
    checks.Add("one-to-one", "every bitmap is named by exactly one frame entry", true, failure);
  }
  {
    std::string failure;
    // Strictly ascending, so equal keys fail as well. "1.png", "10.png", "2.png" passes, while
    // "2.png" before "10.png" fails. With no pair or just one there is nothing to compare.
    for (std::size_t i = 1; i < pairs.size() && failure.empty(); ++i)
      if (!(pairs[i - 1].key < pairs[i].key)) failure = Quote(pairs[i].key) + " follows " + Quote(pairs[i - 1].key);
    checks.Add("stored-order", "bitmaps are stored in ascending ordinal order of their keys", true, failure);
  }

  // Holds only the bitmaps whose header could be read. For equal keys emplace keeps the first, the
  // same one that FindBitmap gives.
  std::unordered_map<std::string_view, PngFacts> sizes;
  {
    std::string failure;
    for (const MapEntry& e : pairs) {
      const std::optional<PngFacts> s = ReadPngFacts(e.value.bitmap());
      if (s)
        sizes.emplace(e.key, *s);
      else if (failure.empty())
        failure = "bitmap " + Quote(e.key) + " is not PNG data";
    }
    checks.Add("png-data", "every bitmap carries PNG data", true, failure);
  }
  // One pass over the frames feeds four checks, each keeping the text of its first offender.
  std::string canvasFailure, sizeFailure, positionFailure, formFailure;
  for (const FrameEntry& f : frames) {
    const auto it = sizes.find(f.image);
    // An image without facts is absent or unreadable, which image-names or png-data has already
    // reported, so the four checks here pass over it.
    if (it == sizes.end()) continue;
    const PngFacts& facts = it->second;
    const ImageSize& s = facts.size;
    // Written so that no sum can overflow, whatever the numbers.
    const bool onCanvas = f.x >= 0 && f.y >= 0 && s.width <= config->maxSizeW && s.height <= config->maxSizeH &&
                          f.x <= config->maxSizeW - s.width && f.y <= config->maxSizeH - s.height;
    if (canvasFailure.empty() && !onCanvas)
      canvasFailure = "frame " + std::to_string(f.frame) + " (" + std::to_string(s.width) + "x" +
                      std::to_string(s.height) + " at " + std::to_string(f.x) + "," + std::to_string(f.y) +
                      ") leaves the canvas " + std::to_string(config->maxSizeW) + "x" +
                      std::to_string(config->maxSizeH);
    // Stricter than on-canvas: a smaller bitmap inside the canvas passes there and fails here.
    if (sizeFailure.empty() && (s.width != config->maxSizeW || s.height != config->maxSizeH))
      sizeFailure = Quote(f.image) + " is " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                    ", the canvas " + std::to_string(config->maxSizeW) + "x" + std::to_string(config->maxSizeH);
    if (positionFailure.empty() && (f.x != 0 || f.y != 0))
      positionFailure =
          "frame " + std::to_string(f.frame) + " is at " + std::to_string(f.x) + "," + std::to_string(f.y);
    if (formFailure.empty() && !facts.storedForm)
      formFailure = Quote(f.image) + " has other chunks than IHDR, gAMA, IDAT, IEND";
  }
  checks.Add("on-canvas", "every frame's bitmap lies on the canvas at its X and Y", true, canvasFailure);
  checks.Add("bitmap-size", "every bitmap is \"MaxSize_W\" by \"MaxSize_H\" pixels", false, sizeFailure);
  checks.Add("positions", "every frame sits at X 0, Y 0", false, positionFailure);
  {
    std::string failure;
    // front() is reached only inside the loop, so an empty frame table is fine and the check
    // holds.
    for (const FrameEntry& f : frames)
      if (f.delay != frames.front().delay) {
        failure = "frame " + std::to_string(f.frame) + " has Delay " + std::to_string(f.delay) + ", frame 1 has " +
                  std::to_string(frames.front().delay);
        break;
      }
    checks.Add("delays", "every frame has the same \"Delay\"", false, failure);
  }
  checks.Add("stored-form", "every PNG is IHDR, gAMA, one IDAT, IEND", false, formFailure);
  return checks.Take();
}

}  // namespace vistrelle
