/*
 * Renders the server's eight slots in two forms, as JSON objects and as metrics text. Both take
 * the state words from StateName and the tick's age from SecondsSinceTick, so the two forms agree.
 * Nothing is kept between calls: each call reads the server anew, with slot numbers from 1 to 8.
 */
#include "web/Overview.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <QJsonArray>
#include <QString>

#include "server/PrintServer.h"

namespace dkx::web {

namespace {

// Bounds the names sent per slot, not the count: with 800 jobs the page gets 500 names and a
// jobCount of 800.
constexpr int kMaxListedJobs = 500;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The words are part of the JSON and of the metric labels, so changing one changes both. Paused
// reads "stopped", which keeps it apart from the separate "paused" field. The switch has no
// default, so a compiler can warn of an enumerator left out; the last return catches a value
// outside the enum.
QString StateName(SlotState s) {
  switch (s) {
    case SlotState::Check: return QStringLiteral("check");
    case SlotState::NotUsed: return QStringLiteral("notused");
    case SlotState::Unknown: return QStringLiteral("unknown");
    case SlotState::Printing: return QStringLiteral("printing");
    case SlotState::Waiting: return QStringLiteral("waiting");
    case SlotState::Error: return QStringLiteral("error");
    case SlotState::Paused: return QStringLiteral("stopped");
  }
  return QStringLiteral("unknown");
}

// The states that get a metrics line. A new SlotState has to be added here as well as in
// StateName, or its slot would show 0 for every listed state.
constexpr SlotState kStates[] = {SlotState::Check,   SlotState::NotUsed, SlotState::Unknown, SlotState::Printing,
                                 SlotState::Waiting, SlotState::Error,   SlotState::Paused};

// "#rrggbb"; the system colour of buttons is given as the usual button face.
QString CssColor(TColor c) {
  if (c < 0) return QStringLiteral("#f0f0f0");
  // Each part is padded to two hex digits, as CSS needs six in all: red 255, green 8, blue 0 give
  // "#ff0800".
  return QStringLiteral("#%1%2%3")
      .arg(RedOf(c), 2, 16, QLatin1Char('0'))
      .arg(GreenOf(c), 2, 16, QLatin1Char('0'))
      .arg(BlueOf(c), 2, 16, QLatin1Char('0'));
}

// n is the slot's position, not always the number shown: when numbering does not start at 1, the
// server's label is used. Otherwise slot 3 reads "Netzdrucker  3", with two spaces.
QString SlotHead(const PrintServer& server, int n) {
  return Q(server.firstSlotNumber() != 1 ? "Netzdrucker " + server.slotLabel(n) : "Netzdrucker  " + std::to_string(n));
}

// A last tick of 0 means there was none, told apart from "just now" by -1. The times count in
// days, hence 86400: a difference of 0.0005 is 43.2 seconds. A clock set back would give a
// negative age, which is raised to 0 so that it cannot pass for -1.
double SecondsSinceTick(const PrintServer& server) {
  if (server.lastTick() == 0) return -1;
  return std::max(0.0, (server.clock().now() - server.lastTick()) * 86400.0);
}

// Escapes what would end the quoted label value or its line too early: a"b becomes a\"b, and a
// line feed becomes a backslash and an n.
QByteArray MetricLabelValue(const std::string& s) {
  QByteArray out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

QJsonObject SlotJson(const PrintServer& server, int n) {
  const Slot& s = server.slot(n);
  QJsonArray printers;
  for (const auto& p : s.printerChoices) printers.append(Q(p));
  QJsonArray jobs;
  for (std::size_t i = 0; i < s.jobs.size() && i < kMaxListedJobs; ++i) jobs.append(Q(s.jobs[i]));
  // The counts are cast because QJsonValue has no constructor for std::size_t.
  return {{"n", n},
          {"head", SlotHead(server, n)},
          {"state", StateName(s.state)},
          {"statusText", Q(s.statusText)},
          {"statusFont", CssColor(s.statusFont)},
          {"statusColor", CssColor(s.statusColor)},
          {"printer", Q(s.printer)},
          {"printers", printers},
          {"jobs", jobs},
          {"jobCount", static_cast<qint64>(s.jobs.size())},
          {"jobsWithoutPrinter", static_cast<qint64>(s.jobsWithoutPrinter)},
          {"paused", s.paused}};
}

QJsonObject OverviewJson(const PrintServer& server) {
  QJsonArray slotList;
  for (int n = 1; n <= 8; ++n) slotList.append(SlotJson(server, n));
  return {{"caption", Q(server.caption())},
          {"instance", Q(server.instanceName())},
          {"secondsSinceTick", SecondsSinceTick(server)},
          {"slots", slotList}};
}

// The text format wants a family's HELP and TYPE lines first and its samples together, so each
// family has its own loop over the slots instead of one loop writing all families.
QByteArray MetricsText(const PrintServer& server) {
  QByteArray m;
  auto family = [&m](const char* name, const char* type, const char* help) {
    m += QByteArray("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  // The label pair that tells the slots' series apart; it carries the server's label, not the
  // position n.
  auto slot = [&server](int n) { return QByteArray("slot=\"") + MetricLabelValue(server.slotLabel(n)) + "\""; };

  family("drukkomat_jobs_waiting", "gauge", "Jobs listed in the slot's job list.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_jobs_waiting{" + slot(n) + "} " + QByteArray::number(server.slot(n).jobs.size()) + "\n";

  family("drukkomat_jobs_without_printer", "gauge", "Job files waiting for a slot that has no usable printer.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_jobs_without_printer{" + slot(n) + "} " + QByteArray::number(server.slot(n).jobsWithoutPrinter) +
         "\n";

  family("drukkomat_jobs_output_total", "counter", "Jobs output since the start, by slot and output path.");
  for (int n = 1; n <= 8; ++n) {
    const SlotCounters& c = server.slot(n).counters;
    // All four paths are written even at 0, so a series exists before its first job: 8 slots by 4
    // paths make 32 lines.
    const std::pair<const char*, std::uint64_t> paths[] = {
        {"printer", c.printer}, {"pdf", c.pdf}, {"mail", c.mail}, {"port", c.port}};
    for (const auto& [path, count] : paths)
      m += "drukkomat_jobs_output_total{" + slot(n) + ",path=\"" + path + "\"} " + QByteArray::number(count) + "\n";
  }

  family("drukkomat_errors_total", "counter", "Print requests that left their job for another try.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_errors_total{" + slot(n) + "} " + QByteArray::number(server.slot(n).counters.errors) + "\n";

  // Each slot gets one line per state, 7 in all, with 1 on the line that matches.
  family("drukkomat_slot_state", "gauge", "1 for the slot's current state, 0 for the others.");
  for (int n = 1; n <= 8; ++n)
    for (SlotState st : kStates)
      m += "drukkomat_slot_state{" + slot(n) + ",state=\"" + StateName(st).toLatin1() + "\"} " +
           (server.slot(n).state == st ? "1" : "0") + "\n";

  family("drukkomat_slot_paused", "gauge", "1 while the slot is paused.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_slot_paused{" + slot(n) + "} " + (server.slot(n).paused ? "1" : "0") + "\n";

  family("drukkomat_seconds_since_last_tick", "gauge", "Seconds since the scheduler last ran (-1 before its first run).");
  // Fixed notation with three decimals; before the first tick the line ends in -1.000.
  m += "drukkomat_seconds_since_last_tick " + QByteArray::number(SecondsSinceTick(server), 'f', 3) + "\n";

  return m;
}

}  // namespace dkx::web
