#pragma once
// The printer overview: the visible part of the server window. Eight slot
// panels, each showing its slot record (head caption, state, printer choice,
// job list, pause box) and turning user actions into the server's commands.
// The panels hold no server state: refreshSlot() copies the slot record into
// the controls whenever the server reports a change, and the job lists
// follow the server's lists entry by entry (jobListed, jobRemoved), so a
// list of thousands of jobs is never built again.
//
// What belongs to the window alone: the selected entry of each job list
// (what "Löschen" deletes) and the job the context menu is about (what
// "Druckvorschau" shows).
//
// The controls of one kind share one handler, which finds the slot from the
// control's "tag" property (1..8).
//
// The window is painted at most every kRepaintMs: while jobs drain, the
// panels change several times per job, and painting every change would
// cost more than the job itself. The controls take each change at once;
// only their painting is gathered.
#include <array>
#include <functional>
#include <string>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include "controls/FileLib.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace dkx {
class PrintServer;
}

namespace dkx::ui {

class PreviewWindow;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 801;
  static constexpr int kClientHeight = 534;
  static constexpr int kPanelWidth = 190;
  static constexpr int kPanelHeight = 250;
  static constexpr int kRepaintMs = 40;

  // Shows the job lists the server has now; from then on they follow its
  // notifications.
  explicit MainWindow(PrintServer& server, QWidget* parent = nullptr);

  struct SlotControls {
    QFrame* panel = nullptr;
    QLabel* head = nullptr;
    QLabel* statusCaption = nullptr;
    QLabel* status = nullptr;
    QComboBox* printerChoice = nullptr;
    QLabel* jobsCaption = nullptr;
    QListWidget* jobList = nullptr;
    QCheckBox* pauseBox = nullptr;
    QPushButton* propertiesButton = nullptr;
  };
  const SlotControls& slotControls(int n) const { return slots_[n]; }

  // Copies slot n's record into its panel (signals of the controls blocked):
  // head, state, printer choice, pause box. The job list is left alone.
  void refreshSlot(int n);
  void refreshAll();
  // Window title := the server's caption.
  void refreshCaption();
  // Entry index of slot n's job list was inserted: one row is inserted. The
  // selection stays on its job.
  void jobListed(int n, int index);
  // Entry index of slot n's job list was removed: its row is removed. A
  // selected row takes the selection with it; no other row becomes selected.
  void jobRemoved(int n, int index);

  // The selected row of slot n's job list, -1 none.
  int selectedJob(int n) const;
  // The job the last context menu of a job list was about.
  const std::string& menuJob() const { return menuJob_; }

  // The preview window the context menu's "Druckvorschau" shows.
  void setPreview(PreviewWindow* preview) { preview_ = preview; }
  // Adds the menu bar "Programm" ("Info", "Programm beenden") for desktops
  // without a notification area, where the window is the only way in.
  void addProgramMenu();
  bool hasProgramMenu() const { return programMenu_ != nullptr; }
  QMenu* jobListMenu() const { return jobListMenu_; }

  // Context menu request on a job list at pos (viewport coordinates): selects
  // the entry under pos and makes it the menu's job. Returns whether the
  // menu may open (false when no entry lies under pos).
  bool jobListContextPopup(QListWidget* list, const QPoint& pos);
  // Context menu asked for from the keyboard on a job list: the menu is
  // about the list's current entry when it is selected (the menu's job :=
  // it); returns false, and no menu opens, when no entry is selected.
  bool jobListKeyboardPopup(QListWidget* list);
  // "Löschen": deletes the selected job of the focused job list (entry 0
  // when none is selected); without a focused job list it beeps.
  void deleteClicked();
  // "Druckvorschau": shows the menu's job of the job folder in the preview.
  void previewClicked();
  void showPreview();

  // Set by the owner.
  std::function<void(int n)> onProperties;  // "Eigenschaften" of slot n
  std::function<void()> onClosed;           // close box: the window was hidden
  std::function<void()> onInfo;             // menu bar "Info"
  std::function<void()> onProgramEnd;       // menu bar "Programm beenden"
  // Without a notification area the close box minimises instead of hiding.
  bool closeHides = true;

  // The window's file scan-and-copy component (no dialogs, overwriting,
  // folders not created on its own).
  TScanAndCopy* scanAndCopy = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Holds a repaint back until kRepaintMs have passed since the last one.
  bool event(QEvent* event) override;

 private:
  void buildPanel(int n, QWidget* parent);
  int tagOf(QObject* control) const;
  void printerChoiceChanged(const QString& text);
  void pauseBoxClicked(bool checked);
  void propertiesButtonClicked();

  PrintServer& server_;
  PreviewWindow* preview_ = nullptr;
  std::array<SlotControls, 9> slots_{};
  std::string menuJob_;
  QElapsedTimer sincePaint_;
  QTimer paintLater_;
  QMenu* jobListMenu_ = nullptr;
  QMenu* programMenu_ = nullptr;
};

}  // namespace dkx::ui
