// Register access from the command line: read, write, group write, samples, the register list,
// filter loading, commands, monitor and ports. With register definitions (from the current
// folder, else the user's or the shipped definition folder), registers go by name as well as
// number and print as the register list shows them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/Cli.h"
#include "cli/Session.h"
#include "protocol/ByteText.h"
#include "registers/DefinitionFolders.h"
#include "registers/FilterLoader.h"
#include "registers/ParameterDevice.h"
#include "registers/RegisterList.h"
#include "registers/Scope.h"
#include "registers/ValueType.h"
#include "serial/PortNames.h"
#include "util/Json.h"
#include "util/Number.h"
#include "util/Text.h"

namespace vindelor::cli {

namespace {

using Clock = std::chrono::steady_clock;
// The wait in milliseconds for each reply. It is passed to every readAlone, readRegisterAlone and
// askAlone call in this file, so a silent register costs up to this much per question asked.
constexpr int kReplyTimeoutMs = 1000;
// Questions before a register that answers only ever with another answer around it counts as
// answered by two devices.
constexpr int kReadAttempts = 3;
// The register list reads a register back this long after writing it.
constexpr int kReadBackDelayMs = registers::RegisterList::kReadBackDelayMs;

// Set by the signal handler and polled by the monitor loop and its reconnect wait. It is
// std::atomic so the loop sees the write made in the handler.
std::atomic<bool> g_interrupted {false};
// The handler only raises the flag. The monitor loop notices it at its next turn, which comes at
// the latest when its 200 ms wait for a message ends.
void OnInterrupt(int) { g_interrupted = true; }

// One instance is shared by every subcommand, since AddRegisterCommands binds all options to the
// same object. Only the fields of the subcommand that runs are read.
struct RegisterArgs {
    std::string reg;
    std::string value;
    // 1 or 2, as IsMember allows. It only counts for a register given by number; a named register
    // takes its width from the definitions.
    int words = 1;
    // 0 means a single read with no timing summary. The option itself accepts only 1 or more.
    int repeat = 0;
    // Passed to SetSequence for a plain group write, or to ModuleGroupWrite when --group is given.
    int sequence = 0;
    // Filled only by --group. Whether that option was given, not its text, chooses the module
    // group-write path.
    std::string moduleGroup;
    int count = 1;
    bool readAll = false;
    bool reconnect = false;
};

// Message boxes become lines on stderr; warnings are remembered for the exit status.
struct CliNotifier : protocol::Notifier {
    // Every warning is kept even when quiet. The CliRegisters constructor decides from this list
    // whether the definitions loaded, and WriteCommand reports its last entry.
    void warning(const std::string& caption, const std::string& text) override {
        if (!quiet) std::cerr << caption << ": " << text << std::endl;
        warnings.push_back(text);
    }
    // Information is always printed and never stored, so it does not affect whether definitions
    // count as loaded.
    void information(const std::string& caption, const std::string& text) override {
        std::cerr << caption << ": " << text << std::endl;
    }
    std::vector<std::string> warnings;
    bool quiet = false;
};

// The register list of the window, driven from the command line. The value entry answers with
// the value given on the command line.
class CliRegisters : public registers::RegisterListHost {
public:
    // Resolves the device type first and refuses an unknown name with a usage error. It then
    // reloads the definitions silently. loaded is true only if the reload raised no warning. The
    // swap moves those warnings to loadErrors and leaves notes.warnings empty, so later warnings
    // belong to the command alone.
    explicit CliRegisters(const GlobalOptions& o) : list(*this) {
        const auto type = registers::DeviceTypeFromName(o.type);
        if (!type) throw CommandError {kExitUsage, "Unknown device type " + o.type};
        list.deviceType = *type;
        list.altFiles = o.alt;
        list.fallbackFolders = registers::FallbackDefinitionFolders();
        // Plain register numbers need no definitions: load errors only count where they do.
        notes.quiet = true;
        list.reload();
        notes.quiet = false;
        loaded = notes.warnings.empty();
        loadErrors.swap(notes.warnings);
    }

