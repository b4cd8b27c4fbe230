/*
 * Runs the scope tab: its controls, the start and stop of a run, the pacing of sample requests
 * through ScopeSampler, and the plot. run() claims the port with PortBusy, starts the sampler and
 * sends the first request; each row the window hands to onSampleRow goes to the free-run recording
 * or to the ScopeTrigger, and a row that answers the request out sends the next one, while the
 * sampler's timer calls replyLate when a reply is slow. A lost port stops the run and sets
 * stoppedByLostPort_, and portRestored picks it up again. view_ picks which store shownRows
 * returns, and the plot, the cursors and the CSV export all read from that.
 */
#include "app/scope/ScopeTab.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <sstream>

#include "app/Cp1252.h"
#include "app/DialogFolder.h"
#include "app/FixedPitchFont.h"
#include "app/PortBusy.h"
#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "app/scope/ScopeCursors.h"
#include "app/scope/ScopePlot.h"
#include "registers/ValueType.h"
#include "util/Number.h"
#include "util/SafeFile.h"

namespace vindelor::app {

namespace {

// The window choices in milliseconds, each one kept as its item's data; a stored window that is
// not among them gives way to the default in applySetup.
constexpr std::array<int, 12> kWindowMs = {100,   200,   500,   1000,   2000,   5000,
                                           10000, 30000, 60000, 120000, 300000, 600000};
constexpr double kMsPerSecond = 1000;
constexpr int kMsPerMinute = 60000;
constexpr int kPreDecimals = 3;
// The pre-trigger spin box steps by a tenth of the window: a 10 s window gives 1 s steps.
constexpr int kPreStepsPerWindow = 10;
constexpr int kReadoutPointSize = 9;

// Whole units, truncated: 500 gives "500 ms", 30000 gives "30 s" and 120000 gives "2 min"; every
// listed value divides evenly into its unit.
QString WindowText(int ms) {
    if (ms < kMsPerSecond) return QStringLiteral("%1 ms").arg(ms);
    if (ms < kMsPerMinute) return QStringLiteral("%1 s").arg(ms / static_cast<int>(kMsPerSecond));
    return QStringLiteral("%1 min").arg(ms / kMsPerMinute);
}

QString Number(double v) {
    return QString::fromStdString(registers::ScopeNumber(v));
}

}  // namespace

// The sampler's wait-over callback goes to replyLate. applySetup puts the default setup into the
// controls, and through modeChanged it disables the trigger controls for the default free run.
ScopeTab::ScopeTab(TfrmMain& window) : window_(window), sampler_(window, [this] { replyLate(); }) {
    setObjectName(QStringLiteral("tsScope"));
    buildControls();

    connect(&window_, &TfrmMain::portRestored, this, [this] { resumeAfterLostPort(); });
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, [this] { refreshPlot(); });
    applySetup(ScopeSetup{});
}

// Gives up the port claim in the destructor body, before any member is destroyed.
ScopeTab::~ScopeTab() {
    busy_.reset();
}

