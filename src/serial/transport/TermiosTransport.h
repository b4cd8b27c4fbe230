#pragma once

#include "serial/transport/Transport.h"

namespace vindelor::serial {

// A local serial device: termios raw 8N1, opened exclusively (TIOCEXCL and a lock, so that
// also a second copy of the tool running as root is kept out), RTS raised only while sending
// where the driver has RS-485 support, the low-latency flag where it has that.
class TermiosTransport final : public Transport {
public:
    ~TermiosTransport() override { close(); }

    void open(const std::string& where, std::uint32_t rate) override;
    void close() override;
    void setRate(std::uint32_t rate) override;
    int fd() const override { return fd_; }
    std::ptrdiff_t read(std::uint8_t* p, std::size_t n) override;
    bool write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) override;
    std::optional<std::size_t> unsent() override;
    std::string reached() const override { return node_; }

private:
    int fd_ = -1;
    std::string node_;
};

}  // namespace vindelor::serial
