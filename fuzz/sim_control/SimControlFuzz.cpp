// The simulator's control endpoint with any body: answered with 200 or a 4xx, never more.
#include "simserve/SimControlService.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Fixture {
  // Declared before the service, which is constructed from it: members are initialised in
  // declaration order.
  sim::Simulator simulator{{"k1"}};
  server::SimControlService service{simulator};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process, so any change one body makes to the simulator is still there for the
  // next input.
  static Fixture fixture;
  server::Request request{server::http::verb::post, "/sim/k1", 11};
  request.set(server::http::field::host, "127.0.0.1:7576");
  request.set(server::http::field::content_type, "application/json");
  request.body().assign(reinterpret_cast<const char*>(data), size);
  request.prepare_payload();
  // Stays 0 if handle returns without having called back, and 0 fails the check below: no answer
  // aborts too.
  unsigned status = 0;
  fixture.service.handle(
      std::move(request), {}, [&](server::Response response) { status = response.result_int(); },
      [] { return true; });
  if (status != 200 && (status < 400 || status >= 500)) std::abort();
  return 0;
}
