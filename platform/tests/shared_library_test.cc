/*
 * Opens a small plugin from the program's library folder and checks which paths the loader
 * accepts, how long a library stays loaded and which folder an address belongs to. The tests may
 * share one process, so the unload test needs the plugin not to be loaded when it begins. Changes
 * of the current directory are process-wide too, and are put back before an assertion can end the
 * test.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/scoped_env.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kPlugin[] = "libqz_platform_test_plugin.so";
using AddFunction = int(int, int);

// RTLD_NOLOAD yields a handle only for a library already in the process; that handle adds a
// reference, which must be closed or the probe itself would keep the library loaded.
bool IsLoaded(const fs::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(SharedLibraryTest, LoadsFromTheProgramLibraryFolderAndFindsFunctions) {
  std::string error;
  auto library = SharedLibrary::OpenInProgramLibDir(kPlugin, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->path(), *ProgramLibDir() / kPlugin);
  EXPECT_EQ(ProgramLibDir()->filename(), "lib");
  auto* add = library->Function<AddFunction>("QzTestPluginAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(library->Symbol("QzTestPluginMissing"), nullptr);
}

TEST(SharedLibraryTest, RefusesNamesThatAreNotPlainFileNames) {
  // The last name is 31 characters long: 29 for the real plugin's name, a NUL and an x. Cut at the
  // NUL, as a C string is, it would name a file that exists.
  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("../lib/libqz_platform_test_plugin.so"), std::string_view("/usr/lib/libc.so.6"),
        std::string_view("libqz_platform_test_plugin.so\0x", 31)}) {
    std::string error;
    EXPECT_EQ(SharedLibrary::OpenInProgramLibDir(name, &error), nullptr) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST(SharedLibraryTest, MissingFileFailsWithReason) {
  std::string error;
  EXPECT_EQ(SharedLibrary::OpenInProgramLibDir("libqz_no_such_library.so", &error), nullptr);
  EXPECT_NE(error.find("libqz_no_such_library.so"), std::string::npos) << error;
  EXPECT_EQ(SharedLibrary::OpenAbsolute("/nonexistent/libqz.so", nullptr), nullptr);
}

TEST(SharedLibraryTest, RefusesRelativePathEvenWhenTheFileIsThere) {
  const fs::path old_cwd = fs::current_path();
  // From here both paths name an existing file, so a null result is not explained by a missing
  // one.
  fs::current_path(*ProgramLibDir());
  std::string error;
  auto library = SharedLibrary::OpenAbsolute(kPlugin, &error);
  auto dotted = SharedLibrary::OpenAbsolute(fs::path(".") / kPlugin, &error);
  fs::current_path(old_cwd);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(dotted, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(SharedLibraryTest, UnloadsOnceWhenTheLastOwnerIsDestroyed) {
  const fs::path path = *ProgramLibDir() / kPlugin;
  ASSERT_FALSE(IsLoaded(path));
  auto library = SharedLibrary::OpenAbsolute(path, nullptr);
  ASSERT_NE(library, nullptr);

  // The handle passes to `moved`, leaving `library` empty but still to be destroyed.
  auto moved = std::make_unique<SharedLibrary>(std::move(*library));
  EXPECT_EQ(library->Symbol("QzTestPluginAdd"), nullptr);
  library.reset();
  ASSERT_TRUE(IsLoaded(path)) << "destroying the moved-from object must not unload";
  EXPECT_EQ(moved->Function<AddFunction>("QzTestPluginAdd")(40, 2), 42);

  moved.reset();
  EXPECT_FALSE(IsLoaded(path));
}

TEST(LibraryDirOfTest, NamesTheFolderTheLibraryWasLoadedFromNotTheProgramsOne) {
  const testing::TempFolder elsewhere;
  fs::create_directories(elsewhere.path() / "plugins");
  fs::copy_file(*ProgramLibDir() / kPlugin, elsewhere.path() / "plugins" / kPlugin);
  // Loaded by a relative name, as a script's loader may, and asked after the
  // current directory changed.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(elsewhere.path());
  void* handle = dlopen((fs::path("plugins") / kPlugin).c_str(), RTLD_NOW | RTLD_LOCAL);
  // Asked from here, a relative name joined to the current directory would give /plugins rather
  // than the temporary folder.
  fs::current_path("/");
  std::optional<fs::path> folder;
  if (handle != nullptr) folder = LibraryDirOf(dlsym(handle, "QzTestPluginAdd"));
  fs::current_path(old_cwd);
  ASSERT_NE(handle, nullptr) << dlerror();
  dlclose(handle);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(fs::equivalent(*folder, elsewhere.path() / "plugins")) << *folder;

  // Neither a stack address nor a function of the executable lies in a shared library, so there is
  // no folder to name.
  int on_stack = 0;
  EXPECT_EQ(LibraryDirOf(&on_stack), std::nullopt);
  EXPECT_EQ(LibraryDirOf(reinterpret_cast<const void*>(&IsLoaded)), std::nullopt) << "the program itself";
}

}  // namespace
}  // namespace qz::platform
