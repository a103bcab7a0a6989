/*
 * Compares readings and derives what a journal entry shows. Its state follows from which of its
 * two times are set, its text from the kind: the server's own kinds are worded here, the others
 * come from the controller's alarm headlines.
 */
#include "history/Records.h"

#include "controller/Alarms.h"

namespace history {

bool Reading::sameValues(const Reading& o) const {
  // An absent temperature differs from 0 °C, since an empty optional equals only another empty
  // one.
  return controller == o.controller && outdoor == o.outdoor && flow == o.flow &&
         outputs == o.outputs && alarmWord == o.alarmWord && sensorFaults == o.sensorFaults &&
         boilerSet == o.boilerSet && circuitSet == o.circuitSet;
}

JournalState JournalEntry::state() const {
  // With acknowledged set and cleared empty this gives Acknowledged; once cleared is set too,
  // Closed. A shelf plays no part.
  if (!cleared) return acknowledged ? JournalState::Acknowledged : JournalState::Unacknowledged;
  return acknowledged ? JournalState::Closed : JournalState::ClearedUnacknowledged;
}

std::string JournalEntry::text() const { return journalText(kind); }

std::string journalText(int kind) {
  switch (kind) {
    case kUnreachableKind:
      return "Контроллер не отвечает";
    case kClockSilentKind:
      return "НЕТ СВЯЗИ С БЛОКОМ УПРАВЛЕНИЯ!";
    case kUpstreamSilentKind:
      return "Сервер LwM2M не отвечает";
    default:
      return std::string(controller::alarmHeadline(kind));
  }
}

std::string_view journalPriority(int kind) {
  if (kind == kUnreachableKind || kind == kClockSilentKind) {
    return controller::priorityKey(controller::AlarmPriority::High);
  }
  return controller::priorityKey(controller::alarmPriority(kind));
}

std::string stateText(JournalState state) {
  switch (state) {
    case JournalState::Unacknowledged:
      return "активна, не квитирована";
    case JournalState::Acknowledged:
      return "активна, квитирована";
    case JournalState::ClearedUnacknowledged:
      return "снята, не квитирована";
    case JournalState::Closed:
      return "закрыта";
  }
  // Reached by a value outside the enumeration.
  return {};
}

}  // namespace history
