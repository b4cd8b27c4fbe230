/*
 * Runs a DeviceModel on the master side of a pseudo-terminal from one background thread, which
 * sleeps in ppoll on the master and on a self-pipe. Public setters and queries take the mutex, and
 * those that change timing then write to the pipe so the thread reconsiders its deadlines; only
 * the thread writes to the master. Tool bytes read off the master reach the model at once, or are
 * queued in input_ with arrival times when input is paced. Model replies pass through the optional
 * FaultInjector and the per-index faults into output_, where each byte carries the time it is due,
 * laid end to end on nextSlot_. Each pass under the mutex closes a requested hang-up, delivers due
 * input, releases due scheduled output, writes due bytes and takes the nearest deadline as the
 * poll timeout, notifying changed_ for the waiting calls.
 */
#include "sim/SimPort.h"

#include "serial/LineTime.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vindelor::sim {

namespace {
// The most bytes one read takes off the master; a longer burst is read over several passes, each
// chunk timed from its own read.
constexpr std::size_t kReadChunk = 256;
// Bytes of paced input that may be on their way to the device at once: a driver's and an
// adapter's buffers.
constexpr std::size_t kInFlightLimit = 4096;

// The line time of one byte at rate, as serial::LineTime gives it for a count of one; callers pass
// only positive rates here.
std::chrono::nanoseconds ByteTime(int rate) {
    return serial::LineTime(1, static_cast<std::uint32_t>(rate));
}

// Maps a termios speed constant to its baud rate. Speeds outside the table, such as B0, anything
// below 1200 or above 921600, give 0, which callers take as an unknown tool rate.
int SpeedToBaud(speed_t speed) {
    static constexpr std::pair<speed_t, int> kSpeeds[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& [s, b] : kSpeeds)
        if (s == speed) return b;
    return 0;
}
}  // namespace

// Both pipe ends are nonblocking, so wake never blocks and the drain loop in run stops once the
// pipe is empty. The thread starts in the body, after every member is built; if pipe2 fails no
// thread exists and the constructor throws.
SimPort::SimPort(std::shared_ptr<DeviceModel> model) : model_(std::move(model)) {
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
    thread_ = std::thread([this] { run(); });
}

// stop_ is set under the mutex and the pipe written so that even a ppoll with no timeout returns;
// run sees stop_ on its next pass. The pipe closes only after join, so the thread never polls a
// closed descriptor.
SimPort::~SimPort() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    thread_.join();
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

// If the pipe is full the write fails, but the unread bytes already wake the thread, so the result
// is ignored.
void SimPort::wake() {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(wakeFds_[1], &c, 1);
}

void SimPort::setBaudRate(int baud) {
    std::lock_guard lock(mutex_);
    baud_ = baud;
}

void SimPort::setPaceInput(bool on) {
    std::lock_guard lock(mutex_);
    paceInput_ = on;
}

int SimPort::toolBaudRate() const {
    // On a pseudo-terminal the master reports the settings of the slave, the tool's end.
    termios tio {};
    const int master = pty_.masterFd();
    // A closed master after a hang-up, or a failed tcgetattr, gives 0.
    if (master < 0 || ::tcgetattr(master, &tio) != 0) return 0;
    return SpeedToBaud(::cfgetospeed(&tio));
}

// Called with the mutex held.
int SimPort::rateLocked() const {
    // Worked cases: baud_ -1 with a model rate of 57600 gives 57600, and with none the tool's rate
    // (0 if unknown); baud_ 0 or another negative gives 0, unpaced; baud_ 9600 with a model rate
    // of 19200 gives 19200, and with none 9600.
    if (baud_ == kToolRate) {
        const int own = model_->lineRate();
        return own > 0 ? own : toolBaudRate();
    }
    if (baud_ <= 0) return 0;
    const int own = model_->lineRate();
    return own > 0 ? own : baud_;
}

// Called with the mutex held.
int SimPort::inputRateLocked() const {
    // A model that paces its own input is paced at its lineRate whatever setPaceInput says; a
    // lineRate of 0 then leaves input unpaced.
    if (model_->pacesInput()) return model_->lineRate();
    return paceInput_ ? rateLocked() : 0;
}

void SimPort::setResponseDelayMs(int ms) {
    std::lock_guard lock(mutex_);
    responseDelayMs_ = ms;
}

void SimPort::dropOutputByte(std::size_t index) {
    std::lock_guard lock(mutex_);
    // One fault per index: a later call for the same index replaces the earlier one of any kind.
    // An index already passed by outputIndex_ matches again only after resetFaults.
    faults_[index] = {Fault::Drop, 0};
}

