// Reads the latest-line file as another Windows program would: every
// millisecond it opens the file, sharing reading and writing but not
// deletion (as most readers do), reads it whole and closes it. The black-box
// test and the latest-line bench run it beside Scrivlet.exe in one Wine
// session.
//
//   latest_line_poller <file> <stop-file> [<seconds>]
//
// Prints every content it read that differs from the one before, as
// "= <content>" (one line each), "# polling" once its first read is done, so
// a caller knows what the file held when it began, and at the
// end "# reads <n> refused <n> missing <n>": opens that succeeded, opens that
// a writer refused, and opens that found no file. It ends once <stop-file>
// exists, or after <seconds> (default 600). Exit code 0, or 2 on bad usage.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: latest_line_poller <file> <stop-file> [<seconds>]\n");
    return 2;
  }
  const char* file = argv[1];
  const char* stop = argv[2];
  const ULONGLONG limit = 1000ULL * (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 600);
  const ULONGLONG start = ::GetTickCount64();
  unsigned long reads = 0, refused = 0, missing = 0;
  std::string last;
  bool first = true;
  while (::GetFileAttributesA(stop) == INVALID_FILE_ATTRIBUTES &&
         ::GetTickCount64() - start < limit) {
    HANDLE h = ::CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        ++missing;
      } else {
        ++refused;
      }
    } else {
      std::string content;
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        content.append(buffer, got);
      }
      ::CloseHandle(h);
      ++reads;
      if (first || content != last) {
        std::printf("= %s\n", content.c_str());
        std::fflush(stdout);
        last = content;
        first = false;
      }
    }
    if (reads + refused + missing == 1) {
      std::printf("# polling\n");
      std::fflush(stdout);
    }
    ::Sleep(1);
  }
  std::printf("# reads %lu refused %lu missing %lu\n", reads, refused, missing);
  return 0;
}
