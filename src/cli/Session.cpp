/*
 * Runs the command line's link to one device. Session opens the port, points the sender's address,
 * group and echo at the options and the sink, and then starts the receive thread, which posts into
 * the CliSink. The thread is stopped before the port goes away. BorrowedPort pauses that thread so
 * a command can own the port for a whole exchange. askAlone and takeReply build one-question,
 * one-answer reads on the sink's queue and the thread's byte and frame counts, and
 * readRegisterAlone turns their outcome into a value or a CommandError.
 */
#include "cli/Session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cli/Trace.h"
#include "protocol/ByteText.h"
#include "registers/ParameterDevice.h"
#include "serial/LineTime.h"
#include "serial/PortNames.h"

namespace vindelor::cli {

void CliSink::print(const char* prefix, std::string_view item) {
    std::lock_guard lock(printMutex_);
    // openLine_ is compared by pointer, so items with the same prefix literal continue one line
    // and a change of prefix starts a new one: "send: <01><02>" followed by a received byte gives
    // "recv: <03>" on the next line.
    if (openLine_ != prefix) {
        if (openLine_) std::cerr << "\n";
        std::cerr << prefix;
        openLine_ = prefix;
    }
    std::cerr << item;
    std::cerr.flush();
}

void CliSink::post(int number, std::int64_t wParam, std::int64_t lParam) {
    // Received bytes are echoed or dropped but never queued, so only other messages reach the
    // queue that commands wait on.
    if (number == protocol::MsgReceivedByte) {
        if (echo_)
            print("recv: ", wParam == protocol::kLoadedMarker ? std::string("<Loaded>")
                                                              : protocol::ByteText(static_cast<std::uint8_t>(wParam)));
        return;
    }
    QueueSink::post(number, wParam, lParam);
}

void CliSink::echoSent(std::string_view item) {
    if (echo_) print("send: ", item);
}

void CliSink::endEchoLine() {
    std::lock_guard lock(printMutex_);
    // Cleared even when nothing was open, so the next print writes its prefix again, even if it is
    // the same one as before.
    if (openLine_) std::cerr << std::endl;
    openLine_ = nullptr;
}

std::unique_ptr<serial::TSerCom> MakePort(const std::string& port, int baud) {
    constexpr int kBufferSize = 8000;
    std::unique_ptr<serial::TSerCom> p;
    // A name that ParsePortName accepts goes to the numbered constructor; any other text is passed
    // on as it stands.
    if (auto n = serial::ParsePortName(port))
        p = std::make_unique<serial::TSerCom>(*n, baud, kBufferSize);
    else
        p = std::make_unique<serial::TSerCom>(port, baud, kBufferSize);
    p->SetTap(ActiveTrace());
    return p;
}

void RequireRateChanges(const serial::TSerCom& port, const std::string& command) {
    if (const std::string why = port.RateFixedReason(); !why.empty())
        throw CommandError {kExitUsage, command + " switches the line's rate, and " + why};
}

void OpenOrThrow(serial::TSerCom& port) {
    try {
        port.Open();
    } catch (const serial::TSerErr& e) {
        std::string message = e.Text;
        const std::string device = port.ResolvedDevicePath();
        // The exception's own detail is preferred, and the resolved device path is added only when
        // that detail is empty.
        if (e.Detail[0])
            message += std::string(": ") + e.Detail;
        else if (!device.empty())
            message += ": " + device;
        throw CommandError {kExitUsage, message};
    }
}

long long ParseNumber(const std::string& text, const char* what) {
    errno = 0;
    char* end = nullptr;
    // Hex needs "0x" at the very start and at least one digit after it, so "0x" alone is read in
    // base 10, stops at the x and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // strtoll gives 0 for empty text with end on the terminator, so emptiness is checked
    // separately; errno catches out-of-range values, and *end catches a trailing character, as in
    // "12a".
    if (text.empty() || errno != 0 || *end != '\0')
        throw CommandError {kExitUsage, std::string("Not a number for ") + what + ": " + text};
    return v;
}

Session::Session(const GlobalOptions& options) : options_(options), sink_(options.echo) {
    // The port is open before the sender is pointed at it and before the receive thread starts
    // reading it.
    port_ = MakePort(options.port, options.baud);
    OpenOrThrow(*port_);
    sender_.setPort(port_.get());
    // The address and group are copied now, so later changes to options_ do not reach the sender.
    sender_.setAddressSource([a = options.address] { return a; });
    sender_.setGroupSource([g = options.group] { return g; });
    if (options.echo) sender_.setEcho([this](std::string_view item) { sink_.echoSent(item); });
    thread_ = std::make_unique<protocol::RecvThread>(port_.get(), &sink_);
}

Session::~Session() {
    thread_.reset();  // stopped before the port it reads goes away
    // Runs after the thread has stopped, so no received byte can open a new echo line afterwards.
    sink_.endEchoLine();
}

BorrowedPort::BorrowedPort(Session& s) : session_(s), link(s.port()) {
    // Paused first, so the link's reads do not compete with the thread for incoming bytes.
    session_.receiveThread().Pause();
    link.setSendEcho([&s](std::string_view item) { s.sink().echoSent(item); });
    // Bytes read through the link go through post as MsgReceivedByte, so they are echoed like the
    // thread's and never queued.
    link.setReceiveEcho([&s](int b) { s.sink().post(protocol::MsgReceivedByte, b, 0); });
}

BorrowedPort::~BorrowedPort() {
    // The echo line is closed before the thread resumes, so its output starts on a fresh line.
    session_.flushSendEcho();
    session_.receiveThread().Resume();
}

namespace {

// Until the receive thread has heard nothing for `quiet`, at most kSettleRounds times as long.
void Settle(protocol::RecvThread& thread, std::chrono::milliseconds quiet) {
    constexpr int kSettleRounds = 10;
    // Returns after the first round in which no byte arrived; with a 100 ms quiet time, ten rounds
    // cap the wait at about one second.
    for (int round = 0; round < kSettleRounds; ++round) {
        const auto before = thread.Count().bytes;
        std::this_thread::sleep_for(quiet);
        if (thread.Count().bytes == before) return;
    }
}

}  // namespace

std::optional<protocol::ReceivedMessage> Session::takeReply(
    const std::function<bool(const protocol::ReceivedMessage&)>& match, int timeoutMs, std::uint64_t heardBefore) {
    using Clock = std::chrono::steady_clock;
    const auto gap = std::chrono::milliseconds(protocol::RecvThread::kByteTimeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint64_t heard = heardBefore;
    auto lastByte = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        // Each wait is cut to one frame gap so the byte count is checked often, and ceil keeps a
        // slice from being zero while time remains.
        const auto slice = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), gap);
        if (auto m = sink_.take(match, slice)) return m;
        // Bytes came and then nothing for as long as a frame's bytes may lie apart, and no reply
        // was made of them: a broken one. No other is coming.
        const auto count = thread_->Count().bytes;
        if (count != heard) {
            heard = count;
            lastByte = Clock::now();
        } else if (heard != heardBefore && Clock::now() - lastByte >= 2 * gap) {
            return std::nullopt;
        }
    }
}

