/*
 * Converts between text and lists of lines, and loads and saves such lists as files. Loading reads
 * the raw bytes, picks an encoding, converts to UTF-8 and then splits; saving joins with CR LF,
 * encodes and hands the bytes to replaceFile. The encoding returned by a load can be passed back
 * to a save to keep the file's format. Encoding finishes before the disk is touched, so a
 * conversion error leaves the existing file as it was.
 */
#include "kit/TextLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kit/CodePage.h"
#include "kit/Errors.h"
#include "kit/Utf8.h"

namespace kit {
namespace {

// Splits on CR LF, LF and CR. endingAddsLine: a final CR LF starts one more
// (empty) line, as the memo does.
std::vector<std::string> split(std::string_view text, bool finalCrLfAddsLine) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;  // a line has started and not been ended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '\r' || c == '\n') {
      // The pair must be recognised here, or CR LF would count as two line ends and add an empty
      // line between every two lines.
      const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      if (crlf) ++i;
      lines.push_back(std::move(current));
      current.clear();
      open = false;
      // With the flag set, "a\r\n" gives "a" and an empty line; without it, just "a". A final lone
      // LF gives just "a" either way.
      if (crlf && finalCrLfAddsLine && i + 1 == text.size()) lines.emplace_back();
      continue;
    }
    current += c;
    open = true;
  }
  // Keeps a last line that has no line break. Empty text never sets open, so it gives no lines at
  // all, not one empty line.
  if (open) lines.push_back(std::move(current));
  return lines;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw EFileError("Не удается открыть файл \"" + path.string() + "\". " + std::strerror(errno));
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the bytes after the byte-order mark and returns UTF-8. A single byte left over at the end
// is dropped by the loop condition.
std::string decodeUtf16(std::string_view bytes, bool littleEndian) {
  std::u32string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
    char32_t unit = static_cast<char32_t>(hi << 8 | lo);
    // A high surrogate needs two more bytes after its own; one at the very end of the input falls
    // to the branch below and becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const auto lo2 = static_cast<unsigned char>(bytes[littleEndian ? i + 2 : i + 3]);
      const auto hi2 = static_cast<unsigned char>(bytes[littleEndian ? i + 3 : i + 2]);
      const char32_t next = static_cast<char32_t>(hi2 << 8 | lo2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
        // 2 skips the low half just used.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        i += 2;
      } else {
        // The following unit is not consumed, so an ordinary character after a broken pair is
        // still decoded on the next pass.
        unit = U'\uFFFD';
      }
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = U'\uFFFD';
    }
    out.push_back(unit);
  }
  return utf8::encode(out);
}

void appendUtf16(std::string& out, char32_t c, bool littleEndian) {
  // Writes one 16-bit unit in the chosen byte order.
  auto put = [&](char32_t unit) {
    const auto hi = static_cast<char>((unit >> 8) & 0xFF);
    const auto lo = static_cast<char>(unit & 0xFF);
    out += littleEndian ? lo : hi;
    out += littleEndian ? hi : lo;
  };
  if (c >= 0x10000) {
    // The reverse of the pairing in decodeUtf16: 0x1F600 leaves 0xF600, whose top ten bits give
    // D83D and low ten bits DE00.
    c -= 0x10000;
    put(0xD800 + (c >> 10));
    put(0xDC00 + (c & 0x3FF));
  } else {
    put(c);
  }
}

