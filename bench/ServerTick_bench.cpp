// CPU time of one scheduler tick in steady operation: eight active slots,
// 100 listed jobs, 1,000 unrelated files in the job folder. The server must
// idle quietly: the target is well under 5 ms per tick.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/EventPump.h"
#include "platform/MessageBoxPort.h"
#include "platform/PrintService.h"
#include "server/PrintServer.h"

namespace {

// An empty printer list; selecting a printer or asking for a canvas throws PrintError, and the
// other calls do nothing or return fixed values.
class NoPrinters : public dkx::PrintService {
 public:
  const std::vector<std::string>& printers() override { return none_; }
  void selectPrinter(int) override { throw dkx::PrintError("kein Standarddrucker"); }
  std::string currentPrinter() const override { return {}; }
  void resetToDefaults() override {}
  std::optional<int> copies() override { return std::nullopt; }
  int printableWidthMm() override { return 210; }
  int printableHeightMm() override { return 297; }
  std::vector<dkx::PaperTray> paperTrays() override { return {}; }
  std::vector<dkx::PaperTray> paperTraysOf(const std::string&) override { return {}; }
  void setTitle(const std::string&) override {}
  void beginDoc() override {}
  dkx::Canvas& canvas() override { throw dkx::PrintError("kein Dokument"); }
  void newPage() override {}
  void endDoc() override {}
  void abortDoc() override {}
  bool printing() const override { return false; }

 private:
  std::vector<std::string> none_;
};

// Posted functions are dropped and not run, so the timing holds the work done inside tick() and
// nothing deferred from it.
class IdlePump : public dkx::EventPump {
 public:
  void processMessages() override {}
  void post(std::function<void()>) override {}
};

// Swallows messages and answers yes to each question, so no dialog can hold up the run.
class Silent : public dkx::MessageBoxPort {
 public:
  void error(const std::string&) override {}
  void information(const std::string&) override {}
  bool question(const std::string&) override { return true; }
  void beep() override {}
};

void Write(const std::filesystem::path& p, std::size_t bytes) {
  std::ofstream f(p, std::ios::binary);
  f << std::string(bytes, 'x');
}

// Builds the folder, lets the server list its jobs untimed, then times ticks over a folder that
// the benchmark no longer changes.
void BM_TickEightSlots(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id keeps simultaneous runs out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("dkxbench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "DruJobs");
  {
    // The inner scope closes the file, so its text is on disk before the server starts.
    std::ofstream ini(dir / "KOR_DKX.INI");
    ini << "[Konfiguration-1]\r\n";
    for (int n = 1; n <= 8; ++n) ini << "ND-" << n << "=KORVAL PDF-Drucker\r\n";
  }
  for (int i = 0; i < 1000; ++i) Write(dir / "DruJobs" / ("OTHER" + std::to_string(i) + ".dat"), 100);
  // The extension i % 8 + 1 spreads the jobs over the slots: SPL1000.1 to SPL1007.8, then
  // SPL1008.1 again. Slots 1 to 4 get 13 jobs each, slots 5 to 8 get 12.
  for (int i = 0; i < 100; ++i) Write(dir / "DruJobs" / ("SPL" + std::to_string(1000 + i) + "." + std::to_string(i % 8 + 1)), 200);

  fs::path old = fs::current_path();
  // The server is given no path, so the working directory must be the scratch folder before it is
  // constructed.
  fs::current_path(dir);
  NoPrinters printer;
  IdlePump pump;
  dkx::SystemClock clock;
  Silent messages;
  {
    // The server holds on to objects declared outside this scope and is destroyed before the old
    // directory is restored and the scratch folder deleted.
    dkx::PrintServer server(printer, pump, clock, messages);
    server.start({});
    // Every slot paused: ticks scan but start nothing, like steady idling.
    for (int n = 1; n <= 8; ++n) server.setPaused(n, true);
    // These two untimed scans get the jobs listed, so the loop measures repeat scans only.
    server.tick();
    server.tick();
    std::size_t listed = 0;
    for (int n = 1; n <= 8; ++n) listed += server.slot(n).jobs.size();
    // Any sum but 4 * 13 + 4 * 12 = 100 means the ticks would measure some other load, so the
    // benchmark reports an error.
    if (listed != 100) state.SkipWithError("the jobs were not listed");
    for (auto _ : state) server.tick();
  }
  fs::current_path(old);
  fs::remove_all(dir);
}
// Counts the CPU time of the whole process, including threads other than the one calling tick().
BENCHMARK(BM_TickEightSlots)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
