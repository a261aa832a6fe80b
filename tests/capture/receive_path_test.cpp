/*
 * Tests the receive path: it takes chunks of text as they arrive, keeps the unfinished line in the
 * capture state's buffer, and writes the newest CR-ended line, cleaned, into the latest-line file
 * in the app folder. The fixture pairs the path with a fake file system and a fake clock, and
 * flushes after every chunk, so each check sees the file as that arrival left it. The cases cover
 * lines split across chunks, bursts of lines, control characters, the buffer's size limit, the
 * byte count, and failing folder or file operations.
 */
#include "capture/receive_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;

class ReceivePathTest : public ::testing::Test {
 protected:
  // path_ is given files_ and clock_, which are declared before it and so are built before it.
  ReceivePathTest() : path_(files_, clock_) {
    state_.AppDir = "/app/";
    state_.OutputFileName = "out.txt";
  }

  // Returns once the latest-line file holds what this arrival gave it.
  void Arrive(std::string_view chunk) {
    path_.Arrive(state_, chunk);
    path_.Flush();
  }
  bool OutputWritten() const { return files_.files.count("/app/out.txt") != 0; }
  std::string Output() const { return files_.files.at("/app/out.txt").content; }
  std::string Rx() const { return std::string(state_.RxText.view()); }

  FakeFileSystem files_;
  FakeClock clock_;
  CaptureState state_;
  ReceivePath path_;
};

TEST_F(ReceivePathTest, LineCompletesAcrossChunks) {
  Arrive("25.4");
  EXPECT_EQ(Rx(), "25.4");
  EXPECT_FALSE(OutputWritten());
  Arrive("\r\n");
  EXPECT_EQ(Output(), "25.4");
  // The CR ends the line, and the LF after it stays behind as the start of the next line.
  EXPECT_EQ(Rx(), "\n");
}

TEST_F(ReceivePathTest, CrLfLinesOneChunkEach) {
  Arrive("A\r\n");
  EXPECT_EQ(Output(), "A");
  Arrive("B\r\n");
  EXPECT_EQ(Output(), "B");  // the LF left over from A is not part of B
}

// One chunk holding several lines puts the newest into the file at once and
// leaves only the unfinished rest in the buffer; nothing lags behind.
TEST_F(ReceivePathTest, BurstOfLinesWritesNewestOnce) {
  // Three lines arrive in one chunk, and only the last, "3", is written, with a single
  // replacement.
  Arrive("1\r2\r3\r");
  EXPECT_EQ(Output(), "3");
  EXPECT_EQ(Rx(), "");
  EXPECT_EQ(files_.replace_count, 1);
  Arrive("x");
  EXPECT_EQ(Output(), "3");
  EXPECT_EQ(Rx(), "x");
  EXPECT_EQ(files_.replace_count, 1);
  // The buffered "x" joins "y" to make the line "xy", and "4" waits for its CR.
  Arrive("y\r4");
  EXPECT_EQ(Output(), "xy");
  EXPECT_EQ(Rx(), "4");
}

TEST_F(ReceivePathTest, EmptyReadChangesNothing) {
  Arrive("abc");
  Arrive("");
  EXPECT_EQ(Rx(), "abc");
  EXPECT_EQ(state_.RxByteCount, 3);
  EXPECT_EQ(files_.replace_count, 0);
}

TEST_F(ReceivePathTest, LoneCrEmptiesTheFile) {
  files_.files["/app/out.txt"].content = "previous";
  // An empty line still replaces the file's content.
  Arrive("\r");
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(files_.replace_count, 1);
}

struct CleaningCase {
  std::string received;
  std::string written;
};

class LineCleaningTest : public ReceivePathTest,
                         public ::testing::WithParamInterface<CleaningCase> {};

TEST_P(LineCleaningTest, WritesCleanedLine) {
  Arrive(GetParam().received);
  EXPECT_EQ(Output(), GetParam().written);
}

// Tab, NUL, ESC and the other bytes below 0x20 except LF become spaces. LFs are dropped. DEL and
// bytes from 0x80 up are kept as they are.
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

TEST_F(ReceivePathTest, LfOnlyLinesNeverReachTheFileAndBufferStaysBounded) {
  const std::string line(100, 'L');
  // 400 lines of 101 bytes is 40400 bytes. No CR ever comes, so no line ends, and the buffer stays
  // capped at kLimit.
  for (int i = 0; i < 400; ++i) Arrive(line + "\n");
  EXPECT_FALSE(OutputWritten());
  EXPECT_EQ(state_.RxText.size(), ReceiveBuffer::kLimit);
  EXPECT_EQ(Rx().back(), '\n');
}

