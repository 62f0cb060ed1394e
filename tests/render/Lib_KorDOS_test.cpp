/*
 * Tests the stages a DOS print job passes through: JobFile reads the raw bytes, JobReader cuts
 * them into lines, ScanLine splits a line into text runs and ESC 0xFF sequences, and kDosToAnsi
 * translates the characters. The tests before the last take the stages singly, mostly with tables
 * of input and full expected result, so an extra or missing item fails as well. The last test
 * sends random streams through the shared fuzz step.
 */
#include "render/Lib_KorDOS.h"

#include <gtest/gtest.h>

#include <random>

#include "render/RenderFuzzBody.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using Kind = ScanItem::Kind;

std::vector<std::string> ReadAllLines(const std::string& bytes) {
  JobReader reader(bytes);
  std::vector<std::string> lines;
  std::string line;
  while (reader.NextLine(line)) lines.push_back(line);
  return lines;
}

// Leaves kind at its default, so the expected text runs rely on that default being the kind
// ScanLine gives to text.
ScanItem Text(std::string t) {
  ScanItem i;
  i.text = std::move(t);
  return i;
}
ScanItem Seq(char cmd, std::uint8_t param, std::string barcode = {}) {
  ScanItem i;
  i.kind = Kind::Sequence;
  i.command = static_cast<std::uint8_t>(cmd);
  i.param = param;
  i.barcode = std::move(barcode);
  return i;
}
// The parameter is appended as a char, so a zero byte stays in the string: Esc('F', 0) is four
// bytes long.
std::string Esc(char cmd, char param) { return std::string("\x1B\xFF", 2) + cmd + param; }

// Every row of the translation table, and the bytes named as passing through.
TEST(DosToAnsi, TableRowsAndPassThrough) {
  // Several DOS bytes share one target, for example 0xA9 and 0xDA both give 0x2B, so the
  // translation cannot be reversed.
  const std::pair<int, int> rows[] = {
      {0x15, 0xA7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2}, {0x84, 0xE4}, {0x85, 0xE0},
      {0x87, 0xE7}, {0x88, 0xEA}, {0x8A, 0xE8}, {0x8C, 0xEE}, {0x8D, 0xEC}, {0x8E, 0xC4},
      {0x90, 0xC9}, {0x93, 0xF4}, {0x94, 0xF6}, {0x95, 0xF2}, {0x96, 0xFB}, {0x97, 0xF9},
      {0x99, 0xD6}, {0x9A, 0xDC}, {0x9D, 0xF8}, {0xA0, 0xE1}, {0xA1, 0xED}, {0xA2, 0xF3},
      {0xA3, 0xFA}, {0xA4, 0xF1}, {0xA9, 0x2B}, {0xAA, 0x2B}, {0xBF, 0x2B}, {0xC0, 0x2B},
      {0xD9, 0x2B}, {0xDA, 0x2B}, {0xAB, 0xBD}, {0xAE, 0xAB}, {0xAF, 0xBB}, {0xB3, 0x7C},
      {0xC5, 0x7C}, {0xB5, 0xC1}, {0xB6, 0xC2}, {0xB7, 0xC0}, {0xC1, 0x97}, {0xC2, 0x97},
      {0xC4, 0x97}, {0xCD, 0x3D}, {0xD2, 0xCA}, {0xD4, 0xC8}, {0xD6, 0xCD}, {0xD7, 0xCE},
      {0xDE, 0xCC}, {0xE0, 0xD3}, {0xE1, 0xDF}, {0xE2, 0xD4}, {0xE3, 0xD2}, {0xE9, 0xDA},
      {0xEA, 0xDB}, {0xEB, 0xD9}, {0xEF, 0xB4}, {0xF5, 0xA7}, {0xF8, 0xB0}, {0xF9, 0xB7},
      {0xFA, 0xB7}, {0xFD, 0xB2}};
  // Starts all false. A byte without a row must map to itself, as 0x80 does, so a new translation
  // needs a row here too.
  std::array<bool, 256> listed{};
  for (auto [dos, ansi] : rows) {
    EXPECT_EQ(kDosToAnsi[dos], ansi) << "DOS byte " << dos;
    listed[dos] = true;
  }
  for (int b = 0; b < 256; ++b) {
    if (!listed[b]) {
      EXPECT_EQ(kDosToAnsi[b], b) << "byte " << b << " must pass unchanged";
    }
  }
}