void ScopeTab::buildControls() {
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    btnScopeRun = new QPushButton(QStringLiteral("Run"));
    btnScopeStop = new QPushButton(QStringLiteral("Stop"));
    btnScopeStop->setEnabled(false);
    cbScopeWindow = new QComboBox;
    for (int ms : kWindowMs) cbScopeWindow->addItem(WindowText(ms), ms);
    btnScopeExport = new QPushButton(QStringLiteral("Export CSV"));
    btnScopeImage = new QPushButton(QStringLiteral("Save image"));
    lblScopeRate = new QLabel(QStringLiteral("Rate: -"));
    cbScopeTrigger = new QComboBox;
    for (const char* m : {"Free run", "Auto", "Normal", "Single"})
        cbScopeTrigger->addItem(QString::fromLatin1(m));
    cbScopeTrigger->setToolTip(QStringLiteral(
        "Free run: no trigger, every row kept. Auto: scrolls while no trigger comes. "
        "Normal: waits for the trigger, shows the last capture. Single: stops after one."));
    cbScopeTriggerChannel = new QComboBox;
    cbScopeTriggerChannel->setSizeAdjustPolicy(
        QComboBox::AdjustToContents);  // register names are up to 15 long
    for (int c = 0; c < registers::kScopeChannels; ++c)
        cbScopeTriggerChannel->addItem(QString::number(c + 1));
    cbScopeTriggerEdge = new QComboBox;
    cbScopeTriggerEdge->addItem(QStringLiteral("rising \u2191"));
    cbScopeTriggerEdge->addItem(QStringLiteral("falling \u2193"));
    edScopeTriggerLevel = new QLineEdit;
    // Wide enough for the readout's column count of '0' digits.
    edScopeTriggerLevel->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                         ScopeCursors::kReadoutColumn);
    sbScopePre = new QDoubleSpinBox;
    sbScopePre->setLocale(
        QLocale::c());  // as every number of the tool, whatever the desktop's language
    sbScopePre->setDecimals(kPreDecimals);
    sbScopePre->setSuffix(QStringLiteral(" s"));
    sbScopePre->setToolTip(QStringLiteral("Time shown before the trigger"));
    lblScopeTrigger = new QLabel;
    cbScopeCursors = new QCheckBox(QStringLiteral("Cursors"));
    cbScopeCursors->setToolTip(
        QStringLiteral("Two cursors on a stopped or triggered plot: drag them; a double click "
                       "brings the nearer one"));
    btnScopeAxes = new QToolButton;
    btnScopeAxes->setText(QStringLiteral("Axes"));
    btnScopeAxes->setToolTip(QStringLiteral("Channels drawn on an axis of their own"));
    btnScopeAxes->setPopupMode(QToolButton::InstantPopup);
    auto* axesMenu = new QMenu(btnScopeAxes);
    for (int c = 0; c < registers::kScopeChannels; ++c) {
        auto* a = axesMenu->addAction(QString::number(c + 1));
        a->setCheckable(true);
        a->setObjectName(QStringLiteral("actScopeOwnAxis%1").arg(c + 1));
        actScopeOwnAxis[static_cast<std::size_t>(c)] = a;
    }
    btnScopeAxes->setMenu(axesMenu);
    lblScopeCursor = new QLabel;
    lblScopeReadout = new QLabel;
    lblScopeReadout->setFont(FixedPitchFont(kReadoutPointSize));
    lblScopeReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its four lines stay whole: the plot above gives way.
    lblScopeReadout->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    lblScopeReadout->hide();
    chScope = new ScopePlot;
    // The cursors reach the rows and their availability through callbacks, so they always follow
    // whatever store view_ currently picks.
    cursors_ = std::make_unique<ScopeCursors>(
        *chScope, *cbScopeCursors, *lblScopeCursor, *lblScopeReadout, rec_.channels,
        [this] { return shownRows(); }, [this] { return cursorsAvailable(); });
    named(btnScopeRun, "btnScopeRun");
    named(btnScopeStop, "btnScopeStop");
    named(cbScopeWindow, "cbScopeWindow");
    named(btnScopeExport, "btnScopeExport");
    named(btnScopeImage, "btnScopeImage");
    named(lblScopeRate, "lblScopeRate");
    named(cbScopeTrigger, "cbScopeTrigger");
    named(cbScopeTriggerChannel, "cbScopeTriggerChannel");
    named(cbScopeTriggerEdge, "cbScopeTriggerEdge");
    named(edScopeTriggerLevel, "edScopeTriggerLevel");
    named(sbScopePre, "sbScopePre");
    named(lblScopeTrigger, "lblScopeTrigger");
    named(cbScopeCursors, "cbScopeCursors");
    named(btnScopeAxes, "btnScopeAxes");
    named(lblScopeCursor, "lblScopeCursor");
    named(lblScopeReadout, "lblScopeReadout");
    named(chScope, "chScope");

    auto* controls = new QHBoxLayout;
    controls->addWidget(btnScopeRun);
    controls->addWidget(btnScopeStop);
    controls->addWidget(new QLabel(QStringLiteral("Window")));
    controls->addWidget(cbScopeWindow);
    controls->addWidget(lblScopeRate);
    controls->addStretch();
    controls->addWidget(btnScopeExport);
    controls->addWidget(btnScopeImage);
    auto* triggerRow = new QHBoxLayout;
    triggerRow->addWidget(new QLabel(QStringLiteral("Trigger")));
    triggerRow->addWidget(cbScopeTrigger);
    triggerRow->addWidget(cbScopeTriggerChannel);
    triggerRow->addWidget(cbScopeTriggerEdge);
    triggerRow->addWidget(new QLabel(QStringLiteral("through")));
    triggerRow->addWidget(edScopeTriggerLevel);
    triggerRow->addWidget(new QLabel(QStringLiteral("Pre")));
    triggerRow->addWidget(sbScopePre);
    triggerRow->addWidget(lblScopeTrigger, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cbScopeCursors);
    bottom->addWidget(btnScopeAxes);
    bottom->addWidget(lblScopeCursor, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(controls);
    layout->addLayout(triggerRow);
    layout->addWidget(chScope, 1);
    layout->addLayout(bottom);
    layout->addWidget(lblScopeReadout);

    connect(btnScopeRun, &QPushButton::clicked, this, [this] { run(); });
    connect(btnScopeStop, &QPushButton::clicked, this, [this] { stop(); });
    // activated fires only on a user's choice. The pre-trigger maximum and step follow the new
    // window before the trigger is rebuilt, and preSeconds() clamps a value that is now too long.
    connect(cbScopeWindow, &QComboBox::activated, this, [this] {
        sbScopePre->setMaximum(windowSeconds());
        sbScopePre->setSingleStep(windowSeconds() / kPreStepsPerWindow);
        triggerSetupChanged();
    });
    connect(cbScopeTrigger, &QComboBox::activated, this, [this] { modeChanged(); });
    connect(cbScopeTriggerChannel, &QComboBox::activated, this, [this] { triggerSetupChanged(); });
    connect(cbScopeTriggerEdge, &QComboBox::activated, this, [this] { triggerSetupChanged(); });
    // A level that parses replaces level_; either way the field is rewritten from level_, so it
    // always shows the level in use.
    connect(edScopeTriggerLevel, &QLineEdit::editingFinished, this, [this] {
        const auto v = util::ParseDouble(edScopeTriggerLevel->text().trimmed().toStdString());
        if (v) level_ = *v;
        edScopeTriggerLevel->setText(Number(level_));  // a level that does not read goes back
        triggerSetupChanged();
    });
    sbScopePre->setKeyboardTracking(false);  // a typed time counts when it is whole
    connect(sbScopePre, &QDoubleSpinBox::valueChanged, this, [this] { triggerSetupChanged(); });
    // Turning the cursors on places them on the shown rows before they are drawn.
    connect(cbScopeCursors, &QCheckBox::toggled, this, [this](bool on) {
        if (on) cursors_->place(true);
        cursors_->update();
    });
    for (int c = 0; c < registers::kScopeChannels; ++c)
        connect(actScopeOwnAxis[static_cast<std::size_t>(c)], &QAction::toggled, this,
                [this, c](bool own) {
                    chScope->setOwnAxis(c, own);
                    refreshPlot();
                });
    connect(btnScopeExport, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export CSV"), DialogStart(QStringLiteral("scope.csv")),
            QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (!path.isEmpty()) exportCsv(path);
    });
    connect(btnScopeImage, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save image"),
                                                          DialogStart(QStringLiteral("scope.png")),
                                                          QStringLiteral("PNG images (*.png)"));
        if (!path.isEmpty()) saveImage(path);
    });
    // A zoom on a stopped trace draws the rows of the new range at full detail.
    connect(chScope, &ScopePlot::zoomedTo, this, [this](double from, double to) {
        // Only a stopped trace redraws; the redraw is queued on the event loop, so it runs after
        // the zoom signal has been handled.
        if (!running())
            QTimer::singleShot(0, this, [this, from, to] {
                chScope->plot(shownRows(), from, to, false);
                cursors_->update();
            });
    });
}