void SimPort::corruptOutputByte(std::size_t index, std::uint8_t xorMask) {
    std::lock_guard lock(mutex_);
    faults_[index] = {Fault::Corrupt, xorMask};
}

void SimPort::delayOutputByte(std::size_t index, int ms) {
    std::lock_guard lock(mutex_);
    faults_[index] = {Fault::Delay, ms};
}

void SimPort::dropInputByte(std::size_t index) {
    std::lock_guard lock(mutex_);
    // Matched against inputIndex_, which counts every byte handed to deliverLocked, including
    // garbled ones.
    lostInput_.insert(index);
}

// Both counters return to 0, so later indices count from the next byte sent or received.
void SimPort::resetFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    outputIndex_ = 0;
    lostInput_.clear();
    inputIndex_ = 0;
}

void SimPort::setFaults(const FaultSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        // Settings with no fault remove the injector, so replies pass unchanged; replacing it
        // discards whatever the old one held back.
        injector_ = settings.any() ? std::make_unique<FaultInjector>(settings) : nullptr;
        // An absolute time: unplugSeconds 2.5 set at t gives t + 2.5 s; 0 or less never unplugs.
        unplugAt_ = settings.unplugSeconds > 0
                        ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(settings.unplugSeconds))
                        : Clock::time_point::max();
    }
    // Wakes run so its poll timeout takes the new unplug time into account.
    wake();
}

bool SimPort::hungUp() const {
    std::lock_guard lock(mutex_);
    return pty_.masterFd() < 0;
}

// Injected bytes take the same path as replies: they get output indices, pass the injector and
// queue behind what is already on the line.
void SimPort::inject(const std::vector<std::uint8_t>& bytes) {
    {
        std::lock_guard lock(mutex_);
        queueOutput(bytes, 0);
    }
    wake();
}

std::vector<std::uint8_t> SimPort::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void SimPort::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

std::size_t SimPort::garbledBytes() const {
    std::lock_guard lock(mutex_);
    return garbled_;
}

std::size_t SimPort::nextOutputIndex() const {
    std::lock_guard lock(mutex_);
    return outputIndex_;
}

// The predicate is checked first, so a count already reached returns true at once. received_ also
// counts bytes lost or garbled on the way to the device.
bool SimPort::waitReceived(std::size_t n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return received_.size() >= n; });
}

// run notifies at the end of each pass that leaves output_ empty; output discarded by a hang-up
// counts as drained.
bool SimPort::waitOutputDrained(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return output_.empty(); });
}

// The lock is dropped around wake, then the call blocks with no time-out until run has closed the
// master or stop_ is set.
void SimPort::hangUp() {
    std::unique_lock lock(mutex_);
    hangUpRequested_ = true;
    lock.unlock();
    wake();
    lock.lock();
    changed_.wait(lock, [&] { return pty_.masterFd() < 0 || stop_; });
}

// Called with the mutex held.
void SimPort::queueOutput(const std::vector<std::uint8_t>& reply, int extraDelayMs) {
    // Without an injector the reply is one piece with no delay, gap or offset of its own.
    if (!injector_) {
        queuePlanLocked(OutputPlan {0, {{reply, 0, 0}}}, extraDelayMs);
        return;
    }
    const OutputPlan plan = injector_->onOutput(reply);
    // No pieces: held back until the tool's next byte (see deliverLocked).
    if (!plan.pieces.empty()) queuePlanLocked(plan, extraDelayMs);
}

// Called with the mutex held.
void SimPort::queuePlanLocked(const OutputPlan& plan, int extraDelayMs) {
    const auto now = Clock::now();
    const int rate = rateLocked();
    // With rate 0 a byte takes no line time, so a reply's bytes are due as soon as its delays
    // allow.
    const auto byteTime = rate > 0 ? ByteTime(rate) : std::chrono::nanoseconds(0);
    // An idle line does not catch up: a slot in the past moves to now, so a reply after silence
    // starts now instead of bursting out. A slot in the future means earlier output is still
    // going, and this plan follows it.
    if (nextSlot_ < now) nextSlot_ = now;
    nextSlot_ += std::chrono::milliseconds(extraDelayMs + plan.delayMs);
    // Worked example: now 0, extraDelayMs 5, plan delay 0, 1 ms per byte. A first piece of 3 bytes
    // is due at 6, 7 and 8 ms; a second piece with startMs 20 and gapMs 0 begins at 25 (start 5
    // plus 20), since the line was already free at 8.
    const auto start = nextSlot_;
    for (const OutputPiece& piece : plan.pieces) {
        nextSlot_ = std::max(nextSlot_ + std::chrono::milliseconds(piece.gapMs),
                             start + std::chrono::milliseconds(piece.startMs));
        for (std::uint8_t b : piece.bytes) {
            // The index advances for every byte, dropped ones too, so indices follow the bytes of
            // the plan as produced.
            std::size_t index = outputIndex_++;
            auto fault = faults_.find(index);
            if (fault != faults_.end()) {
                // A dropped byte takes no line time; the next byte takes its slot.
                if (fault->second.kind == Fault::Drop) continue;
                if (fault->second.kind == Fault::Corrupt)
                    b = static_cast<std::uint8_t>(b ^ fault->second.value);
                // The delay moves this byte and every later one, since nextSlot_ carries on from
                // here.
                if (fault->second.kind == Fault::Delay)
                    nextSlot_ += std::chrono::milliseconds(fault->second.value);
            }
            // The byte leaves when its slot starts and has arrived when the slot ends.
            nextSlot_ += byteTime;
            output_.push_back({b, nextSlot_});
        }
    }
}

