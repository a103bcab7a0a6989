/*
 * Builds semicolon-separated text from journal entries: journalToCsv joins the header to the rows,
 * and journalCsvRows writes a line per entry in the header's column order. Free text goes through
 * field(), which guards against formulas and adds quotes; times go through timeText(), which
 * shifts an instant to local time and prints the offset used. Between calls nothing is kept but a
 * constant table of priority names, so an export may ask for its rows in batches.
 */
#include "history/JournalCsv.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

namespace history {
namespace {

// A text cell; numbers and times are written as they are and never pass here.
std::string field(const std::string& text) {
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  const std::string cell = formula ? "'" + text : text;
  // The check sees the text with its apostrophe: =A;B becomes '=A;B and is then put in quotes as a
  // whole.
  if (cell.find_first_of(";,\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  for (const char ch : cell) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

std::string timeText(const std::optional<Time>& t, std::optional<int> offsetMinutes) {
  if (!t) return {};
  using namespace std::chrono;
  int offset = 0;
  if (offsetMinutes) {
    offset = *offsetMinutes;
  } else {
    // The server's zone at that moment (summer time included).
    const std::time_t at = system_clock::to_time_t(floor<seconds>(*t));
    std::tm local{};
    if (localtime_r(&at, &local)) offset = static_cast<int>(local.tm_gmtoff / 60);
  }
  // Adding the offset and then splitting as if in UTC gives the local fields: 20:59:59 UTC with
  // 180 minutes prints 23:59:59 +03:00.
  const auto shifted = *t + minutes(offset);
  const auto day = floor<days>(shifted);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(shifted - day)};
  // The sign is printed on its own, since -30 / 60 is 0 and would lose it: -30 gives -00:30.
  const int away = offset < 0 ? -offset : offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d %c%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                offset < 0 ? '-' : '+', away / 60, away % 60);
  return text;
}

}  // namespace

std::string journalCsvHeader() {
  return "\xEF\xBB\xBFНомер;Котельная;Вид;Событие;Приоритет;Состояние;Возникла;Квитирована;"
         "Кем квитирована;Снята\r\n";
}

std::string journalToCsv(const std::vector<JournalEntry>& entries,
                         std::optional<int> offsetMinutes) {
  return journalCsvHeader() + journalCsvRows(entries, offsetMinutes);
}

std::string journalCsvRows(const std::vector<JournalEntry>& entries,
                           std::optional<int> offsetMinutes) {
  // The lookup by at() throws std::out_of_range for a priority not listed here, so a new one needs
  // its Russian name in this table.
  static const std::map<std::string_view, std::string_view> kPriority{
      {"critical", "критический"}, {"high", "высокий"}, {"low", "низкий"}};
  std::string out;
  for (const auto& e : entries) {
    out += std::to_string(e.id) + ';' + field(e.controller) + ';' + std::to_string(e.kind) + ';' +
           field(e.text()) + ';' + std::string(kPriority.at(journalPriority(e.kind))) + ';' +
           field(stateText(e.state())) + ';' + timeText(e.raised, offsetMinutes) + ';' +
           timeText(e.acknowledged, offsetMinutes) + ';' + field(e.acknowledgedBy) + ';' +
           timeText(e.cleared, offsetMinutes) + "\r\n";
  }
  return out;
}

}  // namespace history
