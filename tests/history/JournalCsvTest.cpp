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
  return journalCsvRows({e});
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
  };
  for (const auto& c : cases) {
    // The login as controller and as acknowledging login; id and kind stay bare numbers.
    EXPECT_EQ(rowOf(c.login, c.login),
              "7," + c.cell +
                  ",5,Авария подпитки,\"активна, квитирована\",2027-01-15T08:00:00Z,"
                  "2027-01-15T08:00:00Z," +
                  c.cell + ",\r\n")
        << c.login;
  }
}

}  // namespace
}  // namespace history
