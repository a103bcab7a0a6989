// The console's own cost of one poll tick without the network: the reply of
// a live reading is handed over in memory, then cut into lines, applied, and
// the status and card 5 redrawn, as the poll timer does it.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/ConsoleApp.h"
#include "app/MainWindowHandlers.h"
#include "kit/VirtualClock.h"
#include "link/Transport.h"
#include "sim/Reply.h"

namespace {

// Answers every read with the same live readings of a busy boiler house.
class InMemoryTransport : public serverlink::Transport {
 public:
  InMemoryTransport()
      : reply_(sim::contentReply(0, 0, {251, 74, 57, 58, 52, 47, 22, 0xC7F5, 0x0F, 0x14, 0})) {}
  void open(const serverlink::Endpoint&) override {}
  void close() noexcept override {}
  std::string call(const std::string&, const std::string&,
                   const std::vector<serverlink::MethodParam>&) override {
    return reply_;
  }

 private:
  std::string reply_;
};

void BM_PollTickLiveReading(benchmark::State& state) {
  kit::VirtualClock clock;
  ConsoleApp console(clock, std::filesystem::temp_directory_path(),
                     std::make_unique<InMemoryTransport>());
  MainWindowHandlers& form = console.main();
  ConsoleState& s = console.state;
  form.Edit1.setText("KALDORA-DEMO-001");
  form.SQLConnection1.setConnected(true);
  // Card 5 configured as a pump circuit, the boilers in service.
  s.ParamImage[264] = 2;
  s.ParamImage[256] = 2;
  s.ParamImage[269] = 0;
  s.ParamImage[277] = 1;
  s.ParamImage[37] = 35;
  for (auto _ : state) {
    s.PollsSinceClock = 0;
    form.Timer1Timer();
    benchmark::DoNotOptimize(form.Label34.text());
  }
  if (form.Label1.text().empty()) state.SkipWithError("the reply was not applied");
}
BENCHMARK(BM_PollTickLiveReading)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