// Called with the mutex held.
void SimPort::deliverLocked(std::uint8_t b, Clock::time_point at, int toolRate, std::vector<std::uint8_t>& reply) {
    // The model is told the tool's rate with every byte, even one that is lost or garbled below.
    model_->onToolRate(toolRate);
    received_.push_back(b);
    // A listed index is removed when matched, so each dropInputByte call loses one byte.
    if (lostInput_.erase(inputIndex_++) > 0) return;
    const int deviceRate = model_->lineRate();
    // Only counted when both rates are known: tool 9600 against a device at 57600 is garbled
    // unless the model hears garbled bytes itself, and a tool rate of 0 passes this check.
    if (deviceRate > 0 && toolRate > 0 && deviceRate != toolRate && !model_->hearsGarbled()) {
        ++garbled_;
        return;
    }
    if (injector_) {
        const auto heard = injector_->onInput(b);
        // The injector may swallow the byte or hand back a different one.
        if (!heard) return;
        b = *heard;
        // A reply held past its time comes now, ahead of the answer to this byte.
        if (const auto held = injector_->takeHeld()) queuePlanLocked(*held, 0);
    }
    // reply is the caller's buffer, reused from byte to byte.
    reply.clear();
    model_->onByte(b, at, reply);
    if (!reply.empty()) queueOutput(reply, responseDelayMs_);
    // A meanwhile part is timed from now and joins the line only when due, whatever is queued
    // then; any other part is queued at once behind this reply, its delay added after what is
    // already on the line.
    for (auto& later : model_->takeLaterOutput()) {
        if (later.meanwhile)
            scheduled_.emplace(Clock::now() + std::chrono::milliseconds(later.delayMs + responseDelayMs_),
                               std::move(later.bytes));
        else
            queueOutput(later.bytes, later.delayMs + responseDelayMs_);
    }
}

