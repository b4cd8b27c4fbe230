#pragma once

#include <chrono>
#include <string>

namespace vindelor::serial {

// Where udev keeps the stable names of USB serial adapters: one link per adapter, named after
// its maker, product and serial number, leading to whatever ttyUSB or ttyACM number the kernel
// gave it this time.
inline constexpr const char* kSerialByIdFolder = "/dev/serial/by-id";

// The device a port was opened as. A lost port comes back only as this device: through its
// stable name when it has one (an adapter plugged in again may get another number), else under
// the same path; never as whatever its port number or link names by then.
struct DeviceIdentity {
    // The device as the port names it: the target of the port number's link (or the number's
    // fixed device), or the path given on the command line.
    std::string path;
    // The device file behind it, every link followed, when it was last opened.
    std::string node;
    // The name in the by-id folder that led to node at the first opening; empty when none did.
    std::string stable;

    bool known() const { return !path.empty(); }
    // What to open to reach this device again.
    const std::string& reopenPath() const { return stable.empty() ? path : stable; }
};

// The link in byIdFolder that leads to node, the device file behind `path`: path itself when it
// is one of them, else the first by name. Empty when none does or the folder does not exist.
std::string StableNameOf(const std::string& path, const std::string& node, const std::string& byIdFolder);

// The identity of the device at path as it is now; node is empty when nothing is there.
DeviceIdentity ResolveDevice(const std::string& path, const std::string& byIdFolder);

// The target of a symbolic link, a relative one taken from the link's folder; any other path
// as it is.
std::string LinkTarget(const std::string& path);

// "/dev/serial/by-id/usb-XYZ (/dev/ttyUSB0)": the stable name, else the path, and the device
// file when it reads otherwise.
std::string DeviceText(const DeviceIdentity& id);

// "14:03:12" in local time: when a port was lost or came back.
std::string ClockText(std::chrono::system_clock::time_point t);

// The status lines of a port that hangs up and comes back, as the window and the command line
// show them: "Port lost: DEVICE at 14:03:12", "Port back: DEVICE at 14:03:20".
std::string PortLostText(const std::string& device, std::chrono::system_clock::time_point t);
std::string PortBackText(const std::string& device, std::chrono::system_clock::time_point t);
// What follows "Port lost: ..." while the port is waited for.
inline constexpr const char* kWaitingForPort = " \u2014 waiting for it to return";

}  // namespace vindelor::serial
