/*
 * Tests the register list by driving it through a fake host that records every bytes sent, message
 * box, dialog question, pause, editor request and changed line, with a clock that moves only when
 * a test adds to it. Each test writes definition files into a temporary folder, reloads the list
 * from there, and then feeds it register replies, sample rows and key presses. It then checks the
 * text lines, the sample table and the exact frames sent. The later tests cover reply tracking: a
 * reply counts only while a read is out, deadlines expire on the fake clock, a new address clears
 * the old device's values, and readAll sends one read at a time.
 */
#include "registers/RegisterList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "registers/ValueType.h"
#include "util/Text.h"
#include "support/RecordingNotifier.h"
#include "support/TempDir.h"

namespace vindelor::registers {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the register list asks of the window; the sender only collects bytes.
struct TestHost : RegisterListHost {
    // The sender appends every frame to sent, so sent must be declared before s; the later tests
    // read 255 back as the address the reads went to.
    TestHost() : s(protocol::Sender::Capture(sent, 255, 1)) {}
    protocol::Sender& sender() override { return s; }
    protocol::Notifier& notifier() override { return boxes; }
    void clearMemos() override { ++memoClears; }
    // Records which line was asked about and what the dialog text said, then returns answer; an
    // empty answer is how the tests act out a cancelled dialog.
    std::optional<std::string> askValue(const std::string& name, const std::string& about) override {
        asked.push_back(name);
        abouts.push_back(about);
        return answer;
    }
    void pause(int ms) override { pauses.push_back(ms); }
    void openEditor(const std::string& path) override { edited.push_back(path); }
    void lineChanged(int index) override { changedLines.push_back(index); }
    // Reply deadlines and ages are measured only against this clock, so time passes only where a
    // test adds to clock.
    Freshness::Clock::time_point now() override { return clock; }

    Bytes sent;
    protocol::Sender s;
    testing::RecordingNotifier boxes;
    int memoClears = 0;
    std::optional<std::string> answer;
    std::vector<std::string> asked;
    std::vector<std::string> abouts;
    std::vector<int> pauses;
    std::vector<std::string> edited;
    std::vector<int> changedLines;
    Freshness::Clock::time_point clock {std::chrono::hours(1)};
};

// Definition files in a folder of their own, loaded into a register list.
class RegisterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers are numbered from 1 by each row's word count, so POSITION takes 7 and 8 and
        // MODE lands on 9. As the tests show, the last column gives int16 for 1, uint16 for 2,
        // int32 for 3 and fixed4 for 4.
        write("tambrel.dat",
              "REGA             1  1\n"      // 1
              "SAMPLE1          1  2\n"      // 2: selectors 2..5
              "SAMPLE2          1  2\n"
              "SAMPLE3          1  2\n"
              "SAMPLE4          1  2\n"
              "RESERVED         1  0\n"      // 6, placeholder
              "POSITION         2  3\n"      // 7..8
              "MODE             1  2\n"      // 9
              "VERSION          1  9\n"      // 10
              "GAIN             1  4\n");    // 11
        // OPMODE takes two bits from bit 0 of register 9 and names values 0 and 1; HIGHBITS takes
        // 16 bits from bit 16 of POSITION's two-word value.
        write("bitdefs.dat",
              "OPMODE        9  0  2 Passive Velocity\n"
              "HIGHBITS      7 16 16\n");
        // reload reads from folder, so the folder must be set first.
        list.folder = dir.string();
        list.reload();
    }
    void write(const std::string& name, const std::string& text) { tmp.write(name, text); }

    testing::TempDir tmp;
    // A reference into tmp; it is valid only because tmp is declared above it.
    const std::filesystem::path& dir = tmp.path();
    TestHost host;
    RegisterList list {host};
};

TEST_F(RegisterListTest, LinesShowNumberNameValueAndTypeOrAPlaceholder) {
    list.onRegisterValue(2, 5);
    // Index 1 is register 2: each definition row gets one line, numbered by its first register.
    EXPECT_EQ(list.lines.at(1), "  2:SAMPLE1                   5          Word   ");
    EXPECT_EQ(list.lines.at(5), "***:RESERVED       ");
    EXPECT_EQ(list.lines.at(0), "  1:REGA                      0          Integer");
    // There are ten lines for ten rows, because POSITION's second word gets no line of its own.
    EXPECT_EQ(list.lines.size(), 10u);
}