    // Only a pointer is kept, so the Session must outlive every use of sender(). Commands that
    // never call connect get a usage error if the list tries to send.
    void connect(Session& s) { session = &s; }
    protocol::Sender& sender() override {
        if (!session) throw CommandError {kExitUsage, "No port is open"};
        return session->sender();
    }
    protocol::Notifier& notifier() override { return notes; }
    // Ignores caption and prompt and answers with the value WriteCommand stored before editing.
    // Without one it returns an empty optional.
    std::optional<std::string> askValue(const std::string&, const std::string&) override { return typedValue; }
    // Blocks the calling thread; used for the wait before a read-back.
    void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // The table entry of a register given by name (case as in the file) or number; -1 if none.
    int find(const std::string& text) const {
        // Names are compared exactly, after trailing blanks are trimmed. A name is tried before a
        // number, so a register whose name reads as a number is found by name.
        for (int i = 0; i < list.defs.registerCount; ++i) {
            if (util::TrimRight(list.defs.registerTable[static_cast<std::size_t>(i)].name) == text) return i;
        }
        // A parse failure is swallowed so that text that is neither name nor number gives -1. A
        // number outside 0..255, or one the table lacks, also gives -1.
        try {
            const long long n = ParseNumber(text, "the register");
            if (n >= 0 && n <= 255) return list.defs.findRegisterIndex(static_cast<int>(n));
        } catch (const CommandError&) {
        }
        return -1;
    }

