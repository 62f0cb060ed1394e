/*
 * Checks the message dialog from its pure helpers up to its callers. Text splitting and button
 * layout are tested as plain functions, then forms filled by Setup are inspected directly, and
 * finally MsgDlg, MsgDlgEx and the message box adapter are run as real modal calls. Those modal
 * calls block, so a callback that reads the dialog and closes it has to be registered before the
 * call. The support line is shared library state, which is why the tests that set it do so through
 * a guard object that restores it.
 */
#include "controls/KorFormMsgDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "ControlsTestApp.h"
#include "controls/AnsiText.h"
#include "controls/KorVCLLabels.h"
#include "controls/MsgDlgMessageBox.h"

namespace dkx {
namespace {

// A bar ends a line instead of only separating two: "a|" gives one line, while a leading or
// doubled bar gives an empty one. Empty text still gives one empty line.
TEST(MsgDlgLinesTest, SplitAtBars) {
  struct Case {
    const char* text;
    std::vector<QString> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"a|b", {"a", "b"}},
      {"a|", {"a"}},
      {"|a", {"", "a"}},
      {"a||b", {"a", "", "b"}},
      {"||Es wurde noch keine Liste für Dateien erzeugt.|Kopiervorgang wurde abgebrochen.",
       {"", "", QString::fromUtf8("Es wurde noch keine Liste für Dateien erzeugt."),
        "Kopiervorgang wurde abgebrochen."}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitMessageLines(QString::fromUtf8(c.text)), c.lines) << c.text;
}

// The gaps left, right and between the buttons are equal and rounded down. For three buttons of
// 121 the rest is 545 - 363 = 182, and 182 / 4 gives 45, so the lefts are 45, 45 + 121 + 45 = 211
// and 211 + 166 = 377.
TEST(MsgDlgLayoutTest, ButtonRowsOn545Pixels) {
  struct Case {
    int n, width;
    std::vector<int> lefts;
  };
  const Case cases[] = {
      {1, 150, {197}},
      {2, 150, {81, 312}},
      {3, 121, {45, 211, 377}},
      {4, 99, {29, 157, 285, 413}},
  };
  for (const Case& c : cases) {
    const TButtonRow row = LayoutButtons(545, c.n);
    EXPECT_EQ(row.Width, c.width) << c.n;
    EXPECT_EQ(row.Lefts, c.lefts) << c.n;
  }
}

class MsgDlgTest : public ::testing::Test {
 protected:
  // Qt widgets need an application object before the first one is built, so tests that create a
  // form use this fixture; the plain TEST cases here create no widgets.
  void SetUp() override { test::ControlsApp(); }
};

// Reads the palette, not painted pixels, so it also works on a form that was never shown.
QColor Bg(QWidget* w) { return w->palette().color(QPalette::Window); }

// Sets the library's support line for one test and takes it back after.
class SupportLineFor {
 public:
  // old_ is initialised before the body runs, so it holds the earlier line and not the new one.
  // The destructor also runs when an ASSERT leaves the test early, so the setting does not leak
  // into later tests.
  explicit SupportLineFor(const std::string& text) : old_(SupportLine()) { SetSupportLine(text); }
  ~SupportLineFor() { SetSupportLine(old_); }

 private:
  std::string old_;
};

TEST_F(MsgDlgTest, KindsCaptionsColoursSymbols) {
  // A line is set for all four kinds, so its absence for kinds 0 to 2 comes from the kind and not
  // from an empty setting.
  const SupportLineFor support("Hilfe: Servicedesk Nord, Tel. 0421 555 0100");
  struct Case {
    std::uint8_t kind;
    const char* caption;
    QColor background, bar, text;
    int symbol;  // 0 info, 1 question, 2 error
    bool hotline;
  };
  const QColor red(255, 89, 89), redBar(255, 0, 0), blue(157, 157, 255), blueBar(0, 0, 232);
  const Case cases[] = {
      {0, "Hinweis", blue, blueBar, QColor(0, 0, 255), 0, false},
      {1, "Frage", blue, blueBar, QColor(0, 0, 255), 1, false},
      {2, "Warnung", red, redBar, QColor(255, 255, 255), 2, false},
      {3, "Fehler", red, redBar, QColor(255, 255, 255), 2, true},
  };
  for (const Case& c : cases) {
    TKorMsgDlgForm form;
    form.Setup(c.kind, "Kopf", "Zeile", {sbOK}, sbNone);
    // isVisible is false for children of a window that is not shown, so the symbol and hotline
    // checks below need this call.
    form.show();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(Bg(&form), c.background);
    EXPECT_EQ(Bg(form.Panel1), c.bar);
    EXPECT_EQ(Bg(form.Panel2), c.bar);
    EXPECT_EQ(form.meInfoText->palette().color(QPalette::Base), c.background);
    EXPECT_EQ(form.meInfoText->palette().color(QPalette::Text), c.text);
    EXPECT_EQ(form.Image_Info->isVisible(), c.symbol == 0);
    EXPECT_EQ(form.Image_Frage->isVisible(), c.symbol == 1);
    EXPECT_EQ(form.Image_Fehler->isVisible(), c.symbol == 2);
    EXPECT_EQ(form.LbHotline->isVisible(), c.hotline);
    if (c.hotline) {
      EXPECT_EQ(form.LbHotline->text(), QStringLiteral("Hilfe: Servicedesk Nord, Tel. 0421 555 0100"));
    }
    EXPECT_EQ(form.LbHeadline->text(), QStringLiteral("Kopf"));
    EXPECT_EQ(form.size(), QSize(545, 310));
    // The button panel fills the bottom edge: 310 - 53 = 257.
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 257, 545, 53));
  }
  TKorMsgDlgForm other;
  // Setup accepts a kind outside 0 to 3 and an empty button set; MsgDlg instead refuses such
  // kinds, see UnknownKindShowsNothing.
  other.Setup(9, "", "", {}, sbNone);
  EXPECT_EQ(other.windowTitle(), QStringLiteral("Hinweis")) << "unknown kind keeps the design caption";
  EXPECT_EQ(Bg(&other), QColor(157, 157, 255));
}