double ScopeTab::windowSeconds() const {
    // The item's data divided by 1000: 30000 gives 30 s.
    return cbScopeWindow->currentData().toInt() / kMsPerSecond;
}
int ScopeTab::mode() const {
    // The index is the mode, because the items follow the enum's order: Free run 0 (Off), Auto 1,
    // Normal 2, Single 3.
    return cbScopeTrigger->currentIndex();
}
double ScopeTab::preSeconds() const {
    return std::min(sbScopePre->value(), windowSeconds());
}

// postSeconds is whatever the window leaves after the pre-trigger time: with a 10 s window and 2 s
// pre it is 8 s.
ScopeSetup ScopeTab::setup() const {
    ScopeSetup s;
    s.windowMs = cbScopeWindow->currentData().toInt();
    s.mode = mode();
    s.trigger.channel = cbScopeTriggerChannel->currentIndex();
    s.trigger.level = level_;
    s.trigger.edge = cbScopeTriggerEdge->currentIndex() == 0 ? registers::TriggerEdge::Rising
                                                             : registers::TriggerEdge::Falling;
    s.trigger.preSeconds = preSeconds();
    s.trigger.postSeconds = windowSeconds() - s.trigger.preSeconds;
    for (int c = 0; c < registers::kScopeChannels; ++c)
        s.ownAxis[static_cast<std::size_t>(c)] =
            actScopeOwnAxis[static_cast<std::size_t>(c)]->isChecked();
    return s;
}