    registers::RegisterList list;
    CliNotifier notes;
    // True only when the reload raised no warning; RequireDefinitions refuses to go on otherwise.
    bool loaded = false;
    std::vector<std::string> loadErrors;
    Session* session = nullptr;
    // Set just before an edit, so askValue can hand the command-line value to the list.
    std::optional<std::string> typedValue;
};

// A register number is one byte. For example "0x100" parses to 256 and is refused, while "0xFF"
// gives 255.
std::uint8_t RegisterNumber(const std::string& text) {
    const long long n = ParseNumber(text, "the register");
    if (n < 0 || n > 255) throw CommandError {kExitUsage, "Register numbers run from 0 to 255: " + text};
    return static_cast<std::uint8_t>(n);
}

// Accepts signed and unsigned 32-bit input. A negative value becomes its two's complement, so -1
// gives 0xFFFFFFFF.
std::uint32_t Value32(const std::string& text) {
    const long long v = ParseNumber(text, "the value");
    if (v < INT32_MIN || v > UINT32_MAX) throw CommandError {kExitUsage, "The value does not fit in 32 bits: " + text};
    return static_cast<std::uint32_t>(v);
}

// One word keeps the low 16 bits, so 0x12345 becomes 0x2345. Any other width keeps all 32 bits.
// Both sides of each read-back comparison go through this, so bits above the width never cause a
// mismatch.
std::uint32_t Masked(std::uint32_t v, int words) { return words == 1 ? (v & 0xFFFFu) : v; }

// The caller supplies the tail of the message: "for register 5" gives "No answer from the device
// for register 5".
CommandError NoAnswer(const std::string& what) { return {kExitDevice, "No answer from the device " + what}; }

// The entry of a named register, or -1 for a plain number the definitions do not hold.
int Entry(CliRegisters& regs, const std::string& text) {
    // Without loaded definitions no name is looked up, so a name then fails as a number would.
    const int i = regs.loaded ? regs.find(text) : -1;
    // Called only for the error it throws. Its result is discarded, and an entry of -1 tells the
    // caller to use the text as a number.
    if (i < 0) RegisterNumber(text);  // neither a known name nor a register number
    return i;
}

// The JSON of a value: the raw value, the converted one (a number; the text for a version
// word; null for a placeholder) and the text the list shows.
void AddValueJson(util::JsonObject& o, int type, std::uint32_t raw, const std::string& shown) {
    // A placeholder has no value: raw and value are null and text is empty.
    if (type == registers::Dummy) {
        o.null("raw").null("value").text("text", "");
        return;
    }
    o.integer("raw", raw);
    // A version word has no numeric meaning here, so its value is the shown text. Every other type
    // goes through sampleNumber.
    if (type == registers::Version)
        o.text("value", shown);
    else
        o.number("value", registers::sampleNumber(type, raw));
    o.text("text", shown);
}

// A register of the list as JSON: its name, number, type keyword and the value its line shows.
std::string RegisterJson(const registers::RegisterList& list, int index) {
    // index must lie inside registerTable; the callers pass entries found in it or indexes of
    // lineValues.
    const auto& def = list.defs.registerTable[static_cast<std::size_t>(index)];
    util::JsonObject o;
    o.text1252("name", util::TrimRight(def.name));
    // A negative number marks a register without a device number. It is then treated as Dummy
    // below, so raw and value come out null.
    if (def.number >= 0)
        o.integer("number", def.number);
    else
        o.null("number");
    o.text("type", registers::TypeKeyword(def.type));
    // The value last stored for this line, as set by onRegisterValue.
    const std::uint32_t raw = list.lineValues[static_cast<std::size_t>(index)];
    AddValueJson(o, def.number >= 0 ? def.type : registers::Dummy, raw,
                 std::string(util::Trimmed(registers::valueText(def.type, raw))));
    return o.str();
}

// One register read that must get one answer: a reply with another one around it (two devices
// at the address, a reply that came twice) is asked again on a quiet line, and fails the
// command when it never comes alone. No answer at all ends at once, as it always did.
std::uint32_t ReadAlone(BorrowedPort& port, int address, int number, const std::string& name,
                        const std::string& unanswered, Clock::time_point* answeredAt = nullptr) {
    // Asks up to kReadAttempts times, each time waiting kReplyTimeoutMs for the reply.
    const auto r = port.link.readAlone(address, number, std::chrono::milliseconds(kReplyTimeoutMs),
                                       kReadAttempts, protocol::RegisterLink::Silence::Ends);
    // No usable reply: if any attempt saw an answer with another around it, the error names two
    // answering devices. Otherwise it is a plain missing answer.
    if (!r.reply) {
        if (r.doubtful > 0) throw CommandError {kExitDevice, registers::TwoAnswersText(name, address)};
        throw NoAnswer(unanswered);
    }
    // The optional out parameter is filled only on success; ReadCommand uses it for round-trip
    // times.
    if (answeredAt) *answeredAt = r.answeredAt;
    return r.reply->value;
}

// Works without a connected list, since only onRegisterValue is called on it and that only formats
// the line.
void ReadCommand(CommandContext& ctx, const RegisterArgs& a) {
    CliRegisters regs(ctx.options);
    const int entry = Entry(regs, a.reg);
    // A named register takes its number from the table; anything else must parse as 0..255.
    const int number = entry >= 0 ? regs.list.defs.registerTable[static_cast<std::size_t>(entry)].number
                                  : RegisterNumber(a.reg);
    // A named entry with a negative number is a placeholder and cannot be read.
    if (number < 0) throw CommandError {kExitUsage, a.reg + " is a placeholder without a value"};
    Session s(ctx.options);
    BorrowedPort port(s);
    // Without --repeat, repeat is 0 and exactly one read is made.
    const int count = std::max(1, a.repeat);
    std::vector<double> trips;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        Clock::time_point answered;
        // The round trip runs from before the first question to the answer that was accepted, so
        // retries count in it.
        const std::uint32_t value = ReadAlone(port, ctx.options.address, number, a.reg, "for register " + a.reg, &answered);
        s.flushSendEcho();
        // Stores the value so the list line and RegisterJson show it.
        regs.list.onRegisterValue(number, value);
        trips.push_back(std::chrono::duration<double, std::milli>(answered - start).count());
        // --words masks only the output for a number the definitions lack. A named register prints
        // its list line instead.
        const std::uint32_t plain = Masked(value, a.words);
        if (ctx.json && entry >= 0) {
            std::cout << RegisterJson(regs.list, entry) << std::endl;
        } else if (ctx.json) {
            // A number the definitions do not hold: the value as it came, no type to convert by.
            std::cout << util::JsonObject()
                             .null("name")
                             .integer("number", number)
                             .null("type")
                             .integer("words", a.words)
                             .integer("raw", plain)
                             .integer("value", plain)
                             .text("text", std::to_string(plain))
                             .str()
                      << std::endl;
        } else if (entry >= 0) {
            // Prints the line exactly as the register list formats it.
            std::cout << regs.list.lines[static_cast<std::size_t>(entry)] << std::endl;
        } else {
            std::cout << plain << std::endl;
        }
    }
    // The summary follows only when --repeat was given.
    if (a.repeat > 0) {
        std::sort(trips.begin(), trips.end());
        const std::size_t n = trips.size();
        // The middle of the sorted times. For 1, 2, 3, 4 it is (2 + 3) / 2 = 2.5; for 1, 2, 3 it
        // is 2.
        const double median = n % 2 ? trips[n / 2] : (trips[n / 2 - 1] + trips[n / 2]) / 2;
        if (ctx.json) {
            // In milliseconds to the microsecond, as the text says them.
            auto ms = [](double v) { return std::round(v * 1000) / 1000; };
            // Each figure is rounded to three decimals, so 12.34567 becomes 12.346.
            const std::string times = util::JsonObject()
                                          .integer("count", static_cast<std::int64_t>(n))
                                          .number("min", ms(trips.front()))
                                          .number("median", ms(median))
                                          .number("max", ms(trips.back()))
                                          .str();
            std::cout << util::JsonObject().value("round_trip_ms", times).str() << std::endl;
            // JSON output ends here, without the text line.
            return;
        }
        std::cout << "round trip ms: min " << util::FixedText(trips.front(), 3) << " median "
                  << util::FixedText(median, 3) << " max " << util::FixedText(trips.back(), 3) << std::endl;
    }
}

// A named register goes through the list's own edit, converted by its type. A number is written
// raw with --words.
void WriteCommand(CommandContext& ctx, const RegisterArgs& a, bool group) {
    CliRegisters regs(ctx.options);
    const int entry = Entry(regs, a.reg);
    Session s(ctx.options);
    regs.connect(s);
    // The sequence number is set only for a group write.
    if (group) s.sender().SetSequence(a.sequence);

    if (entry >= 0) {
        // As keys W and G of the register list: the value is converted by the register's type.
        regs.typedValue = a.value;
        // false means nothing was sent.
        const bool sent = group ? regs.list.editRegisterGroup(entry) : regs.list.editRegister(entry);
        if (!sent) {
            const auto& def = regs.list.defs.registerTable[static_cast<std::size_t>(entry)];
            // A warning raised by the list during the edit explains the refusal better than the
            // generic message. Without one, the register's type accepts no typed value.
            if (!regs.notes.warnings.empty()) throw CommandError {kExitUsage, regs.notes.warnings.back()};
            throw CommandError {kExitUsage, "Register " + a.reg + " (" + std::string(registers::TypeKeyword(def.type)) +
                                                ") takes no typed value"};
        }
        s.flushSendEcho();
        // A group write is not read back.
        if (group) return;
        // Waits as long as the list does before reading back.
        regs.pause(kReadBackDelayMs);
        const auto& def = regs.list.defs.registerTable[static_cast<std::size_t>(entry)];
        std::uint32_t back = 0;
        {
            // The port is borrowed only for the read-back and given back at the end of the block.
            BorrowedPort port(s);
            back = ReadAlone(port, ctx.options.address, def.number, a.reg, "when reading " + a.reg + " back");
        }
        // Updates the list line printed next with the value read back.
        regs.list.onRegisterValue(def.number, back);
        std::cout << regs.list.lines[static_cast<std::size_t>(entry)] << std::endl;
        // The write has no answer of its own: only the value read back tells that it arrived.
        const auto written = registers::parseValue(def.type, a.value);
        if (written && Masked(back, def.words) != Masked(static_cast<std::uint32_t>(*written), def.words))
            throw CommandError {kExitDevice, a.reg + " reads back otherwise than written: the write did not take"};
        return;
    }

    // Value32 refuses anything beyond 32 bits before the stricter one-word check below.
    const std::uint8_t reg = RegisterNumber(a.reg);
    const std::uint32_t value = Value32(a.value);
    // One word goes out as its low 16 bits: a value that needs more is refused, not wrapped.
    if (a.words == 1) {
        // For example 70000 passes Value32 but is refused here. -1 is allowed, becomes 0xFFFFFFFF,
        // and goes out as 0xFFFF.
        const long long typed = ParseNumber(a.value, "the value");
        if (typed < INT16_MIN || typed > UINT16_MAX)
            throw CommandError {kExitUsage, a.value + " does not fit in one 16-bit word (-32768 to 65535); nothing was sent"};
    }
    // A group write is sent and not read back.
    if (group) {
        s.sender().SendGroupWriteRequest(reg, a.words, value);
        s.flushSendEcho();
        return;
    }
    s.sender().SendWriteRequest(reg, a.words, value);
    regs.pause(kReadBackDelayMs);
    std::uint32_t raw = 0;
    {
        BorrowedPort port(s);
        raw = ReadAlone(port, ctx.options.address, reg, "register " + std::to_string(reg),
                        "when reading register " + std::to_string(reg) + " back");
    }
    // Masked to the given width before printing and comparing.
    const std::uint32_t back = Masked(raw, a.words);
    std::cout << back << std::endl;
    // The expected value is masked as well: writing -1 as one word expects 65535.
    if (back != Masked(value, a.words))
        throw CommandError {kExitDevice, "Register " + std::to_string(reg) + " reads back " + std::to_string(back) +
                                             ", not " + std::to_string(Masked(value, a.words))};
}

// For list, sample, filter and module group write, which cannot work by number alone. When loaded
// is false, loadErrors holds at least one warning, so front() has an entry.
CliRegisters& RequireDefinitions(CliRegisters& regs, const GlobalOptions& o) {
    if (!regs.loaded) {
        // One line on stderr: the line that names where the file was looked for follows a "; ".
        std::string error = regs.loadErrors.front();
        // Searching again from the replaced position finds the next newline, since "; " holds
        // none. "cannot open\nlooked in X" becomes "cannot open; looked in X".
        for (auto at = error.find('\n'); at != std::string::npos; at = error.find('\n', at))
            error.replace(at, 1, "; ");
        // A load from "." is named "the current folder".
        const std::string where = regs.list.loadedFrom == "." ? "the current folder" : regs.list.loadedFrom;
        throw CommandError {kExitUsage, "No usable register definitions for " + o.type + " in " + where + " (" + error + ")"};
    }
    return regs;
}

void ListCommand(CommandContext& ctx, const RegisterArgs& a) {
    CliRegisters regs(ctx.options);
    RequireDefinitions(regs, ctx.options);
    std::unique_ptr<Session> s;
    // A port is opened only for --read, so the plain list needs no device.
    if (a.readAll) {
        s = std::make_unique<Session>(ctx.options);
        regs.connect(*s);
        for (int i = 0; i < regs.list.defs.registerCount; ++i) {
            const auto& def = regs.list.defs.registerTable[static_cast<std::size_t>(i)];
            // Placeholders and registers without a number are skipped, so their lines keep their
            // stored values.
            if (def.type == registers::Dummy || def.number < 0) continue;
            regs.list.onRegisterValue(
                def.number, s->readRegisterAlone(def.number, util::TrimRight(def.name), kReplyTimeoutMs));
        }
    }
    if (ctx.json) {
        std::vector<std::string> registerItems;
        // As many as the lists hold lines (the tables behind them are at least as long).
        for (std::size_t i = 0; i < regs.list.lineValues.size(); ++i)
            registerItems.push_back(RegisterJson(regs.list, static_cast<int>(i)));
        std::vector<std::string> fieldItems;
        for (std::size_t i = 0; i < regs.list.bitFieldValues.size(); ++i) {
            // The bit-field table is indexed in step with bitFieldValues.
            const auto& bf = regs.list.defs.bitFieldTable[i];
            const std::uint32_t v = regs.list.bitFieldValues[i];
            util::JsonObject o;
            o.text1252("name", util::TrimRight(bf.name))
                .integer("register", bf.registerNumber)
                .integer("first_bit", bf.firstBit)
                .integer("width", bf.width)
                .integer("value", v);
            // A name is given only when the value indexes valueNames. For example, value 3 with
            // three names gives null.
            if (v < bf.valueNames.size())
                o.text1252("value_name", bf.valueNames[v]);
            else
                o.null("value_name");
            fieldItems.push_back(o.str());
        }
        std::cout << util::JsonObject()
                         .text("device_type", ctx.options.type)
                         .boolean("read", a.readAll)
                         .value("registers", util::JsonArray(registerItems))
                         .value("bit_fields", util::JsonArray(fieldItems))
                         .str()
                  << std::endl;
        return;
    }
    // Register lines, then a blank line and the bit-field lines, but only if there are any.
    for (const auto& line : regs.list.lines) std::cout << line << "\n";
    if (!regs.list.bitFieldLines.empty()) std::cout << "\n";
    for (const auto& line : regs.list.bitFieldLines) std::cout << line << "\n";
    std::cout.flush();
}

void SampleCommand(CommandContext& ctx, const RegisterArgs& a) {
    CliRegisters regs(ctx.options);
    RequireDefinitions(regs, ctx.options);
    Session s(ctx.options);
    regs.connect(s);
    // A reference, so print shows the captions as they stand when it runs, after the selectors
    // below are read.
    const auto& captions = regs.list.sampleCaptions;
    // How many rows were printed so far. The header goes out only while it is 0.
    std::size_t printed = 0;
    auto print = [&](const protocol::ReceivedMessage& m) {
        if (ctx.json) {
            // One object a row: each channel's register, raw and converted value.
            const auto& row = regs.list.sampleRows.back();
            std::vector<std::string> channels;
            for (int c = 0; c < registers::RegisterList::kSampleChannels; ++c) {
                const int type = regs.list.sampleTypes[static_cast<std::size_t>(c)];
                util::JsonObject o;
                o.text1252("name", captions[static_cast<std::size_t>(c)]).text("type", registers::TypeKeyword(type));
                // The raw value is taken again from the reply's payload by channel, type and
                // register width.
                AddValueJson(o, type, registers::sampleRaw(m.payload, c, type, regs.list.defs.wordsPerRegister),
                             std::string(util::Trimmed(row[static_cast<std::size_t>(c) + 1])));
                channels.push_back(o.str());
            }
            std::cout << util::JsonObject()
                             .integer("nr", static_cast<std::int64_t>(regs.list.sampleRows.size()))
                             .value("channels", util::JsonArray(channels))
                             .str()
                      << std::endl;
            return;
        }
        if (printed == 0)
            std::cout << "Nr\t" << captions[0] << "\t" << captions[1] << "\t" << captions[2] << "\t" << captions[3] << "\n";
        // Prints every row not yet printed, normally the one just added.
        for (; printed < regs.list.sampleRows.size(); ++printed) {
            const auto& row = regs.list.sampleRows[printed];
            std::cout << row[0] << "\t" << row[1] << "\t" << row[2] << "\t" << row[3] << "\t" << row[4] << std::endl;
        }
    };
    // As the list's key S does on an empty table, the selectors first: they name the registers
    // of the columns. Each is read alone, as is each sample.
    for (int k = 0; k < registers::RegisterList::kSampleChannels; ++k) {
        // The selectors are the registers from sampleBase on, one per channel. Any that the
        // definitions lack is skipped.
        const int reg = regs.list.defs.sampleBase + k;
        const int j = regs.list.defs.findRegisterIndex(reg);
        if (j < 0) continue;
        const std::string name = util::TrimRight(regs.list.defs.registerTable[static_cast<std::size_t>(j)].name);
        regs.list.onRegisterValue(reg, s.readRegisterAlone(reg, name, kReplyTimeoutMs));
    }
    for (int i = 0; i < a.count; ++i) {
        // Sends the sample command and waits for a message of the sample-row kind; other messages
        // do not answer it.
        const auto asked = s.askAlone([&] { s.sender().SendCommand(protocol::Cmd::Sample); },
                                      [](const protocol::ReceivedMessage& m) { return m.number == protocol::MsgSampleRow; },
                                      kReplyTimeoutMs);
        // Same rule as ReadAlone: a doubtful answer names two devices, no answer at all is a plain
        // error.
        if (!asked.reply) {
            if (asked.doubtful > 0)
                throw CommandError {kExitDevice, registers::TwoAnswersText("The sample command", ctx.options.address)};
            throw NoAnswer("to the sample command");
        }
        // The row goes into the list first, because print reads it back from sampleRows.
        regs.list.addSampleRow(asked.reply->payload);
        print(*asked.reply);
    }
}

void FilterCommand(CommandContext& ctx, const std::string& path) {
    CliRegisters regs(ctx.options);
    RequireDefinitions(regs, ctx.options);
    Session s(ctx.options);
    regs.connect(s);
    // loadFilter returns an error text, empty on success.
    const std::string error = registers::loadFilter(path, regs.list.deviceType, regs.list.defs, s.sender(), regs.notes);
    s.flushSendEcho();
    if (!error.empty()) throw CommandError {kExitDevice, error};
    // Any other device type gets a notice on stderr, and the command still exits without error.
    if (regs.list.deviceType != registers::VX20_95)
        std::cerr << "Filters are only written to a VX20-95; nothing was sent." << std::endl;
}

void CommandCommand(CommandContext& ctx, const std::string& name) {
    // These names must match the IsMember list in AddRegisterCommands; a name that is only in that
    // list reaches the error at the end.
    static const std::pair<const char*, std::uint8_t> kCommands[] = {
        {"reset", protocol::Cmd::Reset},
        {"flash", protocol::Cmd::WriteFlash},
        {"safe-enter", protocol::Cmd::SafeEnter},
        {"safe-exit", protocol::Cmd::SafeExit},
    };
    for (const auto& [text, letter] : kCommands) {
        if (name == text) {
            // The port is opened only after the name matched, so an unknown name needs no device.
            Session s(ctx.options);
            s.sender().SendCommand(letter);
            s.flushSendEcho();
            return;
        }
    }
    throw CommandError {kExitUsage, "Unknown command " + name};
}

// Space-separated two-digit hex, for example "01 A0 FF". An empty vector gives "". item holds two
// digits and the terminator.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char item[4];
        std::snprintf(item, sizeof item, "%02X", b);
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

// One line per decoded reply.
std::string Describe(const protocol::ReceivedMessage& m) {
    using namespace protocol;
    // Register values print unsigned. Module register values print signed, so an lParam of
    // 0xFFFFFFFF shows as -1.
    switch (m.number) {
        case MsgRegisterValue:
            return "register " + std::to_string(m.wParam) + " = " + std::to_string(static_cast<std::uint32_t>(m.lParam));
        case MsgSampleRow: return "sample: " + HexBytes(m.payload);
        case MsgDebugInfo: return "debug info: " + HexBytes(m.payload);
        case MsgFieldbusData: return "fieldbus data: " + HexBytes(m.payload);
        case MsgModuleInfo: return "module info: " + HexBytes(m.payload);
        case MsgModuleStatus: return "module status: " + HexBytes(m.payload);
        case MsgModuleRegister:
            return "module register " + std::to_string(m.wParam) + " = " +
                   std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(m.lParam)));
        case MsgDebugData: return "debug data: " + HexBytes(m.payload);
        case MsgProgress: return "progress " + std::to_string(m.wParam) + "%";
        // Message numbers not listed here print as a bare number.
        default: return "message " + std::to_string(m.number);
    }
}

