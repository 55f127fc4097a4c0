// Name strings: the clip's name in the platform's narrow form, in a block the
// host frees. On Linux that is UTF-8 from malloc (freed with free); on Windows
// the ANSI code page from the COM task allocator (freed with CoTaskMemFree).
#include <cstdlib>
#include <cstring>
#include <new>

#include "failure.hpp"
#include "morvane/morvane.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include <climits>
#include <vector>
#endif

namespace morvane::detail {
namespace {

#ifdef _WIN32

// UTF-8 -> UTF-16 -> ANSI code page. WideCharToMultiByte with no flags puts a
// best-fit or the default character where the code page has none, and never
// fails on that account.
char* ToNameString(const char* utf8, std::size_t length) {
  if (length > INT_MAX) throw std::bad_alloc();
  std::vector<wchar_t> wide;
  if (length != 0) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), nullptr, 0);
    if (n <= 0) {
      RecordFailure(Layer::NameString, MORVANE_ERROR_UNCONVERTIBLE, "the name is not UTF-8 text");
      return nullptr;
    }
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), wide.data(), n);
  }
  const int wideLength = static_cast<int>(wide.size());
  const int bytes =
      wideLength == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (wideLength != 0 && bytes <= 0) {
    RecordFailure(Layer::NameString, MORVANE_ERROR_UNCONVERTIBLE, "the name cannot be converted to the ANSI code page");
    return nullptr;
  }
  auto* block = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(bytes) + 1));
  if (block == nullptr) throw std::bad_alloc();
  if (bytes != 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, block, bytes, nullptr, nullptr);
  block[bytes] = '\0';
  return block;
}

void FreeName(char* name) noexcept { CoTaskMemFree(name); }

#else

char* ToNameString(const char* utf8, std::size_t length) {
  auto* block = static_cast<char*>(std::malloc(length + 1));
  if (block == nullptr) throw std::bad_alloc();
  if (length != 0) std::memcpy(block, utf8, length);
  block[length] = '\0';
  return block;
}

void FreeName(char* name) noexcept { std::free(name); }

#endif

}  // namespace
}  // namespace morvane::detail

extern "C" {

MORVANE_API char* MorvaneMarshalNameString(const char* utf8, std::size_t length) {
  return morvane::detail::Guarded<char*>(nullptr, [&]() -> char* {
    if (utf8 == nullptr && length != 0) {
      morvane::detail::RecordFailure(morvane::detail::Layer::NameString, MORVANE_ERROR_BAD_ARGUMENT, "no text given");
      return nullptr;
    }
    return morvane::detail::ToNameString(utf8, length);
  });
}

MORVANE_API void MorvaneNameStringFree(char* name) { morvane::detail::FreeName(name); }

}  // extern "C"