void ScopeTab::applySetup(const ScopeSetup& s) {
    // A window not among the choices falls back to the default 10 s item.
    int window = cbScopeWindow->findData(s.windowMs);
    if (window < 0) window = cbScopeWindow->findData(ScopeSetup::kDefaultWindowMs);
    cbScopeWindow->setCurrentIndex(window);
    cbScopeTrigger->setCurrentIndex(s.mode);
    cbScopeTriggerChannel->setCurrentIndex(s.trigger.channel);
    cbScopeTriggerEdge->setCurrentIndex(s.trigger.edge == registers::TriggerEdge::Rising ? 0 : 1);
    level_ = s.trigger.level;
    edScopeTriggerLevel->setText(Number(level_));
    // The maximum is set before the value, because the spin box clamps the value to its range; a
    // change of value here also calls triggerSetupChanged.
    sbScopePre->setMaximum(windowSeconds());
    sbScopePre->setSingleStep(windowSeconds() / kPreStepsPerWindow);
    sbScopePre->setValue(s.trigger.preSeconds);
    for (int c = 0; c < registers::kScopeChannels; ++c)
        actScopeOwnAxis[static_cast<std::size_t>(c)]->setChecked(
            s.ownAxis[static_cast<std::size_t>(c)]);
    // setCurrentIndex does not emit activated, so the mode's effects are applied here explicitly.
    modeChanged();
}

void ScopeTab::modeChanged() {
    const bool triggered = mode() != ScopeSetup::Off;
    // Normal and Single show captures only; Auto decides at each refresh.
    if (running() && trig_ && mode() != ScopeSetup::Auto) view_ = View::Capture;
    for (QWidget* w :
         {static_cast<QWidget*>(cbScopeTriggerChannel), static_cast<QWidget*>(cbScopeTriggerEdge),
          static_cast<QWidget*>(edScopeTriggerLevel), static_cast<QWidget*>(sbScopePre)})
        w->setEnabled(triggered);
    // A run starts afresh only when it moves between a free run and a triggered mode, as seen from
    // whether a trigger exists.
    if (running() && triggered != (trig_ != nullptr)) {
        // Between a free run and a triggered one the rows are kept differently: start afresh.
        rec_.clear();
        startTrigger();
    }
    showTriggerState();
}

void ScopeTab::triggerSetupChanged() {
    // While running triggered, a new setup replaces the trigger and drops its history and capture;
    // a stopped trace is replotted unzoomed so it shows the new pre and post times.
    if (running() && trig_) startTrigger();
    if (!running()) {
        chScope->chart()->zoomReset();
        refreshPlot();
    }
    showTriggerState();
}

void ScopeTab::startTrigger() {
    // Off leaves no trigger and shows the recording; any other mode builds a trigger from the
    // current setup, whose history spans one window.
    trig_.reset();
    view_ = View::Recording;
    if (mode() == ScopeSetup::Off) return;
    // The history holds the whole window as well, for Auto to scroll through while no trigger
    // comes.
    trig_ = std::make_unique<registers::ScopeTrigger>(setup().trigger, windowSeconds());
    view_ = mode() == ScopeSetup::Auto ? View::History : View::Capture;
}

