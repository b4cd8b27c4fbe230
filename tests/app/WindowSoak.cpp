// The window's soak: see WindowSoak.h.
#include "WindowSoak.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "app/PortWatch.h"
#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "app/parameters/TdlgEnterValue.h"
#include "app/scope/ScopeTab.h"

namespace window_soak {

using namespace vindelor;

namespace {

// Also the step of WaitFor: a condition is asked at most this often, so a wait may run up to one
// step past its limit.
constexpr int kWatchMs = 50;  // how often the status line, the boxes and the loop are looked at
// The hand presses at most one read key per tick, so a reads phase sends at most four reads a
// second.
constexpr int kHandMs = 250;  // the pace of the user's hand: a key or a click at most this often
// Every sample is also the moment a progress line may be printed (see run).
constexpr int kMemoryEveryMs = 5000;  // resident memory samples
constexpr int kProgressEverySeconds = 60;
// A timer's sample may come a little early: one due at a time counts from half its interval before.
constexpr double kSampleSlackSeconds = kMemoryEveryMs / 2000.0;
// Also the limit for the window to be exposed, and for each of the two waits when the simulator is
// stopped.
constexpr int kStartMs = 10000;  // the simulator's first port, the window's first exposure
// Used once, in finish, for the port to be usable again after the simulator's faults are switched
// off.
constexpr int kBackMs = 10000;   // a pulled port is back (it returns after a second)
// In finish this is the limit for the posted call, and the wait after the faults go off is one and
// a half of it (1.5 s); cleanReads waits twice this per read.
constexpr int kAnswerMs = 1000;  // a clean read, a posted call
// How long the scope runs on the clean line; the report prints it in whole seconds, here 3.
constexpr int kCleanScopeMs = 3000;
// watch runs every kWatchMs, so gaps are normally about 0.05 s; a gap of 2.0 s or less is never
// counted as a stall.
constexpr double kStallSeconds = 2.0;  // a longer gap between two looks at the loop is a stall
// A box on the faulty line must come from a pull: a send in the moment between the hang-up and
// the status line's "Port lost" (which comes within PortWatch::kCheckMs).
constexpr double kBoxNearPullSeconds = 1.0;
// VmRSS is given in KiB, so dividing by this gives the MB that are printed.
constexpr double kKiB = 1024.0;
// A read out longer than the window's reply time-out must be marked; the hand looks this often.
constexpr double kMarkSeconds =
    std::chrono::duration<double>(vindelor::registers::Freshness::kReplyTimeout).count() + 2.0 * kHandMs / 1000.0;

// The round of registers the hand reads: the constant ones must always show the device's value,
// the live ones change between reads.
const char* const kConstantRegisters[] = {"FIRMWARE", "MODE",   "STATUS",  "KP",
                                          "GEAR",     "SERIAL", "ADDRESS", "GROUP"};
// These go only into round_, not into constantLines_, so their shown values are never compared
// with the clean read.
const char* const kLiveRegisters[] = {"P_IST", "V_IST", "TEMP"};

// Linux only. Returns -1 when the file cannot be opened or has no VmRSS line. For "VmRSS:   123456
// kB", mid(6) and trimmed give "123456 kB", and the first word gives 123456.
long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// For example, 204800 KiB gives 200.0 MB.
double Mb(long kib) {
    return static_cast<double>(kib) / kKiB;
}

// Runs the event loop until done() or the time is up; done() is asked every kWatchMs.
bool WaitFor(const std::function<bool()>& done, int ms) {
    // done() is asked before any waiting, so a condition that already holds returns true at once
    // without running the loop.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms) return false;
        // A fresh loop each pass keeps timers, port events and the window running while waiting;
        // the single-shot quit is tied to this loop object and does nothing once the loop is gone.
        QEventLoop loop;
        QTimer::singleShot(kWatchMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Unlike a sleep, the whole application keeps running for these milliseconds: timers, the window
// and the port.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

// Only the options are kept; all the work starts in run.
Soak::Soak(const Options& options) : o_(options) {}

// run can return early, for example when the window does not come up, without stopping the
// simulator; stopping it here keeps the child process from outliving the soak.
Soak::~Soak() {
    stopSimulator();
}

// "--link 1" makes the simulator's port appear as com1 in the temporary port folder. With no
// faults set and a pull every 30 s, the fault list is "unplug=30"; with faults set, ",unplug=30"
// is added after them.
bool Soak::startSimulator() {
    const QString ports = folder_.filePath(QStringLiteral("ports"));
    QStringList args{
        QStringLiteral("--link"), QStringLiteral("1"),      QStringLiteral("--port-dir"), ports,
        QStringLiteral("--baud"), QString::number(o_.baud), QStringLiteral("--seed"),     o_.seed};
    QString faults = o_.faults;
    if (o_.pullEverySeconds > 0)
        faults += (faults.isEmpty() ? QString() : QStringLiteral(",")) +
                  QStringLiteral("unplug=%1").arg(o_.pullEverySeconds);
    if (!faults.isEmpty()) args << QStringLiteral("--faults") << faults;
    std::printf("simulator: %s %s\n", qPrintable(o_.sim), qPrintable(args.join(QLatin1Char(' '))));
    // The simulator's stderr goes straight to ours; its stdout is read by readSimulator to count
    // ports.
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before start so the first port line cannot come before there is a reader.
    connect(&sim_, &QProcess::readyReadStandardOutput, this, [this] { readSimulator(); });
    sim_.start(o_.sim, args);
    // Starting is not enough: the first port path must also have been printed and com1 must exist
    // in the port folder.
    if (!sim_.waitForStarted(kStartMs)) return false;
    return WaitFor([&] { return plugs_ >= 1 && QFile::exists(ports + QStringLiteral("/com1")); },
                   kStartMs);
}

// Output may arrive in pieces, so simOut_ keeps an unfinished last line until its newline comes.
// plugs_ counts every port: the first is the start, and each later one is a return after a pull,
// which is why finish takes plugs_ - 1.
void Soak::readSimulator() {
    simOut_ += sim_.readAllStandardOutput();
    int end;
    while ((end = static_cast<int>(simOut_.indexOf('\n'))) >= 0) {
        const QByteArray line = simOut_.left(end);
        simOut_.remove(0, end + 1);
        // Each port the simulator makes is printed as its device path.
        if (line.startsWith("/dev/")) ++plugs_;
    }
}

// Does nothing when the simulator is not running, so both run and the destructor can call it. The
// last wait, after kill, lets the killed process end before returning.
void Soak::stopSimulator() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();
    if (!sim_.waitForFinished(kStartMs)) sim_.kill();
    sim_.waitForFinished(kStartMs);
}

// Settings are sent to the temporary folder before the window reads them, and the simulator's baud
// rate is stored so the window opens the port at the same speed.
bool Soak::openWindow() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       folder_.filePath(QStringLiteral("settings")));
    {
        // The inner block ends this QSettings before the window is made, so the value is written
        // out first.
        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        s.setValue(QStringLiteral("Baudrate"), o_.baud);
    }
    // Made as the program makes it: the window, then the dialog, then the window is given the
    // dialog.
    window_ = std::make_unique<app::TfrmMain>(boxes_);
    dialog_ = std::make_unique<app::TdlgEnterValue>();
    window_->dlgEnterValue = dialog_.get();
    window_->resize(app::TfrmMain::kWindowWidth, app::TfrmMain::kWindowHeight);
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get(), kStartMs)) return false;
    // Connected only after exposure; each restart is counted and must match the number of pulls in
    // the report.
    connect(window_.get(), &app::TfrmMain::portRestored, this, [this] { ++restored_; });
    // The path the window's port resolved to. Every "Port lost" text must name it (report).
    portName_ = QString::fromStdString(window_->port()->ResolvedDevicePath());
    // Registers the definitions do not have give -1 and are skipped.
    for (const char* name : kConstantRegisters) {
        const int line = lineOf(name);
        if (line < 0) continue;
        round_.push_back(line);
        constantLines_.insert(line);
    }
    for (const char* name : kLiveRegisters)
        if (const int line = lineOf(name); line >= 0) round_.push_back(line);
    // Fails when none of the listed registers is in the list, or the window is not receiving on
    // the port.
    return !round_.empty() && window_->receiving();
}

