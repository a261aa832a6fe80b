#include "capture/receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/reference_lines.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;
using test_support::ReferenceLines;

constexpr const char* kLatest = "/app/out.txt";

// The receive path without a capture log, its latest-line file in the fake.
class ReceiverTest : public ::testing::Test {
 protected:
  explicit ReceiverTest(LineEnd line_end = LineEnd::kCR) {
    path_.Start({.LogData = false, .LogFile = "", .OutputFile = kLatest, .LineEnd = line_end}, {});
  }

  // Returns once the latest-line file holds what this arrival gave it.
  void Arrive(std::string_view chunk) {
    path_.Arrive(chunk);
    path_.Flush();
  }
  bool OutputWritten() const { return files_.files.count(kLatest) != 0; }
  std::string Output() const { return files_.files.at(kLatest).content; }
  std::string Rx() const { return std::string(path_.receive_buffer().view()); }

  FakeFileSystem files_;
  FakeClock clock_;
  Receiver path_{files_, clock_, {}};
};

TEST_F(ReceiverTest, LineCompletesAcrossChunks) {
  Arrive("25.4");
  EXPECT_EQ(Rx(), "25.4");
  EXPECT_FALSE(OutputWritten());
  Arrive("\r\n");
  EXPECT_EQ(Output(), "25.4");
  EXPECT_EQ(Rx(), "\n");
}

// With lines ended by CR, an instrument's CR LF still gives clean lines: the
// LF stays behind as the first character of the next line, and the cleaner
// takes it out of that line.
TEST_F(ReceiverTest, CrLfLinesUnderCrRuleComeOutClean) {
  Arrive("A\r\n");
  EXPECT_EQ(Output(), "A");
  EXPECT_EQ(Rx(), "\n");
  Arrive("B\r\n");
  EXPECT_EQ(Output(), "B");  // the LF left over from A is not part of B
}

// One chunk holding several lines puts the newest into the file at once and
// leaves only the unfinished rest in the buffer; nothing lags behind.
TEST_F(ReceiverTest, BurstOfLinesWritesNewestOnce) {
  Arrive("1\r2\r3\r");
  EXPECT_EQ(Output(), "3");
  EXPECT_EQ(Rx(), "");
  EXPECT_EQ(files_.replace_count.load(), 1);
  Arrive("x");
  EXPECT_EQ(Output(), "3");
  EXPECT_EQ(Rx(), "x");
  EXPECT_EQ(files_.replace_count.load(), 1);
  Arrive("y\r4");
  EXPECT_EQ(Output(), "xy");
  EXPECT_EQ(Rx(), "4");
}

TEST_F(ReceiverTest, EmptyReadChangesNothing) {
  Arrive("abc");
  Arrive("");
  EXPECT_EQ(Rx(), "abc");
  EXPECT_EQ(path_.bytes_received(), 3);
  EXPECT_EQ(files_.replace_count.load(), 0);
}

TEST_F(ReceiverTest, LoneCrEmptiesTheFile) {
  files_.files[kLatest].content = "previous";
  Arrive("\r");
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(files_.replace_count.load(), 1);
}

struct CleaningCase {
  std::string received;
  std::string written;
};

class LineCleaningTest : public ReceiverTest, public ::testing::WithParamInterface<CleaningCase> {};

