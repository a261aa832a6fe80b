#pragma once
// The program's main window: never shown, it owns the components and the
// capture state, and its handlers are everything the program does.
//
// T-types and `...1` members carry the program's component names, so that a
// handler such as VaComm1RxChar reads as what it is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "capture/reading.h"
#include "capture/receiver.h"
#include "capture/recent_capture.h"
#include "config/profile_reader.h"
#include "publish/reading_publisher.h"
#include "serial/va_comm.h"
#include "shell/application.h"
#include "shell/autostart.h"
#include "shell/exit_codes.h"
#include "shell/main_instance.h"
#include "shell/popup_menu.h"
#include "shell/reporter.h"
#include "shell/status_window.h"
#include "shell/tray_icon.h"
#include "version.h"

namespace scrivlet {

inline constexpr const char* kTrayHint = "Scrivlet v. " SCRIVLET_VERSION;
inline constexpr const char* kAboutText = "Scrivlet\rCopyright (C) 2026 The Scrivlet developers";
inline constexpr const char* kRestartText =
    "Restart of the application is required for any configuration change to take efect";

// What a desktop without a notification area says once at start, so that
// nobody is left with a program they cannot see or end.
// `config_path` is empty unless --config named the settings file.
std::string NoIconNotice(const std::string& config_path);

struct ProgramEnvironment {
  std::string executable_path;  // full path of the running executable
  // Absolute path of the settings file: relative paths in it are under its
  // folder.
  std::string settings_path;
  // What names this instance for the single-copy guard, --quit and --status.
  InstanceKey instance;
  std::vector<std::string> parameters;  // command-line parameters, program name excluded
  FileSystem& files;
  Clock& clock;
};

class TForm1 {
 public:
  // Creates the components in order: serial port, tray icon, single-copy
  // guard, menu. When the guard finds another copy running, nothing more is
  // to be done with the form but to free it.
  TForm1(TApplication& application, const ProgramEnvironment& environment);
  ~TForm1();

  // Components, declared in creation order so they are freed in reverse.
  TVaComm VaComm1;
  std::optional<TTarnTray> TarnTray1;
  std::optional<TMainInstance> MainInstance1;
  TPopupMenu PopupMenu1;

  // The settings as the program uses them. File names are absolute: the
  // settings file's folder (AppDir unless --config names another) went in
  // front of relative ones once, at start.
  std::string AppDir;  // the executable's directory, trailing separator included
  std::string LogFileName;
  std::string OutputFileName;
  std::int32_t ComPort = 0;
  std::int32_t ComSpeed = 0;
  std::int32_t TimeStampInterval = 0;  // ms between log headers; 0 or less: none

  void Exit1Click();
  void Settings1Click();
  void FormCreate();
  void FormClose();
  void VaComm1RxChar(TVaComm& Sender, std::string_view Chunk);
  // The port's device went away, came back, or came back held by another
  // program: one line each, and the tray's tip says whether it captures.
  void VaComm1PortLost(TVaComm& Sender, const std::string& Reason);
  void VaComm1PortBack(TVaComm& Sender);
  void VaComm1PortBusy(TVaComm& Sender, const std::string& Reason);
  void About1Click();
  // Opens the status window, or brings it forward; nothing without a display.
  void Status1Click();
  // Writes or removes this copy's entry in the user's autostart folder.
  void Autostart1Click();

  // What --status prints: the port, whether it captures, the bytes of this
  // run and the two files.
  std::string StatusText() const;
  // The same facts as the status window shows them: with the state's
  // details, the rate, and the files' folders to open.
  StatusPicture StatusPictureNow();

  // The desktop session is ending: take the "Exit" path so that nothing
  // held in memory is lost.
  void SessionEnd();
  // The session may be about to end: everything received so far goes to
  // the disk, and capture goes on.
  void SessionSave();

 private:
  void SetUpPort(const std::string& device_template, bool reconnect);
  void StartPublishing(ProfileReader& profile, const std::string& settings_folder);
  // "COM<n>", with the device it names where that says more.
  std::string PortLabel() const;
  // For a copy started with --config: its instance (the settings file's name
  // without its extension) and port, "scale1 (COM3)"; empty for the copy of
  // the settings beside the executable.
  std::string InstanceLabel() const;
  // The tray's tip: the program's, and the instance where there is one.
  std::string TrayTip() const;
  // What StatusText says; `detailed` adds what only the window shows.
  std::vector<StatusPicture::Fact> StatusFacts(bool detailed) const;
  // The lines go to the publisher, when there is one, and to the status
  // window's model while the window is open; to nobody else.
  void UpdateLineListener();

  TApplication& application_;
  ProgramEnvironment environment_;
  Reporter reporter_;
  // Everything received goes through here to the capture log and the
  // latest-line file (it owns both).
  Receiver receiver_;
  // The newest reading on an MQTT broker, when the settings name one.
  std::unique_ptr<ReadingPublisher> publisher_;
  bool publish_lines_ = false;
  // How a line's reading is found (the setting ValuePattern).
  ReadingRule reading_rule_;
  // What the status window shows; only while it is open, so that capture
  // pays nothing for it otherwise.
  std::unique_ptr<RecentCapture> recent_;
  // Since when the port is away, and why it could not be opened at start.
  std::string port_away_since_;
  std::string open_failure_;
  // Null where the desktop has no per-user autostart (Windows).
  std::optional<AutostartFile> autostart_;
  bool closed_ = false;
};

}  // namespace scrivlet
