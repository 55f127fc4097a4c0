// The config text is read as a stream of JSON events and checked against its
// schema as each arrives, so nothing but the frame table is ever built and a
// text that leaves the schema stops at the first event that does: a huge
// nested value under an unknown member costs what was read up to its key.
#include "format/image_set/clip_config.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/quoted.hpp"

namespace vistrelle {

namespace {

using Json = nlohmann::json;

constexpr std::array<const char*, 6> kTopMembers = {kConfigMaxSizeH,      kConfigMaxSizeW, kConfigRepeatOffsetX,
                                                    kConfigRepeatOffsetY, kConfigLayer,    kConfigFrames};
constexpr std::size_t kFramesMember = 5;
constexpr std::array<const char*, 5> kEntryMembers = {kFrameNumber, kFrameImage, kFrameX, kFrameY, kFrameDelay};
constexpr std::size_t kImageMember = 1;

// nlohmann's error id for a number that no JSON number type holds (1e999).
constexpr int kNumberOutOfRange = 406;

class SchemaReader final : public nlohmann::json_sax<Json> {
 public:
  explicit SchemaReader(ClipConfig& config) : config_(config) {}

  // The refusal, once an event broke the schema or the syntax.
  std::optional<Error> failure;

  bool null() override { return WrongType(); }
  bool boolean(bool) override { return WrongType(); }
  bool number_float(number_float_t, const string_t&) override { return WrongType(); }
  bool binary(binary_t&) override { return WrongType(); }

  bool number_integer(number_integer_t v) override { return Integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (IntegerWanted() && v > static_cast<std::uint64_t>(INT64_MAX)) return Fail(Member() + " is out of range");
    return Integer(static_cast<std::int64_t>(v));
  }

  bool string(string_t& v) override {
    if (level_ != Level::Entry || member_ != kImageMember) return WrongType();
    entry_.image = std::move(v);
    return true;
  }

  bool start_object(std::size_t) override {
    switch (level_) {
      case Level::Start: level_ = Level::Top; return true;
      case Level::Frames:
        level_ = Level::Entry;
        entry_ = FrameEntry{};
        seen_ = 0;
        member_ = kNone;
        return true;
      default: return WrongType();
    }
  }

  bool end_object() override {
    if (level_ == Level::Top) {
      if (!Complete(kTopMembers)) return false;
      level_ = Level::Done;
      return true;
    }
    // An entry: its members are all there.
    if (!Complete(kEntryMembers)) return false;
    if (config_.frames.size() == kMaxClipFrames)
      return Fail("the frame table has more than " + std::to_string(kMaxClipFrames) +
                  " entries, the most a clip may have");
    config_.frames.push_back(std::move(entry_));
    level_ = Level::Frames;
    return true;
  }

  bool start_array(std::size_t) override {
    if (level_ != Level::Top || member_ != kFramesMember) return WrongType();
    level_ = Level::Frames;
    topSeen_ = seen_;
    return true;
  }

  bool end_array() override {
    // Only the frame table is an array.
    level_ = Level::Top;
    seen_ = topSeen_;
    member_ = kNone;
    return true;
  }

  bool key(string_t& k) override {
    const bool top = level_ == Level::Top;
    const std::size_t count = top ? kTopMembers.size() : kEntryMembers.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (k != (top ? kTopMembers[i] : kEntryMembers[i])) continue;
      if ((seen_ & (1u << i)) != 0) return Fail("member " + Quoted(k) + " occurs twice");
      seen_ |= 1u << i;
      member_ = i;
      return true;
    }
    return Fail("unknown member " + Quoted(k));
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    if (e.id == kNumberOutOfRange) {
      failure.emplace(Layer::Config, "a number is out of range", position);
    } else {
      failure.emplace(Layer::Config, std::string("not valid JSON: ") + e.what(), position);
    }
    return false;
  }

 private:
  enum class Level : std::uint8_t { Start, Top, Frames, Entry, Done };
  static constexpr std::size_t kNone = SIZE_MAX;

  bool InEntry() const noexcept { return level_ == Level::Entry; }
  bool IntegerWanted() const noexcept {
    return (level_ == Level::Top && member_ != kFramesMember) || (level_ == Level::Entry && member_ != kImageMember);
  }

  std::string Member() const {
    return std::string("member \"") + (InEntry() ? kEntryMembers[member_] : kTopMembers[member_]) + "\"";
  }

  bool Fail(const std::string& what) {
    if (InEntry()) {
      const auto index = static_cast<std::int64_t>(config_.frames.size());
      failure.emplace(Layer::Config, "frame entry " + std::to_string(index + 1) + ": " + what, std::nullopt, index);
    } else {
      failure.emplace(Layer::Config, what);
    }
    return false;
  }

  // A value where the schema has another kind.
  bool WrongType() {
    switch (level_) {
      case Level::Start: return Fail("the config text is not a JSON object");
      case Level::Frames:
        level_ = Level::Entry;  // names the entry in the refusal
        return Fail("frame entry is not an object");
      default: break;
    }
    if (level_ == Level::Top && member_ == kFramesMember) return Fail("member \"Frames\" is not an array");
    if (level_ == Level::Entry && member_ == kImageMember) return Fail("member \"Image\" is not a string");
    return Fail(Member() + " is not an integer");
  }

  bool Integer(std::int64_t v) {
    if (!IntegerWanted()) return WrongType();
    if (!FitsConfigInteger(v)) return Fail(Member() + " is " + std::to_string(v) + ", beyond 32 bits");
    if (level_ == Level::Top) {
      std::int64_t* const fields[] = {&config_.maxSizeH, &config_.maxSizeW, &config_.repeatOffsetX,
                                      &config_.repeatOffsetY, &config_.layer};
      *fields[member_] = v;
    } else {
      std::int64_t* const fields[] = {&entry_.frame, nullptr, &entry_.x, &entry_.y, &entry_.delay};
      *fields[member_] = v;
    }
    return true;
  }

  template <std::size_t N>
  bool Complete(const std::array<const char*, N>& members) {
    for (std::size_t i = 0; i < N; ++i) {
      if ((seen_ & (1u << i)) == 0) return Fail(std::string("member \"") + members[i] + "\" is missing");
    }
    return true;
  }

  ClipConfig& config_;
  Level level_ = Level::Start;
  std::size_t member_ = kNone;  // the member whose value comes next
  unsigned seen_ = 0;           // members of the current object met so far
  unsigned topSeen_ = 0;        // the top level's, while the frame table is read
  FrameEntry entry_;
};

}  // namespace

ClipConfig ParseConfig(std::string_view text) {
  ClipConfig config;
  SchemaReader reader(config);
  if (!Json::sax_parse(text.begin(), text.end(), &reader) || reader.failure) {
    if (reader.failure) throw *reader.failure;
    throw Error(Layer::Config, "not valid JSON");
  }
  return config;
}

}  // namespace vistrelle