Session::Asked Session::askAlone(const std::function<void()>& send,
                                 const std::function<bool(const protocol::ReceivedMessage&)>& match,
                                 int timeoutMs) {
    Asked asked;
    for (int attempt = 0; attempt < kAskAttempts; ++attempt) {
        if (attempt > 0) Settle(*thread_, std::chrono::milliseconds(kSettleQuietMs));
        // A reply queued before the question (the second answer to the last one, come after its
        // quiet time) is no answer to it.
        sink_.drain();
        const auto before = thread_->Count();
        send();
        auto m = takeReply(match, timeoutMs, before.bytes);
        sink_.endEchoLine();
        if (!m) {
            // A broken reply is asked again; silence is the answer.
            if (thread_->Count().bytes == before.bytes) return asked;
            continue;
        }
        // Sleeps for the quiet time that QuietAfterReply derives from the reply's frame size and
        // the baud rate, so a second answer is counted before the check.
        const auto quiet = serial::QuietAfterReply(
            static_cast<std::size_t>(protocol::RecvThread::ReplyFrameBytes(m->number, m->wParam)), port_->GetBaudRate());
        std::this_thread::sleep_for(quiet);
        const auto after = thread_->Count();
        // Exactly one new frame and no new stray bytes are required: two devices answering give
        // frames + 2, and the attempt counts as doubtful.
        if (after.frames == before.frames + 1 && after.stray() == before.stray()) {
            asked.reply = std::move(m);
            return asked;
        }
        ++asked.doubtful;
    }
    return asked;
}

std::uint32_t Session::readRegisterAlone(int registerNumber, const std::string& name, int timeoutMs) {
    const auto asked = askAlone(
        [&] { sender_.SendReadRequest(static_cast<std::uint8_t>(registerNumber)); },
        [registerNumber](const protocol::ReceivedMessage& r) {
            return r.number == protocol::MsgRegisterValue && r.wParam == registerNumber;
        },
        timeoutMs);
    // The register value travels in lParam, and its low 32 bits are returned.
    if (asked.reply) return static_cast<std::uint32_t>(asked.reply->lParam);
    // Every reply came with company, which is told apart from a device that never answered.
    if (asked.doubtful > 0)
        throw CommandError {kExitDevice, registers::TwoAnswersText(name, options_.address)};
    throw CommandError {kExitDevice, "No answer from the device to the read of " + name};
}

}  // namespace vindelor::cli
