/*
 * Moves and reads out the scope's two cursors by filtering mouse events on the plot's viewport.
 * Each use asks `rows_` and `available_` afresh, so cursor times snap to whichever rows the plot
 * shows at that moment. `set` and `place` store the snapped times, and `update` pushes them to the
 * plot and the read-out label. The label's visibility records whether the cursors are drawn:
 * `near` and `eventFilter` test it rather than the check box, so `update` must have run before a
 * press can grab a cursor.
 */
#include "app/scope/ScopeCursors.h"

#include <QCategoryAxis>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>

#include <cmath>
#include <utility>

#include "app/Cp1252.h"
#include "app/scope/ScopePlot.h"
#include "registers/ValueType.h"

namespace vindelor::app {

namespace {

// These are fractions of the visible time span. With the axis at 2 s to 6 s, A goes to the row
// nearest 3 s and B to the row nearest 5 s.
constexpr std::array<double, 2> kCursorStart = {
    0.25, 0.75};  // where the cursors first stand, across the plot

QString Number(double v) {
    return QString::fromStdString(registers::ScopeNumber(v));
}

}  // namespace

ScopeCursors::ScopeCursors(ScopePlot& plot, QCheckBox& cursorsOn, QLabel& hover, QLabel& readout,
                           const Channels& channels, Rows rows, Available available)
    : plot_(plot),
      cursorsOn_(cursorsOn),
      hover_(hover),
      readout_(readout),
      channels_(channels),
      rows_(std::move(rows)),
      available_(std::move(available)) {
    // Mouse tracking delivers MouseMove without a button held, so the hover read-out follows the
    // pointer.
    plot_.viewport()->setMouseTracking(true);
    plot_.viewport()->installEventFilter(this);
}

QString ScopeCursors::readoutAt(double seconds) const {
    const ScopeRows rows = rows_();
    // With no rows the text is empty, which clears the hover label.
    if (rows.empty()) return {};
    const auto& row = rows[rows.nearest(seconds)];
    QString text = QStringLiteral("t %1 s").arg(QString::number(row.seconds, 'f', 6));
    for (int c = 0; c < registers::kScopeChannels; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        // Dummy channels have no values, so they get no entry.
        if (channels_[ci].type == registers::Dummy) continue;
        text +=
            QStringLiteral("    %1 %2").arg(FromCp1252(channels_[ci].name), Number(row.values[ci]));
    }
    return text;
}

void ScopeCursors::set(int which, double seconds) {
    const ScopeRows rows = rows_();
    if (rows.empty()) return;
    // The cursor takes the time of the nearest row, not the raw time, so the read-out always names
    // a real row.
    cursors_[static_cast<std::size_t>(which)] = rows[rows.nearest(seconds)].seconds;
    update();
}

void ScopeCursors::place(bool outOfSightToo) {
    const ScopeRows rows = rows_();
    if (rows.empty()) return;
    const double from = plot_.timeAxis()->min();
    const double to = plot_.timeAxis()->max();
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
        auto& t = cursors_[i];
        // A cursor without a time is always placed. A placed one moves only when asked to and when
        // it lies outside the axis range.
        if (!t || (outOfSightToo && (*t < from || *t > to)))
            t = rows[rows.nearest(from + (to - from) * kCursorStart[i])].seconds;
    }
}

void ScopeCursors::update() {
    // With false, cursors that already have a time keep it, so a dragged cursor is not moved back.
    if (cursorsOn_.isChecked() && available_()) place(false);
    const bool shown = cursorsOn_.isChecked() && available_() && cursors_[0] && cursors_[1];
    // The box stays enabled while it is checked even when cursors are unavailable, so the user can
    // still switch them off.
    cursorsOn_.setEnabled(available_() || cursorsOn_.isChecked());
    plot_.setCursors(shown ? cursors_[0] : std::nullopt, shown ? cursors_[1] : std::nullopt);
    readout_.setVisible(shown);
    if (shown) readout_.setText(readout());
}

