#include "serial/transport/TermiosTransport.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "serial/DeviceIdentity.h"
#include "serial/TSerCom.h"
#include "serial/TSerErr.h"

namespace vindelor::serial {

namespace {

bool BaudConstant(std::uint32_t rate, speed_t& out) {
    static constexpr std::pair<std::uint32_t, speed_t> kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000},
    };
    for (const auto& [r, c] : kRates) {
        if (r == rate) {
            out = c;
            return true;
        }
    }
    return false;
}

}  // namespace

void TermiosTransport::open(const std::string& path, std::uint32_t rate) {
    close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw TSerErr(TSerErr::Open, "Error opening port", OpenFailureDetail(path, errno).c_str());
    // Not shared: TIOCEXCL keeps other openers out (except the super-user), the lock keeps out
    // a second copy of this tool even when it runs as root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        throw TSerErr(TSerErr::Open, "Error opening port", OpenFailureDetail(path, err).c_str());
    }

    // The driver's queue sizes are fixed on this platform; there is nothing to set up.
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        int err = errno;
        ::close(fd);
        throw TSerErr(TSerErr::Open, "Error opening port (DCB Get)", OpenFailureDetail(path, err).c_str());
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    try {
        setRate(rate);
    } catch (...) {
        close();
        throw;
    }

    // USB adapters hold received bytes for up to 16 ms unless asked not to.
    serial_struct ss {};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &ss);
    }

    // A fresh port starts with empty queues: bytes sent before the open are not a reply, and
    // bytes of ours still queued are gone.
    ::tcflush(fd, TCIOFLUSH);

    // The device file the descriptor reached, exact even when a link moved since the open.
    std::error_code ec;
    node_ = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    if (ec) node_ = ResolveDevice(path, {}).node;
}

void TermiosTransport::setRate(std::uint32_t rate) {
    termios tio {};
    speed_t speed {};
    if (::tcgetattr(fd_, &tio) != 0 || !BaudConstant(rate, speed))
        throw TSerErr(TSerErr::Open, "Error setting port parameters (SetCommState)");
    ::cfmakeraw(&tio);
    // cfmakeraw leaves software flow control on input (IXOFF) and a few other input flags as
    // they were: the driver would then insert or swallow XON/XOFF bytes in binary traffic.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | IGNPAR | PARMRK |
                                          INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &tio) != 0)
        throw TSerErr(TSerErr::Open, "Error setting port parameters (SetCommState)");

    // RTS high only while sending, for RS-485 adapters whose direction follows RTS. Drivers
    // without RS-485 support (pseudo-terminals, adapters that switch by themselves) are fine.
    serial_rs485 rs485 {};
    if (::ioctl(fd_, TIOCGRS485, &rs485) == 0) {
        rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs485.flags &= ~static_cast<std::uint32_t>(SER_RS485_RTS_AFTER_SEND);
        ::ioctl(fd_, TIOCSRS485, &rs485);
    }
}

void TermiosTransport::close() {
    if (fd_ < 0) return;
    // The exclusive flag belongs to the terminal, not to this descriptor: left set, it would
    // keep every later open by a normal user out while any other descriptor of the terminal
    // stays open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

std::ptrdiff_t TermiosTransport::read(std::uint8_t* p, std::size_t n) {
    ssize_t got;
    do {
        got = ::read(fd_, p, n);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got < 0) return errno == EIO ? kHungUp : kFailed;
    // With no minimum count a terminal read returns nothing both when the queue is empty and
    // when the line hung up (unplugged adapter, closed pseudo-terminal): ask which.
    pollfd pfd {fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&pfd, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r >= 0 && (pfd.revents & POLLHUP)) return kHungUp;
    if (r < 0 || (pfd.revents & (POLLERR | POLLNVAL))) return kFailed;
    return 0;
}

bool TermiosTransport::write(const std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
    return WriteAllBefore(fd_, p, n, deadline);
}

std::optional<std::size_t> TermiosTransport::unsent() {
    int n = 0;
    if (::ioctl(fd_, TIOCOUTQ, &n) != 0) return std::nullopt;
    return static_cast<std::size_t>(std::max(n, 0));
}

}  // namespace vindelor::serial
