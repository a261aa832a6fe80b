// One copy per user, application title and settings file. The first copy
// holds an advisory lock on a file in a directory only its user can write,
// and listens on a socket beside it; a later copy finds the lock taken, hands
// its parameters over the socket and ends. The kernel drops the lock when a
// copy dies, so a crash never leaves the next start locked out; a copy that
// ends removes its lock and socket.
//
// The socket is served from the main loop without ever waiting on a client:
// a request must arrive whole within a second, and only a few connections
// are kept at a time, so no client, however slow, holds up capture.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/stable_hash.h"
#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "shell/hand_over.h"
#include "shell/main_instance.h"

namespace scrivlet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Where the service unit keeps an instance's runtime folder: NAME.ini's
// instance runs as its own user with /run/scrivlet/NAME/ for its guard, and
// root (or that user) asking about the same settings file looks there.
constexpr const char* kServiceRuntimeRoot = "/run/scrivlet/";

bool IsPrivateDirectory(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// XDG_RUNTIME_DIR when the session has one; otherwise a directory of our own
// under the user's home, which no other user can create first or write into.
// Fails, saying why, when there is neither.
Result<std::string> RuntimeDirectory() {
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
  if (home.empty()) {
    return Error{"no private runtime folder (XDG_RUNTIME_DIR) and no home folder"};
  }
  const std::string dir = home + "/.scrivlet-run";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return Error{"the folder " + dir + " cannot be made (" + SystemErrorText(error) + ")", error};
  }
  if (!IsPrivateDirectory(dir)) {
    return Error{"the folder " + dir + " is not this user's alone"};
  }
  return dir + "/";
}

std::string SafeName(const std::string& title) {
  std::string name;
  for (const char ch : title) {
    name.push_back((ch == '/' || ch == '\0') ? '_' : ch);
  }
  return name;
}

std::string Hex(const std::string& text) { return HexDigits(StableHash64(text), 16); }

// A socket path must fit sockaddr_un; a long title gives a hashed name.
std::string ShortName(const std::string& dir, const std::string& title) {
  const std::string plain = SafeName(title);
  if (dir.size() + plain.size() + 6 < sizeof(sockaddr_un{}.sun_path)) return plain;
  return Hex(title);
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
// How long the asking side waits for the running copy's answer.
constexpr int kExchangeSeconds = 5;
// How long the running copy gives a client to send its whole request: a
// later copy or --status sends it at once.
constexpr auto kRequestDeadline = std::chrono::seconds(1);
// Connections served at a time; one more pushes the oldest out.
constexpr std::size_t kMaxConnections = 4;
// The longest request (a second start's parameters) that is taken.
constexpr std::size_t kMaxRequest = 4096;

void SetTimeouts(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SendAll(int fd, std::string_view text, int flags = 0) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | flags);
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

bool PeerCredentials(int fd, ucred& peer) {
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
}

// A connection to the copy listening at `socket_path`, which must run as
// `server_uid`. The running copy may have taken the lock but not be
// listening yet: a few tries over two seconds.
UniqueFd Connect(const std::string& socket_path, uid_t server_uid) {
  const sockaddr_un address = SocketAddress(socket_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ucred peer{};
      if (!PeerCredentials(fd.get(), peer) || peer.uid != server_uid) return UniqueFd();
      SetTimeouts(fd.get(), kExchangeSeconds);
      return fd;
    }
    fd.Reset();  // a socket whose connect failed is not used again
    SleepMilliseconds(20);
  }
  return UniqueFd();
}

// Where the lock and the socket of an instance live: the title, and a hash of
// the settings file's path when one was named.
std::string InstanceBase(const std::string& dir, const InstanceKey& key) {
  if (key.settings_path.empty()) return dir + ShortName(dir, key.title);
  return dir + ShortName(dir, key.title + "@" + Hex(key.settings_path));
}

// The lock that stands for the settings file's identity, so that a hard
// link to it is no second instance; it tells where the copy's socket is.
std::string IdentityLockPath(const std::string& dir, const InstanceKey& key) {
  return dir + ShortName(dir, key.title + "#" + Hex(key.identity)) + ".lock";
}

