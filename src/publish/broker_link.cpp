#include "publish/broker_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "publish/socket_connect.h"
#include "publish/system_ca_directory.h"
#include "publish/system_trust.h"

namespace scrivlet {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The broker hears from us at least this often (a PINGREQ when all is
// quiet), and fires the last will this long and a half after we vanish
// without the system closing our connection (a cable pulled).
constexpr int kKeepAliveSeconds = 30;
// A connection the broker has not taken by then is given up and tried anew.
constexpr auto kConnectLimit = 10s;
// Pauses between attempts: the first after a failed one, doubled up to the
// longest. After a steady connection breaks, the first attempt follows at
// once, so a broker's restart costs next to nothing; after one that broke
// soon, the pause goes on growing (see kSteadyConnection).
constexpr auto kFirstPause = 500ms;
constexpr auto kLongestPause = 30s;
// libmosquitto's window of messages awaiting their acknowledgement; the
// publisher keeps its own use of it below this.
constexpr unsigned kInflightWindow = 20;
// While stopping, how long one turn of the loop may wait.
constexpr int kStoppingTurnMs = 50;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// What CONNACK's refusal codes mean to whoever wrote the settings.
std::string Refusal(int code) {
  switch (code) {
    case 1:
      return "it does not speak MQTT 3.1.1";
    case 2:
      return "it rejects the client identifier; check ClientId";
    case 3:
      return "it is unavailable";
    case 4:
      return "bad user name or password; check Username and PasswordFile";
    case 5:
      return "not authorised; check Username and PasswordFile";
    default:
      return "refusal code " + std::to_string(code);
  }
}

// The reason at the end of an OpenSSL error line, "error:0A000086:SSL
// routines::certificate verify failed" giving "certificate verify failed".
std::string TlsReason(const std::string& log_line) {
  const std::size_t colon = log_line.rfind(':');
  if (colon == std::string::npos || colon + 1 >= log_line.size()) return "TLS handshake failed";
  return log_line.substr(colon + 1);
}

std::string NoAnswer() {
  return "no answer within " + std::to_string(std::chrono::seconds(kConnectLimit).count()) + " s";
}

bool Readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

std::string ErrnoText(int error) {
  return error != 0 ? std::system_category().message(error) : "connection closed";
}

}  // namespace

Result<std::unique_ptr<BrokerLink>> BrokerLink::Make(const MqttSettings& settings,
                                                     const std::string& password, EventSink sink) {
  std::unique_ptr<BrokerLink> link(new BrokerLink(settings, std::move(sink)));
  if (Status set_up = link->SetUp(password); !set_up) return set_up.error();
  return link;
}

BrokerLink::BrokerLink(const MqttSettings& settings, EventSink sink)
    : settings_(settings), sink_(std::move(sink)) {}

Status BrokerLink::SetUp(const std::string& password) {
  InitLibrary();
  client_ = mosquitto_new(settings_.ClientId.c_str(), /*clean_session=*/true, this);
  if (client_ == nullptr) return Error{"MQTT client cannot be set up (" + ErrnoText(errno) + ")"};
  // Publish is called from another thread than the loop: it must only queue
  // and wake the loop, never write to the socket itself.
  mosquitto_threaded_set(client_, true);
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_max_inflight_messages_set(client_, kInflightWindow);
  mosquitto_connect_callback_set(client_, &BrokerLink::OnConnect);
  mosquitto_disconnect_callback_set(client_, &BrokerLink::OnDisconnect);
  mosquitto_publish_callback_set(client_, &BrokerLink::OnPublish);
  // Only TLS failures need libmosquitto's log (OpenSSL says why there);
  // with a log callback every packet costs a formatted line.
  if (settings_.TLS) mosquitto_log_callback_set(client_, &BrokerLink::OnLog);

  static constexpr std::string_view kOffline = "offline";
  const std::string status = settings_.Topic + "/status";
  int rc = mosquitto_will_set(client_, status.c_str(), static_cast<int>(kOffline.size()),
                              kOffline.data(), settings_.QoS, /*retain=*/true);
  if (rc == MOSQ_ERR_SUCCESS && (!settings_.Username.empty() || !password.empty())) {
    rc = mosquitto_username_pw_set(
        client_, settings_.Username.empty() ? nullptr : settings_.Username.c_str(),
        password.empty() ? nullptr : password.c_str());
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    return Error{std::string("MQTT client cannot be set up (") + mosquitto_strerror(rc) + ")"};
  }
  if (settings_.TLS) {
    // The client certificate and its key: both or neither, as the settings
    // reader leaves them.
    const char* cert_file = settings_.CertFile.empty() ? nullptr : settings_.CertFile.c_str();
    const char* key_file = cert_file != nullptr ? settings_.KeyFile.c_str() : nullptr;
    if (settings_.CAFile.empty()) {
      rc = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      // libmosquitto sets TLS up again for every connection after the
      // first, and refuses to without a CA file or folder of its own
      // ("Invalid function arguments"), and takes a client certificate only
      // beside one: the system's folder is named too (Windows: OpenSSL's
      // own, beside the system store loaded here), or no connection after a
      // broker's restart would ever be made.
      std::string folder;
      if (rc == MOSQ_ERR_SUCCESS) {
        Result<std::string> trusted = TrustSystemStore(client_);
        if (!trusted) return trusted.error();
        folder = std::move(*trusted);
      }
      if (folder.empty()) folder = SystemCaDirectory();
      if (rc == MOSQ_ERR_SUCCESS && !folder.empty()) {
        rc = mosquitto_tls_set(client_, nullptr, folder.c_str(), cert_file, key_file, nullptr);
      } else if (rc == MOSQ_ERR_SUCCESS && cert_file != nullptr) {
        // libmosquitto takes a client certificate only beside a CA file or
        // folder of its own.
        return Error{"CertFile " + settings_.CertFile +
                     " needs CAFile= (the CA that signed the broker's certificate); "
                     "nothing is published"};
      }
    } else {
      rc = mosquitto_tls_set(client_, settings_.CAFile.c_str(), nullptr, cert_file, key_file,
                             nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      const int error = errno;
      if (rc == MOSQ_ERR_NOT_SUPPORTED) {
        return Error{"TLS=1, but this build has no TLS; nothing is published"};
      }
      // libmosquitto opens each file to see that it can; say which failed.
      std::string file = "CAFile " + settings_.CAFile;
      if (cert_file != nullptr && (settings_.CAFile.empty() || Readable(settings_.CAFile))) {
        file = Readable(settings_.CertFile) ? "KeyFile " + settings_.KeyFile
                                            : "CertFile " + settings_.CertFile;
      }
      return Error{file + " cannot be read (" + ErrnoText(error) + "); nothing is published"};
    }
  }
  return {};
}

BrokerLink::~BrokerLink() {
  Stop(std::chrono::milliseconds(0));
  // Null when the set-up failed before the client was made; libmosquitto
  // takes that as nothing to do.
  mosquitto_destroy(client_);
}

Status BrokerLink::Start() {
  if (thread_.joinable()) return {};
  // The standard library's way to say there is no thread to be had.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& failure) {
    return Error{std::string("no thread for it: ") + failure.what(), failure.code().value()};
  }
  return {};
}

PublishOutcome BrokerLink::Publish(const std::string& topic, std::string_view payload, int qos,
                                   bool retain) {
  int mid = 0;
  const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  if (rc == MOSQ_ERR_SUCCESS) return {PublishOutcome::Kind::kSent, mid, {}};
  // At QoS 1 and 2 the message is already queued when the send finds no
  // socket; it goes out again once the broker has taken the next connection.
  if (rc == MOSQ_ERR_NO_CONN && qos > 0) return {PublishOutcome::Kind::kHeld, mid, {}};
  return {PublishOutcome::Kind::kDropped, mid, mosquitto_strerror(rc)};
}

void BrokerLink::Stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      stop_deadline_ = Clock::now() + limit;
    }
  }
  stop_requested_.notify_all();
  // Queues DISCONNECT, which also wakes a loop waiting on the socket.
  mosquitto_disconnect(client_);
  if (thread_.joinable()) thread_.join();
}

