#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

#include "protocol/RecvThread.h"
#include "protocol/Sender.h"
#include "registers/Scope.h"

namespace vindelor::app {

class TfrmMain;

// The scope's side of the line during a run: each sample request, the wait for its reply, and
// the time of each row from the start of the run. The wait is the core's reply time-out; when
// it runs out while bytes are still coming in, a late reply is on its way, and the wait goes on
// for its line time rather than send a request that would cross it. A reply that broke on the
// line ends the wait as soon as its bytes have passed: the receive thread says so where it can
// tell, and a reply that came a byte or two short, with no frame taken, is broken too. The tab
// decides when a request goes and what a row is for; this one knows the requests and the clock.
class ScopeSampler {
  public:
    using Clock = std::chrono::steady_clock;

    // `waitOver` is called on the window thread when a reply's wait has run out.
    ScopeSampler(TfrmMain& window, std::function<void()> waitOver);

    // A new run: the loop's counts start afresh, and the run's time 0 is now.
    void begin();
    // Sends the next request (a channel whose selector went unanswered is asked again first)
    // and starts the wait for its reply. False when the port is gone: closed, lost, or the
    // write failed.
    bool send();
    // A look at the line while the reply is awaited: true when the wait goes on, false when
    // the next request may go. A broken reply (one the receive thread reported, or one that
    // came a byte or two short with no frame taken) ends the wait once the line stayed quiet
    // since the last look, or once the rest of its line time has passed. Otherwise the wait
    // goes on until the time-out, and after it while bytes keep coming; a reply with nothing
    // since the last look after the time-out is lost.
    bool waitLonger();
    // A reply frame broke while the reply was awaited (`frameStart`: the bytes the receive
    // thread had heard before its first letter): the answer will not come whole. The wait
    // ends once the rest of a reply's bytes have passed, so the next request goes at once
    // without crossing them, rather than after the whole time-out.
    void frameBroken(std::uint64_t frameStart);
    // Stop: no wait any more, but the reply to the last request still belongs to the run until
    // its time-out.
    void stop();
    // The port came back after a loss: the request lost with it counts as unanswered, so the
    // next row follows a gap.
    void resume();

    // Whether a row that came at `at` is the reply to the last request of a stopped run, within
    // its time-out. Asked once for each row: the answer is true at most once.
    bool takeLastReply(Clock::time_point at);
    // Seconds from the start of the run.
    double secondsAt(Clock::time_point at) const;
    // A row came at `at`: whether it answers the request out or is a leftover.
    registers::SampleLoop::Reply replied(Clock::time_point at) { return loop_.replied(at); }
    // Whether a request went without its reply since the last row: the next row follows a gap.
    bool takeGap() { return loop_.takeGap(); }
    // The run's counts and rate.
    const registers::SampleLoop& loop() const { return loop_; }

  private:
    using Heard = protocol::RecvThread::Heard;
    // The late reply's bytes on their way through the driver.
    static constexpr int kLateReplySlackMs = 2;
    // A reply this many bytes short or less, with no frame taken, lost them on the line.
    static constexpr std::uint64_t kShortBytes = 2;

    // What the receive thread has heard so far: bytes, and whole frames.
    Heard heardNow() const;
    // The bytes of a sample reply frame.
    std::uint64_t replyFrameBytes() const;
    // The line time of the bytes a short reply lost: how long a broken reply's line must stay
    // quiet before it counts as over.
    int quietMs() const;
    // Milliseconds from now to the loop's reply time-out, 0 when it has passed.
    int untilTimeoutMs() const;
    // The line time of a sample reply, less `heard` of its bytes, and the slack for their way
    // through the driver.
    int replyPassesMs(std::uint64_t heard) const;

    TfrmMain& window_;
    protocol::Sender sender_;  // the scope's requests go out without the "Send" echo
    registers::SampleLoop loop_;
    // After Stop, the reply to the last request still belongs to the run until its time-out.
    bool lastReplyOut_ = false;
    Clock::time_point start_{};
    std::uint64_t heardAtWait_ = 0;  // bytes the receive thread had heard when the wait began
    std::uint64_t heardAtSend_ = 0;  // ... when the request went
    std::uint64_t framesAtSend_ = 0; // frames it had taken when the request went
    Clock::time_point sentAt_ {};
    bool broken_ = false;            // the reply awaited broke
    bool restWaited_ = false;        // ... and the rest of its line time was waited for
    QTimer timeout_;
};

}  // namespace vindelor::app