// What a lock file tells of the copy holding it: written by that copy right
// after it took the lock.
struct Holder {
  long pid = 0;
  std::string socket_path;
  std::string settings_file;
};

std::string HolderText(const Holder& holder) {
  return std::to_string(holder.pid) + "\n" + holder.socket_path + "\n" + holder.settings_file +
         "\n";
}

Holder ReadHolder(int fd) {
  std::string text;
  char buffer[1024];
  for (off_t at = 0; text.size() < 16384;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  Holder holder;
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  const std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
  if (third == std::string::npos) return holder;  // not (yet) written whole
  holder.pid = std::strtol(text.substr(0, first).c_str(), nullptr, 10);
  holder.socket_path = text.substr(first + 1, second - first - 1);
  holder.settings_file = text.substr(second + 1, third - second - 1);
  return holder;
}

void WriteHolder(int fd, const Holder& holder) {
  const std::string text = HolderText(holder);
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
}

bool SameFile(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat at_path {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &at_path) == 0 &&
         open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

// A lock file taken, or found held by another copy.
struct Lock {
  UniqueFd fd;  // held when !busy; open for reading its holder when busy
  bool busy = false;
  int error = 0;  // why there is neither
};

// Takes the lock at `path`. A copy that ends removes its lock file while it
// holds it, so a lock taken on a file that has meanwhile left its path is
// worth nothing: taken again on the file now there.
Lock TakeLock(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Lock lock;
    lock.fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock.fd) {
      lock.error = errno;
      return lock;
    }
    if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        lock.error = errno;
        lock.fd.Reset();
        return lock;
      }
      // Held, but not yet told by whom: a copy just starting, or a request
      // looking. Its holder says who it is at once.
      if (ReadHolder(lock.fd.get()).pid == 0 && attempt < 99) {
        SleepMilliseconds(10);
        continue;
      }
      lock.busy = true;
      return lock;
    }
    if (SameFile(lock.fd.get(), path)) return lock;
  }
  return Lock{UniqueFd(), false, EAGAIN};
}

// Whether a copy holds the lock at `path`; its holder then. `owner` is the
// user the lock file must belong to.
bool LockHeld(const std::string& path, uid_t owner, Holder& holder) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) {
    return false;
  }
  // A lock that can be taken means nobody holds it: no copy runs.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
  holder = ReadHolder(fd.get());
  return true;
}

// A folder where a copy for `key` may run: this user's own, and the
// service's folder for the settings file's instance, when this user can see
// into it. `owner` is the user a copy there runs as.
struct Place {
  std::string dir;
  uid_t owner;
};

std::vector<Place> PlacesToAsk(const InstanceKey& key) {
  std::vector<Place> places;
  if (const Result<std::string> own = RuntimeDirectory()) places.push_back({*own, ::geteuid()});
  if (key.settings_path.empty()) return places;
  std::string name = key.settings_path.substr(key.settings_path.rfind('/') + 1);
  name = name.substr(0, name.rfind('.'));
  if (name.empty() || name == "." || name == "..") return places;
  const std::string dir = kServiceRuntimeRoot + name + "/";
  struct stat st {};
  // Only a folder nobody else can plant names in.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 022) != 0) {
    return places;
  }
  if (places.empty() || places.front().dir != dir) places.push_back({dir, st.st_uid});
  return places;
}

}  // namespace

