#pragma once
// The port every reader gets: a pseudo-terminal with its line set up, and
// the bench writing into it as fast as the reader takes it.

#include <termios.h>

#include <string>
#include <string_view>

#include "base/unique_fd_posix.h"
#include "pty_bench/common.h"
#include "support/child_process_linux.h"
#include "support/pseudo_terminal_posix.h"

namespace scrivlet::pty_bench {

// The line settings every reader gets: raw, 8N1, no flow control, a blocking
// read returning as soon as one byte is there.
termios RawLine();

// The line's flags and speed in one line of text.
std::string DescribeLine(const termios& t);

// A pseudo-terminal: the bench writes into the master, the reader opens the
// slave by path. The bench holds a write-only descriptor on the slave so that
// it can set the line before the reader comes and read back what the reader
// set; being write-only it can never take bytes meant for the reader.
class Port {
 public:
  Port();
  int master() const { return pty_.master(); }
  const std::string& slave_path() const { return pty_.slave_path(); }
  void SetLine(const termios& t);
  termios Line() const;

 private:
  test_support::PseudoTerminal pty_;
  UniqueFd slave_;
};

// What the writing side cost, to tell a slow reader from a busy writer.
struct WriterCost {
  long long writes = 0;
  long long full = 0;  // writes refused because the port was full
  double cpu_s = 0;    // the bench's own user+system time

  static double SelfCpu();
};

// Writes all of `bytes` into the master as fast as the reader drains it.
void Feed(const Port& port, std::string_view bytes, test_support::ChildProcess& reader,
          WriterCost* cost = nullptr);

}  // namespace scrivlet::pty_bench
