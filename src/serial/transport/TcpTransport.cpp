#include "serial/transport/TcpTransport.h"

#include <algorithm>

#include "serial/TSerErr.h"

namespace vindelor::serial {

void TcpTransport::open(const std::string&, std::uint32_t rate) {
    link_.connect(name_, port_.host, port_.port);
    rate_ = rate;
    // A server that takes one client at a time accepts a second connection and closes it at
    // once, mostly with a line of text. Whatever else comes now was sent before the opening
    // and is not a reply.
    const auto wait = std::max(std::chrono::microseconds(std::chrono::milliseconds(kBusyCheckMs)),
                               4 * link_.handshake());
    const auto deadline = Clock::now() + wait;
    std::string seen;
    for (;;) {
        std::uint8_t buffer[256];
        const std::ptrdiff_t n = link_.read(buffer, sizeof buffer);
        if (n > 0) {
            if (seen.size() < 200) seen.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            continue;
        }
        if (n == kHungUp) {
            link_.close();
            throw TSerErr(TSerErr::Open, "Error opening port", PortBusyDetail(name_, seen).c_str());
        }
        if (n == kFailed) {
            link_.close();
            throw TSerErr(TSerErr::Open, "Error opening port", (name_ + ": the connection failed").c_str());
        }
        if (!link_.waitReadable(deadline)) break;
    }
}

std::string TcpTransport::rateFixedReason() const {
    return name_ + ": the line's rate cannot be changed over raw TCP (it is set on the server); use rfc2217://" + port_.address +
           " on a server that offers RFC 2217";
}

void TcpTransport::setRate(std::uint32_t rate) {
    if (rate != rate_)
        throw TSerErr(TSerErr::Open, "Error setting port parameters (SetCommState)", rateFixedReason().c_str());
}

}  // namespace vindelor::serial
