/*
 * Checks on real files how a memo picks an encoding at load, keeps it for the save, and raises
 * when either fails. The fixture gives each test a scratch folder and removes it afterwards. Bytes
 * go to disk raw, the memo loads and saves them, and the result is compared byte for byte, so
 * breaks and marks count as well as text.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/Errors.h"
#include "kit/Memo.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class TextFile : public testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::freshScratchFolder("kit_textfile"); }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of its statement, so the bytes are on file
  // before the path is returned. Each call overwrites the same "config".
  fs::path write(const std::string& bytes) {
    const fs::path path = dir_ / "config";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(TextFile, NoBomIsUtf8AndSavedBackWithoutBom) {
  kit::Memo memo("Memo3", nullptr);
  memo.loadFromFile(write("логин\r\nвторой\r\n127.0.0.1\r\nпервый\r\n"));
  EXPECT_EQ(memo.lines(), (std::vector<std::string>{"логин", "второй", "127.0.0.1", "первый"}));
  // Unmarked UTF-8 is reported as SystemCodePage, apart from Utf8Bom, and the save below adds no
  // mark.
  EXPECT_EQ(memo.encoding(), kit::TextEncoding::SystemCodePage);
  memo.saveToFile(dir_ / "out");
  EXPECT_EQ(read(dir_ / "out"), "логин\r\nвторой\r\n127.0.0.1\r\nпервый\r\n");
}

TEST_F(TextFile, BomEncodingIsKeptForTheNextSave) {
  struct Case {
    std::string bytes;
    kit::TextEncoding encoding;
    // Compared with the whole saved file, which holds the mark and the first line with its break.
    std::string savedPrefix;
  };
  // The UTF-16 texts contain NUL bytes, hence the explicit lengths: mark, letter, CR, LF and "b"
  // take 2 bytes each, 10 in all, and 8 without the "b".
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "\xD0\x90\r\nb\r\n",
       kit::TextEncoding::Utf8Bom,
       "\xEF\xBB\xBF"
       "\xD0\x90\r\n"},
      {std::string("\xFF\xFE\x10\x04\r\0\n\0b\0", 10), kit::TextEncoding::Utf16LE,
       std::string("\xFF\xFE\x10\x04\r\0\n\0", 8)},
      {std::string("\xFE\xFF\x04\x10\0\r\0\n\0b", 10), kit::TextEncoding::Utf16BE,
       std::string("\xFE\xFF\x04\x10\0\r\0\n", 8)},
  };
  for (const Case& c : cases) {
    kit::Memo memo("Memo3", nullptr);
    memo.loadFromFile(write(c.bytes));
    EXPECT_EQ(memo.encoding(), c.encoding);
    ASSERT_GE(memo.lineCount(), 1u);
    EXPECT_EQ(memo.line(0), "А");
    // The save steps clear and refill the lines; the encoding stays.
    memo.clearContent();
    memo.addLine("А");
    memo.saveToFile(dir_ / "out");
    EXPECT_EQ(read(dir_ / "out"), c.savedPrefix);
  }
}

// A settings file written on a Russian desktop: no mark, Windows-1251 bytes.
TEST_F(TextFile, Cp1251IsReadAsSuchAndSavedBackInIt) {
  // Not UTF-8: EB announces a three-byte sequence, but EE cannot continue it.
  const std::string cp1251 = "\xEB\xEE\xE3\xE8\xED\r\n\xF3\xEB. \xCB\xE5\xF1\xED\xE0\xFF\r\n";
  kit::Memo memo("Memo3", nullptr);
  memo.loadFromFile(write(cp1251));
  EXPECT_EQ(memo.encoding(), kit::TextEncoding::Windows1251);
  EXPECT_EQ(memo.lines(), (std::vector<std::string>{"логин", "ул. Лесная"}));
  const fs::path path = dir_ / "config";
  memo.saveToFile(path);
  EXPECT_EQ(read(path), cp1251) << "unchanged lines come back byte for byte";
  memo.addLine("Котельная №1");
  memo.saveToFile(path);
  // The "1" stands in a literal of its own because \xB91 would be read as one longer hex escape.
  EXPECT_EQ(read(path), cp1251 +
                            "\xCA\xEE\xF2\xE5\xEB\xFC\xED\xE0\xFF \xB9"
                            "1\r\n");
}

// "хЄЄЄ" in Windows-1251 reads as one code point past U+10FFFF to a lax UTF-8 check.
TEST_F(TextFile, BytesPastTheLastCodePointAreNotTakenForUtf8) {
  // Decoded by bit pattern alone, F5 AA AA AA would give 0x16AAAA, above the limit of 0x10FFFF.
  kit::Memo memo("Memo3", nullptr);
  memo.loadFromFile(write("\xF5\xAA\xAA\xAA\r\n"));
  EXPECT_EQ(memo.encoding(), kit::TextEncoding::Windows1251);
  EXPECT_EQ(memo.lines(), (std::vector<std::string>{"хЄЄЄ"}));
}

TEST_F(TextFile, FailedSaveLeavesTheOldFileWhole) {
  // These bytes make the memo load as Windows-1251, which the conversion failure below depends on.
  const std::string before = "\xEB\xEE\xE3\xE8\xED\r\n";
  const fs::path path = write(before);
  kit::Memo memo("Memo3", nullptr);
  memo.loadFromFile(path);
  // A character Windows-1251 lacks cannot be saved in it.
  memo.addLine("锅炉");
  EXPECT_THROW(memo.saveToFile(path), kit::EConvertError);
  EXPECT_EQ(read(path), before);

  // A disk that fills up during the write: the file size limit stands in.
  memo.setLines({std::string(64 * 1024, 'x')});
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignored before the limit drops: by default SIGXFSZ ends the process, while ignored it lets the
  // write fail with an error.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 64 KiB line
  // is far above 1024 bytes.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // EXPECT rather than ASSERT, so that the limit and the handler are restored even if this check
  // fails.
  EXPECT_THROW(memo.saveToFile(path), kit::EFileError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(read(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file is left beside it";
}

TEST_F(TextFile, MissingFileAndUnwritablePathRaise) {
  kit::Memo memo("Memo3", nullptr);
  EXPECT_THROW(memo.loadFromFile(dir_ / "nothing"), kit::EFileError);
  EXPECT_THROW(memo.saveToFile(dir_ / "no" / "such" / "dir"), kit::EFileError);
}

// Unlike setText, where a final CR LF adds an empty line, loading takes it as the end of "c":
// three lines, not four.
TEST_F(TextFile, FinalBreakDoesNotStartALine) {
  kit::Memo memo("Memo3", nullptr);
  memo.loadFromFile(write("a\nb\rc\r\n"));
  EXPECT_EQ(memo.lines(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
