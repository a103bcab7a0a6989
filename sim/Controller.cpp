/*
 * Answers reads and writes for one simulated controller from texts composed in advance. rebuild
 * fills an immutable Snapshot and publishes it; read picks its text out of the current one, and
 * current has it rebuilt when the clock's second has changed. write and control change the state
 * under mutex_ and rebuild before they return. Only the live readings are completed per session:
 * requestFlags works out that session's flags from counters held in shards with locks of their
 * own.
 */
#include "sim/Controller.h"

#include "sim/CodedName.h"
#include "sim/Plant.h"
#include "sim/Reply.h"

#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

constexpr int kClockReadEvery = 15;  // about once a minute at the console's 4 s poll
constexpr int kSettingsChangedFlag = controller::live::kSettingsChangedFlag;
constexpr int kClockReadFlag = controller::live::kClockReadFlag;
// Stands in the live readings' text for the word that carries each session's request flags.
constexpr const char* kFlagWordMark = "\x01flags";

// floor<days> gives midnight, so now - day is the time since then. ISO weekdays run from 1 for
// Monday to 7 for Sunday.
std::vector<nlohmann::ordered_json> clockValues(std::chrono::local_seconds now) {
  using namespace std::chrono;
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char dateText[16];
  char timeText[16];
  std::snprintf(dateText, sizeof dateText, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  std::snprintf(timeText, sizeof timeText, "%02d:%02d:%02d", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return {dateText, timeText, weekday{day}.iso_encoding()};
}

template <std::size_t N>
std::vector<nlohmann::ordered_json> scheduleValues(const std::array<int, N>& schedule) {
  return {schedule.begin(), schedule.end()};
}

// Resource ids start at 1 and the array at 0: id 3 sets element 2. at() throws for an id past the
// end.
template <std::size_t N>
void applySchedule(std::array<int, N>& schedule, const WriteValues& values) {
  for (const auto& v : values) schedule.at(static_cast<std::size_t>(v.id - 1)) = v.value;
}

// Both bounds are allowed. 5.0 is refused, since the JSON library keeps it as a floating-point
// number.
long long checkedInteger(const nlohmann::json& value, const char* field, long long high) {
  if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > high) {
    throw std::invalid_argument(std::string(field) + " must be a whole number 0.." +
                                std::to_string(high));
  }
  return value.get<long long>();
}

bool checkedBool(const nlohmann::json& value, const char* field) {
  if (!value.is_boolean())
    throw std::invalid_argument(std::string(field) + " must be true or false");
  return value.get<bool>();
}

}  // namespace

// The rebuild here gives snapshot_ its first value, which current relies on: it dereferences the
// pointer without a null test. An empty clock is replaced by realLocalNow.
Controller::Controller(std::string login, LocalClock clock)
    : login_(std::move(login)), clock_(clock ? std::move(clock) : LocalClock(realLocalNow)) {
  std::lock_guard lock(mutex_);
  rebuild(clock_(), true);
}

std::string Controller::read(int object, int instance, const std::string& session) {
  checkAddress(object, instance);
  // Only a tally that orders nothing else, so relaxed is enough.
  reads_.fetch_add(1, std::memory_order_relaxed);
  // Holding the pointer keeps these texts alive even if a rebuild swaps in others meanwhile.
  const auto snapshot = current(clock_());
  // Returns before requestFlags, so a read that goes unanswered neither advances the session's
  // count nor uses up its settings-changed flag.
  if (!snapshot->reachable) return notFoundReply();
  const auto timed = snapshot->timed.find({object, instance});
  const Answer& answer =
      timed != snapshot->timed.end() ? timed->second : snapshot->settings->at({object, instance});
  if (answer.flagWord < 0) return answer.head;
  const std::string word =
      std::to_string(answer.flagWord | requestFlags(session, snapshot->clockRequests));
  std::string text;
  text.reserve(answer.head.size() + word.size() + answer.tail.size());
  text.append(answer.head).append(word).append(answer.tail);
  return text;
}

// The usual read needs only the atomic load; mutex_ is taken just when the snapshot is for another
// second.
std::shared_ptr<const Controller::Snapshot> Controller::current(std::chrono::local_seconds now) {
  auto snapshot = snapshot_.load(std::memory_order_acquire);
  if (snapshot->at == now) return snapshot;
  std::lock_guard lock(mutex_);
  // Tested again under the lock: of several threads that saw the old second, the first rebuilds
  // and the others use its result.
  if (snapshot_.load(std::memory_order_relaxed)->at != now) rebuild(now, false);
  return snapshot_.load(std::memory_order_relaxed);
}

