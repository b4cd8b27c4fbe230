/*
 * Turns a port name into the transport that serves it, and holds two helpers that the transports
 * share. The scheme table drives both IsNetworkPortName and ParseNetworkPort. ParseNetworkPort
 * splits what follows the scheme into a host and a port, and throws TSerErr when a network name is
 * malformed. MakeTransport builds a TCP or RFC 2217 transport from the parsed result, or else a
 * local termios device. WriteAllBefore repeats non-blocking writes, and RemainingMs bounds each
 * poll() wait by the one deadline.
 */
#include "serial/transport/Transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "serial/TSerErr.h"
#include "serial/transport/Rfc2217Transport.h"
#include "serial/transport/TcpTransport.h"
#include "serial/transport/TermiosTransport.h"

namespace vindelor::serial {

namespace {

// MakeTransport treats every kind other than Tcp as Rfc2217, so a new scheme here also needs a
// branch there.
constexpr std::pair<const char*, NetworkKind> kSchemes[] = {{"tcp://", NetworkKind::Tcp},
                                                            {"rfc2217://", NetworkKind::Rfc2217}};

// The size test runs first so std::equal never reads past the end of text. The cast to unsigned
// char keeps tolower defined for bytes above 0x7F.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

[[noreturn]] void BadName(const std::string& name, const std::string& why) {
    throw TSerErr(TSerErr::Open, "Error opening port",
                  (name + ": " + why + " (a network port is tcp://HOST:PORT or rfc2217://HOST:PORT)").c_str());
}

}  // namespace

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    // Rounding up keeps a deadline 0.3 ms away at 1 ms rather than 0, so poll() still waits
    // instead of returning at once.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WriteAllBefore(int fd, const std::uint8_t* p, std::size_t count, std::chrono::steady_clock::time_point deadline,
                    bool socket) {
    while (count > 0) {
        ssize_t n = socket ? ::send(fd, p, count, MSG_NOSIGNAL) : ::write(fd, p, count);
        if (n > 0) {
            p += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The system takes no more for now, so wait until the descriptor can be written, for no
        // longer than the time left.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd {fd, POLLOUT, 0};
            int left = RemainingMs(deadline);
            if (left <= 0) return false;
            int r = ::poll(&pfd, 1, left);
            // A signal during poll() goes round again, and the wait is worked out afresh from the
            // deadline.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            continue;
        }
        // A return of 0, or any errno other than those above, ends the write as a failure.
        return false;
    }
    return true;
}

bool IsNetworkPortName(const std::string& name) {
    return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                       [&](const auto& s) { return StartsWithNoCase(name, s.first); });
}

std::optional<NetworkPort> ParseNetworkPort(const std::string& name) {
    for (const auto& [scheme, kind] : kSchemes) {
        if (!StartsWithNoCase(name, scheme)) continue;
        NetworkPort port {kind, {}, {}, name.substr(std::char_traits<char>::length(scheme))};
        std::string rest = port.address;
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        std::size_t colon;
        // With "[::1]:2000", close is 4, host is "::1" and colon is 5.
        if (!rest.empty() && rest.front() == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string::npos) BadName(name, "the IPv6 address has no closing ]");
            port.host = rest.substr(1, close - 1);
            colon = close + 1;
            if (colon >= rest.size() || rest[colon] != ':') BadName(name, "no port number after the host");
        } else {
            // With "a:b:2000", rfind gives host "a:b", which the next check rejects.
            colon = rest.rfind(':');
            if (colon == std::string::npos) BadName(name, "no port number after the host");
            port.host = rest.substr(0, colon);
            if (port.host.find(':') != std::string::npos) BadName(name, "an IPv6 address goes in brackets, [::1]:2000");
        }
        port.port = rest.substr(colon + 1);
        if (port.host.empty()) BadName(name, "no host");
        // At most five digits, so stoi cannot overflow; "00080" passes as 80, and "0" fails the
        // range test.
        const bool digits = !port.port.empty() && port.port.size() <= 5 &&
                            std::all_of(port.port.begin(), port.port.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (!digits || std::stoi(port.port) < 1 || std::stoi(port.port) > 65535)
            BadName(name, "the port number must be 1 to 65535");
        return port;
    }
    return std::nullopt;
}

std::unique_ptr<Transport> MakeTransport(const std::string& name) {
    // A malformed network name throws here, so it never falls through to being opened as a device
    // file.
    if (const auto port = ParseNetworkPort(name)) {
        if (port->kind == NetworkKind::Tcp) return std::make_unique<TcpTransport>(name, *port);
        return std::make_unique<Rfc2217Transport>(name, *port);
    }
    return std::make_unique<TermiosTransport>();
}

}  // namespace vindelor::serial
