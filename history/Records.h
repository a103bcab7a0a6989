#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the history keeps: readings of the controllers and the alarm journal.
namespace history {

using Time = std::chrono::sys_time<std::chrono::milliseconds>;

// One decoded reading of a controller: the live readings (request flags left out, they belong
// to a reading session, not to the plant) and the set points last read from its settings.
struct Reading {
  std::string controller;
  Time time;
  std::optional<int> outdoor;              // °C
  std::array<std::optional<int>, 6> flow;  // °C: boiler circuit, then circuits 1..5
  std::uint32_t outputs = 0;               // bit k - 1 is OUTk
  std::uint32_t alarmWord = 0;             // bit k is alarm kind k
  std::uint8_t sensorFaults = 0;
  std::optional<int> boilerSet;                  // boiler circuit set temperature, °C
  std::array<std::optional<int>, 5> circuitSet;  // circuits 1..5, as the controller keeps them

  // Same plant state, whatever the time: such a reading extends the stored row.
  bool sameValues(const Reading& other) const;
};

// The latest stored state of a controller: its last reading and when it was last confirmed.
struct LatestState {
  Reading reading;  // reading.time: when these values were first seen
  Time lastSeen;
};

// A point of the temperature chart: averages over one bucket of the range.
struct TemperaturePoint {
  Time time;  // start of the bucket
  std::optional<double> outdoor;
  std::array<std::optional<double>, 6> flow;
};

// Journal kinds: alarm kinds 1..15 of the alarm word, and the server's own events.
inline constexpr int kUnreachableKind = 101;  // the controller does not answer the gateway
inline constexpr int kClockSilentKind = 102;  // it stopped asking for its clock to be read
// The LwM2M server the controllers are reached through does not answer: one entry for all of
// them, under this name (no login has a blank), instead of one "unreachable" per controller.
inline constexpr int kUpstreamSilentKind = 103;
inline constexpr const char* kLwm2mServerEntry = "LwM2M server";

// An alarm's state in the sense of ISA-18.2.
enum class JournalState {
  Unacknowledged,         // active, not acknowledged
  Acknowledged,           // active, acknowledged
  ClearedUnacknowledged,  // returned to normal, never acknowledged
  Closed,                 // returned to normal and acknowledged
};

// A change the journal machine saw: a kind raised or cleared at a time.
struct JournalEvent {
  std::string controller;
  int kind = 0;
  bool raised = false;
  Time time;
  bool operator==(const JournalEvent&) const = default;
};

struct JournalEntry {
  long long id = 0;
  std::string controller;
  int kind = 0;
  Time raised;
  std::optional<Time> acknowledged;
  std::string acknowledgedBy;  // the login
  std::optional<Time> cleared;
  std::string comment;  // the acknowledgement's, if one was given
  // Shelved: kept off the tiles' counts until then, by that login for that reason. A shelf
  // whose time has run out no longer counts.
  std::optional<Time> shelvedUntil;
  std::string shelvedBy, shelveReason;

  bool shelvedAt(Time now) const { return shelvedUntil && *shelvedUntil > now; }

  JournalState state() const;
  std::string text() const;  // the console's Russian text of the kind
};

// Where a page of the journal ended: the next page starts after this entry in the journal's
// order (newest first, entries raised at the same moment by id), so that pages neither skip
// nor repeat an entry raised at the moment a page ends.
struct JournalCursor {
  Time raised;
  long long id = 0;
};

struct JournalFilter {
  std::optional<std::string> controller;
  std::optional<JournalState> state;
  std::optional<Time> from, to;  // raised within [from, to)
  int limit = 1000;
  // Only entries after this one in the journal's order.
  std::optional<JournalCursor> before = std::nullopt;
  std::vector<int> kinds = {};  // only these kinds, when not empty
};

// The text of a journal kind: the alarm headline, or the server event's text.
std::string journalText(int kind);
// The priority of a journal kind: the catalogue's for alarm kinds, high for the server's own.
std::string_view journalPriority(int kind);
// Russian name of a state, for pages and the CSV export.
std::string stateText(JournalState state);

}  // namespace history