// Used only at the end, to see that the port came back after the faults were switched off.
bool Soak::portUsable() const {
    return window_->receiving() && !window_->portWatch->portLost();
}

QListWidgetItem* Soak::item(int line) const {
    return window_->tsBasic->lbParams->item(line);
}

// The register's number by name, then its row in the list; an unknown name gives -1 before
// findRegisterIndex is asked.
int Soak::lineOf(const char* name) const {
    const auto& defs = window_->tsBasic->list.defs;
    const int number = defs.findRegisterByName(name);
    return number < 0 ? -1 : defs.findRegisterIndex(number);
}

void Soak::watch() {
    const double gap = static_cast<double>(sinceWatch_.restart()) / 1000.0;
    longestGap_ = std::max(longestGap_, gap);
    if (gap > kStallSeconds) {
        ++stalls_;
        std::fprintf(stderr, "%6.0f s  the event loop stalled for %.1f s\n", elapsed(), gap);
    }
    // boxAt_ runs beside boxes_.boxes, one time per box; the time is that of the look, so it can
    // be up to kWatchMs after the box.
    while (boxAt_.size() < boxes_.boxes.size()) {
        boxAt_.push_back(elapsed());
        std::fprintf(stderr, "%6.0f s  box: %s\n", elapsed(),
                     boxes_.boxes[boxAt_.size() - 1].c_str());
    }
    // Only a change of the text counts, so a "Port lost" that stays on the status line is counted
    // once.
    const QString text = window_->portWatch->lblPortStatus->text();
    if (text != status_) {
        if (text.startsWith(QStringLiteral("Port lost: "))) {
            lostTexts_ << text;
            lostAt_.push_back(elapsed());
        }
        if (text.startsWith(QStringLiteral("Port back: "))) ++backs_;
        if (!text.isEmpty())
            std::fprintf(stderr, "%6.0f s  status: %s\n", elapsed(), qPrintable(text));
        status_ = text;
    }
}

