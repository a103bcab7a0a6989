#include "sim/Plant.h"

#include "controller/Alarms.h"
#include "sim/TempByte.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Raw alarm bits that stop equipment: a boiler's own alarm stops that boiler, low pressure
// stops everything.
constexpr std::uint32_t kBoiler1Alarm = controller::kRawBoiler1Alarm;
constexpr std::uint32_t kBoiler2Alarm = controller::kRawBoiler2Alarm;
constexpr std::uint32_t kPressureAlarm = controller::kRawPressureAlarm;

// A slow swing in -1..1 with the given period, so values move from one poll to the next.
double swing(long long seconds, int period, double phase) {
  return std::sin(kTwoPi * static_cast<double>(seconds % period) / period + phase);
}

int degrees(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 120.0))); }

struct CircuitState {
  int flow = 22;
  bool pump = false;
  bool opening = false;  // red drive output
  bool closing = false;  // blue drive output
  double demand = 0;     // share of the boiler power it draws
};

CircuitState runCircuit(const CircuitSettings& c, double sway, double hour, int outdoor) {
  CircuitState st;
  const bool daytime = hour >= 6 && hour < 22;
  switch (c.circuitKind) {
    case 0: {  // heating: on a heating curve, to a set temperature, or a plain pump
      bool active = daytime;
      double target = c.setTemperature;
      if (c.valveKind == 1) {
        active = outdoor < decodeTemperature(c.setTemperature);
        target = std::clamp(20 + (20 - outdoor) * (0.6 + 0.1 * c.curve),
                            static_cast<double>(c.minTemperature), 95.0);
      } else if (c.valveKind == 2) {
        active = true;
      }
      if (!active) break;
      st.flow = degrees(target + 3 * sway);
      st.pump = c.pump == 1;
      st.opening = c.valveKind != 0 && sway < -0.35;
      st.closing = c.valveKind != 0 && sway > 0.35;
      st.demand = 0.25;
      break;
    }
    case 1: {  // hot-water tank, charged by its pump when it cools below the hysteresis
      st.flow = degrees(c.setTemperature - 5 + 6 * sway);
      st.pump = st.flow < c.setTemperature - c.hysteresis;
      st.demand = st.pump ? 0.25 : 0;
      break;
    }
    case 2: {  // hot water with recirculation: the loop runs while people are up
      st.flow = degrees(c.setTemperature - 3 + 2 * sway);
      st.pump = hour >= 5 && hour < 23;
      st.demand = st.pump ? 0.1 : 0;
      break;
    }
    default:
      break;
  }
  return st;
}

}  // namespace

LiveValues plantAt(std::chrono::local_seconds now, const Settings& s, const ControlState& control) {
  using namespace std::chrono;
  const long long t = now.time_since_epoch().count();
  const double hour = duration<double, std::ratio<3600>>(now - floor<days>(now)).count();

  LiveValues live;
  int outdoor = static_cast<int>(std::lround(-3 + 6 * std::sin(kTwoPi * (hour - 9) / 24)));
  live.outdoor = encodeTemperature(outdoor);
  if (control.outdoor) {
    live.outdoor = *control.outdoor;
    outdoor = *control.outdoor == kNoTemperature ? 0 : decodeTemperature(*control.outdoor);
  }

  std::array<bool, 23> out{};  // out[k] is OUTk
  double demand = std::clamp((18 - outdoor) / 25.0, 0.0, 1.0) * 0.5;
  for (int n = 1; n <= 5; ++n) {
    const auto c = runCircuit(s.circuits[n - 1], swing(t, 180 + 60 * n, n), hour, outdoor);
    live.flow[n] = c.flow;
    demand += c.demand;
    out[n + 2] = c.pump;
    if (n <= 4) {
      out[2 * n + 7] = c.opening;
      out[2 * n + 8] = c.closing;
    }
  }
  demand = std::min(demand, 1.0);

  // Burner stages in firing order: both first stages before either second stage.
  const bool twoStage = s.boiler.boilerKind == 2;
  const int inService = std::clamp(s.boiler.boilersInService, 0, 2);
  const bool stopped[2] = {(control.alarmBits & kBoiler1Alarm) != 0,
                           (control.alarmBits & kBoiler2Alarm) != 0};
  struct Stage {
    int boiler;
    int output;
  };
  const Stage twoStageOrder[] = {{0, 17}, {1, 19}, {0, 18}, {1, 20}};
  const Stage oneStageOrder[] = {{0, 17}, {1, 18}};
  const int stageCount = twoStage ? 4 : 2;
  const int wanted =
      static_cast<int>(std::ceil(demand * stageCount * (0.75 + 0.25 * swing(t, 600, 0))));
  int firing = 0;
  for (int i = 0; i < stageCount && firing < wanted; ++i) {
    const Stage stage = twoStage ? twoStageOrder[i] : oneStageOrder[i];
    if (stage.boiler >= inService || stopped[stage.boiler]) continue;
    out[stage.output] = true;
    ++firing;
  }
  const bool heating = demand > 0;
  out[1] = inService >= 1 && !stopped[0] && heating;
  out[2] = inService >= 2 && !stopped[1] && heating;
  const bool boilerDown = (inService >= 1 && stopped[0]) || (inService >= 2 && stopped[1]);
  out[21] = s.boiler.reserveSelected && boilerDown && heating;
  out[8] = (t / 60) % 30 < 2;  // make-up valve tops up the system briefly twice an hour
  out[22] = hour >= 6 && hour < 22;
  live.flow[0] = degrees(s.boiler.setTemperature - 6 + 2 * firing + 2 * swing(t, 300, 0.5));

  if (control.alarmBits & kPressureAlarm) out.fill(false);
  for (int k = 1; k <= 8; ++k) live.outputs1 |= out[k] << (k + 7);
  for (int k = 9; k <= 16; ++k) live.outputs1 |= out[k] << (k - 9);
  for (int k = 17; k <= 22; ++k) live.outputs2 |= out[k] << (k - 17);
  for (int i = 0; i < 6; ++i) {
    if (control.sensorFaults & (1 << i)) live.flow[i] = 255;
  }
  return live;
}

}  // namespace sim
