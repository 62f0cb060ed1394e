// Program entry of the print server. With a display it runs the windows;
// with "/NOGUI", or when no display is there, it runs headless on Qt's
// offscreen platform (printing and fonts still work that way).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include "app/ServiceStatus.h"
#include "controls/MsgDlgMessageBox.h"
#include "platform/Clock.h"
#include "platform/HeadlessMessageBox.h"
#include "platform/IniFile.h"
#include "platform/ServiceNotifier.h"
#include "platform/qt/QtEventPump.h"
#include "platform/qt/QtPrintService.h"
#include "platform/qt/QtStartup.h"
#include "server/CommandLine.h"
#include "server/InstanceTaken.h"
#include "server/PrintServer.h"
#include "ui/Windows.h"
#include "web/WebServer.h"
#include "web/WebSettings.h"

namespace {

volatile std::sig_atomic_t gStopRequested = 0;
volatile std::sig_atomic_t gReloadRequested = 0;

void OnStopSignal(int) { gStopRequested = 1; }
void OnReloadSignal(int) { gReloadRequested = 1; }

// Without SA_RESTART: a system call that waits is interrupted by the signal
// instead of swallowing it.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // SIGHUP (systemctl reload) rereads the configuration.
  sa.sa_handler = OnReloadSignal;
  sigaction(SIGHUP, &sa, nullptr);
  // A port (a FIFO) or standard error whose reader has gone gives a write
  // error, not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
}

bool DisplayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && std::string(qpa) == "offscreen") return false;
  return (x && *x) || (w && *w);
}

// The display named in the environment may be gone (a service, an ended
// remote session): Qt then falls back to the offscreen platform instead of
// aborting, and the program runs headless.
void AllowOffscreenFallback() {
  QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  if (platforms.isEmpty()) {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    const char* x = std::getenv("DISPLAY");
    if (w && *w) platforms = "wayland";
    if (x && *x) platforms += platforms.isEmpty() ? "xcb" : ";xcb";
  }
  if (!platforms.split(';').contains("offscreen")) platforms += ";offscreen";
  qputenv("QT_QPA_PLATFORM", platforms);
}

// The boundary of the event loop: nothing the server throws from a queued
// call or a timer tick ends the program. What it was is logged if the log
// can take it, else written to standard error.
void ReportUncaught(dkx::PrintServer& server, const std::string& what) {
  try {
    server.log("Unerwarteter Fehler: " + what);
  } catch (...) {
    std::fprintf(stderr, "kor_dkx: %s\n", what.c_str());
  }
}

