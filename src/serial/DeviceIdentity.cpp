/*
 * Works out which device a port path leads to and turns that into the text the user sees.
 * ResolveDevice follows every link of the path to the device file, and StableNameOf then looks in
 * the by-id folder for links that lead to the same file. Every file-system call takes an error
 * code, so a missing folder or device leaves fields empty instead of throwing.
 */
#include "serial/DeviceIdentity.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vindelor::serial {

namespace fs = std::filesystem;

std::string StableNameOf(const std::string& path, const std::string& node, const std::string& byIdFolder) {
    if (node.empty() || byIdFolder.empty()) return {};
    std::error_code ec;
    std::vector<std::string> names;
    // An error opening the folder or stepping through it ends the scan with the names found so
    // far; a missing folder yields none.
    for (fs::directory_iterator it(byIdFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        if (!it->is_symlink(linkEc)) continue;
        const fs::path target = fs::canonical(it->path(), linkEc);
        if (!linkEc && target == fs::path(node)) names.push_back(it->path().lexically_normal().string());
    }
    if (names.empty()) return {};
    const std::string given = fs::path(path).lexically_normal().string();
    // The caller's own name wins, so a port opened through one stable link keeps it; otherwise the
    // smallest name in string order is taken, so directory order does not decide.
    if (std::find(names.begin(), names.end(), given) != names.end()) return given;
    return *std::min_element(names.begin(), names.end());
}

DeviceIdentity ResolveDevice(const std::string& path, const std::string& byIdFolder) {
    DeviceIdentity id;
    id.path = path;
    std::error_code ec;
    const fs::path node = fs::canonical(path, ec);
    if (ec) return id;
    id.node = node.string();
    id.stable = StableNameOf(path, id.node, byIdFolder);
    return id;
}

std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    const fs::path link(path);
    if (!fs::is_symlink(link, ec)) return path;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return path;
    // A relative target such as ../../ttyUSB0 on a link in /dev/serial/by-id becomes
    // /dev/serial/by-id/../../ttyUSB0, normalised to /dev/ttyUSB0.
    if (target.is_relative()) target = link.parent_path() / target;
    return target.lexically_normal().string();
}

std::string DeviceText(const DeviceIdentity& id) {
    const std::string& name = id.stable.empty() ? id.path : id.stable;
    // No parenthesis when the device file is unknown or is the shown name itself, e.g.
    // /dev/ttyUSB0 opened with no stable name.
    if (id.node.empty() || id.node == name) return name;
    return name + " (" + id.node + ")";
}

std::string ClockText(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char text[16];
    // Eight characters always fit in the 16-byte buffer, so n is the whole text.
    const std::size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(text, n);
}

std::string PortLostText(const std::string& device, std::chrono::system_clock::time_point t) {
    return "Port lost: " + device + " at " + ClockText(t);
}

std::string PortBackText(const std::string& device, std::chrono::system_clock::time_point t) {
    return "Port back: " + device + " at " + ClockText(t);
}

}  // namespace vindelor::serial