void Controller::rebuild(std::chrono::local_seconds now, bool settingsChanged) {
  const auto previous = snapshot_.load(std::memory_order_relaxed);
  auto next = std::make_shared<Snapshot>();
  next->at = now;
  next->reachable = control_.reachable && control_.registered;
  next->clockRequests = control_.clockRequests;
  // When only the second has changed, the new snapshot shares the old settings texts by pointer
  // instead of composing them again.
  next->settings = settingsChanged || !previous ? settingsAnswers() : previous->settings;

  next->timed[{kClockObject, 0}].head =
      contentReply(0, firstResourceId(kClockObject), clockValues(now));
  const LiveValues live = plantAt(now, settings_, control_);
  std::vector<nlohmann::ordered_json> v{live.outdoor};
  v.insert(v.end(), live.flow.begin(), live.flow.end());
  v.push_back(live.outputs1);
  v.push_back(kFlagWordMark);  // where each session's own flags go in
  v.push_back(control_.alarmBits);
  v.push_back(control_.sensorFaults);
  Answer& answer = next->timed[{kLiveObject, 0}];
  answer.head = contentReply(0, firstResourceId(kLiveObject), v);
  // The mark is looked up in its JSON form, quotes included, so cutting it out leaves room for a
  // bare number.
  const std::string mark = nlohmann::ordered_json(kFlagWordMark).dump();
  const auto at = answer.head.find(mark);
  // The tail must be copied before resize drops it from head.
  answer.tail = answer.head.substr(at + mark.size());
  answer.head.resize(at);
  answer.flagWord = live.outputs2;
  snapshot_.store(std::move(next), std::memory_order_release);
}

std::shared_ptr<const Controller::Answers> Controller::settingsAnswers() const {
  auto answers = std::make_shared<Answers>();
  const auto add = [&](int object, int instance, std::vector<nlohmann::ordered_json> values) {
    (*answers)[{object, instance}].head = contentReply(instance, firstResourceId(object), values);
  };
  const auto& b = settings_.boiler;
  add(kBoilerObject, 0,
      {b.setTemperature, b.delay, b.flag2, b.flag3, b.boilersInService, b.boilerKind,
       b.reserveSelected, b.weekdays});
  for (int instance = 1; instance <= kCircuitCount; ++instance) {
    // Instances count from 1, the array from 0. An empty name is sent as unsetName's text.
    const auto& c = settings_.circuits.at(static_cast<std::size_t>(instance - 1));
    add(kCircuitObject, instance,
        {c.setTemperature, c.minTemperature, c.hysteresis, c.curve, c.flag, c.valveKind,
         c.circuitKind, c.pump, c.activeChange, c.name.empty() ? unsetName() : encodeName(c.name)});
  }
  // Each schedule has one instance; its number is the catalogue's.
  const auto schedule = [&](int object, auto values) {
    add(object, controller::objectInfo(object).firstInstance, std::move(values));
  };
  schedule(kDailyChange1Object, scheduleValues(settings_.dailyChange1));
  schedule(kDailyChange2Object, scheduleValues(settings_.dailyChange2));
  schedule(kWeeklyChangeObject, scheduleValues(settings_.weeklyChange));
  return answers;
}

// Counts one live read of the session and returns the flags due with it. The hash picks the shard,
// so sessions in different shards do not wait for each other.
int Controller::requestFlags(const std::string& session, bool clockRequests) {
  auto& shard = shards_[std::hash<std::string>{}(session) % shards_.size()];
  const std::uint64_t writes = writes_.load(std::memory_order_acquire);
  std::lock_guard lock(shard.mutex);
  // A new session starts at the current write count, so earlier writes raise no flag for it; a
  // known session's view is left as it is.
  auto& view = shard.views.try_emplace(session, SessionView{0, writes}).first->second;
  int flags = 0;
  // Reads 15, 30, 45 and so on ask for the clock. The count goes on while clockRequests is off.
  if (++view.liveReads % kClockReadEvery == 0 && clockRequests) flags |= kClockReadFlag;
  // Several writes since the last live read raise the flag once, as the session catches up with
  // the count here.
  if (view.writesSeen != writes) {
    flags |= kSettingsChangedFlag;
    view.writesSeen = writes;
  }
  return flags;
}

