/*
 * Implements an RFC 2217 serial client over Telnet, on top of NetworkLink. TelnetCodec is a
 * byte-at-a-time state machine: it splits the incoming stream into line data and negotiation or
 * COM-port events, and it escapes outgoing data. Rfc2217Transport's pump reads the socket, feeds
 * the codec and collects data in pending_. It hands each event to answer, which replies to option
 * requests and records confirmed settings in confirmed_. open must run first: it connects,
 * negotiates the COM-port option, then sets and checks the rate and framing one after another
 * through setting, each waiting for the server's confirmation.
 */
#include "serial/transport/Rfc2217Transport.h"

#include <algorithm>
#include <cstring>

#include "serial/TSerErr.h"

namespace vindelor::serial {

namespace {

// A sub-negotiation longer than this is no COM-port reply; the rest of it is dropped.
constexpr std::size_t kLongestSub = 64;

// Most significant byte first, as the COM-port option carries the rate: 9600 becomes 00 00 25 80.
std::vector<std::uint8_t> BigEndian32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// Reverses BigEndian32 for a four-byte value; an empty value gives 0.
std::uint32_t FromBigEndian(const std::vector<std::uint8_t>& v) {
    std::uint32_t r = 0;
    for (const std::uint8_t b : v) r = (r << 8) | b;
    return r;
}

}  // namespace

void TelnetCodec::decode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& data,
                         std::vector<Event>& events) {
    // Every byte goes through state_, so an IAC sequence split across two reads resumes in the
    // next call.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            // IAC IAC is an escaped 0xFF data byte.
            if (b == kIac) {
                data.push_back(b);
                state_ = State::Data;
            } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
                verb_ = b;
                state_ = State::Verb;
            } else if (b == kSb) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                state_ = State::Data;  // NOP, go-ahead and the other one-byte commands
            }
            break;
        case State::Verb: {
            const Event::Kind kind = verb_ == kDo     ? Event::Kind::Do
                                     : verb_ == kDont ? Event::Kind::Dont
                                     : verb_ == kWill ? Event::Kind::Will
                                                      : Event::Kind::Wont;
            // The byte after the verb is the option, reported at once without waiting for more.
            events.push_back({kind, b, 0, {}});
            state_ = State::Data;
            break;
        }
        case State::Sub:
            // Bytes past kLongestSub are dropped, but the sub-negotiation is still followed to its
            // IAC SE, so the stream stays in step.
            if (b == kIac)
                state_ = State::SubIac;
            else if (sub_.size() < kLongestSub)
                sub_.push_back(b);
            break;
        case State::SubIac:
            if (b == kIac) {
                if (sub_.size() < kLongestSub) sub_.push_back(b);
                state_ = State::Sub;
                break;
            }
            // Only a COM-port sub-negotiation that holds at least its command byte becomes an
            // event. FF FA 2C 65 … FF F0 yields command 101, a reply to set-rate, with the bytes
            // between as its value. Any other byte after IAC here ends the sub-negotiation with
            // nothing reported.
            if (b == kSe && sub_.size() >= 2 && sub_[0] == kComPort)
                events.push_back({Event::Kind::ComPort, kComPort, sub_[1], {sub_.begin() + 2, sub_.end()}});
            state_ = State::Data;
            break;
        }
    }
}

void TelnetCodec::escape(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : bytes) {
        out.push_back(b);
        // Each 0xFF is doubled so the server reads it as data, not as the start of a command.
        if (b == kIac) out.push_back(b);
    }
}