TEST_F(RegisterListTest, ATwoWordValueFillsTheNextWordButNotItsLine) {
    // The low word 1 goes to register 7 and the high word 2 to register 8; the line shows them
    // joined as 0x20001 = 131073.
    list.onRegisterValue(7, 0x00020001);
    EXPECT_EQ(list.registerWords[7], 1);
    EXPECT_EQ(list.registerWords[8], 2);
    EXPECT_NE(list.lines.at(6).find("131073"), std::string::npos) << list.lines.at(6);
}

TEST_F(RegisterListTest, RepliesForUnknownRegistersAreIgnored) {
    list.onRegisterValue(200, 7);
    // 0x10001 masks to 1, so this reply lands on REGA.
    list.onRegisterValue(0x10001, 7);  // only the low 16 bits of the number count
    EXPECT_EQ(list.registerWords[200], 0);
    EXPECT_EQ(list.registerWords[1], 7);
}

TEST_F(RegisterListTest, HexViewShowsTheTwoWordsAtTheNumber) {
    list.registerWords[1] = 0x0001;
    list.registerWords[2] = 0x0002;
    list.hexView = true;
    list.reload();
    // With hex view on, register 1 supplies the low word and register 2 the high word of the
    // 32-bit value shown.
    EXPECT_NE(list.lines.at(0).find(" 0x00020001"), std::string::npos) << list.lines.at(0);
}

TEST_F(RegisterListTest, BitFieldsDecodeIntoTheirValueNames) {
    list.onRegisterValue(9, 1);
    ASSERT_EQ(list.bitFieldLines.size(), 2u);
    EXPECT_EQ(list.bitFieldLines[0], "OPMODE          1 Velocity");
    // OPMODE names only values 0 and 1, so 3 prints with an empty name.
    list.onRegisterValue(9, 3);  // past the names: no name
    EXPECT_EQ(list.bitFieldLines[0], "OPMODE          3 ");
    // The top 16 bits, 0xABCD, are 43981.
    list.onRegisterValue(7, 0xABCD0000);
    EXPECT_EQ(list.bitFieldLines[1], "HIGHBITS     43981 ");
}

TEST_F(RegisterListTest, SelectorRepliesSetColumnTypesAndCaptionsByTheirLow16Bits) {
    // Register 4 is SAMPLE3, which sets column index 2; the high bits 0x0007 are ignored.
    list.onRegisterValue(4, 0x00070000 | 7);  // column 3 samples register 7 (POSITION)
    EXPECT_EQ(list.sampleTypes[2], Int32);
    EXPECT_EQ(list.sampleCaptions[2], "POSITION");
    list.onRegisterValue(5, 99);  // no such register: nothing changes
    // A column left unset keeps its number from 1 as its caption.
    EXPECT_EQ(list.sampleCaptions[3], "4");
}

TEST_F(RegisterListTest, SampleRowsReadEachColumnByItsTypeAndNumberFromOne) {
    list.onRegisterValue(2, 1);   // int16
    list.onRegisterValue(3, 7);   // int32: reads 4 bytes, the next sample is its high half
    list.onRegisterValue(4, 11);  // fixed4
    // Each column reads from offset 2 times its index. Column 1 reads FF FF as -1. Column 2 reads
    // 01 00 00 10 as 0x10000001 = 268435457. Column 3 reads 00 10 at offset 4, which is 4096 and
    // makes 1.0 as fixed4.
    list.addSampleRow(Bytes {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00});
    ASSERT_EQ(list.sampleRows.size(), 1u);
    EXPECT_EQ(list.sampleRows[0][0], "1");
    EXPECT_EQ(list.sampleRows[0][1], "-1");
    EXPECT_EQ(list.sampleRows[0][2], "268435457");
    EXPECT_EQ(list.sampleRows[0][3], "1.0000000");
    // The row number goes on to 2, and bytes past the end read as zero, so column 1 becomes 01 00
    // = 1.
    list.addSampleRow(Bytes {1});  // a short reply reads as zeros
    EXPECT_EQ(list.sampleRows[1][0], "2");
    EXPECT_EQ(list.sampleRows[1][1], "1");
    // Clearing starts the row numbers from 1 again.
    list.btnClearSampleClick();
    list.addSampleRow(Bytes {});
    EXPECT_EQ(list.sampleRows[0][0], "1");
    EXPECT_EQ(list.sampleTypes[1], Int32);  // clearing keeps the columns
}

