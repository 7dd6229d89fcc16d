#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "window/interface_language.h"

namespace frambit::test {

// One application for the whole program, on the offscreen platform, so no
// display is needed. It speaks the window's language, as the program does.
class QtApplication : public testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QApplication>(argc_, argv_);
    InstallInterfaceLanguage();
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[13] = "frambit_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

}  // namespace frambit::test
