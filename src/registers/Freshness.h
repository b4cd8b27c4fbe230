#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registers/Definitions.h"

namespace vindelor::registers {

// Whether each value the register list shows is the device's: the reads asked of each
// register and not yet answered, when its value was last answered, and the reads that got no
// answer in time. A reply names its register but not its sender, so only a reply to a read
// still out counts: a reply nobody asked for (another master's, one that came after its time)
// is not shown as the device's value. A change of device (address, type, port) forgets all.
class Freshness {
public:
    using Clock = std::chrono::steady_clock;
    // How long a read waits for its reply before it counts as unanswered.
    static constexpr std::chrono::milliseconds kReplyTimeout {1000};
    // The span the status line counts unanswered reads over.
    static constexpr std::chrono::seconds kCountWindow {60};

    enum class State {
        NeverRead,   // not answered since the device, address, type or port changed
        Answered,    // the last read was answered
        Unanswered,  // the last read got no answer in time
        TwoAnswers,  // the last read got two answers that differ: two devices at the address?
    };
    // A second answer this soon after one that was taken is an answer to the same read.
    static constexpr std::chrono::milliseconds kSecondAnswerWindow {250};

    // Every value unread, nothing asked: the device is another now.
    void forget();
    // A read of the register went out to the device at this address.
    void asked(int number, int address, Clock::time_point now);
    // A reply for the register came: true when a read of it was out (its oldest one counts as
    // answered), false when nobody asked and the value is not to be shown.
    bool answered(int number, Clock::time_point now);
    // A reply for the register came that no read was out for: true when it came so soon after
    // an answer that it answers the same read (a second device, a reply sent twice).
    bool secondAnswer(int number, Clock::time_point now) const;
    // That second answer differed from the one shown: the value is not the device's for sure.
    void twoAnswers(int number, Clock::time_point now);
    // The value came from the device by another way (a job that read it alone on the line).
    void known(int number, Clock::time_point now);
    // A job's read of the register got no answer it could take.
    void missed(int number, int address, Clock::time_point now);
    // Reads whose time ran out count as unanswered; the register numbers whose state changed.
    std::vector<int> expire(Clock::time_point now);
    // When the next read runs out of time, while any is out.
    std::optional<Clock::time_point> nextDeadline() const;
    bool waiting(int number) const;

    State state(int number) const;
    // For a tooltip: "Answered 12 s ago", "No answer to the read 3 s ago; the value shown was
    // answered 2 min ago", "Not read since the device, address, type or port changed".
    std::string describe(int number, Clock::time_point now) const;
    // Unanswered reads of the last minute by address; entries older are dropped.
    std::map<int, int> unansweredByAddress(Clock::time_point now);
    // "No answer in the last minute: 3 reads at address 1"; empty when every read was answered.
    std::string unansweredText(Clock::time_point now);
    // When the oldest unanswered read leaves the last minute (the status line changes then).
    std::optional<Clock::time_point> nextCountChange() const;

private:
    struct Entry {
        State state = State::NeverRead;
        std::optional<Clock::time_point> answeredAt;
        std::optional<Clock::time_point> unansweredAt;  // the ask that got no answer
        std::deque<Clock::time_point> asks;             // reads out, oldest first
    };
    struct Miss {
        Clock::time_point at;
        int address;
    };
    std::array<Entry, kRegisterWords> entries_ {};
    std::array<int, kRegisterWords> askedAddress_ {};
    std::deque<Miss> misses_;
};

// "12 s", "3 min", "2 h": how long ago, in the largest whole unit.
std::string AgeText(std::chrono::steady_clock::duration age);

}  // namespace vindelor::registers
