/*
 * Reads and writes the scope tab's setup in the settings store, one "Scope/" key per value.
 * Reading starts from a default ScopeSetup and replaces only the values that read and lie in their
 * range, so a missing or bad key keeps its default while the others still apply. Writing stores
 * every value, with the channel numbered from 1, the edge as 0 or 1, the level as text and the
 * pre-trigger time in whole milliseconds; the post-trigger time is not stored, since the tab
 * derives it from the window.
 */
#include "app/scope/ScopeSetup.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/SettingsStore.h"
#include "util/Number.h"

namespace vindelor::app {

namespace {

constexpr const char* kWindowMs = "Scope/WindowMs";
constexpr const char* kMode = "Scope/TriggerMode";
constexpr const char* kChannel = "Scope/TriggerChannel";  // 1 to 4, as the channels are numbered
constexpr const char* kEdge = "Scope/TriggerEdge";        // 0 rising, 1 falling
constexpr const char* kLevel = "Scope/TriggerLevel";      // a number in the C locale's format
constexpr const char* kPreMs = "Scope/PreTriggerMs";
constexpr const char* kOwnAxis[registers::kScopeChannels] = {"Scope/OwnAxis1", "Scope/OwnAxis2",
                                                             "Scope/OwnAxis3", "Scope/OwnAxis4"};
constexpr double kMsPerSecond = 1000;

// Empty when the store gives no integer under the name or the integer lies outside lo to hi, both
// bounds included; e.g. lo 0, hi 1 and a stored 2 gives empty.
std::optional<int> InRange(const SettingsStore& settings, const char* name, int lo, int hi) {
    const auto v = settings.readInteger(name);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
}

}  // namespace

ScopeSetup ReadScopeSetup(const SettingsStore& settings) {
    ScopeSetup s;
    if (const auto v = InRange(settings, kWindowMs, 1, std::numeric_limits<int>::max()))
        s.windowMs = *v;
    if (const auto v = InRange(settings, kMode, ScopeSetup::Off, ScopeSetup::Single)) s.mode = *v;
    // Stored from 1, kept from 0: a stored 3 becomes channel index 2.
    if (const auto v = InRange(settings, kChannel, 1, registers::kScopeChannels))
        s.trigger.channel = *v - 1;
    if (const auto v = InRange(settings, kEdge, 0, 1))
        s.trigger.edge = *v == 0 ? registers::TriggerEdge::Rising : registers::TriggerEdge::Falling;
    // The level is text, trimmed before parsing; text that does not parse as a number leaves the
    // default level.
    if (const auto v = util::ParseDouble(settings.readText(kLevel).trimmed().toStdString()))
        s.trigger.level = *v;
    // Its upper bound is the window read above, so the window must be read first: with a 1000 ms
    // window a stored 1500 is dropped and the default stays, while 250 gives 0.25 s.
    if (const auto v = InRange(settings, kPreMs, 0, s.windowMs))
        s.trigger.preSeconds = *v / kMsPerSecond;
    for (int c = 0; c < registers::kScopeChannels; ++c)
        if (const auto v = InRange(settings, kOwnAxis[c], 0, 1))
            s.ownAxis[static_cast<std::size_t>(c)] = *v == 1;
    return s;
}

void WriteScopeSetup(SettingsStore& settings, const ScopeSetup& s) {
    settings.writeInteger(kWindowMs, s.windowMs);
    settings.writeInteger(kMode, s.mode);
    settings.writeInteger(kChannel, s.trigger.channel + 1);
    settings.writeInteger(kEdge, s.trigger.edge == registers::TriggerEdge::Rising ? 0 : 1);
    // Written as text so that ParseDouble can read it back when the setup is next read.
    settings.writeText(kLevel, QString::fromStdString(util::ShortestText(s.trigger.level)));
    // Rounded to whole milliseconds: 0.2504 s is stored as 250 and reads back as 0.25 s.
    settings.writeInteger(kPreMs,
                          static_cast<int>(std::lround(s.trigger.preSeconds * kMsPerSecond)));
    for (int c = 0; c < registers::kScopeChannels; ++c)
        settings.writeInteger(kOwnAxis[c], s.ownAxis[static_cast<std::size_t>(c)] ? 1 : 0);
}

}  // namespace vindelor::app
