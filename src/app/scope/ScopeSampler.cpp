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
    heardAtWait_ = heardAtSend_ = heardBytes();
    broken_ = false;
    if (auto* thread = window_.receiveThread()) thread->ReportBroken = true;
    timeout_.start(static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(loop_.replyTimeout()).count()));
    return true;
}

std::uint64_t ScopeSampler::heardBytes() const {
    const auto* thread = window_.receiveThread();
    return thread ? thread->Count().bytes : 0;
}

bool ScopeSampler::waitLonger() {
    // Bytes came since the wait began: a reply is still on its way, late but not lost. The
    // next request would cross it on the line; the wait goes on while bytes keep coming.
    // A reply on its way is whole within its own line time (and the window takes it then); a
    // broken one costs no more than that.
    const std::uint64_t heard = heardBytes();
    if (broken_ || heard == heardAtWait_) return false;
    heardAtWait_ = heard;
    timeout_.start(replyPassesMs(0));
    return true;
}

void ScopeSampler::frameBroken(Clock::time_point at) {
    // A frame that broke before the request went (its message still queued) says nothing of
    // this reply.
    if (broken_ || !timeout_.isActive() || at < sentAt_) return;
    broken_ = true;
    // What is left of the reply is at most its frame less the bytes heard since the request.
    timeout_.start(std::min(timeout_.remainingTime(), replyPassesMs(heardBytes() - heardAtSend_)));
}

int ScopeSampler::replyPassesMs(std::uint64_t heard) const {
    const auto& list = window_.tsBasic->list;
    const auto frame = static_cast<std::uint64_t>(protocol::RecvThread::ReplyFrameBytes(
        protocol::MsgSampleRow, registers::kScopeChannels * 2 * list.defs.wordsPerRegister));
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