// Every line of KOR_DKX.LOG, and of Drucken.LOG when /JOBS writes it, also
// goes to standard error (the terminal or the journal).
class EchoLog final : public dkx::ServerObserver {
 public:
  void logLine(const std::string& line) override { dkx::EchoLogLine(line); }
  void errorLogLine(const std::string& line) override { dkx::EchoLogLine(line, true); }
  void jobLogLine(const std::string& line) override { dkx::EchoLogLine(line); }
};

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer before anything is created.
  if (dkx::AnswerInfoOption(argc, argv)) return 0;
  if (int code = 0; dkx::AnswerPasswordOption(argc, argv, &code)) return code;
  // A stop request during start-up is served once the event loop runs.
  CatchStopSignals();

  std::vector<std::string> args(argv + 1, argv + argc);
  const bool noGuiOption = dkx::ParseCommandLine(args).noGui;
  const bool display = DisplayAvailable();
  bool gui = !noGuiOption && display;

  dkx::PrepareQtRuntimeFolder();
  std::unique_ptr<QGuiApplication> app;
  if (gui) {
    AllowOffscreenFallback();
    app = std::make_unique<QApplication>(argc, argv);
    gui = QGuiApplication::platformName() != QLatin1String("offscreen");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("KOR_DKX"));
  dkx::InstallGermanQtTranslations(*app);
  if (gui) static_cast<QApplication*>(app.get())->setQuitOnLastWindowClosed(false);

  dkx::SystemClock clock;
  dkx::QtEventPump pump;
  dkx::QtPrintService printer;
  dkx::PrintServer* serverPtr = nullptr;
  // With windows the library's message dialog; headless a line in the log.
  dkx::MsgDlgMessageBox dialogs;
  dkx::HeadlessMessageBox logged([&serverPtr](const std::string& line) {
    if (serverPtr) serverPtr->log(line);
  });
  dkx::MessageBoxPort& messages = gui ? static_cast<dkx::MessageBoxPort&>(dialogs) : logged;
  dkx::PrintServer server(printer, pump, clock, messages);
  serverPtr = &server;
  pump.onUncaught = [&server](const std::string& what) { ReportUncaught(server, what); };
  EchoLog echo;
  server.addObserver(&echo);
  std::unique_ptr<dkx::ServiceNotifier> service = dkx::MakeServiceNotifier();

  std::unique_ptr<dkx::ui::Windows> windows;
  if (gui) windows = std::make_unique<dkx::ui::Windows>(server, pump);

  try {
    server.start(args);
  } catch (const dkx::InstanceTaken& ex) {
    // Windows or not: a second server for this folder and K= ends at once.
    std::fprintf(stderr, "kor_dkx: %s\n", ex.what());
    return 3;
  } catch (const std::exception& ex) {
    if (!gui) {
      std::fprintf(stderr, "kor_dkx: Start fehlgeschlagen: %s\n", ex.what());
      return 1;
    }
    // With windows the error is shown and the server stays inert.
    messages.error(ex.what());
  }
  if (!gui && !noGuiOption) pump.runGuarded([&] { server.log("Kein Bildschirm verfügbar: Server läuft ohne Fenster"); });
  if (windows) windows->start();
  // The web page runs beside the windows or alone; without it the server
  // runs on.
  std::unique_ptr<dkx::web::WebServer> web;
  std::string pageAddress;
  pump.runGuarded([&] {
    web = std::make_unique<dkx::web::WebServer>(
        server, dkx::web::ReadWebSettings(server.folder().config(), server.configSection()));
    pageAddress = web->start();
  });
  // What an administrator looks for first: which folder, numbers and page.
  if (server.ticking()) pump.runGuarded([&] { server.log(dkx::StartupDetailLine(server, pageAddress)); });

  bool ending = false;
  auto endProgram = [&] {
    if (ending) return;
    ending = true;
    service->Stopping();
    try {
      server.stop();
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "kor_dkx: Konfiguration nicht gespeichert: %s\n", ex.what());
    }
    QCoreApplication::exit(0);
  };
  if (windows) windows->onProgramEnd = endProgram;

  QTimer taskTimer;
  taskTimer.setInterval(500);
  std::string serviceStatus;
  QObject::connect(&taskTimer, &QTimer::timeout, [&] {
    service->Watchdog();
    if (!server.ticking() || ending) return;
    pump.runGuarded([&] { server.tick(); });
    if (server.instanceLost()) {
      endProgram();
      return;
    }
    std::string status = dkx::ServiceStatusLine(server);
    if (status != serviceStatus) service->Status(serviceStatus = status);
  });
  taskTimer.start();
  // Start-up has read the configuration and the timer runs: ready.
  serviceStatus = dkx::ServiceStatusLine(server);
  service->Status(serviceStatus);
  service->Ready();

  // A reload asked for (SIGHUP) is never lost. It runs outside the tick or
  // print request under way, once the server ticks; asked for again before
  // it has read the file, it is the same reload. One that had to wait says
  // so in its line. The web page's settings come from the same reading of
  // the file, and only when the server took it.
  bool reloadQueued = false;
  bool reloadHeld = false;
  auto reloadConfiguration = [&] {
    reloadQueued = false;
    if (ending) return;
    service->Reloading();
    pump.runGuarded([&] {
      const dkx::IniFile ini(server.folder().config());
      if (server.reload(ini, reloadHeld) && web)
        web->takeSettings(dkx::web::ReadWebSettings(ini, server.configSection()));
    });
    reloadHeld = false;
    service->Ready();
    service->Status(serviceStatus = dkx::ServiceStatusLine(server));
  };
  // A signal that came while the server started waited for the start.
  if (gReloadRequested) reloadHeld = true;

  QTimer signalPoll;
  signalPoll.setInterval(100);
  QObject::connect(&signalPoll, &QTimer::timeout, [&] {
    if (gStopRequested) endProgram();
    if (!gReloadRequested || ending) return;
    // Not ticking (a tick under way, or a start that failed with windows
    // open): the request stays until the server ticks.
    if (!server.ticking()) {
      reloadHeld = true;
      return;
    }
    gReloadRequested = 0;
    if (reloadQueued) return;
    reloadQueued = true;
    if (server.working()) reloadHeld = true;
    server.runOutsideWork(reloadConfiguration);
  });
  signalPoll.start();

  return app->exec();
}
