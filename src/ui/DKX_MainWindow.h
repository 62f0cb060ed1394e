#pragma once
// The printer overview: the visible part of the server window. Eight slot
// panels, each showing its slot record (head caption, state, printer choice,
// job list, pause box) and turning user actions into calls of the server's
// handlers. The panels hold no server state; refreshSlot() copies the slot
// record into the controls whenever the server reports a change.
//
// The controls of one kind share one handler, which finds the slot from the
// control's "tag" property (1..8).
#include <array>
#include <functional>

#include <QMainWindow>

#include "controls/FileLib.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace dkx {
class TMainForm;
}

namespace dkx::ui {

class TVorschauForm;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 801;
  static constexpr int kClientHeight = 534;
  static constexpr int kPanelWidth = 190;
  static constexpr int kPanelHeight = 250;

  explicit MainWindow(TMainForm& form, QWidget* parent = nullptr);

  struct SlotControls {
    QFrame* panel = nullptr;
    QLabel* head = nullptr;
    QLabel* statusCaption = nullptr;
    QLabel* DruStatus = nullptr;
    QComboBox* coDrucker = nullptr;
    QLabel* jobsCaption = nullptr;
    QListWidget* DruJobs = nullptr;
    QCheckBox* DruPause = nullptr;
    QPushButton* Btn_E = nullptr;
  };
  const SlotControls& slotControls(int n) const { return slots_[n]; }

  // Copies slot n's record into its panel (signals of the controls blocked).
  void refreshSlot(int n);
  void refreshAll();
  // Window title := the server's Caption.
  void refreshCaption();

  // The preview window the context menu's "Druckvorschau" shows.
  void setPreview(TVorschauForm* preview) { preview_ = preview; }
  // Adds the menu bar "Programm" ("Info", "Programm beenden") for desktops
  // without a notification area, where the window is the only way in.
  void addProgramMenu();
  bool hasProgramMenu() const { return programMenu_ != nullptr; }
  QMenu* jobListMenu() const { return jobListMenu_; }

  // Context menu request on a job list at pos (viewport coordinates): selects
  // the entry under pos and remembers it as AktFileName. Returns whether the
  // menu may open (false when no entry lies under pos).
  bool DruJobs_1ContextPopup(QListWidget* list, const QPoint& pos);
  // Context menu asked for from the keyboard on a job list: the menu is
  // about the list's current entry when it is selected (AktFileName := it);
  // returns false, and no menu opens, when no entry is selected.
  bool DruJobs_1KeyboardPopup(QListWidget* list);
  // "Löschen": deletes the selected job of the focused job list, else beeps.
  void Lschen1Click();
  // "Druckvorschau": shows AktFileName of the job folder in the preview.
  void Druckvorschau1Click();
  void DoVorschau();

  // Set by the owner.
  std::function<void(int n)> onProperties;  // "Eigenschaften" of slot n
  std::function<void()> onClosed;           // close box: the window was hidden
  std::function<void()> onInfo;             // menu bar "Info"
  std::function<void()> onProgramEnd;       // menu bar "Programm beenden"
  // Without a notification area the close box minimises instead of hiding.
  bool closeHides = true;

  // The window's file scan-and-copy component (no dialogs, overwriting,
  // folders not created on its own).
  TScanAndCopy* ScanAndCopy1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildPanel(int n, QWidget* parent);
  int tagOf(QObject* control) const;
  void coDrucker_1Change(const QString& text);
  void DruPause_1Click(bool checked);
  void Btn_E1Click();
  void DruJobs_1SelectionChanged();

  TMainForm& form_;
  TVorschauForm* preview_ = nullptr;
  std::array<SlotControls, 9> slots_{};
  QMenu* jobListMenu_ = nullptr;
  QMenu* programMenu_ = nullptr;
};

}  // namespace dkx::ui
