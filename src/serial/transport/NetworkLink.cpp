/*
 * Opens and drives a nonblocking TCP client socket for the network serial transports. connect
 * resolves the host and tries each address in turn against one shared deadline. On success it
 * stores the descriptor, the peer's text form and the measured handshake time, then sets the
 * socket up for prompt sends and keep-alive. read, write, unsent and waitReadable all act on that
 * one descriptor and rely on connect having succeeded. close resets the descriptor to -1, so
 * calling it twice closes nothing twice, and every connect failure becomes a TSerErr through Fail.
 */
#include "serial/transport/NetworkLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "serial/TSerErr.h"
#include "serial/transport/Transport.h"

namespace vindelor::serial {

namespace {

using Clock = std::chrono::steady_clock;

// A server that stops answering (its cabinet switched off, a cable pulled) is noticed after
// about this long of silence plus the probes.
constexpr int kKeepIdleS = 5;
// With 5 s idle, a probe every 2 s and 3 probes, a silent server is given up after about 5 + 2 × 3
// = 11 s.
constexpr int kKeepIntervalS = 2;
constexpr int kKeepProbes = 3;

// Formats an address as host:port, with IPv6 hosts in brackets so their colons stay apart from the
// port's; any family other than IPv6 is read as IPv4.
std::string AddressText(const sockaddr* a) {
    char host[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        std::string text = "[";
        text += host;
        text += "]:";
        text += std::to_string(ntohs(in6->sin6_port));
        return text;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    std::string text = host;
    text += ":";
    text += std::to_string(ntohs(in->sin_port));
    return text;
}

// Every connect failure passes through here, so each detail begins with the user's name for the
// port.
[[noreturn]] void Fail(const std::string& name, const std::string& why) {
    throw TSerErr(TSerErr::Open, "Error opening port", (name + ": " + why).c_str());
}

}  // namespace

// Only printable bytes of the server's text are kept, so control codes or binary greeting bytes
// cannot garble the message; with none left, the quoted part is left out.
std::string PortBusyDetail(const std::string& name, const std::string& serverText) {
    std::string text;
    for (const char c : serverText)
        if (std::isprint(static_cast<unsigned char>(c))) text += c;
    return name + ": port busy: the server closed the connection at once" +
           (text.empty() ? std::string() : " (\"" + text + "\")") + "; another program is using the port";
}

void NetworkLink::connect(const std::string& name, const std::string& host, const std::string& port) {
    // Closing first lets the address loop below use fd_ < 0 as its "not connected yet" test.
    close();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes getaddrinfo take the port only as a number, never a service name;
    // AI_ADDRCONFIG skips families the host has no configured address for.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
        Fail(name, std::string("cannot find the host ") + host + ": " + ::gai_strerror(e));
    std::string why = "no address";
    // One deadline covers all addresses, so a host with several unreachable addresses still fails
    // within kConnectTimeoutMs in total; a later address gets only the time earlier ones left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        // The handshake is timed per attempt, so time spent on failed addresses is not counted in
        // it.
        const auto start = Clock::now();
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        int err = r == 0 ? 0 : errno;
        // On a nonblocking socket connect normally returns EINPROGRESS; writability then marks
        // completion, and SO_ERROR tells whether the connection succeeded.
        if (r != 0 && err == EINPROGRESS) {
            pollfd pfd {fd, POLLOUT, 0};
            do {
                r = ::poll(&pfd, 1, RemainingMs(deadline));
            } while (r < 0 && errno == EINTR);
            socklen_t len = sizeof err;
            if (r == 0)
                err = ETIMEDOUT;
            else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        // why keeps only the last address's failure, and that is what the thrown message reports.
        if (err != 0) {
            why = err == ETIMEDOUT ? "no connection within " + std::to_string(kConnectTimeoutMs / 1000) + " s"
                                   : std::string(std::strerror(err));
            ::close(fd);
            continue;
        }
        handshake_ = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        fd_ = fd;
        peer_ = AddressText(a->ai_addr);
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) Fail(name, why);

    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    // tcpi_rtt is the kernel's smoothed round trip in microseconds. The larger of it and the
    // measured handshake is kept, so waits scaled by handshake() are not too short.
    tcp_info info {};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0)
        handshake_ = std::max(handshake_, std::chrono::microseconds(info.tcpi_rtt));
}

void NetworkLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// A recv of 0 bytes means the peer closed. EAGAIN means nothing is queued and gives 0. Errors
// meaning the peer or the path is gone map to kHungUp, and any other error to kFailed.
std::ptrdiff_t NetworkLink::read(std::uint8_t* p, std::size_t n) {
    ssize_t got;
    do {
        got = ::recv(fd_, p, n, 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return got;
    if (got == 0) return Transport::kHungUp;  // the server closed the connection
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == ECONNRESET || errno == ETIMEDOUT || errno == EPIPE || errno == EHOSTUNREACH ||
        errno == ENETUNREACH)
        return Transport::kHungUp;
    return Transport::kFailed;
}

bool NetworkLink::write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
    return WriteAllBefore(fd_, p, n, deadline, true);
}

// SIOCOUTQNSD counts queued bytes not sent yet, not bytes sent but unacknowledged. A failing ioctl
// gives nullopt, and a negative count is clamped to 0.
std::optional<std::size_t> NetworkLink::unsent() {
    int n = 0;
    if (::ioctl(fd_, SIOCOUTQNSD, &n) != 0) return std::nullopt;
    return static_cast<std::size_t>(std::max(n, 0));
}

// EINTR restarts the poll with whatever time is left before deadline. A timeout or any other error
// returns false.
bool NetworkLink::waitReadable(Clock::time_point deadline) {
    pollfd pfd {fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&pfd, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

}  // namespace vindelor::serial
