/*
 * Maps each value type to its definition-file keyword, its displayed name and its word count, and
 * converts between raw register values and text. valueText and sampleText format a raw value for
 * the register list and the sample table, with fixed-point types divided by 4096, 256, 65536 or
 * 256. parseValue turns typed text back into a raw 32-bit value, while TypedRangeText and
 * OutOfRangeText describe the raw range a typed value must fit. writeRegisterChecked sends a one-
 * or two-word write, warning through the notifier first when a one-word value does not fit in 16
 * bits.
 */
#include "registers/ValueType.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/Number.h"
#include "util/Text.h"

namespace vindelor::registers {

namespace {

using util::Format;
using util::Trimmed;

struct TypeInfo {
    const char* keyword;
    const char* display;
    int words;
};

// Entry t describes type t, so the order follows the type numbers; Dummy has no display name and
// zero words.
constexpr TypeInfo kTypes[kValueTypeCount] = {
    {"Dummy", "", 0},          {"int16", "Integer", 1},  {"uint16", "Word", 1},
    {"int32", "Longint", 2},   {"fixed4", "Fixed4", 1},  {"fixed8", "Fixed8", 1},
    {"uint32", "Longword", 2}, {"fixed16", "Fixed16", 2}, {"fixed24", "Fixed24", 2},
    {"version", "Version", 1},
};

bool Known(int type) { return type >= 0 && type < kValueTypeCount; }

std::int16_t S16(std::uint32_t raw) { return static_cast<std::int16_t>(raw & 0xFFFF); }
std::uint16_t U16(std::uint32_t raw) { return static_cast<std::uint16_t>(raw & 0xFFFF); }
std::int32_t S32(std::uint32_t raw) { return static_cast<std::int32_t>(raw); }

// The scaled value of the fixed-point types.
double Fixed(int type, std::uint32_t raw) {
    switch (type) {
        case Fixed4: return S16(raw) / 4096.0;
        case Fixed8: return S16(raw) / 256.0;
        case Fixed16: return S32(raw) / 65536.0;
        // Only the fixed-point types reach this function, so the default serves Fixed24 alone.
        default: return S32(raw) / 256.0;  // fixed24
    }
}

std::optional<long long> ParseInteger(const std::string& text) {
    const std::string t(Trimmed(text));
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // Base 10 only; trailing characters such as "12abc" and overflow (ERANGE) both give no value,
    // while surrounding blanks are already trimmed away.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

std::optional<double> ParseFloat(const std::string& text) {
    std::string t(Trimmed(text));
    if (t.empty()) return std::nullopt;
    // Engineers type either decimal separator.
    for (char& c : t)
        if (c == ',') c = '.';
    return util::ParseDouble(t);
}

}  // namespace

const char* TypeKeyword(int type) { return Known(type) ? kTypes[type].keyword : ""; }
const char* TypeDisplayName(int type) { return Known(type) ? kTypes[type].display : ""; }
int TypeWords(int type) { return Known(type) ? kTypes[type].words : 0; }

std::optional<int> TypeFromKeyword(const std::string& keyword) {
    for (int t = 0; t < kValueTypeCount; ++t) {
        const std::string_view k = kTypes[t].keyword;
        // Keywords match without regard to case: "FIXED4" gives Fixed4.
        if (k.size() != keyword.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < k.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(k[i])) ==
                   std::tolower(static_cast<unsigned char>(keyword[i]));
        if (same) return t;
    }
    return std::nullopt;
}

std::string versionText(std::uint16_t w) {
    if (w & 0x8000) {
        // With bit 15 set, bits 6 to 12 hold the major part, bits 0 to 5 the minor part and bit 13
        // marks a beta: 0x80C2 shows as 3.2.
        const int major = (w & 0x1FFF) >> 6;
        const int minor = w & 0x3F;
        // "%-5s" pads the suffix to five characters, so both branches end in the same column.
        return Format("%11d.%d%-5s ", major, minor, (w & 0x2000) ? " Beta" : "");
    }
    // Without bit 15 the major part is bits 4 to 13 and the minor part bits 0 to 3: 0x0012 shows
    // as 1.2.
    return Format("%11d.%d      ", (w & 0x3FFF) >> 4, w & 0x0F);
}

std::string valueText(int type, std::uint32_t raw) {
    switch (type) {
        // A right-aligned width of 11 plus trailing blanks keeps the register list's columns lined
        // up.
        case Int16: return Format("%11hi        ", S16(raw));
        case Uint16: return Format("%11hu        ", U16(raw));
        case Int32: return Format("%11i        ", S32(raw));
        case Uint32: return Format("%11u        ", raw);
        case Fixed4: case Fixed8: case Fixed16: case Fixed24: return util::FixedText(Fixed(type, raw), 7, 19);
        case Version: return versionText(U16(raw));
        default: return "          ";
    }
}

std::string hexValueText(std::uint32_t twoWordRaw) { return Format(" 0x%08X        ", twoWordRaw); }

std::string sampleText(int type, std::uint32_t raw) {
    switch (type) {
        case Int16: return Format("%hi", S16(raw));
        case Uint16: return Format("%hu", U16(raw));
        case Int32: return Format("%i", S32(raw));
        case Uint32: return Format("%11u", raw);
        case Fixed4: case Fixed8: case Fixed16: case Fixed24: return util::FixedText(Fixed(type, raw), 7);
        // The sample table trims the version text that the register list pads.
        case Version: return std::string(Trimmed(versionText(U16(raw))));
        default: return "          ";
    }
}

std::int32_t roundHalfAway(double x) {
    double r = 0;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3; results beyond the int32 range
    // saturate below.
    if (x > 0) r = std::trunc(x + 0.5);
    if (x < 0) r = std::trunc(x - 0.5);
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

std::optional<std::int32_t> parseValue(int type, const std::string& text) {
    switch (type) {
        case Int16: case Uint16: case Int32: {
            auto v = ParseInteger(text);
            // Int16 and Uint16 accept the whole int32 range here: "70000" for an Int16 parses, and
            // the 16-bit limit is checked by OutOfRangeText and writeRegisterChecked.
            if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
            return static_cast<std::int32_t>(*v);
        }
        case Uint32: {
            auto v = ParseFloat(text);
            if (!v) return std::nullopt;
            const double t = std::trunc(*v);
            // Only the low 32 bits go out; out of the 64-bit range there are none to keep.
            if (t >= 9.2e18 || t <= -9.2e18) return std::nullopt;
            // Fractions are cut off and only the low 32 bits are kept, so "-1" and "4294967295"
            // both become the bits 0xFFFFFFFF.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<long long>(t)));
        }
        case Fixed4: case Fixed8: case Fixed16: case Fixed24: {
            auto v = ParseFloat(text);
            if (!v) return std::nullopt;
            // Fixed8 and Fixed24 share the scale 256; "1.5" as Fixed4 gives 6144.
            const double scale = type == Fixed4 ? 4096.0 : type == Fixed16 ? 65536.0 : 256.0;
            return roundHalfAway(*v * scale);
        }
        default:
            return std::nullopt;
    }
}

namespace {

// The raw values a typed value may become, by type.
struct RawRange {
    long long low;
    long long high;
};
std::optional<RawRange> RawRangeOf(int type) {
    switch (type) {
        // Fixed4 and Fixed8 store 16-bit raw values, so they share the int16 range.
        case Int16: case Fixed4: case Fixed8: return RawRange {INT16_MIN, INT16_MAX};
        case Uint16: return RawRange {0, UINT16_MAX};
        case Int32: case Fixed16: case Fixed24: return RawRange {INT32_MIN, INT32_MAX};
        case Uint32: return RawRange {0, UINT32_MAX};
        default: return std::nullopt;
    }
}

double ScaleOf(int type) {
    return type == Fixed4 ? 4096.0 : type == Fixed16 ? 65536.0 : type == Fixed8 || type == Fixed24 ? 256.0 : 1.0;
}

}  // namespace

std::string TypedRangeText(int type) {
    const auto r = RawRangeOf(type);
    if (!r) return {};
    // The end points are shown as the type displays them: Fixed4 gives -32768/4096 = -8.0000000
    // and 32767/4096 = 7.9997559.
    const auto shown = [type](long long raw) {
        return std::string(util::Trimmed(valueText(type, static_cast<std::uint32_t>(raw))));
    };
    return shown(r->low) + " to " + shown(r->high);
}

std::string OutOfRangeText(int type, const std::string& text) {
    const auto r = RawRangeOf(type);
    if (!r) return {};
    // The raw value before anything is cut to the register's width.
    double raw = 0;
    if (type == Int16 || type == Uint16 || type == Int32) {
        const auto v = ParseInteger(text);
        if (!v) return {};
        raw = static_cast<double>(*v);
    } else {
        const auto v = ParseFloat(text);
        if (!v) return {};
        // Uint32 is truncated as parseValue does; fixed types are scaled and rounded, with halves
        // going away from zero.
        raw = type == Uint32 ? std::trunc(*v) : std::round(*v * ScaleOf(type));
    }
    // Text that does not parse also returns empty, so an empty result means only that no range
    // complaint applies.
    if (raw >= static_cast<double>(r->low) && raw <= static_cast<double>(r->high)) return {};
    return std::string(util::Trimmed(text)) + " is outside what a " + TypeKeyword(type) +
           " register holds: " + TypedRangeText(type);
}

void writeRegisterChecked(protocol::Sender& sender, protocol::Notifier& notifier, int number,
                          std::int32_t value, bool wide) {
    // The warning does not stop the write: the value is sent after it.
    if (!wide && (value > 32767 || value < -32768))
        notifier.information("Out of range", "The parameter " + std::to_string(number) +
                                                 " is out of range (" + std::to_string(value) + ")");
    // Only the low 8 bits of the register number go into the request.
    sender.SendWriteRequest(static_cast<std::uint8_t>(number & 0xFF), wide ? 2 : 1,
                            static_cast<std::uint32_t>(value));
}

}  // namespace vindelor::registers
