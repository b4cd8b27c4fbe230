// How the spacing of frames the tool sends reaches the line through each kind of port: a local
// pseudo-terminal, and the same one behind a real ser2net (chardelay off) as tcp:// and
// rfc2217://. The tool sends 200 frames of 8 bytes, each after the last has left and a pause of
// 5 ms; the far end of the pseudo-terminal stamps each byte as it arrives.
//
//   build/bench/network_pause_bench
//
// Counters: spacing_err_mean_ms and spacing_err_max_ms, how far the time between the starts of
// two frames on the line differs from the time between their sends; delay_ms, from a send to its
// first byte on the line (the link's one-way delay).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/TSerCom.h"
#include "sim/Pty.h"
#include "support/Ser2net.h"

namespace {

using namespace vindelor;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 200;
constexpr int kFrameBytes = 8;
constexpr int kPauseMs = 5;
constexpr int kBaud = 115200;

// Stamps every byte that reaches the master side.
class LineEnd {
public:
    explicit LineEnd(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~LineEnd() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Clock::time_point> stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    void run() {
        std::uint8_t buffer[256];
        while (!stop_) {
            pollfd pfd {fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            const auto now = Clock::now();
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) stamps_.push_back(now);
        }
    }
    int fd_;
    std::atomic<bool> stop_ {false};
    std::mutex mutex_;
    std::vector<Clock::time_point> stamps_;
    std::thread thread_;
};

void BM_FrameSpacingOnTheLine(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));  // 0 local, 1 tcp://, 2 rfc2217://
    sim::Pty pty;
    termios tio {};
    ::tcgetattr(pty.masterFd(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(pty.masterFd(), TCSANOW, &tio);
    std::unique_ptr<testing::Ser2net> server;
    std::string name = pty.slavePath();
    if (kind > 0) {
        server = std::make_unique<testing::Ser2net>(pty.slavePath(), kBaud);
        if (!server->start()) {
            state.SkipWithError("ser2net did not start");
            return;
        }
        name = kind == 1 ? server->tcp() : server->rfc2217();
    }
    for (auto _ : state) {
        serial::TSerCom port(name, kBaud, 8000);
        port.Open();
        LineEnd end(pty.masterFd());
        std::vector<Clock::time_point> sent;
        const std::vector<std::uint8_t> frame(kFrameBytes, 0x55);
        for (int i = 0; i < kFrames; ++i) {
            sent.push_back(Clock::now());
            port.SendString(frame.data(), kFrameBytes);
            port.EnsureSent(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto stamps = end.stamps();
        if (stamps.size() != static_cast<std::size_t>(kFrames * kFrameBytes)) {
            state.SkipWithError("bytes lost on the way");
            return;
        }
        double sum = 0, worst = 0, delay = 0;
        for (int i = 0; i < kFrames; ++i) {
            const auto first = stamps[static_cast<std::size_t>(i * kFrameBytes)];
            delay += std::chrono::duration<double, std::milli>(first - sent[static_cast<std::size_t>(i)]).count();
            if (i == 0) continue;
            const auto before = stamps[static_cast<std::size_t>((i - 1) * kFrameBytes)];
            const double onLine = std::chrono::duration<double, std::milli>(first - before).count();
            const double atSend =
                std::chrono::duration<double, std::milli>(sent[static_cast<std::size_t>(i)] -
                                                          sent[static_cast<std::size_t>(i - 1)])
                    .count();
            const double err = std::fabs(onLine - atSend);
            sum += err;
            worst = std::max(worst, err);
        }
        state.counters["spacing_err_mean_ms"] = sum / (kFrames - 1);
        state.counters["spacing_err_max_ms"] = worst;
        state.counters["delay_ms"] = delay / kFrames;
        state.counters["link_delay_ms"] = static_cast<double>(port.LinkDelay().count()) / 1000.0;
    }
}
BENCHMARK(BM_FrameSpacingOnTheLine)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
