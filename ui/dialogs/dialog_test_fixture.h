#pragma once
// For the dialog tests of this folder: the application object on the
// offscreen platform for the suite, and a data folder with its own settings
// store for each test.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>

#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8::testing {

class DialogTest : public SandboxTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    saved_data_ = DataPath;
    SetDataPath((sandbox_.Root() / "data").string());
    std::filesystem::create_directories(DataPath);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  }
  void TearDown() override {
    AppSettings.reset();
    SetDataPath(saved_data_);
  }
  std::string saved_data_;
};

}  // namespace j8::testing
