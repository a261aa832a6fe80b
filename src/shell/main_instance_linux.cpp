// One copy per user and application title. The first copy holds an advisory
// lock on a file in a directory only this user can write, and listens on a
// socket beside it; a later copy finds the lock taken, hands its parameters
// over the socket and ends. The kernel drops the lock when a copy dies, so a
// crash never leaves the next start locked out.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "shell/hand_over.h"
#include "shell/main_instance.h"

namespace scrivlet {
namespace {

bool IsPrivateDirectory(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// XDG_RUNTIME_DIR when the session has one; otherwise a directory of our own
// under the user's home, which no other user can create first or write into.
std::string RuntimeDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
    return std::string(runtime) + "/";
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return std::string();
  const std::string dir = home + "/.scrivlet-run";
  ::mkdir(dir.c_str(), 0700);
  return IsPrivateDirectory(dir) ? dir + "/" : std::string();
}

std::string SafeName(const std::string& title) {
  std::string name;
  for (const char ch : title) {
    name.push_back((ch == '/' || ch == '\0') ? '_' : ch);
  }
  return name;
}

// A socket path must fit sockaddr_un; a long title gives a hashed name.
std::string ShortName(const std::string& dir, const std::string& title) {
  const std::string plain = SafeName(title);
  if (dir.size() + plain.size() + 6 < sizeof(sockaddr_un{}.sun_path)) return plain;
  std::uint64_t hash = 1469598103934665603ull;
  for (const char ch : title) hash = (hash ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
  char hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = "0123456789abcdef"[hash & 15];
  hex[16] = '\0';
  return hex;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

void SleepMilliseconds(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  ::nanosleep(&t, nullptr);
}

// Requests of a later copy start with this byte, which no parameter text
// (handed over by a plain second start) does.
constexpr char kRequestMark = '\x1b';
constexpr const char* kQuitRequest = "quit";
constexpr const char* kStatusRequest = "status";
// How long either side waits for the other's bytes.
constexpr int kExchangeSeconds = 5;

void SetTimeouts(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the peer sends until it shuts its side, at most `limit` bytes.
std::string ReceiveAll(int fd, std::size_t limit) {
  std::string text;
  char buffer[512];
  while (text.size() < limit) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A connection to the running copy. The running copy may have taken the lock
// but not be listening yet: a few tries over two seconds.
UniqueFd Connect(const std::string& socket_path) {
  const sockaddr_un address = SocketAddress(socket_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      SetTimeouts(fd.get(), kExchangeSeconds);
      return fd;
    }
    fd.Reset();  // a socket whose connect failed is not used again
    SleepMilliseconds(20);
  }
  return UniqueFd();
}

long PeerPid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
  return peer.pid;
}

// Where the lock and the socket of an instance live: the title, and a hash of
// the settings file's path when one was named.
std::string InstanceBase(const std::string& dir, const InstanceKey& key) {
  if (key.settings_path.empty()) return dir + ShortName(dir, key.title);
  std::uint64_t hash = 1469598103934665603ull;
  for (const char ch : key.settings_path) {
    hash = (hash ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
  }
  char hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = "0123456789abcdef"[hash & 15];
  hex[16] = '\0';
  return dir + ShortName(dir, key.title + "@" + hex);
}

}  // namespace

class TMainInstance::Guard {
 public:
  Guard(TMainInstance& owner, UniqueFd lock_fd, UniqueFd listen_fd, std::string socket_path,
        DescriptorLoop& loop)
      : owner_(owner),
        lock_fd_(std::move(lock_fd)),
        listen_fd_(std::move(listen_fd)),
        socket_path_(std::move(socket_path)) {
    if (listen_fd_) {
      watch_ = loop.WatchReadable(listen_fd_.get(), [this] { Accept(); });
    }
  }
  ~Guard() {
    watch_.reset();
    if (listen_fd_) ::unlink(socket_path_.c_str());  // while we still hold the lock: it is ours
  }

 private:
  // A later copy's parameters are taken and dropped: this copy runs on as it
  // is. A request is answered.
  void Accept() {
    for (;;) {
      UniqueFd connection(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) return;
      // Only this user can reach the socket (its folder is private); the
      // exchange is bounded all the same.
      SetTimeouts(connection.get(), 1);
      const std::string request = ReceiveAll(connection.get(), 4096);
      if (request.empty() || request.front() != kRequestMark) continue;
      const std::string_view what = std::string_view(request).substr(1);
      if (what == kStatusRequest) {
        SendAll(connection.get(), owner_.OnStatus ? owner_.OnStatus() : std::string());
      } else if (what == kQuitRequest) {
        SendAll(connection.get(), "ending\n");
        connection.Reset();
        if (owner_.OnQuit) owner_.OnQuit();
        return;
      }
    }
  }

  TMainInstance& owner_;
  // Declared in this order so that the socket closes before the lock goes.
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
  std::string socket_path_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
};

TMainInstance::TMainInstance(DescriptorLoop& loop, const InstanceKey& key,
                             const std::vector<std::string>& parameters) {
  // With no title there is nothing to recognise another copy by.
  if (key.title.empty()) return;
  const std::string dir = RuntimeDirectory();
  if (dir.empty()) return;
  const std::string base = InstanceBase(dir, key);
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";

  UniqueFd lock_fd(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!lock_fd) return;
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    lock_fd.Reset();  // not ours to hold while the running copy is reached
    if (err != EWOULDBLOCK) return;
    another_copy_runs_ = true;
    const UniqueFd connection = Connect(socket_path);
    if (!connection) return;
    another_copy_pid_ = PeerPid(connection.get());
    SendAll(connection.get(), HandOverText(parameters));
    return;
  }

  // We are the first: a socket left by a copy that died is ours to replace.
  ::unlink(socket_path.c_str());
  UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_un address = SocketAddress(socket_path);
  if (listen_fd &&
      (::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
       ::listen(listen_fd.get(), 8) != 0)) {
    listen_fd.Reset();
  }
  guard_ =
      std::make_unique<Guard>(*this, std::move(lock_fd), std::move(listen_fd), socket_path, loop);
}

TMainInstance::~TMainInstance() = default;

Result<std::string> AskRunningCopy(const InstanceKey& key, InstanceRequest request) {
  const std::string dir = RuntimeDirectory();
  if (key.title.empty() || dir.empty()) return Error{"no copy is running", ESRCH};
  const std::string base = InstanceBase(dir, key);
  // A lock that can be taken means nobody holds it: no copy runs.
  const UniqueFd lock_fd(::open((base + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!lock_fd || ::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
    return Error{"no copy is running", ESRCH};
  }
  const UniqueFd connection = Connect(base + ".sock");
  if (!connection) return Error{"the running copy does not answer", ETIMEDOUT};
  SendAll(connection.get(),
          std::string(1, kRequestMark) +
              (request == InstanceRequest::kQuit ? kQuitRequest : kStatusRequest));
  ::shutdown(connection.get(), SHUT_WR);
  std::string answer = ReceiveAll(connection.get(), 1 << 16);
  if (answer.empty()) return Error{"the running copy does not answer", ETIMEDOUT};
  if (request == InstanceRequest::kQuit) answer.clear();
  return answer;
}

}  // namespace scrivlet