TEST_F(RegisterListTest, KeySReadsTheSelectorsOnlyWhileTheTableIsEmpty) {
    // Each read frame puts the register number at offset 5, so sent[5] is SAMPLE1. The sample
    // command starts at offset 36, right after the four reads.
    list.keyPress('s', -1);
    // Four read requests (9 bytes each), then the sample command.
    ASSERT_EQ(host.sent.size(), 4u * 9 + 7);
    EXPECT_EQ(host.sent[5], 2);
    EXPECT_EQ(host.sent[36], 'S');
    host.sent.clear();
    list.addSampleRow(Bytes(8));
    list.keyPress('S', -1);
    // The sample command is the letter three times, address 255 with its complement, and the
    // trailer. Each key press clears the memo once.
    EXPECT_EQ(host.sent, (Bytes {0x53, 0x53, 0x53, 0xFF, 0x00, 0xAA, 0xAA}));
    EXPECT_EQ(host.memoClears, 2);
}

TEST_F(RegisterListTest, KeyWWritesTheTypedValueThenReadsItBack) {
    host.answer = "1.5";
    list.keyPress('w', 9);  // GAIN, fixed4
    EXPECT_EQ(host.asked, (std::vector<std::string> {"GAIN           "}));
    EXPECT_EQ(host.abouts, (std::vector<std::string> {"not read yet; Fixed4, -8.0000000 to 7.9997559"}));
    EXPECT_EQ(host.pauses, (std::vector<int> {100}));
    // 1.5 as fixed4 is 1.5 × 4096 = 6144 = 0x1800. It goes out low byte first, each byte followed
    // by its complement, after register 0x0B/0xF4 and count 2/0xFD. The 100 ms pause sits between
    // this write and the read-back.
    const Bytes write = {0x52, 0x52, 0x52, 0xFF, 0x00, 11, 0xF4, 0x02, 0xFD, 0x00, 0xFF, 0x18, 0xE7, 0xAA, 0xAA};
    const Bytes read = {0x50, 0x50, 0x50, 0xFF, 0x00, 11, 0xF4, 0xAA, 0xAA};
    Bytes both = write;
    both.insert(both.end(), read.begin(), read.end());
    EXPECT_EQ(host.sent, both);
}

TEST_F(RegisterListTest, KeyGWritesToTheGroupWithTheSequence) {
    host.answer = "5";
    list.keyPress('I', -1);
    list.keyPress('g', 0);
    ASSERT_GE(host.sent.size(), 17u);
    EXPECT_EQ(host.sent[0], 'Y');
    EXPECT_EQ(host.sent[5], 1);  // sequence advanced once by key I
}

TEST_F(RegisterListTest, WritesThatDoNotHappen) {
    struct Case {
        const char* what;
        int line;
        std::optional<std::string> answer;
        std::size_t questions;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"placeholder line", 5, "1", 0, {}},
        {"version register", 8, "1", 0, {}},
        {"dialog cancelled", 0, std::nullopt, 1, {}},
        {"not a number", 0, "abc", 1, {"warning|Error|Invalid number"}},
        // Only the low bits would go out: 70000 would become 4464, 8.0 a gain of -8.0.
        {"above an int16", 0, "70000", 1,
         {"warning|Error|REGA: 70000 is outside what a int16 register holds: -32768 to 32767; nothing was sent"}},
        {"below a uint16", 7, "-1",
         1, {"warning|Error|MODE: -1 is outside what a uint16 register holds: 0 to 65535; nothing was sent"}},
        {"a fixed4 gain one digit too long", 9, "15.0", 1,
         {"warning|Error|GAIN: 15.0 is outside what a fixed4 register holds: -8.0000000 to 7.9997559; nothing was "
          "sent"}},
        {"no line selected", -1, "1", 0, {}},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh host and list, so sent bytes, questions and boxes don't carry
        // over from the case before.
        TestHost h;
        RegisterList l(h);
        l.folder = dir.string();
        l.reload();
        h.answer = c.answer;
        l.keyPress('W', c.line);
        EXPECT_TRUE(h.sent.empty()) << c.what;
        EXPECT_EQ(h.asked.size(), c.questions) << c.what;
        EXPECT_EQ(h.boxes.boxes, c.boxes) << c.what;
        // No pause means no read-back followed the write attempt.
        EXPECT_TRUE(h.pauses.empty()) << c.what;
    }
}

