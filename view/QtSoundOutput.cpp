/*
 * Each play() searches the folders afresh and hands the path to the one QSoundEffect, so a new
 * sound cuts off the one before. A missing file or device ends in warnOnce() and a plain return,
 * before the effect is touched, so an earlier sound plays on.
 */
#include "view/QtSoundOutput.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QUrl>
#include <iostream>

namespace kaldora::view {

namespace {

// The file of that name in the folder, whatever the case of the name.
QString findIn(const QDir& dir, const QString& name) {
  // The exact name wins over one differing only in case, and the folder is listed only when it is
  // absent.
  if (QFileInfo::exists(dir.filePath(name))) return dir.filePath(name);
  const QStringList entries = dir.entryList(QDir::Files);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  }
  return {};
}

}  // namespace

QtSoundOutput::QtSoundOutput(QStringList folders) : folders_(std::move(folders)) {
  if (folders_.isEmpty()) {
    folders_ = {QCoreApplication::applicationDirPath(), QStringLiteral(KALDORA_DATA_FOLDER)};
  }
}

QString QtSoundOutput::resolve(const std::string& fileName) const {
  const QString name = QString::fromStdString(fileName);
  // An empty name would give the folder's own path, which exists, and so pass as found.
  if (name.isEmpty()) return {};
  for (const QString& folder : folders_) {
    const QString path = findIn(QDir(folder), name);
    if (!path.isEmpty()) return path;
  }
  return {};
}

void QtSoundOutput::play(const std::string& fileName) {
  const QString path = resolve(fileName);
  if (path.isEmpty()) {
    // The name is part of the text, so two missing files give two lines, however often each is
    // played.
    warnOnce("kaldora: sound file \"" + fileName + "\" not found in " +
             folders_.join(", ").toStdString() + "; the alarm stays silent");
    return;
  }
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    warnOnce("kaldora: no audio output device; the alarm stays silent");
    return;
  }
  const QUrl url = QUrl::fromLocalFile(path);
  if (effect_.source() != url) effect_.setSource(url);
  // Each play is a restart, as the kit's player means it.
  effect_.stop();
  effect_.play();
}

void QtSoundOutput::stop() { effect_.stop(); }

void QtSoundOutput::warnOnce(const std::string& text) {
  // insert() reports true only for a text not yet in the set.
  if (warned_.insert(text).second) std::cerr << text << '\n';
}

}  // namespace kaldora::view
