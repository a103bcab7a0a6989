/*
 * Creates controls under a given parent and sets their bounds and starting look at once. The
 * control helpers return the reference that the parent's add gave them, so a window's constructor
 * can bind it straight to a reference member in its initialiser list. Text styling for labels
 * travels in a Look, which font turns into a kit font while the colour is applied separately.
 */
#pragma once
// Small helpers that create a control with its place, size and look in one
// line, so the window layouts read like their element tables.
#include <string>
#include <vector>

#include "kit/ComboEdit.h"
#include "kit/Edit.h"
#include "kit/Memo.h"
#include "kit/NumberBox.h"
#include "kit/SimpleControls.h"
#include "kit/StatePicture.h"
#include "kit/TimeField.h"

namespace build {

// Filled by position, so the field order is part of the interface: Look{24, kit::kRed} is red,
// normal weight, upright Arial.
struct Look {
  double size = 12;
  kit::Color color = kit::kStyleColor;
  kit::FontWeight weight = kit::FontWeight::Normal;
  bool italic = false;
  std::string family = "Arial";
};

// Leaves out look.color, which a kit font built here doesn't carry; a caller must set the colour
// itself, as label does.
inline kit::Font font(const Look& look) {
  return kit::Font{look.family, look.size, look.weight, look.italic};
}

inline kit::Label& label(kit::Control& parent, const char* name, int left, int top, int width,
                         int height, const Look& look, const std::string& text = {}) {
  auto& l = parent.add<kit::Label>(name);
  l.setBounds(left, top, width, height);
  l.setFont(font(look));
  l.setTextColor(look.color);
  l.setText(text);
  return l;
}

// Takes the list by value and moves it on, so passing a shared constant such as pictures::kCard
// leaves that constant intact.
inline kit::StatePicture& picture(kit::Control& parent, const char* name, int left, int top,
                                  int width, int height, std::vector<std::string> items) {
  auto& p = parent.add<kit::StatePicture>(name);
  p.setBounds(left, top, width, height);
  p.setItems(std::move(items));
  return p;
}

inline kit::Edit& edit(kit::Control& parent, const char* name, int left, int top, int width,
                       int height, double fontSize = 12) {
  auto& e = parent.add<kit::Edit>(name);
  e.setBounds(left, top, width, height);
  e.setFont(kit::Font{"Arial", fontSize});
  return e;
}

inline kit::Button& button(kit::Control& parent, const char* name, int left, int top,
                           const std::string& text, int width = 80, int height = 22,
                           double fontSize = 12) {
  auto& b = parent.add<kit::Button>(name);
  b.setBounds(left, top, width, height);
  b.setFont(kit::Font{"Arial", fontSize});
  b.setText(text);
  return b;
}

inline kit::Memo& memo(kit::Control& parent, const char* name, int left, int top, int width,
                       int height) {
  auto& m = parent.add<kit::Memo>(name);
  m.setBounds(left, top, width, height);
  return m;
}

// The size is fixed at 57 by 22. Both limits are in place before the value is set.
inline kit::NumberBox& numberBox(kit::Control& parent, const char* name, int left, int top,
                                 double min, double max, double value) {
  auto& n = parent.add<kit::NumberBox>(name);
  n.setBounds(left, top, 57, 22);
  n.setMax(max);
  n.setMin(min);
  n.setValue(value);
  return n;
}

}  // namespace build
