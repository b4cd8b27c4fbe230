/*
 * Carries every byte between the tool and one line through a Transport chosen from the port's
 * name. Open resolves the device, records its identity on the first success and resets the rings.
 * Reads hand out bytes from a chunk buffer that one transport read refills; waits block in ppoll
 * on the port's descriptor and, when asked, on an eventfd that WakeReader writes. Each write goes
 * to the traffic tap first, then advances lineFreeNs_, the earliest time the line can be idle,
 * which WaitSent sleeps to. The receive and transmit rings hold the block transfers.
 */
#include "serial/TSerCom.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/DeviceIdentity.h"
#include "serial/LineTime.h"
#include "serial/PortNames.h"
#include "serial/transport/Transport.h"

namespace vindelor::serial {

namespace {

using Clock = std::chrono::steady_clock;

// A write may take as long as the bytes need on the line, twice over, plus this much.
constexpr int kWriteSlackMs = 1000;

}  // namespace

// An empty path means the port number stands for no device, and err is then ignored; permission
// errors add setup advice and a busy port names another user of it.
std::string OpenFailureDetail(const std::string& path, int err) {
    if (path.empty()) return "No device is known for this port number.";
    std::string detail = path + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM)
        detail += ". Either install the vindelor package, whose udev rule opens USB serial adapters (ttyUSB, "
                  "ttyACM) to the logged-in user (then replug the adapter), or add your user to the dialout "
                  "group (sudo usermod -aG dialout $USER) and log in again.";
    else if (err == EBUSY || err == EWOULDBLOCK)
        detail += ". Another program is using the port.";
    return detail;
}

// Both rings start zeroed. The eventfd is non-blocking, so WakeReader and the drain in
// WaitReadable never block; if it cannot be created, wakeFd_ is -1 and no wait is wakeable.
TSerCom::TSerCom(int portNumber, int baudRate, int bufferSize)
    : PortNumber(portNumber),
      BaudRate(static_cast<std::uint32_t>(baudRate)),
      BufferSize(static_cast<std::uint32_t>(bufferSize)),
      ReceiveRing(new std::uint8_t[kRingSize]()),
      TransmitRing(new std::uint8_t[kRingSize]()),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TSerCom::TSerCom(std::string devicePath, int baudRate, int bufferSize)
    : TSerCom(0, baudRate, bufferSize) {
    // Set after delegation so NamedDevicePath uses this path instead of port 0.
    devicePath_ = std::move(devicePath);
}

TSerCom::~TSerCom() {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string TSerCom::NamedDevicePath() const {
    // A numbered port is looked up and one level of link is followed, so a by-id link yields its
    // target.
    return devicePath_.empty() ? LinkTarget(DevicePathForPort(PortNumber)) : devicePath_;
}

std::string TSerCom::ResolvedDevicePath() const {
    return identity_.known() ? identity_.reopenPath() : NamedDevicePath();
}

std::string TSerCom::DeviceText() const {
    return identity_.known() ? serial::DeviceText(identity_) : ResolvedDevicePath();
}

void TSerCom::Open() {
    // Close first, so opening an open port drops the old transport; the port-number limit applies
    // only to numbered ports.
    Close();
    if (devicePath_.empty() && PortNumber > kMaxPortNumber)
        throw TSerErr(TSerErr::Open, "Invalid port number");

    const std::string named = NamedDevicePath();
    // Once opened, the port is that device. Without a stable name the device is known by its
    // path alone, so a port number or link that names another path now names another device:
    // it is not opened, not even to look.
    if (identity_.known() && identity_.stable.empty() && named != identity_.path)
        throw TSerErr(TSerErr::Open, "Error opening port",
                      (identity_.path + ", the device this port was opened as, is not back (the port now names " +
                       (named.empty() ? std::string("no device") : named) + ")")
                          .c_str());
    // After the first success the stable name is opened when there is one, e.g. a by-id link, even
    // if the kernel gave the adapter another ttyUSB number this time.
    const std::string path = identity_.known() ? identity_.reopenPath() : named;
    if (path.empty())
        throw TSerErr(TSerErr::Open, "Error opening port", OpenFailureDetail(path, 0).c_str());
    auto transport = MakeTransport(path);
    // If open throws, transport_ is still empty from the Close above and IsOpen stays false.
    transport->open(path, BaudRate);
    transport_ = std::move(transport);
    Handle = transport_->fd();
    DropReadBuffer();
    // Resetting to now keeps WaitSent from waiting on bytes of an earlier connection.
    lineFreeNs_ = Clock::now().time_since_epoch().count();
    NoteDevice(path);
    IsOpen = true;
    hangUpTold_ = false;
    TapEvent("open " + path + " baud " + std::to_string(BaudRate));
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleAfterOpenMs));
    ReceiveCount = 0;
    TransmitCount = 0;
    ReceiveReadIndex = 0;
    TransmitReadIndex = 0;
    RingSize = kRingSize;
}

