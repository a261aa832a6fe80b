#include "shell/main_form.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>

#include "capture/date_separators.h"
#include "config/host_name.h"
#include "config/mqtt_settings.h"
#include "config/settings.h"
#include "config/windows_path.h"
#include "serial/serial_text.h"
#include "shell/application_title.h"
#include "shell/error_text.h"
#include "shell/publisher_module.h"

namespace scrivlet {
namespace {

// The settings file --config named, as the user named it; empty without
// --config (the file beside the executable).
std::string ConfigNamed(const ProgramEnvironment& environment) {
  return environment.instance.settings_path.empty() ? std::string() : environment.settings_path;
}

}  // namespace

namespace {

// The capture keys as capture takes them: file names resolved once against
// the settings file's folder, and a file this platform cannot name left out.
CaptureSetup CaptureSetupFor(const Settings& settings, const std::string& settings_folder,
                             Reporter& reporter) {
  CaptureSetup setup = settings.capture;
  // A Windows absolute path copied into a settings file here would name a
  // strange file under the settings folder, not the one the user looks at:
  // said once, and that file is left out while capture goes on into the other.
  if (PlatformSettingsRules().backslash_is_separator) {
    if (setup.LogData && IsWindowsAbsolutePath(setup.LogFile)) {
      reporter.SayWithBox("LogFile=" + setup.LogFile +
                          " is a Windows path; no capture log in this run");
      setup.LogData = false;
      setup.LogFile.clear();
    }
    if (IsWindowsAbsolutePath(setup.OutputFile)) {
      reporter.SayWithBox("OutputFile=" + setup.OutputFile +
                          " is a Windows path; no latest-line file in this run");
      setup.OutputFile.clear();
    }
  }
  setup.LogFile = ResolvePath(settings_folder, setup.LogFile);
  setup.OutputFile = ResolvePath(settings_folder, setup.OutputFile);
  return setup;
}

// "14:07:09.123"
std::string TimeOfDay(const DateTime& at) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", at.hour % 100, at.minute % 100,
                at.second % 100, at.millisecond % 1000);
  return text;
}

// The shortest text that reads back as `value`: what the instrument sent,
// without its padding ("+00012.34" is 12.34).
std::string ExactNumber(double value) {
  char text[32];
  const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
  return failure == std::errc() ? std::string(text, end) : std::string("?");
}