void MonitorCommand(CommandContext& ctx, bool reconnect) {
    Session s(ctx.options);
    // The handlers are installed after the Session opens, so an interrupt while opening takes the
    // default action.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    while (!g_interrupted) {
        // Takes any message. The 200 ms limit returns control often enough to see the interrupt
        // flag.
        auto m = s.sink().take([](const protocol::ReceivedMessage&) { return true; }, std::chrono::milliseconds(200));
        // The lost port is checked only when nothing is waiting, so queued messages print before
        // the error.
        if (!m) {
            // Everything received before a hang-up is printed first.
            if (s.portLost()) {
                // Without --reconnect a lost port ends the command with a device error.
                if (!reconnect) throw CommandError {kExitDevice, LostPortText(s)};
                // The callback lets an interrupt stop the wait. A false result ends the loop
                // without error.
                if (!s.reconnect([] { return g_interrupted.load(); })) break;
            }
            continue;
        }
        // Ends the echo line so the description starts on its own line.
        s.sink().endEchoLine();
        std::cout << Describe(*m) << std::endl;
    }
}

void PortsCommand() {
    // Prints "COMn", a tab and the device path for each listed port number whose device exists.
    for (int n = serial::kFirstListedPort; n <= serial::kLastListedPort; ++n) {
        const std::string path = serial::DevicePathForPort(n);
        if (serial::DeviceExists(path)) std::cout << "COM" << n << "\t" << path << "\n";
    }
}

}  // namespace

