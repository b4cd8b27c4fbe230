#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "app/scope/ScopeRows.h"
#include "app/scope/ScopeSampler.h"
#include "app/scope/ScopeSetup.h"
#include "registers/Scope.h"
#include "registers/ScopeTrigger.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vindelor::app {

class PortBusy;
class ScopeCursors;
class ScopePlot;
class TfrmMain;

// The scope: a live plot of the four channels that the register tab's sample selectors
// choose. "Run" sends sample requests back to back (the next as soon as a row is in, or after
// a time-out) and plots each row at the time it arrived; "Stop" ends the run, and a stopped
// trace can be zoomed with the mouse (drag a rectangle; right click zooms out).
//
// Without a trigger ("Free run") the plot scrolls through the time window and every row is kept
// for "Export CSV". With one, the rows go through the core's trigger as they arrive: the plot
// shows a capture of the window's length, the pre-trigger time before time 0 (the first row
// through the level). "Auto" scrolls freely while no trigger comes, "Normal" waits and shows
// the last capture, "Single" stops after one. Only the recent history and the captures are
// kept then, so a run that waits all night for its trigger does not fill the memory.
//
// Two cursors on a stopped or triggered plot read out the time and the channels' values at
// each and their differences.
//
// The requests and the reply wait are ScopeSampler's; the cursors and the mouse over the plot
// are ScopeCursors'; this tab holds the controls, the rows and the trigger.
class ScopeTab : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 100;  // plot updates while running

    explicit ScopeTab(TfrmMain& window);
    ~ScopeTab() override;

    // A sample row from the receive thread. False when no run is going on (and the reply to
    // the last request of a stopped run is not due any more): the row then belongs to the
    // sample table.
    bool onSampleRow(std::span<const std::uint8_t> payload);
    // A reply frame broke while the run waits for its reply.
    void onFrameBroken(std::uint64_t frameStart);

    void run();
    void stop();
    bool running() const { return busy_ != nullptr; }
    // Seconds of the time window the plot shows.
    double windowSeconds() const;

    // The setup on the controls, and a stored one put on them.
    ScopeSetup setup() const;
    void applySetup(const ScopeSetup& setup);

    // The buttons' work without their file dialogs; false, with a warning box, on failure.
    // Both hold what the plot shows: every row of a free run, or the capture with its times
    // from the trigger.
    bool exportCsv(const QString& path);
    bool saveImage(const QString& path);

    // Every row of a free run.
    const registers::ScopeRecording& recording() const { return rec_; }
    // The rows the plot shows now.
    ScopeRows shownRows() const;
    bool showingCapture() const { return view_ == View::Capture; }
    // The trigger of the run (null for a free run).
    const registers::ScopeTrigger* trigger() const { return trig_.get(); }
    // The points plotted for a channel now (at most two per pixel column).
    int plottedPoints(int channel) const;
    // The read-out of the row nearest to a time, as the mouse shows it.
    QString readoutAt(double seconds) const;
    // Redraws the plot at once (the timer does it every kRefreshMs while running).
    void refreshPlot();

    // Cursors are there on a stopped plot and on a capture.
    bool cursorsAvailable() const;
    // Puts cursor 0 (A) or 1 (B) on the row nearest the time.
    void setCursor(int which, double seconds);
    int plottedStretches(int channel) const;
    // Sample requests of the run that got no reply in time.
    std::uint64_t recordingLost() const { return sampler_.loop().timeouts; }
    std::optional<double> cursorTime(int which) const;

    QPushButton* btnScopeRun;
    QPushButton* btnScopeStop;
    QComboBox* cbScopeWindow;
    QPushButton* btnScopeExport;
    QPushButton* btnScopeImage;
    QLabel* lblScopeRate;
    QComboBox* cbScopeTrigger;  // "Free run", "Auto", "Normal", "Single"
    QComboBox* cbScopeTriggerChannel;
    QComboBox* cbScopeTriggerEdge;
    QLineEdit* edScopeTriggerLevel;
    QDoubleSpinBox* sbScopePre;
    QLabel* lblScopeTrigger;  // what the trigger does now
    QCheckBox* cbScopeCursors;
    QToolButton* btnScopeAxes;
    std::array<QAction*, registers::kScopeChannels> actScopeOwnAxis{};
    QLabel* lblScopeCursor;   // the row under the mouse
    QLabel* lblScopeReadout;  // the cursors' read-out
    ScopePlot* chScope;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    enum class View { Recording, History, Capture };

    void buildControls();
    // The next request of the run; a port that is gone stops the run until it is back.
    void sendNext();
    // The reply's time ran out: the next request goes, unless the reply is still coming in.
    void replyLate();
    // Goes on after the port came back, keeping the rows so far (the loss shows as a gap).
    void resumeAfterLostPort();
    void takeChannels();
    void showChannelNames();
    int mode() const;
    double preSeconds() const;
    // A new trigger from the controls (a new run, or a change of its setup during one).
    void startTrigger();
    void triggerSetupChanged();
    void modeChanged();
    void showRate();
    void showTriggerState();

    TfrmMain& window_;
    ScopeSampler sampler_;
    registers::ScopeRecording rec_;
    std::unique_ptr<registers::ScopeTrigger> trig_;
    View view_ = View::Recording;
    std::unique_ptr<PortBusy> busy_;
    bool stoppedByLostPort_ = false;
    QTimer refresh_;
    double level_ = 0;  // the last level typed that reads as a number
    // The cursors and the mouse over the plot; last, so it goes before the widgets it watches.
    std::unique_ptr<ScopeCursors> cursors_;
};

}  // namespace vindelor::app