// Six significant digits, for what is worked out (a mean, a rate).
std::string ShortNumber(double value) {
  char text[32];
  const auto [end, failure] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return failure == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

TForm1::TForm1(TApplication& application, const ProgramEnvironment& environment)
    : VaComm1(application.desktop().Loop()),
      application_(application),
      environment_(environment),
      reporter_(application.desktop(), application.Title()),
      receiver_(environment.files, environment.clock,
                [this](const LogReport& report) { reporter_.SayWithBox(report.text); }) {
  VaComm1.OnRxChar = [this](TVaComm& sender, std::string_view chunk) {
    VaComm1RxChar(sender, chunk);
  };
  VaComm1.OnPortLost = [this](TVaComm& sender, const std::string& reason) {
    VaComm1PortLost(sender, reason);
  };
  VaComm1.OnPortBack = [this](TVaComm& sender) { VaComm1PortBack(sender); };
  VaComm1.OnPortBusy = [this](TVaComm& sender, const std::string& reason) {
    VaComm1PortBusy(sender, reason);
  };
  // Said on stderr like the port's other news: the port is open, nothing
  // waits on the user.
  VaComm1.OnPortNotice = [this](TVaComm&, const std::string& notice) { reporter_.SayLine(notice); };
  // The signals that end the program or reopen its log are taken before the
  // icon shows: whoever sees the icon may send them, and must not find the
  // default action still in place. Rotation first, so that they are armed
  // once, with both, and never left to the default in between.
  application.desktop().OnLogRotation([this] { receiver_.ReopenLog(); });
  application.desktop().OnCloseRequest([this] { Exit1Click(); });
  TarnTray1.emplace(application.desktop().Tray(), kTrayHint, application.Title());
  MainInstance1.emplace(application.desktop().Loop(), environment.instance, environment.parameters);
  MainInstance1->OnStatus = [this] { return StatusText(); };
  MainInstance1->OnQuit = [this] { Exit1Click(); };
  if (const std::string& why = MainInstance1->GuardOffReason(); !why.empty()) {
    reporter_.SayLine("a second copy for these settings is not kept from starting: " + why);
  }
  PopupMenu1.Items = {
      {"Settings1", "Settings...", false, true, [this] { Settings1Click(); }, nullptr},
      {"Status1", "Status...", false, true, [this] { Status1Click(); }, nullptr},
      {"About1", "About...", false, true, [this] { About1Click(); }, nullptr},
      {"N1", "-", false, true, nullptr, nullptr},
      {"Exit1", "Exit", false, true, [this] { Exit1Click(); }, nullptr},
  };
  // The settings file as the user named it: a link keeps its own folder for
  // relative names at the next login too.
  autostart_ = UserAutostart(environment.executable_path, ConfigNamed(environment));
  if (autostart_) {
    PopupMenu1.Items.insert(
        PopupMenu1.Items.begin() + 3,
        {"Autostart1", "Start at login", false, true, [this] { Autostart1Click(); },
         [this] { return autostart_->Enabled(); }});
  }
  TarnTray1->PopupMenu = &PopupMenu1;
  TarnTray1->OnDblClick = [this](TTarnTray&) { Status1Click(); };

  // A failure escaping any handler is shown, and the program goes on.
  application.desktop().Loop().SetFailureHandler([this](const std::exception& failure) {
    application_.desktop().Boxes().ShowError(application_.Title(), ErrorBoxText(failure.what()));
  });
  application.desktop().OnSessionEnd([this] { SessionEnd(); });
  application.desktop().OnSessionSave([this] { SessionSave(); });
}

TForm1::~TForm1() {
  application_.desktop().Loop().SetFailureHandler(nullptr);
  application_.desktop().OnSessionEnd(nullptr);
  application_.desktop().OnSessionSave(nullptr);
  application_.desktop().OnCloseRequest(nullptr);
  application_.desktop().OnLogRotation(nullptr);
  // However the program ends, what arrived reaches the log.
  FormClose();
}

void TForm1::FormCreate() {
  AppDir = DirectoryOf(environment_.executable_path);
  const std::string settings_folder = DirectoryOf(environment_.settings_path);

  const auto [profile, profile_notes] = OpenProfile(environment_.settings_path);
  // Something at the path that is no file to read: said once, and the
  // defaults apply as for a missing file.
  for (const std::string& note : profile_notes) reporter_.SayWithBox(note);
  const Settings settings = LoadSettings(*profile, PlatformSettingsRules());
  const CaptureSetup setup = CaptureSetupFor(settings, settings_folder, reporter_);
  if (Result<ReadingRule> rule = ReadingRule::FromPattern(settings.ValuePattern)) {
    reading_rule_ = std::move(*rule);
  } else {
    reporter_.SayWithBox("ValuePattern=" + settings.ValuePattern + " cannot be used (" +
                         rule.error().text + "); the first number of each line is read");
  }
  ComPort = settings.COMPort;
  ComSpeed = settings.COMSpeed;
  LogFileName = setup.LogFile;
  TimeStampInterval = setup.LogTimeStamps;
  OutputFileName = setup.OutputFile;

  // A copy started with --config names its instance and port in its tip and
  // at the top of its menu, so that two icons are told apart.
  if (const std::string label = InstanceLabel(); !label.empty()) {
    if (TarnTray1) TarnTray1->SetHint(TrayTip());
    PopupMenu1.Items.insert(PopupMenu1.Items.begin(),
                            {{"Instance1", label, false, false, nullptr, nullptr},
                             {"N2", "-", false, true, nullptr, nullptr}});
  }

  SetUpPort(ResolvePath(settings_folder, settings.COMDevice), settings.Reconnect);

  receiver_.Start(setup, UserDateTimeSeparators());
  StartPublishing(*profile, settings_folder);

  // Said once, and only by a copy that captures: without a notification area
  // the icon is nowhere, and this is the only sign that the program runs. A
  // notification area that appears later takes the icon by itself.
  TrayHost* tray = application_.desktop().Tray();
  if (tray != nullptr && !tray->AreaPresent() && VaComm1.Active()) {
    const std::string notice = NoIconNotice(ConfigNamed(environment_));
    reporter_.SayLine(notice);
    application_.desktop().Notify(application_.Title(), notice);
  }
}

void TForm1::StartPublishing(ProfileReader& profile, const std::string& settings_folder) {
  // The instance is the settings file's name without its extension.
  std::string instance = environment_.settings_path.substr(settings_folder.size());
  instance = instance.substr(0, instance.rfind('.'));
  const auto [mqtt, notes] =
      LoadMqttSettings(profile, PlatformSettingsRules(),
                       {settings_folder, instance, LocalHostName(), environment_.settings_path});
  for (const std::string& note : notes) reporter_.SayWithBox(note);
  if (!mqtt.Enabled()) return;
  Result<std::unique_ptr<ReadingPublisher>> loaded =
      LoadPublisher(DirectoryOf(environment_.executable_path), mqtt,
                    [this](const std::string& text) { reporter_.SayWithBox(text); });
  if (!loaded) {
    reporter_.SayWithBox("Nothing is published to " + mqtt.BrokerLabel() + " (" +
                         loaded.error().text + ")");
    return;
  }
  publisher_ = std::move(*loaded);
  publish_lines_ = mqtt.Lines;
  UpdateLineListener();
}

void TForm1::UpdateLineListener() {
  Receiver::LineListener listener;
  if (publisher_) {
    listener.newest = [this](std::string_view line) { publisher_->Latest(line); };
    if (publish_lines_) listener.each = [this](std::string_view line) { publisher_->Line(line); };
  }
  if (recent_) {
    listener.each = [this, publish = std::move(listener.each)](std::string_view line) {
      if (publish) publish(line);
      recent_->Arrive(line);
    };
  }
  receiver_.SetLineListener(std::move(listener));
}

void TForm1::SetUpPort(const std::string& device_template, bool reconnect) {
  VaComm1.Reconnect = reconnect;
  try {
    VaComm1.UserBaudrate = ComSpeed;
    VaComm1.PortNum = ComPort;
    VaComm1.DeviceName = ComNameTemplate(ComPort);
    VaComm1.DeviceTemplate = device_template;
    VaComm1.OpenPort();
  } catch (const std::exception& failure) {
    // The box names the port as the user configured it; the reason (a
    // missing device, a permission, and what to do) goes to stderr for
    // whoever can see it, and into the box on a desktop, whose user never
    // sees stderr.
    reporter_.SayLine(failure.what());
    open_failure_ = failure.what();
    std::string text = "Cannot open the serial port (COM" + std::to_string(ComPort) + ")";
    if (application_.desktop().Tray() != nullptr) text += "\n\n" + std::string(failure.what());
    application_.desktop().Boxes().ShowMessage(application_.Title(), text);
    // Ending with 0 would tell a service manager that all went well.
    application_.ExitCode = kExitPortNotOpened;
    application_.Terminate();
  }
}

void TForm1::VaComm1RxChar(TVaComm& /*Sender*/, std::string_view Chunk) { receiver_.Arrive(Chunk); }

std::string TForm1::PortLabel() const {
  const std::string name = "COM" + std::to_string(ComPort);
  const std::string device = VaComm1.DevicePath();
  return device.empty() || device == name ? name : name + " (" + device + ")";
}

void TForm1::VaComm1PortLost(TVaComm& Sender, const std::string& Reason) {
  // The log shows the gap, and half a line from before it is not glued to
  // the first line after it.
  receiver_.MarkGap();
  if (publisher_) publisher_->PortAway(true);
  // With its date: a port may stay away for days.
  const DateTime now = environment_.clock.LocalNow();
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d ", now.year % 10000, now.month % 100,
                now.day % 100);
  port_away_since_ = date + TimeOfDay(now) + " (" + Reason + ")";
  // No box: nobody may be there to click it, and capture must come back by
  // itself. The tip tells whoever looks.
  reporter_.SayLine(
      PortLabel() + " disconnected (" + Reason + ")" +
      (Sender.Reconnect ? "; it is reopened when it is back" : "; not reopened (Reconnect=0)"));
  if (TarnTray1) {
    TarnTray1->SetHint(InstanceLabel().empty() ? std::string(kTrayHint) + " - COM" +
                                                     std::to_string(ComPort) + " disconnected"
                                               : TrayTip() + " disconnected");
  }
}