void SimPort::run() {
    std::vector<std::uint8_t> reply;
    for (;;) {
        // -1 means no deadline: ppoll then waits only for the pipe or the tool.
        long long timeoutNs = -1;
        int master;
        bool takeInput = true;
        {
            std::unique_lock lock(mutex_);
            if (stop_) return;
            // A driver and an adapter hold only so much: once that much is on its way, the
            // tool's further writes wait in the pseudo-terminal, and its writes block as they
            // would on a port whose line is busy.
            takeInput = input_.size() < kInFlightLimit;
            // The unplug time fires once: it becomes a hang-up request and moves to never.
            if (Clock::now() >= unplugAt_) {
                hangUpRequested_ = true;
                unplugAt_ = Clock::time_point::max();
            }
            // hangUp() waits on changed_ for this close.
            if (hangUpRequested_ && pty_.masterFd() >= 0) {
                pty_.closeMaster();
                changed_.notify_all();
            }
            master = pty_.masterFd();
            const auto now = Clock::now();
            // The tool's bytes that have arrived by now reach the device in order.
            bool delivered = false;
            while (!input_.empty() && input_.front().due <= now && master >= 0) {
                const Arriving a = input_.front();
                input_.pop_front();
                // The model is told a.due, the byte's arrival time, not now, so its timing does
                // not depend on when the thread woke.
                deliverLocked(a.byte, a.due, a.toolRate, reply);
                delivered = true;
            }
            // With the master closed, pending input, scheduled output and queued output are
            // discarded, since they have nowhere to go.
            if (master < 0) input_.clear();
            if (delivered) changed_.notify_all();
            while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
                // The key already includes the delay, so none is added; the bytes then queue
                // behind whatever is on the line.
                queueOutput(scheduled_.begin()->second, 0);
                scheduled_.erase(scheduled_.begin());
            }
            if (master < 0) scheduled_.clear();
            // Write every byte that is due in one go, as an adapter hands the driver what its
            // buffer gathered: the tool reads bursts, not byte after byte.
            while (!output_.empty() && output_.front().due <= now && master >= 0) {
                // At most 1024 due bytes per write; a longer run of due bytes takes several rounds
                // of this loop.
                std::uint8_t due[1024];
                std::size_t count = 0;
                for (; count < sizeof due && count < output_.size() && output_[count].due <= now; ++count)
                    due[count] = output_[count].byte;
                const ssize_t n = ::write(master, due, count);
                // A failed or empty write leaves the bytes queued; the 1 ms wait below retries
                // them.
                if (n <= 0) break;
                output_.erase(output_.begin(), output_.begin() + n);
                if (static_cast<std::size_t>(n) < count) break;  // the pty is full
            }
            if (master < 0) output_.clear();
            // Notifies on every pass that ends with output_ empty, which waitOutputDrained relies
            // on.
            if (output_.empty()) changed_.notify_all();
            if (!output_.empty()) {
                // To the byte's due time, not the next whole millisecond: a paced reply must not
                // come later than its line time says.
                const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(output_.front().due - now);
                // Worked example: the front byte due 2.5 ms ahead gives 2'500'000 ns; anything
                // over a second is cut to one, and the deadlines are looked at again then.
                timeoutNs = std::clamp<long long>(wait.count(), 0, 1'000'000'000);
                if (output_.front().due <= now) timeoutNs = 1'000'000;  // the pty is full: try again soon
            }
            // The unplug deadline is not capped at a second.
            if (unplugAt_ != Clock::time_point::max()) {
                const auto untilUnplug =
                    std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(unplugAt_ - now).count());
                timeoutNs = timeoutNs < 0 ? untilUnplug : std::min(timeoutNs, untilUnplug);
            }
            // The earliest paced input and the earliest scheduled output bound the wait too, each
            // capped at a second.
            for (const Clock::time_point due : {input_.empty() ? Clock::time_point::max() : input_.front().due,
                                                scheduled_.empty() ? Clock::time_point::max() : scheduled_.begin()->first}) {
                if (due == Clock::time_point::max()) continue;
                const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
                const long long ns = std::clamp<long long>(wait.count(), 0, 1'000'000'000);
                timeoutNs = timeoutNs < 0 ? ns : std::min(timeoutNs, ns);
            }
        }
        pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {master, POLLIN, 0}};
        // The master is left out when it is closed or input_ is full; the wake pipe is always
        // polled, so setters still reach the thread.
        const nfds_t count = master >= 0 && takeInput ? 2 : 1;
        timespec ts {timeoutNs / 1'000'000'000, timeoutNs % 1'000'000'000};
        int r = ::ppoll(fds, count, timeoutNs < 0 ? nullptr : &ts, nullptr);
        // EINTR starts another pass; any other poll error ends the thread, after which no input or
        // output is handled.
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            char sink[64];
            // The nonblocking pipe is read until empty, so several wakes make one pass.
            while (::read(wakeFds_[0], sink, sizeof sink) > 0) {
            }
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            std::uint8_t buf[kReadChunk];
            // The tool's rate is read before the bytes and stored with each, so a later change of
            // rate does not alter bytes already read.
            const int toolRate = toolBaudRate();
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                const auto at = Clock::now();
                std::lock_guard lock(mutex_);
                const int rate = inputRateLocked();
                if (rate > 0) {
                    // On the line one after the other at the tool's rate, from now or from the
                    // end of the bytes still on their way.
                    const auto byteTime = ByteTime(toolRate > 0 ? toolRate : rate);
                    // Worked example: three bytes read at t, with inputSlot_ behind t, are due at
                    // t+b, t+2b and t+3b for byte time b; a chunk read before those are delivered
                    // lines up after t+3b.
                    if (inputSlot_ < at) inputSlot_ = at;
                    for (ssize_t i = 0; i < n; ++i) {
                        inputSlot_ += byteTime;
                        input_.push_back({buf[i], inputSlot_, toolRate});
                    }
                } else {
                    // Unpaced, every byte reaches the model at once, stamped with the read time.
                    for (ssize_t i = 0; i < n; ++i) deliverLocked(buf[i], at, toolRate, reply);
                    changed_.notify_all();
                }
            }
        }
    }
}

}  // namespace vindelor::sim
