#pragma once
// The server of the window tests and the screenshot tool: the real server
// with its parts reachable, so a test can scan a slot's jobs, show an error
// on a slot or save the configuration without waiting for ticks.
#include "server/JobFolder.h"
#include "server/PrintServer.h"
#include "server/Scheduler.h"
#include "server/SlotTable.h"

namespace dkx::test {

class UiTestServer : public PrintServer {
 public:
  using PrintServer::PrintServer;
  using PrintServer::jobFolder;
  using PrintServer::scheduler;
  using PrintServer::slotTable;
};

}  // namespace dkx::test