QString ScopeCursors::readout() const {
    // Columns: the time, then each channel that has values; rows A, B and their difference.
    const ScopeRows rows = rows_();
    // This dereferences both cursors; `update` calls it only when both have a time.
    const auto& a = rows[rows.nearest(*cursors_[0])];
    const auto& b = rows[rows.nearest(*cursors_[1])];
    // A blank before every cell keeps a long number apart from its neighbour.
    auto cell = [](const QString& s) {
        // With a width of 11, "1.5" becomes eight blanks and "1.5", which makes 12 characters with
        // the leading blank.
        return QLatin1Char(' ') + s.rightJustified(kReadoutColumn);
    };
    QString lines[4] = {
        QStringLiteral("  ") + cell(QStringLiteral("t/s")),
        QStringLiteral("A ") + cell(QString::number(a.seconds, 'f', 6)),
        QStringLiteral("B ") + cell(QString::number(b.seconds, 'f', 6)),
        QStringLiteral("\u0394 ") + cell(QString::number(b.seconds - a.seconds, 'f', 6))};
    for (int c = 0; c < registers::kScopeChannels; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        if (channels_[ci].type == registers::Dummy) continue;
        lines[0] += cell(FromCp1252(channels_[ci].name));
        lines[1] += cell(Number(a.values[ci]));
        lines[2] += cell(Number(b.values[ci]));
        lines[3] += cell(Number(b.values[ci] - a.values[ci]));
    }
    return lines[0] + QLatin1Char('\n') + lines[1] + QLatin1Char('\n') + lines[2] +
           QLatin1Char('\n') + lines[3];
}

int ScopeCursors::near(double column) const {
    if (!readout_.isVisible()) return -1;
    int best = -1;
    // Only a cursor within kGrabPixels counts. Because the test is `<=`, B wins a tie.
    double bestDistance = kGrabPixels;
    for (int i = 0; i < 2; ++i) {
        const auto& t = cursors_[static_cast<std::size_t>(i)];
        if (!t) continue;
        const double d = std::abs(plot_.columnOf(*t) - column);
        if (d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool ScopeCursors::eventFilter(QObject* watched, QEvent* e) {
    if (watched != plot_.viewport()) return QObject::eventFilter(watched, e);
    const bool cursorsOn = readout_.isVisible();  // the cursors are drawn
    switch (e->type()) {
        case QEvent::MouseMove: {
            const auto* me = static_cast<QMouseEvent*>(e);
            const double t = plot_.timeAt(me->position());
            // During a drag the move is consumed and the hover text is not updated.
            if (dragging_ >= 0) {
                set(dragging_, t);
                return true;
            }
            hover_.setText(readoutAt(t));
            if (cursorsOn && near(me->position().x()) >= 0)
                plot_.viewport()->setCursor(Qt::SplitHCursor);
            else
                plot_.viewport()->unsetCursor();
            break;
        }
        case QEvent::MouseButtonPress: {
            const auto* me = static_cast<QMouseEvent*>(e);
            if (!cursorsOn || me->button() != Qt::LeftButton) break;
            dragging_ = near(me->position().x());
            if (dragging_ >= 0) return true;  // a drag of a cursor, not a zoom
            break;
        }
        case QEvent::MouseButtonRelease:
            // The release is consumed only when it ends a cursor drag; any other release still
            // reaches the chart.
            if (dragging_ >= 0) {
                dragging_ = -1;
                return true;
            }
            break;
        case QEvent::MouseButtonDblClick: {
            const auto* me = static_cast<QMouseEvent*>(e);
            if (!cursorsOn || me->button() != Qt::LeftButton) break;
            // The nearer cursor comes to the place.
            const double t = plot_.timeAt(me->position());
            // On equal distances A is the one moved.
            const int which = std::abs(*cursors_[0] - t) <= std::abs(*cursors_[1] - t) ? 0 : 1;
            set(which, t);
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace vindelor::app