std::vector<std::uint8_t> TelnetCodec::comPort(std::uint8_t command, std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> out {kIac, kSb, kComPort, command};
    escape(value, out);
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

// opening_ picks the message: failures during open report an open error, later ones a parameter
// error.
void Rfc2217Transport::fail(const std::string& why) {
    link_.close();
    throw TSerErr(TSerErr::Open, opening_ ? "Error opening port" : "Error setting port parameters (SetCommState)",
                  (name_ + ": " + why).c_str());
}

bool Rfc2217Transport::send(const std::vector<std::uint8_t>& bytes) {
    // Control messages use the confirmation timeout as their write deadline.
    return link_.write(bytes.data(), bytes.size(), Clock::now() + std::chrono::milliseconds(kConfirmMs));
}

void Rfc2217Transport::answer(const TelnetCodec::Event& e) {
    using Kind = TelnetCodec::Event::Kind;
    using C = TelnetCodec;
    const auto reply = [&](std::uint8_t verb) { send({C::kIac, verb, e.option}); };
    switch (e.kind) {
    case Kind::Do:
        // The server's DO COM-PORT is the agreement that open waits for.
        if (e.option == C::kComPort) comPortAgreed_ = true;
        if (e.option == C::kBinary || e.option == C::kSuppressGoAhead || e.option == C::kComPort) {
            // willSent_ and doSent_ stop a request already answered, or already sent by open, from
            // being answered again. Without them, negotiations could echo back and forth.
            if (!willSent_[e.option]) reply(C::kWill);
            willSent_[e.option] = true;
        } else {
            reply(C::kWont);
        }
        break;
    case Kind::Will:
        if (e.option == C::kBinary || e.option == C::kSuppressGoAhead) {
            if (!doSent_[e.option]) reply(C::kDo);
            doSent_[e.option] = true;
        } else {
            reply(C::kDont);  // echo and the rest: the line's bytes are not a terminal's
        }
        break;
    case Kind::Dont:
        if (e.option == C::kComPort) comPortRefused_ = true;
        break;
    case Kind::Wont:
        break;
    case Kind::ComPort:
        // Only replies (command 100 or above) are recorded, keyed by the command they confirm: a
        // reply 101 fills confirmed_[1].
        if (e.command >= kServerOffset) confirmed_[e.command - kServerOffset] = e.value;
        break;
    }
}

bool Rfc2217Transport::pump() {
    // Once hung up, pump stays hung up until close resets the flag.
    if (hungUp_ || link_.fd() < 0) return false;
    std::uint8_t buffer[512];
    // Reads until the socket has nothing more queued (read returns 0), so one call drains
    // everything the server has sent.
    for (;;) {
        const std::ptrdiff_t n = link_.read(buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            hungUp_ = true;
            return false;
        }
        // Data already handed out is dropped only once all of it has been consumed, so pendingPos_
        // stays valid.
        if (pendingPos_ == pending_.size()) {
            pending_.clear();
            pendingPos_ = 0;
        }
        std::vector<TelnetCodec::Event> events;
        codec_.decode(buffer, static_cast<std::size_t>(n), pending_, events);
        for (const auto& e : events) answer(e);
    }
}

std::vector<std::uint8_t> Rfc2217Transport::setting(std::uint8_t command, std::vector<std::uint8_t> value,
                                                    const char* what) {
    // Clears any older confirmation, so only a reply to this request ends the wait.
    confirmed_[command].reset();
    const auto start = Clock::now();
    if (!send(TelnetCodec::comPort(command, value))) fail(std::string("cannot send the ") + what);
    // The wait grows with the slowest round trip seen: with delay_ at 50 ms, the deadline is 2000
    // + 4 × 50 = 2200 ms after sending.
    const auto deadline = start + std::chrono::milliseconds(kConfirmMs) + 4 * delay_;
    while (!confirmed_[command]) {
        // Pumping before waiting lets a confirmation that was already read stop the loop without a
        // poll. A hang-up while opening is reported as a busy port, quoting the data the server
        // sent.
        if (!pump()) {
            const std::string seen(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), pending_.end());
            if (opening_) {
                link_.close();
                throw TSerErr(TSerErr::Open, "Error opening port", PortBusyDetail(name_, seen).c_str());
            }
            fail(std::string("the connection closed while the server set the ") + what);
        }
        if (confirmed_[command]) break;
        if (!link_.waitReadable(deadline))
            fail(std::string("the server did not confirm the ") + what + " within " +
                 std::to_string(kConfirmMs / 1000) + " s");
    }
    // delay_ only grows, up to the longest confirmation seen, and so lengthens later deadlines.
    delay_ = std::max(delay_, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    return *confirmed_[command];
}

void Rfc2217Transport::open(const std::string&, std::uint32_t rate) {
    // close resets the codec, the buffers and the negotiation flags, so a reopen starts a fresh
    // Telnet session.
    close();
    link_.connect(name_, port_.host, port_.port);
    delay_ = link_.handshake();
    opening_ = true;
    using C = TelnetCodec;
    // These are marked as sent before sending, so the server's answers to these requests are not
    // answered a second time.
    willSent_[C::kBinary] = willSent_[C::kSuppressGoAhead] = willSent_[C::kComPort] = true;
    doSent_[C::kBinary] = doSent_[C::kSuppressGoAhead] = true;
    if (!send({C::kIac, C::kWill, C::kBinary, C::kIac, C::kDo, C::kBinary, C::kIac, C::kWill, C::kSuppressGoAhead,
               C::kIac, C::kDo, C::kSuppressGoAhead, C::kIac, C::kWill, C::kComPort}))
        fail("cannot send the option negotiation");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kNegotiateMs);
    while (!comPortAgreed_) {
        if (!pump()) {
            const std::string seen(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), pending_.end());
            link_.close();
            throw TSerErr(TSerErr::Open, "Error opening port", PortBusyDetail(name_, seen).c_str());
        }
        if (comPortAgreed_) break;
        // A DONT COM-PORT ends the wait at once instead of running out the timeout.
        if (comPortRefused_) fail("the server does not offer the COM-port option of RFC 2217 (a raw TCP port is tcp://)");
        if (!link_.waitReadable(deadline))
            fail("no answer to the COM-port option of RFC 2217 within " + std::to_string(kNegotiateMs / 1000) +
                 " s (a raw TCP port is tcp://)");
    }

    setRate(rate);
    const std::uint8_t eight = 8;
    // Each setting compares the value the server echoes with the one requested; a server that
    // substitutes another value fails the open.
    if (setting(kSetDataSize, {eight}, "data size") != std::vector<std::uint8_t> {eight})
        fail("the server did not take 8 data bits");
    if (setting(kSetParity, {kParityNone}, "parity") != std::vector<std::uint8_t> {kParityNone})
        fail("the server did not take no parity");
    if (setting(kSetStopSize, {kStopBitsOne}, "stop bits") != std::vector<std::uint8_t> {kStopBitsOne})
        fail("the server did not take one stop bit");
    // No flow control, DTR and RTS on, as a local port opens. A server whose port has no modem
    // lines may never confirm these, so nothing waits for them.
    for (const std::uint8_t control : {kControlNoFlow, kControlDtrOn, kControlRtsOn})
        if (!send(TelnetCodec::comPort(kSetControl, std::vector<std::uint8_t> {control})))
            fail("cannot send the line control");
    // Both queues empty, as a freshly opened local port; what came before is not a reply.
    setting(kPurgeData, {kPurgeBoth}, "purge of its buffers");
    // Data that arrived during negotiation comes before the purge and is discarded. Clearing
    // opening_ from here makes later failures report parameter errors.
    pending_.clear();
    pendingPos_ = 0;
    opening_ = false;
}

