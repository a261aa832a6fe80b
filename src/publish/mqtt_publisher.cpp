#include "publish/mqtt_publisher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "config/password_file.h"
#include "publish/broker_link.h"

namespace scrivlet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kOnline = "online";
constexpr std::string_view kPortAway = "port away";
constexpr std::string_view kOffline = "offline";
// What a waiting line costs beyond its bytes (the string and the queue's
// share), so a flood of empty lines is bounded too.
constexpr std::size_t kLineOverhead = 64;
// The newest reading goes once every 2 ms at the most during a flood of
// lines: each publication wakes this thread, the network thread and the
// broker, and unpaced (one per acknowledgement) that took a quarter of a fast
// port's throughput on two cores. A budget of a few publications, earned
// back at that pace, lets a reading after a quieter moment go at once, and an
// instrument's steady pace up to one reading every 2 ms never waits (a plain
// rest of 2 ms after each publication held such readings back by most of it).
constexpr auto kLatestSpacing = std::chrono::milliseconds(2);
constexpr double kLatestBudget = 4;

}  // namespace

// Everything of one run with a broker: the link, what waits to be published,
// what is in flight. One thread of its own publishes and reports; the
// capture side only hands values over under the lock.
class MqttPublisher::Session {
 public:
  Session(const MqttSettings& settings, Reporter report, StateListener on_state)
      : settings_(settings),
        report_(std::move(report)),
        on_state_(std::move(on_state)),
        status_{settings.Topic + "/status", std::string(kOnline), true, false, std::nullopt},
        latest_{settings.Topic + "/latest", {}, false, false, std::nullopt},
        lines_topic_(settings.Topic + "/lines"),
        state_("connecting to " + settings.BrokerLabel()) {}

