#pragma once
// The overview of the eight slots as the page shows it without a login:
// JSON for the page (/api/status, and a slot's row after an action) and the
// same figures as metrics text (/metrics). Read from the server's view only.
#include <QByteArray>
#include <QJsonObject>

namespace dkx {
class PrintServer;
}

namespace dkx::web {

// Slot n as the overview draws it: head, state and its colours, printer
// and the printers to choose from, the first jobs of its list.
QJsonObject SlotJson(const PrintServer& server, int n);
// The caption, the instance, the seconds since the last tick and the slots.
QJsonObject OverviewJson(const PrintServer& server);
// Jobs, outputs, errors and states of every slot in the text format metrics
// collectors read.
QByteArray MetricsText(const PrintServer& server);

}  // namespace dkx::web
