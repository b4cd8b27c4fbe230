/*
 * Turns the payloads of sample replies into scaled rows, keeps them for a CSV export, and paces
 * and filters the requests that produce them. sampleRaw takes each channel's bytes and
 * sampleNumber scales them by type; ScopeRecording::makeRow applies both per channel, using the
 * names and types that ScopeChannelsFor looks up from the selector values. SampleLoop keeps one
 * request out at a time: sent arms a deadline, replied clears it and records the round trip, and a
 * send while still waiting counts a timeout and marks a gap. AloneRows takes the receive thread's
 * counts at each send and holds each row until the following window proves quiet too.
 */
#include "registers/Scope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

#include "registers/ValueType.h"
#include "util/Number.h"
#include "util/Text.h"

namespace vindelor::registers {

std::uint32_t sampleRaw(std::span<const std::uint8_t> data, int channel, int type, int wordsPerRegister) {
    // The stride is per channel, not per type: with two words per register, channel 2 starts at
    // byte 8 and a two-word type reads bytes 8 to 11.
    const std::size_t offset = static_cast<std::size_t>(channel) * 2 * static_cast<std::size_t>(wordsPerRegister);
    const std::size_t width = TypeWords(type) >= 2 ? 4 : 2;
    std::uint32_t raw = 0;
    for (std::size_t b = 0; b < width && offset + b < data.size(); ++b)
        raw |= static_cast<std::uint32_t>(data[offset + b]) << (8 * b);
    return raw;
}

double sampleNumber(int type, std::uint32_t raw) {
    // Both views come from the same bits: raw 0xFFFF is -1 as s16, so Fixed4 gives -1/4096, while
    // Uint16 gives 65535.
    const auto s16 = static_cast<std::int16_t>(raw & 0xFFFF);
    const auto s32 = static_cast<std::int32_t>(raw);
    switch (type) {
        case Int16: return s16;
        case Uint16: case Version: return raw & 0xFFFF;
        case Int32: return s32;
        case Uint32: return raw;
        case Fixed4: return s16 / 4096.0;
        case Fixed8: return s16 / 256.0;
        case Fixed16: return s32 / 65536.0;
        case Fixed24: return s32 / 256.0;
        // Type 0 and any unknown type give NaN, which ScopeNumber turns into an empty CSV field.
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

std::array<ScopeChannel, kScopeChannels> ScopeChannelsFor(const Definitions& defs,
                                                         const std::array<std::uint32_t, kScopeChannels>& selectors) {
    std::array<ScopeChannel, kScopeChannels> out;
    for (int c = 0; c < kScopeChannels; ++c) {
        auto& ch = out[static_cast<std::size_t>(c)];
        // The default name stays when the selector names no register; the type then stays 0, so
        // that channel's samples read as NaN.
        ch.name = std::to_string(c + 1);
        const int j = defs.findRegisterIndex(static_cast<int>(selectors[static_cast<std::size_t>(c)] & 0xFFFF));
        if (j < 0) continue;
        const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(j)];
        ch.name = util::TrimRight(def.name);
        ch.type = def.type;
    }
    return out;
}

ScopeRow ScopeRecording::makeRow(double seconds, std::span<const std::uint8_t> payload) const {
    ScopeRow row;
    row.seconds = seconds;
    for (int c = 0; c < kScopeChannels; ++c) {
        const int type = channels[static_cast<std::size_t>(c)].type;
        // The channel's type decides both how many bytes are read and how they are scaled.
        row.values[static_cast<std::size_t>(c)] = sampleNumber(type, sampleRaw(payload, c, type, wordsPerRegister));
    }
    return row;
}

const ScopeRow& ScopeRecording::addRow(double seconds, std::span<const std::uint8_t> payload) {
    return addRow(makeRow(seconds, payload));
}

const ScopeRow& ScopeRecording::addRow(const ScopeRow& row) {
    rows_.push_back(row);
    // The returned reference lasts only until the next addRow, whose push_back may reallocate
    // rows_.
    return rows_.back();
}

double ScopeRecording::rate() const {
    if (rows_.size() < 2) return 0;
    const double span = rows_.back().seconds - rows_.front().seconds;
    // For example, 11 rows from 0 s to 2 s give 10 / 2 = 5 rows per second; equal timestamps give
    // 0 rather than a division by zero.
    return span > 0 ? static_cast<double>(rows_.size() - 1) / span : 0;
}

std::string ScopeNumber(double value) {
    if (std::isnan(value)) return {};
    return util::ShortestText(value);
}

namespace {

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote is doubled inside the quoted field: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void ScopeRecording::writeCsvHeader(std::ostream& out) const {
    out << "time_s";
    for (const auto& ch : channels) out << ',' << CsvField(ch.name);
    out << '\n';
}

void ScopeRecording::writeCsvRow(std::ostream& out, const ScopeRow& row) {
    out << util::FixedText(row.seconds, 6);
    for (double v : row.values) out << ',' << ScopeNumber(v);
    out << '\n';
}

void ScopeRecording::writeCsv(std::ostream& out) const {
    writeCsvHeader(out);
    for (const auto& row : rows_) writeCsvRow(out, row);
}

std::chrono::milliseconds SampleLoop::untilDue(Clock::time_point now) const {
    if (due(now)) return std::chrono::milliseconds(0);
    // Rounding up keeps a wait from ending just before the deadline: 0.3 ms left becomes 1 ms
    // rather than 0.
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
}

void SampleLoop::sent(Clock::time_point now) {
    if (waiting_) {
        ++timeouts;  // the last request got no reply in time
        gap_ = true;
    }
    waiting_ = true;
    sentAt_ = now;
    deadline_ = now + replyTimeout();
    ++requests;
}

std::chrono::microseconds SampleLoop::replyTimeout() const {
    using std::chrono::microseconds;
    // Example with followLine set: a slowest recent reply of 4 ms gives 12 ms, one of 2 ms gives 6
    // ms raised to 10 ms, and one of 100 ms gives 300 ms cut to 250 ms.
    if (!followLine || recentCount_ == 0) return std::chrono::milliseconds(kReplyTimeoutMs);
    return std::clamp<microseconds>(slowestReply() * kTimeoutFactor,
                                    std::chrono::milliseconds(kMinReplyTimeoutMs),
                                    std::chrono::milliseconds(kReplyTimeoutMs));
}

std::chrono::microseconds SampleLoop::slowestReply() const {
    Clock::duration slowest {};
    // recentCount_ keeps counting past the ring's size, so the min limits the scan to the slots
    // filled so far.
    for (std::size_t i = 0; i < std::min<std::size_t>(recentCount_, recent_.size()); ++i)
        slowest = std::max(slowest, recent_[i]);
    return std::chrono::duration_cast<std::chrono::microseconds>(slowest);
}

bool SampleLoop::takeGap() {
    const bool gap = gap_;
    gap_ = false;
    return gap;
}

SampleLoop::Reply SampleLoop::replied(Clock::time_point now) {
    // With no request out, this is the reply to one whose time ran out before.
    const bool leftover = followLine && !waiting_;
    if (leftover) {
        // Its request was counted lost when its time ran out; it was not.
        if (timeouts > 0) --timeouts;
        // The row of the timed-out request did arrive, so the gap that sent() marked for it is
        // taken back.
        gap_ = false;
    } else if (waiting_ && now >= sentAt_) {
        recent_[recentCount_++ % recent_.size()] = now - sentAt_;
    }
    if (!leftover) waiting_ = false;
    // The rate runs from the first reply of either kind.
    if (replies == 0) firstReply_ = now;
    lastReply_ = now;
    ++replies;
    return leftover ? Reply::Leftover : Reply::Answer;
}

double SampleLoop::rate() const {
    const double span = std::chrono::duration<double>(lastReply_ - firstReply_).count();
    return replies >= 2 && span > 0 ? static_cast<double>(replies - 1) / span : 0;
}

void AloneRows::close(const Heard& heard) {
    if (!current_.open) return;
    const std::uint64_t frames = heard.frames - current_.start.frames;
    const std::uint64_t stray = heard.stray() - current_.start.stray();
    // No more than one reply and nothing stray: nothing here speaks against the row before.
    const bool quiet = stray == 0 && frames <= 1;
    // Example: a window that heard two frames is not quiet, so it drops both the held row before
    // it and its own row.
    if (held_) {
        if (quiet)
            taken_.push_back(*held_);
        else
            ++dropped_;
        held_.reset();
    }
    if (current_.row) {
        // The current row is held, not taken, because a duplicate of its reply would show up in
        // the next window.
        if (quiet && frames == 1)
            held_ = current_.row;
        else
            ++dropped_;
    }
    // Resetting leaves no window open, so a reply before the next sent() is dropped by replied().
    current_ = {};
}

void AloneRows::sent(const Heard& heard) {
    close(heard);
    // The snapshot is taken after close(heard) so that window boundaries meet at the same count.
    current_.start = heard;
    current_.open = true;
}

void AloneRows::replied(const ScopeRow& row) {
    if (!current_.open || current_.row) {
        ++dropped_;  // a second reply to one request: the window will fail as well
        return;
    }
    current_.row = row;
}

void AloneRows::finish(const Heard& heard) {
    close(heard);
    // The quiet time after the run stands for the window after the last row.
    if (held_) taken_.push_back(*held_);
    held_.reset();
}

// The caller gets the rows and taken_ is left empty for the next batch.
std::vector<ScopeRow> AloneRows::take() { return std::exchange(taken_, {}); }

}  // namespace vindelor::registers
