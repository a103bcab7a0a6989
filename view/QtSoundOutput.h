#pragma once
// Plays the kit's sound files with Qt Multimedia. A file is named by its bare
// name and looked up in the program's folder, then in the installed data
// folder. A missing file or a machine without audio output is reported once on
// stderr and otherwise ignored.
#include <QSoundEffect>
#include <QString>
#include <QStringList>
#include <set>
#include <string>

#include "kit/MediaPlayer.h"

namespace kaldora::view {

class QtSoundOutput : public kit::SoundOutput {
 public:
  // folders: where the files are looked for, in this order; empty means the
  // program's folder (a build tree), then the data folder the program was
  // built to be installed with.
  explicit QtSoundOutput(QStringList folders = {});

  void play(const std::string& fileName) override;
  void stop() override;

  // The file a name stands for, from the first folder that has it, or empty
  // when none has. The name's case need not match: the platform's file names
  // are case-blind.
  QString resolve(const std::string& fileName) const;

 private:
  // One stderr line per distinct problem.
  void warnOnce(const std::string& text);

  QStringList folders_;
  QSoundEffect effect_;
  std::set<std::string> warned_;
};

}  // namespace kaldora::view