std::string TForm1::InstanceLabel() const {
  if (environment_.instance.settings_path.empty()) return std::string();
  std::string name =
      environment_.settings_path.substr(DirectoryOf(environment_.settings_path).size());
  name = name.substr(0, name.rfind('.'));
  return name + " (COM" + std::to_string(ComPort) + ")";
}

std::string TForm1::TrayTip() const {
  const std::string label = InstanceLabel();
  return label.empty() ? std::string(kTrayHint) : std::string(kTrayHint) + " - " + label;
}

void TForm1::VaComm1PortBack(TVaComm& /*Sender*/) {
  reporter_.SayLine(PortLabel() + " reconnected");
  port_away_since_.clear();
  if (publisher_) publisher_->PortAway(false);
  if (TarnTray1) TarnTray1->SetHint(TrayTip());
}

void TForm1::VaComm1PortBusy(TVaComm& /*Sender*/, const std::string& Reason) {
  reporter_.SayLine(PortLabel() + " is back, but another program has it (" + Reason +
                    "); it is opened once it is free");
}

void TForm1::FormClose() {
  if (closed_) return;
  closed_ = true;
  // The port closes whatever its last read does; what that read failed to
  // take is lost, and the run's capture is not whole.
  const Status port_closed = VaComm1.ClosePort();
  if (!port_closed) {
    reporter_.SayLine(PortLabel() + " closed; what it still held is lost (" +
                      port_closed.error().text + ")");
  }
  // The log written out and closed, the newest line in its file, before the
  // process may end.
  receiver_.Close();
  // The newest reading published, "offline" said, the broker left; bounded.
  receiver_.SetLineListener({});
  // The window goes with capture; it would show nothing more.
  if (StatusWindow* window = application_.desktop().Status()) window->Close();
  recent_.reset();
  publisher_.reset();
  // A service manager must see a run whose log is not whole.
  if ((!port_closed || !receiver_.log_kept_in_full()) && application_.ExitCode == 0) {
    application_.ExitCode = kExitLogIncomplete;
  }
}

