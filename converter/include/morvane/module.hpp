#pragma once
// A clip module as a C++ host loads it: by file name through the system's
// loader, its two exports resolved by name, unloaded when the owner goes.
// Header-only, like morvane.hpp; nothing here throws.
#include <cstdint>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace morvane {

class Module {
 public:
  using GetNameFn = char* (*)();
  using GetImagesFn = std::int32_t (*)(std::intptr_t*);

  // A name without a directory is searched by the loader; any other path is
  // used as given. Check loaded(), and error() for why not.
  explicit Module(const std::filesystem::path& path) noexcept {
    try {
#ifdef _WIN32
      handle_ = LoadLibraryW(path.c_str());
      if (handle_ == nullptr) {
        error_ = "cannot load module: error " + std::to_string(GetLastError()) + " loading " + path.string();
        return;
      }
#else
      handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = std::string("cannot load module: ") + (why != nullptr ? why : path.c_str());
        return;
      }
#endif
      getName_ = reinterpret_cast<GetNameFn>(Export("GetName"));
      getImages_ = reinterpret_cast<GetImagesFn>(Export("GetImages"));
    } catch (...) {
      error_.clear();  // out of memory for the message itself
    }
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() {
    if (handle_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }

  // The module is loaded and has both exports.
  bool loaded() const noexcept { return getName_ != nullptr && getImages_ != nullptr; }
  const std::string& error() const noexcept { return error_; }

  // Calls through to the exports: the name string, which the caller frees
  // (NameString does), or null; GetImages's result. A module that is not
  // loaded answers null and 0.
  char* GetName() const { return getName_ != nullptr ? getName_() : nullptr; }
  std::int32_t GetImages(std::intptr_t* images) const { return getImages_ != nullptr ? getImages_(images) : 0; }

 private:
  void* Export(const char* name) {
#ifdef _WIN32
    void* address = reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
    void* address = dlsym(handle_, name);
#endif
    if (address == nullptr && error_.empty()) error_ = std::string("the module has no export ") + name;
    return address;
  }

#ifdef _WIN32
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  GetNameFn getName_ = nullptr;
  GetImagesFn getImages_ = nullptr;
  std::string error_;
};

}  // namespace morvane
