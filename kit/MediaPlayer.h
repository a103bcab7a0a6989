#pragma once
// Plays a sound file by name. The view plugs in the real audio output; the
// player itself only records what was asked, which tests read.
#include <string>

namespace kit {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual void play(const std::string& fileName) = 0;
  virtual void stop() = 0;
};

class MediaPlayer {
 public:
  explicit MediaPlayer(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::string& fileName() const { return fileName_; }
  void setFileName(const std::string& fileName) { fileName_ = fileName; }
  void play();
  void stop();
  bool playing() const { return playing_; }
  // How often play() was called since start: each is a (re)start.
  int playCount() const { return playCount_; }

  void setOutput(SoundOutput* output) { output_ = output; }

 private:
  std::string name_;
  std::string fileName_;
  bool playing_ = false;
  int playCount_ = 0;
  SoundOutput* output_ = nullptr;
};

}  // namespace kit