void AddRegisterCommands(CLI::App& app, CommandContext& ctx) {
    // Shared by every callback, which keeps it alive after this function returns; each callback
    // reads the fields its options filled.
    auto args = std::make_shared<RegisterArgs>();
    // Captures args by reference, so it may be called only while this function runs, as it is.
    auto words = [&](CLI::App* c) {
        c->add_option("--words", args->words, "Width in 16-bit words of a register given by number")
            ->check(CLI::IsMember({1, 2}))
            ->capture_default_str();
    };
    const char* regHelp = "Register name (as in the definition file) or number (decimal or 0x..)";

    auto* read = app.add_subcommand("read", "Read a register and print its value");
    read->add_option("register", args->reg, regHelp)->required();
    words(read);
    // Accepts 1 or more; a repeat of 0 only ever comes from leaving the option out.
    read->add_option("--repeat", args->repeat, "Read N times and print the round-trip times")->check(AtLeast(1));
    AddJsonFlag(read, ctx);
    // The callbacks hold ctx by reference, so it must outlive the parse of the command line.
    read->callback([&ctx, args] { ReadCommand(ctx, *args); });

    auto* write = app.add_subcommand("write", "Write a register, then read it back after 100 ms");
    write->add_option("register", args->reg, regHelp)->required();
    write->add_option("value", args->value, "Value, in the register's type (decimal or 0x.. by number)")->required();
    words(write);
    write->callback([&ctx, args] { WriteCommand(ctx, *args, false); });

    auto* group = app.add_subcommand("group-write", "Write a register in every device of the group");
    group->add_option("register", args->reg, regHelp)->required();
    group->add_option("value", args->value, "Value")->required();
    group->add_option("--sequence", args->sequence, "Sequence number (low 8 bits are sent)")->capture_default_str();
    auto* explicitGroup = group->add_option(
        "--group", args->moduleGroup,
        "As the group-write module's tab: this group, REGISTER a defined number, VALUE a plain integer");
    words(group);
    // count() is above 0 only when --group was given. In that case the definitions are required,
    // and the module path gets the register width from them.
    group->callback([&ctx, args, explicitGroup] {
        if (explicitGroup->count() > 0) {
            // The register's width comes from the definitions every other command finds.
            CliRegisters regs(ctx.options);
            RequireDefinitions(regs, ctx.options);
            ModuleGroupWrite(ctx, regs.list.defs, args->reg, args->value, args->moduleGroup, args->sequence);
        } else
            WriteCommand(ctx, *args, true);
    });

    auto* list = app.add_subcommand("list", "Print the register and bit-field lines as the window shows them");
    // Without this flag no port is opened and the lines show the stored values.
    list->add_flag("--read", args->readAll, "Read every register from the device first");
    AddJsonFlag(list, ctx);
    list->callback([&ctx, args] { ListCommand(ctx, *args); });

    auto* sample = app.add_subcommand("sample", "Take samples of the four selected registers");
    // At least one sample; the default is 1.
    sample->add_option("--count", args->count, "Number of samples")->check(AtLeast(1))->capture_default_str();
    AddJsonFlag(sample, ctx);
    sample->callback([&ctx, args] { SampleCommand(ctx, *args); });

    auto* filter = app.add_subcommand("filter", "Write the filter coefficients of FILE to a VX20-95");
    filter->add_option("file", args->value, "Coefficient file (signed 32-bit little-endian integers)")->required();
    filter->callback([&ctx, args] { FilterCommand(ctx, args->value); });

    auto* command = app.add_subcommand("command", "Send a device command");
    // These names must stay the same as the table in CommandCommand.
    command->add_option("name", args->value, "reset, flash, safe-enter or safe-exit")
        ->required()
        ->check(CLI::IsMember({"reset", "flash", "safe-enter", "safe-exit"}));
    command->callback([&ctx, args] { CommandCommand(ctx, args->value); });

    auto* monitor = app.add_subcommand("monitor", "Print every decoded reply until interrupted");
    // Without the flag a lost port ends the monitor with a device error.
    monitor->add_flag("--reconnect", args->reconnect, "When the port is lost, wait for it to return and go on");
    monitor->callback([&ctx, args] { MonitorCommand(ctx, args->reconnect); });

    auto* ports = app.add_subcommand("ports", "List the port numbers that name an existing device");
    // Needs no port and no definitions.
    ports->callback([] { PortsCommand(); });
}

}  // namespace vindelor::cli