void ScopeTab::run() {
    // A second Run while running does nothing.
    if (running()) return;
    auto& list = window_.tsBasic->list;
    window_.clearMemos();
    // The selectors are read first, as key S does with an empty table; their replies name
    // the channels. Until a channel's selector has answered, its samples may be of any
    // register: the channel shows nothing.
    for (int k = 0; k < registers::kScopeChannels; ++k) list.unsetSampleChannel(k);
    list.readSampleSelectors(true);
    stoppedByLostPort_ = false;
    // Rows of an earlier run are dropped before the trigger is rebuilt.
    rec_.clear();
    startTrigger();
    // The claim's callback stops the run from the event loop rather than from inside PortBusy's
    // own call.
    busy_.reset(new PortBusy(window_, {btnScopeStop, cbScopeWindow},
                             [this] { QTimer::singleShot(0, this, [this] { stop(); }); }));
    btnScopeStop->setEnabled(true);
    // No rubber-band zoom while the plot scrolls; stop() turns it back on.
    chScope->setRubberBand(QChartView::NoRubberBand);
    chScope->chart()->zoomReset();
    // The run's clock starts before the first request, so every row's time is counted from here.
    sampler_.begin();
    refresh_.start();
    sendNext();
    showTriggerState();
    cursors_->update();
}

void ScopeTab::stop() {
    if (!running()) {
        // Stop while the run waits for the lost port: it does not go on when the port is back.
        if (stoppedByLostPort_) {
            stoppedByLostPort_ = false;
            btnScopeStop->setEnabled(false);
            showTriggerState();
        }
        return;
    }
    // The sampler still takes the reply to the last request if it comes within its time-out;
    // onSampleRow then adds it to the stopped run.
    sampler_.stop();
    refresh_.stop();
    busy_.reset();
    btnScopeStop->setEnabled(false);
    chScope->setRubberBand(QChartView::RectangleRubberBand);
    refreshPlot();
}

void ScopeTab::sendNext() {
    // Does nothing once the run is stopped; a request that went out ends the call.
    if (!running() || sampler_.send()) return;
    // The port is gone: the run stops, says so, and goes on when the port is back.
    stop();
    stoppedByLostPort_ = true;
    btnScopeStop->setEnabled(true);  // the user may still call the run off
    showTriggerState();
}

void ScopeTab::replyLate() {
    // The sampler decides whether to wait on; when it does not, or the run has stopped, sendNext
    // sends or does nothing.
    if (running() && sampler_.waitLonger()) return;
    sendNext();
}

void ScopeTab::resumeAfterLostPort() {
    // Resumes only a run that the lost port stopped and nobody called off since.
    if (!stoppedByLostPort_ || running()) return;
    stoppedByLostPort_ = false;
    busy_.reset(new PortBusy(window_, {btnScopeStop, cbScopeWindow},
                             [this] { QTimer::singleShot(0, this, [this] { stop(); }); }));
    btnScopeStop->setEnabled(true);
    chScope->setRubberBand(QChartView::NoRubberBand);
    refresh_.start();
    // The rows, the trigger and the run's clock are kept; the request lost with the port counts as
    // unanswered, so the next row is marked as following a gap.
    sampler_.resume();
    sendNext();
    showTriggerState();
}

void ScopeTab::takeChannels() {
    // Copies each channel's caption and type from the register list and updates the names on
    // screen only when one of them changed.
    const auto& list = window_.tsBasic->list;
    rec_.wordsPerRegister = list.defs.wordsPerRegister;
    bool changed = false;
    for (int c = 0; c < registers::kScopeChannels; ++c) {
        auto& ch = rec_.channels[static_cast<std::size_t>(c)];
        const auto& caption = list.sampleCaptions[static_cast<std::size_t>(c)];
        const int type = list.sampleTypes[static_cast<std::size_t>(c)];
        if (ch.name == caption && ch.type == type) continue;
        ch.name = caption;
        ch.type = type;
        changed = true;
    }
    if (changed) showChannelNames();
}

