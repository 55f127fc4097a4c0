#pragma once
// Thin C++ owners and views over the Morvane C interface, for C++ hosts.
// Header-only: only the C functions cross the library boundary. Nothing here
// throws but LastErrorText's copy. Each owner releases what it holds once.
// C++17 or later.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morvane/morvane.h"

namespace morvane {

// The calling thread's last failure as one line ("" when there is none).
inline std::string LastErrorText() { return MorvaneLastErrorText(); }

// A borrowed run of bytes: the part of std::span this header needs, in C++17.
class Bytes {
 public:
  constexpr Bytes() noexcept = default;
  constexpr Bytes(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  constexpr const std::uint8_t* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const std::uint8_t* begin() const noexcept { return data_; }
  constexpr const std::uint8_t* end() const noexcept { return data_ + size_; }
  constexpr std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

namespace detail {
// Moves a pointer-like value out and leaves the empty value behind.
template <class T>
T Take(T& value) noexcept {
  return std::exchange(value, T{});
}
}  // namespace detail

// A view of one value inside an image set; valid while the set is held.
// A default (null) view stands for "absent": lookups on it find nothing.
class Value {
 public:
  Value() = default;
  explicit Value(const MorvaneValue* value) noexcept : value_(value) {}

  explicit operator bool() const noexcept { return value_ != nullptr; }
  const MorvaneValue* get() const noexcept { return value_; }

  bool isText() const noexcept { return value_ != nullptr && MorvaneValueGetKind(value_) == MORVANE_TEXT; }
  bool isMap() const noexcept { return value_ != nullptr && MorvaneValueGetKind(value_) == MORVANE_MAP; }
  bool isBitmap() const noexcept { return value_ != nullptr && MorvaneValueGetKind(value_) == MORVANE_BITMAP; }

  // The text's UTF-8 bytes; empty when this is no text.
  std::string_view text() const noexcept {
    if (!isText()) return {};
    std::size_t length = 0;
    const char* data = MorvaneTextData(value_, &length);
    return {data, length};
  }

  // The bitmap's PNG bytes; empty when this is no bitmap.
  Bytes bitmap() const noexcept {
    if (!isBitmap()) return {};
    std::size_t length = 0;
    const std::uint8_t* data = MorvaneBitmapData(value_, &length);
    return {data, length};
  }

  // The bitmap's size from its PNG header; none (failure recorded) when damaged.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> bitmapSize() const noexcept {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (MorvaneBitmapSize(value_, &width, &height) == 0) return std::nullopt;
    return std::pair{width, height};
  }

  bool holdsBitmaps() const noexcept { return isMap() && MorvaneMapGetValueType(value_) == MORVANE_MAP_OF_BITMAP; }

  // Number of pairs; 0 when this is no map.
  std::size_t size() const noexcept {
    std::size_t count = 0;
    return isMap() && MorvaneMapGetCount(value_, &count) != 0 ? count : 0;
  }

  // Exact, case-sensitive lookup; an absent view when there is no such key.
  Value find(std::string_view key) const noexcept {
    const MorvaneValue* found = nullptr;
    return isMap() && MorvaneMapLookup(value_, key.data(), key.size(), &found) != 0 ? Value(found) : Value();
  }

  struct Entry;

  // The pair at `index` in stored order.
  Entry entry(std::size_t index) const noexcept;

  // Walks a map's pairs in stored order.
  class Iterator {
   public:
    Iterator(const Value* map, std::size_t index) noexcept : map_(map), index_(index) {}
    Entry operator*() const noexcept;
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const noexcept { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const noexcept { return index_ != other.index_; }

   private:
    const Value* map_;
    std::size_t index_;
  };

  Iterator begin() const noexcept { return {this, 0}; }
  Iterator end() const noexcept { return {this, size()}; }

 private:
  const MorvaneValue* value_ = nullptr;
};

struct Value::Entry {
  std::string_view key;
  Value value;
};

inline Value::Entry Value::entry(std::size_t index) const noexcept {
  const char* key = nullptr;
  std::size_t length = 0;
  const MorvaneValue* v = MorvaneMapEntry(value_, index, &key, &length);
  return v != nullptr ? Entry{{key, length}, Value(v)} : Entry{};
}

inline Value::Entry Value::Iterator::operator*() const noexcept { return map_->entry(index_); }

// One entry of the frame table (MorvaneFrame); valid while the set is held.
struct Frame {
  std::int32_t number = 0;
  std::string_view image;  // the key in "bitmaps"
  Value bitmap;
  std::size_t bitmapIndex = 0;  // in "bitmaps" in stored order, as DecodeFrames fills
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t delay = 0;  // milliseconds
};

// Owns one reference to an image set.
class ImageSetRef {
 public:
  ImageSetRef() = default;
  // Takes over a reference the caller holds.
  explicit ImageSetRef(MorvaneImageSet* adopted) noexcept : set_(adopted) {}
  ImageSetRef(const ImageSetRef& other) noexcept : set_(MorvaneImageSetRetain(other.set_)) {}
  ImageSetRef(ImageSetRef&& other) noexcept : set_(detail::Take(other.set_)) {}
  ImageSetRef& operator=(ImageSetRef other) noexcept {
    std::swap(set_, other.set_);
    return *this;
  }
  ~ImageSetRef() { MorvaneImageSetRelease(set_); }

  // The image set behind a live handle; empty (with the failure recorded) otherwise.
  static ImageSetRef FromHandle(std::intptr_t handle) noexcept { return ImageSetRef(MorvaneHandleTarget(handle)); }

  explicit operator bool() const noexcept { return set_ != nullptr; }
  MorvaneImageSet* get() const noexcept { return set_; }
  Value root() const noexcept { return set_ != nullptr ? Value(MorvaneImageSetRoot(set_)) : Value(); }
  std::size_t retainedBytes() const noexcept { return MorvaneImageSetRetainedBytes(set_); }

  // The clip's description; none (with the failure recorded) when the image
  // set breaks a content rule.
  std::optional<MorvaneClip> clip() const noexcept {
    MorvaneClip c{};
    c.size = sizeof c;
    if (MorvaneImageSetGetClip(set_, &c) == 0) return std::nullopt;
    return c;
  }

  // Frame `index` in frame-table order; none (with the failure recorded) when
  // out of range or when the image set breaks a content rule.
  std::optional<Frame> frame(std::size_t index) const noexcept {
    MorvaneFrame f{};
    f.size = sizeof f;
    if (MorvaneImageSetGetFrame(set_, index, &f) == 0) return std::nullopt;
    return Frame{f.number, {f.image, f.imageLength}, Value(f.bitmap), f.bitmapIndex, f.x, f.y, f.delay};
  }

 private:
  MorvaneImageSet* set_ = nullptr;
};

// Owns an image-set handle and releases it.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::intptr_t adopted) noexcept : value_(adopted) {}
  Handle(Handle&& other) noexcept : value_(detail::Take(other.value_)) {}
  Handle& operator=(Handle other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Handle() { reset(); }

  explicit operator bool() const noexcept { return value_ != 0; }
  std::intptr_t get() const noexcept { return value_; }
  ImageSetRef target() const noexcept { return ImageSetRef::FromHandle(value_); }
  // Gives the value up without releasing it.
  std::intptr_t release() noexcept { return detail::Take(value_); }
  // Releases the handle now; false when Morvane refused the value.
  bool reset() noexcept { return value_ == 0 || MorvaneHandleFree(detail::Take(value_)) != 0; }

 private:
  std::intptr_t value_ = 0;
};

// Owns a name string (GetName's result or MorvaneMarshalNameString's).
class NameString {
 public:
  NameString() = default;
  explicit NameString(char* adopted) noexcept : name_(adopted) {}
  NameString(NameString&& other) noexcept : name_(detail::Take(other.name_)) {}
  NameString& operator=(NameString other) noexcept {
    std::swap(name_, other.name_);
    return *this;
  }
  ~NameString() { MorvaneNameStringFree(name_); }

  explicit operator bool() const noexcept { return name_ != nullptr; }
  const char* c_str() const noexcept { return name_; }
  std::string_view view() const noexcept { return name_ != nullptr ? std::string_view(name_) : std::string_view(); }

 private:
  char* name_ = nullptr;
};

// Owns a decoded bitmap.
class DecodedImage {
 public:
  DecodedImage() = default;
  explicit DecodedImage(MorvaneImage* adopted) noexcept : image_(adopted) {}
  DecodedImage(DecodedImage&& other) noexcept : image_(detail::Take(other.image_)) {}
  DecodedImage& operator=(DecodedImage other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~DecodedImage() { MorvaneImageFree(image_); }

  // Decodes a bitmap value; empty (with the failure recorded) on damage.
  static DecodedImage Decode(Value bitmap) noexcept { return DecodedImage(MorvaneBitmapDecode(bitmap.get())); }

  explicit operator bool() const noexcept { return image_ != nullptr; }
  std::uint32_t width() const noexcept { return image_ != nullptr ? image_->width : 0; }
  std::uint32_t height() const noexcept { return image_ != nullptr ? image_->height : 0; }
  // width * height * 4 bytes of straight-alpha RGBA, rows top to bottom.
  Bytes rgba() const noexcept {
    if (image_ == nullptr) return {};
    return {image_->rgba, std::size_t{image_->width} * image_->height * 4};
  }

 private:
  MorvaneImage* image_ = nullptr;
};

}  // namespace morvane
