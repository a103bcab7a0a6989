#include "history/JournalCsv.h"

#include <cstdio>
#include <string_view>

namespace history {
namespace {

// A text cell; numbers and times are written as they are and never pass here.
std::string field(const std::string& text) {
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  const std::string cell = formula ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  for (const char ch : cell) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

std::string timeText(const std::optional<Time>& t) {
  if (!t) return {};
  using namespace std::chrono;
  const auto day = floor<days>(*t);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(*t - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace

std::string journalCsvHeader() {
  return "id,controller,kind,text,state,raised,acknowledged,acknowledged_by,cleared\r\n";
}

std::string journalToCsv(const std::vector<JournalEntry>& entries) {
  return journalCsvHeader() + journalCsvRows(entries);
}

std::string journalCsvRows(const std::vector<JournalEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += std::to_string(e.id) + ',' + field(e.controller) + ',' + std::to_string(e.kind) + ',' +
           field(e.text()) + ',' + field(stateText(e.state())) + ',' + timeText(e.raised) + ',' +
           timeText(e.acknowledged) + ',' + field(e.acknowledgedBy) + ',' + timeText(e.cleared) +
           "\r\n";
  }
  return out;
}

}  // namespace history