TEST_F(MsgDlgTest, SupportLineOnlyWhenTheProgramGaveOne) {
  // Nothing set (the default): no kind shows a support line, not even an
  // error, and nothing of a made-up one is anywhere in the window.
  ASSERT_EQ(SupportLine(), "");
  for (std::uint8_t kind : {0, 1, 2, 3}) {
    TKorMsgDlgForm form;
    form.Setup(kind, "Dateifehler", "Zeile", {sbOK}, sbNone);
    form.show();
    EXPECT_FALSE(form.LbHotline->isVisible()) << int(kind);
    EXPECT_TRUE(form.LbHotline->text().isEmpty()) << int(kind);
  }
  // Set, then taken away again: each window shows what is set when it is made.
  {
    // The inner scope puts the empty line back before the next form is built.
    const SupportLineFor support("Hotline Lager: 030 987 65 43");
    TKorMsgDlgForm form;
    form.Setup(3, "Dateifehler", "Zeile", {sbOK}, sbNone);
    form.show();
    EXPECT_TRUE(form.LbHotline->isVisible());
    EXPECT_EQ(form.LbHotline->text(), QStringLiteral("Hotline Lager: 030 987 65 43"));
  }
  TKorMsgDlgForm after;
  after.Setup(3, "Dateifehler", "Zeile", {sbOK}, sbNone);
  after.show();
  EXPECT_FALSE(after.LbHotline->isVisible());
}

// The order of the buttons is fixed and does not follow the order in the braces: {sbNo, sbYes}
// shows Yes first. Four is the limit, so of the six requested in the last case No and All are
// dropped.
TEST_F(MsgDlgTest, OneToFourButtons) {
  struct Case {
    TBtnSet buttons;
    std::vector<TBtnStandard> kinds;
    std::vector<QRect> geometry;
  };
  const Case cases[] = {
      {{sbOK}, {sbOK}, {QRect(197, 9, 150, 37)}},
      {{sbNo, sbYes}, {sbYes, sbNo}, {QRect(81, 9, 150, 37), QRect(312, 9, 150, 37)}},
      {{sbRetry, sbCancel, sbIgnore},
       {sbCancel, sbRetry, sbIgnore},
       {QRect(45, 9, 121, 37), QRect(211, 9, 121, 37), QRect(377, 9, 121, 37)}},
      {{sbAll, sbOK, sbCancel, sbHelp, sbYes, sbNo},
       {sbOK, sbCancel, sbHelp, sbYes},
       {QRect(29, 9, 99, 37), QRect(157, 9, 99, 37), QRect(285, 9, 99, 37), QRect(413, 9, 99, 37)}},
  };
  for (const Case& c : cases) {
    TKorMsgDlgForm form;
    form.Setup(0, "x", "y", c.buttons, sbNone);
    // Must be an ASSERT, because the loop indexes Buttons up to the expected count.
    ASSERT_EQ(form.Buttons.size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(form.Buttons[i]->StdBtn(), c.kinds[i]);
      EXPECT_EQ(form.Buttons[i]->ModalResult(), static_cast<int>(c.kinds[i]));
      // Positions are relative to Panel1, and the lefts are those LayoutButtons gives for 545
      // pixels.
      EXPECT_EQ(form.Buttons[i]->geometry(), c.geometry[i]) << i;
      EXPECT_EQ(form.Buttons[i]->parentWidget(), form.Panel1);
    }
  }
}

