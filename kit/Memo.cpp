/*
 * Holds a memo's lines and moves them to and from text files, telling observers after each change.
 */
#include "kit/Memo.h"

#include "kit/Errors.h"

namespace kit {

const std::string& Memo::line(std::size_t i) const {
  // With three lines the valid indexes are 0 to 2; an empty memo raises even for 0.
  if (i >= lines_.size()) {
    throw listIndexError(i);
  }
  return lines_[i];
}

void Memo::setText(std::string_view text) { setLines(splitMemoText(text)); }

void Memo::setLines(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  changed();
}

void Memo::addLine(std::string line) {
  lines_.push_back(std::move(line));
  changed();
}

void Memo::clearContent() {
  if (lines_.empty()) return;
  lines_.clear();
  changed();
}

void Memo::loadFromFile(const std::filesystem::path& path) {
  // If loading throws, the old lines and encoding are both kept.
  TextFileContents contents = loadTextFile(path);
  // Set before setLines, so observers already see the encoding that belongs to the new lines.
  encoding_ = contents.encoding;
  setLines(std::move(contents.lines));
}

void Memo::saveToFile(const std::filesystem::path& path) const {
  saveTextFile(path, lines_, encoding_);
}

}  // namespace kit
