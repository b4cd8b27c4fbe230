#include "app/scope/ScopeSampler.h"

#include <algorithm>
#include <utility>

#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "serial/LineTime.h"
#include "serial/TSerErr.h"

namespace vindelor::app {

ScopeSampler::ScopeSampler(TfrmMain& window, std::function<void()> waitOver) : window_(window) {
    sender_.setAddressSource([&window] { return window.sender().GetAddress(); });
    sender_.setGroupSource([&window] { return window.sender().GetGroup(); });
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout_, &QTimer::timeout, std::move(waitOver));
}

void ScopeSampler::begin() {
    loop_ = registers::SampleLoop{};
    loop_.followLine = true;
    lastReplyOut_ = false;
    start_ = Clock::now();
}

bool ScopeSampler::send() {
    auto* port = window_.port();
    if (!window_.receiving() || !port) return false;
    sender_.setPort(port);
    try {
        // A channel whose selector went unanswered is asked again.
        window_.tsBasic->list.readSampleSelectors(false);
        sender_.SendCommand(protocol::Cmd::Sample);
    } catch (const serial::TSerErr&) {
        return false;
    }
    sentAt_ = Clock::now();
    loop_.sent(sentAt_);
    const Heard heard = heardNow();
    heardAtWait_ = heardAtSend_ = heard.bytes;
    framesAtSend_ = heard.frames;
    broken_ = false;
    restWaited_ = false;
    if (auto* thread = window_.receiveThread()) thread->ReportBroken = true;
    // The first look comes when a reply as slow as the slowest of late would have passed;
    // the loop's time-out is the latest.
    const auto slowest = std::chrono::ceil<std::chrono::milliseconds>(loop_.slowestReply());
    const int firstLook = std::max(replyPassesMs(0), static_cast<int>(slowest.count()) + kLateReplySlackMs);
    timeout_.start(std::min(firstLook, untilTimeoutMs()));
    return true;
}

ScopeSampler::Heard ScopeSampler::heardNow() const {
    const auto* thread = window_.receiveThread();
    return thread ? thread->Count() : Heard {};
}

int ScopeSampler::untilTimeoutMs() const {
    return static_cast<int>(loop_.untilDue(Clock::now()).count());
}

bool ScopeSampler::waitLonger() {
    const Heard heard = heardNow();
    const std::uint64_t since = heard.bytes - heardAtSend_;
    const bool quiet = heard.bytes == heardAtWait_;  // nothing came since the last look
    heardAtWait_ = heard.bytes;
    const bool framed = heard.frames != framesAtSend_;  // a reply is on its way to the window
    // All its device sent is in: a byte or two short at most, which the line lost.
    const bool allIn = since + kShortBytes >= replyFrameBytes();
    if (broken_ || (allIn && !framed)) {
        // A reply that broke on the line (the receive thread said so, or it came short and
        // no frame was taken): what is missing will not come. The next request goes once its
        // bytes are in and the line stayed quiet since the last look, rather than after the
        // time-out; or once the rest of its line time has passed.
        if (broken_ && restWaited_) return false;
        if (allIn) {
            if (quiet) return false;
            timeout_.start(quietMs());
        } else {
            timeout_.start(replyPassesMs(since));
            restWaited_ = true;
        }
        return true;
    }
    if (!loop_.due(Clock::now())) {
        // A reply still coming, a frame on its way to the window, or nothing yet: wait on.
        const int untilTimeout = untilTimeoutMs();
        timeout_.start(since > 0 && !framed ? std::min(replyPassesMs(since), untilTimeout) : untilTimeout);
        return true;
    }
    // The time-out ran out. Bytes came since the last look: a reply is still on its way, late
    // but not lost. The next request would cross it on the line; the wait goes on while bytes
    // keep coming. A reply on its way is whole within its own line time (and the window takes
    // it then); a broken one costs no more than that.
    if (quiet) return false;
    timeout_.start(replyPassesMs(0));
    return true;
}

void ScopeSampler::frameBroken(std::uint64_t frameStart) {
    // A frame that began before the request went (a reply the receive thread was still
    // waiting out, or one whose message was still queued) says nothing of this reply.
    if (broken_ || !timeout_.isActive() || frameStart < heardAtSend_) return;
    broken_ = true;
    timeout_.start(0);  // a look at once
}

int ScopeSampler::quietMs() const {
    return static_cast<int>(
        serial::LineTimeMs(kShortBytes, static_cast<std::uint32_t>(window_.BaudRate)).count());
}

std::uint64_t ScopeSampler::replyFrameBytes() const {
    const auto& list = window_.tsBasic->list;
    return static_cast<std::uint64_t>(protocol::RecvThread::ReplyFrameBytes(
        protocol::MsgSampleRow, registers::kScopeChannels * 2 * list.defs.wordsPerRegister));
}

int ScopeSampler::replyPassesMs(std::uint64_t heard) const {
    const std::uint64_t frame = replyFrameBytes();
    const auto rest = serial::LineTimeMs(static_cast<std::size_t>(frame - std::min(frame, heard)),
                                         static_cast<std::uint32_t>(window_.BaudRate));
    return static_cast<int>(rest.count()) + kLateReplySlackMs;
}

void ScopeSampler::stop() {
    if (auto* thread = window_.receiveThread()) thread->ReportBroken = false;
    lastReplyOut_ = !loop_.due(Clock::now());
    timeout_.stop();
}

void ScopeSampler::resume() {
    loop_.sent(Clock::now());
    lastReplyOut_ = false;
}

bool ScopeSampler::takeLastReply(Clock::time_point at) {
    const bool inTime = lastReplyOut_ && !loop_.due(at);
    lastReplyOut_ = false;
    return inTime;
}

double ScopeSampler::secondsAt(Clock::time_point at) const {
    return std::chrono::duration<double>(at - start_).count();
}

}  // namespace vindelor::app