// A scope that was running and is not any more adds its recording's rows; if the hand did not
// press Stop, the run is counted as stopped by itself.
void Soak::hand() {
    takeAnswers();
    const bool running = window_->tsScope->running();
    if (scopeWasRunning_ && !running) {
        scopeRows_ += static_cast<long long>(window_->tsScope->recording().rows().size());
        if (!scopeStopPressed_) ++scopeStoppedByItself_;
    }
    scopeWasRunning_ = running;
    // The soak alternates the phases: scopeSeconds of scope, then readSeconds of reads.
    if (phase_ == Phase::Scope)
        handScope();
    else
        handReads();
}

// At the phase's end Stop is pressed, and the switch to reads waits for a later tick when the
// scope has stopped, so hand() counts its rows first.
void Soak::handScope() {
    app::ScopeTab& scope = *window_->tsScope;
    if (window_->PageControl1->currentWidget() != &scope)
        window_->PageControl1->setCurrentWidget(&scope);
    if (elapsed() - phaseStart_ >= o_.scopeSeconds) {
        if (scope.running()) {
            scopeStopPressed_ = true;
            QTest::mouseClick(scope.btnScopeStop, Qt::LeftButton);
            return;  // the rows are counted at the next look
        }
        phase_ = Phase::Reads;
        phaseStart_ = elapsed();
        return;
    }
    // After a lost port the scope has stopped; Run again as soon as the button can be pressed.
    // The hand goes by what the window shows, as a user does: an enabled button is pressed,
    // also in the moment between a hang-up and the status line's "Port lost".
    if (!scope.running() && scope.btnScopeRun->isEnabled()) {
        // A stop after this press, with no Stop pressed, counts as stopped by itself.
        scopeStopPressed_ = false;
        QTest::mouseClick(scope.btnScopeRun, Qt::LeftButton);
        // A click on an enabled Run may still not start the scope; only a started run is counted.
        if (scope.running()) {
            ++scopeRuns_;
            scopeWasRunning_ = true;
        }
    }
}

