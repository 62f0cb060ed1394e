#pragma once
// Tells the service manager how the server is doing: ready after start-up,
// alive on every timer tick, a one-line status, and stopping at the end.
//
// Under systemd the adapter sends the notification datagrams (READY=1,
// WATCHDOG=1, STATUS=..., RELOADING=1, STOPPING=1) to the socket named by NOTIFY_SOCKET;
// a program not started that way sends nothing. Builds without libsystemd,
// and other systems, get the silent notifier. The owner of a notifier keeps
// it for the whole run; calls come from the one server thread.
#include <memory>
#include <string>

namespace dkx {

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // Start-up is complete: configuration read, timer running.
  virtual void Ready() = 0;
  // The event loop is alive. Sent only when the manager asked for it.
  virtual void Watchdog() = 0;
  // A one-line summary the manager shows (systemctl status).
  virtual void Status(const std::string& line) = 0;
  // The configuration is being read again; Ready() follows when it is done.
  virtual void Reloading() = 0;
  // The program has begun to end.
  virtual void Stopping() = 0;
};

class SilentServiceNotifier : public ServiceNotifier {
 public:
  void Ready() override {}
  void Watchdog() override {}
  void Status(const std::string&) override {}
  void Reloading() override {}
  void Stopping() override {}
};

// The notifier of this build: the systemd adapter when built with
// libsystemd, the silent one otherwise.
std::unique_ptr<ServiceNotifier> MakeServiceNotifier();

}  // namespace dkx
