#pragma once
// A multi-line text box. Its lines follow the reply line rule exactly, since
// the readers count and index them.
#include <filesystem>
#include <string>
#include <vector>

#include "kit/Control.h"
#include "kit/TextLines.h"

namespace kit {

class Memo : public Control {
 public:
  Memo(std::string name, Control* parent) : Control(ControlKind::Memo, std::move(name), parent) {}

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t lineCount() const { return lines_.size(); }
  // Line i; raises EListError outside 0..count-1.
  const std::string& line(std::size_t i) const;

  // The whole text, lines joined by CR LF.
  std::string text() const { return joinLines(lines_); }
  void setText(std::string_view text);
  void setLines(std::vector<std::string> lines);
  void addLine(std::string line);
  void clearContent();

  // Replaces the lines with a file's; a byte-order mark's encoding is kept
  // for later saves.
  void loadFromFile(const std::filesystem::path& path);
  // Writes the lines, each ending in CR LF, in the encoding of the last load.
  void saveToFile(const std::filesystem::path& path) const;
  TextEncoding encoding() const { return encoding_; }

 private:
  std::vector<std::string> lines_;
  TextEncoding encoding_ = TextEncoding::SystemCodePage;
};

}  // namespace kit
