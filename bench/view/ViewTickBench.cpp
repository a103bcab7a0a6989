// The console's whole cost of one poll tick on the UI thread, with the real Qt view
// offscreen: the live reading is handed over in memory, applied, the status and card
// redrawn, then the widgets updated and the windows painted as the event loop does it.
// Read the CPU counters (the median tick on this thread) beside the wall time, which on a
// busy machine also holds the time other programs had the core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

#include "app/ConsoleApp.h"
#include "app/MainWindowHandlers.h"
#include "kit/VirtualClock.h"
#include "link/Transport.h"
#include "sim/Reply.h"
#include "view/Application.h"
#include "view/FormWindow.h"

namespace {

// Answers every read with the live readings of a busy boiler house; every other answer
// moves a temperature and a few outputs, as a running plant does between two polls.
// The two answers are made once: making them is the server's work, not the console's.
class InMemoryTransport : public serverlink::Transport {
 public:
  InMemoryTransport()
      : replies_{sim::contentReply(0, 0, {251, 74, 57, 58, 52, 47, 22, 0xC7F5, 0x0F, 0x14, 0}),
                 sim::contentReply(0, 0, {251, 75, 57, 58, 52, 47, 22, 0xC7F6, 0x0F, 0x14, 0})} {}
  void open(const serverlink::Endpoint&) override {}
  void close() noexcept override {}
  std::string call(const std::string&, const std::string&,
                   const std::vector<serverlink::MethodParam>&) override {
    odd_ = !odd_;
    return replies_[odd_ ? 1 : 0];
  }

 private:
  std::string replies_[2];
  bool odd_ = false;
};

// CPU time of this thread: on a shared machine the wall time also counts other programs.
double threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

void BM_ViewPollTick(benchmark::State& state) {
  kit::VirtualClock clock;
  ConsoleApp console(clock, std::filesystem::temp_directory_path(),
                     std::make_unique<InMemoryTransport>());
  MainWindowHandlers& form = console.main();
  ConsoleState& s = console.state;
  std::vector<std::unique_ptr<kaldora::view::FormWindow>> windows;
  for (kit::Form* f : std::initializer_list<kit::Form*>{console.Form2.get(), console.Form3.get(),
                                                        console.Form4.get(), console.Form5.get(),
                                                        console.Form6.get()}) {
    windows.push_back(std::make_unique<kaldora::view::FormWindow>(*f));
  }
  form.Edit1.setText("KALDORA-DEMO-001");
  form.SQLConnection1.setConnected(true);
  s.ParamImage[264] = 2;
  s.ParamImage[256] = 2;
  s.ParamImage[269] = 0;
  s.ParamImage[277] = 1;
  s.ParamImage[37] = 35;
  QApplication::processEvents();
  if (!windows.front()->isVisible()) state.SkipWithError("the main window is not shown");
  // The tick's CPU time in two parts: the kit and the widgets brought in line, then Qt's
  // events (layout, update requests, painting).
  std::vector<double> kitUs, paintUs, tickUs;
  for (auto _ : state) {
    const double start = threadCpuMicros();
    s.PollsSinceClock = 0;
    form.Timer1Timer();
    const double applied = threadCpuMicros();
    QApplication::processEvents();
    const double end = threadCpuMicros();
    kitUs.push_back(applied - start);
    paintUs.push_back(end - applied);
    tickUs.push_back(end - start);
  }
  state.counters["tick_cpu_us"] = median(tickUs);
  state.counters["apply_cpu_us"] = median(kitUs);
  state.counters["events_cpu_us"] = median(paintUs);
  if (form.Label1.text().empty()) state.SkipWithError("the reply was not applied");
}
BENCHMARK(BM_ViewPollTick)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  kaldora::view::prepareApplication();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
