// What the console sets in the environment before Qt starts, and what it leaves alone.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "view/Application.h"

TEST(PrepareEnvironment, TurnsXSharedMemoryOffUnlessTheUserChose) {
  const char* name = "QT_XCB_NO_MITSHM";
  const QByteArray saved = qgetenv(name);
  const bool wasSet = qEnvironmentVariableIsSet(name);

  qunsetenv(name);
  kaldora::view::prepareEnvironment();
  EXPECT_EQ(qgetenv(name), "1");

  qputenv(name, "");
  kaldora::view::prepareEnvironment();
  EXPECT_TRUE(qEnvironmentVariableIsSet(name));
  EXPECT_EQ(qgetenv(name), "");

  if (wasSet)
    qputenv(name, saved);
  else
    qunsetenv(name);
}
