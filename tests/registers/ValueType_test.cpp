/*
 * These tests cover how register values turn into text and back, by type. Each value shows as
 * padded text for its column in the list, and as a bare cell in the sample table. Typed text is
 * parsed back into raw register bits, checked against the register's range and rounded. A register
 * write warns about values that don't fit. The case tables sit in arrays that helper functions
 * walk, so the same expectations run once under the process locale and once under a decimal-comma
 * locale.
 */
#include "registers/ValueType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CommaLocale.h"
#include "support/RecordingNotifier.h"

namespace vindelor::registers {
namespace {

// One formatting case: raw holds the register's bits as read, and text is the exact expected
// string, padding included.
struct TextCase {
    int type;
    std::uint32_t raw;
    const char* text;
};

// The expected texts show the fraction bits: Fixed4 has 12 (0x1000 is 4096, so 4096/4096 gives
// 1.0), Fixed8 and Fixed24 have 8 (0xFF80 as a signed word is -128, and -128/256 gives -0.5), and
// Fixed16 has 16 (0x18000/65536 gives 1.5).
const TextCase kValueTextCases[] = {
    {Dummy, 5, "          "},
    {Int16, 0xFFFF, "         -1        "},
    {Uint16, 0xFFFF, "      65535        "},
    {Int32, 0xFFFFFFFE, "         -2        "},
    {Uint32, 0xFFFFFFFF, " 4294967295        "},
    {Fixed4, 0x1000, "          1.0000000"},
    {Fixed8, 0xFF80, "         -0.5000000"},
    {Fixed16, 0x00018000, "          1.5000000"},
    {Fixed24, 0xFFFFFF00, "         -1.0000000"},
    {Version, 0x0123, "         18.3      "},
    {Version, 0xA0C5, "          3.5 Beta "},
    {Version, 0x8000, "          0.0      "},
};

// Shared by the plain test and the comma-locale test, so both check one table.
void ExpectValueTexts() {
    for (const auto& c : kValueTextCases)
        EXPECT_EQ(valueText(c.type, c.raw), c.text) << "type " << c.type;
}

TEST(ValueText, FormatsEachTypeInItsColumnWidth) {
    ExpectValueTexts();
}

// The hex view ignores the type and prints all 32 bits in the same column width as valueText.
TEST(ValueText, HexViewShowsTwoWordsWhateverTheType) {
    EXPECT_EQ(hexValueText(0x00020001), " 0x00020001        ");
}

// Cells are valueText without the column padding, with the same fraction digits, for example
// 0x0800/4096 giving 0.5000000.
const TextCase kSampleTextCases[] = {
    {Dummy, 1, "          "},      {Int16, 0xFFFF, "-1"},
    {Uint16, 0xFFFF, "65535"},     {Int32, 0x80000000, "-2147483648"},
    {Uint32, 7, "          7"},    {Fixed4, 0x0800, "0.5000000"},
    {Fixed24, 0x180, "1.5000000"}, {Version, 0xA0C5, "3.5 Beta"},
};

void ExpectSampleTexts() {
    for (const auto& c : kSampleTextCases)
        EXPECT_EQ(sampleText(c.type, c.raw), c.text) << "type " << c.type;
}

TEST(SampleText, FormatsCellsWithoutPadding) {
    ExpectSampleTexts();
}

// raw is the int32 bit pattern that parseValue should return, or nullopt when the text is refused.
struct ParseCase {
    int type;
    const char* text;
    std::optional<std::int32_t> raw;
};

// Fixed values are scaled by their fraction bits before rounding: "1.5" as Fixed16 gives 1.5*65536
// = 98304, and "1e1" as Fixed8 gives 10*256 = 2560. Uint32 "3.9" gives 3, while Int16 "1.5" is
// refused. Uint32 4294967295 comes back as -1, which has the same bits.
const ParseCase kParseCases[] = {
    {Int16, "70000", 70000},  // no range check: the low bytes go out
    {Int16, "-5", -5},
    {Int32, " 12 ", 12},
    {Int16, "", std::nullopt},
    {Int16, "1.5", std::nullopt},
    {Int16, "abc", std::nullopt},
    {Int32, "99999999999", std::nullopt},
    {Fixed16, "1.5", 98304},
    {Fixed4, "-0.5", -2048},
    {Fixed8, "0,5", 128},
    {Uint32, "3.9", 3},
    {Uint32, "4294967295", -1},  // 0xFFFFFFFF
    {Uint32, "x", std::nullopt},
    {Fixed24, "2", 512},
    {Version, "1.2", std::nullopt},  // versions are not typed in
    {Dummy, "1", std::nullopt},
    {Fixed8, "+0.25", 64},
    {Fixed8, "1e1", 2560},
    {Fixed8, "--1", std::nullopt},
    {Fixed8, "+-1", std::nullopt},
    {Fixed8, "1.5x", std::nullopt},
    {Fixed8, "1e999", std::nullopt},
    {Fixed8, "inf", std::nullopt},
    {Fixed8, "nan", std::nullopt},
};

void ExpectParsedValues() {
    for (const auto& c : kParseCases)
        EXPECT_EQ(parseValue(c.type, c.text), c.raw) << c.type << " '" << c.text << "'";
}

TEST(ParseValue, ConvertsTypedTextByType) {
    ExpectParsedValues();
}

// The list, the samples and typed values keep the point under a locale with a decimal comma.
// A typed value fits its register or is refused; at the edges, the last value that fits.
TEST(OutOfRange, RefusesWhatTheRegisterCannotHoldAndTakesItsEdges) {
    // fits means OutOfRangeText returns an empty string; unparseable text and Version also give
    // empty.
    struct Case {
        int type;
        const char* text;
        bool fits;
    };
    for (const Case& c : {Case{Int16, "-32768", true}, Case{Int16, "32768", false}, Case{Uint16, "65535", true},
                          Case{Uint16, "-1", false}, Case{Int32, "2147483647", true}, Case{Int32, "-2147483649", false},
                          Case{Uint32, "4294967295", true}, Case{Uint32, "4294967296", false}, Case{Uint32, "-1", false},
                          Case{Fixed4, "7.9997", true}, Case{Fixed4, "7.9999", false}, Case{Fixed4, "-8", true},
                          Case{Fixed4, "77", false}, Case{Fixed8, "-128.01", false}, Case{Fixed16, "32767.99", true},
                          Case{Fixed16, "32768", false}, Case{Fixed24, "-8388608", true}, Case{Fixed24, "1e9", false},
                          Case{Fixed4, "abc", true}, Case{Version, "9", true}})
        EXPECT_EQ(OutOfRangeText(c.type, c.text).empty(), c.fits) << c.type << " " << c.text;
    // The limits are the 16-bit extremes over 4096: -32768/4096 = -8 and 32767/4096 = 7.9997559.
    EXPECT_EQ(OutOfRangeText(Fixed4, "77"), "77 is outside what a fixed4 register holds: -8.0000000 to 7.9997559");
    EXPECT_EQ(TypedRangeText(Uint32), "0 to 4294967295");
    EXPECT_EQ(TypedRangeText(Version), "");
}

TEST(NumberTexts, IgnoreTheLocaleOfTheProcess) {
    testing::CommaLocale comma;
    // Without such a locale the test is skipped, not failed, so a pass here proves nothing about
    // locales.
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    ExpectValueTexts();
    ExpectSampleTexts();
    ExpectParsedValues();
}

// Results outside int32 clamp to INT32_MAX or INT32_MIN instead of wrapping.
TEST(RoundHalfAway, RoundsHalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(roundHalfAway(0.49), 0);
    EXPECT_EQ(roundHalfAway(0.0), 0);
    EXPECT_EQ(roundHalfAway(1e12), INT32_MAX);
    EXPECT_EQ(roundHalfAway(-1e12), INT32_MIN);
}

using testing::RecordingNotifier;

TEST(WriteRegisterChecked, WarnsOutsideSixteenBitsAndWritesAnyway) {
    std::vector<std::uint8_t> out;
    // The sender writes its frame bytes into out instead of onto a port.
    protocol::Sender s = protocol::Sender::Capture(out, 255);
    RecordingNotifier n;
    writeRegisterChecked(s, n, 7, 40000, false);
    ASSERT_EQ(n.boxes.size(), 1u);
    EXPECT_EQ(n.boxes[0], "plain|Out of range|The parameter 7 is out of range (40000)");
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x52, 0x52, 0x52, 0xFF, 0x00, 0x07, 0xF8, 0x02, 0xFD,
                                              0x40, 0xBF, 0x9C, 0x63, 0xAA, 0xAA}));
    out.clear();
    // With the last argument true, no second box appears and the frame byte at index 7 differs
    // from the first write's.
    writeRegisterChecked(s, n, 7, 40000, true);
    EXPECT_EQ(n.boxes.size(), 1u);
    EXPECT_EQ(out[7], 0x04);
}

}  // namespace
}  // namespace vindelor::registers
