#pragma once
// The console's run-time state shared by the main window, the readers, the
// displays and the dialogs. Everything starts with the values below before any
// window exists and is never reset as a group: connecting, disconnecting and
// closing windows leave it as it is.
#include <array>
#include <cstdint>
#include <string>

struct ConsoleState {
  // The connection state the last click on the status panel asked for; may
  // differ from the real one after a failed connect.
  bool ConnectToggle = false;
  // While true the poll tick works and the diagram's double-click actions are
  // refused.
  bool Monitoring = true;
  // The last authorization since the last connect was accepted.
  bool Authorized = false;
  // Step of the poll cycle, 0..5.
  std::int32_t CycleStep = 0;
  // Working poll ticks since the last complete clock read; above 60 the link
  // to the control unit counts as lost; 62 once that state has been entered.
  std::int32_t PollsSinceClock = 0;
  // Pending settings reads: bit 0 boiler circuit, bit n circuit n.
  std::uint8_t ReadRequests = 0;
  // 1: read the controller's clock at the next poll tick.
  std::uint8_t ClockReadRequest = 0;
  // Which settings read the next clock read requests: 0 boiler circuit,
  // 1..5 circuit n; 6 right after a connect so the next one wraps to 0.
  std::uint8_t ReadRotation = 0;
  // The circuit the circuit settings dialog was opened for last.
  std::uint8_t DialogCircuit = 0;
  // Kept in memory only, never written anywhere.
  std::string EnteredPassword;
  std::string AuthReply;
  // Alarm bits as prepared by the live readings: bit k = alarm kind k.
  std::uint32_t AlarmWord = 0;
  // Sensor faults: bit 0 boiler circuit, bits 1..5 circuits 1..5.
  std::uint8_t SensorFaults = 0;
  // The operator has silenced the alarm sound.
  bool AlarmAcknowledged = false;
  // Position of the alarm rotation; private to the status decoder.
  std::uint8_t AlarmCursor = 0;

  // The controller's settings as bytes (per-circuit groups, schedules).
  std::array<std::uint8_t, 300> ParamImage{};
  // On/off states of outputs OUT1..OUT22 (entry k-1 for OUTk).
  std::array<std::uint8_t, 22> OutputState{};
};

// The reply to an accepted authorization.
inline constexpr const char* kAuthPassed = "АВТОРИЗАЦИЯ ПРОЙДЕНА";
