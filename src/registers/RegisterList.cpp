/*
 * Mirrors one device's registers in registerWords and turns them into display lines, bit-field
 * lines and sample rows for the host. RequestRegister sends a read and records it in freshness.
 * onReply takes a value only when freshness had a read out for it, and otherwise looks for a
 * differing second answer. onRegisterValue takes values that came by other means. applyValue
 * stores the words, follows sample-selector registers and reformats the affected line and bit
 * fields. readAll sends one read at a time and moves on when a reply arrives or the read expires.
 * sendWrite asks for a value, checks its range and sends it. A change of the sender's address
 * clears every value first.
 */
#include "registers/RegisterList.h"

#include <cctype>
#include <cstdio>

#include "registers/DefinitionFolders.h"
#include "registers/Scope.h"
#include "registers/ValueType.h"
#include "util/Text.h"

namespace vindelor::registers {

namespace {

using util::Format;
using util::TrimRight;

}  // namespace

RegisterList::RegisterList(RegisterListHost& host) : host_(host) {}

// The high word sits in the next register number: words 0x1234 at 10 and 0x0001 at 11 give
// 0x00011234. The last register gets a high word of 0.
std::uint32_t RegisterList::twoWords(int number) const {
    if (number < 0 || number >= kRegisterWords) return 0;
    std::uint32_t v = registerWords[static_cast<std::size_t>(number)];
    if (number + 1 < kRegisterWords) v |= static_cast<std::uint32_t>(registerWords[static_cast<std::size_t>(number) + 1]) << 16;
    return v;
}

void RegisterList::reload() {
    // The main folder is listed first so it is tried before the fallbacks.
    std::vector<std::string> folders {folder};
    folders.insert(folders.end(), fallbackFolders.begin(), fallbackFolders.end());
    const LoadResult r = fallbackFolders.empty() ? LoadDefinitions(defs, deviceType, altFiles, folder)
                                                 : LoadFromFolders(defs, deviceType, altFiles, folders, loadedFrom);
    // With fallbacks, loadedFrom is left to LoadFromFolders; without them it is always the main
    // folder.
    if (fallbackFolders.empty()) loadedFrom = folder;
    // Lines are rebuilt only when the register table loaded; otherwise the old lines stay. Errors
    // are shown even after a partial load.
    if (r.registersLoaded) {
        lines.clear();
        lineValues.clear();
        for (int i = 0; i < defs.registerCount; ++i) setLine(i);
        host_.listRebuilt();
    }
    if (r.bitFieldsLoaded) refreshBitFields();
    for (const auto& e : r.errors) host_.notifier().warning("Error", e);
}

std::string RegisterList::formatRegisterLine(int index) const {
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    const char* name = def.name.c_str();
    // A placeholder shows only its name, cut to 15 characters, with no number or value.
    if (def.type == Dummy) return Format("***:%-15.15s", name);
    // Hex view always shows both words, even for a one-word register.
    const std::string value = hexView ? hexValueText(twoWords(def.number)) : valueText(def.type, rawValue(index));
    return Format("%3d:%-15.15s %10s  %-7s", def.number, name, value.c_str(), TypeDisplayName(def.type));
}

std::uint32_t RegisterList::rawValue(int index) const {
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    // Registers of two or more words combine two words; one-word registers read only their own
    // word.
    if (def.words >= 2) return twoWords(def.number);
    if (def.number >= 0 && def.number < kRegisterWords) return registerWords[static_cast<std::size_t>(def.number)];
    return 0;
}

std::uint32_t RegisterList::bitFieldValue(int index) const {
    const BitFieldDef& bf = defs.bitFieldTable[static_cast<std::size_t>(index)];
    // Both shift and mask amounts are kept within 0..31: width 8 gives 0xFFFFFFFF >> 24 = 0xFF,
    // and width 32 gives a shift of 0, the full mask.
    const std::uint32_t shift = static_cast<std::uint32_t>(bf.firstBit) & 31u;
    const std::uint32_t mask = 0xFFFFFFFFu >> (static_cast<std::uint32_t>(32 - bf.width) & 31u);
    return (twoWords(bf.registerNumber) >> shift) & mask;
}

void RegisterList::setLine(int index) {
    const auto at = static_cast<std::size_t>(index);
    // The vectors grow to fit, so any index can be set after reload or forgetValues clears them.
    if (lines.size() < at + 1) lines.resize(at + 1);
    if (lineValues.size() < at + 1) lineValues.resize(at + 1);
    lines[at] = formatRegisterLine(index);
    lineValues[at] = rawValue(index);
}

void RegisterList::refreshBitFields() {
    bitFieldLines.clear();
    bitFieldValues.clear();
    for (int i = 0; i < defs.bitFieldCount; ++i) {
        const BitFieldDef& bf = defs.bitFieldTable[static_cast<std::size_t>(i)];
        const std::uint32_t v = bitFieldValue(i);
        bitFieldValues.push_back(v);
        // A value past the end of the name list shows with no name.
        const char* valueName = v < bf.valueNames.size() ? bf.valueNames[v].c_str() : "";
        bitFieldLines.push_back(Format("%-12.12s %4d %s", bf.name.c_str(), static_cast<std::int32_t>(v), valueName));
    }
    host_.bitFieldsChanged();
}

void RegisterList::onRegisterValue(int number, std::uint32_t value) {
    // Numbers are masked to 16 bits; anything at or above kRegisterWords skips freshness, and
    // applyValue then stores nothing.
    number &= 0xFFFF;
    if (number < kRegisterWords) freshness.known(number, host_.now());
    applyValue(number, value);
}

bool RegisterList::onReply(int number, std::uint32_t value) {
    number &= 0xFFFF;
    const auto now = host_.now();
    // false here means no read was out for this register.
    if (!freshness.answered(number, now)) {
        // A second answer to a read that was answered: where it differs, two devices answer.
        const int i = defs.findRegisterIndex(number);
        // One-word registers compare only the low 16 bits, since rawValue holds just their own
        // word.
        const std::uint32_t mask =
            i >= 0 && defs.registerTable[static_cast<std::size_t>(i)].words >= 2 ? 0xFFFFFFFFu : 0xFFFFu;
        // Only a differing value, within kSecondAnswerWindow, for a known register marks
        // TwoAnswers. An equal value or an unknown register is dropped silently.
        if (i >= 0 && freshness.secondAnswer(number, now) && (value & mask) != (rawValue(i) & mask)) {
            freshness.twoAnswers(number, now);
            host_.lineChanged(i);
            host_.freshnessChanged();
        }
        return false;
    }
    applyValue(number, value);
    // Read all moves on only when this reply is for the register it has in flight.
    if (number == readAllInFlight_) readNextOfAll();
    host_.freshnessChanged();
    return true;
}

void RegisterList::onNoAnswer(int number) {
    // The miss is counted against the sender's current address.
    freshness.missed(number, host_.sender().GetAddress(), host_.now());
    if (const int i = defs.findRegisterIndex(number); i >= 0) host_.lineChanged(i);
    host_.freshnessChanged();
}

void RegisterList::expireReads() {
    for (const int number : freshness.expire(host_.now())) {
        const int i = defs.findRegisterIndex(number);
        if (i >= 0) host_.lineChanged(i);
        // An expired read-all register advances the queue, so one silent register does not stall
        // Read all.
        if (number == readAllInFlight_) readNextOfAll();
    }
    host_.freshnessChanged();
}

void RegisterList::forgetValues() {
    freshness.forget();
    sampleRows.clear();
    host_.samplesCleared();
    readAllQueue_.clear();
    readAllInFlight_ = -1;
    // Lines are rebuilt below from these zeros, so the list shows zeros until values are read
    // again.
    registerWords.fill(0);
    for (int c = 0; c < kSampleChannels; ++c) unsetSampleChannel(c);
    lines.clear();
    lineValues.clear();
    for (int i = 0; i < defs.registerCount; ++i) setLine(i);
    host_.listRebuilt();
    refreshBitFields();
    host_.freshnessChanged();
}

void RegisterList::setDeviceAddress(int address) {
    // Values asked of another address are another device's.
    if (address == deviceAddress_) return;
    // A negative deviceAddress_ means no address yet: the first address is taken without clearing
    // anything.
    if (deviceAddress_ >= 0) forgetValues();
    deviceAddress_ = address;
}

void RegisterList::unsetSampleChannel(int channel) {
    if (channel < 0 || channel >= kSampleChannels) return;
    sampleKnown[static_cast<std::size_t>(channel)] = false;
    sampleTypes[static_cast<std::size_t>(channel)] = Dummy;
    // With no register known, the caption falls back to the 1-based channel number.
    sampleCaptions[static_cast<std::size_t>(channel)] = std::to_string(channel + 1);
    host_.sampleColumnChanged(channel + 1);
}

void RegisterList::readAll() {
    readAllQueue_.clear();
    readAllInFlight_ = -1;
    for (int i = 0; i < defs.registerCount; ++i) {
        const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(i)];
        // Only real registers within the word range are queued, so readNextOfAll never meets a
        // placeholder.
        if (def.type != Dummy && def.number >= 0 && def.number < kRegisterWords) readAllQueue_.push_back(i);
    }
    readNextOfAll();
}

