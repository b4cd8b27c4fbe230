#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "app/scope/ScopeRows.h"
#include "registers/Scope.h"

class QCheckBox;
class QLabel;

namespace vindelor::app {

class ScopePlot;

// The two cursors on the scope's plot, A and B, and the mouse over the plot. A cursor always
// stands on a row of those shown: the mouse drags it along the time axis, or a double click
// brings the nearer one, and the read-out under the plot gives the time and each channel's value
// at both and their differences. Wherever the mouse is, the row under it is read out beside the
// cursors' box.
class ScopeCursors : public QObject {
  public:
    static constexpr int kGrabPixels = 6;      // how near a cursor a press takes it
    static constexpr int kReadoutColumn = 11;  // characters of a column of the read-out

    // What the cursors stand on, asked at each use: the rows the plot shows now, and whether
    // cursors belong on them (a stopped plot or a capture).
    using Rows = std::function<ScopeRows()>;
    using Available = std::function<bool()>;
    using Channels = std::array<registers::ScopeChannel, registers::kScopeChannels>;

    // Watches the mouse over the plot. `cursorsOn` switches the cursors, `hover` shows the row
    // under the mouse, `readout` the cursors' read-out; `channels` name the values.
    ScopeCursors(ScopePlot& plot, QCheckBox& cursorsOn, QLabel& hover, QLabel& readout,
                 const Channels& channels, Rows rows, Available available);

    std::optional<double> time(int which) const {
        return cursors_[static_cast<std::size_t>(which)];
    }
    // Puts cursor 0 (A) or 1 (B) on the row nearest the time.
    void set(int which, double seconds);
    // Puts the cursors that have no place yet (or, when asked, are out of sight) across the plot.
    void place(bool outOfSightToo);
    // Draws the cursors and their read-out, or takes them away, as the box and the rows say.
    void update();
    // The read-out of the row nearest to a time, as the mouse shows it.
    QString readoutAt(double seconds) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QString readout() const;
    // The cursor within grab distance of a viewport column, or -1.
    int near(double column) const;

    ScopePlot& plot_;
    QCheckBox& cursorsOn_;
    QLabel& hover_;
    QLabel& readout_;
    const Channels& channels_;
    Rows rows_;
    Available available_;
    std::array<std::optional<double>, 2> cursors_{};
    int dragging_ = -1;  // the cursor being dragged
};

}  // namespace vindelor::app