bool BrokerLink::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool BrokerLink::Pause(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  stop_requested_.wait_until(lock, until, [this] { return stopping_; });
  return !stopping_;
}

void BrokerLink::Run() {
  bool open = false;
  auto next_attempt = Clock::now();
  for (;;) {
    if (!open) {
      if (!Pause(next_attempt)) return;
      open = Attempt();
      if (!open) next_attempt = Clock::now() + pause_;
      continue;
    }

    int timeout_ms = established_ ? kKeepAliveSeconds * 1000 : 1000;
    if (established_ && !steady_) {
      // Woken when the connection has lasted long enough to be steady.
      const auto to_steady = std::chrono::ceil<std::chrono::milliseconds>(
          established_at_ + kSteadyConnection - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(to_steady.count(), 1, timeout_ms));
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        // DISCONNECT had its chance; the socket closes with the client.
        if (Clock::now() >= stop_deadline_) return;
        timeout_ms = kStoppingTurnMs;
      }
    }

    if (!tcp_connected_) {
      // The outcome of the TCP connect is taken here, before libmosquitto
      // writes on: with TLS its handshake swallows a refusal and then
      // writes in vain until the connect limit, where plain TCP says it at
      // once.
      const ConnectProgress progress = AwaitConnect(
          mosquitto_socket(client_), std::min(timeout_ms, kStoppingTurnMs), connect_errno_);
      if (Stopping()) {
        if (progress.state == ConnectProgress::State::kPending) continue;
        return;
      }
      if (progress.state == ConnectProgress::State::kFailed) {
        Failed(progress.error != 0 ? MOSQ_ERR_ERRNO : MOSQ_ERR_NO_CONN, progress.error, "");
        next_attempt = Clock::now() + pause_;
        open = false;
        continue;
      }
      if (progress.state == ConnectProgress::State::kPending) {
        if (Clock::now() - attempt_started_ > kConnectLimit) {
          Failed(MOSQ_ERR_SUCCESS, 0, NoAnswer());
          next_attempt = Clock::now() + pause_;
          open = false;
        }
        continue;
      }
      tcp_connected_ = true;
    }

    errno = 0;
    const int rc = mosquitto_loop(client_, timeout_ms, 1);
    const int saved_errno = errno;
    const bool gone = rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0;
    if (Stopping()) {
      if (gone) return;
      continue;
    }
    if (gone) {
      Failed(rc, saved_errno, "");
    } else if (established_ && !steady_ && Clock::now() - established_at_ >= kSteadyConnection) {
      steady_ = true;
      pause_ = Clock::duration::zero();
      sink_({LinkEvent::Kind::kSteady, 0, LinkFailure::kNetwork, {}});
      continue;
    } else if (!established_ && Clock::now() - attempt_started_ > kConnectLimit) {
      // The next attempt closes this socket.
      Failed(rc, 0, NoAnswer());
    } else {
      continue;
    }
    next_attempt = Clock::now() + pause_;
    open = false;
  }
}

