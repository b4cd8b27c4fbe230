// vindelor-cli firmware FILE.vxf: a module firmware update through the module's bootloader.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/Session.h"
#include "firmware/FirmwareImage.h"
#include "firmware/RecordLimits.h"
#include "firmware/TErr.h"
#include "firmware/Tvxload.h"
#include "protocol/QueueSink.h"

namespace vindelor::cli {

namespace {

using namespace vindelor::firmware;

constexpr int kBarWidth = 30;
// This is the longest wait for one loader message, so Ctrl+C and --timeout are checked about ten
// times a second even while the loader is silent.
constexpr auto kInterruptCheck = std::chrono::milliseconds(100);

// Written by the SIGINT handler and read by the update loop.
std::atomic<bool> g_interrupted {false};
void OnInterrupt(int) { g_interrupted = true; }

// 8-bit text as UTF-8 for the terminal (the upper half as its Latin-1 letters).
std::string Utf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80
            // | 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Ctrl+C asks the loader to stop; the handler is the default again afterwards.
class InterruptGuard {
public:
    InterruptGuard() {
        // Cleared first, so a Ctrl+C seen before this guard does not stop the new run at once.
        g_interrupted = false;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &old_);
    }
    // Puts back the handler that the constructor saved in old_.
    ~InterruptGuard() { ::sigaction(SIGINT, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

// The progress bar on stderr, drawn only when stderr is a terminal.
class ProgressBar {
public:
    ProgressBar() : on_(::isatty(STDERR_FILENO) == 1) {}
    void show(int percent) {
        if (!on_) return;
        // Integer division rounds down: 50 fills 15 of the 30 cells and 99 fills 29, so the bar is
        // full only at 100.
        const int filled = percent * kBarWidth / 100;
        std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') << "] " << percent << "%"
                  << std::flush;
        drawn_ = true;
    }
    void clear() {
        if (!on_ || !drawn_) return;
        // The 38 spaces cover "[", 30 cells, "] " and "100%", which together take 37 columns.
        std::cerr << "\r" << std::string(kBarWidth + 8, ' ') << "\r" << std::flush;
        drawn_ = false;
    }

private:
    bool on_;
    bool drawn_ = false;
};

}  // namespace

void FirmwareUpdateCommand(CommandContext& ctx, const std::string& file, double timeoutSeconds) {
    // The image is checked before anything is sent.
    {
        // A scratch image that is dropped at the end of the block; the loader reads the file again
        // itself once the port is open.
        FirmwareImage image;
        try {
            image.ReadImage(file);
        } catch (const TErr& e) {
            throw CommandError {kExitDevice, Utf8("(Fejl 1) Fejl ved indl\xB5sning af firmware fil: ") + file +
                                                 " (" + e.Text + ")"};
        }
        // A frame problem ends the command here, before the port is made or opened.
        if (const std::string problem = ImageFrameProblem(image); !problem.empty())
            throw CommandError {kExitDevice, file + ": " + problem};
    }

    auto port = MakePort(ctx.options.port, ctx.options.baud);
    // Checked before opening, so a port that cannot change rate fails with a usage status and
    // nothing is sent.
    RequireRateChanges(*port, "firmware");
    OpenOrThrow(*port);
    protocol::QueueSink sink;
    ProgressBar bar;
    // Shared by the failure hook and the loop below, so the bar and the printed lines never
    // interleave.
    std::mutex printMutex;
    auto loader = std::make_unique<TVxLoad>(&sink, port.get());
    try {
        loader->ReadImage(file);
    } catch (const TErr& e) {
        throw CommandError {kExitDevice, Utf8("(Fejl 1) Fejl ved indl\xB5sning af firmware fil: ") + file +
                                             " (" + e.Text + ")"};
    }
    int failed = 0;
    std::string lastFailure;  // what the last failed attempt said, for the closing error
    // The hook captures failed, lastFailure, bar and printMutex by reference; loader was declared
    // after them and is reset before the function returns.
    loader->SetAttemptFailedHook([&](const std::string& text) {
        std::lock_guard lock(printMutex);
        bar.clear();
        std::cout << "Attempt " << ++failed << " failed: " << Utf8(text) << std::endl;
        lastFailure = "attempt " + std::to_string(failed) + ": " + Utf8(text);
    });

    // Restores the old SIGINT handler on every way out of the function, throws included.
    InterruptGuard interrupt;
    loader->ResetWanted = true;
    loader->Start();

    std::string last;
    std::string step;  // the last status before the end, the step a failure stopped in
    // Stays -1 until a done, failed or aborted status arrives, and then holds that code.
    int end = -1;
    bool terminating = false;
    const auto started = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(timeoutSeconds);
    bool timedOut = false;
    while (end < 0) {
        // terminating makes the timeout and Ctrl+C request Terminate at most once between them;
        // the loop then keeps waiting for the loader's end status.
        if (!terminating && timeoutSeconds > 0 && std::chrono::steady_clock::now() - started >= limit) {
            timedOut = true;
            terminating = true;
            loader->Terminate();
        }
        if (g_interrupted && !terminating) {
            terminating = true;
            loader->Terminate();
        }
        // Only loader state and info messages are taken; an empty result just goes round again to
        // check the timeout and Ctrl+C.
        auto m = sink.take([](const protocol::ReceivedMessage& r) {
            return r.number == protocol::MsgLoaderState || r.number == protocol::MsgLoaderInfo;
        }, kInterruptCheck);
        if (!m) continue;
        std::lock_guard lock(printMutex);
        if (m->number == protocol::MsgLoaderInfo) {
            char version[16];
            // Only the low 16 bits are shown, so a wParam of 0x10203 prints as 0x0203.
            std::snprintf(version, sizeof version, "0x%04X", static_cast<unsigned>(m->wParam & 0xFFFF));
            bar.clear();
            std::cout << "Bootloader version " << version << "; image: " << Utf8(m->text) << std::endl;
            continue;
        }
        const int code = static_cast<int>(m->wParam);
        const std::string text = LoaderStatusText(code, m->lParam);
        // A status whose text equals the last one is not printed again, but the bar still moves.
        if (text != last) {
            bar.clear();
            std::cout << text << std::endl;
            last = text;
        }
        if (code != kStatusDone && code != kStatusFailed && code != kStatusAborted) step = text;
        if (LoaderStatusHasPercent(code)) bar.show(static_cast<int>(m->lParam));
        if (code == kStatusDone || code == kStatusFailed || code == kStatusAborted) end = code;
    }
    bar.clear();
    // An aborted run is not waited for, and the loader is destroyed right away.
    if (end != kStatusAborted) loader->WaitForRunEnd();
    loader.reset();
    // The timeout counts only when the run ended aborted, so an update that finished just as the
    // limit passed keeps its own result; %g prints 30 as "30" and 2.5 as "2.5".
    if (timedOut && end == kStatusAborted) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
        throw CommandError {kExitDevice, std::string("No end of the update within ") + seconds + " s (--timeout)"};
    }
    // A failed update says on stderr where it stopped, as every other failing command does.
    if (end == kStatusFailed)
        throw CommandError {kExitDevice, "The update failed (" + (lastFailure.empty() ? step : lastFailure) + ")"};
    // Reached for done and for an abort without a timeout, such as Ctrl+C, which exits with
    // kExitDevice and no message.
    ctx.status = end == kStatusDone ? kExitOk : kExitDevice;
}

}  // namespace vindelor::cli
