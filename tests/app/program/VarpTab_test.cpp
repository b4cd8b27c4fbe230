// The "VARP" tab against the simulated module: ping, "Get Info" with the status reply shown,
// and "Write Program" with its chunks.
#include <QDir>

#include "app/WindowFixture.h"
#include "program/VarpModule.h"

using vindelor::app::VarpTab;

// Runs each test against the fixture's simulated device, looking at both the text the window
// echoes in meSend and the frames the device took.
class VarpTabTest : public WindowFixture {
    Q_OBJECT

    VarpTab& varp() { return *window_->tsVarp; }

    // The request frames of one letter the device has taken, as their body bytes.
    std::vector<Bytes> bodies(std::uint8_t letter) {
        // Keeps the order in which the device received the frames, so index 0 is the first chunk
        // sent.
        std::vector<Bytes> out;
        for (const auto& f : device_->frames())
            if (f.letter == letter) out.push_back(f.body);
        return out;
    }

private slots:
    void init() {
        setUpWindowTest();
        // The program write rebuilds its log in the current folder: a folder of the test's own,
        // with a copy of the definition files the window reads from there.
        QDir defs(QStringLiteral(VINDELOR_SOURCE_DIR "/defs"));
        for (const QString& name : defs.entryList({QStringLiteral("*.dat")}, QDir::Files))
            QVERIFY(QFile::copy(defs.filePath(name), folder_->filePath(name)));
        // Making the test folder current puts VarpWare.Log in it, where writeProgram looks for it
        // by its relative name.
        QVERIFY(QDir::setCurrent(folder_->path()));
    }
    void cleanup() { tearDownWindowTest(); }

    // A fresh tab shows the text "NOP" with no entry chosen, among 7 commands.
    void startsWithNopShownAndNothingChosen() {
        open();
        QCOMPARE(varp().lblVarpInfo->text(), QStringLiteral("Status:"));
        QCOMPARE(varp().cbCommand->currentText(), QStringLiteral("NOP"));
        QCOMPARE(varp().cbCommand->currentIndex(), -1);
        QCOMPARE(varp().cbCommand->count(), 7);
    }

