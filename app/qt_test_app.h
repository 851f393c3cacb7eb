#pragma once
// For the tests of this folder that need widgets: the application object on
// the offscreen platform, made once per test suite and gone after it.
#include <QApplication>
#include <cstdlib>

namespace j8::testpaths {

inline void CreateTestApplication() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!qApp) new QApplication(argc, argv);
}

inline void DestroyTestApplication() { delete qApp; }

}  // namespace j8::testpaths
