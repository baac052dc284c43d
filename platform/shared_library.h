// Loading shared libraries the way the program may: by absolute path only,
// and for bare names only from the program's own library folder (or, for a
// library loading its companion, from its own folder), never from the
// loader's search path or the current directory.
#ifndef QZ_PLATFORM_SHARED_LIBRARY_H_
#define QZ_PLATFORM_SHARED_LIBRARY_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qz::platform {

// The running executable's absolute path, from /proc/self/exe; nullopt if it
// cannot be read.
std::optional<std::filesystem::path> ProgramPath();

// <folder of the running executable>/../lib, from /proc/self/exe; nullopt if
// the executable's path cannot be read.
std::optional<std::filesystem::path> ProgramLibDir();

// The folder of the loaded shared library that holds `address` (one of its
// functions or objects), as the loader found it when it loaded the library:
// absolute, and the same whichever program loaded it and whatever the current
// directory has become since. nullopt when the address lies in the program
// itself or in no loaded object.
std::optional<std::filesystem::path> LibraryDirOf(const void* address);

// A loaded library (dlopen with RTLD_NOW | RTLD_LOCAL), unloaded when
// destroyed. A moved-from object holds nothing and finds no symbols.
class SharedLibrary {
 public:
  // Loads ProgramLibDir()/`file_name`. Refuses names that are empty, contain
  // '/' or NUL, or are "." or "..". On failure returns nullptr and, when
  // `error` is given, says why.
  static std::unique_ptr<SharedLibrary> OpenInProgramLibDir(std::string_view file_name, std::string* error);

  // Loads `path`, which must be absolute.
  static std::unique_ptr<SharedLibrary> OpenAbsolute(const std::filesystem::path& path, std::string* error);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the exported symbol `name`, or nullptr when there is none.
  void* Symbol(const char* name) const;

  // The exported function `name` as a pointer of type F*, or nullptr. The
  // caller vouches that F matches the function's real signature.
  template <typename F>
  F* Function(const char* name) const {
    return reinterpret_cast<F*>(Symbol(name));
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  SharedLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

  void* handle_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace qz::platform

#endif  // QZ_PLATFORM_SHARED_LIBRARY_H_
