// Which device a port opened: the device file behind its links, and the stable name that udev
// gives a USB adapter in its by-id folder. A temporary folder stands in for /dev: plain files
// are the device files, links are the names.
#include "serial/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "support/TempDir.h"

namespace vindelor::serial {
namespace {

namespace fs = std::filesystem;

class StableNames : public ::testing::Test {
protected:
    void SetUp() override {
        // Canonical, so that expected paths match the fully resolved device files, even when the
        // temp folder sits behind a link.
        base = fs::canonical(root.path());
        fs::create_directories(base / "dev");
        fs::create_directories(byId());
        fs::create_directories(base / "ports");
        // Empty plain files stand in for device nodes.
        for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyS0"}) root.write(std::string("dev/") + node, "");
        // As udev makes them: relative links, named after maker, product and serial number.
        link("../../dev/ttyUSB0", "serial/by-id/usb-Maker_Adapter_A1-if00-port0");
        link("../../dev/ttyUSB1", "serial/by-id/usb-Other_Cable_B2-if00-port0");
        link("../../dev/ttyUSB1", "serial/by-id/usb-Other_Cable_B2-alias");
        // ttyUSB7 is never created, so this name resolves to nothing.
        link("../../dev/ttyUSB7", "serial/by-id/usb-Gone_Adapter_C3-if00-port0");  // dangling
        link("../dev/ttyUSB0", "ports/com5");
    }
    void link(const std::string& target, const std::string& name) { fs::create_symlink(target, path(name)); }
    std::string path(const std::string& name) const { return (base / name).string(); }
    std::string byId() const { return path("serial/by-id"); }

    testing::TempDir root;
    fs::path base;  // the folder with every link in its path followed, as device files are compared
};

TEST_F(StableNames, ADeviceIsKnownByItsFileAndTheByIdNameThatLeadsToIt) {
    struct Case {
        const char* what;
        std::string path;
        std::string folder;
        std::string node;
        std::string stable;
    };
    // Fields: the path given, the by-id folder searched, the expected device file and the expected
    // stable name. "alias" sorts before "if00", which is why the alias wins when ttyUSB1 is named
    // directly.
    const Case cases[] = {
        {"an adapter's device file", path("dev/ttyUSB0"), byId(), path("dev/ttyUSB0"),
         path("serial/by-id/usb-Maker_Adapter_A1-if00-port0")},
        {"a port link to it", path("ports/com5"), byId(), path("dev/ttyUSB0"),
         path("serial/by-id/usb-Maker_Adapter_A1-if00-port0")},
        {"the stable name itself, though another leads there too",
         path("serial/by-id/usb-Other_Cable_B2-if00-port0"), byId(), path("dev/ttyUSB1"),
         path("serial/by-id/usb-Other_Cable_B2-if00-port0")},
        {"two names and neither given: the first by name", path("dev/ttyUSB1"), byId(), path("dev/ttyUSB1"),
         path("serial/by-id/usb-Other_Cable_B2-alias")},
        {"a built-in port has no stable name", path("dev/ttyS0"), byId(), path("dev/ttyS0"), ""},
        {"no by-id folder (no USB adapter plugged in)", path("dev/ttyUSB0"), path("serial/by-none"),
         path("dev/ttyUSB0"), ""},
        {"no folder given", path("dev/ttyUSB0"), "", path("dev/ttyUSB0"), ""},
        {"nothing at the path", path("dev/ttyUSB7"), byId(), "", ""},
    };
    for (const Case& c : cases) {
        const DeviceIdentity id = ResolveDevice(c.path, c.folder);
        EXPECT_EQ(id.path, c.path) << c.what;
        EXPECT_EQ(id.node, c.node) << c.what;
        EXPECT_EQ(id.stable, c.stable) << c.what;
        // Reopening prefers the stable name and falls back to the path as given when there is
        // none.
        EXPECT_EQ(id.reopenPath(), c.stable.empty() ? c.path : c.stable) << c.what;
    }
}

// Relative targets resolve against the link's own folder, not the working directory.
TEST_F(StableNames, ALinkTargetIsTakenFromTheLinksFolder) {
    EXPECT_EQ(LinkTarget(path("ports/com5")), path("dev/ttyUSB0"));
    link(path("dev/ttyS0"), "ports/com1");  // absolute
    EXPECT_EQ(LinkTarget(path("ports/com1")), path("dev/ttyS0"));
    // The target is returned even though nothing exists there.
    link("../dev/ttyUSB9", "ports/com2");  // leads nowhere: still its target
    EXPECT_EQ(LinkTarget(path("ports/com2")), path("dev/ttyUSB9"));
    EXPECT_EQ(LinkTarget(path("dev/ttyS0")), path("dev/ttyS0"));  // not a link
    EXPECT_EQ(LinkTarget(""), "");
}

TEST(DeviceText, NamesTheStableNameOrPathAndTheDeviceFileWhenItReadsOtherwise) {
    struct Case {
        DeviceIdentity id;
        const char* text;
    };
    // Fields in order: the path given, the device file and the stable name. The device file is
    // added in parentheses only when it differs from the leading name.
    const Case cases[] = {
        {{"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-XYZ"}, "/dev/serial/by-id/usb-XYZ (/dev/ttyUSB0)"},
        {{"/dev/serial/by-id/usb-XYZ", "/dev/ttyUSB1", "/dev/serial/by-id/usb-XYZ"},
         "/dev/serial/by-id/usb-XYZ (/dev/ttyUSB1)"},
        {{"/dev/ttyS0", "/dev/ttyS0", ""}, "/dev/ttyS0"},
        {{"/home/u/motor", "/dev/pts/4", ""}, "/home/u/motor (/dev/pts/4)"},
        {{"/dev/ttyUSB3", "", ""}, "/dev/ttyUSB3"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceText(c.id), c.text);
}

TEST(DeviceText, TheStatusLinesSayWhenInLocalTime) {
    std::tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 12;
    // -1 lets mktime pick daylight time, so t is exactly that local wall time.
    local.tm_isdst = -1;
    // The extra 999 ms checks that seconds are cut, not rounded up.
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(999);
    EXPECT_EQ(ClockText(t), "14:03:12");
    EXPECT_EQ(PortLostText("/dev/ttyUSB0", t), "Port lost: /dev/ttyUSB0 at 14:03:12");
    EXPECT_EQ(PortBackText("/dev/ttyUSB1", t), "Port back: /dev/ttyUSB1 at 14:03:12");
}

}  // namespace
}  // namespace vindelor::serial
