/*
 * Bridges messages from worker threads to the receiver's thread with queued invokeMethod calls, so
 * posted and sent messages keep their order. post() captures only the three numbers. send() copies
 * the payload and text into a shared Pending, queues the handler call and waits on the condition
 * variable until the handler marks it done, or until stopWorkers() turns stopping on.
 * deliverPending() lets the receiver's thread run those queued calls at once. Every handler call
 * is preceded by setting arrivedAt_ to the time the message was handed on.
 */
#include "app/QtMessageSink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace vindelor::app {

namespace {

// A sent message with its own payload and text, kept alive by whichever side finishes last.
struct Pending {
    protocol::Message message;
    std::vector<std::uint8_t> payload;
    std::string text;
    // Set on the receiver's thread after the handler returns, under the mutex.
    bool done = false;
    // Set by the worker when it stopped waiting; the queued call then skips the handler.
    bool dropped = false;
};

}  // namespace

QtMessageSink::QtMessageSink(QObject* receiver, Handler handler)
    : receiver_(receiver), handler_(std::move(handler)) {}

void QtMessageSink::post(int number, std::int64_t wParam, std::int64_t lParam) {
    // Once the receiver is gone, messages are discarded without being queued.
    QObject* receiver = receiver_.data();
    if (!receiver) return;
    // The time is taken on the calling thread, so arrivedAt() gives the hand-off time rather than
    // the handling time.
    const auto at = Clock::now();
    QMetaObject::invokeMethod(
        receiver,
        [this, number, wParam, lParam, at] {
            protocol::Message m;
            m.number = number;
            m.wParam = wParam;
            m.lParam = lParam;
            arrivedAt_ = at;
            handler_(m);
        },
        Qt::QueuedConnection);
}

void QtMessageSink::send(const protocol::Message& message) {
    QObject* receiver = receiver_.data();
    if (!receiver) return;
    const auto at = Clock::now();
    // On the receiver's own thread the handler runs directly, because queuing and then waiting
    // would never return.
    if (QThread::currentThread() == receiver->thread()) {
        arrivedAt_ = at;
        handler_(message);
        return;
    }
    // The shared ownership keeps the Pending alive for whichever side, worker or queued call,
    // finishes last.
    auto pending = std::make_shared<Pending>();
    pending->payload.assign(message.payload.begin(), message.payload.end());
    pending->text.assign(message.text);
    pending->message = message;
    // The message is pointed at the Pending's own copies, so the queued call never refers to the
    // worker's buffers.
    pending->message.payload = pending->payload;
    pending->message.text = pending->text;
    {
        std::lock_guard lock(mutex_);
        // While stopping is on, the message is dropped without being queued.
        if (stopping_) return;
    }
    QMetaObject::invokeMethod(
        receiver,
        [this, pending, at] {
            {
                std::lock_guard lock(mutex_);
                if (pending->dropped) return;
            }
            arrivedAt_ = at;
            handler_(pending->message);
            {
                std::lock_guard lock(mutex_);
                pending->done = true;
            }
            handled_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // Wakes on done, or on stopWorkers() turning stopping on.
    handled_.wait(lock, [&] { return pending->done || stopping_; });
    // dropped is set under the same lock the queued call uses to check it, so a call that has not
    // started yet skips the handler.
    if (!pending->done) pending->dropped = true;
}

void QtMessageSink::deliverPending() {
    QObject* receiver = receiver_.data();
    // Off the receiver's thread this does nothing.
    if (!receiver || QThread::currentThread() != receiver->thread()) return;
    // Queued calls are meta-call events: sending those of the receiver handles posted and sent
    // messages alike, in the order they came.
    QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
}

void QtMessageSink::stopWorkers(bool on) {
    {
        std::lock_guard lock(mutex_);
        // The flag is changed under the lock before notifying, so a worker cannot miss it between
        // its check and its wait.
        stopping_ = on;
    }
    handled_.notify_all();
}

}  // namespace vindelor::app