std::string Controller::write(int object, int instance, const WriteValues& values,
                              const std::string& /*session*/) {
  checkAddress(object, instance);
  std::lock_guard lock(mutex_);
  // A write refused here leaves the settings, the texts and the write count untouched.
  if (!control_.reachable || !control_.registered) return notFoundReply();
  auto& b = settings_.boiler;
  std::vector<int> ids;
  for (const auto& v : values) {
    ids.push_back(v.id);
    if (object == kBoilerObject) {
      if (v.id == 0) b.setTemperature = v.value;
      if (v.id == 1) b.delay = v.value;
      if (v.id == 7) b.weekdays = v.value != 0;
    } else if (object == kCircuitObject) {
      auto& c = settings_.circuits.at(static_cast<std::size_t>(instance - 1));
      // Ids 1 to 4 pick the fields in this order, so id 2 sets minTemperature. The index relies on
      // checkWrite having accepted the id.
      int* const fields[] = {&c.setTemperature, &c.minTemperature, &c.hysteresis, &c.curve};
      *fields[v.id - 1] = v.value;
    }
  }
  if (object == kDailyChange1Object) applySchedule(settings_.dailyChange1, values);
  if (object == kDailyChange2Object) applySchedule(settings_.dailyChange2, values);
  if (object == kWeeklyChangeObject) applySchedule(settings_.weeklyChange, values);
  // The new texts are in place before a session can see the settings-changed flag.
  rebuild(clock_(), true);
  // The count belongs to no session, so the writer's own next live read gets the flag too.
  writes_.fetch_add(1, std::memory_order_acq_rel);
  return changedReply(object, instance, ids);
}

void Controller::control(const nlohmann::json& patch) {
  if (!patch.is_object()) throw std::invalid_argument("control body must be a JSON object");
  std::lock_guard lock(mutex_);
  // Fields go into a copy that replaces control_ only after the loop, so a bad field throws with
  // none of the earlier ones applied.
  ControlState next = control_;
  for (const auto& [field, value] : patch.items()) {
    if (field == "alarmBits") {
      next.alarmBits = static_cast<std::uint32_t>(checkedInteger(value, "alarmBits", 0xFFFFFFFF));
    } else if (field == "sensorFaults") {
      next.sensorFaults = static_cast<int>(checkedInteger(value, "sensorFaults", 255));
    } else if (field == "reachable") {
      next.reachable = checkedBool(value, "reachable");
    } else if (field == "registered") {
      next.registered = checkedBool(value, "registered");
    } else if (field == "clockRequests") {
      next.clockRequests = checkedBool(value, "clockRequests");
    } else if (field == "outdoor") {
      next.outdoor.reset();
      if (!value.is_null()) next.outdoor = static_cast<int>(checkedInteger(value, "outdoor", 255));
    } else {
      throw std::invalid_argument(
          "unknown control field '" + field +
          "'; known: alarmBits, sensorFaults, reachable, registered, clockRequests, "
          "outdoor");
    }
  }
  control_ = next;
  // The patch touches only control_, so the settings texts are reused.
  rebuild(clock_(), false);
}

// Each shard's lock is released before the next one and before mutex_ is taken, so no two are held
// at once. The session count may therefore mix moments slightly apart.
nlohmann::ordered_json Controller::state() const {
  std::size_t sessionCount = 0;
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    sessionCount += shard.views.size();
  }
  std::lock_guard lock(mutex_);
  const LiveValues live = plantAt(clock_(), settings_, control_);
  return {
      {"login", login_},
      {"alarmBits", control_.alarmBits},
      {"sensorFaults", control_.sensorFaults},
      {"reachable", control_.reachable},
      {"registered", control_.registered},
      {"clockRequests", control_.clockRequests},
      {"outdoor", control_.outdoor ? nlohmann::ordered_json(*control_.outdoor) : nullptr},
      {"writes", writes_.load()},
      {"reads", reads_.load(std::memory_order_relaxed)},
      {"sessions", sessionCount},
      {"live",
       {{"outdoor", live.outdoor},
        {"flow", live.flow},
        {"outputs1", live.outputs1},
        {"outputs2", live.outputs2}}},
  };
}

bool Controller::registered() const {
  std::lock_guard lock(mutex_);
  return control_.registered;
}

bool Controller::reachable() const {
  std::lock_guard lock(mutex_);
  return control_.reachable;
}

// The shard must be picked as in requestFlags. An unknown session is ignored; one that reads again
// later starts from a zero count.
void Controller::endSession(const std::string& session) {
  auto& shard = shards_[std::hash<std::string>{}(session) % shards_.size()];
  std::lock_guard lock(shard.mutex);
  shard.views.erase(session);
}

}  // namespace sim