void TSerCom::NoteDevice(const std::string& path) {
    if (!identity_.known()) {
        // The path and stable name are fixed at the first opening; only the node is refreshed on
        // later ones.
        identity_.path = path;
        // A network port has no stable name: its address is its name.
        if (!IsNetworkPortName(path)) identity_.stable = StableNameOf(path, transport_->reached(), stableNameFolder_);
    }
    identity_.node = transport_->reached();
}

void TSerCom::Close() {
    if (transport_) {
        // Close can be called repeatedly: only a live transport is closed and reported to the tap,
        // but IsOpen and the chunk buffer are cleared every time.
        transport_->close();
        transport_.reset();
        Handle = -1;
        TapEvent("closed");
    }
    IsOpen = false;
    DropReadBuffer();
}

std::string TSerCom::RateFixedReason() const {
    if (transport_) return transport_->canSetRate() ? std::string() : transport_->rateFixedReason();
    // While closed, a local name needs no probe; a network name builds a transport that is never
    // opened, only asked.
    const std::string name = NamedDevicePath();
    if (!IsNetworkPortName(name)) return {};
    try {
        const auto probe = MakeTransport(name);
        return probe->canSetRate() ? std::string() : probe->rateFixedReason();
    } catch (const TSerErr&) {
        return {};  // a name that does not read fails at opening, saying why
    }
}

