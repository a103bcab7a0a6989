#pragma once
// A window: the root of a tree of controls, with its timers and players.
#include <memory>
#include <string>
#include <vector>

#include "kit/Control.h"
#include "kit/EventLoop.h"
#include "kit/MediaPlayer.h"
#include "kit/Timer.h"

namespace kit {

enum class BorderStyle { Sizeable, Single, ToolWindow };

struct BorderIcons {
  bool systemMenu = true;
  bool minimize = true;
  bool maximize = true;
};

class Form : public Control {
 public:
  Form(std::string name, EventLoop& loop);
  ~Form() override;

  EventLoop& eventLoop() const { return loop_; }

  const std::string& caption() const { return caption_; }
  void setCaption(const std::string& caption);
  // The client area; the form's own left/top stay 0 (placed by the view).
  void setClientSize(int width, int height);
  BorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(BorderStyle style);
  BorderIcons borderIcons() const { return borderIcons_; }
  void setBorderIcons(BorderIcons icons);
  bool stayOnTop() const { return stayOnTop_; }
  void setStayOnTop(bool stayOnTop);
  bool fullScreenIcon() const { return fullScreenIcon_; }
  void setFullScreenIcon(bool shown);

  void show();
  // Runs onClose, then hides the window.
  void close();

  Handler onClose;

  Timer& addTimer(std::string name, int intervalMs);
  MediaPlayer& addMediaPlayer(std::string name);
  const std::vector<std::unique_ptr<Timer>>& timers() const { return timers_; }

  // The control with this name anywhere below the form, or nullptr.
  Control* find(const std::string& name) const;

 private:
  EventLoop& loop_;
  std::string caption_;
  BorderStyle borderStyle_ = BorderStyle::Sizeable;
  BorderIcons borderIcons_;
  bool stayOnTop_ = false;
  bool fullScreenIcon_ = false;
  std::vector<std::unique_ptr<Timer>> timers_;
  std::vector<std::unique_ptr<MediaPlayer>> players_;
};

}  // namespace kit
