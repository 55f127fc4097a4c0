// ObjectConverter: a resource stream to the clip's name text, or to the
// decoded image set. Both take the stream over and close it, whatever happens.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "failure.hpp"
#include "image_set_handle.hpp"
#include "stream.hpp"
#include "common/utf8.hpp"
#include "format/image_set/image_set.hpp"
#include "format/resource_section/resource_section.hpp"

using morvane::detail::Guarded;
using morvane::detail::Layer;
using morvane::detail::RecordFailure;
using morvane::detail::StreamBytes;

extern "C" {

MORVANE_API char* MorvaneObjectConverterGetString(MorvaneStream* stream, std::size_t* length) {
  // Takes ownership before anything can return or throw, so the stream is deleted on each path
  // out; a null stream leaves nothing to delete.
  const std::unique_ptr<MorvaneStream> owned(stream);
  return Guarded<char*>(nullptr, [&]() -> char* {
    if (stream == nullptr) {
      RecordFailure(Layer::Lookup, MORVANE_ERROR_NOT_FOUND, "no stream (resource missing)");
      return nullptr;
    }
    const std::string text = vistrelle::ReplaceInvalidUtf8(StreamBytes(*stream).bytes());
    // One byte more than the text, for the terminator: 5 bytes of text take a block of 6. The text
    // may itself hold zero bytes, so `length` is its true size. The block comes from malloc
    // because MorvaneTextFree releases it with free.
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, text.c_str(), text.size() + 1);
    if (length != nullptr) *length = text.size();
    return block;
  });
}

MORVANE_API void MorvaneTextFree(char* text) { std::free(text); }

MORVANE_API MorvaneImageSet* MorvaneObjectConverterGetObject(MorvaneStream* stream) {
  const std::unique_ptr<MorvaneStream> owned(stream);
  return Guarded<MorvaneImageSet*>(nullptr, [&]() -> MorvaneImageSet* {
    if (stream == nullptr) {
      RecordFailure(Layer::Lookup, MORVANE_ERROR_NOT_FOUND,
                    "no stream (package resource \"" + std::string(vistrelle::kPackageResourceName) + "\" missing)");
      return nullptr;
    }
    // The StreamBytes temporary lives to the end of this statement, so the span it lends stays
    // valid throughout decoding.
    return new MorvaneImageSet(vistrelle::DecodeImageSet(StreamBytes(*stream).bytes()));
  });
}

}  // extern "C"
