#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/Notifier.h"
#include "protocol/Sender.h"
#include "registers/Definitions.h"
#include "registers/Freshness.h"

namespace vindelor::registers {

// What the register list needs from the window around it. The view calls tell the window
// which parts of the model changed; they default to doing nothing.
class RegisterListHost {
public:
    virtual ~RegisterListHost() = default;
    virtual protocol::Sender& sender() = 0;
    virtual protocol::Notifier& notifier() = 0;
    // Clears the "Send" and "Recieved" memos.
    virtual void clearMemos() {}
    // The value-entry dialog: the typed text, or nothing when it was not closed with OK.
    // `about` tells what the register shows now, its type and what it holds
    // ("now 1.5000000; Fixed4, -8.0000000 to 7.9997559").
    virtual std::optional<std::string> askValue(const std::string& registerName, const std::string& about) = 0;
    // Waits between a write and its read-back; the window keeps painting meanwhile.
    virtual void pause(int ms) = 0;
    // Opens a definition file in the desktop's text editor without waiting for it.
    virtual void openEditor(const std::string& /*path*/) {}

    virtual void listRebuilt() {}                       // every line of lbParams may have changed
    virtual void lineChanged(int /*index*/) {}          // one line of lbParams
    virtual void bitFieldsChanged() {}                  // lbBitInfo
    virtual void sampleRowAdded() {}                    // a new last row of lvSample
    virtual void samplesCleared() {}
    virtual void sampleColumnChanged(int /*column*/) {} // caption of column 1..4
    virtual void saveValsChanged() {}                   // meSaveVals shown and appended to
    virtual void altFilesChanged() {}                   // the "Alt." check box
    // Reads went out, were answered or ran out of time: the window arms its time-out for
    // Freshness::nextDeadline and shows the count of unanswered reads.
    virtual void freshnessChanged() {}
    virtual Freshness::Clock::time_point now() { return Freshness::Clock::now(); }
};

// The register view of the first tab without its widgets: register lines, bit-field lines,
// sample rows, the value cache and the keyboard commands.
class RegisterList {
public:
    static constexpr int kSampleChannels = 4;
    static constexpr int kReadBackDelayMs = 100;

    explicit RegisterList(RegisterListHost& host);

    // Settings the window's controls hold.
    int deviceType = VX20_95;
    bool altFiles = false;
    bool hexView = false;
    std::string folder = ".";
    // Searched in order when folder holds none of the files the load reads (the user's and the
    // shipped definition folders); empty for folder alone.
    std::vector<std::string> fallbackFolders;
    // The folder the last load read from.
    std::string loadedFrom = ".";

    // Reloads the definitions of the device type and rebuilds both lists; load errors are
    // shown through the notifier.
    void reload();

    std::string formatRegisterLine(int index) const;
    void refreshBitFields();
    // A value the device gave by a way that asks alone (a job, the command line): shown as
    // answered.
    void onRegisterValue(int number, std::uint32_t value);
    // A register reply off the line: shown only when a read of that register is out, since a
    // reply does not say who sent it. False when it was not taken.
    bool onReply(int number, std::uint32_t value);
    // A job's read of the register got no answer it could take: the line is marked so.
    void onNoAnswer(int number);
    // Reads that ran out of time are marked unanswered (the window's time-out calls this).
    void expireReads();
    // The device is another (address, type or port changed): every value is cleared and shown
    // as not read, the sample channels unknown until their selectors answer.
    void forgetValues();
    // The address the window asks now: another than the values were read from forgets them.
    void setDeviceAddress(int address);
    // Reads every register of the list, one after the other: the next goes out when the last
    // one is answered or its time ran out.
    void readAll();
    bool readingAll() const { return readAllInFlight_ >= 0; }
    // The freshness of a line's value; Answered for a placeholder, which shows none.
    Freshness::State lineState(int index) const;
    std::string lineFreshnessText(int index);
    // The sample channel of this selector is unknown until it is read (its caption the
    // channel's number, its type none): a row then shows nothing there rather than a value
    // under another register's name.
    void unsetSampleChannel(int channel);
    void setSampleChannel(int channel, int registerNumber);
    void requestSamples();
    // Reads the sample selectors: all of them, or those not known whose read is not out.
    void readSampleSelectors(bool all);
    void addSampleRow(std::span<const std::uint8_t> data);
    // Reads the register of a table entry; a failure shows "Error sending" and is false.
    bool RequestRegister(int index);
    bool editRegister(int index);
    bool editRegisterGroup(int index);
    // A key typed in the register list, with the selected line (-1 for none).
    void keyPress(char key, int selected);

    // The buttons of the tab.
    void btnClearSampleClick();
    void btnResetClick();
    void btnWriteToFlashClick();
    void btnEnterSafeClick();
    void btnExitSafeClick();

    Definitions defs;
    std::array<std::uint16_t, kRegisterWords> registerWords {};
    std::array<int, kSampleChannels> sampleTypes {};
    std::array<std::string, kSampleChannels> sampleCaptions {"1", "2", "3", "4"};
    // Whether each channel's selector answered since the device changed or it was written.
    std::array<bool, kSampleChannels> sampleKnown {};
    std::vector<std::string> lines;          // lbParams
    std::vector<std::string> bitFieldLines;  // lbBitInfo
    // The raw value each line of lbParams was made from (one word, or two for a two-word type;
    // the hex view aside) and the value each line of lbBitInfo shows. A line keeps its value
    // until it is made again, even where a later reply wrote the same word.
    std::vector<std::uint32_t> lineValues;
    std::vector<std::uint32_t> bitFieldValues;
    std::vector<std::array<std::string, 1 + kSampleChannels>> sampleRows;  // lvSample
    std::vector<std::string> saveVals;       // meSaveVals
    bool saveValsVisible = false;
    Freshness freshness;

private:
    void applyValue(int number, std::uint32_t value);
    void readNextOfAll();
    // The two words at a register number as one value (high word 0 past the store).
    std::uint32_t twoWords(int number) const;
    // The raw value of a table entry in the store now.
    std::uint32_t rawValue(int index) const;
    std::uint32_t bitFieldValue(int index) const;
    void setLine(int index);
    bool sendWrite(int index, bool group);
    void command(std::uint8_t letter);
    void appendSaveVals(int index, bool asCode);

    RegisterListHost& host_;
    int deviceAddress_ = -1;  // the address the values shown were asked of
    std::deque<int> readAllQueue_;
    int readAllInFlight_ = -1;  // the register number Read all waits for
};

}  // namespace vindelor::registers