TEST_F(RegisterListTest, AFailedWriteShowsInvalidNumberAndReadsNothingBack) {
    protocol::Sender unconnected;  // no port: every send fails
    // This host is the same as TestHost except that every send goes through the unconnected
    // sender.
    struct : TestHost {
        protocol::Sender* broken;
        protocol::Sender& sender() override { return *broken; }
    } h;
    h.broken = &unconnected;
    RegisterList l(h);
    l.folder = dir.string();
    l.reload();
    h.answer = "1";
    l.keyPress('W', 0);
    // A write that fails to send shows the same box as a bad number and skips the pause and
    // read-back.
    EXPECT_EQ(h.boxes.boxes, (std::vector<std::string> {"warning|Error|Invalid number"}));
    EXPECT_TRUE(h.pauses.empty());
    l.keyPress('R', 0);
    EXPECT_EQ(h.boxes.boxes.back(), "warning|Error|Error sending");
}

TEST_F(RegisterListTest, KeysBAndNCopyValuesAsTextAndCode) {
    list.onRegisterValue(2, 5);
    list.onRegisterValue(7, 0x00020001);
    // Lowercase b and n leave the panel hidden; the final list holds only what the uppercase keys
    // added.
    list.keyPress('b', 1);
    list.keyPress('n', 1);
    EXPECT_FALSE(list.saveValsVisible);
    list.keyPress('B', 1);
    list.keyPress('N', 1);
    list.keyPress('B', 6);  // two words: two lines
    list.keyPress('B', 5);  // placeholder: nothing
    EXPECT_TRUE(list.saveValsVisible);
    EXPECT_EQ(list.saveVals, (std::vector<std::string> {
                                 "0x02   0x0005   SAMPLE1        ",
                                 "{ 0x02,0x0005 }, // SAMPLE1        ",
                                 "0x07   0x0001   POSITION       ",
                                 "0x08   0x0002   POSITION       ",
                             }));
}

TEST_F(RegisterListTest, KeysAAndEToggleAndEditTheAlternativeFile) {
    // Before any alternative file exists, E opens nothing.
    list.keyPress('E', 0);
    EXPECT_TRUE(host.edited.empty());
    write("tambrel_alt.dat", "1 , \"ALTREG\" , int16\n");
    // a switches to the comma-separated alternative files and reloads, which gives one register.
    list.keyPress('a', 0);
    EXPECT_TRUE(list.altFiles);
    EXPECT_EQ(list.defs.registerCount, 1);
    list.keyPress('e', 0);
    EXPECT_EQ(host.edited, (std::vector<std::string> {"tambrel_alt.dat"}));
}

TEST_F(RegisterListTest, LoadErrorsAreShownAndKeepTheList) {
    write("tambrel.dat", "REGA             1  1\nBROKEN\n");
    list.reload();
    EXPECT_EQ(host.boxes.boxes, (std::vector<std::string> {"warning|Error|Error loading parameter file (LINE 2)"}));
    EXPECT_EQ(list.lines.size(), 10u);
}

TEST_F(RegisterListTest, ButtonsSendHeaderOnlyCommands) {
    list.btnResetClick();
    list.btnWriteToFlashClick();
    list.btnEnterSafeClick();
    list.btnExitSafeClick();
    // Four 7-byte frames with no body; their letters sit at offsets 0, 7, 14 and 21, and each
    // button clears the memo.
    ASSERT_EQ(host.sent.size(), 28u);
    EXPECT_EQ(host.sent[0], 'W');
    EXPECT_EQ(host.sent[7], 'V');
    EXPECT_EQ(host.sent[14], 'T');
    EXPECT_EQ(host.sent[21], 'U');
    EXPECT_EQ(host.memoClears, 4);
}

}  // namespace
}  // namespace vindelor::registers

