/*
 * Loads the built engine library through plat::ClassLibrary and checks both what it creates and
 * what it refuses. One test creates an object of each class and reads the database count through
 * IJ8; the other gives Load three unusable paths and expects a false result with an error text.
 * The objects are reached through their interfaces alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/j8lib.h"
#include "platform/com/class_object.h"
#include "platform/com/wide_string.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {
namespace fs = std::filesystem;

std::string BuiltLibrary() {
  // The tests live in the program folder beside the library.
  const char* bin = std::getenv("J8_BIN_DIR");
  // Without J8_BIN_DIR the folder is that of the running test, read from Linux's /proc link.
  fs::path dir = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path();
  return (dir / kEngineLibraryName).string();
}

TEST(EngineLibrary, LoadsTheBuiltLibraryAndCreatesBothClasses) {
  std::string error;
  auto lib = plat::ClassLibrary::Load(BuiltLibrary(), &error);
  ASSERT_TRUE(lib) << error;
  plat::HRESULT hr = plat::E_FAIL;
  auto engine = lib->Create<IJ8>(CLSID_J8, &hr);
  ASSERT_TRUE(engine) << hr;
  auto search = lib->Create<IJ8Search>(CLSID_J8Search);
  ASSERT_TRUE(search);
  EXPECT_FALSE(lib->Create<IJ8>(CLSID_J8Search)) << "a class answers only its interfaces";
  EXPECT_FALSE(lib->Create<IJ8>(Guid{1, 2, 3, {4}}, &hr));
  EXPECT_EQ(hr, plat::CLASS_E_CLASSNOTAVAILABLE);
  // Starts at -1 so that the 0 expected below must come from the call.
  int32_t count = -1;
  EXPECT_EQ(engine->DbCount(&count), plat::S_OK);
  EXPECT_EQ(count, 0);
  // The engine's objects go before the library does.
  search = nullptr;
  engine = nullptr;
}

class EngineLibraryFailures : public j8::testing::SandboxTest {};

TEST_F(EngineLibraryFailures, MissingBrokenAndForeignLibrariesAreRefused) {
  // The last case is a real library, zlib, that has no DllGetClassObject.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", (sandbox_.Root() / "none" / kEngineLibraryName).string()},
      {"broken", sandbox_.WriteFile(std::string("broken/") + kEngineLibraryName, "not a library").string()},
      {"no entry", "libz.so.1"},
  };
  for (auto& [what, path] : cases) {
    std::string error;
    EXPECT_FALSE(plat::ClassLibrary::Load(path, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

}  // namespace
}  // namespace j8