// At the phase's end, the values of the constant lines marked answered are kept before the switch.
// While the list is disabled the tick sends nothing; otherwise one line of the round is read. With
// 11 lines, next_ goes from 10 back to 0.
void Soak::handReads() {
    app::BasicTab& tab = *window_->tsBasic;
    if (window_->PageControl1->currentWidget() != &tab)
        window_->PageControl1->setCurrentWidget(&tab);
    if (elapsed() - phaseStart_ >= o_.readSeconds) {
        checkTurnEnd();
        phase_ = Phase::Scope;
        phaseStart_ = elapsed();
        return;
    }
    if (!tab.lbParams->isEnabled()) return;
    pressRead(round_[next_]);
    next_ = (next_ + 1) % round_.size();
}

// A read is out while the window says so; then its line is marked answered or unanswered.
void Soak::pressRead(int line) {
    // Selects the line and presses R, as a user does. Each press adds its time to the line's
    // queue, oldest first.
    app::BasicTab& tab = *window_->tsBasic;
    tab.lbParams->setCurrentRow(line);
    QTest::keyClick(tab.lbParams, Qt::Key_R);
    pending_[line].push_back(elapsed());
    ++readsSent_;
}

// While the window still waits for a register, only the line's oldest press is looked at: for a
// reply time-out of T seconds, a press at 10 s still waiting after 10 + T + 0.5 s is a late mark,
// and it is taken off the queue. Once the window waits no longer, the line's state counts once as
// answered or unanswered, and the whole queue is dropped.
void Soak::takeAnswers() {
    const auto& list = window_->tsBasic->list;
    for (auto it = pending_.begin(); it != pending_.end();) {
        // The list row gives the register number, which is what the window's freshness is kept by.
        const int number = list.defs.registerTable[static_cast<std::size_t>(it->first)].number;
        if (list.freshness.waiting(number)) {
            // Reads go out in order and run out in order: the oldest must be over by now.
            auto& presses = it->second;
            if (!presses.empty() && elapsed() - presses.front() > kMarkSeconds) {
                lateMarks_ << QStringLiteral("%1 at %2 s").arg(item(it->first)->text().trimmed()).arg(presses.front(), 0, 'f', 1);
                presses.erase(presses.begin());
            }
            ++it;
            continue;
        }
        // One answer for the line at most; earlier reads of it that got none were marked.
        if (list.lineState(it->first) == registers::Freshness::State::Answered) {
            ++readsAnswered_;
            // Every text a constant line shows when answered is kept; cleanReads compares each one
            // with the clean value.
            if (constantLines_.count(it->first)) shown_[it->first].insert(item(it->first)->text());
        } else {
            ++readsMarkedUnanswered_;
        }
        it = pending_.erase(it);
    }
}

// Only lines shown as answered at the end of a reads phase are kept, to be compared with the clean
// read.
void Soak::checkTurnEnd() {
    const auto& list = window_->tsBasic->list;
    for (const int line : constantLines_)
        if (list.lineState(line) == registers::Freshness::State::Answered)
            markedCurrent_[line].insert(item(line)->text());
}

// A sample keeps -1 when the memory could not be read; the report prints it as is.
void Soak::sampleMemory() {
    memorySamples_.push_back({elapsed(), ResidentKiB()});
}