void RegisterList::readNextOfAll() {
    // Cleared first, so an empty queue leaves nothing in flight and later replies no longer
    // advance anything.
    readAllInFlight_ = -1;
    while (!readAllQueue_.empty()) {
        const int i = readAllQueue_.front();
        readAllQueue_.pop_front();
        const int number = defs.registerTable[static_cast<std::size_t>(i)].number;
        if (RequestRegister(i)) {
            readAllInFlight_ = number;
            return;
        }
        readAllQueue_.clear();  // the port is gone: the rest waits for the next Read all
    }
}

Freshness::State RegisterList::lineState(int index) const {
    // Lines out of range and placeholders count as Answered, so they are never marked as stale.
    if (index < 0 || index >= defs.registerCount) return Freshness::State::Answered;
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    if (def.type == Dummy || def.number < 0) return Freshness::State::Answered;
    return freshness.state(def.number);
}

std::string RegisterList::lineFreshnessText(int index) {
    if (index < 0 || index >= defs.registerCount) return {};
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    if (def.type == Dummy || def.number < 0) return {};
    return freshness.describe(def.number, host_.now());
}

void RegisterList::applyValue(int number, std::uint32_t value) {
    const int i = defs.findRegisterIndex(number);
    if (i < 0 || number >= kRegisterWords) return;
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(i)];
    registerWords[static_cast<std::size_t>(number)] = static_cast<std::uint16_t>(value & 0xFFFF);
    // The high word lives in the next register number; register 255 has no room for it.
    if (def.words >= 2 && number + 1 < kRegisterWords)
        registerWords[static_cast<std::size_t>(number) + 1] = static_cast<std::uint16_t>(value >> 16);
    // A register in the selector range names the register its channel samples: with sampleBase 40,
    // value 7 at register 42 makes channel 2 sample register 7.
    if (number >= defs.sampleBase && number <= defs.sampleBase + kSampleChannels - 1)
        setSampleChannel(number - defs.sampleBase, static_cast<int>(value & 0xFFFF));
    setLine(i);
    host_.lineChanged(i);
    if (def.hasBitFields) refreshBitFields();
}