std::vector<std::uint8_t> TSerCom::WireBytes(std::span<const std::uint8_t> bytes) const {
    return transport_ ? transport_->wireBytes(bytes) : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::chrono::microseconds TSerCom::LinkDelay() const {
    return transport_ ? transport_->linkDelay() : std::chrono::microseconds {};
}

void TSerCom::SetBaudRate(int rate) {
    if (IsOpen) {
        // BaudRate changes only after setRate returns, so a rate the line rejects leaves the old
        // value.
        transport_->setRate(static_cast<std::uint32_t>(rate));
        BaudRate = static_cast<std::uint32_t>(rate);
        TapEvent("baud " + std::to_string(BaudRate));
    } else {
        BaudRate = static_cast<std::uint32_t>(rate);
    }
}

TSerCom::Waited TSerCom::WaitReadable(std::chrono::nanoseconds timeout, bool wakeable) {
    pollfd pfd[2] = {{Handle, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // With count 1, ppoll ignores the eventfd entry.
    const nfds_t count = wakeable && wakeFd_ >= 0 ? 2 : 1;
    const auto ns = std::max<std::int64_t>(0, timeout.count());
    // A negative timeout becomes zero, so ppoll returns at once; 1.5 s splits into 1 s and
    // 500000000 ns.
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    for (;;) {
        int r = ::ppoll(pfd, count, &ts, nullptr);
        // An interrupted wait restarts with the full timeout again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw TSerErr(TSerErr::Io, "Error reading port");
        // The wake-up is checked first, so it wins even when bytes also wait; the read resets the
        // eventfd counter, so several wakes before a wait end only that one wait.
        if (count == 2 && (pfd[1].revents & POLLIN)) {
            std::uint64_t wakes = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_, &wakes, sizeof wakes);
            return Waited::Woken;
        }
        // A hang-up or error counts as "readable": the read that follows reports it.
        return r > 0 ? Waited::Readable : Waited::TimedOut;
    }
}

void TSerCom::WakeReader() {
    // A wake sent while no wait runs stays pending and ends the next wakeable wait at once.
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

int TSerCom::ReadByte() {
    // Bytes left in the chunk go out first; the transport is read only when the chunk is used up.
    if (readPos_ < readLen_) return readBuffer_[readPos_++];
    if (!IsOpen) throw TSerErr(TSerErr::Io, "Error reading port");
    // One read takes whatever the driver holds; the bytes are handed out from the buffer.
    const std::ptrdiff_t n = transport_->read(readBuffer_.data(), readBuffer_.size());
    if (n > 0) {
        readPos_ = 1;
        readLen_ = static_cast<std::size_t>(n);
        // The tap sees each chunk once, when it is read, not byte by byte as it is handed out.
        Tapped(TrafficTap::Direction::Received, readBuffer_.data(), readLen_);
        return readBuffer_[0];
    }
    // Zero bytes means nothing waits (-1); a negative result throws.
    if (n < 0) ReadFailed(n == Transport::kHungUp);
    return -1;
}

void TSerCom::ReadFailed(bool hangUp) {
    // hangUpTold_ is cleared in Open, so each connection reports its hang-up once.
    if (hangUp && !hangUpTold_) {
        hangUpTold_ = true;
        TapEvent("hang-up");
    }
    throw TSerErr(TSerErr::Io, "Error reading port");
}

int TSerCom::ReadWithin(std::uint32_t ms, bool wakeable) {
    // A 100 ms wait on a link with a 20 ms round trip lasts up to 120 ms. Reading before waiting
    // returns buffered bytes without a poll.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms) + LinkDelay();
    for (;;) {
        int r = ReadByte();
        if (r >= 0) return r;
        int left = RemainingMs(deadline);
        if (left <= 0) return -1;
        // A wake-up ends the wait with -1 even when time is left.
        if (WaitReadable(std::chrono::milliseconds(left), wakeable) == Waited::Woken) return -1;
    }
}

int TSerCom::ReadByteBefore(Clock::time_point deadline) {
    deadline += LinkDelay();
    for (;;) {
        int r = ReadByte();
        if (r >= 0) return r;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return -1;
        WaitReadable(left, false);
    }
}

int TSerCom::ReadByteWithin(std::uint32_t ms) { return ReadWithin(ms, false); }

int TSerCom::ReadByteOrWake(std::uint32_t ms) { return ReadWithin(ms, true); }

int TSerCom::WaitByte(std::uint32_t ms) {
    int r = ReadByteWithin(ms);
    if (r < 0) throw TSerErr(TSerErr::Io, "No Data");
    return r;
}

int TSerCom::DiscardInput() {
    // Whatever the purge leaves, including bytes already in the chunk buffer, is read and counted;
    // errors from ReadByte still throw.
    if (transport_) transport_->purgeInput();
    int dropped = 0;
    while (ReadByte() >= 0) ++dropped;
    return dropped;
}

int TSerCom::ReadByteNow() {
    int r = ReadByte();
    if (r < 0) throw TSerErr(TSerErr::Io, "No Data");
    return r;
}

Clock::time_point TSerCom::WriteDeadline(std::size_t count) const {
    // With a line time of 10 ms the write may take 20 ms plus 1000 ms plus the link delay.
    return Clock::now() + 2 * LineTimeMs(count, BaudRate) + std::chrono::milliseconds(kWriteSlackMs) + LinkDelay();
}

// The tap sees bytes before they go out: a reply may be read (and traced) before a write call
// returns. A write that fails is told to the tap as an event.
void TSerCom::SendChar(std::uint8_t b) {
    if (!IsOpen) throw TSerErr(TSerErr::Io, "Error sending char");
    Tapped(TrafficTap::Direction::Sent, &b, 1);
    const auto start = Clock::now();
    if (!transport_->write(&b, 1, WriteDeadline(1))) {
        TapEvent("write failed");
        throw TSerErr(TSerErr::Io, "Error sending char");
    }
    NoteWritten(1, start);
}

void TSerCom::SendString(const std::uint8_t* p, int count) {
    // A negative count throws even on an open port; zero returns without touching the tap or the
    // line.
    if (count < 0 || !IsOpen) throw TSerErr(TSerErr::Io, "Error sending string");
    if (count == 0) return;
    Tapped(TrafficTap::Direction::Sent, p, static_cast<std::size_t>(count));
    const auto start = Clock::now();
    if (!transport_->write(p, static_cast<std::size_t>(count), WriteDeadline(static_cast<std::size_t>(count)))) {
        TapEvent("write failed");
        throw TSerErr(TSerErr::Io, "Error sending string");
    }
    NoteWritten(static_cast<std::size_t>(count), start);
}

void TSerCom::NoteWritten(std::size_t count, Clock::time_point start) {
    // The bytes cannot start before the write began, nor before the bytes ahead of them have
    // left; the line then takes its time for each. A lower bound of the real end, never later.
    const std::int64_t line = std::chrono::duration_cast<Clock::duration>(LineTime(count, BaudRate)).count();
    const std::int64_t begun = start.time_since_epoch().count();
    std::int64_t free = lineFreeNs_.load();
    // Example: line free at t+5 ms, write begun at t, 2 ms of line time gives t+7 ms; free at t-3
    // ms gives t+2 ms. On failure compare_exchange_weak reloads free, so concurrent senders each
    // add their own time.
    while (!lineFreeNs_.compare_exchange_weak(free, std::max(free, begun) + line)) {
    }
}

bool TSerCom::WaitSent(std::uint32_t slackMs) {
    if (!IsOpen) throw TSerErr(TSerErr::Io, "Error sending string");
    // Sleeps first until the line can have carried everything written, then asks the driver;
    // unsent() returning nothing means the port failed.
    std::this_thread::sleep_until(Clock::time_point(Clock::duration(lineFreeNs_.load())));
    const auto queued = [this] {
        const auto n = transport_->unsent();
        if (!n) throw TSerErr(TSerErr::Io, "Error sending string");
        return *n;
    };
    std::size_t left = queued();
    // The deadline is set once from the first queue size; each round sleeps at least 1 ms.
    const auto deadline = Clock::now() + LineTimeMs(left, BaudRate) + std::chrono::milliseconds(slackMs);
    // Sleeps the line time of what is left each round, so the wait costs no processor time.
    while (left > 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::max(std::chrono::milliseconds(1), LineTimeMs(left, BaudRate)));
        left = queued();
    }
    return true;
}

void TSerCom::EnsureSent(std::uint32_t slackMs) {
    if (!WaitSent(slackMs)) throw TSerErr(TSerErr::Io, "Error sending string");
}

void TSerCom::FillReceiveRing(std::uint32_t n, const std::function<bool()>& abandon) {
    // Only the missing bytes are read: n 10 with 4 already held reads 6.
    if (ReceiveCount >= n) return;
    const std::uint32_t m = n - ReceiveCount;
    if (!IsOpen) throw TSerErr(TSerErr::Io, "Error recving data");
    // The whole read waits at most WaitTimeout, as one overlapped read would.
    std::vector<std::uint8_t> got;
    got.reserve(m);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitTimeout) + LinkDelay();
    while (got.size() < m) {
        int r = ReadByte();
        if (r >= 0) {
            got.push_back(static_cast<std::uint8_t>(r));
            continue;
        }
        int left = RemainingMs(deadline);
        if (left <= 0) break;
        // A wake-up gives up only when abandon agrees; otherwise the loop waits again with the
        // time left.
        if (WaitReadable(std::chrono::milliseconds(left), static_cast<bool>(abandon)) == Waited::Woken &&
            abandon())
            throw TSerErr(TSerErr::Io, "Error recving data");
    }
    // On timeout the bytes read so far are not stored in the ring.
    if (got.size() < m) throw TSerErr(TSerErr::Io, "Error no data");
    // The ring must stay below RingSize: 7990 held plus 10 more in 8000 throws.
    if (ReceiveCount + m >= RingSize) throw TSerErr(TSerErr::Io, "Error buffer overflow sending");
    for (std::uint8_t b : got) {
        // New bytes go after the held ones, wrapping past the end of the array.
        ReceiveRing[(ReceiveReadIndex + ReceiveCount) % RingSize] = b;
        ++ReceiveCount;
    }
}

void TSerCom::FlushTransmitRing() {
    if (TransmitCount == 0) return;
    // Copying in ring order lets a ring that wraps past its end go out in one write.
    std::vector<std::uint8_t> block(TransmitCount);
    for (auto& b : block) {
        b = TransmitRing[TransmitReadIndex];
        TransmitReadIndex = (TransmitReadIndex + 1) % RingSize;
    }
    if (!IsOpen) throw TSerErr(TSerErr::Io, "Error sending data");
    Tapped(TrafficTap::Direction::Sent, block.data(), block.size());
    const auto start = Clock::now();
    if (!transport_->write(block.data(), block.size(), WriteDeadline(block.size()))) {
        TapEvent("write failed");
        throw TSerErr(TSerErr::Io, "Error sending data");
    }
    NoteWritten(block.size(), start);
    // Cleared only after a successful write.
    TransmitCount = 0;
}

int TSerCom::TakeReceivedByte() {
    // -1 when the ring is empty; otherwise the oldest byte, and the read index wraps at RingSize.
    if (ReceiveCount == 0) return -1;
    int b = ReceiveRing[ReceiveReadIndex];
    ReceiveReadIndex = (ReceiveReadIndex + 1) % RingSize;
    --ReceiveCount;
    return b;
}

bool TSerCom::PutTransmitByte(std::uint8_t b) {
    // The ring is full at RingSize bytes; the byte is then not stored.
    if (TransmitCount >= RingSize) return false;
    TransmitRing[(TransmitReadIndex + TransmitCount) % RingSize] = b;
    ++TransmitCount;
    return true;
}

}  // namespace vindelor::serial