// The row count includes the rows of a scope run still going, which hand() has not added yet.
void Soak::progress() {
    std::fprintf(
        stderr,
        "%6.0f s  rss %.1f MB; reads %lld of %lld answered; scope %d runs, %lld rows; "
        "port lost %d, back %d; boxes %zu\n",
        elapsed(), Mb(ResidentKiB()), readsAnswered_, readsSent_, scopeRuns_,
        scopeRows_ + (window_->tsScope->running()
                          ? static_cast<long long>(window_->tsScope->recording().rows().size())
                          : 0),
        static_cast<int>(lostTexts_.size()), backs_, boxes_.boxes.size());
}

// Returns 2 when the set-up fails; otherwise report's 0 or 1. The port folder is named in the
// environment before the simulator and the window are made, so both use the temporary one.
int Soak::run() {
    if (!folder_.isValid()) return 2;
    qputenv("VINDELOR_PORT_DIR", QFile::encodeName(folder_.filePath(QStringLiteral("ports"))));
    if (!QDir::setCurrent(o_.defs)) {
        std::fprintf(stderr, "window-soak: no definition folder %s\n", qPrintable(o_.defs));
        return 2;
    }
    if (!startSimulator()) {
        std::fprintf(stderr, "window-soak: the simulator did not start\n");
        return 2;
    }
    if (!openWindow()) {
        std::fprintf(stderr, "window-soak: the window did not come up on the simulated port\n");
        return 2;
    }
    // Times in the soak count from here, after the window is up.
    start_ = std::chrono::steady_clock::now();
    // A sample counts for a progress line from kSampleSlackSeconds before it is due: with 60 s and
    // a slack of 2.5 s, a sample at 59.9 s prints the 60 s line, and the next is due at 120 s.
    nextProgress_ = kProgressEverySeconds;
    sinceWatch_.start();
    watch_.setInterval(kWatchMs);
    connect(&watch_, &QTimer::timeout, this, [this] { watch(); });
    hand_.setInterval(kHandMs);
    connect(&hand_, &QTimer::timeout, this, [this] { hand(); });
    memory_.setInterval(kMemoryEveryMs);
    connect(&memory_, &QTimer::timeout, this, [this] {
        sampleMemory();
        if (elapsed() >= nextProgress_ - kSampleSlackSeconds) {
            progress();
            nextProgress_ += kProgressEverySeconds;
        }
    });
    // A first sample at time zero, before the timers start.
    sampleMemory();
    watch_.start();
    hand_.start();
    memory_.start();
    // The hand and the memory timer stop before finish, so no press gets in the way of the clean
    // checks; watch keeps running through finish to time boxes and status texts.
    RunFor(o_.seconds * 1000);
    hand_.stop();
    memory_.stop();
    sampleMemory();
    finish();
    watch_.stop();
    const int status = report();
    // The window goes first, then its dialog, then the simulator whose port it used.
    window_->close();
    window_.reset();
    dialog_.reset();
    stopSimulator();
    return status;
}

