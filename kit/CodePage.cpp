/*
 * Converts whole strings between Windows-1251 and UTF-8 through iconv. Each call builds its own
 * Converter, which opens a descriptor, runs it over the input and closes it again. The result is
 * returned only when everything converted; otherwise the partial output is dropped and
 * EConvertError is raised.
 */
#include "kit/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "kit/Errors.h"

namespace kit::codepage {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw EConvertError(std::string("Нет преобразования ") + from + " → " + to + ": " +
                          std::strerror(errno));
    }
  }
  ~Converter() { iconv_close(cd_); }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The converted text, or false at the first byte sequence that does not
  // convert (its offset in `failedAt`).
  bool run(std::string_view in, std::string& out, std::size_t& failedAt) {
    out.clear();
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[4096];
    // E2BIG only means that the buffer is full, so the loop goes on with what is left: 5000
    // Cyrillic letters become 10000 bytes of UTF-8 and take three rounds. Empty input skips the
    // loop and succeeds.
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
        // iconv leaves the failing byte uncounted as done: 10 bytes in with 7 left give offset 3.
        failedAt = in.size() - left;
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string fromCp1251(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  if (!Converter("UTF-8", "CP1251").run(bytes, out, at)) {
    // The cast keeps bytes above 127 positive: 0x98 is reported as 152, not -104.
    throw EConvertError("Байт " + std::to_string(static_cast<unsigned char>(bytes[at])) +
                        " не определён в кодировке Windows-1251");
  }
  return out;
}

std::string toCp1251(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  if (!Converter("CP1251", "UTF-8").run(text, out, at)) {
    throw EConvertError("Текст \"" + std::string(text) +
                        "\" содержит символ, которого нет в кодировке Windows-1251");
  }
  return out;
}

}  // namespace kit::codepage
