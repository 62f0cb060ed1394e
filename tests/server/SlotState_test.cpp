// Slot states: evaluation, the label, the printer change.
#include "platform/IniFile.h"
#include "server/ServerFixture.h"

namespace dkx::test {
namespace {

// These tests check how a slot's state, status text and colours follow from its printer name,
// pause flag and error, and what a printer change sets off. The fixture starts a server with one
// fake printer and an empty configuration. Calls on the slot table change only the slot, while the
// server's own choosePrinter also saves the configuration.
class SlotStateTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Has to come before start(), which builds the printer choices from this list.
    printer = FakePrintService({{"Laser Büro", 200, 287, 1, {}}}, 0);
    start("");
  }
};

// Installed printers match in any case, so "laser büro" is found. The special names need their
// exact spelling: "korval pdf-drucker" and "net use LPT1" stay unknown, yet "Net Use XYZ" is
// accepted without a port.
TEST_F(SlotStateTest, EvaluationFollowsNamePauseAndErrors) {
  struct Case {
    const char* name;
    bool paused;
    bool error;
    SlotState state;
    const char* text;
    TColor font, back;
  } cases[] = {
      {"Bitte Drucker auswählen", false, false, SlotState::NotUsed, "nicht benutzt", clRed, clBtnFace},
      {"", false, false, SlotState::Unknown, "Drucker-Name unbekannt", clRed, clBtnFace},
      {"Gibt es nicht", false, false, SlotState::Unknown, "Drucker-Name unbekannt", clRed, clBtnFace},
      {"net use LPT1", false, false, SlotState::Unknown, "Drucker-Name unbekannt", clRed, clBtnFace},
      {"Net Use XYZ", false, false, SlotState::Waiting, "warte auf Druckjob", clGreen, clBtnFace},
      {"laser büro", false, false, SlotState::Waiting, "warte auf Druckjob", clGreen, clBtnFace},
      {"KORVAL PDF-Drucker", true, false, SlotState::Paused, "angehalten", 1556200, clBtnFace},
      {"KORVAL Email-Versand", false, true, SlotState::Error, "Fehlertext", clYellow, clRed},
      {"korval pdf-drucker", false, false, SlotState::Unknown, "Drucker-Name unbekannt", clRed, clBtnFace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotTable& slots = server->slotTable();
    const Slot& s = slots[3];
    slots.choosePrinter(3, c.name);
    // Written in every round because all rows share slot 3; otherwise the pause would carry over
    // into the error row.
    slots.setPaused(3, c.paused);
    if (c.error) slots.showError(3, "Fehlertext");
    // Check asks for an evaluation and is not itself the resulting state. An error shown before it
    // must survive with its text.
    slots.setState(3, SlotState::Check);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.statusText, c.text);
    EXPECT_EQ(s.statusFont, c.font);
    EXPECT_EQ(s.statusColor, c.back);
  }
}

// Slots run from 1 to 8, so 9 falls outside and the state lands on slot 1.
TEST_F(SlotStateTest, WrongSlotNumbersAreLoggedAndTakenAsSlotOne) {
  server->slotTable().setState(9, SlotState::Printing);
  EXPECT_TRUE(logHas("Falsche Drucker-Nr. bei SetStatus (9)"));
  EXPECT_EQ(server->slot(1).state, SlotState::Printing);
}

TEST_F(SlotStateTest, EveryKeystrokeOfAPrinterChangeCounts) {
  const std::string name = "Laser Büro";
  std::string typed;
  SlotChanges changes;
  server->addObserver(&changes);
  // Steps through bytes, not characters: in UTF-8 the "ü" takes two, giving 11 changes and 22
  // notifications.
  for (std::size_t i = 0; i < name.size(); ++i) {
    typed += name[i];
    server->choosePrinter(2, typed);
  }
  // The observer is a local variable, but the server belongs to the fixture and outlives it.
  server->removeObserver(&changes);
  std::string log = mainLog();
  std::size_t lines = 0;
  for (auto p = log.find("Anderen Drucker gewählt: "); p != std::string::npos;
       p = log.find("Anderen Drucker gewählt: ", p + 1))
    ++lines;
  EXPECT_EQ(lines, name.size());
  EXPECT_TRUE(logHas("Anderen Drucker gewählt: Laser Büro [ND2]"));
  EXPECT_EQ(server->slot(2).state, SlotState::Waiting);
  // Saved with every change, not only at the end.
  EXPECT_FALSE(server->slotTable().changed());
  EXPECT_EQ(IniFile(server->folder().config()).readString("Konfiguration-1", "ND-2", ""), "Laser Büro");
  EXPECT_TRUE(server->slot(2).pageSizeChanged);
  // Per keystroke the window hears of the slot twice: from the status
  // evaluation and from the name change.
  EXPECT_EQ(changes.count[2], 2 * static_cast<int>(name.size()));
}

// "LPT" in any case followed by a digit is enough, wherever it stands in the name; even 0 counts.
TEST_F(SlotStateTest, DosModeNeedsAPortDigit) {
  struct Case {
    const char* name;
    bool possible;
  } cases[] = {{"Net Use LPT3", true}, {"Kasse an lpt2", true}, {"Net Use LPT0", true},
               {"Net Use LPT", false}, {"LPTX", false},         {"Laser", false}};
  for (const Case& c : cases) {
    server->slotTable().choosePrinter(4, c.name);
    EXPECT_EQ(server->dosModePossible(4), c.possible) << c.name;
  }
  // Changing to a name without a port clears DOS mode.
  server->choosePrinter(4, "Net Use LPT3");
  SlotSettings dos = server->slot(4).settings;
  dos.dosMode = true;
  server->updateSlotSettings(4, dos, server->slot(4).tray);
  // Without this the final check could pass on a mode that was never on.
  ASSERT_TRUE(server->slot(4).settings.dosMode);
  server->choosePrinter(4, "KORVAL PDF-Drucker");
  EXPECT_FALSE(server->slot(4).settings.dosMode);
}

}  // namespace
}  // namespace dkx::test
