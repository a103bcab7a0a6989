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
  SystemCodePage,  // no byte-order mark, valid UTF-8 (this system's code page)
  Windows1251,     // no byte-order mark, not UTF-8: a Russian desktop's ANSI code page
  Utf8Bom,
  Utf16LE,
  Utf16BE,
};

struct TextFileContents {
  std::vector<std::string> lines;
  TextEncoding encoding = TextEncoding::SystemCodePage;
};

// Reads a text file: a byte-order mark names the encoding; without one, text
// that is not valid UTF-8 is read as Windows-1251. A final line break does
// not start another line. Raises EFileError when the file cannot be read.
TextFileContents loadTextFile(const std::filesystem::path& path);
// The same for a file's bytes already read. Raises EConvertError for a
// Windows-1251 byte the code page leaves undefined.
TextFileContents decodeTextFile(std::string_view bytes);

// Writes every line followed by CR LF, in the encoding given (with its
// byte-order mark), replacing the file: through a temporary file beside it,
// flushed to disk and renamed over the old one, so that a full disk or a
// crash leaves the old file whole. Raises EFileError when it cannot, and
// EConvertError for a character Windows-1251 cannot hold.
void saveTextFile(const std::filesystem::path& path, const std::vector<std::string>& lines,
                  TextEncoding encoding);

}  // namespace kit
