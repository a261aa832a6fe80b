#include "shell/main_form.h"

#include <cstdio>
#include <exception>
#include <string>

#include "capture/capture_log.h"
#include "capture/date_separators.h"
#include "config/settings.h"
#include "config/windows_path.h"
#include "serial/serial_text.h"
#include "shell/application_title.h"
#include "shell/error_text.h"

namespace scrivlet {

TForm1::TForm1(TApplication& application, const ProgramEnvironment& environment)
    : VaComm1(application.desktop().Loop()),
      application_(application),
      environment_(environment),
      receive_path_(environment.files, environment.clock) {
  VaComm1.OnRxChar = [this](TVaComm& sender, std::int32_t count) { VaComm1RxChar(sender, count); };
  VaComm1.OnPortLost = [this](TVaComm& sender, const std::string& reason) {
    VaComm1PortLost(sender, reason);
  };
  VaComm1.OnPortBack = [this](TVaComm& sender) { VaComm1PortBack(sender); };
  VaComm1.OnPortBusy = [this](TVaComm& sender, const std::string& reason) {
    VaComm1PortBusy(sender, reason);
  };
  // Said on stderr like the port's other news: the port is open, nothing
  // waits on the user.
  VaComm1.OnPortNotice = [this](TVaComm&, const std::string& notice) { ReportPort(notice); };
  TarnTray1.emplace(application.desktop().Tray(), kTrayHint, application.Title());
  MainInstance1.emplace(application.desktop().Loop(), application.Title(), environment.parameters);
  PopupMenu1.Items = {
      {"Settings1", "Settings...", false, true, [this] { Settings1Click(); }},
      {"About1", "About...", false, true, [this] { About1Click(); }},
      {"N1", "-", false, true, nullptr},
      {"Exit1", "Exit", false, true, [this] { Exit1Click(); }},
  };
  TarnTray1->PopupMenu = &PopupMenu1;

  // A failure escaping any handler is shown, and the program goes on.
  application.desktop().Loop().SetFailureHandler([this](const std::exception& failure) {
    application_.desktop().Boxes().ShowError(application_.Title(), ErrorBoxText(failure.what()));
  });
  application.desktop().OnSessionEnd([this] { SessionEnd(); });
  application.desktop().OnSessionSave([this] { SessionSave(); });
  application.desktop().OnCloseRequest([this] { Exit1Click(); });
}

TForm1::~TForm1() {
  application_.desktop().Loop().SetFailureHandler(nullptr);
  application_.desktop().OnSessionEnd(nullptr);
  application_.desktop().OnSessionSave(nullptr);
  application_.desktop().OnCloseRequest(nullptr);
  // However the program ends, what arrived reaches the log.
  FormClose();
}

void TForm1::FormCreate() {
  capture_.AppDir = DirectoryOf(environment_.executable_path);

  const OpenedProfile profile = OpenProfile(SettingsFilePath(capture_.AppDir));
  // Something at the path that is no file to read: said once, and the
  // defaults apply as for a missing file.
  if (!profile.notice.empty()) Report(profile.notice);
  const Settings settings = LoadSettings(*profile.reader, PlatformSettingsRules());
  ComPort = settings.COMPort;
  ComSpeed = settings.COMSpeed;
  capture_.LogFileName = settings.LogFile;
  capture_.TimeStampInterval = settings.LogTimeStamps;
  capture_.OutputFileName = settings.OutputFile;

  SetUpPort(settings.COMDevice, settings.Reconnect);

  // A Windows absolute path copied into a settings file here would name a
  // strange file under AppDir, not the one the user looks at: said once, and
  // that file is left out while capture goes on into the other.
  bool log_data = settings.LogData;
  if (PlatformSettingsRules().backslash_is_separator) {
    if (log_data && IsWindowsAbsolutePath(capture_.LogFileName)) {
      Report("LogFile=" + capture_.LogFileName + " is a Windows path; no capture log in this run");
      log_data = false;
    }
    if (IsWindowsAbsolutePath(capture_.OutputFileName)) {
      Report("OutputFile=" + capture_.OutputFileName +
             " is a Windows path; no latest-line file in this run");
      capture_.OutputFileName.clear();
    }
  }

  capture_.LogText.SetReporter([this](const LogReport& report) { Report(report.text); });
  LogOpen(capture_, log_data, environment_.files, UserDateTimeSeparators());
}

void TForm1::SetUpPort(const std::string& device_template, bool reconnect) {
  VaComm1.Reconnect = reconnect;
  try {
    VaComm1.UserBaudrate = ComSpeed;
    VaComm1.PortNum = ComPort;
    VaComm1.DeviceName = DeviceNameTemplate(ComPort);
    VaComm1.DevicePathTemplate = device_template;
    VaComm1.OpenPort();
  } catch (const std::exception& failure) {
    // The box names the port as the user configured it; the reason (a
    // missing device, a permission) goes to stderr for whoever can see it.
    std::fprintf(stderr, "%s: %s\n", application_.Title().c_str(), failure.what());
    std::fflush(stderr);
    application_.desktop().Boxes().ShowMessage(
        application_.Title(), "Cannot open the serial port (COM" + std::to_string(ComPort) + ")");
    // Ending with 0 would tell a service manager that all went well.
    application_.ExitCode = 1;
    application_.Terminate();
  }
}

void TForm1::VaComm1RxChar(TVaComm& /*Sender*/, std::int32_t /*Count*/) {
  // Whatever waits now, which may be more than Count or nothing at all.
  const std::string chunk = VaComm1.ReadWaitingText();
  receive_path_.Arrive(capture_, chunk);
}

std::string TForm1::PortLabel() const {
  const std::string name = "COM" + std::to_string(ComPort);
  const std::string device = VaComm1.DevicePath();
  return device.empty() || device == name ? name : name + " (" + device + ")";
}

void TForm1::ReportPort(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", application_.Title().c_str(), text.c_str());
  std::fflush(stderr);
}

void TForm1::VaComm1PortLost(TVaComm& Sender, const std::string& Reason) {
  // No box: nobody may be there to click it, and capture must come back by
  // itself. The tip tells whoever looks.
  ReportPort(
      PortLabel() + " disconnected (" + Reason + ")" +
      (Sender.Reconnect ? "; it is reopened when it is back" : "; not reopened (Reconnect=0)"));
  if (TarnTray1)
    TarnTray1->SetHint(std::string(kTrayHint) + " - COM" + std::to_string(ComPort) +
                       " disconnected");
}

void TForm1::VaComm1PortBack(TVaComm& /*Sender*/) {
  // The first arrival after the gap gets a header, so the log shows where
  // the gap was.
  capture_.NextStampTime.reset();
  ReportPort(PortLabel() + " reconnected");
  if (TarnTray1) TarnTray1->SetHint(kTrayHint);
}

void TForm1::VaComm1PortBusy(TVaComm& /*Sender*/, const std::string& Reason) {
  ReportPort(PortLabel() + " is back, but another program has it (" + Reason +
             "); it is opened once it is free");
}

void TForm1::FormClose() {
  if (closed_) return;
  closed_ = true;
  try {
    VaComm1.ClosePort();
  } catch (...) {
    // Closing goes on: the log must still be written out.
  }
  // The newest line reaches its file before the process may end.
  receive_path_.Flush();
  LogClose(capture_);
}

void TForm1::Report(const std::string& text) {
  const std::string& title = application_.Title();
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  // On a desktop the user is told in a box too, from the loop: the report
  // comes from inside an arrival, which a modal box must not hold up.
  if (application_.desktop().Tray() == nullptr) return;
  Desktop& desktop = application_.desktop();
  desktop.Loop().Post(
      [&desktop, title, text] { desktop.Boxes().ShowError(title, ErrorBoxText(text)); });
}

void TForm1::Exit1Click() {
  FormClose();
  application_.Terminate();
}

void TForm1::SessionEnd() { Exit1Click(); }

void TForm1::SessionSave() {
  if (closed_) return;
  receive_path_.Flush();
  LogFlush(capture_);
}

void TForm1::About1Click() { application_.desktop().Boxes().ShowInformation(kAboutText); }

void TForm1::Settings1Click() {
  application_.desktop().Boxes().ShowMessage(application_.Title(), kRestartText);
  application_.desktop().OpenForEditing(SettingsFilePath(capture_.AppDir));
}

}  // namespace scrivlet