TEST_F(MsgDlgTest, ScrollBarFromNineLines) {
  // Eight lines are the most without a scroll bar. The last text ends in a bar, which adds no
  // ninth line. The tuples deduce const char* for the literals, so they share one type in spite of
  // their different lengths.
  for (auto [text, lines, bar] : {std::tuple{"1|2|3|4|5|6|7|8", 8, false}, std::tuple{"1|2|3|4|5|6|7|8|9", 9, true},
                                  std::tuple{"1|2|3|4|5|6|7|8|", 8, false}}) {
    TKorMsgDlgForm form;
    form.Setup(0, "x", text, {sbOK}, sbNone);
    EXPECT_EQ(form.meInfoText->document()->blockCount(), lines) << text;
    EXPECT_EQ(form.meInfoText->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, bar) << text;
  }
}

TEST_F(MsgDlgTest, DefaultButtonGetsTheFocus) {
  {
    TKorMsgDlgForm form;
    form.Setup(1, "x", "y", {sbYes, sbNo}, sbNo);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Index 1 is No, because Yes is placed before it.
    EXPECT_EQ(form.focusWidget(), form.Buttons[1]);
  }
  {
    TKorMsgDlgForm form;
    form.Setup(1, "x", "y", {sbYes, sbNo}, sbCancel);
    EXPECT_EQ(form.ActiveButton, nullptr) << "a default that is not among the buttons";
  }
}

// Shows the dialog through MsgDlg and presses the button of the given kind
// once it is up; returns the dialog's result and what it showed.
struct Shown {
  int result = -1;
  QString title, headline, text;
  int buttons = 0;
};

// The callback is registered first because MsgDlg returns only once the dialog is closed. It
// copies the texts before calling act, since act is expected to close the dialog; an act that
// leaves it open would keep MsgDlg from returning. Capturing shown by reference works because the
// dialog ends before this function does.
Shown RunMsgDlg(int kind, const std::string& headline, const std::string& text, TBtnStandard defaultBtn,
                std::function<void(TKorMsgDlgForm*)> act) {
  Shown shown;
  test::WhenModalShows([&shown, act](QWidget* w) {
    auto* form = qobject_cast<TKorMsgDlgForm*>(w);
    if (!form) return;
    shown.title = form->windowTitle();
    shown.headline = form->LbHeadline->text();
    shown.text = form->meInfoText->toPlainText();
    shown.buttons = static_cast<int>(form->Buttons.size());
    act(form);
  });
  shown.result = MsgDlg(kind, headline, text, defaultBtn);
  return shown;
}

// Gives nullptr when the dialog has no such button. The callers here use the result unchecked, so
// they must ask for a kind that is shown.
TKorButton* ButtonOf(TKorMsgDlgForm* form, TBtnStandard kind) {
  for (TKorButton* b : form->Buttons)
    if (b->StdBtn() == kind) return b;
  return nullptr;
}

TEST_F(MsgDlgTest, ResultsOfTheButtons) {
  auto click = [](TBtnStandard kind) {
    // kind is captured by value because the returned closure outlives the outer call. The point is
    // relative to the button and lies inside even the narrowest one, 99 x 37.
    return [kind](TKorMsgDlgForm* f) { QTest::mouseClick(ButtonOf(f, kind), Qt::LeftButton, {}, QPoint(30, 18)); };
  };
  EXPECT_EQ(RunMsgDlg(1, "Frage?", "a|b", sbYes, click(sbYes)).result, 4);
  const Shown no = RunMsgDlg(1, "Frage?", "a|b", sbYes, click(sbNo));
  EXPECT_EQ(no.result, 5);
  EXPECT_EQ(no.buttons, 2);
  EXPECT_EQ(no.text, QStringLiteral("a\nb"));
  // With sbNone as the default an error still gets its OK button.
  const Shown ok = RunMsgDlg(3, "Dateifehler", "x", sbNone, click(sbOK));
  EXPECT_EQ(ok.result, 1);
  EXPECT_EQ(ok.title, QStringLiteral("Fehler"));
  EXPECT_EQ(ok.buttons, 1);
  // Enter on the focused default button, Alt+N for "&Nein", Escape.
  EXPECT_EQ(RunMsgDlg(1, "F", "t", sbYes, [](TKorMsgDlgForm* f) { QTest::keyClick(f->focusWidget(), Qt::Key_Return); })
                .result,
            4);
  // The key goes to the focused Yes button, yet No answers: the accelerator works without focus on
  // its own button.
  EXPECT_EQ(RunMsgDlg(1, "F", "t", sbYes,
                      [](TKorMsgDlgForm* f) { QTest::keyClick(f->focusWidget(), Qt::Key_N, Qt::AltModifier); })
                .result,
            5);
  // Escape and closing the window both give 2, not the result of the OK button.
  EXPECT_EQ(RunMsgDlg(0, "F", "t", sbOK, [](TKorMsgDlgForm* f) { QTest::keyClick(f, Qt::Key_Escape); }).result, 2);
  EXPECT_EQ(RunMsgDlg(0, "F", "t", sbOK, [](TKorMsgDlgForm* f) { f->close(); }).result, 2);
}

