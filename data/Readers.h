#pragma once
// The readers that fill the parameter image and the diagram from the
// controller objects, and the two display operations.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kit/Memo.h"

class Console;

// The common read of one controller object: creates the request proxy (which
// fails at once without an open connection, touching nothing), stops both
// timers, sends the request as a read and puts the reply into Memo2. When the
// reply has exactly expectedLines lines, apply takes its values from Memo2.
// Every way out from the send on frees the proxy, clears Memo2 and starts
// both timers again. showLineCount: write the reply's line count into Edit3.
// Returns whether apply ran to its end.
bool ReadObject(Console& console, const std::string& request, std::size_t expectedLines,
                bool showLineCount, const std::function<void(const kit::Memo& reply)>& apply);

// Object 26244: outdoor and flow temperatures, outputs, request flags,
// alarm and sensor-fault words.
void ReadLiveReadings(Console& console);
// Object 26245: boiler-circuit settings, boiler pictures and day type.
void ReadBoilerSettings(Console& console);
// Object 26246 instance n: settings and name of circuit n, then its card.
void ReadCircuitSettings(Console& console, std::uint8_t n);
// Object 26243: the controller's clock; requests the next settings read of
// the rotation.
void ReadClock(Console& console);
// Objects 26247, 26248, 26249 (always instance 1), stored at circuit n's
// places and shown in the circuit dialog's groups.
void ReadDailyChange1(Console& console, std::uint8_t n);
void ReadDailyChange2(Console& console, std::uint8_t n);
void ReadWeeklyChange(Console& console, std::uint8_t n);

// Redraws boilers, pumps, valves, alarm lines, indicator and sound.
void ShowStatus(Console& console);
// Redraws the card of circuit n (1..5); other n do nothing.
void ShowCircuit(Console& console, std::int32_t n);
