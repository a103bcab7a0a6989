#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// What one controller stores: the resources that reads show and writes change.
struct BoilerSettings {
  int setTemperature = 75;
  int delay = 30;
  bool flag2 = false;
  bool flag3 = true;
  int boilersInService = 2;
  int boilerKind = 2;  // 2: two-stage burners
  bool reserveSelected = true;
  bool weekdays = true;  // day type
};

struct CircuitSettings {
  int setTemperature = 0;  // with valve kind 1: the outdoor temperature that stops heating
  int minTemperature = 0;
  int hysteresis = 1;
  int curve = 0;
  bool flag = false;
  int valveKind = 0;    // 0 none, 1 three-way on a heating curve, 2 two-way
  int circuitKind = 0;  // 0 heating, 1 hot water, 2 hot water with recirculation
  int pump = 0;         // pump present
  int activeChange = 0;
  std::string name;  // display name; empty means never set
};

struct Settings {
  BoilerSettings boiler;
  std::array<CircuitSettings, 5> circuits;
  // Schedules, resource id k at index k - 1. One of each per controller: the console always
  // addresses them as instance 1.
  std::array<int, 5> dailyChange1{};
  std::array<int, 5> dailyChange2{};
  std::array<int, 7> weeklyChange{};
};

// The boiler house the simulator starts with: five named circuits of different kinds.
Settings defaultSettings();

// What the control endpoint and scenario files steer.
struct ControlState {
  std::uint32_t alarmBits = 0;  // raw alarm word as the controller sends it
  int sensorFaults = 0;         // bit 0 boiler circuit, bits 1..5 circuits 1..5
  bool reachable = true;        // false: the controller does not answer
  bool registered = true;       // false: not registered with the LwM2M server (nor answering)
  bool clockRequests = true;    // false: never asks for a clock read
  std::optional<int> outdoor;   // fixed outdoor temperature byte; empty: moves over the day
};

}  // namespace sim