void ScopeTab::showChannelNames() {
    for (int c = 0; c < registers::kScopeChannels; ++c) {
        const auto& ch = rec_.channels[static_cast<std::size_t>(c)];
        const QString name = FromCp1252(ch.name);
        // A channel whose type is Dummy is passed as not in use.
        chScope->setChannel(c, name, ch.type != registers::Dummy);
        cbScopeTriggerChannel->setItemText(c, name);
        actScopeOwnAxis[static_cast<std::size_t>(c)]->setText(
            QStringLiteral("%1 on its own axis").arg(name));
    }
}

void ScopeTab::showEvent(QShowEvent* e) {
    // The register tab may have read other selectors meanwhile.
    if (!running()) takeChannels();
    QWidget::showEvent(e);
}

void ScopeTab::onFrameBroken(std::uint64_t frameStart) {
    // A broken frame means nothing to the sampler when no run is going.
    if (running()) sampler_.frameBroken(frameStart);
}

bool ScopeTab::onSampleRow(std::span<const std::uint8_t> payload) {
    // When the reply came, not when the window got to it: a time-out that was due meanwhile
    // ran first, and the reply must still count as the answer to the request before it.
    const auto now = window_.messageArrivedAt();
    // Asked for every row so that the last-reply flag is cleared whatever comes next; true only
    // once after a stop, for a row within the last request's time-out.
    const bool lastReply = sampler_.takeLastReply(now);
    const bool late = !running() && lastReply;
    // False: the row is not the scope's.
    if (!running() && !late) return false;
    const double t = sampler_.secondsAt(now);
    takeChannels();
    // replied comes before takeGap, which reports whether a request went unanswered since the last
    // row.
    const auto reply = sampler_.replied(now);
    bool single = false;
    registers::ScopeRow row = rec_.makeRow(t, payload);
    row.gapBefore = sampler_.takeGap();
    if (!trig_) {
        rec_.addRow(row);
    } else {
        // Triggered switches the view to the capture; Completed ends a Single run and rearms the
        // trigger in Normal and Auto.
        switch (trig_->add(row)) {
            case registers::ScopeTrigger::Event::Triggered:
                view_ = View::Capture;
                break;
            case registers::ScopeTrigger::Event::Completed:
                if (mode() == ScopeSetup::Single)
                    single = true;
                else
                    trig_->rearm();
                break;
            case registers::ScopeTrigger::Event::None:
                break;
        }
    }
    // A late row of a stopped run is only drawn; no request follows it.
    if (late)
        refreshPlot();
    else if (single)
        stop();  // no request is out: the capture is whole
    else if (reply == registers::SampleLoop::Reply::Answer)
        sendNext();  // a leftover answers no request out: the one out still waits
    return true;
}

ScopeRows ScopeTab::shownRows() const {
    // An empty set of rows when the view wants a trigger that does not exist.
    switch (view_) {
        case View::Recording:
            return ScopeRows(rec_.rows());
        case View::History:
            return trig_ ? ScopeRows(trig_->history()) : ScopeRows();
        case View::Capture:
            return trig_ ? ScopeRows(trig_->capture()) : ScopeRows();
    }
    return {};
}

void ScopeTab::refreshPlot() {
    if (running() && trig_ && mode() == ScopeSetup::Auto) {
        // Auto shows a capture for a window's time after it is whole, then scrolls on until
        // the next trigger.
        const auto& history = trig_->history();
        // Shows the capture while it is being taken and for one window after it completed: with a
        // 10 s window and completion at 20 s, a newest history row at 28 s keeps the capture and
        // one at 31 s goes back to scrolling.
        const bool recent =
            trig_->triggers() > 0 &&
            (trig_->state() == registers::ScopeTrigger::State::Capturing ||
             (!history.empty() &&
              history.back().seconds - trig_->completedSeconds() <= windowSeconds()));
        view_ = recent ? View::Capture : View::History;
    }
    const ScopeRows rows = shownRows();
    // A stopped, zoomed trace keeps its zoomed range at full detail; a capture spans from minus
    // the pre-trigger time to the post time, with the trigger at 0; any other view shows the
    // latest window, e.g. rows up to 3 s in a 10 s window give 0 to 10 and rows up to 25 s give 15
    // to 25.
    if (!running() && chScope->chart()->isZoomed()) {
        chScope->plot(rows, chScope->timeAxis()->min(), chScope->timeAxis()->max(), false);
    } else if (view_ == View::Capture && trig_) {
        const auto& t = trig_->setup();
        chScope->plot(rows, -t.preSeconds, t.postSeconds, true);
    } else {
        const double w = windowSeconds();
        const double last = rows.empty() ? 0 : rows.back().seconds;
        chScope->plot(rows, std::max(0.0, last - w), std::max(w, last), true);
    }
    // The trigger's channel and level are marked only on a capture that holds rows.
    if (view_ == View::Capture && trig_ && !trig_->capture().empty())
        chScope->setTriggerMark(trig_->setup().channel, trig_->setup().level);
    else
        chScope->setTriggerMark(std::nullopt);
    showRate();
    showTriggerState();
    cursors_->update();
}

