// Slot states: evaluation, the label, the printer change.
#include "server/ServerFixture.h"

namespace dkx::test {
namespace {

// Runs the server against a printer list of a single entry, so each name in the cases below either
// matches that entry, is one the server knows by itself, or is unknown.
class StatusTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The list is in place before start(), so the server already has it when it comes up.
    printer = FakePrintService({{"Laser Büro", 200, 287, 1, {}}}, 0);
    start("");
  }
};

// The names pin down how case counts: "laser büro" still finds the installed "Laser Büro", while
// "net use LPT1" and "korval pdf-drucker" stay unknown because those names must be spelled
// exactly.
TEST_F(StatusTest, EvaluationFollowsNamePauseAndErrors) {
  struct Case {
    const char* name;
    bool paused;
    int errCount;
    ND_StatusType state;
    const char* text;
    TColor font, back;
  } cases[] = {
      {"Bitte Drucker auswählen", false, 0, ndNotUsed, "nicht benutzt", clRed, clBtnFace},
      {"", false, 0, ndUnknown, "Drucker-Name unbekannt", clRed, clBtnFace},
      {"Gibt es nicht", false, 0, ndUnknown, "Drucker-Name unbekannt", clRed, clBtnFace},
      {"net use LPT1", false, 0, ndUnknown, "Drucker-Name unbekannt", clRed, clBtnFace},
      {"Net Use XYZ", false, 0, ndWaiting, "warte auf Druckjob", clGreen, clBtnFace},
      {"laser büro", false, 0, ndWaiting, "warte auf Druckjob", clGreen, clBtnFace},
      {"KORVAL PDF-Drucker", true, 0, ndStoped, "angehalten", 1556200, clBtnFace},
      {"KORVAL Email-Versand", false, 5, ndError, "Fehlertext", clYellow, clRed},
      {"korval pdf-drucker", false, 0, ndUnknown, "Drucker-Name unbekannt", clRed, clBtnFace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNetzdrucker& s = form->ND[3];
    // All cases share slot 3, so each one sets every input again and nothing carries over from the
    // case before.
    s.Drucker = c.name;
    s.DruPause = c.paused;
    s.ErrCount = c.errCount;
    s.ErrMsg = "Fehlertext";
    // ndCheck asks for an evaluation; the slot ends up with the state that was worked out, not
    // with ndCheck itself.
    form->SetStatus(3, ndCheck);
    EXPECT_EQ(s.Status, c.state);
    EXPECT_EQ(s.StatusText, c.text);
    EXPECT_EQ(s.StatusFont, c.font);
    EXPECT_EQ(s.StatusColor, c.back);
  }
}

TEST_F(StatusTest, WrongSlotNumbersAreLoggedAndTakenAsSlotOne) {
  form->SetStatus(9, ndPrinting);
  EXPECT_TRUE(logHas("Falsche Drucker-Nr. bei SetStatus (9)"));
  EXPECT_EQ(form->ND[1].Status, ndPrinting);
}

// The loop goes by bytes, not characters: in UTF-8 the "ü" takes two, so the ten letters make 11
// changes, one of them ending in half a character. That gives 11 log lines and 22 notifications.
TEST_F(StatusTest, EveryKeystrokeOfAPrinterChangeCounts) {
  const std::string name = "Laser Büro";
  std::string typed;
  int changes = 0;
  // The comparison adds 1 for slot 2 and 0 for another slot.
  form->onSlotChanged = [&](int n) { changes += n == 2; };
  for (std::size_t i = 0; i < name.size(); ++i) {
    typed += name[i];
    form->coDruckerChange(2, typed);
  }
  std::string log = mainLog();
  std::size_t lines = 0;
  // The search goes on one byte behind each hit, so an entry is counted once.
  for (auto p = log.find("Anderen Drucker gewählt: "); p != std::string::npos;
       p = log.find("Anderen Drucker gewählt: ", p + 1))
    ++lines;
  EXPECT_EQ(lines, name.size());
  EXPECT_TRUE(logHas("Anderen Drucker gewählt: Laser Büro [ND2]"));
  EXPECT_EQ(form->ND[2].Status, ndWaiting);
  EXPECT_TRUE(form->CFG_Changed);
  EXPECT_TRUE(form->ND[2].PageSize_Changed);
  // Per keystroke the window hears of the slot twice: from the status
  // evaluation and from the name change.
  EXPECT_EQ(changes, 2 * static_cast<int>(name.size()));
}

// The port may stand anywhere in the name and in either case, and 0 passes as a digit; "LPT" alone
// or followed by a letter does not.
TEST_F(StatusTest, DosModeNeedsAPortDigit) {
  struct Case {
    const char* name;
    bool possible;
  } cases[] = {{"Net Use LPT3", true}, {"Kasse an lpt2", true}, {"Net Use LPT0", true},
               {"Net Use LPT", false}, {"LPTX", false},         {"Laser", false}};
  for (const Case& c : cases) {
    form->ND[4].Drucker = c.name;
    EXPECT_EQ(form->DOSMode_moeglich(4), c.possible) << c.name;
  }
  // Changing to a name without a port clears DOS mode.
  form->ND[4].DruTyp = true;
  form->coDruckerChange(4, "KORVAL PDF-Drucker");
  EXPECT_FALSE(form->ND[4].DruTyp);
}

}  // namespace
}  // namespace dkx::test