namespace vindelor::registers {
namespace {

using State = Freshness::State;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A reply does not say who sent it: only one to a read still out is shown.
TEST_F(RegisterListTest, OnlyAReplyToAReadOutIsShownAndMarkedAnswered) {
    const int mode = 7;  // the line of MODE (register 9)
    // onReply returns whether the reply was taken; it is refused because no read is out for
    // register 9.
    EXPECT_FALSE(list.onReply(9, 1)) << "nobody asked";
    EXPECT_EQ(list.registerWords[9], 0);
    EXPECT_EQ(list.lineState(mode), State::NeverRead);
    EXPECT_EQ(list.lineFreshnessText(mode), "Not read since the device, address, type or port changed");

    list.keyPress('r', mode);
    EXPECT_TRUE(list.onReply(9, 1));
    EXPECT_EQ(list.registerWords[9], 1);
    EXPECT_EQ(list.lineState(mode), State::Answered);
    // A repeat of the same value is not taken again and changes nothing.
    EXPECT_FALSE(list.onReply(9, 1)) << "the same reply twice";
    EXPECT_EQ(list.lineState(mode), State::Answered);
    // A different value inside the second-answer window is refused but flags TwoAnswers, and the
    // first value stays.
    EXPECT_FALSE(list.onReply(9, 2)) << "a second, other answer to one read";
    EXPECT_EQ(list.registerWords[9], 1);
    EXPECT_EQ(list.lineState(mode), State::TwoAnswers);
    EXPECT_EQ(list.lineFreshnessText(mode), "Two different answers to the read less than a second ago: two devices "
                                            "may answer at this address; the value shown is the first");
    list.keyPress('r', mode);
    EXPECT_TRUE(list.onReply(9, 1));
    host.clock += Freshness::kSecondAnswerWindow + milliseconds(1);
    // Past the window, another value is neither taken nor counted as a second answer.
    EXPECT_FALSE(list.onReply(9, 3)) << "long after: nobody's answer";
    EXPECT_EQ(list.lineState(mode), State::Answered);
    host.clock += seconds(12);
    EXPECT_EQ(list.lineFreshnessText(mode), "Answered 12 s ago");
}

TEST_F(RegisterListTest, AReadWithoutAnswerIsMarkedWhenItsTimeRunsOutAndCountedForAMinute) {
    const int mode = 7;
    list.onRegisterValue(9, 1);
    list.keyPress('r', mode);
    ASSERT_TRUE(list.freshness.nextDeadline());
    // A read sets its deadline kReplyTimeout after the moment it went out.
    EXPECT_EQ(*list.freshness.nextDeadline(), host.clock + Freshness::kReplyTimeout);
    host.clock += Freshness::kReplyTimeout - milliseconds(1);
    list.expireReads();
    EXPECT_EQ(list.lineState(mode), State::Answered) << "still in time";
    host.clock += milliseconds(1);
    host.changedLines.clear();
    // At the deadline exactly, the read is marked unanswered and its line is reported changed, and
    // no deadline remains.
    list.expireReads();
    EXPECT_EQ(list.lineState(mode), State::Unanswered);
    EXPECT_EQ(host.changedLines, (std::vector<int> {mode}));
    EXPECT_FALSE(list.freshness.nextDeadline());
    EXPECT_NE(list.lines[mode].find(" 1 "), std::string::npos) << "the line keeps its text";
    EXPECT_EQ(list.lineFreshnessText(mode),
              "No answer to the read 1 s ago; the value shown was answered 1 s ago");
    // Once a read has expired, a late reply for it is refused.
    EXPECT_FALSE(list.onReply(9, 5)) << "a reply after its time is not taken";

    list.keyPress('r', 0);
    host.clock += seconds(2);
    list.expireReads();
    EXPECT_EQ(list.freshness.unansweredText(host.clock), "No answer in the last minute: 2 reads at address 255");
    // Unanswered reads are counted per address, taken from the sender at the time of each read.
    host.s.setAddressSource([] { return 3; });
    list.keyPress('r', 0);
    host.clock += seconds(2);
    list.expireReads();
    EXPECT_EQ(list.freshness.unansweredText(host.clock),
              "No answer in the last minute: 1 read at address 3, 2 reads at address 255");
    // Counted from when each was marked: 1 s, 3 s and 5 s after the first read.
    host.clock += seconds(57);
    EXPECT_EQ(list.freshness.unansweredText(host.clock),
              "No answer in the last minute: 1 read at address 3, 1 read at address 255");
    host.clock += seconds(2);
    EXPECT_EQ(list.freshness.unansweredText(host.clock), "No answer in the last minute: 1 read at address 3");
    host.clock += seconds(2);
    // Now the three marks are 61, 63 and 65 s old, all past the minute, so the text is empty.
    EXPECT_EQ(list.freshness.unansweredText(host.clock), "");
}

// Values of one device are never shown as another's.
TEST_F(RegisterListTest, ReadingAnotherAddressClearsTheValuesOfTheLastOne) {
    list.onRegisterValue(9, 1);
    list.onRegisterValue(3, 7);  // SAMPLE2 selects POSITION
    list.addSampleRow(Bytes(8));
    // A read at the same address, 255, keeps the values already shown.
    list.keyPress('r', 0);  // at address 255
    EXPECT_EQ(list.registerWords[9], 1);
    host.s.setAddressSource([] { return 17; });
    // The first read at 17 clears the register words, line states, sample captions, types and rows
    // shown for 255.
    list.keyPress('r', 0);
    EXPECT_EQ(list.registerWords[9], 0);
    EXPECT_EQ(list.lineState(7), State::NeverRead);
    EXPECT_EQ(list.sampleCaptions[1], "2");
    EXPECT_EQ(list.sampleTypes[1], Dummy);
    EXPECT_TRUE(list.sampleRows.empty());
    EXPECT_FALSE(list.onReply(9, 1)) << "the read out at 255 is forgotten with its device";
    EXPECT_TRUE(list.onReply(1, 4)) << "the read at 17";
}

TEST_F(RegisterListTest, ReadAllAsksOneRegisterAtATime) {
    // readAll sends only the first read; each reply or expiry lets the next one go.
    list.readAll();
    const auto reads = [&] { return host.sent.size() / 9; };
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(host.sent[5], 1);
    list.onReply(1, 4);
    EXPECT_EQ(reads(), 2u);
    EXPECT_EQ(host.sent[9 + 5], 2);
    host.clock += Freshness::kReplyTimeout;
    list.expireReads();  // SAMPLE1 unanswered: the next one goes
    EXPECT_EQ(reads(), 3u);
    EXPECT_EQ(host.sent[18 + 5], 3);
    // The placeholder is skipped, a two-word register read once.
    for (int n : {3, 4, 5, 7, 9, 10, 11}) list.onReply(n, 0);
    // Registers 1 to 5, 7 and 9 to 11 make nine reads; 6 is the placeholder and 8 is POSITION's
    // second word.
    EXPECT_EQ(reads(), 9u);
    EXPECT_FALSE(list.readingAll());
}

// A row sampled while a selector is being changed may hold either register: the channel shows
// nothing until the selector is read back, and an unanswered selector is asked again.
TEST_F(RegisterListTest, AChannelShowsNothingUntilItsSelectorAnswers) {
    list.onRegisterValue(2, 11);  // SAMPLE1 selects GAIN
    EXPECT_EQ(list.sampleCaptions[0], "GAIN");
    host.answer = "9";  // MODE
    // Writing a new selector value leaves the channel unknown: its caption falls back to the
    // column number and its type to Dummy.
    list.keyPress('w', 1);
    EXPECT_EQ(list.sampleCaptions[0], "1");
    EXPECT_EQ(list.sampleTypes[0], Dummy);
    list.addSampleRow(Bytes {0x05, 0x00});
    EXPECT_EQ(util::Trimmed(list.sampleRows.back()[1]), "");
    // The read-back reply to SAMPLE1 confirms 9, so the caption becomes MODE.
    list.onReply(2, 9);
    EXPECT_EQ(list.sampleCaptions[0], "MODE");

    list.onRegisterValue(3, 7);
    list.onRegisterValue(4, 7);
    list.onRegisterValue(5, 200);  // SAMPLE4 selects a register the definitions do not name
    EXPECT_EQ(list.sampleCaptions[3], "4");
    EXPECT_EQ(list.sampleTypes[3], Dummy);

    list.unsetSampleChannel(2);
    host.sent.clear();
    // Register 4 is SAMPLE3, the channel just unset. SAMPLE4 answered 200, so it is not asked
    // again even though no register is defined for it.
    list.keyPress('s', -1);  // rows are there: only the unknown selector is read again
    ASSERT_EQ(host.sent.size(), 9u + 7);
    EXPECT_EQ(host.sent[5], 4);
    host.sent.clear();
    list.keyPress('s', -1);  // its read is still out
    EXPECT_EQ(host.sent.size(), 7u);
}

}  // namespace
}  // namespace vindelor::registers