void TForm1::Exit1Click() {
  FormClose();
  application_.Terminate();
}

void TForm1::SessionEnd() { Exit1Click(); }

void TForm1::SessionSave() {
  if (closed_) return;
  receiver_.Flush();
}

std::vector<StatusPicture::Fact> TForm1::StatusFacts(bool detailed) const {
  std::string state = "capturing";
  if (closed_) {
    state = "ending";
  } else if (VaComm1.Lost()) {
    state = "port away";
    if (detailed && !port_away_since_.empty()) state += " since " + port_away_since_;
  } else if (!VaComm1.Active()) {
    state = "port closed";
    if (detailed && !open_failure_.empty()) state = "cannot open the port: " + open_failure_;
  }
  const bool log_open = receiver_.log_open();
  return {
      {"settings", environment_.settings_path,
       detailed ? DirectoryOf(environment_.settings_path) : std::string()},
      {"port", PortLabel(), ""},
      {"state", state, ""},
      {"bytes this run", std::to_string(receiver_.bytes_received()), ""},
      {"capture log", log_open ? LogFileName : std::string("off"),
       detailed && log_open ? DirectoryOf(LogFileName) : std::string()},
      {"latest-line file", OutputFileName.empty() ? std::string("off") : OutputFileName,
       detailed && !OutputFileName.empty() ? DirectoryOf(OutputFileName) : std::string()},
      {"broker", publisher_ ? publisher_->State() : std::string("not publishing"), ""},
  };
}

std::string TForm1::StatusText() const {
  std::string text;
  for (const StatusPicture::Fact& fact : StatusFacts(false)) {
    text += fact.label + ": " + fact.value + "\n";
  }
  return text;
}