class TMainInstance::Guard {
 public:
  Guard(TMainInstance& owner, Lock lock, Lock identity_lock, std::vector<std::string> lock_paths,
        UniqueFd listen_fd, std::string socket_path, DescriptorLoop& loop)
      : owner_(owner),
        loop_(loop),
        lock_(std::move(lock)),
        identity_lock_(std::move(identity_lock)),
        lock_paths_(std::move(lock_paths)),
        listen_fd_(std::move(listen_fd)),
        socket_path_(std::move(socket_path)) {
    if (!listen_fd_) return;
    watch_ = loop.WatchReadable(listen_fd_.get(), [this] { Accept(); });
    timer_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer_) timer_watch_ = loop.WatchReadable(timer_.get(), [this] { Expire(); });
  }
  ~Guard() {
    watch_.reset();
    timer_watch_.reset();
    connections_.clear();
    closed_.clear();
    // While we still hold the locks: the names are ours.
    if (listen_fd_) ::unlink(socket_path_.c_str());
    for (const std::string& path : lock_paths_) ::unlink(path.c_str());
  }

 private:
  struct Connection {
    UniqueFd fd;
    std::string request;
    SteadyClock::time_point deadline;
    std::unique_ptr<DescriptorLoop::Watch> watch;
  };
  using Connections = std::list<std::unique_ptr<Connection>>;

  // Takes the waiting connections without reading from any: each is then
  // read as its bytes arrive. A few at a time, so that a client connecting
  // without pause cannot keep the loop here either.
  void Accept() {
    for (int taken = 0; taken < 16; ++taken) {
      UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) break;
      // This user, and root, who may ask a service's instance; the folder
      // keeps others out already, this says it again.
      ucred peer{};
      if (!PeerCredentials(fd.get(), peer) || (peer.uid != ::geteuid() && peer.uid != 0)) continue;
      if (connections_.size() >= kMaxConnections) Close(connections_.begin());
      auto connection = std::make_unique<Connection>();
      connection->fd = std::move(fd);
      connection->deadline = SteadyClock::now() + kRequestDeadline;
      Connection* raw = connection.get();
      connections_.push_back(std::move(connection));
      const auto at = std::prev(connections_.end());
      raw->watch = loop_.WatchReadable(raw->fd.get(), [this, at] { Read(at); });
    }
    Rearm();
  }

  void Read(Connections::iterator at) {
    Connection& connection = **at;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        connection.request.append(buffer, static_cast<std::size_t>(n));
        if (connection.request.size() > kMaxRequest) return Close(at);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) return Close(at);
      return Answer(at);  // the client has said all
    }
  }

  // A later copy's parameters are taken and dropped: this copy runs on as it
  // is. A request is answered with what fits the socket's buffer at once,
  // which a status text always does.
  void Answer(Connections::iterator at) {
    const std::string request = std::move((*at)->request);
    const int fd = (*at)->fd.get();
    const std::string_view what = request.empty() || request.front() != kRequestMark
                                      ? std::string_view()
                                      : std::string_view(request).substr(1);
    if (what == kStatusRequest) {
      SendAll(fd, owner_.OnStatus ? owner_.OnStatus() : std::string(), MSG_DONTWAIT);
    } else if (what == kQuitRequest) {
      SendAll(fd, "ending\n", MSG_DONTWAIT);
      Close(at);
      if (owner_.OnQuit) owner_.OnQuit();
      return;
    }
    Close(at);
  }

  void Expire() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
    const auto now = SteadyClock::now();
    for (auto at = connections_.begin(); at != connections_.end();) {
      const auto next = std::next(at);
      if ((*at)->deadline <= now) Close(at);
      at = next;
    }
    Rearm();
  }

  // The timer rings at the earliest deadline, and not at all without
  // connections.
  void Rearm() {
    if (!timer_) return;
    itimerspec when{};
    if (!connections_.empty()) {
      auto left = connections_.front()->deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) left = std::chrono::nanoseconds(1);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    ::timerfd_settime(timer_.get(), 0, &when, nullptr);
  }

  // Its watch may be the one calling: the connection is closed now and
  // freed from the loop once that call is over.
  void Close(Connections::iterator at) {
    (*at)->watch->SetEnabled(false);
    (*at)->fd.Reset();
    closed_.splice(closed_.end(), connections_, at);
    if (closed_.size() == 1) {
      loop_.Post([this, alive = std::weak_ptr<void>(alive_)] {
        if (!alive.expired()) closed_.clear();
      });
    }
    Rearm();
  }

  TMainInstance& owner_;
  DescriptorLoop& loop_;
  // Declared in this order so that the socket closes before the locks go.
  Lock lock_;
  Lock identity_lock_;
  std::vector<std::string> lock_paths_;
  UniqueFd listen_fd_;
  std::string socket_path_;
  UniqueFd timer_;
  Connections connections_;  // oldest first
  Connections closed_;       // freed by the loop, after the call that closed them
  std::unique_ptr<DescriptorLoop::Watch> watch_;
  std::unique_ptr<DescriptorLoop::Watch> timer_watch_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

