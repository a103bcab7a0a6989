// The alarm sound: found by name in the program's folder or the data folder,
// and a missing file or audio device costs one stderr line, never the program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "view/QtSoundOutput.h"

namespace {

void writeFile(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("RIFF");
}

TEST(QtSoundOutputTest, FindsTheFileByNameWhateverTheCaseOfItsExtension) {
  QTemporaryDir dir;
  writeFile(QDir(dir.path()).filePath("БКС.wav"));
  kaldora::view::QtSoundOutput sound({dir.path()});
  EXPECT_EQ(sound.resolve("БКС.wav"), QDir(dir.path()).filePath("БКС.wav"));
  EXPECT_EQ(sound.resolve("БКС.WAV"), QDir(dir.path()).filePath("БКС.wav"));
  EXPECT_EQ(sound.resolve("Другой.wav"), QString());
  EXPECT_EQ(sound.resolve(""), QString());
}

TEST(QtSoundOutputTest, TheFirstFolderThatHasTheFileWins) {
  QTemporaryDir program;
  QTemporaryDir data;
  writeFile(QDir(data.path()).filePath("БКС.wav"));
  kaldora::view::QtSoundOutput sound({program.path(), data.path()});
  EXPECT_EQ(sound.resolve("БКС.wav"), QDir(data.path()).filePath("БКС.wav"))
      << "an installed program has none beside itself";
  writeFile(QDir(program.path()).filePath("бкс.WAV"));
  EXPECT_EQ(sound.resolve("БКС.wav"), QDir(program.path()).filePath("бкс.WAV"))
      << "a build tree's own file first";
}

TEST(QtSoundOutputTest, AMissingFileIsReportedOnceAndPlayingGoesOn) {
  QTemporaryDir dir;
  kaldora::view::QtSoundOutput sound({dir.path()});
  testing::internal::CaptureStderr();
  sound.play("БКС.WAV");
  sound.play("БКС.WAV");
  sound.stop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("БКС.WAV"), std::string::npos);
  EXPECT_EQ(err.find('\n'), err.size() - 1);  // exactly one line
}

TEST(QtSoundOutputTest, PlayingAnExistingFileNeverFailsEvenWithoutAudio) {
  QTemporaryDir dir;
  writeFile(QDir(dir.path()).filePath("БКС.wav"));
  kaldora::view::QtSoundOutput sound({dir.path()});
  testing::internal::CaptureStderr();
  sound.play("БКС.wav");
  sound.play("БКС.wav");
  sound.stop();
  const std::string err = testing::internal::GetCapturedStderr();
  // At most our one line about a missing audio device (Qt may add its own).
  std::size_t ours = 0;
  for (std::size_t at = err.find("kaldora:"); at != std::string::npos;
       at = err.find("kaldora:", at + 1))
    ++ours;
  EXPECT_LE(ours, 1u);
}

}  // namespace
