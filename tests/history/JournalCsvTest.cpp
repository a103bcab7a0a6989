#include "history/JournalCsv.h"

#include <gtest/gtest.h>

namespace history {
namespace {

// One exported row whose controller and acknowledging login are the given text.
std::string rowOf(const std::string& controller, const std::string& acknowledgedBy) {
  JournalEntry e;
  e.id = 7;
  e.controller = controller;
  e.kind = 5;
  e.raised = Time(std::chrono::milliseconds(1'800'000'000'000));
  if (!acknowledgedBy.empty()) e.acknowledged = e.raised;
  e.acknowledgedBy = acknowledgedBy;
  return journalCsvRows({e}, 0);
}

TEST(JournalCsv, TextCellsThatWouldBeFormulasStartWithAnApostrophe) {
  struct Case {
    std::string login, cell;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+1", "'+1+1"},
      {"-5", "'-5"},  // a login, even if it looks like a number
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"chief", "chief"},  // nothing to neutralise
      {"a=b-c", "a=b-c"},  // only the first character counts
      {"boss, \"x\"", "\"boss, \"\"x\"\"\""},
      {"a;b", "\"a;b\""},  // the separator is quoted
  };
  for (const auto& c : cases) {
    // The login as controller and as acknowledging login; id and kind stay bare numbers.
    EXPECT_EQ(rowOf(c.login, c.login),
              "7;" + c.cell +
                  ";5;Авария подпитки;низкий;\"активна, квитирована\";2027-01-15 08:00:00 +00:00;"
                  "2027-01-15 08:00:00 +00:00;" +
                  c.cell + ";\r\n")
        << c.login;
  }
}

// Times in the zone asked for, with its offset; the header has the mark a Russian spreadsheet
// needs to read UTF-8.
TEST(JournalCsv, LocalTimesWithTheirOffsetAndAMarkedRussianHeader) {
  JournalEntry e;
  e.id = 1;
  e.controller = "k1";
  e.kind = 9;
  e.raised = Time(std::chrono::milliseconds(1'800'000'000'000));  // 2027-01-15 08:00:00 UTC
  e.cleared = e.raised + std::chrono::minutes(90);
  const std::pair<int, std::string> cases[] = {
      {180, "2027-01-15 11:00:00 +03:00;;;2027-01-15 12:30:00 +03:00"},
      {-330, "2027-01-15 02:30:00 -05:30;;;2027-01-15 04:00:00 -05:30"},
      {600, "2027-01-15 18:00:00 +10:00;;;2027-01-15 19:30:00 +10:00"},
  };
  for (const auto& [offset, times] : cases) {
    EXPECT_EQ(journalCsvRows({e}, offset),
              "1;k1;9;Пожар;критический;\"снята, не квитирована\";" + times + "\r\n")
        << offset;
  }
  EXPECT_TRUE(journalCsvHeader().starts_with("\xEF\xBB\xBFНомер;Котельная;"));
}

}  // namespace
}  // namespace history
