/*
 * Tracks, for each register number, a queue of reads still out and the times its value was last
 * answered or went unanswered, plus a time-ordered list of misses tagged with the address asked.
 * asked pushes onto a register's queue. answered pops the oldest ask and marks the register
 * Answered. expire drops every ask older than kReplyTimeout and logs a miss for it, and missed
 * logs one directly. nextDeadline and nextCountChange give the next moments when expire or the
 * per-address count would change something, so a caller can set its timers by them. Register
 * numbers outside 0..kRegisterWords-1 are ignored by every method.
 */
#include "registers/Freshness.h"

namespace vindelor::registers {

namespace {

// Every per-register array is indexed by the number, so each public method checks it here first
// and does nothing with a number out of range.
bool Valid(int number) { return number >= 0 && number < kRegisterWords; }

}  // namespace

std::string AgeText(std::chrono::steady_clock::duration age) {
    using namespace std::chrono;
    // duration_cast truncates: 119.9 s gives "119 s", 120 s gives "2 min", 7199 s gives "119 min"
    // and 7200 s gives "2 h".
    const auto s = duration_cast<seconds>(age).count();
    if (s < 1) return "less than a second";
    if (s < 120) return std::to_string(s) + " s";
    if (s < 2 * 3600) return std::to_string(s / 60) + " min";
    return std::to_string(s / 3600) + " h";
}

void Freshness::forget() {
    // misses_ is kept, so the per-address count still includes the previous device's unanswered
    // reads until they leave the minute.
    entries_ = {};
    askedAddress_ = {};
}

void Freshness::asked(int number, int address, Clock::time_point now) {
    if (!Valid(number)) return;
    entries_[static_cast<std::size_t>(number)].asks.push_back(now);
    // Only the latest address per register is held, and expire tags every timed-out ask of that
    // register with it.
    askedAddress_[static_cast<std::size_t>(number)] = address;
}

bool Freshness::answered(int number, Clock::time_point now) {
    if (!Valid(number)) return false;
    Entry& e = entries_[static_cast<std::size_t>(number)];
    // A reply with no read out, never asked or already expired, changes nothing; the caller then
    // tries secondAnswer.
    if (e.asks.empty()) return false;
    // Oldest first: with asks out at 0 s and 0.5 s, one reply takes the 0 s ask, and the 0.5 s ask
    // still expires at 1.5 s.
    e.asks.pop_front();
    e.state = State::Answered;
    e.answeredAt = now;
    return true;
}

void Freshness::known(int number, Clock::time_point now) {
    if (!Valid(number)) return;
    Entry& e = entries_[static_cast<std::size_t>(number)];
    e.state = State::Answered;
    // Asks still out are left in the queue and still expire on their own time.
    e.answeredAt = now;
}

void Freshness::missed(int number, int address, Clock::time_point now) {
    if (!Valid(number)) return;
    Entry& e = entries_[static_cast<std::size_t>(number)];
    e.state = State::Unanswered;
    e.unansweredAt = now;
    // Both this and expire append with the current time, so misses_ stays in time order and
    // unansweredByAddress can drop from its front.
    misses_.push_back({now, address});
}

bool Freshness::secondAnswer(int number, Clock::time_point now) const {
    if (!Valid(number)) return false;
    const Entry& e = entries_[static_cast<std::size_t>(number)];
    // Answered at t, a reply at t+200 ms counts as a second answer and one at t+300 ms does not;
    // once the state is TwoAnswers, further replies no longer count.
    return e.state == State::Answered && e.answeredAt && now - *e.answeredAt <= kSecondAnswerWindow;
}

void Freshness::twoAnswers(int number, Clock::time_point now) {
    if (!Valid(number)) return;
    Entry& e = entries_[static_cast<std::size_t>(number)];
    e.state = State::TwoAnswers;
    // unansweredAt here holds the time of the differing answer, which describe shows.
    e.unansweredAt = now;
}

std::vector<int> Freshness::expire(Clock::time_point now) {
    std::vector<int> changed;
    for (int n = 0; n < kRegisterWords; ++n) {
        Entry& e = entries_[static_cast<std::size_t>(n)];
        bool missed = false;
        // Asks are queued in time order, so the loop stops at the first one not yet due; an ask at
        // 0 s is due once now reaches exactly 1 s.
        while (!e.asks.empty() && e.asks.front() + kReplyTimeout <= now) {
            e.unansweredAt = e.asks.front();
            e.asks.pop_front();
            // The miss is stamped with the expiry time, not the ask time, so it counts for 60 s
            // from when it ran out.
            misses_.push_back({now, askedAddress_[static_cast<std::size_t>(n)]});
            missed = true;
        }
        // A register with asks out but none expired keeps its state and is not reported.
        if (missed) {
            e.state = State::Unanswered;
            changed.push_back(n);
        }
    }
    return changed;
}

std::optional<Freshness::Clock::time_point> Freshness::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Entry& e : entries_)
        if (!e.asks.empty() && (!next || e.asks.front() + kReplyTimeout < *next)) next = e.asks.front() + kReplyTimeout;
    return next;
}

bool Freshness::waiting(int number) const {
    return Valid(number) && !entries_[static_cast<std::size_t>(number)].asks.empty();
}

Freshness::State Freshness::state(int number) const {
    return Valid(number) ? entries_[static_cast<std::size_t>(number)].state : State::NeverRead;
}

std::string Freshness::describe(int number, Clock::time_point now) const {
    if (!Valid(number)) return {};
    const Entry& e = entries_[static_cast<std::size_t>(number)];
    const auto ago = [now](Clock::time_point t) { return AgeText(now - t) + " ago"; };
    std::string text;
    switch (e.state) {
        case State::NeverRead:
            text = "Not read since the device, address, type or port changed";
            break;
        case State::Answered:
            // Answered is set only by answered and known, and both set answeredAt, so this
            // dereference always has a value.
            text = "Answered " + ago(*e.answeredAt);
            break;
        case State::TwoAnswers:
            // TwoAnswers and Unanswered are only set together with unansweredAt, by twoAnswers,
            // missed or expire.
            text = "Two different answers to the read " + ago(*e.unansweredAt) +
                   ": two devices may answer at this address; the value shown is the first";
            break;
        case State::Unanswered:
            text = "No answer to the read " + ago(*e.unansweredAt) + "; " +
                   (e.answeredAt ? "the value shown was answered " + ago(*e.answeredAt)
                                 : std::string("the value shown was never answered"));
            break;
    }
    if (!e.asks.empty()) text += " (a read is out)";
    return text;
}

std::map<int, int> Freshness::unansweredByAddress(Clock::time_point now) {
    while (!misses_.empty() && misses_.front().at + kCountWindow <= now) misses_.pop_front();
    std::map<int, int> count;
    for (const Miss& m : misses_) ++count[m.address];
    return count;
}

std::string Freshness::unansweredText(Clock::time_point now) {
    std::string text;
    // The map runs by ascending address: {1:3, 4:1} gives "No answer in the last minute: 3 reads
    // at address 1, 1 read at address 4".
    for (const auto& [address, n] : unansweredByAddress(now))
        text += (text.empty() ? "No answer in the last minute: " : ", ") + std::to_string(n) +
                (n == 1 ? " read" : " reads") + " at address " + std::to_string(address);
    return text;
}

std::optional<Freshness::Clock::time_point> Freshness::nextCountChange() const {
    if (misses_.empty()) return std::nullopt;
    // The front is the earliest miss appended, so the count changes first when it leaves the
    // window.
    return misses_.front().at + kCountWindow;
}

}  // namespace vindelor::registers