  // Sets the link up and starts both threads. On a failure nothing runs,
  // and the reason is a sentence for the user.
  Status Start(const std::string& password) {
    Result<std::unique_ptr<BrokerLink>> link = BrokerLink::Make(
        settings_, password, [this](const LinkEvent& event) { OnLinkEvent(event); });
    if (!link) return link.error();
    link_ = std::move(*link);
    // The standard library's way to say there is no thread to be had.
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& failure) {
      return Error{std::string("MQTT: no thread for it: ") + failure.what() +
                   "; nothing is published"};
    }
    if (Status started = link_->Start(); !started) {
      Close();
      return Error{"MQTT: " + started.error().text + "; nothing is published"};
    }
    return {};
  }

  ~Session() {
    Close();
    // The thread stopped the link; its events can no longer come.
    link_.reset();
  }

  void Latest(std::string_view line) {
    // An empty retained message tells the broker to forget the retained
    // one: a blank line would leave a late subscriber with no reading at all.
    if (line.empty()) return;
    std::lock_guard lock(mutex_);
    latest_.value.assign(line);
    latest_.has_value = true;
    latest_.due = true;
    NotifyIfReady();
  }

  void Line(std::string_view line) {
    if (!settings_.Lines) return;
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    line_bytes_ += line.size() + kLineOverhead;
    while (line_bytes_ > kLineQueueBytes && lines_.size() > 1) {
      line_bytes_ -= lines_.front().size() + kLineOverhead;
      lines_.pop_front();
      ++dropped_;
    }
    NotifyIfReady();
  }

  void PortAway(bool away) {
    std::lock_guard lock(mutex_);
    status_.value.assign(away ? kPortAway : kOnline);
    status_.due = true;
    NotifyIfReady();
  }

  std::string State() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  // A retained topic where only the newest value counts.
  struct Slot {
    std::string topic;
    std::string value;
    bool has_value = false;
    bool due = false;              // value not yet handed to the broker
    std::optional<int> in_flight;  // the message handed, until it is through
    bool resting = false;          // published a moment ago (see kLatestSpacing)
    bool Ready() const { return due && has_value && !in_flight && !resting; }
  };

  // One message taken to be published, outside the lock.
  struct Job {
    enum class What { kStatus, kLatest, kLine } what;
    std::string payload;
    PublishOutcome outcome{PublishOutcome::Kind::kDropped, 0, {}};
  };

  // On the network thread.
  void OnLinkEvent(const LinkEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    wake_.notify_all();
  }

  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool LinesReady() const {
    return !lines_.empty() && !lines_resending_ && lines_in_flight_.size() < kLinesInFlight;
  }

  bool WorkReady() const {
    if (!events_.empty() || closing_ || drop_to_say_ || !reports_.empty()) return true;
    return connected_ && (status_.Ready() || latest_.Ready() || LinesReady());
  }

  // Called with the lock held, by the capture side: wakes the publisher only
  // when it has something to do, so lines that wait for a full window cost
  // no wake-up each.
  void NotifyIfReady() {
    if (dropped_ > 0 && !drop_said_) drop_to_say_ = true;
    if (WorkReady()) wake_.notify_all();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    std::vector<Job> jobs;
    for (;;) {
      if (latest_.resting) {
        // Lines meanwhile wake no one: the slot is not ready while it rests.
        wake_.wait_until(lock, latest_rest_end_, [this] { return WorkReady(); });
        if (Clock::now() >= latest_rest_end_) latest_.resting = false;
        if (!WorkReady()) continue;
      } else {
        wake_.wait(lock, [this] { return WorkReady(); });
      }
      HandleEvents();
      if (closing_) break;
      TakeJobs(jobs, /*lines=*/true);
      std::vector<std::string> reports = std::exchange(reports_, {});
      std::optional<std::string> state;
      if (on_state_ && state_ != told_state_) state = told_state_ = state_;
      lock.unlock();
      for (const std::string& text : reports) Report(text);
      if (state) TellState(*state);
      Publish(jobs);
      lock.lock();
      Record(jobs);
      SayDrops();
    }
    Goodbye(lock);
  }

  void Publish(std::vector<Job>& jobs) {
    for (Job& job : jobs) {
      const std::string& topic = job.what == Job::What::kStatus   ? status_.topic
                                 : job.what == Job::What::kLatest ? latest_.topic
                                                                  : lines_topic_;
      job.outcome = link_->Publish(topic, job.payload, settings_.QoS,
                                   /*retain=*/job.what != Job::What::kLine);
    }
  }

  void TakeJobs(std::vector<Job>& jobs, bool lines) {
    jobs.clear();
    if (!connected_) return;
    for (Slot* slot : {&status_, &latest_}) {
      if (!slot->Ready()) continue;
      slot->due = false;
      // A placeholder until Publish gives the message its number: the slot
      // takes no second message meanwhile.
      slot->in_flight = -1;
      if (slot == &latest_ && !closing_) SpendLatestBudget();
      jobs.push_back({slot == &status_ ? Job::What::kStatus : Job::What::kLatest, slot->value});
    }
    for (std::size_t in_flight = lines_in_flight_.size();
         lines && LinesReady() && in_flight < kLinesInFlight; ++in_flight) {
      line_bytes_ -= lines_.front().size() + kLineOverhead;
      jobs.push_back({Job::What::kLine, std::move(lines_.front())});
      lines_.pop_front();
    }
  }

  // One publication of the newest reading taken from the budget; with less
  // than one left the slot rests until one is earned.
  void SpendLatestBudget() {
    const auto now = Clock::now();
    const double earned = std::chrono::duration<double>(now - latest_budget_time_) /
                          std::chrono::duration<double>(kLatestSpacing);
    latest_budget_ = std::min(kLatestBudget, latest_budget_ + earned) - 1;
    latest_budget_time_ = now;
    if (latest_budget_ < 0) {
      latest_.resting = true;
      latest_rest_end_ = now + std::chrono::duration_cast<Clock::duration>(
                                   -latest_budget_ * std::chrono::duration<double>(kLatestSpacing));
    }
  }

  void Record(std::vector<Job>& jobs) {
    // Lines that must go back to the queue keep their order in front of it.
    std::vector<std::string> requeue;
    for (Job& job : jobs) {
      Slot* slot = job.what == Job::What::kStatus   ? &status_
                   : job.what == Job::What::kLatest ? &latest_
                                                    : nullptr;
      switch (job.outcome.kind) {
        case PublishOutcome::Kind::kSent:
        case PublishOutcome::Kind::kHeld:
          if (slot != nullptr) {
            slot->in_flight = job.outcome.mid;
          } else {
            lines_in_flight_.push_back(job.outcome.mid);
          }
          break;
        case PublishOutcome::Kind::kDropped:
          if (slot != nullptr) slot->in_flight.reset();
          if (job.outcome.error.empty()) {
            // No connection at QoS 0: published again after reconnecting.
            if (slot != nullptr) {
              slot->due = true;
            } else {
              requeue.push_back(std::move(job.payload));
            }
          } else if (!publish_error_said_) {
            // Trying again would fail the same way: said once per connection.
            publish_error_said_ = true;
            reports_.push_back("MQTT: a message to " + settings_.Topic +
                               " could not be published (" + job.outcome.error + ")");
          }
          break;
      }
    }
    for (auto it = requeue.rbegin(); it != requeue.rend(); ++it) {
      line_bytes_ += it->size() + kLineOverhead;
      lines_.push_front(std::move(*it));
    }
    jobs.clear();
  }

  void HandleEvents() {
    for (const LinkEvent& event : std::exchange(events_, {})) {
      switch (event.kind) {
        case LinkEvent::Kind::kPublished:
          Through(event.mid);
          break;
        case LinkEvent::Kind::kConnected:
          connected_ = true;
          SayLinesLost();
          publish_error_said_ = false;
          // A broker that restarted has lost what it retained.
          status_.due = true;
          // libmosquitto sends the lines that were in flight again once the
          // broker has taken the connection, and only after this event:
          // newer lines wait for them, or they would overtake.
          lines_resending_ = !lines_in_flight_.empty();
          latest_.due = latest_.has_value;
          state_ = "connected to " + settings_.BrokerLabel();
          // While the connection keeps breaking soon, its coming back is
          // no news either.
          if (outage_said_ && !closing_ && brief_losses_ == 0) {
            reports_.push_back("MQTT broker " + settings_.BrokerLabel() + " connected");
          }
          outage_said_ = false;
          break;
        case LinkEvent::Kind::kSteady:
          SayBriefLosses("; connected again, and the connection holds");
          break;
        case LinkEvent::Kind::kConnectFailed:
        case LinkEvent::Kind::kLost:
          Disconnected(event);
          break;
      }
    }
  }

  void Through(int mid) {
    for (Slot* slot : {&status_, &latest_}) {
      if (slot->in_flight == mid) {
        slot->in_flight.reset();
        return;
      }
    }
    // Acknowledgements come in the order of publication.
    for (auto it = lines_in_flight_.begin(); it != lines_in_flight_.end(); ++it) {
      if (*it == mid) {
        lines_in_flight_.erase(it);
        if (lines_in_flight_.empty()) lines_resending_ = false;
        return;
      }
    }
  }

  void Disconnected(const LinkEvent& event) {
    connected_ = false;
    if (settings_.QoS == 0) {
      // What was not written yet is gone with the connection: the values
      // are published again after reconnecting; the lines are lost, and
      // counted.
      for (Slot* slot : {&status_, &latest_}) {
        if (slot->in_flight) {
          slot->in_flight.reset();
          slot->due = slot->has_value;
        }
      }
      lines_lost_ += lines_in_flight_.size();
      lines_in_flight_.clear();
      lines_resending_ = false;
    }
    const std::string broker = settings_.BrokerLabel();
    std::string sentence;
    switch (event.failure) {
      case LinkFailure::kNetwork:
        if (event.kind == LinkEvent::Kind::kLost) {
          state_ = "reconnecting to " + broker + " (" + event.reason + ")";
          sentence =
              "MQTT broker " + broker + ": connection lost (" + event.reason + "); reconnecting";
        } else {
          state_ = "cannot reach " + broker + " (" + event.reason + ")";
          sentence = "MQTT broker " + broker + " cannot be reached (" + event.reason +
                     "); capture goes on, and the broker is tried again";
        }
        break;
      case LinkFailure::kRefused:
        state_ = "refused by " + broker + " (" + event.reason + ")";
        sentence = "MQTT broker " + broker + " refused the connection: " + event.reason;
        break;
      case LinkFailure::kTls:
        state_ = "TLS with " + broker + " failed (" + event.reason + ")";
        sentence = "MQTT broker " + broker + ": TLS failed (" + event.reason + "); check CAFile" +
                   (settings_.CertFile.empty() ? "" : ", CertFile, KeyFile") +
                   ", that Broker names the host its certificate is for, and that "
                   "the port takes TLS";
        break;
    }
    if (closing_) return;
    // A connection that broke soon after it was made, for the same reason as
    // the one before: a broker that takes the connection and drops it again
    // (another client with the same identifier takes it over). Counted, and
    // said once when the connection holds, the cause changes or at the end.
    if (event.kind == LinkEvent::Kind::kLost) {
      if (event.brief && last_loss_ == event.reason) {
        if (brief_losses_++ == 0) {
          reports_.push_back("MQTT broker " + broker + ": the connection keeps breaking (" +
                             event.reason + ") soon after it is made; another client with " +
                             "ClientId=" + settings_.ClientId + " may be taking it over. " +
                             "Reconnecting less often; the losses are counted");
        }
        return;
      }
      SayBriefLosses();
      last_loss_ = event.brief ? event.reason : std::string();
    }
    // Once per outage; again only when the cause turns into another kind.
    if (outage_said_ && outage_kind_ == event.failure) return;
    outage_said_ = true;
    outage_kind_ = event.failure;
    reports_.push_back(std::move(sentence));
  }

  // How many brief losses were counted (see Disconnected); `now` ends the
  // sentence.
  void SayBriefLosses(const std::string& now = "") {
    if (brief_losses_ > 0) {
      reports_.push_back("MQTT broker " + settings_.BrokerLabel() + ": the connection was lost " +
                         std::to_string(brief_losses_) + " more times (" + last_loss_ +
                         "), each soon after it was made" + now);
    }
    brief_losses_ = 0;
    last_loss_.clear();
  }

  // Lines in flight at QoS 0 when the connection broke: libmosquitto keeps
  // no copy of them.
  void SayLinesLost() {
    if (lines_lost_ == 0) return;
    reports_.push_back("MQTT: " + std::to_string(lines_lost_) + " lines to " + lines_topic_ +
                       " were lost with the connection (QoS=0 sends no line again)");
    lines_lost_ = 0;
  }

  // The first drop of an episode is said at once; the count when the queue
  // has caught up.
  void SayDrops() {
    if (dropped_ == 0) return;
    if (!drop_said_) {
      drop_said_ = true;
      reports_.push_back("MQTT: lines wait for broker " + settings_.BrokerLabel() +
                         " beyond the queue's room; the oldest are dropped");
    } else if (lines_.empty() && lines_in_flight_.empty()) {
      reports_.push_back("MQTT: " + std::to_string(dropped_) + " lines were dropped from " +
                         lines_topic_ + " while the broker did not keep up");
      dropped_ = 0;
      drop_said_ = false;
    }
    drop_to_say_ = false;
  }

  void TellState(const std::string& state) {
    try {
      on_state_(state);
    } catch (...) {
      // As with the reporter.
    }
  }

  void Report(const std::string& text) {
    if (!report_) return;
    try {
      report_(text);
    } catch (...) {
      // The reporter's own trouble must not end publishing.
    }
  }

  // The end: the newest reading if it is still due, then "offline", then
  // DISCONNECT, all within the goodbye's time.
  void Goodbye(std::unique_lock<std::mutex>& lock) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGoodbyeMilliseconds);
    status_.value.assign(kOffline);
    status_.due = true;
    // The newest reading is due at once, however recently one went.
    latest_.resting = false;
    std::vector<Job> jobs;
    while (connected_) {
      TakeJobs(jobs, /*lines=*/false);
      if (!jobs.empty()) {
        lock.unlock();
        Publish(jobs);
        lock.lock();
        Record(jobs);
      }
      const bool through = !status_.due && !status_.in_flight &&
                           !(latest_.due && latest_.has_value) && !latest_.in_flight;
      if (through) break;
      if (!wake_.wait_until(lock, deadline, [this] { return !events_.empty(); })) break;
      HandleEvents();
    }
    const std::size_t unsent = lines_.size();
    const std::uint64_t dropped = dropped_;
    SayBriefLosses();
    SayLinesLost();
    std::vector<std::string> reports = std::exchange(reports_, {});
    lock.unlock();
    for (const std::string& text : reports) Report(text);
    if (dropped > 0) {
      Report("MQTT: " + std::to_string(dropped) + " lines were dropped from " + lines_topic_ +
             " while the broker did not keep up");
    }
    if (unsent > 0) {
      Report("MQTT: " + std::to_string(unsent) + " lines waiting for " + lines_topic_ +
             " were not published before the end");
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    link_->Stop(std::max(left, std::chrono::milliseconds(100)));
    lock.lock();
  }

  const MqttSettings settings_;
  const Reporter report_;
  const StateListener on_state_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<LinkEvent> events_;
  std::vector<std::string> reports_;  // said by the publisher's thread, outside the lock
  Slot status_;
  Slot latest_;
  double latest_budget_ = kLatestBudget;  // publications the newest reading may make at once
  Clock::time_point latest_budget_time_;  // when the budget was last brought up to date
  Clock::time_point latest_rest_end_;     // when a resting slot has earned one again
  const std::string lines_topic_;
  std::deque<std::string> lines_;
  std::size_t line_bytes_ = 0;
  std::deque<int> lines_in_flight_;
  bool lines_resending_ = false;
  std::uint64_t dropped_ = 0;       // in this episode
  std::uint64_t lines_lost_ = 0;    // in flight at QoS 0 when the connection broke
  std::uint64_t brief_losses_ = 0;  // brief losses not yet said, for `last_loss_`
  std::string last_loss_;           // the reason of the last brief loss said
  bool drop_said_ = false;
  bool drop_to_say_ = false;
  bool connected_ = false;
  bool closing_ = false;
  bool outage_said_ = false;
  LinkFailure outage_kind_ = LinkFailure::kNetwork;
  bool publish_error_said_ = false;
  std::string state_;
  std::string told_state_;  // what the state listener was last given
  std::thread thread_;
  // Last, so that it goes first should the constructor fail: its thread
  // calls into the members above.
  std::unique_ptr<BrokerLink> link_;
};

