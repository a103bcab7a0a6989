#pragma once
// How text is cut into lines: the memo's rule for replies, and the text-file
// rule with its byte-order-mark encodings for the settings file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The memo's rule: NUL characters are dropped; CR LF, a lone LF and a lone CR
// each end a line; a text ending in CR LF has one more, empty line, one
// ending in a lone LF or CR does not.
std::vector<std::string> splitMemoText(std::string_view text);

// Lines joined the way the memo gives its whole text back.
std::string joinLines(const std::vector<std::string>& lines);

enum class TextEncoding {
  SystemCodePage,  // no byte-order mark; UTF-8 on this system
  Utf8Bom,
  Utf16LE,
  Utf16BE,
};

struct TextFileContents {
  std::vector<std::string> lines;
  TextEncoding encoding = TextEncoding::SystemCodePage;
};

// Reads a text file: a byte-order mark names the encoding, otherwise the
// system code page; a final line break does not start another line.
// Raises EFileError when the file cannot be read.
TextFileContents loadTextFile(const std::filesystem::path& path);

// Writes every line followed by CR LF, in the encoding given (with its
// byte-order mark), replacing the file. Raises EFileError when it cannot.
void saveTextFile(const std::filesystem::path& path, const std::vector<std::string>& lines,
                  TextEncoding encoding);

}  // namespace kit
