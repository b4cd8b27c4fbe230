// The bus scan on a clean line and on a line that loses bytes, against three simulated motors
// (addresses 3, 17 and 200) on one line, the simulator paced at the baud rate in both directions.
//
//   build/default/bench/scan_loss_bench
//
// BM_CleanScan: addresses 0-254 at 115200, nothing lost. Counters: seconds, the slowest of the
// runs (goal under 2); found (goal 3).
// BM_ScanAtByteLoss/P/N: the same scan with P per mille of the bytes lost in either direction
// (a lost request byte leaves the device silent, a lost reply byte breaks its reply), once for
// each of the seeds 1 to N of the faults. Counters: found_all, the runs that found all three
// motors (goal at least 95 of 100 at 2 %); phantoms, devices reported that are not on the line
// (goal 0); seconds_median and seconds_max of one scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/RegisterLink.h"
#include "registers/BusScan.h"
#include "serial/TSerCom.h"
#include "sim/DeviceSetup.h"
#include "sim/Faults.h"
#include "sim/RegisterBus.h"
#include "sim/SimPort.h"
#include "registers/PacedLine.h"

namespace {

using namespace vindelor;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 115200;
constexpr int kFirmware = 20;  // a VX20-95's FIRMWARE register
const std::vector<sim::LineMember> kMotors{
    {3, registers::VX20_95}, {17, registers::KT42}, {200, registers::VX300_700}};

struct Run {
    double seconds = 0;
    int found = 0;     // motors of the line reported
    int phantoms = 0;  // addresses reported where no motor is
};

Run ScanOnce(const sim::FaultSettings& faults) {
    bench::PacedLine l(kMotors, kBaud, faults);
    registers::ScanOptions o;
    o.registerNumber = kFirmware;
    const auto start = Clock::now();
    const auto outcome = registers::ScanBus(*l.link, o);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& hit : outcome.found) {
        const bool present = std::any_of(kMotors.begin(), kMotors.end(),
                                         [&](const auto& m) { return m.address == hit.address; });
        ++(present ? r.found : r.phantoms);
    }
    return r;
}

void BM_CleanScan(benchmark::State& state) {
    double slowest = 0;
    int found = 0;
    for (auto _ : state) {
        const Run r = ScanOnce({});
        slowest = std::max(slowest, r.seconds);
        found = r.found + r.phantoms;
    }
    state.counters["seconds"] = slowest;
    state.counters["found"] = found;
}
BENCHMARK(BM_CleanScan)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanAtByteLoss(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 1000;
    const auto seeds = static_cast<std::uint64_t>(state.range(1));
    std::vector<double> seconds;
    int foundAll = 0;
    int phantoms = 0;
    for (auto _ : state) {
        for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
            sim::FaultSettings faults;
            faults.drop = loss;
            faults.seed = seed;
            const Run r = ScanOnce(faults);
            seconds.push_back(r.seconds);
            if (r.found == static_cast<int>(kMotors.size())) ++foundAll;
            phantoms += r.phantoms;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["found_all"] = foundAll;
    state.counters["runs"] = static_cast<double>(seconds.size());
    state.counters["phantoms"] = phantoms;
    state.counters["seconds_median"] = seconds.empty() ? 0 : seconds[seconds.size() / 2];
    state.counters["seconds_max"] = seconds.empty() ? 0 : seconds.back();
}
BENCHMARK(BM_ScanAtByteLoss)->Args({20, 100})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