TMainInstance::TMainInstance(DescriptorLoop& loop, const InstanceKey& key,
                             const std::vector<std::string>& parameters) {
  // With no title there is nothing to recognise another copy by.
  if (key.title.empty()) return;
  const Result<std::string> runtime = RuntimeDirectory();
  if (!runtime) {
    guard_off_reason_ = runtime.error().text;
    return;
  }
  const std::string& dir = *runtime;
  const std::string base = InstanceBase(dir, key);
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";

  // The running copy, found through the lock it holds: told this copy's
  // parameters, and named to the user.
  auto found = [&](const Lock& held, const std::string& fallback_socket) {
    another_copy_runs_ = true;
    const Holder holder = ReadHolder(held.fd.get());
    another_copy_settings_ = holder.settings_file;
    const std::string socket = holder.socket_path.empty() ? fallback_socket : holder.socket_path;
    // Only a socket in this folder is one of ours.
    if (socket.rfind(dir, 0) != 0 || socket.find('/', dir.size()) != std::string::npos) return;
    const UniqueFd connection = Connect(socket, ::geteuid());
    if (!connection) return;
    ucred peer{};
    if (PeerCredentials(connection.get(), peer)) another_copy_pid_ = peer.pid;
    SendAll(connection.get(), HandOverText(parameters));
  };

  Lock lock = TakeLock(lock_path);
  if (lock.busy) {
    found(lock, socket_path);
    return;
  }
  if (!lock.fd) {
    guard_off_reason_ =
        "the lock " + lock_path + " cannot be taken (" + SystemErrorText(lock.error) + ")";
    return;
  }
  std::vector<std::string> lock_paths{lock_path};
  Lock identity_lock;
  if (!key.identity.empty()) {
    const std::string identity_path = IdentityLockPath(dir, key);
    identity_lock = TakeLock(identity_path);
    if (identity_lock.busy) {
      // Another name of the same file runs: ours goes again.
      ::unlink(lock_path.c_str());
      lock.fd.Reset();
      found(identity_lock, std::string());
      return;
    }
    if (identity_lock.fd) lock_paths.push_back(identity_path);
  }
  const Holder holder{static_cast<long>(::getpid()), socket_path, key.settings_file};
  WriteHolder(lock.fd.get(), holder);
  if (identity_lock.fd) WriteHolder(identity_lock.fd.get(), holder);

  // We are the first: a socket left by a copy that died is ours to replace.
  ::unlink(socket_path.c_str());
  UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_un address = SocketAddress(socket_path);
  if (listen_fd &&
      (::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
       ::listen(listen_fd.get(), 8) != 0)) {
    listen_fd.Reset();
  }
  guard_ = std::make_unique<Guard>(*this, std::move(lock), std::move(identity_lock),
                                   std::move(lock_paths), std::move(listen_fd), socket_path, loop);
}

TMainInstance::~TMainInstance() = default;

Result<std::string> AskRunningCopy(const InstanceKey& key, InstanceRequest request) {
  if (key.title.empty()) return Error{"no copy is running", ESRCH};
  for (const Place& place : PlacesToAsk(key)) {
    const std::string base = InstanceBase(place.dir, key);
    Holder holder;
    std::string socket_path = base + ".sock";
    if (!LockHeld(base + ".lock", place.owner, holder)) {
      if (key.identity.empty() ||
          !LockHeld(IdentityLockPath(place.dir, key), place.owner, holder)) {
        continue;
      }
      socket_path = holder.socket_path;
      // Only a socket in that folder is one of ours.
      if (socket_path.rfind(place.dir, 0) != 0 ||
          socket_path.find('/', place.dir.size()) != std::string::npos) {
        return Error{"the running copy does not answer", ETIMEDOUT};
      }
    }
    const UniqueFd connection = Connect(socket_path, place.owner);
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
  return Error{"no copy is running", ESRCH};
}

}  // namespace scrivlet