TEST_F(ReceivePathTest, FullBufferDropsOldestToMakeRoom) {
  std::string full(ReceiveBuffer::kLimit, 'a');
  full[0] = 'X';
  full[1] = 'Y';
  full[2] = 'Z';
  Arrive(full);
  // Two more bytes on a full buffer push out the two oldest, X and Y. The line is the kLimit-2
  // remaining bytes plus "Z", which gives kLimit-1.
  Arrive("Z\r");
  ASSERT_EQ(Output().size(), ReceiveBuffer::kLimit - 1);
  EXPECT_EQ(Output().substr(0, 2), "Za");  // X and Y went, the third character stayed
  EXPECT_EQ(Output().back(), 'Z');
}

TEST_F(ReceivePathTest, OversizedChunkBecomesWholeBufferThenTrims) {
  const std::string big(ReceiveBuffer::kLimit + 100, 'b');
  // A chunk longer than the limit is kept whole at first. The next arrival trims the buffer to
  // kLimit.
  Arrive(big);
  EXPECT_EQ(state_.RxText.size(), big.size());
  Arrive("c");
  EXPECT_EQ(state_.RxText.size(), ReceiveBuffer::kLimit);
  EXPECT_EQ(Rx().back(), 'c');
}

TEST_F(ReceivePathTest, OversizedChunkWithLinesWritesNewest) {
  std::string big(ReceiveBuffer::kLimit + 10, 'q');
  big[5] = '\r';
  big[big.size() - 3] = '\r';
  Arrive(big);
  // The CRs sit at 5 and size-3, so the newest line runs from index 6 up to size-4. That is size-9
  // bytes, and the two bytes after the last CR remain.
  EXPECT_EQ(Output(), std::string(big.size() - 3 - 6, 'q'));
  EXPECT_EQ(Rx(), "qq");
}

// The buffer keeps its contract however the input is cut: compare against a
// plain string model over many chunk sizes.
TEST_F(ReceivePathTest, MatchesStringModelForAnyChunking) {
  std::string model;
  std::string expected_output;
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; ++i) {
    // Every 50th chunk may be up to 40000 bytes, which is enough to go past the limit. About one
    // byte in 64 is a CR.
    const std::size_t n = (next() >> 16) % (i % 50 == 0 ? 40000 : 300);
    std::string chunk(n, '\0');
    for (auto& ch : chunk) {
      const unsigned r = (next() >> 16) % 64;
      ch = r == 0 ? '\r' : static_cast<char>('a' + r % 26);
    }
    if (chunk.empty()) continue;
    if (model.size() + n > ReceiveBuffer::kLimit) {
      const std::size_t excess = model.size() + n - ReceiveBuffer::kLimit;
      // The model drops at most all of its old text and never cuts the new chunk, the same as the
      // oversized-chunk case.
      model.erase(0, std::min(excess, model.size()));
    }
    model += chunk;
    const auto last = model.rfind('\r');
    if (last != std::string::npos) {
      const auto prev = last == 0 ? std::string::npos : model.rfind('\r', last - 1);
      const auto start = prev == std::string::npos ? 0 : prev + 1;
      expected_output = model.substr(start, last - start);
      model.erase(0, last + 1);
    }
    Arrive(chunk);
    ASSERT_EQ(Rx(), model) << "after chunk " << i;
    // The file is checked only once it exists, since before the first CR nothing has been written.
    if (OutputWritten()) {
      ASSERT_EQ(Output(), expected_output) << "after chunk " << i;
    }
  }
}

TEST_F(ReceivePathTest, CountsEveryCharacterWhateverHappensToTheFiles) {
  files_.fail_replace = true;
  Arrive("12345");
  Arrive("");
  Arrive("67\r8901");
  // 5 + 0 + 7 bytes are counted even though every replacement failed.
  EXPECT_EQ(state_.RxByteCount, 12);
  EXPECT_EQ(Rx(), "8901");  // the lost line is gone from the buffer too
}

TEST_F(ReceivePathTest, CountIsSixtyFourBit) {
  // The count starts 2 below 2^32. After 4 more bytes it must read 2^32 + 2, not a wrapped value.
  state_.RxByteCount = (std::int64_t{1} << 32) - 2;
  Arrive("abcd");
  EXPECT_EQ(state_.RxByteCount, (std::int64_t{1} << 32) + 2);
}

TEST_F(ReceivePathTest, RelativeOutputNameResolvesAgainstAppDir) {
  files_.directories.push_back("/elsewhere/");
  files_.current_directory = "/elsewhere/";
  state_.OutputFileName = "sub/line.txt";
  Arrive("v\r");
  // The file lands under AppDir even though the current folder is elsewhere.
  EXPECT_EQ(files_.files.at("/app/sub/line.txt").content, "v");
}

TEST_F(ReceivePathTest, UnreachableAppDirDropsTheLineAndGoesOn) {
  files_.fail_set_directory = true;
  Arrive("lost\r");
  EXPECT_FALSE(OutputWritten());
  files_.fail_set_directory = false;
  Arrive("kept\r");
  EXPECT_EQ(Output(), "kept");
  // Both arrivals are counted, 5 + 5, including the dropped line.
  EXPECT_EQ(state_.RxByteCount, 10);
}

}  // namespace
}  // namespace scrivlet
