#pragma once
// Plays the kit's sound files with Qt Multimedia. A file is named by its bare
// name and looked up in the program's folder. A missing file or a machine
// without audio output is reported once on stderr and otherwise ignored.
#include <QSoundEffect>
#include <QString>
#include <set>
#include <string>

#include "kit/MediaPlayer.h"

namespace kaldora::view {

class QtSoundOutput : public kit::SoundOutput {
 public:
  // folder: where the files are; empty means the program's folder.
  explicit QtSoundOutput(QString folder = {});

  void play(const std::string& fileName) override;
  void stop() override;

  // The file a name stands for, or empty when there is none. The name's case
  // need not match: the platform's file names are case-blind.
  QString resolve(const std::string& fileName) const;

 private:
  // One stderr line per distinct problem.
  void warnOnce(const std::string& text);

  QString folder_;
  QSoundEffect effect_;
  std::set<std::string> warned_;
};

}  // namespace kaldora::view
