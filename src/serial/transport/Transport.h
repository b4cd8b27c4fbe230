#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vindelor::serial {

// One kind of line under TSerCom: a local serial device (termios), a device server's raw TCP
// stream, or a Telnet connection with the COM-port option (RFC 2217). TSerCom keeps the
// buffering, the timing and the tap; a transport only opens the line, sets its rate and moves
// bytes. Every descriptor is non-blocking, so a transport never waits unless told how long.
class Transport {
public:
    using Clock = std::chrono::steady_clock;
    // What read() returns besides a count of bytes.
    static constexpr std::ptrdiff_t kHungUp = -1;  // the line went away (adapter out, connection closed)
    static constexpr std::ptrdiff_t kFailed = -2;  // any other error

    virtual ~Transport() = default;

    // Opens `where` (a device path; a network kind opens the port it was made for) at 8N1 and
    // `rate`, with both queues empty. Throws TSerErr (Open) with a detail line that names the line.
    virtual void open(const std::string& where, std::uint32_t rate) = 0;
    // Safe when not open.
    virtual void close() = 0;
    // The rate of every byte written from now on. Throws TSerErr (Open) when the line does not
    // take it; check canSetRate first where nothing must have been sent before that.
    virtual void setRate(std::uint32_t rate) = 0;
    // False when this kind of line cannot change its rate at all (raw TCP).
    virtual bool canSetRate() const { return true; }
    // Why canSetRate is false, for the user.
    virtual std::string rateFixedReason() const { return {}; }

    // The descriptor poll() watches for input (and output); -1 when closed.
    virtual int fd() const = 0;
    // Up to n bytes of the line's data that wait now: a count, 0 when none waits, or kHungUp
    // or kFailed. Never blocks.
    virtual std::ptrdiff_t read(std::uint8_t* p, std::size_t n) = 0;
    // Hands every byte to the system before deadline, else false.
    virtual bool write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) = 0;
    // Bytes written that have not left our side yet (a driver that cannot tell says 0);
    // nothing when the question itself failed.
    virtual std::optional<std::size_t> unsent() = 0;
    // Asks the far side of a link to drop what it holds for us (the input discard); a local
    // line has no far side. Never waits.
    virtual void purgeInput() {}

    // The time a reply needs over the link on top of the line's own, measured at opening
    // (zero for a local line): every wait for input is widened by it.
    virtual std::chrono::microseconds linkDelay() const { return {}; }
    // What the descriptor reached: the device file, or the server's address.
    virtual std::string reached() const = 0;
    // The bytes write(bytes) puts on the descriptor (data bytes 0xFF doubled over Telnet), for
    // a stop frame written from a signal handler straight to fd().
    virtual std::vector<std::uint8_t> wireBytes(std::span<const std::uint8_t> bytes) const {
        return {bytes.begin(), bytes.end()};
    }
};

// Whole milliseconds left until deadline, rounded up; 0 once it has passed (a poll() time-out).
int RemainingMs(std::chrono::steady_clock::time_point deadline);
// Writes every byte to a non-blocking descriptor before deadline, waiting in poll() while the
// system takes no more; false on an error or when the time runs out. A socket is written with
// send() and without SIGPIPE.
bool WriteAllBefore(int fd, const std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point deadline,
                    bool socket = false);

// The network kinds of port name.
enum class NetworkKind { Tcp, Rfc2217 };
struct NetworkPort {
    NetworkKind kind;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::string port;  // the service, as digits
    // "HOST:PORT" as the user wrote it after the scheme.
    std::string address;
};

// "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (scheme in any case, "[::1]:2000" for IPv6).
// Nothing for a name of another kind. Throws TSerErr (Open), saying what is wrong, for a
// network name that does not read (no host, no port, a port outside 1-65535).
std::optional<NetworkPort> ParseNetworkPort(const std::string& name);
// True when the name has the scheme of a network port, well formed or not.
bool IsNetworkPortName(const std::string& name);

// The transport for a port name: a network one for tcp:// and rfc2217://, else a local
// serial device.
std::unique_ptr<Transport> MakeTransport(const std::string& name);

}  // namespace vindelor::serial