TEST_F(MsgDlgTest, FourButtonsThroughMsgDlgEx) {
  int result = -1;
  test::WhenModalShows([](QWidget* w) {
    auto* f = qobject_cast<TKorMsgDlgForm*>(w);
    // The buttons stand as OK, Retry, Ignore, All, so index 2 is Ignore.
    if (f) f->Buttons[2]->Click();
  });
  result = MsgDlgEx(0, "x", "y", {sbOK, sbRetry, sbIgnore, sbAll}, sbNone);
  EXPECT_EQ(result, sbIgnore);
}

TEST_F(MsgDlgTest, UnknownKindShowsNothing) {
  // No callback is registered here, so a dialog that did open would block the test.
  EXPECT_EQ(MsgDlg(4, "x", "y", sbOK), 0);
  EXPECT_EQ(MsgDlg(-1, "x", "y", sbOK), 0);
}

TEST_F(MsgDlgTest, TextsAreCutTo255AnsiBytes) {
  // The limit counts Windows-1252 bytes, where each umlaut and ß takes one: 250 + 4 + 1 = 255, so
  // x is the last character kept and "yz" is cut. Counted in UTF-8 the cut would fall inside the
  // ü.
  const std::string longText = std::string(250, 'a') + "äöüßxyz";
  const Shown s = RunMsgDlg(0, "Größe", longText, sbOK, [](TKorMsgDlgForm* f) { f->Buttons[0]->Click(); });
  EXPECT_EQ(s.headline, QString::fromUtf8("Größe"));
  EXPECT_EQ(s.text, QString(250, QLatin1Char('a')) + QString::fromUtf8("äöüßx"));
}

TEST(AnsiTextTest, RoundTripWindows1252) {
  // The check mark does not exist in Windows-1252, so it becomes "?" and stays so on the way back;
  // the other characters survive.
  const QString text = QString::fromUtf8("Größe € „x“ ✓");
  const std::string bytes = ToAnsi(text);
  // The literal is split after \xDF because the following e would otherwise be read as another hex
  // digit.
  EXPECT_EQ(bytes, std::string("Gr\xF6\xDF" "e \x80 \x84x\x93 ?"));
  EXPECT_EQ(FromAnsi(bytes), QString::fromUtf8("Größe € „x“ ?"));
}

TEST_F(MsgDlgTest, MessageBoxAdapter) {
  MsgDlgMessageBox box;
  Shown seen;
  // Called again before each box call, so that every dialog has its own callback and button to
  // press.
  auto watch = [&seen](TBtnStandard press) {
    test::WhenModalShows([&seen, press](QWidget* w) {
      auto* f = qobject_cast<TKorMsgDlgForm*>(w);
      if (!f) return;
      seen.title = f->windowTitle();
      seen.headline = f->LbHeadline->text();
      seen.text = f->meInfoText->toPlainText();
      ButtonOf(f, press)->Click();
    });
  };
  watch(sbYes);
  EXPECT_TRUE(box.question("Wirklich beenden?"));
  EXPECT_EQ(seen.title, QStringLiteral("Frage"));
  watch(sbNo);
  EXPECT_FALSE(box.question("Wirklich beenden?"));
  watch(sbOK);
  // The CR LF pair becomes a single line break in the dialog, not two.
  box.error("Prüfziffer-Berechnung nicht möglich, da der\r\nübergebene Code 12a nicht numerisch ist.");
  EXPECT_EQ(seen.title, QStringLiteral("Fehler"));
  EXPECT_EQ(seen.headline, QStringLiteral("Fehler"));
  EXPECT_EQ(seen.text, QString::fromUtf8("Prüfziffer-Berechnung nicht möglich, da der\n"
                                         "übergebene Code 12a nicht numerisch ist."));
  watch(sbOK);
  // Changes only the headline of later errors; until then it reads "Fehler", like the caption.
  box.ErrorHeadline = "Dateifehler";
  // Bars split lines here as well, and the trailing one adds no empty line.
  box.error("Es konnte kein freier Dateiname gefunden werden.|GetNextFileName (a.pdf)|");
  EXPECT_EQ(seen.headline, QStringLiteral("Dateifehler"));
  EXPECT_EQ(seen.text, QStringLiteral("Es konnte kein freier Dateiname gefunden werden.\nGetNextFileName (a.pdf)"));
  watch(sbOK);
  box.information("Hallo");
  EXPECT_EQ(seen.title, QStringLiteral("Hinweis"));
}

}  // namespace
}  // namespace dkx