TEST_P(LineCleaningTest, WritesCleanedLine) {
  Arrive(GetParam().received);
  EXPECT_EQ(Output(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineCleaningTest,
                         ::testing::Values(CleaningCase{std::string("a\tb\0c\x1b"
                                                                    "d\r",
                                                                    9),
                                                        "a b c d"},
                                           CleaningCase{"\nx\ny\n\r", "xy"},
                                           CleaningCase{std::string("p\0\nq\r", 5), "p q"},
                                           CleaningCase{"\x7f\x80\xff\xa0 z\r",
                                                        "\x7f\x80\xff\xa0 z"},
                                           CleaningCase{std::string("\x01\x1f\x20\r", 4), "   "}));

TEST_F(ReceiverTest, LfOnlyLinesNeverReachTheFileAndBufferStaysBounded) {
  const std::string line(100, 'L');
  for (int i = 0; i < 400; ++i) Arrive(line + "\n");
  EXPECT_FALSE(OutputWritten());
  EXPECT_EQ(path_.receive_buffer().size(), ReceiveBuffer::kLimit);
  EXPECT_EQ(Rx().back(), '\n');
}

TEST_F(ReceiverTest, FullBufferDropsOldestToMakeRoom) {
  std::string full(ReceiveBuffer::kLimit, 'a');
  full[0] = 'X';
  full[1] = 'Y';
  full[2] = 'Z';
  Arrive(full);
  Arrive("Z\r");
  ASSERT_EQ(Output().size(), ReceiveBuffer::kLimit - 1);
  EXPECT_EQ(Output().substr(0, 2), "Za");  // X and Y went, the third character stayed
  EXPECT_EQ(Output().back(), 'Z');
}

TEST_F(ReceiverTest, OversizedChunkBecomesWholeBufferThenTrims) {
  const std::string big(ReceiveBuffer::kLimit + 100, 'b');
  Arrive(big);
  EXPECT_EQ(path_.receive_buffer().size(), big.size());
  Arrive("c");
  EXPECT_EQ(path_.receive_buffer().size(), ReceiveBuffer::kLimit);
  EXPECT_EQ(Rx().back(), 'c');
}

TEST_F(ReceiverTest, OversizedChunkWithLinesWritesNewest) {
  std::string big(ReceiveBuffer::kLimit + 10, 'q');
  big[5] = '\r';
  big[big.size() - 3] = '\r';
  Arrive(big);
  EXPECT_EQ(Output(), std::string(big.size() - 3 - 6, 'q'));
  EXPECT_EQ(Rx(), "qq");
}

TEST_F(ReceiverTest, CountsEveryCharacterWhateverHappensToTheFiles) {
  files_.fail_replace = true;
  Arrive("12345");
  Arrive("");
  Arrive("67\r8901");
  EXPECT_EQ(path_.bytes_received(), 12);
  EXPECT_EQ(Rx(), "8901");
  // The line left the buffer for the file, which keeps trying it.
  files_.fail_replace = false;
  path_.Flush();
  EXPECT_EQ(Output(), "1234567");
}

// The count runs past 2^32 bytes (days of a fast line) without wrapping: the
// headers show it. Checked here by its type; the header's width is checked
// with the log.
static_assert(
    std::is_same_v<decltype(std::declval<const Receiver&>().bytes_received()), std::int64_t>);

// The buffer keeps its contract however the input is cut, for every line-end
// rule: held against the plain model over many chunk sizes, with line ends
// alone, in pairs and split across chunks, and now and then a lost port.
class LineEndModelTest : public ReceiverTest, public ::testing::WithParamInterface<LineEnd> {
 protected:
  LineEndModelTest() : ReceiverTest(GetParam()) {}
};

TEST_P(LineEndModelTest, MatchesThePlainModelForAnyChunking) {
  ReferenceLines model(GetParam());
  std::optional<std::string> expected_output;
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 3000; ++i) {
    if (i % 97 == 96) {
      path_.MarkGap();
      model.MarkGap();
      ASSERT_EQ(Rx(), "");
    }
    const std::size_t n = next() % (i % 50 == 0 ? 40000 : 300);
    std::string chunk(n, '\0');
    for (auto& ch : chunk) {
      const unsigned r = next() % 64;
      ch = r == 0 ? '\r' : r == 1 ? '\n' : static_cast<char>('a' + r % 26);
    }
    // Line ends at the edges of chunks, where a CR LF may be split.
    if (n > 0 && next() % 4 == 0) chunk.front() = '\n';
    if (n > 0 && next() % 4 == 0) chunk.back() = '\r';
    if (const auto line = model.Arrive(chunk)) expected_output = test_support::Cleaned(*line);
    Arrive(chunk);
    ASSERT_EQ(Rx(), model.rx()) << "after chunk " << i;
    ASSERT_EQ(OutputWritten(), expected_output.has_value()) << "after chunk " << i;
    if (expected_output) {
      ASSERT_EQ(Output(), *expected_output) << "after chunk " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, LineEndModelTest,
                         ::testing::Values(LineEnd::kCR, LineEnd::kLF, LineEnd::kAny),
                         [](const auto& rule) {
                           switch (rule.param) {
                             case LineEnd::kCR:
                               return "CR";
                             case LineEnd::kLF:
                               return "LF";
                             case LineEnd::kAny:
                               return "Any";
                           }
                           return "?";
                         });

// What each rule makes of the same kinds of input: the newest line each
// arrival takes out (raw, before cleaning), then what waits in the buffer.
struct LineEndCase {
  const char* name;
  LineEnd line_end;
  std::vector<std::string> chunks;
  std::vector<std::optional<std::string>> taken;  // one per chunk
  std::string rest;
};

class ReceiveBufferLineEndTest : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ReceiveBufferLineEndTest, TakesTheNewestLineByTheRule) {
  const LineEndCase& c = GetParam();
  ReceiveBuffer buffer(c.line_end);
  std::vector<std::optional<std::string>> taken;
  for (const std::string& chunk : c.chunks) {
    buffer.Append(chunk);
    const auto line = buffer.TakeNewestLine();
    taken.push_back(line ? std::optional<std::string>(*line) : std::nullopt);
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(buffer.view(), c.rest);
}

using Lines = std::vector<std::optional<std::string>>;
constexpr std::nullopt_t kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveBufferLineEndTest,
    ::testing::Values(
        // CR: the LF of a CR LF is left for the cleaner; a lone LF is text.
        LineEndCase{"CrWithCrLf", LineEnd::kCR, {"a\r\nb\r\n"}, Lines{"\nb"}, "\n"},
        LineEndCase{"CrLfIsText", LineEnd::kCR, {"a\nb\rc\n"}, Lines{"a\nb"}, "c\n"},
        // LF: the CR of a CR LF stays in the line (the cleaner makes it a space).
        LineEndCase{"LfWithLf", LineEnd::kLF, {"a\nb\n", "c"}, Lines{"b", kNone}, "c"},
        LineEndCase{"LfCrIsText", LineEnd::kLF, {"a\r\nb\r"}, Lines{"a\r"}, "b\r"},
        // Any: CR, LF and CR LF each end one line.
        LineEndCase{"AnyCr", LineEnd::kAny, {"a\rb\r"}, Lines{"b"}, ""},
        LineEndCase{"AnyLf", LineEnd::kAny, {"a\nb\n"}, Lines{"b"}, ""},
        LineEndCase{"AnyCrLfOneChunk", LineEnd::kAny, {"a\r\n"}, Lines{"a"}, ""},
        LineEndCase{"AnyEachEndingOnce", LineEnd::kAny, {"a\rb\nc\r\nd"}, Lines{"c"}, "d"},
        LineEndCase{
            "AnyCrLfSplit", LineEnd::kAny, {"a\r", "\n", "b\n"}, Lines{"a", kNone, "b"}, ""},
        LineEndCase{"AnyCrLfSplitBeforeText", LineEnd::kAny, {"a\r", "\nb\r"}, Lines{"a", "b"}, ""},
        // Only an LF right behind the CR belongs to it.
        LineEndCase{"AnyLfAfterTextEnds", LineEnd::kAny, {"a\rb", "\n"}, Lines{"a", "b"}, ""},
        LineEndCase{"AnyLfAfterCrLfEnds", LineEnd::kAny, {"a\r\n", "\n"}, Lines{"a", ""}, ""},
        LineEndCase{"AnyLfCrIsTwoEndings", LineEnd::kAny, {"a\n\r"}, Lines{""}, ""},
        LineEndCase{"AnyMixed",
                    LineEnd::kAny,
                    {"1\r\n2\n3\r", "\n4\r\n", "5\r\r\n", "6"},
                    Lines{"3", "4", "", kNone},
                    "6"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace scrivlet
