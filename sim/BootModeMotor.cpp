/*
 * Plays a motor in boot mode as a state machine: request() arms a download, resets everything
 * collected and switches the listening rate to the download rate, and each byte handed to onByte
 * moves it through the firmware length, firmware, verdict, 0x55 announce, FPGA length and image,
 * appending any immediate answer to the caller's reply buffer. Answers due later are queued in
 * later_ and drained by takeLaterOutput. Every public method takes mutex_, and the private helpers
 * run only from onByte with that lock already held. Finishing, or a refused configuration start,
 * puts the rate back to the request rate.
 */
#include "sim/BootModeMotor.h"

#include <utility>

namespace vindelor::sim {

namespace {
constexpr std::uint8_t kFpgaAnnounce = 0x55;
}

// Low byte first: 0x12345678 is appended as 78 56 34 12.
void BootModeMotor::AppendWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

int BootModeMotor::lineRate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

std::vector<std::uint8_t> BootModeMotor::request() {
    std::lock_guard lock(mutex_);
    // A fresh request drops any partial download, so a repeated ask starts over from the length
    // word.
    state_ = State::FirmwareLength;
    word_.clear();
    firmware_.clear();
    fpga_.clear();
    sum_ = 0;
    verdict_ = -1;
    finished_ = false;
    later_.clear();
    askedAt_ = Clock::now();
    // The request leaves at the request rate; the motor listens at the download rate from here.
    rate_ = kDownloadRate;
    return {'f', 'f', 'f'};
}

bool BootModeMotor::shouldAsk() const {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    // Only a request with not a single length byte after kAskAgainMs counts as unanswered; once
    // any byte has come, the motor waits for the rest.
    const bool unanswered = state_ == State::FirmwareLength && word_.empty() &&
                            Clock::now() - askedAt_ > std::chrono::milliseconds(kAskAgainMs);
    return state_ == State::Idle || unanswered;
}

bool BootModeMotor::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void BootModeMotor::setSumOffset(std::uint32_t offset) {
    std::lock_guard lock(mutex_);
    sumOffset_ = offset;
}

void BootModeMotor::setStartAnswer(int answer) {
    std::lock_guard lock(mutex_);
    startAnswer_ = answer;
}

std::vector<std::uint8_t> BootModeMotor::firmware() const {
    std::lock_guard lock(mutex_);
    return firmware_;
}

std::vector<std::uint8_t> BootModeMotor::fpga() const {
    std::lock_guard lock(mutex_);
    return fpga_;
}

std::uint32_t BootModeMotor::announcedFirmware() const {
    std::lock_guard lock(mutex_);
    return firmwareLength_;
}

std::uint32_t BootModeMotor::announcedFpga() const {
    std::lock_guard lock(mutex_);
    return fpgaLength_;
}

int BootModeMotor::verdict() const {
    std::lock_guard lock(mutex_);
    return verdict_;
}

void BootModeMotor::afterFirmware(std::vector<std::uint8_t>& reply) {
    // The sum wraps modulo 2^32; the offset is added on top of it to fake a wrong sum.
    AppendWord(reply, sum_ + sumOffset_);
    state_ = State::Verdict;
}

std::vector<DeviceModel::LaterOutput> BootModeMotor::takeLaterOutput() {
    std::lock_guard lock(mutex_);
    // Leaves later_ empty, so each queued answer is handed out once.
    return std::exchange(later_, {});
}

void BootModeMotor::afterFpgaLength(Clock::time_point at, std::vector<std::uint8_t>& reply) {
    // With no FPGA image there is no start answer: the final byte goes out at once.
    if (fpgaLength_ == 0) {
        finish(reply);
        return;
    }
    if (startAnswer_ < 0) {
        // Configuration never started: the motor gives up on this download.
        state_ = State::Idle;
        rate_ = kRequestRate;
        return;
    }
    // The answer leaves once the configuration has started; the image is read from when it
    // has gone out.
    later_.push_back({kConfigStartMs, {static_cast<std::uint8_t>(startAnswer_)}});
    // One byte takes 10 bits, so 10,000,000 / 57600 gives 173 µs in integer microseconds; image
    // bytes count from 1.173 ms after the length word's last byte.
    imageFrom_ = at + std::chrono::milliseconds(kConfigStartMs) +
                 std::chrono::microseconds(10'000'000 / kDownloadRate);
    // A non-zero start answer is still sent, but the motor drops the download and listens at the
    // request rate again.
    if (startAnswer_ != 0) {
        state_ = State::Idle;
        rate_ = kRequestRate;
        return;
    }
    state_ = State::Fpga;
}

void BootModeMotor::finish(std::vector<std::uint8_t>& reply) {
    reply.push_back(kFinalByte);
    state_ = State::Done;
    finished_ = true;
    rate_ = kRequestRate;
}

void BootModeMotor::onByte(std::uint8_t b, Clock::time_point at, std::vector<std::uint8_t>& reply) {
    std::lock_guard lock(mutex_);
    switch (state_) {
        case State::Idle:
        case State::Done:
            return;
        case State::FirmwareLength:
        case State::FpgaLength: {
            word_.push_back(b);
            if (word_.size() < 4) return;
            // The top byte is cast first so that shifting it by 24 stays unsigned instead of going
            // through int.
            const std::uint32_t v = word_[0] | word_[1] << 8 | word_[2] << 16 | static_cast<std::uint32_t>(word_[3]) << 24;
            word_.clear();
            if (state_ == State::FirmwareLength) {
                firmwareLength_ = v;
                state_ = State::Firmware;
                // A length of 0 is answered with the sum at once (0 plus the offset), since no
                // firmware byte will ever reach the size check.
                if (v == 0) afterFirmware(reply);
            } else {
                fpgaLength_ = v;
                afterFpgaLength(at, reply);
            }
            return;
        }
        case State::Firmware:
            firmware_.push_back(b);
            sum_ += b;
            if (firmware_.size() == firmwareLength_) afterFirmware(reply);
            return;
        case State::Verdict:
            // Any value is recorded; the motor moves on whether or not it is 0x33.
            verdict_ = b;
            state_ = State::Announce;
            return;
        case State::Announce:
            // Bytes other than 0x55 are ignored while waiting for the announce.
            if (b == kFpgaAnnounce) state_ = State::FpgaLength;
            return;
        case State::Fpga:
            // Bytes that come too early are dropped without counting toward the image length.
            if (at < imageFrom_) return;
            fpga_.push_back(b);
            if (fpga_.size() == fpgaLength_) finish(reply);
            return;
    }
}

}  // namespace vindelor::sim