bool BrokerLink::Attempt() {
  established_ = false;
  tcp_connected_ = false;
  steady_ = false;
  refusal_.reset();
  disconnect_errno_.reset();
  {
    std::lock_guard lock(mutex_);
    last_error_log_.clear();
  }
  attempt_started_ = Clock::now();
  errno = 0;
  // Each attempt starts from the host name, so an address that changed is
  // found again; the connection itself completes in the loop.
  const int rc = mosquitto_connect_async(client_, settings_.BrokerHost.c_str(),
                                         settings_.BrokerPort, kKeepAliveSeconds);
  connect_errno_ = errno;  // see AwaitConnect
  if (rc == MOSQ_ERR_SUCCESS) return true;
  Failed(rc, errno, "");
  return false;
}

void BrokerLink::Failed(int rc, int saved_errno, const std::string& reason) {
  std::string error_log;
  {
    std::lock_guard lock(mutex_);
    error_log = last_error_log_;
  }
  LinkEvent event{established_ ? LinkEvent::Kind::kLost : LinkEvent::Kind::kConnectFailed,
                  0,
                  LinkFailure::kNetwork,
                  {}};
  if (!reason.empty()) {
    event.reason = reason;
  } else if (refusal_) {
    event.failure = LinkFailure::kRefused;
    event.reason = *refusal_;
  } else if (rc == MOSQ_ERR_TLS ||
             (settings_.TLS && error_log.find("OpenSSL") != std::string::npos)) {
    event.failure = LinkFailure::kTls;
    event.reason = TlsReason(error_log);
  } else if (const int error = disconnect_errno_.value_or(saved_errno);
             settings_.TLS && !established_ && (error == EPROTO || error == ECONNRESET)) {
    // The broker reset the connection in the TLS handshake (a reset comes
    // only on a connection the TCP connect made; a port that takes none
    // refuses), and the alert that said why was lost with the reset (Windows drops it; a broker
    // that refuses a client certificate may reset before its alert is read): a TLS failure all the
    // same, and the same one as before, not a network failure of its own.
    event.failure = LinkFailure::kTls;
    event.reason = "the broker broke off the TLS handshake";
  } else if (rc == MOSQ_ERR_EAI) {
    event.reason = "the host name cannot be looked up";
  } else if (rc == MOSQ_ERR_KEEPALIVE) {
    event.reason = "the broker stopped answering";
  } else if (rc == MOSQ_ERR_ERRNO) {
    event.reason = ErrnoText(disconnect_errno_.value_or(saved_errno));
  } else if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
    event.reason = established_ ? "the connection was closed" : "no connection could be made";
  } else {
    event.reason = mosquitto_strerror(rc);
  }
  event.brief = established_ && !steady_;
  if (event.kind == LinkEvent::Kind::kLost && steady_) {
    pause_ = Clock::duration::zero();
  } else if (pause_ == Clock::duration::zero()) {
    pause_ = kFirstPause;
  } else {
    pause_ = std::min<Clock::duration>(pause_ * 2, kLongestPause);
  }
  established_ = false;
  sink_(event);
}

void BrokerLink::OnConnect(mosquitto* /*client*/, void* self, int rc) {
  auto& link = *static_cast<BrokerLink*>(self);
  if (rc != 0) {
    link.refusal_ = Refusal(rc);
    return;
  }
  link.established_ = true;
  link.established_at_ = Clock::now();
  link.sink_({LinkEvent::Kind::kConnected, 0, LinkFailure::kNetwork, {}});
}

void BrokerLink::OnDisconnect(mosquitto* /*client*/, void* self, int /*rc*/) {
  // The errno of the failed read or write, before anything else changes it.
  const int error = errno;
  static_cast<BrokerLink*>(self)->disconnect_errno_ = error;
}

void BrokerLink::OnPublish(mosquitto* /*client*/, void* self, int mid) {
  static_cast<BrokerLink*>(self)->sink_(
      {LinkEvent::Kind::kPublished, mid, LinkFailure::kNetwork, {}});
}

void BrokerLink::OnLog(mosquitto* /*client*/, void* self, int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
    auto& link = *static_cast<BrokerLink*>(self);
    std::lock_guard lock(link.mutex_);
    link.last_error_log_ = text;
  }
}

}  // namespace scrivlet
