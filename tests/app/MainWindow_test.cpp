// The main window against the simulated VX20-95: layout, start-up and settings, administrator
// mode, replacing the port, a lost port and its return, the port box, and reloading the
// definitions.
#include "WindowFixture.h"

#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/HiddenTabs.h"
#include "app/PortBusy.h"
#include "app/PortJob.h"
#include "app/PortWatch.h"
#include "app/largemotor/BigVxPanel.h"
#include "app/modules/FirmwarePanel.h"
#include "support/Ser2net.h"

using vindelor::app::PortBusy;
using vindelor::app::PostToWindow;
using vindelor::app::RunPortJob;

// Qt runs init and cleanup around every test function, once for each data row, so each row gets
// its own window set-up and tear-down. Most tests read the Kyvane/Tambrel QSettings after close()
// to see what the window wrote.
class MainWindowTest : public WindowFixture {
    Q_OBJECT

private slots:
    // Runs once, before the first init. The tests that change the current folder set it back to
    // what they found, so the tests after them see the folder left here.
    void initTestCase() { enterDefinitionFolder(); }
    void init() { setUpWindowTest(); }
    void cleanup() { tearDownWindowTest(); }

    void layoutHasEveryControlInPlace() {
        TfrmMain& w = open();
        QCOMPARE(w.windowTitle(), QStringLiteral("Vindelor"));
        // Equal minimum and maximum widths fix the width at 731; only the height has a minimum and
        // can grow.
        QCOMPARE(w.minimumWidth(), 731);
        QCOMPARE(w.maximumWidth(), 731);
        QCOMPARE(w.minimumHeight(), 400);

        const QStringList captions {"VxBasic", "Rx", "Profi", "BigVx", "VXM-NC", "VARP", "VXM-NSx", "Scope"};
        const QStringList names {"tsBasic", "tsPicoPLC", "tsProfi", "tsBigVx", "tsVXM_NC", "tsVarp", "tsFS", "tsScope"};
        // The counts are compared first so the loop below indexes both lists within range.
        QCOMPARE(w.PageControl1->count(), captions.size());
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(w.PageControl1->tabText(i), captions[i]);
            QCOMPARE(w.PageControl1->widget(i)->objectName(), names[i]);
        }
        QCOMPARE(w.PageControl1->currentIndex(), 0);

        // findChild searches every descendant, so a control is found wherever it sits; a missing
        // one fails with its name as the message.
        for (const char* name :
             {"ComboBox1", "cbAltFiles", "cbComPort", "cbBaudrate", "edAddress", "edGroup", "Label4", "PageControl1",
              "meSend", "meRecieved", "btnExit", "rbVxMode", "rbBigVxMode", "rbKTI30Mode", "lbParams", "lbBitInfo",
              "lvSample", "btnClearSample", "btnReset", "btnWriteToFlash", "btnEnterSafe", "btnExitSafe", "cbHexView",
              "meSaveVals", "edFilter", "btnLoadFilter"})
            QVERIFY2(w.findChild<QWidget*>(QString::fromLatin1(name)), name);

        QStringList labels;
        // Texts are gathered from every label in the window, so each text below is checked for
        // being on some label, not on a particular one.
        for (auto* label : w.findChildren<QLabel*>()) labels << label->text();
        for (const char* text : {"Type", "Serial Port", "Baud", "Address", "Group", "Send", "Recieved", "V1.28"})
            QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
        // The & marks the mnemonic, so the button shows "Exit" and answers Alt+X.
        QCOMPARE(w.btnExit->text(), QStringLiteral("E&xit"));
        QCOMPARE(w.cbAltFiles->text(), QStringLiteral("Alt."));

        QStringList types;
        for (int i = 0; i < w.ComboBox1->count(); ++i) types << w.ComboBox1->itemText(i);
        QCOMPARE(types, (QStringList {"VX20-95", "VX300/700", "KT42", "KT56"}));
        QStringList rates;
        for (int i = 0; i < w.cbBaudrate->count(); ++i) rates << w.cbBaudrate->itemText(i);
        QCOMPARE(rates, (QStringList {"9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"}));