void RegisterList::setSampleChannel(int channel, int registerNumber) {
    if (channel < 0 || channel >= kSampleChannels) return;
    const int j = defs.findRegisterIndex(registerNumber);
    if (j < 0) {
        // A register the definitions do not name: its samples have no type to show them by.
        unsetSampleChannel(channel);
        // Set after unsetSampleChannel clears it, so readSampleSelectors does not ask this
        // selector again.
        sampleKnown[static_cast<std::size_t>(channel)] = true;
        return;
    }
    sampleKnown[static_cast<std::size_t>(channel)] = true;
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(j)];
    sampleTypes[static_cast<std::size_t>(channel)] = def.type;
    sampleCaptions[static_cast<std::size_t>(channel)] = TrimRight(def.name);
    host_.sampleColumnChanged(channel + 1);
}

bool RegisterList::RequestRegister(int index) {
    if (index < 0 || index >= kRegisterTableSize) return false;
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    if (def.type == Dummy || def.number < 0) return false;
    const int address = host_.sender().GetAddress();
    // A changed address clears everything before the ask is recorded, so the new read belongs to
    // the new device.
    setDeviceAddress(address);
    try {
        host_.sender().SendReadRequest(static_cast<std::uint8_t>(def.number));
    } catch (const std::exception&) {
        host_.notifier().warning("Error", "Error sending");
        return false;
    }
    // The ask is recorded only after the send succeeds, so a failed send leaves no read to expire.
    freshness.asked(def.number, address, host_.now());
    host_.freshnessChanged();
    return true;
}

