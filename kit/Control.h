#pragma once
// Base of every control of the form kit: name, place, look, state and the
// observers that keep a view in step with it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kit {

enum class ControlKind {
  Form,
  Label,
  Edit,
  Memo,
  Button,
  Panel,
  ProgressBar,
  Circle,
  StatePicture,
  TabControl,
  TabPage,
  GroupBox,
  NumberBox,
  TimeField,
  ComboEdit,
};

// 32-bit ARGB; 0 means "the style's colour".
using Color = std::uint32_t;
inline constexpr Color kStyleColor = 0;
inline constexpr Color kRed = 0xFFFF0000;
inline constexpr Color kWhite = 0xFFFFFFFF;
inline constexpr Color kMediumBlue = 0xFF0000CD;
inline constexpr Color kDarkGreen = 0xFF007700;

enum class FontWeight { Normal, Medium, Semibold, Bold };

struct Font {
  std::string family = "Arial";  // empty: the style's family
  double size = 12;
  FontWeight weight = FontWeight::Normal;
  bool italic = false;
};

enum class Align { None, Top, Bottom, Client, Center };

class Control {
 public:
  using Handler = std::function<void()>;
  using Observer = std::function<void(Control&)>;

  Control(ControlKind kind, std::string name, Control* parent);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  Control* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }

  // Creates a child control owned by this one.
  template <class T, class... Args>
  T& add(std::string name, Args&&... args) {
    auto child = std::make_unique<T>(std::move(name), this, std::forward<Args>(args)...);
    T& ref = *child;
    children_.push_back(std::move(child));
    return ref;
  }

  int left() const { return left_; }
  int top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }
  void setBounds(int left, int top, int width, int height);
  Align align() const { return align_; }
  void setAlign(Align align);

  bool visible() const { return visible_; }
  void setVisible(bool visible);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Enabled, and so is every control it lies on: a disabled group box takes
  // its controls with it.
  bool effectivelyEnabled() const;

  const Font& font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color);

  // Event handlers, bound by the form that owns the control.
  Handler onClick;
  Handler onDblClick;
  Handler onMouseDown;

  // User actions, forwarded by the view; each runs inside the default error
  // handling. A control that is not effectively enabled ignores them.
  void click();
  void dblClick();
  void mouseDown();

  int addObserver(Observer observer);
  void removeObserver(int id);

 protected:
  // Tells the observers that a visible property changed.
  void changed();

 private:
  ControlKind kind_;
  std::string name_;
  Control* parent_;
  std::vector<std::unique_ptr<Control>> children_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  Align align_ = Align::None;
  bool visible_ = true;
  bool enabled_ = true;
  Font font_;
  Color textColor_ = kStyleColor;
  std::vector<std::pair<int, Observer>> observers_;
  int nextObserverId_ = 1;
};

}  // namespace kit
