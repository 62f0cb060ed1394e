// The service notifier on libsystemd's sd_notify. Without NOTIFY_SOCKET in
// the environment sd_notify does nothing, so a server started by hand stays
// quiet. The environment is left in place (unset_environment = 0): the
// watchdog check reads it on every tick.
#include <systemd/sd-daemon.h>
#include <time.h>

#include <string>

#include "platform/ServiceNotifier.h"

namespace dkx {

namespace {

class SystemdNotifier : public ServiceNotifier {
 public:
  void Ready() override { sd_notify(0, "READY=1"); }
  void Watchdog() override {
    // sd_watchdog_enabled also checks WATCHDOG_PID, so a child that
    // inherited the variables does not feed its parent's watchdog.
    if (!watchdogChecked_) {
      watchdog_ = sd_watchdog_enabled(0, nullptr) > 0;
      watchdogChecked_ = true;
    }
    if (watchdog_) sd_notify(0, "WATCHDOG=1");
  }
  void Status(const std::string& line) override {
    // One line: the protocol separates assignments by newlines.
    std::string text = line;
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    sd_notify(0, ("STATUS=" + text).c_str());
  }
  void Reloading() override {
    // The time stamp lets a manager that knows reload notifications match
    // this message to its SIGHUP; older ones ignore it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long usec =
        static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    sd_notify(0, ("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec)).c_str());
  }
  void Stopping() override { sd_notify(0, "STOPPING=1"); }

 private:
  bool watchdogChecked_ = false;
  bool watchdog_ = false;
};

}  // namespace

std::unique_ptr<ServiceNotifier> MakeServiceNotifier() { return std::make_unique<SystemdNotifier>(); }

}  // namespace dkx
