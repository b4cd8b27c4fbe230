#pragma once

#include "serial/transport/NetworkLink.h"
#include "serial/transport/Transport.h"

namespace vindelor::serial {

// A device server's port in TCP-server mode (tcp://HOST:PORT): the line's bytes and nothing
// else. The server's rate is set on the server, so it is taken to be the rate the port is
// opened at, and it cannot be changed from here.
class TcpTransport final : public Transport {
public:
    // How long an opening waits for a server to turn the connection away (a second client),
    // at the least; a slow link waits a few of its round trips.
    static constexpr int kBusyCheckMs = 100;

    // name is the port as the user named it; port, what it reads as.
    TcpTransport(std::string name, NetworkPort port) : name_(std::move(name)), port_(std::move(port)) {}

    void open(const std::string& where, std::uint32_t rate) override;
    void close() override { link_.close(); }
    void setRate(std::uint32_t rate) override;
    bool canSetRate() const override { return false; }
    std::string rateFixedReason() const override;
    int fd() const override { return link_.fd(); }
    std::ptrdiff_t read(std::uint8_t* p, std::size_t n) override { return link_.read(p, n); }
    bool write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) override {
        return link_.write(p, n, deadline);
    }
    std::optional<std::size_t> unsent() override { return link_.unsent(); }
    std::chrono::microseconds linkDelay() const override { return link_.handshake(); }
    std::string reached() const override { return link_.peer(); }

private:
    std::string name_;
    NetworkPort port_;
    NetworkLink link_;
    std::uint32_t rate_ = 0;
};

}  // namespace vindelor::serial