StatusPicture TForm1::StatusPictureNow() {
  StatusPicture picture;
  picture.facts = StatusFacts(true);
  if (!recent_) return picture;
  const std::int64_t now = environment_.clock.MonotonicMilliseconds();
  const double rate = recent_->ByteRate(receiver_.bytes_received(), now);
  for (StatusPicture::Fact& fact : picture.facts) {
    if (fact.label == "bytes this run") fact.value += ", " + ShortNumber(rate) + " bytes/s now";
  }
  for (const RecentCapture::Line& line : recent_->Lines()) {
    picture.lines.push_back(TimeOfDay(line.at) + "  " + line.text);
  }
  for (const RecentCapture::Bucket& bucket : recent_->Series(now)) {
    // Drawn at the middle of its second.
    const double ago =
        static_cast<double>(now - bucket.start - RecentCapture::kBucketMilliseconds / 2) / 1000.0;
    picture.bars.push_back({ago < 0 ? 0 : ago, bucket.min, bucket.max, bucket.last});
  }
  // The time axis spans whole minutes back to the oldest reading, up to the
  // whole window: a window just opened shows its first seconds wide.
  const std::int64_t window_minutes = RecentCapture::kWindowMilliseconds / 60000;
  std::int64_t shown_minutes = 1;
  if (!picture.bars.empty()) {
    shown_minutes = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(picture.bars.front().seconds_ago / 60.0) + 1, 1, window_minutes);
  }
  picture.window_seconds = static_cast<double>(shown_minutes) * 60.0;
  picture.window_label = std::to_string(shown_minutes) + " min ago";
  const std::string minutes = std::to_string(window_minutes) + " min";
  const std::optional<Reading>& newest = recent_->newest();
  const std::string unit = newest && !newest->unit.empty() ? " " + newest->unit : "";
  picture.newest = newest ? ExactNumber(newest->value) + unit : std::string("no reading");
  if (const std::optional<RecentCapture::Stats> stats = recent_->WindowStats(now)) {
    picture.stats = "min " + ExactNumber(stats->min) + unit + "   max " + ExactNumber(stats->max) +
                    unit + "   mean " + ShortNumber(stats->mean) + unit + "   (" +
                    std::to_string(stats->count) + " readings)";
  } else {
    picture.stats = "no reading in the last " + minutes;
  }
  return picture;
}

void TForm1::Status1Click() {
  StatusWindow* window = application_.desktop().Status();
  if (window == nullptr || closed_) return;
  if (!recent_) {
    recent_ = std::make_unique<RecentCapture>(environment_.clock, reading_rule_);
    UpdateLineListener();
  }
  window->Show([this] { return StatusPictureNow(); },
               [this] {
                 // Capture goes on as before the window was opened.
                 recent_.reset();
                 UpdateLineListener();
               });
}

namespace {

// `word` as a shell reads it back, for a command line to copy.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789/._-+=:,@") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string NoIconNotice(const std::string& config_path) {
  const std::string command =
      config_path.empty() ? std::string("scrivlet") : "scrivlet --config " + ShellWord(config_path);
  return "Scrivlet runs without an icon: this desktop has no notification area. `" + command +
         " --status` shows what it does, `" + command + " --quit` ends it.";
}

void TForm1::Autostart1Click() {
  const Status done = autostart_->Enabled() ? autostart_->Disable() : autostart_->Enable();
  if (!done) reporter_.SayWithBox(done.error().text);
}

void TForm1::About1Click() { application_.desktop().Boxes().ShowInformation(kAboutText); }

void TForm1::Settings1Click() {
  application_.desktop().Boxes().ShowMessage(application_.Title(), kRestartText);
  // Never nothing at all: where no editor can be started, the box names the
  // file, for the user to open it some other way.
  if (const Status opened = application_.desktop().OpenForEditing(environment_.settings_path);
      !opened) {
    application_.desktop().Boxes().ShowError(
        application_.Title(), "The settings file " + environment_.settings_path +
                                  " cannot be opened for editing: " + opened.error().text +
                                  ". Open it with an editor of your own.");
  }
}

}  // namespace scrivlet
