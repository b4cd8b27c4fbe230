// "Scan bus...", "Save parameters...", "Compare with file..." and "Restore from file..." on the
// "VxBasic" tab, against simulated motors: several on one line for the scan, the window's own
// VX20-95 for the parameter sets.
#include <QCheckBox>
#include <QProgressBar>
#include <QSpinBox>

#include "app/WindowFixture.h"
#include "app/parameters/BusScanDialog.h"
#include "app/parameters/ParameterDialog.h"
#include "app/parameters/ParameterTools.h"
#include "registers/ParameterSet.h"
#include "sim/RegisterBus.h"
#include "support/SecondDevice.h"

using vindelor::app::BusScanDialog;
using vindelor::app::ParameterDialog;
using vindelor::app::ParameterTools;

// Each test opens the window through the fixture; the scan tests build their own line of several
// simulated devices in lineSim_, while the other tests use the fixture's single device_ and sim_.
class ParametersTest : public WindowFixture {
    Q_OBJECT

    ParameterTools& tools() { return *tab().paramTools; }
    // Collects one column of the top-level rows in display order, so a whole table can be checked
    // with one QCOMPARE; a table without rows gives an empty list.
    static QStringList Column(QTreeWidget* list, int column) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(column);
        return out;
    }
    // Puts test files in the fixture's folder_, so what one test saves does not land in the
    // working folder.
    QString file(const char* name) const { return folder_->filePath(QString::fromLatin1(name)); }
    // Does nothing unless the variable is set, so normal runs neither wait nor write images.
    void shoot(QWidget* w, const char* name) {
        // VINDELOR_DIALOG_SHOTS=folder keeps a picture of each dialog to look at.
        if (!qEnvironmentVariableIsSet("VINDELOR_DIALOG_SHOTS")) return;
        QTest::qWait(50);  // the layout follows the texts set last
        w->grab().save(qEnvironmentVariable("VINDELOR_DIALOG_SHOTS") + QLatin1Char('/') +
                       QLatin1String(name));
    }

    // Three motors on COM4, the window's settings at 115200 on it.
    void lineOfThreeMotors() {
        // One bus with three simulated devices, each set up as a different motor type at its own
        // address, so the scan must report three distinct rows.
        auto line = std::make_shared<vindelor::sim::RegisterBus>();
        const std::pair<int, int> motors[] = {{3, vindelor::registers::VX20_95},
                                              {17, vindelor::registers::KT42},
                                              {200, vindelor::registers::VX300_700}};
        for (const auto& [address, type] : motors) {
            auto m = std::make_shared<vindelor::sim::RegisterDevice>();
            m->setAddress(address);
            // ConfigureAsMotor reports failure as a message and success as an empty string;
            // comparing it as a QString prints the message when it fails.
            QCOMPARE(QString::fromStdString(vindelor::sim::ConfigureAsMotor(
                         *m, type, vindelor::sim::DefaultDefinitionsFolder())),
                     QString());
            // Devices are added in rising address order, which is also the row order the scan
            // tests expect.
            line->add(m);
        }
        // The simulated port is kept in lineSim_ so the line outlives this helper for the whole
        // test; LinkPort then makes it reachable as port number 4 in portDir().
        lineSim_ = std::make_unique<vindelor::sim::SimPort>(line);
        vindelor::sim::LinkPort(portDir().toStdString(), 4, lineSim_->slavePath());
        // The window starts at address 255, so a chosen address showing up later in edAddress can
        // only have come from the scan dialog.
        storeSettings({{"ComPort", 3},
                       {"Baudrate", 115200},
                       {"Top", 50},
                       {"Left", 50},
                       {"Address", 255},
                       {"Group", 1},
                       {"VxMode", 1}});
    }

  private slots:
    // The definition folder is entered once for the whole run, while the window is set up again
    // before each test.
    void initTestCase() { enterDefinitionFolder(); }
    void init() { setUpWindowTest(); }
    void cleanup() {
        // The window is torn down first, while the simulated line it may still be linked to still
        // exists.
        tearDownWindowTest();
        lineSim_.reset();
    }

    void scanListsTheDevicesOfTheLineAndPutsTheChosenAddressInTheBox() {
        lineOfThreeMotors();
        // A failed QCOMPARE inside lineOfThreeMotors returns only from that helper, so the test
        // has to stop here itself.
        QVERIFY(!QTest::currentTestFailed());
        TfrmMain& w = open();
        QVERIFY(w.receiving());

        // Meanwhile nothing else sends.
        bool othersDisabled = false;
        // The scan runs inside the click below, so this timer fires in the middle of it and
        // records whether the other sending controls were disabled at that moment.
        QTimer::singleShot(300, this, [&] {
            othersDisabled = !tab().btnReset->isEnabled() && !w.edAddress->isEnabled() &&
                             !tools().btnSaveParams->isEnabled();
        });
        QTest::mouseClick(tools().btnScanBus, Qt::LeftButton);
        // Stays false if the timer never fired, so this also shows the scan lasted past 300 ms.
        QVERIFY(othersDisabled);
        // Once the scan ends, the controls it disabled are enabled again.
        QVERIFY(tab().btnReset->isEnabled());
        BusScanDialog* d = tools().scanDialog;
        QVERIFY(d);
        // The columns are address, firmware and type, with one row per answering device in address
        // order.
        QCOMPARE(Column(d->lvDevices, 0), (QStringList{"3", "17", "200"}));
        QCOMPARE(Column(d->lvDevices, 1), (QStringList{"1.28", "1.28", "1.28"}));
        QCOMPARE(Column(d->lvDevices, 2), (QStringList{"VX20-95", "KT42", "VX300/700"}));
        QCOMPARE(d->lblScan->text(),
                 QStringLiteral("3 devices answered. Choose one and press \"Use address\"."));
        QCOMPARE(d->pbScan->value(), d->pbScan->maximum());
        shoot(d, "scan.png");
        // Row 1 is the device at address 17, so the check below expects "17" in the address box.
        d->lvDevices->setCurrentItem(d->lvDevices->topLevelItem(1));
        QTest::mouseClick(d->btnUseAddress, Qt::LeftButton);
        QCOMPARE(w.edAddress->text(), QStringLiteral("17"));
        // QTRY because the dialog pointer may clear only after events have been processed.
        QTRY_VERIFY(!tools().scanDialog);
        // The window takes the type found and reads the list of that device anew.
        QCOMPARE(w.DeviceType, vindelor::registers::KT42);
        QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("KT42"));
        // After the type changes, the FIRMWARE line must be read again from the KT42 and show the
        // version the scan reported.
        const int firmware = indexOf("FIRMWARE");
        QTRY_COMPARE_WITH_TIMEOUT(tab().list.lineState(firmware), vindelor::registers::Freshness::State::Answered,
                                  kWait);
        const QString firmwareLine = tab().lbParams->item(firmware)->text();
        QVERIFY2(firmwareLine.contains(QStringLiteral("1.28")), qPrintable(firmwareLine));
        // Waits for the full read of the new list to end, so the single read below is checked on
        // its own.
        QTRY_VERIFY_WITH_TIMEOUT(!tab().list.readingAll(), kWait);
        // The register list reads as before.
        select("MODE");
        // The 'R' key reads the selected register; it is marked as waiting at once and cleared
        // when the answer comes.
        QTest::keyClick(tab().lbParams, 'R');
        QVERIFY(tab().list.freshness.waiting(numberOf("MODE")));
        QTRY_VERIFY_WITH_TIMEOUT(!tab().list.freshness.waiting(numberOf("MODE")), kWait);
        QCOMPARE(tab().list.lineState(indexOf("MODE")), vindelor::registers::Freshness::State::Answered);
        // No message box came up during the scan or the reads.
        QCOMPARE(Boxes(boxes_), QStringList());
    }

    void aScanShowsEachDeviceAsSoonAsItIsConfirmedAndItsBarEndsWithTheScan() {
        lineOfThreeMotors();
        QVERIFY(!QTest::currentTestFailed());
        TfrmMain& w = open();
        QVERIFY(w.receiving());
        // The first click already runs a whole scan; the observers are connected only for the
        // second run, started with btnScanStart.
        QTest::mouseClick(tools().btnScanBus, Qt::LeftButton);
        BusScanDialog* d = tools().scanDialog;
        QVERIFY(d);
        // Scanned again, watched from the start: what the table and the bar show as each row
        // comes, and the stages the bar goes through.
        struct Shown {
            int value;
            int maximum;
            std::size_t sent;  // bytes the window had sent on the line by then
        };
        std::vector<Shown> shown;
        QStringList stages;
        // For each row the table gains, records the bar's value and maximum and how many bytes the
        // simulated line had received at that moment.
        const auto rows = connect(d->lvDevices->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            shown.push_back({d->pbScan->value(), d->pbScan->maximum(), lineSim_->received().size()});
        });
        // Records the bar's label each time its value changes, skipping repeats, so stages holds
        // the labels in the order they appeared.
        const auto bar = connect(d->pbScan, &QProgressBar::valueChanged, this, [&] {
            if (stages.isEmpty() || stages.back() != d->pbScan->format()) stages << d->pbScan->format();
        });
        QTest::mouseClick(d->btnScanStart, Qt::LeftButton);
        // The lambdas hold references to locals, so they are disconnected before anything else
        // (such as closing the dialog) can emit these signals.
        disconnect(rows);
        disconnect(bar);
        const std::size_t sent = lineSim_->received().size();

        QCOMPARE(Column(d->lvDevices, 0), (QStringList{"3", "17", "200"}));
        QCOMPARE(Column(d->lvDevices, 2), (QStringList{"VX20-95", "KT42", "VX300/700"}));
        QCOMPARE(shown.size(), std::size_t{3});
        // The first device showed while the others were still being asked, and no row came
        // with the bar at its end: it ends with the scan.
        QVERIFY(shown.front().sent < sent);
        // Every row arrived with the bar short of its maximum, so the bar reaches its end only
        // when the scan finishes.
        for (const Shown& s : shown) QVERIFY2(s.value < s.maximum, qPrintable(QString::number(s.value)));
        QCOMPARE(d->pbScan->value(), d->pbScan->maximum());
        QCOMPARE(d->pbScan->format(), QStringLiteral("Done"));
        // The bar went through every address, then the second questions, then ended.
        const QStringList order{QStringLiteral("Address 0"), QStringLiteral("Address 254"),
                                QStringLiteral("Checking address 3 (1 of 3)"),
                                QStringLiteral("Checking address 17 (2 of 3)"),
                                QStringLiteral("Checking address 200 (3 of 3)")};
        // Each label is searched from where the previous one was found, so the order is enforced
        // while other labels may come in between; for example "Address 254" must appear at or
        // after the position of "Address 0".
        qsizetype at = 0;
        for (const QString& stage : order) {
            at = stages.indexOf(stage, at);
            QVERIFY2(at >= 0, qPrintable(stage + QStringLiteral(" in ") + stages.join(QLatin1Char('|'))));
        }
        QCOMPARE(stages.back(), QStringLiteral("Done"));
        QVERIFY(d->btnUseAddress->isEnabled());
        d->close();
    }

    // SecondDeviceAt wraps the line so that address 3 answers twice; of the two devices, only the
    // one at 17 gives a single clear answer.
    void aScanNamesAnAddressWhereTwoDevicesAnswerAndListsNeither() {
        // A new drive came with address 3, where a motor already is: every answer to 3 comes
        // twice, with other data the second time.
        auto line = std::make_shared<vindelor::sim::RegisterBus>();
        for (int address : {3, 17}) {
            auto m = std::make_shared<vindelor::sim::RegisterDevice>();
            m->setAddress(address);
            QCOMPARE(QString::fromStdString(vindelor::sim::ConfigureAsMotor(
                         *m, vindelor::registers::VX20_95, vindelor::sim::DefaultDefinitionsFolder())),
                     QString());
            line->add(m);
        }
        lineSim_ = std::make_unique<vindelor::sim::SimPort>(
            std::make_shared<vindelor::testing::SecondDeviceAt>(line, 3));
        vindelor::sim::LinkPort(portDir().toStdString(), 4, lineSim_->slavePath());
        // The window starts at 17, the address whose device answers normally.
        storeSettings({{"ComPort", 3},
                       {"Baudrate", 115200},
                       {"Top", 50},
                       {"Left", 50},
                       {"Address", 17},
                       {"Group", 1},
                       {"VxMode", 1}});
        TfrmMain& w = open();
        QVERIFY(w.receiving());
        QTest::mouseClick(tools().btnScanBus, Qt::LeftButton);
        BusScanDialog* d = tools().scanDialog;
        QVERIFY(d);
        // The doubled address gets no row at all; only the label names it.
        QCOMPARE(Column(d->lvDevices, 0), (QStringList{"17"}));
        QVERIFY(d->lblScan->text().startsWith(QStringLiteral("1 device answered.")));
        QVERIFY2(d->lblScan->text().endsWith(
                     QStringLiteral(" Two devices answer at address 3: give one of them another address.")),
                 qPrintable(d->lblScan->text()));
        shoot(d, "scan-two-devices.png");
        d->close();
    }

    // Runs against the fixture's single device, because only the cancel matters here.
    void aScanCanBeCancelled() {
        TfrmMain& w = open();
        // The scan runs inside the click below; this timer presses Cancel 200 ms into it.
        QTimer::singleShot(200, this, [this] {
            QTest::mouseClick(tools().scanDialog->btnScanCancel, Qt::LeftButton);
        });
        QTest::mouseClick(tools().btnScanBus, Qt::LeftButton);
        BusScanDialog* d = tools().scanDialog;
        QVERIFY(d->lblScan->text().startsWith(QStringLiteral("Cancelled at address ")));
        // The bar stopped before the last address, so the scan did not run to its end.
        QVERIFY(d->pbScan->value() < 254);
        // Start is enabled again after a cancel, so the same dialog can scan again.
        QVERIFY(d->btnScanStart->isEnabled());
        d->close();
        // The window still receives after the cancelled scan.
        QVERIFY(w.receiving());
    }

    void saveThenCompareShowsTheRegistersThatDiffer() {
        TfrmMain& w = open();
        const QString path = file("drive.params");
        // The saved file is read back with the same parser the restore uses, and it must hold 38
        // entries.
        tools().saveTo(path);
        QCOMPARE(Boxes(boxes_),
                 (QStringList{
                     "plain|Save parameters|Saved 38 registers of the VX20-95 at address 255 to " +
                     path}));
        vindelor::registers::ParameterSet set;
        std::string error;
        QVERIFY2(vindelor::registers::ReadParameterFile(path.toStdString(), set, error),
                 error.c_str());
        QCOMPARE(set.entries.size(), std::size_t{38});
        // Saving leaves no parameter dialog open.
        QTRY_VERIFY(!tools().dialog);

        // Raw 0x1000 reads as 1.0, so 0x2000 shows as 2.0000000 against the 1.5000000 that was
        // saved; MODE is changed as well, but it appears only once the "all" box is ticked.
        device_->setValue(numberOf("KP"), 0x2000);
        device_->setValue(numberOf("MODE"), 2);
        tools().compareWith(path);
        ParameterDialog* d = tools().dialog;
        QVERIFY(d);
        QCOMPARE(Column(d->lvParamsDiff, 0), QStringList{"KP"});
        QCOMPARE(Column(d->lvParamsDiff, 1), QStringList{"1.5000000"});
        QCOMPARE(Column(d->lvParamsDiff, 2), QStringList{"2.0000000"});
        QCOMPARE(d->lblParams->text(),
                 QStringLiteral("1 restorable register differs between drive.params and the device "
                                "at address 255."));
        d->cbParamsAll->setChecked(true);  // the mode and the measured values too
        // Ticking the box lists MODE in addition to KP.
        QVERIFY(Column(d->lvParamsDiff, 0).contains(QStringLiteral("MODE")));
        shoot(d, "compare.png");
        d->close();
        // The window still receives after the dialog closes.
        QVERIFY(w.receiving());
    }

    void restoreAsksOnceWritesWhatDiffersAndReportsFailedReadBacks() {
        open();
        const QString path = file("drive.params");
        tools().saveTo(path);
        // Drops the box that the save showed, so the final check sees only what the restore
        // produced.
        boxes_.boxes.clear();
        device_->setValue(numberOf("KP"), 0x1000);
        // GEAR reads 2.0 at 0x20000, so 0x10000 is 1.0; restoring the saved 1.5 must leave
        // 0x18000, which is what the check further down expects.
        device_->setValue(numberOf("GEAR"), 0x00020000);
        device_->setValue(numberOf("MODE"), 2);
        // KP keeps its value whatever is written to it.
        device_->setLive(numberOf("KP"), [](vindelor::sim::Clock::time_point) { return 0x1000u; });
        tools().restoreFrom(path);
        ParameterDialog* d = tools().dialog;
        QVERIFY(d);
        QCOMPARE(Column(d->lvParamsDiff, 0), (QStringList{"KP", "GEAR"}));
        QCOMPARE(Column(d->lvParamsDiff, 1), (QStringList{"1.5000000", "1.5000000"}));
        QCOMPARE(Column(d->lvParamsDiff, 2), (QStringList{"1.0000000", "2.0000000"}));
        QVERIFY(d->lblParams->text().startsWith(
            QStringLiteral("Write these 2 registers to the VX20-95 at address 255?")));
        QVERIFY(d->lblParams->text().contains(
            QStringLiteral("Left as the device has them (not in tambrel_restore.dat): MODE")));
        QVERIFY(d->btnParamsRestore->isEnabled());
        shoot(d, "restore.png");
        // Frames are cleared so that the count below covers only what the restore sends.
        device_->clearFrames();
        QTest::mouseClick(d->btnParamsRestore, Qt::LeftButton);
        // The fourth column gives each register's read-back result: KP reads back the value it
        // kept, GEAR reads back what was written.
        QCOMPARE(Column(d->lvParamsDiff, 3),
                 (QStringList{"reads back 1.0000000, not 1.5000000", "OK"}));
        QCOMPARE(d->lblParams->text(),
                 QStringLiteral("1 of 2 registers failed their read-back: KP."));
        // Restore is disabled once it has run, so the same writes cannot be sent twice from this
        // dialog.
        QVERIFY(!d->btnParamsRestore->isEnabled());
        shoot(d, "restored.png");
        QCOMPARE(device_->value(numberOf("GEAR")), 0x00018000u);
        // MODE is not restorable, so it keeps the value set on the device.
        QCOMPARE(device_->value(numberOf("MODE")), 2u);
        int writes = 0;
        for (const auto& f : device_->frames()) writes += f.letter == 'R';
        // One 'R' frame for each listed register: MODE was not written and the failed KP was not
        // written again.
        QCOMPARE(writes, 2);
        QCOMPARE(Boxes(boxes_), QStringList());
    }

    void otherFirmwareNeedsTheUsersWord() {
        open();
        const QString path = file("drive.params");
        tools().saveTo(path);
        device_->setValue(numberOf("KP"), 0x1000);
        // The device now reports a different firmware from the one the file was saved from;
        // restore is blocked until the force box is ticked.
        device_->setValue(numberOf("FIRMWARE"), 0x8000u | (1u << 6) | 29u);
        tools().restoreFrom(path);
        ParameterDialog* d = tools().dialog;
        QVERIFY(d->lblParams->text().contains(
            QStringLiteral("saved from firmware 1.28; the device runs 1.29")));
        QVERIFY(!d->btnParamsRestore->isEnabled());
        QVERIFY(d->cbParamsForce->isVisible());
        d->cbParamsForce->setChecked(true);
        QVERIFY(d->btnParamsRestore->isEnabled());
        QTest::mouseClick(d->btnParamsRestore, Qt::LeftButton);
        // 0x1800 is the saved 1.5, so the forced restore did write KP.
        QCOMPARE(device_->value(numberOf("KP")), 0x1800u);
    }

    void aDamagedOrForeignFileIsRefusedWithNothingSent() {
        open();
        const QString damaged = file("damaged.params");
        {
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                "vindelor-parameters 1\ntype VX20-95\naddress 1\n\"KP\" 16 fixed4 0x1800 2.0\nend "
                "1\n");
        }
        const QString foreign = file("foreign.params");
        {
            QFile f(foreign);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file is well formed but for a KT42, while the window is set to the VX20-95.
            f.write(
                "vindelor-parameters 1\ntype KT42\naddress 1\n\"CURRENT\" 14 fixed4 0x1800 "
                "1.5000000\nend 1\n");
        }
        // Clears the record of received bytes, so the check at the end covers only these three
        // calls.
        sim_->clearReceived();
        tools().restoreFrom(damaged);
        tools().restoreFrom(foreign);
        tools().compareWith(foreign);
        QCOMPARE(
            Boxes(boxes_),
            (QStringList{
                "warning|Error|" + damaged +
                    ":4: the value 2.0 does not match the raw words 0x1800, which read 1.5000000\n"
                    "Nothing was sent to the device.",
                "warning|Error|" + foreign +
                    ": the file holds the parameters of a KT42, not of a VX20-95\nNothing was "
                    "written to the device.",
                "warning|Error|" + foreign +
                    " holds the parameters of a KT42; the window is set to VX20-95"}));
        // A refused file opens no dialog.
        QVERIFY(!tools().dialog);
        // Gives any queued sends time to reach the simulated port before checking that nothing
        // came.
        QTest::qWait(50);
        QVERIFY(sim_->received().empty());
    }

  private:
    // Null unless a test builds its own multi-device line; it is released in cleanup after the
    // window is torn down.
    std::unique_ptr<vindelor::sim::SimPort> lineSim_;
};

QTEST_MAIN(ParametersTest)
#include "Parameters_test.moc"