        QTreeWidget* samples = tab().lvSample;
        QCOMPARE(samples->columnCount(), 5);
        const QStringList heads {"Nr", "1", "2", "3", "4"};
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(samples->headerItem()->text(c), heads[c]);
            // The number column is 40 pixels wide and the four value columns 80 each.
            QCOMPARE(samples->columnWidth(c), c == 0 ? 40 : 80);
        }
        QCOMPARE(tab().btnClearSample->text(), QStringLiteral("Clear Samples"));
        QCOMPARE(tab().btnReset->text(), QStringLiteral("Software reset"));
        QCOMPARE(tab().btnWriteToFlash->text(), QStringLiteral("Write To Flash"));
        QCOMPARE(tab().btnEnterSafe->text(), QStringLiteral("Enter Safemode"));
        QCOMPARE(tab().btnExitSafe->text(), QStringLiteral("Exit Safemode"));
        QCOMPARE(tab().cbHexView->text(), QStringLiteral("Hex view"));
        QCOMPARE(tab().btnLoadFilter->text(), QStringLiteral("Load filter"));
        for (QWidget* list :
             {static_cast<QWidget*>(tab().lbParams), static_cast<QWidget*>(tab().lbBitInfo)})
            QVERIFY2(QFontInfo(list->font()).fixedPitch(),
                     qPrintable(QFontInfo(list->font()).family()));

        // isHidden is true only for a widget hidden explicitly, so these checks do not depend on
        // whether a parent page is showing.
        QVERIFY(tab().meSaveVals->isHidden());
        for (QWidget* hidden : {static_cast<QWidget*>(w.rbVxMode), static_cast<QWidget*>(w.rbBigVxMode),
                                static_cast<QWidget*>(w.rbKTI30Mode)})
            QVERIFY(hidden->isHidden());

        // The lists and memos take up the height the window gains.
        const int listHeight = tab().lbParams->height();
        const int memoHeight = w.meSend->height();
        // The width stays at the fixed 731 and only the height grows; QTRY_VERIFY waits for the
        // layout, which is applied through events.
        w.resize(731, 800);
        QTRY_VERIFY(tab().lbParams->height() > listHeight);
        QVERIFY(w.meSend->height() > memoHeight);
    }

    // At the default size nothing on a page is cut: every widget lies whole inside the page and
    // inside every panel that holds it (what scrolls inside a scroll area aside), and every
    // button, check box and label is as wide as its text needs. Administrator mode shows every
    // page and control.
    void everyPageShowsItsControlsWholeAtTheDefaultSize_data() {
        QTest::addColumn<QString>("page");
        // One row for each page, named by the page's object name.
        for (const char* name : {"tsBasic", "tsPicoPLC", "tsProfi", "tsBigVx", "tsVXM_NC", "tsVarp", "tsFS", "tsScope"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyPageShowsItsControlsWholeAtTheDefaultSize() {
        QFETCH(QString, page);
        // Administrator mode shows every page and control, so every widget on every page is
        // measured.
        storeSettings({{"KyvaneAdmin", 0}});
        TfrmMain& w = open();
        QCOMPARE(w.size(), QSize(TfrmMain::kWindowWidth, TfrmMain::kWindowHeight));
        auto* shown = w.PageControl1->findChild<QWidget*>(page);
        QVERIFY(shown);
        w.PageControl1->setCurrentWidget(shown);
        QTRY_VERIFY(shown->isVisible());
        // Pending layout requests are flushed so the geometry is final before anything is
        // measured.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        // A holder that is the viewport of a scroll area may legitimately hold content larger than
        // itself, so the walk up the parents stops there.
        auto scrolls = [](const QWidget* holder) {
            auto* area = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
            return area && area->viewport() == holder;
        };
        bool textChecked = false;
        for (QWidget* control : shown->findChildren<QWidget*>()) {
            // isVisible is false both for a hidden control and for one under a hidden parent;
            // neither is measured.
            if (!control->isVisible()) continue;
            QString text = QString::fromLatin1(control->metaObject()->className()) + ' ' + control->objectName();
            if (auto* b = qobject_cast<QAbstractButton*>(control)) text += " \"" + b->text() + '"';
            if (auto* l = qobject_cast<QLabel*>(control)) text += " \"" + l->text() + '"';
            // mapTo gives the control's rectangle in each ancestor's coordinates, from the nearest
            // panel up to the page, so a control cut off by any panel in between is caught.
            for (QWidget* holder = control->parentWidget(); holder && !scrolls(holder); holder = holder->parentWidget()) {
                const QRect inHolder(control->mapTo(holder, QPoint(0, 0)), control->size());
                QVERIFY2(holder->rect().contains(inHolder),
                         qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 lies outside %6 (%7x%8)")
                                        .arg(text).arg(inHolder.x()).arg(inHolder.y()).arg(inHolder.width())
                                        .arg(inHolder.height()).arg(holder->objectName()).arg(holder->width())
                                        .arg(holder->height())));
                // Stops at the page, so the widgets outside it (the tab bar, the window) are not
                // measured.
                if (holder == shown) break;
            }
            // Only push buttons, check boxes and labels have a text-width check against sizeHint.
            if (!qobject_cast<QPushButton*>(control) && !qobject_cast<QCheckBox*>(control) &&
                !qobject_cast<QLabel*>(control))
                continue;
            textChecked = true;
            QVERIFY2(control->width() >= control->sizeHint().width(),
                     qPrintable(QStringLiteral("%1 is %2 wide, its text needs %3")
                                    .arg(text).arg(control->width()).arg(control->sizeHint().width())));
        }
        // Fails a page that had no button, check box or label, so the width check cannot pass with
        // nothing checked.
        QVERIFY(textChecked);
    }

    void firstStartUsesTheDefaultsAndWritesEveryValue() {
        TfrmMain& w = open();
        QCOMPARE(w.cbComPort->currentIndex(), 0);
        QCOMPARE(w.cbBaudrate->currentText(), QStringLiteral("19200"));
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("VX20-95"));
        QCOMPARE(w.edAddress->text(), QStringLiteral("255"));
        QCOMPARE(w.edGroup->text(), QStringLiteral("1"));
        // DeviceType is the type box index plus one, as the stored-settings test also checks.
        QCOMPARE(w.DeviceType, 1);
        QVERIFY(w.rbVxMode->isChecked());
        QVERIFY(w.receiving());
        QCOMPARE(Boxes(boxes_), QStringList());
        QVERIFY(tab().lbParams->count() > 30);
        QCOMPARE(tab().lbParams->item(0)->text(), QStringLiteral("  1:MODE                      0          Word   "));
        // The settings are read back only after close(), so close is where the window is expected
        // to write them.
        close();

        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        QStringList keys = s.childKeys();
        // Sorted, so the comparison does not depend on the order in which QSettings lists the
        // keys.
        keys.sort();
        QCOMPARE(keys, (QStringList {"Address", "AlteraFile", "Baudrate", "ComPort", "FilterFile", "FirmwareFile",
                                     "Group", "Left", "Top", "VarpProgram", "VxMode"}));
        // The scope keeps its setup in a group of its own, apart from these.
        QCOMPARE(s.childGroups(), QStringList {"Scope"});
        QCOMPARE(s.value("ComPort").toInt(), 0);
        QCOMPARE(s.value("Baudrate").toInt(), 19200);
        QCOMPARE(s.value("Address").toInt(), 255);
        QCOMPARE(s.value("Group").toInt(), 1);
        QCOMPARE(s.value("VxMode").toInt(), 1);
        QCOMPARE(s.value("FilterFile").toString(), QString());
    }

    void storedSettingsAreAppliedAndWrittenBack_data() {
        QTest::addColumn<Settings>("stored");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baudIndex");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("group");
        // Each row has the settings to store, the expected indexes and texts in the window, and
        // the values expected after close. Only the keys listed under "written" are compared, as
        // strings.
        QTest::addColumn<QPoint>("position");  // null: not the stored one
        QTest::addColumn<Settings>("written");

        // ComPort 4 selects index 4, 57600 is index 3 in the rate list, and VxMode 3 is type index
        // 2.
        const Settings all {{"ComPort", 4},   {"Baudrate", 57600}, {"Top", 90},          {"Left", 110},
                            {"Address", 12},  {"Group", 3},        {"VxMode", 3},        {"FilterFile", "/x/f.bin"},
                            {"FirmwareFile", "fw.vxf"}, {"AlteraFile", "fpga.rbf"}, {"VarpProgram", "prog.bin"}};
        QTest::newRow("every value stored") << all << 4 << 3 << 2 << "12" << "3" << QPoint(110, 90) << all;

        // Without Address, the stored port, rate, type, address and group give way to the
        // defaults, while the position and the file names are kept.
        Settings noAddress = all;
        noAddress.remove("Address");
        noAddress["ComPort"] = 3;
        noAddress["Top"] = 80;
        noAddress["Left"] = 120;
        Settings noAddressWritten {{"ComPort", 0}, {"Baudrate", 19200}, {"Top", 80},     {"Left", 120},
                                   {"Address", 255}, {"Group", 1},       {"VxMode", 1},   {"FilterFile", "/x/f.bin"},
                                   {"FirmwareFile", "fw.vxf"}};
        QTest::newRow("Address missing: the port falls back, the position stays")
            << noAddress << 0 << 1 << 0 << "255" << "1" << QPoint(120, 80) << noAddressWritten;

        Settings badPort = all;
        badPort["ComPort"] = "three";
        // A null QPoint skips the position check for this row.
        QTest::newRow("ComPort not a number: everything from the defaults")
            << badPort << 0 << 1 << 0 << "255" << "1" << QPoint() << Settings {{"ComPort", 0}, {"VxMode", 1}};

        Settings badType = all;
        badType["VxMode"] = "fast";
        QTest::newRow("VxMode not a number") << badType << 0 << 1 << 0 << "255" << "1" << QPoint(110, 90)
                                             << Settings {{"ComPort", 0}, {"Address", 255}, {"VxMode", 1}};

        Settings kt56 = all;
        kt56["VxMode"] = 4;
        // VxMode 4 selects type index 3, so DeviceType is 4, while every other stored value still
        // applies.
        QTest::newRow("KT56 selects only the type box")
            << kt56 << 4 << 3 << 3 << "12" << "3" << QPoint(110, 90) << Settings {{"VxMode", 4}};

        Settings oddRate = all;
        oddRate["Baudrate"] = 1200;
        // A rate missing from the list leaves the box at index -1, yet the port opens and 1200 is
        // written back unchanged.
        QTest::newRow("a rate not in the list opens the port and is kept")
            << oddRate << 4 << -1 << 2 << "12" << "3" << QPoint(110, 90) << Settings {{"Baudrate", 1200}};
    }

    void storedSettingsAreAppliedAndWrittenBack() {
        QFETCH(Settings, stored);
        storeSettings(stored);
        TfrmMain& w = open(false);
        QFETCH(int, port);
        QFETCH(int, baudIndex);
        QFETCH(int, typeIndex);
        QFETCH(QPoint, position);
        QCOMPARE(w.cbComPort->currentIndex(), port);
        QCOMPARE(w.cbBaudrate->currentIndex(), baudIndex);
        QCOMPARE(w.ComboBox1->currentIndex(), typeIndex);
        QCOMPARE(w.DeviceType, typeIndex + 1);
        QTEST(w.edAddress->text(), "address");
        QTEST(w.edGroup->text(), "group");
        if (!position.isNull()) QCOMPARE(w.pos(), position);
        QVERIFY(w.receiving());
        QCOMPARE(Boxes(boxes_), QStringList());
        close();

        QFETCH(Settings, written);
        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        // Comparing as strings lets the number 12 and the text "12" match.
        for (auto it = written.begin(); it != written.end(); ++it)
            QCOMPARE(s.value(it.key()).toString(), it.value().toString());
    }

    void administratorModeShowsTheHiddenControls_data() {
        QTest::addColumn<bool>("admin");
        QTest::newRow("KyvaneAdmin present") << true;
        QTest::newRow("KyvaneAdmin absent") << false;
    }

    void administratorModeShowsTheHiddenControls() {
        QFETCH(bool, admin);
        // The stored value is 0 and the mode still turns on, so only the key's presence counts.
        if (admin) storeSettings({{"KyvaneAdmin", 0}});
        TfrmMain& w = open();
        // True only when all three of these pages have visible tabs.
        auto tabsShown = [&] {
            for (QWidget* page : {w.tsBigVx, w.tsVXM_NC, static_cast<QWidget*>(w.tsVarp)})
                if (!w.PageControl1->isTabVisible(w.PageControl1->indexOf(page))) return false;
            return true;
        };
        QCOMPARE(tabsShown(), admin);
        QCOMPARE(!tab().cbHexView->isHidden(), admin);
        QCOMPARE(!tab().edFilter->isHidden(), admin);
        QCOMPARE(!tab().btnLoadFilter->isHidden(), admin);
        for (QWidget* page : {w.tsPicoPLC, w.tsProfi, w.tsFS})
            QVERIFY(w.PageControl1->isTabVisible(w.PageControl1->indexOf(page)));

        // Clicks on the version label reveal the tabs and "Hex view", not the filter controls.
        for (int i = 0; i < vindelor::app::HiddenTabs::kRevealClicks - 1; ++i) QTest::mouseClick(w.Label4, Qt::LeftButton);
        // One click short of kRevealClicks changes nothing yet; the next click reveals the tabs.
        QCOMPARE(tabsShown(), admin);
        QTest::mouseClick(w.Label4, Qt::LeftButton);
        QVERIFY(tabsShown());
        QVERIFY(!tab().cbHexView->isHidden());
        QCOMPARE(!tab().btnLoadFilter->isHidden(), admin);
        close();
        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        // The window never writes the key, so it is left only where the test stored it.
        QCOMPARE(s.contains("KyvaneAdmin"), admin);  // never written
    }

    void aPortThatCannotOpenLeavesNoThreadThenAGoodOneWorks_data() {
        QTest::addColumn<int>("badPort");
        // The data value is the index in the port box; index 1 is COM2.
        QTest::newRow("no such device") << 1;
        QTest::newRow("not a serial port") << 2;
    }

    void aPortThatCannotOpenLeavesNoThreadThenAGoodOneWorks() {
        QFETCH(int, badPort);
        storeSettings({{"ComPort", badPort}, {"Baudrate", 19200}, {"Top", 50}, {"Left", 50}, {"Address", 255},
                       {"Group", 1}, {"VxMode", 1}});
        TfrmMain& w = open();
        // Opening at start-up gives exactly one box and leaves the window running without a port.
        QCOMPARE(boxes_.boxes.size(), std::size_t {1});
        // Each recorded box reads kind|caption|text, so the prefix checks the kind and the caption
        // as well as the text.
        QVERIFY2(Boxes(boxes_)[0].startsWith("warning|Error|Error opening serial port"), qPrintable(Boxes(boxes_)[0]));
        QVERIFY(!w.receiving());
        QCOMPARE(w.cbComPort->currentIndex(), badPort);  // the window is usable; the choice shows

        // Choose the bad port again by hand, then the good one.
        w.cbComPort->setCurrentIndex(badPort);
        // setCurrentIndex does not emit activated, which Qt emits only on a user's choice, so it
        // is emitted here by hand to act as the user.
        emit w.cbComPort->activated(badPort);
        QCOMPARE(boxes_.boxes.size(), std::size_t {2});
        QVERIFY(!w.receiving());
        // A request on the closed port fails as a send failure, not as a crash.
        select("FIRMWARE");
        // The R key on the selected line asks the device for that parameter's value.
        QTest::keyClick(tab().lbParams, 'R');
        QCOMPARE(Boxes(boxes_).last(), QStringLiteral("warning|Error|Error sending"));

        w.cbComPort->setCurrentIndex(0);
        emit w.cbComPort->activated(0);
        QVERIFY(w.receiving());
        QCOMPARE(w.PortIndex, 0);
        // The third box is the send error; opening COM1 adds none.
        QCOMPARE(boxes_.boxes.size(), std::size_t {3});
        QTest::keyClick(tab().lbParams, 'R');
        QTRY_COMPARE_WITH_TIMEOUT(line("FIRMWARE"), QStringLiteral(" 20:FIRMWARE                  1.28        Version"),
                                  kWait);
        close();
        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        // The last port that opened is the one written back.
        QCOMPARE(s.value("ComPort").toInt(), 0);
    }

    void changingTheBaudRateReopensThePort() {
        TfrmMain& w = open();
        w.cbBaudrate->setCurrentIndex(4);
        // Index 4 in the rate list is 115200.
        emit w.cbBaudrate->activated(4);
        QCOMPARE(w.BaudRate, 115200);
        QVERIFY(w.receiving());
        QCOMPARE(w.port()->BaudRate, 115200u);
        select("FIRMWARE");
        // A lower-case r asks for the value as well.
        QTest::keyClick(tab().lbParams, 'r');
        QTRY_VERIFY_WITH_TIMEOUT(line("FIRMWARE").contains("1.28"), kWait);
    }

    // The lost-port watch waits for the device the port was opened as. Whatever else COM1 names
    // meanwhile is not it: the window neither opens it nor sends there, and still says lost.
    void aLostPortIsTakenBackOnlyAsTheSameDevice_data() {
        QTest::addColumn<bool>("linkRemoved");
        QTest::newRow("COM1's link removed: the first built-in port") << true;
        QTest::newRow("COM1's link pointed at another simulator") << false;
    }

    void aLostPortIsTakenBackOnlyAsTheSameDevice() {
        QFETCH(bool, linkRemoved);
        TfrmMain& w = open();
        QVERIFY(w.receiving());
        QLabel* status = w.portWatch->lblPortStatus;
        // Matches the hh:mm:ss time that follows the status text.
        const QString clock = QStringLiteral(" at \\d\\d:\\d\\d:\\d\\d");
        const QString lost = QStringLiteral("Port lost: ") + deviceName() + " (" +
                             QString::fromStdString(sim_->slavePath()) + ")";
        // The simulator drops the line; QTRY waits for the watch to notice.
        sim_->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(w.portWatch->portLost(), kWait);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(lost) + clock +
                                    QStringLiteral(" \u2014 waiting for it to return$"))
                     .match(status->text())
                     .hasMatch(),
                 qPrintable(status->text()));
        const QString lostText = status->text();
        // The first device goes away entirely before COM1 is pointed anywhere else.
        sim_.reset();

        auto other = std::make_unique<vindelor::sim::SimPort>(std::make_shared<vindelor::sim::RegisterDevice>());
        if (linkRemoved)
            QVERIFY(QFile::remove(portDir() + "/com1"));
        else
            vindelor::sim::LinkPort(portDir().toStdString(), 1, other->slavePath());
        // Waits long enough for at least two retries, plus 500 ms, so the watch has looked at what
        // COM1 now names.
        QTest::qWait(2 * vindelor::app::PortWatch::kRetryMs + 500);  // tries that find another device
        QVERIFY(w.portWatch->portLost());
        // The text is unchanged, down to its time, so the watch did not take the other device as
        // the lost one.
        QCOMPARE(status->text(), lostText);
        QVERIFY(!tab().btnReset->isEnabled());
        QVERIFY(!w.receiving());
        QVERIFY(other->received().empty());

        // COM1 leads to the device's name again, and the device is plugged in again behind it.
        vindelor::sim::LinkPort(portDir().toStdString(), 1, deviceName().toStdString());
        // The link and the device come back; the watch must now report the port back.
        sim_ = plugIn(device_);
        const QString back = QStringLiteral("Port back: ") + deviceName() + " (" +
                             QString::fromStdString(sim_->slavePath()) + ")";
        // The text is first awaited by its start, since a time follows, and then matched whole to
        // show that the waiting text is gone.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(back), kWait);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(back) + clock + "$").match(status->text()).hasMatch(),
                 qPrintable(status->text()));
        QVERIFY(w.receiving());
        QVERIFY(tab().btnReset->isEnabled());
        select("FIRMWARE");
        QTest::keyClick(tab().lbParams, 'R');
        QTRY_VERIFY_WITH_TIMEOUT(line("FIRMWARE").contains("1.28"), kWait);
        QVERIFY(other->received().empty());
        QVERIFY(boxes_.boxes.empty());
    }

    void aBrokenDefinitionFileIsReportedOnceNotAtEveryActivation_data() {
        QTest::addColumn<bool>("foldersAsFiles");
        QTest::newRow("no definition files") << false;
        QTest::newRow("folders named as the files cannot be read") << true;
    }

    void aBrokenDefinitionFileIsReportedOnceNotAtEveryActivation() {
        QFETCH(bool, foldersAsFiles);
        QTemporaryDir empty;
        if (foldersAsFiles) {
            // Folders under the definition files' names exist but cannot be read as files.
            QVERIFY(QDir(empty.path()).mkdir(QStringLiteral("tambrel.dat")));
            QVERIFY(QDir(empty.path()).mkdir(QStringLiteral("bitdefs.dat")));
        }
        const QString back = QDir::currentPath();
        // The destructor restores the folder even when a failing QVERIFY returns from the test
        // early.
        struct GoBack {
            QString folder;
            ~GoBack() { QDir::setCurrent(folder); }
        } goBack {back};
        QVERIFY(QDir::setCurrent(empty.path()));
        TfrmMain& w = open(false);
        // The number of boxes from one load becomes the unit, since one load may report more than
        // once.
        const std::size_t once = boxes_.boxes.size();
        QVERIFY(once >= 1);
        const QString first = QString::fromStdString(boxes_.boxes[0]);
        QVERIFY2(first.startsWith("warning|Error|Error loading parameter file (LINE 0)"), qPrintable(first));
        for (int i = 0; i < 3; ++i) {
            // Three window activations add no box.
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(&w, &activate);
        }
        QCOMPARE(boxes_.boxes.size(), once);
        // A reload the user asks for reports again.
        emit w.ComboBox1->activated(0);
        QCOMPARE(boxes_.boxes.size(), 2 * once);
        QVERIFY(QDir::setCurrent(back));
    }

    void withoutLocalFilesTheDefinitionsComeFromTheUsersFolder() {
        QTemporaryDir empty, data;
        const QString userDefs = data.filePath("vindelor/defs");
        QVERIFY(QDir().mkpath(userDefs));
        // Every .dat file is copied into the user's data folder under vindelor/defs, and the
        // current folder is left empty.
        for (const QString& name : QDir(VINDELOR_SOURCE_DIR "/defs").entryList({"*.dat"}))
            QVERIFY(QFile::copy(VINDELOR_SOURCE_DIR "/defs/" + name, userDefs + "/" + name));
        const QString back = QDir::currentPath();
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        QVERIFY(QDir::setCurrent(empty.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        open(false);
        // The folder and XDG_DATA_HOME are restored right after open(), since the definitions are
        // looked up while the window opens.
        QVERIFY(QDir::setCurrent(back));
        qputenv("XDG_DATA_HOME", oldData);
        QCOMPARE(Boxes(boxes_), QStringList());
        // loadedFrom names the folder the definitions were read from.
        QCOMPARE(QString::fromStdString(tab().list.loadedFrom), userDefs);
        QVERIFY(line("FIRMWARE").contains("FIRMWARE"));
    }

    void theVersionLabelTellsTheLicence() {
        TfrmMain& w = open(false);
        QVERIFY(w.Label4->toolTip().contains("GPL-3.0-or-later"));
        // A right-click on the version label opens the About box, with the version and the
        // licence.
        emit w.Label4->customContextMenuRequested(QPoint(1, 1));
        QCOMPARE(boxes_.boxes.size(), std::size_t {1});
        QVERIFY(Boxes(boxes_).front().startsWith("plain|About Vindelor|Vindelor " VINDELOR_VERSION "\n"));
        QVERIFY(Boxes(boxes_).front().contains("License GPL-3.0-or-later"));
    }

    void anOperationOnThePortDisablesTheOtherSendersUntilItEnds() {
        TfrmMain& w = open();
        QPushButton* stop = tab().btnReset;       // stands for the operation's own Stop button
        QPushButton* other = tab().btnWriteToFlash;
        tab().btnClearSample->setEnabled(false);  // disabled before: stays disabled after
        {
            // While busy lives, every sender is disabled except the widgets it is given.
            PortBusy busy(w, {stop});
            QVERIFY(!other->isEnabled());
            QVERIFY(!tab().lbParams->isEnabled());
            QVERIFY(!w.cbComPort->isEnabled());
            QVERIFY(!w.cbBaudrate->isEnabled());
            QVERIFY(!w.stPingModule->isEnabled());
            QVERIFY(stop->isEnabled());
            QVERIFY(w.portBusy());
        }
        QVERIFY(!w.portBusy());
        QVERIFY(other->isEnabled());
        QVERIFY(tab().lbParams->isEnabled());
        QVERIFY(w.cbComPort->isEnabled());
        // PortBusy enables again only what it disabled, so a button disabled beforehand stays
        // disabled.
        QVERIFY(!tab().btnClearSample->isEnabled());
    }

    void closingDuringAnOperationCancelsItAndClosesWhenItHasEnded() {
        TfrmMain& w = open();
        bool cancelled = false;
        // The third argument is the cancel callback that closing the window calls.
        auto busy = std::make_unique<PortBusy>(w, std::initializer_list<QWidget*> {}, [&] { cancelled = true; });
        w.close();
        QVERIFY(cancelled);
        // The window stays open while the operation runs.
        QVERIFY(w.isVisible());
        busy.reset();
        // Once the operation has ended, the window closes on its own.
        QTRY_VERIFY(!w.isVisible());
    }

    void aPortJobRunsOffTheWindowThreadWhileTheWindowKeepsHandlingEvents() {
        TfrmMain& w = open();
        std::atomic<bool> release {false};
        bool ranOnWorker = false;
        bool windowHandledEvents = false;
        QTimer::singleShot(0, &w, [&] {
            windowHandledEvents = true;
            release = true;
        });
        // The job spins until release, which only the timer on the window's thread sets, so this
        // returns only if RunPortJob keeps the window's events running while the worker runs.
        RunPortJob([&] {
            ranOnWorker = QThread::currentThread() != w.thread();
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The call is queued to the window's thread, so its result is awaited with QTRY.
            PostToWindow(&w, [&] { w.meSend->setPlainText(QStringLiteral("from the job")); });
        });
        QVERIFY(ranOnWorker);
        QVERIFY(windowHandledEvents);
        QTRY_COMPARE(w.meSend->toPlainText(), QStringLiteral("from the job"));

        // An exception thrown in the job comes back out of RunPortJob on the caller's thread.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, RunPortJob([] { throw std::runtime_error("gone"); }));
    }

    // A network port is typed into the port box and confirmed with Enter: the window talks to
    // the device through the server, keeps the name in the settings beside the port number, and
    // opens it again at the next start. Over raw TCP an operation that switches rates is
    // refused before anything is sent; a typed name that is no port says so.
    void aNetworkPortIsTypedIntoThePortBoxAndKept() {
        QVERIFY2(!vindelor::testing::Ser2net::Program().empty(), "ser2net is needed (scripts/deps installs it)");
        // The server serves the simulator's line at the window's default rate.
        vindelor::testing::Ser2net server(sim_->slavePath(), TfrmMain::kDefaultBaudRate);
        QVERIFY2(server.start(), server.log().c_str());
        TfrmMain& w = open();
        QVERIFY(w.receiving());
        const auto type = [&](const std::string& name) {
            w.cbComPort->lineEdit()->setText(QString::fromStdString(name));
            QTest::keyClick(w.cbComPort->lineEdit(), Qt::Key_Return);
        };
        type(server.rfc2217());
        QVERIFY(w.receiving());
        // DevicePath holds the typed network name, not a device file.
        QCOMPARE(QString::fromStdString(w.port()->DevicePath()), QString::fromStdString(server.rfc2217()));
        QCOMPARE(w.cbComPort->currentText(), QString::fromStdString(server.rfc2217()));
        QCOMPARE(boxes_.boxes.size(), std::size_t {0});
        select("FIRMWARE");
        QTest::keyClick(tab().lbParams, 'R');
        QTRY_VERIFY_WITH_TIMEOUT(line("FIRMWARE").contains("1.28"), kWait);
        close();
        {
            QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
            QCOMPARE(s.value("NetworkPort").toString(), QString::fromStdString(server.rfc2217()));
            // The network name is written beside ComPort, which keeps its number.
            QCOMPARE(s.value("ComPort").toInt(), 0);
        }

        TfrmMain& again = open();
        // Reopening connects to the server, which may take a moment, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(again.receiving(), kWait);
        QCOMPARE(again.cbComPort->currentText(), QString::fromStdString(server.rfc2217()));
        QCOMPARE(QString::fromStdString(again.port()->DevicePath()), QString::fromStdString(server.rfc2217()));

        // Raw TCP: the rate is the server's.
        const auto typeAgain = [&](const std::string& name) {
            again.cbComPort->lineEdit()->setText(QString::fromStdString(name));
            QTest::keyClick(again.cbComPort->lineEdit(), Qt::Key_Return);
        };
        // The server lets the device go a moment after the other port's client has left.
        QTRY_VERIFY_WITH_TIMEOUT((typeAgain(server.tcp()), again.receiving()), kWait);
        boxes_.boxes.clear();
        sim_->clearReceived();
        again.bigVxPanel->Button10->click();
        again.firmwarePanel->Button14->click();
        // Both operations switch rates and are refused with one box each.
        QCOMPARE(boxes_.boxes.size(), std::size_t {2});
        for (const QString& box : Boxes(boxes_))
            QVERIFY2(box.startsWith("warning|Error|This switches the line's rate, and ") && box.contains("raw TCP"),
                     qPrintable(box));
        // A short wait before checking that nothing reached the device.
        QTest::qWait(100);
        QVERIFY(sim_->received().empty());

        typeAgain("COM99x");
        // A name that is no port is refused; the box keeps the TCP name and the port stays open.
        QCOMPARE(Boxes(boxes_).last(), QStringLiteral("warning|Error|Not a port: COM99x\nChoose COM1 to COM63, or type "
                                                      "tcp://HOST:PORT or rfc2217://HOST:PORT."));
        QCOMPARE(again.cbComPort->currentText(), QString::fromStdString(server.tcp()));
        QVERIFY(again.receiving());

        // Back to a numbered port: the network name is gone from the settings.
        again.cbComPort->setCurrentIndex(0);
        emit again.cbComPort->activated(0);
        QVERIFY(again.receiving());
        close();
        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        // Choosing a numbered port removes the network name from the settings.
        QVERIFY(!s.contains("NetworkPort"));
    }

    void thePortBoxNamesTheDeviceOfEveryNumber() {
        TfrmMain& w = open(false);
        vindelor::app::PortComboBox* box = w.cbComPort;
        // Refreshing first makes the device texts and existence checks current.
        box->refreshDevices();
        // The box always lists COM1 to COM63.
        QCOMPARE(box->count(), 63);
        for (int i = 0; i < 63; ++i) QCOMPARE(box->itemText(i), QStringLiteral("COM%1").arg(i + 1));
        QVERIFY(box->deviceText(0).startsWith(portDir() + "/com1"));
        QVERIFY(box->deviceExists(0));
        QVERIFY(!box->deviceText(0).contains("not present"));
        QVERIFY(box->deviceText(1).startsWith(portDir() + "/com2"));
        QVERIFY(!box->deviceExists(1));
        QVERIFY(box->deviceText(1).contains("not present"));
        // Past the fixture's links, numbers name system devices, as index 9 and index 62 show.
        QVERIFY(box->deviceText(9).startsWith("/dev/ttyS9"));
        QVERIFY(box->deviceText(62).startsWith("/dev/ttyUSB30"));
        // The box's tool tip shows the device of the current index, which is 0.
        QCOMPARE(box->toolTip(), box->deviceText(0));
    }
};

// QTEST_MAIN builds the application and runs every private slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
