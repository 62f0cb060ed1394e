#pragma once
// Fonts, painting and printing need a GUI application; the offscreen
// platform needs no display. EnsureGuiApp creates it on first use and has it
// deleted when the tests have run, before static destruction (which Qt's
// platform plugin does not survive). Header only: it is included by the Qt
// test folders, the shared test library does not link Qt.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

namespace dkx::test {

inline void EnsureGuiApp() {
  if (QCoreApplication::instance()) return;
  class Environment : public ::testing::Environment {
   public:
    explicit Environment(QGuiApplication* app) : app_(app) {}
    void TearDown() override {
      delete app_;
      app_ = nullptr;
    }

   private:
    QGuiApplication* app_;
  };
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "dkx-test";
  static char* argv[] = {name, nullptr};
  ::testing::AddGlobalTestEnvironment(new Environment(new QGuiApplication(argc, argv)));  // owned by gtest
}

}  // namespace dkx::test