void RegisterList::requestSamples() {
    // With no rows yet every selector is read; after that, only channels whose selector is still
    // unknown and not awaiting a reply.
    readSampleSelectors(sampleRows.empty());
    host_.sender().SendCommand(protocol::Cmd::Sample);
}

void RegisterList::readSampleSelectors(bool all) {
    for (int k = 0; k < kSampleChannels; ++k) {
        const int number = defs.sampleBase + k;
        // A channel whose selector went unanswered is asked again, once a read is no longer out.
        if (!all && (sampleKnown[static_cast<std::size_t>(k)] || freshness.waiting(number))) continue;
        const int j = defs.findRegisterIndex(number);
        if (j >= 0) RequestRegister(j);
    }
}

void RegisterList::addSampleRow(std::span<const std::uint8_t> data) {
    std::array<std::string, 1 + kSampleChannels> row;
    // Row numbers start at 1, from the rows already held.
    row[0] = std::to_string(sampleRows.size() + 1);
    for (int c = 0; c < kSampleChannels; ++c) {
        const int type = sampleTypes[static_cast<std::size_t>(c)];
        // A short reply reads as zeros rather than past its end.
        row[static_cast<std::size_t>(c) + 1] = sampleText(type, sampleRaw(data, c, type, defs.wordsPerRegister));
    }
    sampleRows.push_back(row);
    host_.sampleRowAdded();
}

bool RegisterList::sendWrite(int index, bool group) {
    if (index < 0 || index >= kRegisterTableSize) return false;
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    // Placeholders hold nothing, and a version word is the device's own: neither is typed in.
    if (def.type == Dummy || def.type == Version || def.number < 0) return false;
    // The value shown in the prompt comes from lineValues, the raw value the line was last
    // formatted from.
    const std::string shown(util::Trimmed(valueText(def.type, lineValues[static_cast<std::size_t>(index)])));
    std::string now;
    // The prompt tells whether the shown value can be trusted, by the line's freshness state.
    switch (lineState(index)) {
        case Freshness::State::Answered: now = "now " + shown; break;
        case Freshness::State::Unanswered: now = "no answer to the last read"; break;
        case Freshness::State::TwoAnswers: now = "two answers to the last read"; break;
        case Freshness::State::NeverRead: now = "not read yet"; break;
    }
    const auto text = host_.askValue(def.name, now + "; " + util::TrimRight(TypeDisplayName(def.type)) + ", " +
                                                   TypedRangeText(def.type));
    // No text from the host means nothing is sent.
    if (!text) return false;
    const auto raw = parseValue(def.type, *text);
    if (!raw) {
        host_.notifier().warning("Error", "Invalid number");
        return false;
    }
    // Only the low bits would go out: a value the register cannot hold is refused, not wrapped.
    if (const std::string out = OutOfRangeText(def.type, *text); !out.empty()) {
        host_.notifier().warning("Error", util::TrimRight(def.name) + ": " + out + "; nothing was sent");
        return false;
    }
    host_.clearMemos();
    // Until the selector is read back, rows may sample either register: the channel shows
    // nothing meanwhile.
    if (def.number >= defs.sampleBase && def.number < defs.sampleBase + kSampleChannels)
        unsetSampleChannel(def.number - defs.sampleBase);
    try {
        const auto number = static_cast<std::uint8_t>(def.number);
        if (group)
            host_.sender().SendGroupWriteRequest(number, def.words, static_cast<std::uint32_t>(*raw));
        else
            host_.sender().SendWriteRequest(number, def.words, static_cast<std::uint32_t>(*raw));
    } catch (const std::exception&) {
        host_.notifier().warning("Error", "Invalid number");
        return false;
    }
    // true only when the request went out; keyPress reads the register back only then.
    return true;
}

