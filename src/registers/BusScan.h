#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/RegisterLink.h"
#include "registers/Definitions.h"

namespace vindelor::registers {

// Finding the devices on an RS-485 line: every address of a range is asked for one register
// (the FIRMWARE register of the chosen device type) and given only as long as the line needs
// for the request and the longest reply, plus a margin for the device's turnaround and the
// adapter. 255 reaches every device at once, so a scan stops at 254 unless told otherwise.
//
// A device slower than that margin answers into the next address's time. A reply names its
// register but not its sender, so such an answer cannot be told from the next address's own;
// instead the scan throws away the input before each request, and afterwards asks every
// address that answered, and the addresses before any late or broken bytes, once more with
// plenty of time and a quiet line, until two answers, each alone on the line, agree (up to ten
// questions, fewer where three get no answer at all): only such an address is reported, so a
// late answer of another address cannot make a device appear where there is none. When the
// second question finds an answer was not the address's own, the addresses before it are asked
// too, so the slow device is found where it is; an address that answered first but not then is
// asked once more at the end. An address whose answers come with a second one and never alone
// is reported apart: two devices answer there, as when a new drive came with its factory
// address.
//
// A line that loses bytes loses whole questions: a device that did not hear its request all
// through stays silent, and nothing on the line tells that from an empty address. So the scan
// finds out whether the line loses bytes: late or broken bytes in a pass, an answer missing or
// in company in a second question, and where these showed nothing, a dozen more questions to
// the devices found, each of which must be answered alone. On a line that loses bytes the
// addresses that stayed silent are asked again, in up to two more passes with the same wait
// each, and what answers there goes through the same second question. On a line that showed no
// fault the scan ends after the first pass, its second questions and those few more.
//
// Where the scan is, before each question it asks: an address of the first pass (Asking), of
// a later one (AskingAgain), or an address given its second question (Checking). index counts
// from 0 within the stage, count is the stage's questions known so far (checks of the addresses
// before a late answer's receiver join the stage as they turn up).
struct ScanStep {
    enum class Stage { Asking, Checking, AskingAgain };
    Stage stage = Stage::Asking;
    int address = 0;
    int index = 0;
    int count = 0;
};

struct ScanHit {
    int address = 0;
    protocol::RegisterReply reply;
};

struct ScanOptions {
    static constexpr int kDefaultMarginMs = 3;
    static constexpr int kLastOwnAddress = 254;

    int from = 0;
    int to = kLastOwnAddress;
    int registerNumber = 0;
    int marginMs = kDefaultMarginMs;
    // Called before each address of the first pass, with the address.
    std::function<void(int)> progress;
    // Called before each question of every stage (see ScanStep).
    std::function<void(const ScanStep&)> step;
    // Called with each device as soon as its answers are confirmed, on the thread that scans;
    // the link is free for the callback's own questions until it returns.
    std::function<void(const ScanHit&)> onFound;
    // Asked before each address of either pass; a scan that is cancelled asks no further pass
    // and still checks what it found so far.
    std::function<bool()> cancelled;
};

struct ScanOutcome {
    std::vector<ScanHit> found;  // by address
    bool cancelled = false;
    int lateReplies = 0;  // times bytes came late, or broken, at an address
    std::vector<int> twoAnswers;  // addresses where more than one device answers
    int askedAgain = 0;  // addresses silent after the first pass that were asked again
    int passes = 1;      // passes over the addresses, the first one included
};

// The wait at each address: the line time of a read request and of a two-word reply, plus the
// margin.
std::chrono::microseconds ScanTimePerAddress(const protocol::RegisterLink& link, int marginMs);
// How long the second question waits for an answer.
std::chrono::microseconds ScanConfirmTime(const protocol::RegisterLink& link, int marginMs);

// A line that showed no fault in the first pass and its second questions is tried with this
// many more questions to the devices found before it counts as clean: a question lost on its
// way leaves no trace, and only the answers of devices that are there can show that the line
// loses bytes.
constexpr int kScanProbeQuestions = 12;

ScanOutcome ScanBus(protocol::RegisterLink& link, const ScanOptions& options);

// "Two devices answer at address 5: give one of them another address"
std::string TwoDevicesText(int address);

// What the definitions tell about a device that answered: the device type whose ADDRESS
// register, read by that type's register number and width, holds the device's own address,
// and that type's FIRMWARE register. The preferred type is tried first. 0 and nothing when no
// type fits (definitions that could not be loaded are null and tried for nothing).
struct DeviceIdentity {
    int deviceType = 0;
    std::optional<std::uint32_t> firmware;
};
DeviceIdentity IdentifyDevice(protocol::RegisterLink& link, int address,
                              const std::array<const Definitions*, 4>& definitions,
                              int preferredType, std::chrono::microseconds timeout);

// The firmware to show for a device found: its own type's FIRMWARE register where that
// answered; the register the scan read where the device is of the type scanned for, or of no
// type that could be told (what the scan asked for is then all there is); nothing where it is
// of another type whose FIRMWARE did not answer (the scan's register is not its firmware).
std::optional<std::uint32_t> ShownFirmware(const DeviceIdentity& id, const ScanHit& hit,
                                          int scannedType);

}  // namespace vindelor::registers
