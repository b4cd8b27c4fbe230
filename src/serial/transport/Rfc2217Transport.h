#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "serial/transport/NetworkLink.h"
#include "serial/transport/Transport.h"

namespace vindelor::serial {

// Telnet's byte stream as a COM-port client needs it: data with 0xFF doubled, option
// negotiation, and the COM-port option's sub-negotiations.
class TelnetCodec {
public:
    static constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                                  kSe = 240;
    static constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

    struct Event {
        enum class Kind { Do, Dont, Will, Wont, ComPort } kind;
        std::uint8_t option = 0;          // Do to Wont
        std::uint8_t command = 0;         // ComPort: the command byte as it came (a reply's is +100)
        std::vector<std::uint8_t> value;  // ComPort: the value, unescaped
    };

    // Takes the next bytes of the stream: the line's data is appended to data, everything else
    // to events. A sequence cut between two calls is taken up where it stopped.
    void decode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& data, std::vector<Event>& events);
    // The data bytes as they go into the stream.
    static void escape(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
    static std::vector<std::uint8_t> comPort(std::uint8_t command, std::span<const std::uint8_t> value);

private:
    enum class State { Data, Iac, Verb, Sub, SubIac } state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
};

// A port of a server that speaks Telnet with the COM-port option (rfc2217://HOST:PORT): the
// rate and framing are set from here and confirmed by the server before anything else goes out,
// the input discard reaches the server's buffer, and a rate change is in force before the next
// byte leaves. Every wait for the server is bounded.
class Rfc2217Transport final : public Transport {
public:
    // The server agrees to the COM-port option within this much.
    static constexpr int kNegotiateMs = 3000;
    // It confirms a setting within this much.
    static constexpr int kConfirmMs = 2000;

    // COM-port commands (a server's reply carries the command plus 100).
    static constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                                  kSetControl = 5, kPurgeData = 12, kServerOffset = 100;
    static constexpr std::uint8_t kParityNone = 1, kStopBitsOne = 1, kControlNoFlow = 1, kControlDtrOn = 8,
                                  kControlRtsOn = 11, kPurgeReceive = 1, kPurgeBoth = 3;

    // name is the port as the user named it; port, what it reads as.
    Rfc2217Transport(std::string name, NetworkPort port) : name_(std::move(name)), port_(std::move(port)) {}

    void open(const std::string& where, std::uint32_t rate) override;
    void close() override;
    void setRate(std::uint32_t rate) override;
    int fd() const override { return link_.fd(); }
    std::ptrdiff_t read(std::uint8_t* p, std::size_t n) override;
    bool write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) override;
    std::optional<std::size_t> unsent() override { return link_.unsent(); }
    void purgeInput() override;
    std::chrono::microseconds linkDelay() const override { return delay_; }
    std::string reached() const override { return link_.peer(); }
    std::vector<std::uint8_t> wireBytes(std::span<const std::uint8_t> bytes) const override;

private:
    // Reads what the server sent: data into pending_, negotiation answered, confirmations
    // noted. False when the connection is gone (hungUp_ then says so).
    bool pump();
    void answer(const TelnetCodec::Event& e);
    bool send(const std::vector<std::uint8_t>& bytes);
    // Sends a COM-port command and waits until the server confirms it; the confirmed value.
    // Throws TSerErr (Open) naming what went wrong.
    std::vector<std::uint8_t> setting(std::uint8_t command, std::vector<std::uint8_t> value, const char* what);
    [[noreturn]] void fail(const std::string& why);

    std::string name_;
    NetworkPort port_;
    NetworkLink link_;
    TelnetCodec codec_;
    std::vector<std::uint8_t> pending_;  // the line's data not handed out yet
    std::size_t pendingPos_ = 0;
    std::array<std::optional<std::vector<std::uint8_t>>, 256> confirmed_ {};
    std::array<bool, 256> willSent_ {}, doSent_ {};
    bool comPortAgreed_ = false, comPortRefused_ = false;
    bool opening_ = false;
    bool hungUp_ = false;
    std::chrono::microseconds delay_ {};
};

}  // namespace vindelor::serial
