#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vindelor::serial {

// The TCP connection under both network kinds of line: connected with a bounded wait, no
// Nagle delay (each write leaves at once, so the pauses between frames reach the server),
// keep-alive probes so that a server that vanished is noticed as a lost port, and no SIGPIPE.
// Only ever connects; it never listens.
class NetworkLink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kConnectTimeoutMs = 3000;

    NetworkLink() = default;
    ~NetworkLink() { close(); }
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // Connects to host:port, trying each of its addresses. Throws TSerErr (Open) whose detail
    // begins with `name` (the port as the user named it).
    void connect(const std::string& name, const std::string& host, const std::string& port);
    void close();
    int fd() const { return fd_; }
    // The address reached, "192.0.2.7:2000" or "[2001:db8::7]:2000".
    const std::string& peer() const { return peer_; }
    // The round trip of the connection's handshake (the kernel's estimate where it is larger).
    std::chrono::microseconds handshake() const { return handshake_; }

    // As Transport::read on the raw stream: a count, 0 when nothing waits, or Transport::kHungUp
    // (closed or reset by the server) or Transport::kFailed.
    std::ptrdiff_t read(std::uint8_t* p, std::size_t n);
    bool write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline);
    // Bytes in the send queue that have not been sent yet.
    std::optional<std::size_t> unsent();
    // Waits until the stream is readable or until deadline; false when the time ran out.
    bool waitReadable(Clock::time_point deadline);

private:
    int fd_ = -1;
    std::string peer_;
    std::chrono::microseconds handshake_ {};
};

// The detail of a connection the server turned away at once (a second client on a port that
// takes one): "NAME: port busy: the server closed the connection at once (\"TEXT\")".
std::string PortBusyDetail(const std::string& name, const std::string& serverText);

}  // namespace vindelor::serial