// A scope waiting for a lost port is stopped as well. The rows of the last run are added once, and
// scopeWasRunning_ is cleared so they are not added again.
void Soak::finish() {
    app::ScopeTab& scope = *window_->tsScope;
    // Also a run that waits for a lost port, which would go on when the port is back and hold
    // the line while the clean reads want it.
    if (scope.running() || scope.btnScopeStop->isEnabled()) {
        if (scope.running()) scopeStopPressed_ = true;
        QTest::mouseClick(scope.btnScopeStop, Qt::LeftButton);
    }
    if (scopeWasRunning_) {
        scopeRows_ += static_cast<long long>(scope.recording().rows().size());
        scopeWasRunning_ = false;
    }
    // The faults go off; a port pulled just before comes back a second later.
    ::kill(static_cast<pid_t>(sim_.processId()), SIGUSR2);
    RunFor(kAnswerMs + kAnswerMs / 2);
    portBackAtEnd_ = WaitFor([this] { return portUsable(); }, kBackMs);
    takeAnswers();
    // Every port after the first is a return after a pull: four printed ports give 3 pulls.
    pullsAtEnd_ = std::max(0, plugs_ - 1);
    boxesDuringFaults_ = boxes_.boxes.size();

    // A posted call is taken at once.
    {
        // A queued call on this object must run within kAnswerMs; postedMs_ is set only if it did,
        // and left as it was otherwise.
        QEventLoop loop;
        QElapsedTimer posted;
        posted.start();
        bool answered = false;
        QMetaObject::invokeMethod(
            this,
            [&] {
                answered = true;
                loop.quit();
            },
            Qt::QueuedConnection);
        QTimer::singleShot(kAnswerMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (answered) postedMs_ = static_cast<double>(posted.nsecsElapsed()) / 1e6;
    }

    // Without the port back, neither clean check runs and cleanReadsOk_ keeps its value.
    if (portBackAtEnd_) {
        cleanReadsOk_ = cleanReads();
        cleanScope();
    }
    // One more second, so boxes raised by the clean checks are still counted as clean-line boxes.
    RunFor(kAnswerMs);
    boxesWhenClean_ = boxes_.boxes.size() - boxesDuringFaults_;
}

// Pending presses from the faulty line are dropped, so takeAnswers has nothing left of them. Each
// line gets up to 2 s for an earlier read to end and up to 2 s for its own; the texts kept for a
// constant line (shown_ and markedCurrent_) must all equal the clean value.
bool Soak::cleanReads() {
    app::BasicTab& tab = *window_->tsBasic;
    window_->PageControl1->setCurrentWidget(&tab);
    // Reads still out from the faulty line are over.
    pending_.clear();
    bool ok = true;
    for (const int line : round_) {
        const int number = tab.list.defs.registerTable[static_cast<std::size_t>(line)].number;
        // A read still out from the faulty line ends first.
        WaitFor([&] { return !tab.list.freshness.waiting(number); }, 2 * kAnswerMs);
        tab.lbParams->setCurrentRow(line);
        QTest::keyClick(tab.lbParams, Qt::Key_R);
        const QString name =
            QString::fromStdString(tab.list.defs.registerTable[static_cast<std::size_t>(line)].name)
                .trimmed();
        if (!WaitFor([&] { return !tab.list.freshness.waiting(number); }, 2 * kAnswerMs) ||
            tab.list.lineState(line) != registers::Freshness::State::Answered) {
            // Names for the states 0 to 3; any other value prints "?".
            static const char* const kStates[] = {"never read", "answered", "unanswered", "two answers"};
            const auto state = static_cast<std::size_t>(tab.list.lineState(line));
            cleanReadFailures_ << QStringLiteral("%1 (%2%3)")
                                      .arg(name, QString::fromLatin1(state < 4 ? kStates[state] : "?"),
                                           tab.list.freshness.waiting(number) ? QStringLiteral(", still out")
                                                                              : QString());
            ok = false;
            continue;
        }
        if (!constantLines_.count(line)) continue;
        const QString clean = item(line)->text();
        for (const QString& seen : shown_[line])
            if (seen != clean) wrongValues_ << QStringLiteral("%1 (clean: %2)").arg(seen, clean);
        for (const QString& seen : markedCurrent_[line])
            if (seen != clean) markedWrong_ << QStringLiteral("%1 (clean: %2)").arg(seen, clean);
    }
    return ok;
}

// Runs the scope for kCleanScopeMs and keeps the rows of this one recording in cleanRows_; nothing
// is run if Run is disabled.
bool Soak::cleanScope() {
    app::ScopeTab& scope = *window_->tsScope;
    window_->PageControl1->setCurrentWidget(&scope);
    if (!scope.btnScopeRun->isEnabled()) return false;
    QTest::mouseClick(scope.btnScopeRun, Qt::LeftButton);
    RunFor(kCleanScopeMs);
    if (scope.running()) QTest::mouseClick(scope.btnScopeStop, Qt::LeftButton);
    cleanRows_ = static_cast<long long>(scope.recording().rows().size());
    return cleanRows_ > 0;
}

// The base is the first sample from warmupSeconds - 2.5 s on: with a warm-up of 60 s, a sample at
// 59.9 s is the base. The peak counts only from the base on, and growth is the last sample minus
// the base, compared with maxGrowthMb.
int Soak::report() {
    QStringList failures;
    // Memory: the sample at the end of the warm-up against the last one.
    long base = -1;
    double baseAt = 0;
    long peak = 0;
    for (const auto& s : memorySamples_) {
        if (base < 0 && s.seconds >= o_.warmupSeconds - kSampleSlackSeconds) {
            base = s.kib;
            baseAt = s.seconds;
        }
        if (base >= 0) peak = std::max(peak, s.kib);
    }
    const long end = memorySamples_.empty() ? -1 : memorySamples_.back().kib;
    std::printf(
        "\nwindow soak: %d s on a faulty line (%s, seed %s), a pull every %d s, %d baud, "
        "the %s platform\n",
        o_.seconds, qPrintable(o_.faults), qPrintable(o_.seed), o_.pullEverySeconds, o_.baud,
        qPrintable(QGuiApplication::platformName()));
    std::printf("memory (VmRSS):");
    // About ten points over the run, and the last.
    const double step = std::max(kMemoryEveryMs / 1000.0, o_.seconds / 10.0) - kSampleSlackSeconds;
    double nextAt = 0;
    double printedAt = -1;
    for (std::size_t i = 0; i < memorySamples_.size(); ++i) {
        const auto& s = memorySamples_[i];
        const bool last = i + 1 == memorySamples_.size();
        if (s.seconds < nextAt && !(last && s.seconds - printedAt > kSampleSlackSeconds)) continue;
        std::printf(" %.0f s %.1f MB;", s.seconds, Mb(s.kib));
        nextAt = s.seconds + step;
        printedAt = s.seconds;
    }
    std::printf("\n");
    if (base < 0 || end < 0) {
        failures << QStringLiteral("no memory sample after the warm-up");
    } else {
        const double growth = Mb(end - base);
        std::printf(
            "memory after the warm-up: %.1f MB at %.0f s, %.1f MB at the end (%+.1f MB), peak %.1f "
            "MB\n",
            Mb(base), baseAt, Mb(end), growth, Mb(peak));
        if (growth > o_.maxGrowthMb)
            failures << QStringLiteral("the memory grew by %1 MB after the warm-up")
                            .arg(growth, 0, 'f', 1);
    }
    std::printf(
        "event loop: longest gap %.2f s, %d stalls over %.1f s; a posted call answered in %s\n",
        longestGap_, stalls_, kStallSeconds,
        postedMs_ < 0 ? "no time (it did not)"
                      : qPrintable(QStringLiteral("%1 ms").arg(postedMs_, 0, 'f', 1)));
    if (postedMs_ < 0)
        failures << QStringLiteral("the window did not answer a posted call within 1 s");
    if (stalls_ > 0) failures << QStringLiteral("the event loop stalled %1 times").arg(stalls_);
    std::printf("register reads: %lld sent, %lld answered (%.1f %%), %lld marked unanswered, %lld not "
                "marked within %.2f s\n",
                readsSent_, readsAnswered_,
                readsSent_
                    ? 100.0 * static_cast<double>(readsAnswered_) / static_cast<double>(readsSent_)
                    : 0.0,
                readsMarkedUnanswered_, static_cast<long long>(lateMarks_.size()), kMarkSeconds);
    for (const QString& l : lateMarks_)
        failures << QStringLiteral("a read neither answered nor marked unanswered in time: ") + l;
    std::printf("scope: %d runs, %lld rows, %d stopped by a lost port\n", scopeRuns_, scopeRows_,
                scopeStoppedByItself_);
    std::printf(
        "port: %d pulls; the status line said \"Port lost\" %d times and \"Port back\" %d times; "
        "the port ran again %d times\n",
        pullsAtEnd_, static_cast<int>(lostTexts_.size()), backs_, restored_);
    // The text from the last " at " on is dropped, so losses with the same reason count together.
    std::map<QString, int> lostKinds;
    // Grouped by what was lost, not when.
    for (const QString& t : lostTexts_) ++lostKinds[t.left(t.lastIndexOf(QStringLiteral(" at ")))];
    for (const auto& [text, count] : lostKinds) std::printf("  %dx %s\n", count, qPrintable(text));
    // Each pull must give exactly one "Port lost", one "Port back" and one restart.
    if (lostTexts_.size() != pullsAtEnd_ || backs_ != pullsAtEnd_ || restored_ != pullsAtEnd_)
        failures << QStringLiteral("%1 pulls, but %2 lost, %3 back, %4 restarts")
                        .arg(pullsAtEnd_)
                        .arg(lostTexts_.size())
                        .arg(backs_)
                        .arg(restored_);
    for (const QString& t : lostTexts_)
        if (!t.contains(portName_))
            failures << QStringLiteral("a lost port that does not name its port: ") + t;
    if (o_.pullEverySeconds > 0 && o_.seconds > o_.pullEverySeconds && pullsAtEnd_ == 0)
        failures << QStringLiteral("the port was never pulled");
    std::printf("message boxes: %zu while the line misbehaved, %zu on the clean line\n",
                boxesDuringFaults_, boxesWhenClean_);
    std::map<std::string, int> kinds;
    for (const auto& b : boxes_.boxes) ++kinds[b];
    for (const auto& [box, count] : kinds) std::printf("  %dx %s\n", count, box.c_str());
    // The text after the last '|' must not be empty; with no '|' at all, rfind gives npos, npos +
    // 1 is 0, and the whole text is checked.
    for (const auto& b : boxes_.boxes)
        if (b.substr(b.rfind('|') + 1).empty())
            failures << QStringLiteral("a box that does not say what failed: ") +
                            QString::fromStdString(b);
    // Only boxes on the faulty line are checked: each must fall within 1 s, before or after, of
    // some "Port lost".
    for (std::size_t i = 0; i < boxesDuringFaults_ && i < boxAt_.size(); ++i) {
        const bool nearPull = std::any_of(lostAt_.begin(), lostAt_.end(), [&](double lost) {
            return std::abs(lost - boxAt_[i]) <= kBoxNearPullSeconds;
        });
        if (!nearPull)
            failures << QStringLiteral("a box at %1 s with no pull of the port near it: %2")
                            .arg(boxAt_[i], 0, 'f', 1)
                            .arg(QString::fromStdString(boxes_.boxes[i]));
    }
    if (boxesWhenClean_ > 0)
        failures << QStringLiteral("%1 boxes on the clean line").arg(boxesWhenClean_);
    if (!portBackAtEnd_)
        failures << QStringLiteral("the port was not back after the faults went off");
    std::printf("clean line: every read answered: %s; scope rows in %d s: %lld\n",
                cleanReadsOk_ ? "yes" : "no", kCleanScopeMs / 1000, cleanRows_);
    if (!cleanReadsOk_)
        failures << QStringLiteral("clean reads unanswered: ") +
                        cleanReadFailures_.join(QStringLiteral(", "));
    if (portBackAtEnd_ && cleanRows_ == 0)
        failures << QStringLiteral("the scope took no row on the clean line");
    for (const QString& w : wrongValues_)
        failures << QStringLiteral("a constant register showed ") + w;
    for (const QString& w : markedWrong_)
        failures << QStringLiteral("a line marked answered at a turn's end showed ") + w;
    if (readsAnswered_ == 0) failures << QStringLiteral("no read was answered");
    if (scopeRows_ == 0) failures << QStringLiteral("the scope took no row");

    // 0 when no check failed; otherwise each failure is printed and 1 is returned.
    if (failures.isEmpty()) {
        std::printf("result: the window held its memory and answered\n");
        return 0;
    }
    for (const QString& f : failures) std::printf("FAILED: %s\n", qPrintable(f));
    return 1;
}

}  // namespace window_soak
