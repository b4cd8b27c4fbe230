// The small parts of the window: the value-entry dialog, the worker-to-window hand-over, the
// general error report, the settings reader and the Windows-1252 conversion.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "app/Cp1252.h"
#include "app/FixedPitchFont.h"
#include "app/GuardedApplication.h"
#include "app/QtMessageSink.h"
#include "app/SettingsStore.h"
#include "app/SingleInstance.h"
#include "app/parameters/TdlgEnterValue.h"
#include "firmware/TErr.h"
#include "protocol/Messages.h"
#include "protocol/RecvThread.h"
#include "serial/TSerCom.h"
#include "serial/TSerErr.h"
#include "sim/RegisterDevice.h"
#include "sim/SimPort.h"
#include "support/RecordingNotifier.h"

using namespace vindelor::app;

namespace {

constexpr int kWait = 5000;

// Upper bound in milliseconds for each cross-thread wait below; reaching it fails the test instead
// of letting it hang.
struct Seen {
    // One handled message as the sink's handler saw it: its number, a payload copy taken inside
    // the handler, and whether the handler ran on the receiver's thread.
    int number;
    std::vector<std::uint8_t> payload;
    bool onWindowThread;
};

}  // namespace

// Each slot ending in _data supplies rows that QFETCH and QTEST read in the slot of the same name
// without that suffix, once per row.
class PartsTest : public QObject {
    Q_OBJECT

private slots:
    // Two rows accept and two reject; byKey chooses the keyboard over the mouse for each outcome.
    void theDialogAsksForAValue_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("OK button") << true << false;
        QTest::newRow("Return key, OK is the default") << true << true;
        QTest::newRow("Cancel button") << false << false;
        QTest::newRow("Escape key") << false << true;
    }

    void theDialogAsksForAValue() {
        QFETCH(bool, accept);
        QFETCH(bool, byKey);
        TdlgEnterValue dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Change value"));
        QStringList labels;
        for (auto* l : dlg.findChildren<QLabel*>()) labels << l->text();
        QVERIFY(labels.contains("Parameter:"));
        QVERIFY(labels.contains("New Value:"));
        QCOMPARE(dlg.OKBtn->text(), QStringLiteral("OK"));
        QCOMPARE(dlg.CancelBtn->text(), QStringLiteral("Cancel"));
        QVERIFY(dlg.OKBtn->isDefault());
        for (const char* name : {"lblParamName", "edNewValue", "OKBtn", "CancelBtn"})
            QVERIFY(dlg.findChild<QWidget*>(name));

        // This stale text is set before ask, so sawEmptyBox can show that ask clears the box.
        dlg.edNewValue->setText("left from last time");
        bool sawEmptyBox = false;
        bool focused = false;
        // The zero-delay timer fires only once ask's modal loop runs, so typing happens inside the
        // dialog's own loop. QTRY_VERIFY in a lambda only returns from the lambda, so the flags
        // carry its outcome to the checks after ask.
        QTimer::singleShot(0, &dlg, [&] {
            QTRY_VERIFY(dlg.isVisible());
            sawEmptyBox = dlg.edNewValue->text().isEmpty();
            QTRY_VERIFY(dlg.edNewValue->hasFocus());
            focused = true;
            QTest::keyClicks(dlg.edNewValue, "42");
            // Return reaches OK only because OK is the default button, as asserted above.
            if (accept && byKey) QTest::keyClick(dlg.edNewValue, Qt::Key_Return);
            else if (accept) QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
            else if (byKey) QTest::keyClick(dlg.edNewValue, Qt::Key_Escape);
            else QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
        });
        // ask blocks until the dialog closes, setting the label to the given name; the answer is
        // empty on reject and the typed text on accept.
        const auto answer = dlg.ask("KP");
        QCOMPARE(dlg.lblParamName->text(), QStringLiteral("KP"));
        QVERIFY(sawEmptyBox);
        QVERIFY(focused);
        QCOMPARE(answer.has_value(), accept);
        if (accept) QCOMPARE(*answer, QStringLiteral("42"));
    }

    // The worker posts 1, sends 2 and posts 3; all three must reach the handler in that order and
    // on the receiver's thread.
    void postedAndSentMessagesArriveInOrderOnTheWindowThread() {
        QObject receiver;
        std::vector<Seen> seen;
        QtMessageSink sink(&receiver, [&](const vindelor::protocol::Message& m) {
            seen.push_back({m.number, {m.payload.begin(), m.payload.end()},
                            QThread::currentThread() == receiver.thread()});
        });
        std::atomic<bool> sendReturned {false};
        std::thread worker([&] {
            sink.post(1, 0, 0);
            std::vector<std::uint8_t> data {1, 2, 3};
            vindelor::protocol::Message m;
            m.number = 2;
            m.payload = data;
            sink.send(m);
            data.assign(3, 0xEE);  // the handler has run: the buffer is the worker's again
            // Set only after send has returned, and checked after the join.
            sendReturned = true;
            sink.post(3, 0, 0);
        });
        // The wait processes events on this thread, the receiver's, which lets the handler run;
        // joining before it would stop that event handling while the worker may still be in send.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t {3}, kWait);
        worker.join();
        QVERIFY(sendReturned);
        QCOMPARE(seen[0].number, 1);
        QCOMPARE(seen[1].number, 2);
        QCOMPARE(seen[1].payload, (std::vector<std::uint8_t> {1, 2, 3}));
        QCOMPARE(seen[2].number, 3);
        for (const auto& s : seen) QVERIFY(s.onWindowThread);
    }

    void aPauseWhileAReplyIsOnItsWayToTheWindowHandsItOverAndReturns() {
        // A reply the window must handle (sent, not posted) arrives just as a button pauses
        // the receive thread: the pause must deliver it rather than wait for a thread that
        // waits for the window.
        using vindelor::protocol::Message;
        using vindelor::protocol::MsgModuleRegister;
        QObject receiver;
        std::vector<int> handled;
        QtMessageSink window(&receiver, [&](const Message& m) { handled.push_back(m.number); });
        // Wraps the window sink and fulfils the promise when the register reply starts being sent,
        // so the test knows the receive thread is inside send before it pauses.
        struct Announcing : vindelor::protocol::MessageSink {
            explicit Announcing(QtMessageSink& w) : inner(w) {}
            void post(int n, std::int64_t w, std::int64_t l) override { inner.post(n, w, l); }
            void send(const Message& m) override {
                // set_value on an already satisfied promise throws, so the test relies on a single
                // such reply.
                if (m.number == MsgModuleRegister) sending.set_value();
                inner.send(m);
            }
            void deliverPending() override { inner.deliverPending(); }
            QtMessageSink& inner;
            std::promise<void> sending;
        } sink(window);

        auto device = std::make_shared<vindelor::sim::RegisterDevice>();
        // The simulated device sits behind a port path that TSerCom opens like a real one.
        vindelor::sim::SimPort sim(device);
        vindelor::serial::TSerCom port(sim.slavePath(), 19200, 8000);
        port.Open();
        vindelor::protocol::RecvThread thread(&port, &sink, {});
        auto sending = sink.sending.get_future();
        std::vector<std::uint8_t> frame;
        // The built frame is fed into the port as if the device had answered; the receive thread
        // turns it into the sent reply.
        vindelor::sim::AppendReplyFrame(frame, '[', {0x0B, 4, 0x01, 0x00, 0x00, 0x80});
        sim.inject(frame);
        // From here the receive thread waits in send for this thread, which runs no event loop
        // until Pause.
        QVERIFY(sending.wait_for(std::chrono::milliseconds(kWait)) == std::future_status::ready);

        // Should the pause hang, the watchdog releases the send so that the test fails
        // instead of hanging.
        std::mutex m;
        std::condition_variable cv;
        bool paused = false;
        bool released = false;
        // Waiting on the predicate ignores spurious wake-ups; if paused is not set within kWait,
        // stopWorkers(true) frees the pending send so that Pause can return and released records
        // the hang.
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(kWait), [&] { return paused; })) {
                released = true;
                window.stopWorkers(true);
            }
        });
        // No event loop runs here, so Pause itself must deliver the pending reply for the receive
        // thread to stop.
        thread.Pause();
        {
            std::lock_guard lock(m);
            paused = true;
        }
        cv.notify_all();
        watchdog.join();
        QVERIFY(!released);
        // Before it, the echo of the frame's bytes, posted as they came.
        QCOMPARE(std::count(handled.begin(), handled.end(), MsgModuleRegister), 1);
        QCOMPARE(handled.back(), MsgModuleRegister);
        // The port is the caller's now: the thread reads nothing until it is resumed.
        sim.inject({0x5A});
        // WaitByte reads on this thread within 1000 ms; it gets the byte only because the paused
        // thread no longer consumes the port.
        QCOMPARE(port.WaitByte(1000), 0x5A);
        thread.Resume();
        thread.Stop();
    }

    // A worker blocked in send must return when the window thread stops workers without processing
    // events.
    void aWorkerWaitingToSendDoesNotHoldUpItsOwnStop() {
        QObject receiver;
        int handled = 0;
        QtMessageSink sink(&receiver, [&](const vindelor::protocol::Message&) { ++handled; });
        std::promise<void> sending;
        std::thread worker([&] {
            vindelor::protocol::Message m;
            m.number = vindelor::protocol::MsgSampleRow;
            // The promise is fulfilled just before send, so stopWorkers may come before or during
            // the send; both must let the worker return.
            sending.set_value();
            sink.send(m);
        });
        sending.get_future().wait();
        // The window thread now waits for the worker without handling events, as when it stops
        // the receive thread; the worker must come back.
        sink.stopWorkers(true);
        worker.join();
        sink.stopWorkers(false);
        // Any message still queued would be handled here; handled staying 0 shows the released
        // send was dropped.
        QCoreApplication::processEvents();
        QCOMPARE(handled, 0);  // dropped, not handled late with a stale buffer
    }

    // kind picks the thrown type: 0 a serial error with a detail line, 1 a firmware error, 2 a
    // standard exception. Each expected box joins level, title and text with '|'.
    void anErrorEscapingAHandlerIsShownInAWarningBox_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("box");
        QTest::newRow("serial error with its detail line")
            << 0 << "warning|Error|Error opening port\n/dev/ttyUSB0: permission denied";
        QTest::newRow("firmware error") << 1 << "warning|Error|Error reading file";
        QTest::newRow("standard exception") << 2 << "warning|Error|out of range";
    }

    void anErrorEscapingAHandlerIsShownInAWarningBox() {
        QFETCH(int, kind);
        vindelor::testing::RecordingNotifier boxes;
        // RunGuarded must catch each kind and report it exactly once; the test reaching the next
        // check shows nothing escaped.
        RunGuarded(boxes, [kind] {
            if (kind == 0)
                throw vindelor::serial::TSerErr(1, "Error opening port", "/dev/ttyUSB0: permission denied");
            if (kind == 1) throw vindelor::firmware::TErr(0, "Error reading file");
            throw std::out_of_range("out of range");
        });
        QCOMPARE(boxes.boxes.size(), std::size_t {1});
        QTEST(QString::fromStdString(boxes.boxes[0]), "box");
    }

    void settingsIntegersMustReadAsNumbers_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("value");
        QTest::newRow("missing") << QVariant() << false << 0;
        QTest::newRow("number") << QVariant(19200) << true << 19200;
        QTest::newRow("negative") << QVariant(-3) << true << -3;
        QTest::newRow("text") << QVariant("abc") << false << 0;
        QTest::newRow("empty text") << QVariant("") << false << 0;
        // 2^40 is 1099511627776, above the 32-bit maximum of 2147483647, so it must be refused
        // rather than truncated.
        QTest::newRow("too large for 32 bits") << QVariant(qint64(1) << 40) << false << 0;
    }

    void settingsIntegersMustReadAsNumbers() {
        QTemporaryDir dir;
        // Native-format user settings go to the fresh temporary folder, so each row starts empty
        // and real settings are untouched.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QFETCH(QVariant, stored);
        // The missing row writes nothing; the scoped QSettings writes its change on destruction,
        // before SettingsStore reads.
        if (stored.isValid()) {
            QSettings s("Kyvane", "Tambrel");
            s.setValue("ComPort", stored);
        }
        SettingsStore store;
        const auto v = store.readInteger("ComPort");
        QTEST(v.has_value(), "reads");
        if (v) QTEST(*v, "value");
        QCOMPARE(store.readText("FirmwareFile"), QString());  // missing text: empty, no failure
    }

    void theListFontIsFixedPitchWhateverTheDesktopOffers_data() {
        QTest::addColumn<QFont>("preferred");
        QTest::newRow("the desktop's fixed font")
            << QFontDatabase::systemFont(QFontDatabase::FixedFont);
        QTest::newRow("a proportional font") << QFont(QStringLiteral("DejaVu Sans"));
        QTest::newRow("a family that is not installed") << QFont(QStringLiteral("No Such Family"));
    }

    // QFontInfo reports the font actually resolved, not the one asked for; equal widths of "iiii"
    // and "WWWW" confirm fixed pitch in practice.
    void theListFontIsFixedPitchWhateverTheDesktopOffers() {
        QFETCH(QFont, preferred);
        const QFont font = FixedPitchFont(8, preferred);
        QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
        QCOMPARE(font.pointSize(), 8);
        const QFontMetrics m(font);
        QCOMPARE(m.horizontalAdvance(QStringLiteral("iiii")),
                 m.horizontalAdvance(QStringLiteral("WWWW")));
    }

    // A set, existing runtime folder holds the lock. Otherwise it goes in a per-user folder under
    // TMPDIR, or straight under TMPDIR with the user id in its name when that folder's name is
    // taken.
    void theInstanceLockIsTheUsersOwn_data() {
        QTest::addColumn<QString>(
            "runtime");  // XDG_RUNTIME_DIR below the test folder; empty: unset
        QTest::addColumn<bool>("fallbackTaken");
        QTest::addColumn<QString>("lock");  // below the test folder; <uid> is the user id
        QTest::newRow("the runtime folder") << "run" << false << "run/VINDELOR.MUTEX.lock";
        QTest::newRow("no runtime folder set")
            << "" << false << "tmp/vindelor-<uid>/VINDELOR.MUTEX.lock";
        QTest::newRow("the runtime folder does not exist")
            << "gone" << false << "tmp/vindelor-<uid>/VINDELOR.MUTEX.lock";
        QTest::newRow("the fallback folder's name is taken")
            << "" << true << "tmp/VINDELOR.MUTEX-<uid>.lock";
    }

    void theInstanceLockIsTheUsersOwn() {
        QFETCH(QString, runtime);
        QFETCH(bool, fallbackTaken);
        QFETCH(QString, lock);
        QTemporaryDir dir;
        // The run folder is made owner-only, like a runtime folder.
        QVERIFY(QDir(dir.path()).mkpath("run") && QDir(dir.path()).mkpath("tmp"));
        QFile::setPermissions(dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The effective user id fills each <uid> in the expected path.
        const QString uid = QString::number(::geteuid());
        if (fallbackTaken) {
            QFile taken(dir.filePath("tmp/vindelor-" + uid));
            // A plain file with the per-user folder's name keeps that folder from being made.
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray oldTmp = qgetenv("TMPDIR");
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(runtime)));
        qputenv("TMPDIR", QFile::encodeName(dir.filePath("tmp")));
        // The path is computed while the test's environment is in force.
        const QString path = SingleInstance::lockPath();
        {
            // While first holds the lock, a second instance cannot acquire it; the scope releases
            // it before the environment is restored.
            SingleInstance first;
            QVERIFY(first.acquired());
            QVERIFY(!SingleInstance().acquired());
        }
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTmp);
        QCOMPARE(path, dir.filePath(lock.replace("<uid>", uid)));
        // Only rows where the code makes the lock's folder itself; that folder must have no group
        // or other permission bits.
        if (!fallbackTaken && runtime != "run") {  // a folder of the user's alone
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::WriteOther | QFile::ExeOther;
            QCOMPARE(QFile::permissions(QFileInfo(path).path()) & others, QFile::Permissions());
        }
    }

    void windows1252TextsConvertBothWays_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("KP 1.5") << QStringLiteral("KP 1.5");
        QTest::newRow("euro sign and quotes differ from Latin-1")
            << QByteArray("\x80\x93\x94") << QString::fromUtf8("\u20AC\u201C\u201D");
        QTest::newRow("upper half as Latin-1") << QByteArray("\xE9\xFC") << QString::fromUtf8("\u00E9\u00FC");
    }

    void windows1252TextsConvertBothWays() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // FromCp1252 takes a string_view over the raw bytes; the qsizetype size is cast to
        // std::size_t.
        QCOMPARE(FromCp1252(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), text);
        QCOMPARE(ToCp1252(text), bytes.toStdString());
    }

    // All 256 byte values must survive bytes to text to bytes unchanged.
    void everyByteSurvivesTheRoundTrip() {
        std::string all;
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
        QCOMPARE(ToCp1252(FromCp1252(all)), all);
        // A character with no Windows-1252 byte becomes '?'.
        QCOMPARE(ToCp1252(QString::fromUtf8("\u4E2D")), std::string("?"));
    }
};

// QTEST_MAIN supplies main; with widgets linked it creates a QApplication, which the dialog and
// font tests need.
QTEST_MAIN(PartsTest)
#include "Parts_test.moc"
