/*
 * Pins down how kit::Memo splits text into lines, counts them, raises on a bad index and joins the
 * lines again. A table of cases drives one parameterized test of the splitting, and the plain
 * tests build on the same rule with a memo of their own, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "kit/Errors.h"
#include "kit/Memo.h"

namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
  const char* what;
  std::string text;
  Lines lines;
};

class MemoLineRule : public testing::TestWithParam<SplitCase> {};

TEST_P(MemoLineRule, SplitsLikeTheReplyBox) {
  kit::Memo memo("Memo2", nullptr);
  memo.setText(GetParam().text);
  EXPECT_EQ(memo.lines(), GetParam().lines) << GetParam().what;
}

// The NUL case gives its length, 5, since a string built from the bare literal would end at the
// NUL and lose "b\nc".
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoLineRule,
    testing::Values(SplitCase{"empty text has no line", "", {}},
                    SplitCase{"one line without break", "abc", {"abc"}},
                    SplitCase{"LF separates", "a\nb", {"a", "b"}},
                    SplitCase{"lone CR separates", "a\rb", {"a", "b"}},
                    SplitCase{"CR LF is one break", "a\r\nb", {"a", "b"}},
                    SplitCase{"trailing CR LF adds an empty line", "a\r\nb\r\n", {"a", "b", ""}},
                    SplitCase{"trailing lone LF adds nothing", "a\nb\n", {"a", "b"}},
                    SplitCase{"trailing lone CR adds nothing", "a\rb\r", {"a", "b"}},
                    SplitCase{"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
                    SplitCase{"NUL dropped", std::string("a\0b\nc", 5), {"ab", "c"}},
                    SplitCase{"only CR LF", "\r\n", {"", ""}},
                    SplitCase{"blank lines kept", "a\n\nb", {"a", "", "b"}}));

// Both texts hold 55 breaks. The final LF adds nothing, which leaves 55 lines; the final CR LF
// opens an empty one, the 56th.
TEST(Memo, ReplyOf55LinesCountsByItsEnding) {
  std::string lf;
  for (int i = 0; i < 55; ++i) lf += "line\n";
  lf.pop_back();  // JSON text: no break after the last line
  kit::Memo memo("Memo2", nullptr);
  memo.setText(lf + "\n");
  EXPECT_EQ(memo.lineCount(), 55u);
  std::string crlf;
  for (int i = 0; i < 55; ++i) crlf += "line\r\n";
  memo.setText(crlf);
  EXPECT_EQ(memo.lineCount(), 56u);
}

TEST(Memo, LineOutsideRaisesListError) {
  kit::Memo memo("Memo3", nullptr);
  memo.addLine("one");
  EXPECT_EQ(memo.line(0), "one");
  EXPECT_THROW(memo.line(1), kit::EListError);
  memo.clearContent();
  EXPECT_EQ(memo.lineCount(), 0u);
  EXPECT_EQ(memo.text(), "");
}

// A final break survives because "a\r\n" splits into "a" and an empty line, and joining puts CR LF
// between the two.
TEST(Memo, TextJoinsWithCrLfAndRoundTrips) {
  kit::Memo memo("Memo1", nullptr);
  memo.setLines({"GET", "{", "}"});
  EXPECT_EQ(memo.text(), "GET\r\n{\r\n}");
  memo.setText("a\r\n");
  EXPECT_EQ(memo.text(), "a\r\n");
}

}  // namespace