    void typedTextChoosesAMatchingCommandOrNone_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("codeSent");
        // Where the typed text names a command, the chosen index equals the code sent; text that
        // names no command leaves nothing chosen and sends 0xFF.
        QTest::newRow("a command's name") << "Stop" << 2 << 2;
        QTest::newRow("in another case") << "single step" << 4 << 4;
        QTest::newRow("no command's name") << "Go" << -1 << 0xFF;
        QTest::newRow("nothing") << "" << -1 << 0xFF;
    }

    void typedTextChoosesAMatchingCommandOrNone() {
        QFETCH(QString, typed);
        QFETCH(int, chosen);
        QFETCH(int, codeSent);
        TfrmMain& w = open();
        QComboBox* box = varp().cbCommand;
        // Starting from "Start" (index 1) shows that the choice follows the typed text instead of
        // keeping the old entry.
        box->setCurrentIndex(1);  // "Start" chosen before
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(box->lineEdit(), typed);
        QCOMPARE(box->currentIndex(), chosen);
        // Return must neither change the choice nor add the typed text as an eighth entry.
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(box->currentIndex(), chosen);
        QCOMPARE(box->count(), 7);
        QTest::mouseClick(varp().btnGetInfo, Qt::LeftButton);
        // The command code is sent followed by its complement, cut to a byte: 2 gives 0xFD, and
        // 0xFF gives 0x00.
        QCOMPARE(w.meSend->toPlainText(), Echo({0x61, 0x61, 0x61, 0xFF, 0x00, 0x01, 0xFE,
                                                static_cast<std::uint8_t>(codeSent),
                                                static_cast<std::uint8_t>(~codeSent), 0xAA, 0xAA}));
        QCOMPARE(box->count(), 7);
    }

    void pingSendsTheModuleRequestFromBothTabs() {
        TfrmMain& w = open();
        for (QPushButton* button : {varp().btnPingModule, w.stPingModule}) {
            // The old text is set first, so the comparison shows that each button replaces it.
            w.meSend->setPlainText(QStringLiteral("old"));
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(w.meSend->toPlainText(), Echo({0x5F, 0x5F, 0x5F, 0xFF, 0x00, 0xAA, 0xAA}));
        }
    }

    void getInfoBeforeAnyChoiceSendsFFAndShowsTheStatus() {
        TfrmMain& w = open();
        // 0x34, 0x12 is the pointer 0x1234 taken low byte first, which shows as 4660; 0x12 shows
        // as the input bits 0b0000'0000'0001'0010.
        device_->setModuleInfo({9, 0x34, 0x12, 3, 0, 0, 0x12, 0x00});
        QTest::mouseClick(varp().btnGetInfo, Qt::LeftButton);
        QCOMPARE(w.meSend->toPlainText(),
                 Echo({0x61, 0x61, 0x61, 0xFF, 0x00, 0x01, 0xFE, 0xFF, 0x00, 0xAA, 0xAA}));
        // Sending with nothing chosen leaves NOP (index 0) chosen.
        QCOMPARE(varp().cbCommand->currentIndex(), 0);
        QCOMPARE(varp().cbCommand->currentText(), QStringLiteral("NOP"));
        QTRY_COMPARE_WITH_TIMEOUT(varp().lblVarpInfo->text(),
                                  QStringLiteral("Program state\t: 9\nProgram pointer\t: 4660\n"
                                                 "Stack pointer\t: 3\nInputs\t: 0b0000'0000'0001'0010\n"),
                                  kWait);
    }

    void setOutputsSendsTheOutputsByteAndStaysChosen() {
        TfrmMain& w = open();
        varp().cbCommand->setCurrentIndex(5);
        varp().cbOut[0]->setChecked(true);
        QTest::mouseClick(varp().btnGetInfo, Qt::LeftButton);
        // Both the command byte and the outputs byte are each followed by their complement; unlike
        // the unchosen case, the choice stays at 5.
        QCOMPARE(w.meSend->toPlainText(),
                 Echo({0x61, 0x61, 0x61, 0xFF, 0x00, 0x02, 0xFD, 0x05, 0xFA, 0xE1, 0x1E, 0xAA, 0xAA}));
        QCOMPARE(varp().cbCommand->currentIndex(), 5);
    }

    void writeProgramSendsTheFileInChunksAndWritesTheLog() {
        TfrmMain& w = open();
        QFile file(folder_->filePath(QStringLiteral("program.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 129 bytes is one more than a full chunk, so the program goes out as a chunk of 128 bytes
        // and a chunk of 1.
        file.write(QByteArray(129, '\x07'));
        file.close();
        varp().edProgram->setText(file.fileName());
        QTest::mouseClick(varp().btnWriteProgram, Qt::LeftButton);
        // The button stays enabled because the chunks are sent after the click returns, so the
        // count below is polled.
        QVERIFY(varp().btnWriteProgram->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(bodies('b').size(), std::size_t {2}, kWait);
        const auto chunks = bodies('b');
        QCOMPARE(chunks[0].size(), std::size_t {2 + 128});
        QCOMPARE(chunks[0][0], std::uint8_t {129});
        QCOMPARE(chunks[0][1], std::uint8_t {0});
        QCOMPARE(chunks[1], (Bytes {2, 1, 0x07}));
        // The log is written with a relative name, so it lands in the current folder set in init.
        QVERIFY(QFile::exists(QStringLiteral("VarpWare.Log")));
        QCOMPARE(Boxes(boxes_), QStringList());
        Q_UNUSED(w);
    }

    void aMissingProgramFileIsShownAndNothingIsSent() {
        open();
        varp().edProgram->setText(folder_->filePath(QStringLiteral("missing.bin")));
        QTest::mouseClick(varp().btnWriteProgram, Qt::LeftButton);
        // Exactly one box comes up, and it names the missing file.
        QCOMPARE(boxes_.boxes.size(), std::size_t {1});
        QVERIFY2(QString::fromStdString(boxes_.boxes[0]).contains(QStringLiteral("missing.bin")),
                 boxes_.boxes[0].c_str());
        // Waits so that a chunk sent late would still be caught before the check.
        QTest::qWait(100);
        QVERIFY(bodies('b').empty());
    }

    void theProgramPathIsKeptInTheSettings() {
        storeSettings({{"VarpProgram", "/tmp/prog.bin"}});
        open();
        QCOMPARE(varp().edProgram->text(), QStringLiteral("/tmp/prog.bin"));
        varp().edProgram->setText(QStringLiteral("/tmp/other.bin"));
        close();
        // Reads the same settings store the window writes on close, so this shows the edited path
        // was saved.
        QSettings s(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        QCOMPARE(s.value("VarpProgram").toString(), QStringLiteral("/tmp/other.bin"));
    }
};

QTEST_MAIN(VarpTabTest)
#include "VarpTab_test.moc"
