/*
 * Makes the bench's stream the same way each time: mt19937_64 with a fixed seed, so each
 * StreamSource of a given size yields identical bytes. The constructor queues a first line holding
 * every byte value but CR, ended by CR. Next generates lines into pending_ until it has enough. It
 * holds back the last kTail.size() bytes until the whole size is made, then trims the overshoot
 * and writes kTail over the end. MakeStream joins the pieces, and ExpectedLatestLine and Compare
 * check what arrived.
 */
#include "pty_bench/stream.h"

#include <algorithm>
#include <cstdio>

#include "support/files.h"

namespace scrivlet::pty_bench {

using test_support::Slurp;

StreamSource::StreamSource(std::uint64_t size) : size_(size), rng_(20240305) {
  for (int v = 0; v < 256; ++v) {
    if (v != '\r') pending_.push_back(static_cast<char>(v));
  }
  pending_.push_back('\r');
  // The first line is 255 bytes plus its CR, so made_ starts at 256.
  made_ = pending_.size();
}

std::string_view StreamSource::Next(std::size_t max) {
  // The tail is written over the stream's last bytes, so they are held
  // back until the stream is complete.
  while (made_ < size_ && pending_.size() < max + kTail.size()) AppendLine();
  if (made_ >= size_ && !finished_) {
    // Cuts whatever was made past size_, then writes kTail over the last bytes.
    pending_.resize(pending_.size() - static_cast<std::size_t>(made_ - size_));
    pending_.replace(pending_.size() - kTail.size(), kTail.size(), kTail);
    finished_ = true;
  }
  // Until then the last kTail.size() bytes are withheld, since they are about to be overwritten.
  const std::size_t ready = finished_ ? pending_.size() : pending_.size() - kTail.size();
  const std::size_t n = std::min(max, ready);
  // piece_ owns the returned bytes; the view stays valid only until the next call.
  piece_.assign(pending_, 0, n);
  pending_.erase(0, n);
  given_ += n;
  return piece_;
}

void StreamSource::AppendLine() {
  const std::uint64_t r = rng_();
  // The low bit picks CR or CR LF, and the remaining bits a length of 0 to 99.
  const std::size_t ending = (r & 1) != 0 ? 2 : 1;
  std::size_t length = static_cast<std::size_t>((r >> 1) % 100);
  const std::uint64_t room = size_ - made_;
  // Clamped to the room left: room 5, length 40 and ending 2 give length 3. A room smaller than
  // the ending leaves only the CR.
  if (length + ending > room) length = room >= ending ? static_cast<std::size_t>(room) - ending : 0;
  const std::size_t before = pending_.size();
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(rng_() & 0xff);
    // CR appears only as a line end, so random bytes that come out as CR become LF.
    if (c == '\r') c = '\n';
    pending_.push_back(c);
  }
  pending_.push_back('\r');
  // The LF is dropped when it would pass size_.
  if (ending == 2 && made_ + (pending_.size() - before) < size_) pending_.push_back('\n');
  made_ += pending_.size() - before;
}

std::string MakeStream(std::uint64_t size) {
  std::string s;
  s.reserve(size);
  StreamSource source(size);
  while (!source.done()) s.append(source.Next(1 << 20));
  return s;
}

std::string ExpectedLatestLine(std::string_view stream) {
  // The latest line lies between the last CR and the CR before it, or the stream's start.
  const std::size_t last_cr = stream.rfind('\r');
  if (last_cr == std::string_view::npos) return {};
  const std::size_t previous =
      last_cr == 0 ? std::string_view::npos : stream.rfind('\r', last_cr - 1);
  const std::size_t start = previous == std::string_view::npos ? 0 : previous + 1;
  std::string line;
  // LFs are dropped and other bytes below 32 become spaces. A stream ending "\rEND OF STREAM\r\n"
  // gives "END OF STREAM"; bytes of 128 and up stay as they are.
  for (const char c : stream.substr(start, last_cr - start)) {
    if (c == '\n') continue;
    line.push_back(static_cast<unsigned char>(c) < 32 ? ' ' : c);
  }
  return line;
}

std::string Compare(std::string_view expected, const std::string& path) {
  // Reads the whole file at once.
  const std::string got = Slurp(path);
  if (got == expected) return {};
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
  // When one is a prefix of the other, this is the shorter one's length.
  const auto at = static_cast<std::size_t>(mismatch.first - expected.begin());
  char text[200];
  std::snprintf(text, sizeof text,
                "%s: %zu bytes where %zu were sent, first difference at byte %zu", path.c_str(),
                got.size(), expected.size(), at);
  return text;
}

}  // namespace scrivlet::pty_bench