TEST(DosToAnsi, TranslatesEachByteKeepingLength) {
  // The literal is split before "e" because a hex escape takes in every hex digit that follows it.
  const std::string dos = "Gr\x94\xE1" "e \x8E\x99\x9A\x15\x00\xFF";
  const std::string in(dos.data(), 11);
  const std::string out = DosToAnsi(in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out, std::string("Gr\xF6\xDF" "e \xC4\xD6\xDC\xA7\x00\xFF", 11));
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(JobReader, LineRules) {
  // Overruns the 255-byte line limit by 45 bytes, which the reader skips but still searches for
  // 0x1A.
  const std::string l300(300, 'x');
  // 0x1A ends the job but keeps text already on its line: "cd" survives, while at a line start no
  // empty line is added. A dropped CR takes no place in a line: after 255 "y" and a CR, "z" is
  // byte 256 and is cut, and after "R" the byte 0x05 moves up to become the parameter.
  const LineCase cases[] = {
      {"empty file", "", {}},
      {"no line end is one line", "abc", {"abc"}},
      {"LF and CR LF", "a\nb\r\nc", {"a", "b", "c"}},
      {"final LF opens no line", "a\n", {"a"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"lone CR dropped", "a\rb\r\rc\n", {"abc"}},
      {"CR at the very end dropped", "ab\r", {"ab"}},
      {"0x1A mid-line ends the job", "ab\ncd\x1A" "ef\ngh", {"ab", "cd"}},
      {"0x1A at a line start", "ab\n\x1A\ncd", {"ab"}},
      {"0x1A first", "\x1A" "abc", {}},
      {"300-byte line cut to 255", l300 + "\nnext", {std::string(255, 'x'), "next"}},
      {"0x1A in the skipped part still ends", l300 + "\x1A\nnext", {std::string(255, 'x')}},
      {"CR does not count", std::string(255, 'y') + "\r" + "z\n", {std::string(255, 'y')}},
      {"LF as a parameter cuts a sequence", Esc('V', '\n') + "x", {std::string("\x1B\xFFV", 3), "x"}},
      {"CR LF as a parameter", Esc('Z', '\r') + "\nx", {std::string("\x1B\xFFZ", 3), "x"}},
      {"lone CR parameter: next byte taken", Esc('R', '\r') + "\x05" "a", {Esc('R', '\x05') + "a"}},
  };
  for (const LineCase& c : cases) EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.name;
}

TEST(JobReader, NoLineAfterEnd) {
  JobReader reader("a");
  std::string line = "keep";
  ASSERT_TRUE(reader.NextLine(line));
  EXPECT_TRUE(reader.AtEnd());
  // Set again as a marker: a failed NextLine must leave the caller's string untouched.
  line = "keep";
  EXPECT_FALSE(reader.NextLine(line));
  EXPECT_EQ(line, "keep");
  EXPECT_FALSE(reader.NextLine(line));
}

struct ScanCase {
  const char* name;
  std::string line;
  std::vector<ScanItem> items;
};

TEST(ScanLine, RunsAndSequences) {
  // The parameter of "C" is the barcode's byte count, and those bytes are not searched for lead
  // pairs. If the line ends early the parameter stays as read, so it can exceed the barcode's
  // length: 10 with only "12" here. A sequence cut off before its parameter yields no item, yet a
  // single ESC at the end remains text.
  const ScanCase cases[] = {
      {"empty line is one empty run", "", {Text("")}},
      {"plain text", "Hallo", {Text("Hallo")}},
      {"text, sequence, text", "ab" + Esc('S', '\x10') + "cd", {Text("ab"), Seq('S', 0x10), Text("cd")}},
      {"sequence only: no run", Esc('F', 0), {Seq('F', 0)}},
      {"two sequences in a row", Esc('B', 1) + Esc('V', 3), {Seq('B', 1), Seq('V', 3)}},
      {"parameter 255", Esc('H', '\xFF') + "x", {Seq('H', 255), Text("x")}},
      {"barcode takes its bytes", Esc('C', 4) + "1234rest", {Seq('C', 4, "1234"), Text("rest")}},
      {"barcode cut by line end", Esc('C', 10) + "12", {Seq('C', 10, "12")}},
      {"barcode bytes may hold a lead pair", Esc('C', 2) + "\x1B\xFF" "x", {Seq('C', 2, "\x1B\xFF"), Text("x")}},
      {"empty barcode", Esc('C', 0) + "x", {Seq('C', 0), Text("x")}},
      {"ESC without FF is text", "a\x1Bz\xFF" "b", {Text("a\x1Bz\xFF" "b")}},
      {"unknown command kept for the renderer", Esc('Q', 7), {Seq('Q', 7)}},
      {"cut off after command", "ab\x1B\xFFV", {Text("ab")}},
      {"cut off right after the pair", "ab\x1B\xFF", {Text("ab")}},
      {"ESC at the very end is text", "ab\x1B", {Text("ab\x1B")}},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(ScanLine(c.line), c.items) << c.name;
}

TEST(JobFile, OpensAndReadsAndReportsFailure) {
  test::TempDir dir;
  const std::string path = dir.file("SPL0001.1");
  // The explicit length 3 keeps the zero byte; without it the string would end after "a".
  test::WriteFile(path, std::string("a\x00" "b", 3));
  JobFile f;
  ASSERT_TRUE(f.open(path, 10));
  EXPECT_EQ(f.attempts(), 1);
  EXPECT_EQ(f.readAll(), std::string("a\x00" "b", 3));

  JobFile missing;
  EXPECT_FALSE(missing.open(dir.file("nope"), 10));
  // A missing file uses up all the attempts allowed, unlike the folder in the next test.
  EXPECT_EQ(missing.attempts(), 10);
  EXPECT_EQ(missing.lastError(), ENOENT);
}

TEST(JobFile, ReadErrorThrows) {
  // A regular file that opens but cannot be read: the process's memory
  // file (offset 0 is never mapped, a read gives EIO).
  JobFile f;
  ASSERT_TRUE(f.open("/proc/self/mem", 1)) << f.lastError();
  EXPECT_THROW(f.readAll(), std::system_error);
  // A folder is no job: it does not open at all.
  test::TempDir dir;
  EXPECT_FALSE(f.open(dir.path(), 3));
  EXPECT_EQ(f.lastError(), EINVAL);
  // One attempt although three were allowed: a folder is refused without retrying.
  EXPECT_EQ(f.attempts(), 1);
}


// Random job streams rich in the bytes that matter (line ends, lead pairs,
// 0x1A, "C" with long parameters): reader and scanner keep their invariants.
TEST(JobStreamFuzz, RandomStreams) {
  // The fixed seed makes a failing case number repeatable.
  std::mt19937 rng(20261215);
  const char special[] = {'\n', '\r', '\x1A', '\x1B', '\xFF', 'C', 'S', 'F', '\0'};
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 699, so empty streams and lines beyond the 255-byte limit can both
    // occur.
    std::string s(rng() % 700, '\0');
    // Two bytes in three come from the special list; the rest are arbitrary.
    for (char& c : s) c = rng() % 3 ? special[rng() % sizeof special] : static_cast<char>(rng());
    ASSERT_TRUE(fuzz::JobStreamFuzzStep(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())) << "case " << i;
  }
}

}  // namespace
}  // namespace dkx