bool RegisterList::editRegister(int index) { return sendWrite(index, false); }
bool RegisterList::editRegisterGroup(int index) { return sendWrite(index, true); }

void RegisterList::appendSaveVals(int index, bool asCode) {
    const RegisterDef& def = defs.registerTable[static_cast<std::size_t>(index)];
    // A placeholder has no register number: there is nothing to copy.
    if (def.number < 0 || def.number >= kRegisterWords) return;
    // The code format gives an initializer line with the name as a trailing comment; otherwise a
    // plain table row.
    const char* format = asCode ? "{ 0x%02x,0x%04x }, // %10s" : "0x%02x   0x%04x   %10s";
    saveValsVisible = true;
    const auto n = static_cast<std::size_t>(def.number);
    saveVals.push_back(Format(format, def.number, registerWords[n], def.name.c_str()));
    // A two-word register adds its high word as a second entry under number + 1.
    if (def.words > 1 && n + 1 < registerWords.size())
        saveVals.push_back(Format(format, def.number + 1, registerWords[n + 1], def.name.c_str()));
    host_.saveValsChanged();
}

void RegisterList::keyPress(char key, int selected) {
    const bool lineSelected = selected >= 0 && selected < defs.registerCount;
    switch (key) {
        case 'A': case 'a':
            altFiles = !altFiles;
            host_.altFilesChanged();
            // Changing between the normal and alternative files reloads the definitions at once.
            reload();
            return;
        case 'E': case 'e':
            if (altFiles) host_.openEditor(FilesOf(deviceType).altFile);
            return;
        case 'R': case 'r':
            if (!lineSelected) return;
            host_.clearMemos();
            RequestRegister(selected);
            return;
        case 'W': case 'w': case 'G': case 'g': {
            if (!lineSelected) return;
            const bool group = key == 'G' || key == 'g';
            if (sendWrite(selected, group)) {
                // The read-back waits kReadBackDelayMs after the write so the line shows the
                // device's value.
                host_.pause(kReadBackDelayMs);
                RequestRegister(selected);
            }
            return;
        }
        case 'I': case 'i':
            host_.sender().NextSequence();
            return;
        case 'S': case 's':
            host_.clearMemos();
            requestSamples();
            return;
        // Only capital B and N are handled; lowercase falls to the default and does nothing.
        case 'B': case 'N':
            if (lineSelected) appendSaveVals(selected, key == 'N');
            return;
        default:
            return;
    }
}

void RegisterList::btnClearSampleClick() {
    // Sample channel captions and types stay as they are; only the rows go.
    sampleRows.clear();
    host_.samplesCleared();
}

void RegisterList::command(std::uint8_t letter) {
    // Memos are cleared before every command, as before a read or a write.
    host_.clearMemos();
    host_.sender().SendCommand(letter);
}

void RegisterList::btnResetClick() { command(protocol::Cmd::Reset); }
void RegisterList::btnWriteToFlashClick() { command(protocol::Cmd::WriteFlash); }
void RegisterList::btnEnterSafeClick() { command(protocol::Cmd::SafeEnter); }
void RegisterList::btnExitSafeClick() { command(protocol::Cmd::SafeExit); }

}  // namespace vindelor::registers