void ScopeTab::showRate() {
    const auto& loop = sampler_.loop();
    // One decimal: "Rate: 12.5 rows/s", plus the count of lost replies when there are any.
    QString text = QStringLiteral("Rate: %1 rows/s").arg(QString::number(loop.rate(), 'f', 1));
    if (loop.timeouts > 0) text += QStringLiteral(", %1 lost").arg(loop.timeouts);
    lblScopeRate->setText(text);
}

void ScopeTab::showTriggerState() {
    QString text;
    // Free run, or a stopped run with no trigger mode, shows no state; a stopped triggered run
    // shows when its last trigger came, to the millisecond.
    if (!trig_ || (!running() && mode() == ScopeSetup::Off)) {
        text = running() ? QStringLiteral("Free running") : QString();
    } else if (!running()) {
        text = trig_->triggers() > 0 ? QStringLiteral("Stopped: triggered at %1 s")
                                           .arg(QString::number(trig_->triggerSeconds(), 'f', 3))
                                     : QStringLiteral("Stopped: no trigger came");
    } else {
        using State = registers::ScopeTrigger::State;
        switch (trig_->state()) {
            case State::Filling:
                text = QStringLiteral("Taking the pre-trigger time");
                break;
            case State::Armed:
                text = view_ == View::History ? QStringLiteral("No trigger: scrolling")
                                              : QStringLiteral("Waiting for the trigger");
                break;
            case State::Capturing:
                text = QStringLiteral("Triggered");
                break;
            case State::Done:
                text = QStringLiteral("Captured");
                break;
        }
        if (trig_->triggers() > 0) text += QStringLiteral(" (%1 so far)").arg(trig_->triggers());
    }
    // A run that waits for its lost port says so over any other state.
    if (stoppedByLostPort_ && !running())
        text = QStringLiteral("Stopped: the port was lost; the run goes on when it is back");
    lblScopeTrigger->setText(text);
}

int ScopeTab::plottedPoints(int channel) const {
    return chScope->plottedPoints(channel);
}

int ScopeTab::plottedStretches(int channel) const { return chScope->plottedStretches(channel); }

QString ScopeTab::readoutAt(double seconds) const {
    return cursors_->readoutAt(seconds);
}

bool ScopeTab::cursorsAvailable() const {
    // Cursors need rows and a still view: a stopped trace or a capture, never the scrolling
    // recording or history while running.
    return !shownRows().empty() && (!running() || view_ == View::Capture);
}

void ScopeTab::setCursor(int which, double seconds) {
    cursors_->set(which, seconds);
}

std::optional<double> ScopeTab::cursorTime(int which) const {
    return cursors_->time(which);
}

bool ScopeTab::exportCsv(const QString& path) {
    // Exports the rows now shown, under a header taken from the recording's channels; a failed
    // write is reported and gives false.
    std::ostringstream csv;
    rec_.writeCsvHeader(csv);
    const ScopeRows rows = shownRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        registers::ScopeRecording::writeCsvRow(csv, rows[i]);
    const std::string error = util::WriteFileSafely(path.toStdString(), csv.str());
    if (error.empty()) return true;
    window_.notifier().warning("Error", error);
    return false;
}

bool ScopeTab::saveImage(const QString& path) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any earlier file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && chScope->grab().save(&file, "PNG") && file.commit())
        return true;
    window_.notifier().warning(
        "Error", "Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    return false;
}

}  // namespace vindelor::app
