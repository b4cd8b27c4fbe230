/*
 * Creates a pseudo-terminal whose master end is non-blocking and whose slave end is held open by
 * the object itself and set raw, and publishes device paths through symlinks named com<N> inside a
 * folder.
 */
#include "sim/Pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vindelor::sim {

Pty::Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error(std::string("Cannot create a pseudo-terminal: ") +
                                 std::strerror(errno));
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("Cannot name the pseudo-terminal");
    slavePath_ = name;
    // This descriptor stays open until the destructor, so the slave exists and keeps its raw
    // settings whether or not the tool has its port open.
    slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeeper_ < 0) throw std::runtime_error("Cannot open " + slavePath_);
    // Raw from the start, so nothing is echoed or held back before the tool configures the line.
    termios tio {};
    ::tcgetattr(slaveKeeper_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveKeeper_, TCSANOW, &tio);
    // Only the master is made non-blocking; the slave keeps its default.
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

Pty::~Pty() {
    if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
    closeMaster();
}

void Pty::closeMaster() {
    if (master_ >= 0) ::close(master_);
    // Resetting to -1 lets the destructor call this again without closing twice.
    master_ = -1;
}

std::string LinkName(const std::string& link, const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(link);
    // An error here is not reported by itself; it shows up when the symlink cannot be created.
    fs::create_directories(path.parent_path(), ec);
    // Made beside it and renamed over it: whoever follows the name meanwhile finds the old
    // device or the new one, never nothing.
    const fs::path fresh = path.string() + ".new";
    fs::remove(fresh, ec);
    // A missing stale link is the normal case, so the removal's error is cleared.
    ec.clear();
    fs::create_symlink(target, fresh, ec);
    if (!ec) fs::rename(fresh, path, ec);
    if (ec) throw std::runtime_error("Cannot create " + path.string() + ": " + ec.message());
    return path.string();
}

std::string LinkPort(const std::string& folder, int portNumber, const std::string& path) {
    // For example, folder "/tmp/p" and port 1 give the link "/tmp/p/com1" pointing at path.
    return LinkName((std::filesystem::path(folder) / ("com" + std::to_string(portNumber))).string(), path);
}

std::string DeviceNameFor(const std::string& folder, int portNumber) {
    // Only builds the name; nothing is created on disk.
    return (std::filesystem::path(folder) / ("vindelor-sim-com" + std::to_string(portNumber))).string();
}

}  // namespace vindelor::sim
