/*
 * Locates library folders and wraps dlopen handles in an object that owns them.
 * OpenInProgramLibDir checks the bare name, joins it to the program's lib folder and leaves the
 * loading to OpenAbsolute. Failures come back as nullptr or nullopt.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <limits.h>

#include <system_error>
#include <utility>

namespace qz::platform {
namespace {

void SetError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Joining a path with an absolute one discards the left side, so a name with a leading slash would
// replace the library folder altogether.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> ProgramPath() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.is_absolute()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> ProgramLibDir() {
  const auto exe = ProgramPath();
  if (!exe) return std::nullopt;
  // For /opt/app/bin/tool this gives /opt/app/lib.
  return exe->parent_path().parent_path() / "lib";
}

std::optional<std::filesystem::path> LibraryDirOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return std::nullopt;
  // The loader knows a loaded library by the name it was found under, so this
  // finds the same library without touching the file system; the program
  // itself is not found this way.
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return std::nullopt;
  char origin[PATH_MAX] = "";
  const int rc = dlinfo(handle, RTLD_DI_ORIGIN, origin);
  // RTLD_NOLOAD still adds a reference when it finds the library, and this drops it. `origin` is a
  // local copy, so it stays usable.
  dlclose(handle);
  if (rc != 0 || origin[0] != '/') return std::nullopt;
  return std::filesystem::path(origin);
}

std::unique_ptr<SharedLibrary> SharedLibrary::OpenInProgramLibDir(std::string_view file_name, std::string* error) {
  if (!IsPlainFileName(file_name)) {
    SetError(error, "not a plain library file name: " + std::string(file_name));
    return nullptr;
  }
  const auto lib_dir = ProgramLibDir();
  if (!lib_dir) {
    SetError(error, "cannot find the program's library folder");
    return nullptr;
  }
  return OpenAbsolute(*lib_dir / file_name, error);
}

std::unique_ptr<SharedLibrary> SharedLibrary::OpenAbsolute(const std::filesystem::path& path, std::string* error) {
  if (!path.is_absolute()) {
    SetError(error, "library path is not absolute: " + path.string());
    return nullptr;
  }
  // Clears any earlier error, so that the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    SetError(error, reason != nullptr ? reason : "cannot load " + path.string());
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this test, self-assignment would close the handle and then keep it.
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const {
  // A null handle is RTLD_DEFAULT on Linux, with which dlsym would search the objects already
  // loaded; the test is what makes a moved-from object find nothing.
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace qz::platform
