// The view's tests need one QApplication for the whole run.
#include <gtest/gtest.h>

#include <QApplication>

#include "view/Application.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kaldora::view::prepareApplication();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
