/*
 * Small helpers shared by the bench's parts: a failure list that prints each entry as it is added,
 * errno text, clock conversions, file sizes through stat, and a number lookup in /proc status
 * text.
 */
#include "pty_bench/common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scrivlet::pty_bench {

void Failures::Add(const std::string& what) {
  std::printf("\n*** FAIL: %s ***\n\n", what.c_str());
  std::fflush(stdout);
  list.push_back(what);
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }
double Micros(SteadyClock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

long long StatusField(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  // find takes the first match; atoll skips the whitespace after the colon and stops at the first
  // non-digit, giving 0 when no digits follow.
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + key.size() + 1);
}

}  // namespace scrivlet::pty_bench
