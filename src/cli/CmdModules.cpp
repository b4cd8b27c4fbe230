// The expansion-module tools from the command line: the fieldbus module's text poll, the
// group-write module's status, registers and group write, the debug and fieldbus views, and
// the break and rotation tests. Each does what its tab does, with the same bytes.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>

#include "cli/Cli.h"
#include "cli/Session.h"
#include "cli/SignalWatch.h"
#include "modules/DebugViews.h"
#include "modules/GroupModule.h"
#include "modules/IntegerText.h"
#include "modules/ModulePoll.h"
#include "modules/MotorTests.h"
#include "protocol/ByteText.h"
#include "registers/Definitions.h"
#include "registers/ParameterDevice.h"
#include "util/Json.h"

namespace vindelor::cli {

namespace {

using Clock = std::chrono::steady_clock;
// How long Ask waits for the matching reply to one request; if nothing matching comes in that
// time, the command fails with the device exit status.
constexpr int kReplyTimeoutMs = 1000;
// How long the stop write may take to leave the line before the program ends.
constexpr std::uint32_t kStopSentSlackMs = 200;

// The core's texts break lines with "\r" or "\r\n"; a terminal wants "\n".
std::string TerminalText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // After a '\r', a '\n' that follows it at once is skipped, so "\r\n" gives one
            // newline, not two: "a\r\nb\rc" becomes "a\nb\nc". A lone '\n' is copied unchanged.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A text that is not an integer is the user's mistake: exit status 2.
template <typename Fn>
void WithTextsChecked(Fn fn) {
    try {
        fn();
    } catch (const modules::ConversionError& e) {
        throw CommandError {kExitUsage, e.what()};
    }
}

// A request and its reply, taken only when it came alone (Session::askAlone).
protocol::ReceivedMessage Ask(Session& s, const std::function<void()>& send, int number, const char* what) {
    // A reply counts only when its message number equals the number asked for. Any other traffic
    // on the line does not end the wait.
    auto asked = s.askAlone(send, [number](const protocol::ReceivedMessage& r) { return r.number == number; },
                            kReplyTimeoutMs);
    // The echo of the request is flushed whether or not a reply came, and before any error is
    // thrown.
    s.flushSendEcho();
    if (asked.reply) return *asked.reply;
    // A reply that came together with another answer is not used. It is reported as two answers at
    // the session's address, which is a different message from no answer at all.
    if (asked.doubtful > 0)
        throw CommandError {kExitDevice, registers::TwoAnswersText(std::string("The ") + what, s.address())};
    throw CommandError {kExitDevice, std::string("No answer from the device to the ") + what};
}

// Message boxes of the register write become lines on stderr.
struct StderrNotifier : protocol::Notifier {
    void warning(const std::string& caption, const std::string& text) override {
        std::cerr << caption << ": " << text << std::endl;
    }
    void information(const std::string& caption, const std::string& text) override {
        std::cerr << caption << ": " << text << std::endl;
    }
};

// One instance is shared by every subcommand through the shared_ptr made in AddModuleCommands.
// Only the chosen subcommand's callback runs, so the fields never conflict. capture_default_str
// shows these defaults in the help.
struct ModuleArgs {
    // Zero, the default, means the poll runs with no deadline, until a signal, a closed output or
    // a port failure.
    int seconds = 0;
    std::string reg;
    std::string value;
    std::vector<std::string> values;
    // Used by both break-test and rotate. The option checks keep it at 1 or more.
    int ticks = 1;
    int increment = modules::kIncrementStart;
    int interval = modules::kIntervalStartMs;
};

void PollCommand(CommandContext& ctx, const ModuleArgs& a) {
    // A signal or a closed output ends the poll as its time running out does.
    SignalWatch signals;
    // The poll owns the port: no receive thread reads it meanwhile.
    auto port = MakePort(ctx.options.port, ctx.options.baud);
    OpenOrThrow(*port);
    // Guards failure, which the poller's error callback writes and the main loop reads through
    // failed().
    std::mutex mutex;
    std::string failure;
    // Set from the poller's text callback while the main thread reads it in the loop condition.
    std::atomic<bool> outputClosed {false};
    modules::ModulePoller poller(
        *port,
        [&](const std::string& text) {
            std::cout << TerminalText(text);
            std::cout.flush();
            // A write to a closed pipe leaves cout in a failed state. The flag and the wake end
            // the loop instead of polling on with nowhere to print.
            if (!std::cout) {
                outputClosed = true;
                signals.wake();
            }
        },
        [&](const serial::TSerErr& e) {
            std::lock_guard lock(mutex);
            // Detail is added after ": " only when its first character is not zero, so an empty
            // detail adds nothing.
            failure = std::string(e.Text) + (e.Detail[0] ? std::string(": ") + e.Detail : std::string());
            signals.wake();
        });
    const auto failed = [&] {
        std::lock_guard lock(mutex);
        return !failure.empty();
    };
    const auto deadline = Clock::now() + std::chrono::seconds(a.seconds);
    // Each wake-up checks the three reasons to stop again. waitUntil returns true once the
    // deadline is reached, which ends the poll. A false return is an early wake, so the loop
    // decides why it woke.
    while (!signals.caught() && !outputClosed && !failed()) {
        if (a.seconds <= 0)
            signals.wait();
        else if (signals.waitUntil(deadline))
            break;
    }
    // The poller is stopped before its counters are read, so the counts below are final.
    poller.Stop();
    if (const int garbled = poller.Garbled(); garbled > 0)
        std::cerr << "vindelor-cli: dropped " << garbled << (garbled == 1 ? " garbled reply" : " garbled replies")
                  << " from the module; the text in it is lost" << std::endl;
    if (const int doubled = poller.Doubled(); doubled > 0)
        std::cerr << "vindelor-cli: dropped " << doubled << (doubled == 1 ? " reply" : " replies")
                  << " that came with another (a second device, or a reply sent twice); which text was the "
                     "module's cannot be told"
                  << std::endl;
    // A port failure is reported before the zero-exchange check. A failure is therefore named as
    // itself, not as "no answer".
    if (failed()) throw CommandError {kExitDevice, failure};
    // Replies that the poll cannot take (wrong letters, cut short) are no answer either.
    if (poller.Exchanges() == 0) throw CommandError {kExitDevice, "No answer from the module to the text poll"};
}

void ModuleStatusCommand(CommandContext& ctx) {
    Session s(ctx.options);
    const auto m =
        Ask(s, [&] { modules::SendModuleStatusRequest(s.sender()); }, protocol::MsgModuleStatus, "status request");
    // JSON gives the parsed fields and the payload bytes as decimal numbers. The status is also
    // given as 16 binary digits.
    if (ctx.json) {
        const modules::ModuleStatus st = modules::ParseModuleStatus(m.payload);
        std::vector<std::string> raw;
        for (std::uint8_t b : m.payload) raw.push_back(std::to_string(b));
        std::cout << util::JsonObject()
                         .integer("position", st.position)
                         .integer("status", st.status)
                         .text("status_bits", protocol::BinaryText(st.status, 16))
                         .integer("last_group_sequence", st.lastSequence)
                         .integer("receive_errors", st.receiveErrors)
                         .value("raw", util::JsonArray(raw))
                         .str()
                  << std::endl;
        return;
    }
    std::cout << TerminalText(modules::ModuleStatusText(m.payload));
}

void ModuleReadCommand(CommandContext& ctx, const ModuleArgs& a) {
    Session s(ctx.options);
    // The register text is converted only to check it and the result is dropped. A bad number
    // exits with status 2 before any request is sent.
    WithTextsChecked([&] { modules::ReadInteger(a.reg); });
    const auto m = Ask(s, [&] { modules::SendModuleRegisterRead(s.sender(), a.reg); }, protocol::MsgModuleRegister,
                       "module register read");
    // The reply's wParam and lParam are narrowed to int and to unsigned 32-bit before
    // ModuleRegisterText formats them.
    std::cout << modules::ModuleRegisterText(static_cast<int>(m.wParam), static_cast<std::uint32_t>(m.lParam))
              << std::endl;
}

void ModuleWriteCommand(CommandContext& ctx, const ModuleArgs& a) {
    Session s(ctx.options);
    // The check and the send share one WithTextsChecked. A conversion error from either one
    // becomes exit status 2. Nothing waits for a reply to the write.
    WithTextsChecked([&] {
        modules::ReadInteger(a.reg);
        modules::SendModuleRegisterWrite(s.sender(), a.reg, a.value);
    });
    s.flushSendEcho();
}

// A request whose reply is shown as a text.
void ViewCommand(CommandContext& ctx, std::uint8_t command, int reply, const char* what,
                 std::string (*text)(std::span<const std::uint8_t>)) {
    Session s(ctx.options);
    const auto m = Ask(s, [&] { modules::SendDebugRequest(s.sender(), command); }, reply, what);
    std::string shown = TerminalText(text(m.payload));
    // A view whose text does not end in a newline gets one, so the shell prompt starts on its own
    // line. An empty text prints nothing.
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    std::cout << shown;
}

void ProfiWriteCommand(CommandContext& ctx, const ModuleArgs& a) {
    std::string joined;
    // The values are joined with single spaces into one text for ParseProfiData, for example
    // {"1","2","300"} becomes "1 2 300". With no values the text is empty.
    for (const auto& v : a.values) joined += (joined.empty() ? "" : " ") + v;
    // Zero-filled, so bytes the parse does not set are sent as 0.
    std::array<std::uint8_t, modules::kProfiWriteBytes> data {};
    // Parsed before the Session opens the port, so a bad value fails without touching the line.
    WithTextsChecked([&] { data = modules::ParseProfiData(joined); });
    Session s(ctx.options);
    modules::SendDebugRequest(s.sender(), modules::DebugCmd::WriteProfiData, data);
    s.flushSendEcho();
}

void BreakTestCommand(CommandContext& ctx, const ModuleArgs& a) {
    SignalWatch signals;
    Session s(ctx.options);
    modules::BreakTest test;
    // The times come from one fixed start, so the time spent writing does not build up: with 500
    // ms the writes fall near 500, 1000 and 1500 ms after the start.
    auto next = Clock::now();
    for (int i = 0; i < a.ticks; ++i) {
        next += std::chrono::milliseconds(modules::kBreakTestIntervalMs);
        // A false return means a signal came before the tick was due. The loop ends and no stop
        // write follows.
        if (!signals.waitUntil(next)) break;
        test.Tick(s.sender());
        s.flushSendEcho();
        std::cout << "register " << int {modules::kModeRegister} << " = " << test.Value() << std::endl;
        if (!std::cout) break;  // the output was closed
    }
}

void RotateCommand(CommandContext& ctx, const ModuleArgs& a) {
    // From before the port opens: a signal meanwhile ends the command before anything moves.
    SignalWatch signals;
    Session s(ctx.options);
    // A signal that came while the port was opening returns before Start, so the motor is never
    // started.
    if (signals.caught()) return;
    // A crash cannot send through the sender; its handler writes these bytes itself, as they go
    // onto the descriptor (0xFF doubled over a Telnet link). Gone before the port closes.
    const auto stopFrame = modules::Rotation::StopFrame(ctx.options.address);
    const SignalWatch::LastWords lastWords(s.port().Handle, s.port().WireBytes(stopFrame));
    StderrNotifier notes;
    modules::Rotation rotation;
    // The motor never keeps turning after the command: the stop goes out on every way out,
    // and has left the line before the program ends.
    const auto stop = [&] {
        modules::Rotation::Stop(s.sender());
        s.flushSendEcho();
        // Waits up to kStopSentSlackMs for the bytes to go out, so the stop is not lost when the
        // program ends right after.
        s.port().WaitSent(kStopSentSlackMs);
    };
    try {
        modules::Rotation::Start(s.sender());
        s.flushSendEcho();
        auto next = Clock::now();
        for (int i = 0; i < a.ticks; ++i) {
            next += std::chrono::milliseconds(a.interval);
            // An interrupt leaves the loop and falls through to the normal stop below.
            if (!signals.waitUntil(next)) break;
            // Tick returns the value it wrote, and that value is printed. Message boxes from the
            // write go to stderr through notes.
            const std::int32_t v = rotation.Tick(s.sender(), notes, a.increment);
            s.flushSendEcho();
            std::cout << "register " << int {modules::kRotateRegister} << " = " << v << std::endl;
            if (!std::cout) break;  // the output was closed: nobody watches any more
        }
    } catch (...) {
        // A failing stop on the error path is swallowed, so the exception that caused it is the
        // one rethrown.
        try {
            stop();
        } catch (...) {
        }
        throw;
    }
    stop();
    // caught() returns the signal number, or 0 when none came. A stop caused by a signal is
    // therefore named on stderr after it has gone out.
    if (const int signal = signals.caught())
        std::cerr << "vindelor-cli: " << SignalName(signal) << ": rotation stopped" << std::endl;
}

}  // namespace

// All three texts are checked before the port opens. sequence is passed on as decimal text, and
// SendModuleGroupWrite hands the next sequence to the callback, which stores it for printing.
void ModuleGroupWrite(CommandContext& ctx, const registers::Definitions& defs, const std::string& reg,
                      const std::string& value, const std::string& group, int sequence) {
    WithTextsChecked([&] {
        modules::ReadInteger(group);
        modules::ReadInteger(reg);
        modules::ReadInteger(value);
    });
    Session s(ctx.options);
    std::string next;
    try {
        modules::SendModuleGroupWrite(s.sender(), defs, {group, std::to_string(sequence), reg, value},
                                      [&](const std::string& n) { next = n; });
    } catch (const modules::ParameterNotFound& e) {
        throw CommandError {kExitUsage, e.what()};
    }
    s.flushSendEcho();
    std::cout << "next sequence " << next << std::endl;
}

void AddModuleCommands(CLI::App& app, CommandContext& ctx) {
    // Held by shared_ptr in each callback, so the parsed values outlive this function. ctx is
    // captured by reference and must outlive app.
    auto args = std::make_shared<ModuleArgs>();

    auto* poll = app.add_subcommand("poll", "Poll the fieldbus module's text and print it as it arrives");
    poll->add_option("--seconds", args->seconds, "Stop after N seconds (default: until interrupted)")->check(AtLeast(0));
    poll->footer("Exit status 1 when no valid reply came from the module in the whole run.");
    poll->callback([&ctx, args] { PollCommand(ctx, *args); });

    auto* module = app.add_subcommand("module", "The group-write module's status and registers");
    // Exactly one of status, read or write must follow "module".
    module->require_subcommand(1);
    auto* status = module->add_subcommand("status", "Print the module status");
    AddJsonFlag(status, ctx);
    status->callback([&ctx] { ModuleStatusCommand(ctx); });
    auto* mread = module->add_subcommand("read", "Read a module register");
    mread->add_option("register", args->reg, "Module register number")->required();
    mread->callback([&ctx, args] { ModuleReadCommand(ctx, *args); });
    auto* mwrite = module->add_subcommand("write", "Write a module register (4 bytes)");
    mwrite->add_option("register", args->reg, "Module register number")->required();
    mwrite->add_option("value", args->value, "Value (signed 32-bit)")->required();
    mwrite->callback([&ctx, args] { ModuleWriteCommand(ctx, *args); });

    app.add_subcommand("debug", "Read and print the debug status block")->callback([&ctx] {
        // The captureless lambdas convert to the plain function pointer that ViewCommand takes.
        ViewCommand(ctx, modules::DebugCmd::ReadDebugInfo, protocol::MsgDebugInfo, "debug info request",
                    [](std::span<const std::uint8_t> d) { return modules::DebugStatusText(d); });
    });

    auto* profi = app.add_subcommand("profi", "The Profibus data of a fieldbus module");
    profi->require_subcommand(1);
    profi->add_subcommand("read", "Read and print the Profibus data")->callback([&ctx] {
        ViewCommand(ctx, modules::DebugCmd::ReadProfiData, protocol::MsgFieldbusData, "Profibus data request",
                    [](std::span<const std::uint8_t> d) { return modules::ProfiDataText(d); });
    });
    auto* pwrite = profi->add_subcommand("write", "Write up to 9 data bytes (the rest are 0)");
    // Giving no values is allowed and sends all-zero data.
    pwrite->add_option("values", args->values, "Decimal values; their low 8 bits are sent");
    pwrite->callback([&ctx, args] { ProfiWriteCommand(ctx, *args); });
    profi->add_subcommand("dump", "Read and print the 256-byte debug area")->callback([&ctx] {
        ViewCommand(ctx, modules::DebugCmd::ReadDebugData, protocol::MsgDebugData, "debug data request",
                    [](std::span<const std::uint8_t> d) { return modules::DebugAreaText(d); });
    });

    auto* brk = app.add_subcommand("break-test",
                                   "Write register 2 with 3, 0, 3, ... every 500 ms. No stop write follows: after an "
                                   "odd number of ticks register 2 stays at 3");
    // The same ticks field as rotate. The default of 1 leaves register 2 at 3, as the help text
    // says for an odd count.
    brk->add_option("--ticks", args->ticks, "Number of writes (odd: register 2 is left at 3)")
        ->check(AtLeast(1))
        ->capture_default_str();
    brk->callback([&ctx, args] { BreakTestCommand(ctx, *args); });

    auto* rotate = app.add_subcommand("rotate",
                                      "Manual rotation: register 2 = 7, steps in register 176, then 2 = 0 (also on a "
                                      "signal, a closed output or an error)");
    // Out-of-range steps and intervals are refused by the parser, before any port is opened.
    rotate->add_option("--increment", args->increment, "Step per tick")
        ->check(CLI::Range(modules::kIncrementMin, modules::kIncrementMax))
        ->capture_default_str();
    rotate->add_option("--interval", args->interval, "Milliseconds between ticks")
        ->check(CLI::Range(modules::kIntervalMinMs, modules::kIntervalMaxMs))
        ->capture_default_str();
    rotate->add_option("--ticks", args->ticks, "Number of steps")->check(AtLeast(1))->capture_default_str();
    rotate->callback([&ctx, args] { RotateCommand(ctx, *args); });
}

}  // namespace vindelor::cli