MqttPublisher::MqttPublisher(const MqttSettings& settings, Reporter report,
                             StateListener on_state) {
  if (!settings.Enabled()) return;
  std::string password;
  if (!settings.PasswordFile.empty()) {
    PasswordFileContent content = ReadPasswordFile(settings.PasswordFile);
    if (!content) {
      off_reason_ = content.error().text;
      if (report) report(off_reason_ + "; nothing is published to " + settings.BrokerLabel());
      return;
    }
    password = std::move(*content);
  }
  if (settings.TLS && !settings.KeyFile.empty()) {
    if (const Status key = CheckKeyFile(settings.KeyFile); !key) {
      off_reason_ = key.error().text;
      if (report) report(off_reason_ + "; nothing is published to " + settings.BrokerLabel());
      WipeSecret(password);
      return;
    }
  }
  auto session = std::make_unique<Session>(settings, report, std::move(on_state));
  if (const Status started = session->Start(password); started) {
    session_ = std::move(session);
  } else {
    off_reason_ = started.error().text;
    if (report) report(off_reason_);
  }
  WipeSecret(password);
}

MqttPublisher::~MqttPublisher() = default;

void MqttPublisher::Latest(std::string_view line) {
  if (session_) session_->Latest(line);
}

void MqttPublisher::Line(std::string_view line) {
  if (session_) session_->Line(line);
}

void MqttPublisher::PortAway(bool away) {
  if (session_) session_->PortAway(away);
}

std::string MqttPublisher::State() const {
  if (session_) return session_->State();
  return off_reason_.empty() ? "not publishing" : "not publishing (" + off_reason_ + ")";
}

}  // namespace scrivlet