// Reads errno, so call it straight after the failing call, before anything else can overwrite the
// value.
[[noreturn]] void fileError(const char* what, const std::filesystem::path& path) {
  throw EFileError(std::string(what) + " \"" + path.string() + "\". " + std::strerror(errno));
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  // Its failures name the target: the operator knows that file, not this one.
  explicit TemporaryFile(const std::filesystem::path& target)
      : path_(target.string() + "." + std::to_string(::getpid()) + ".tmp"), target_(target) {
    // The name is the target's plus a suffix, which puts the file in the same folder, as rename
    // needs both on one file system. O_TRUNC empties a leftover of the same name, and O_NOFOLLOW
    // makes the open fail if that name is a symbolic link.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Throwing from the constructor means the destructor does not run, and there is no descriptor
    // to close.
    if (fd_ < 0) fail();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes it, reporting a failed close as a failed write.
  void close() {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number a second
    // time when fail() throws.
    fd_ = -1;
    if (::close(fd) != 0) fail();
  }
  // Call after the rename has succeeded; until then the destructor deletes the temporary file on
  // every way out.
  void release() { released_ = true; }
  [[noreturn]] void fail() const { fileError("Не удается записать файл", target_); }

 private:
  std::filesystem::path path_;
  std::filesystem::path target_;
  int fd_ = -1;
  bool released_ = false;
};

// A write may accept fewer bytes than asked, so the loop drops what was taken and continues with
// the rest. A call interrupted by a signal is simply repeated.
void writeAll(const TemporaryFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) file.fail();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Replaces the file's contents as one step: the old file stays whole until
// the new one is complete on disk.
void replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  TemporaryFile temporary(path);
  // The new file keeps the old one's permissions.
  struct stat old {};
  // The mask keeps the permission bits and leaves out the file type. When there is no old file,
  // the mode from open() stands, as reduced by the umask.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(temporary.fd(), old.st_mode & 07777);
  writeAll(temporary, bytes);
  // Must come before the rename; otherwise a crash could leave the new name pointing at data not
  // yet on disk.
  if (::fsync(temporary.fd()) != 0) fileError("Не удается записать файл", path);
  temporary.close();
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    fileError("Не удается записать файл", path);
  }
  temporary.release();
  // Makes the rename itself durable; the new file is in place either way.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::vector<std::string> splitMemoText(std::string_view text) { return split(text, true); }

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

TextFileContents loadTextFile(const std::filesystem::path& path) {
  return decodeTextFile(readFile(path));
}

TextFileContents decodeTextFile(std::string_view view) {
  TextFileContents contents;
  std::string text;
  // The marks are tested before isValid, and each is cut off so that it does not become part of
  // the first line.
  if (view.starts_with("\xEF\xBB\xBF")) {
    contents.encoding = TextEncoding::Utf8Bom;
    // Decoding and encoding again turns malformed bytes into U+FFFD, so the result is valid UTF-8.
    text = utf8::encode(utf8::decode(view.substr(3)));
  } else if (view.starts_with("\xFF\xFE")) {
    contents.encoding = TextEncoding::Utf16LE;
    text = decodeUtf16(view.substr(2), true);
  } else if (view.starts_with("\xFE\xFF")) {
    contents.encoding = TextEncoding::Utf16BE;
    text = decodeUtf16(view.substr(2), false);
  } else if (utf8::isValid(view)) {
    text = view;
  } else {
    contents.encoding = TextEncoding::Windows1251;
    text = codepage::fromCp1251(view);
  }
  contents.lines = split(text, false);
  return contents;
}

void saveTextFile(const std::filesystem::path& path, const std::vector<std::string>& lines,
                  TextEncoding encoding) {
  std::string text;
  // The last line gets its CR LF as well; decodeTextFile splits without the extra line, so a save
  // and a load give the same number of lines.
  for (const auto& line : lines) text += line + "\r\n";
  std::string bytes;
  switch (encoding) {
    case TextEncoding::SystemCodePage:
      bytes = text;
      break;
    case TextEncoding::Windows1251:
      bytes = codepage::toCp1251(text);
      break;
    case TextEncoding::Utf8Bom:
      bytes = "\xEF\xBB\xBF" + text;
      break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      const bool le = encoding == TextEncoding::Utf16LE;
      const std::u32string decoded = utf8::decode(text);
      // Two bytes for the mark and at most four per code point, the size of a surrogate pair.
      bytes.reserve(2 + 4 * decoded.size());
      bytes.push_back(le ? '\xFF' : '\xFE');
      bytes.push_back(le ? '\xFE' : '\xFF');
      for (char32_t c : decoded) appendUtf16(bytes, c, le);
      break;
    }
  }
  replaceFile(path, bytes);
}

}  // namespace kit
