// The bytes of one answer off the socket: the HTTP parse under the body cap, the session header
// and the JSON result. Every answer gives a UTF-8 result or raises LinkError.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/Utf8.h"
#include "link/HttpAnswer.h"
#include "link/LinkError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const serverlink::HttpAnswer answer = serverlink::parseHttpAnswer(bytes, "host:7575");
    if (answer.body.size() > serverlink::kAnswerBodyLimit) std::abort();
    serverlink::sessionFrom(answer.pragma);
    if (!kit::utf8::isValid(serverlink::answerResult(answer, "host:7575"))) std::abort();
  } catch (const serverlink::LinkError&) {
    // refused with a text for the operator
  }
  return 0;
}