void Rfc2217Transport::close() {
    link_.close();
    codec_ = TelnetCodec {};
    pending_.clear();
    pendingPos_ = 0;
    confirmed_ = {};
    willSent_ = {};
    doSent_ = {};
    comPortAgreed_ = comPortRefused_ = false;
    hungUp_ = false;
    opening_ = false;
}

void Rfc2217Transport::setRate(std::uint32_t rate) {
    // The echoed value is read as a big-endian integer, and any difference fails, so a server that
    // rounds the rate is rejected.
    const auto got = FromBigEndian(setting(kSetBaudRate, BigEndian32(rate), "rate"));
    if (got != rate)
        fail("the server set the rate " + std::to_string(got) + " instead of " + std::to_string(rate));
}

std::ptrdiff_t Rfc2217Transport::read(std::uint8_t* p, std::size_t n) {
    // Pumps only when nothing is pending. Data decoded before a hang-up is still handed out, and
    // kHungUp comes only once pending_ is empty. Returns 0 when the server sent no data.
    if (pendingPos_ == pending_.size() && !pump() && pendingPos_ == pending_.size()) return kHungUp;
    const std::size_t take = std::min(n, pending_.size() - pendingPos_);
    if (take > 0) std::memcpy(p, pending_.data() + pendingPos_, take);
    pendingPos_ += take;
    return static_cast<std::ptrdiff_t>(take);
}

bool Rfc2217Transport::write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
    std::vector<std::uint8_t> out;
    // Leaves room for one doubled 0xFF in every eight bytes; more than that only reallocates.
    out.reserve(n + n / 8);
    TelnetCodec::escape({p, n}, out);
    return link_.write(out.data(), out.size(), deadline);
}

void Rfc2217Transport::purgeInput() {
    // Discards the server's receive buffer without waiting for its confirmation.
    send(TelnetCodec::comPort(kPurgeData, std::vector<std::uint8_t> {kPurgeReceive}));
}

// The given data bytes as they appear on the wire, with each 0xFF doubled.
std::vector<std::uint8_t> Rfc2217Transport::wireBytes(std::span<const std::uint8_t> bytes) const {
    std::vector<std::uint8_t> out;
    TelnetCodec::escape(bytes, out);
    return out;
}

}  // namespace vindelor::serial
