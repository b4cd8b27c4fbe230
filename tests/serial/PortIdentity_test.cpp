// A port that was lost opens again only as the device it was first opened as: the same path
// behind its number, or the adapter's stable name wherever that leads now. Another device that
// the port number or its link names meanwhile is never opened for it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "serial/PortReopener.h"
#include "serial/TSerCom.h"
#include "sim/Pty.h"
#include "sim/RegisterDevice.h"
#include "sim/SimPort.h"
#include "support/TempDir.h"

namespace vindelor::serial {
namespace {

namespace fs = std::filesystem;

class PortIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VINDELOR_PORT_DIR", ports().c_str(), 1);
        fs::create_directories(byId());
    }
    void TearDown() override { ::unsetenv("VINDELOR_PORT_DIR"); }

    std::string ports() const { return tmp.file("ports"); }
    // The by-id folder of these tests; the machine's own never counts.
    std::string byId() const { return tmp.file("by-id"); }
    std::unique_ptr<sim::SimPort> newSim() const {
        return std::make_unique<sim::SimPort>(std::make_shared<sim::RegisterDevice>());
    }
    std::unique_ptr<TSerCom> comPort(int number) const {
        auto port = std::make_unique<TSerCom>(number, 19200, 8000);
        port->SetStableNameFolder(byId());
        return port;
    }
    // The device opened and reached: a byte sent arrives there.
    static void Reaches(TSerCom& port, sim::SimPort& device) {
        ASSERT_TRUE(port.IsOpen);
        device.clearReceived();
        port.SendChar(0x55);
        EXPECT_TRUE(device.waitReceived(1, 2000));
    }
    static std::string OpenDetail(TSerCom& port) {
        try {
            port.Open();
        } catch (const TSerErr& e) {
            return e.Detail;
        }
        return "opened";
    }

    testing::TempDir tmp;
};

TEST_F(PortIdentity, AnotherDeviceBehindThePortNumberIsNeverOpenedForTheLostOne) {
    struct Case {
        const char* what;
        // What happens to COM1's link while its device is gone; the other device is given.
        std::function<void(const std::string& ports, const std::string& other)> change;
    };
    const Case cases[] = {
        {"the link removed (COM1 is the first built-in port then)",
         [](const std::string& ports, const std::string&) { fs::remove(ports + "/com1"); }},
        {"the link pointed at another simulator",
         [](const std::string& ports, const std::string& other) { sim::LinkPort(ports, 1, other); }},
        {"the link pointed at a name of another simulator",
         [](const std::string& ports, const std::string& other) {
             sim::LinkPort(ports, 1, sim::LinkName(ports + "/../motor-2", other));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = newSim();
        sim::LinkPort(ports(), 1, first->slavePath());
        auto port = comPort(1);
        port->Open();
        EXPECT_EQ(port->Identity().path, first->slavePath());
        EXPECT_EQ(port->Identity().node, first->slavePath());
        EXPECT_EQ(port->Identity().stable, "");
        const std::string firstPath = first->slavePath();

        first->hangUp();
        first.reset();
        auto other = newSim();
        c.change(ports(), other->slavePath());
        for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(PortReopener::TryReopen(*port));
        EXPECT_FALSE(port->IsOpen);
        const std::string detail = OpenDetail(*port);
        EXPECT_EQ(detail.rfind(firstPath + ", the device this port was opened as, is not back (the port now names ", 0), 0u)
            << detail;
        EXPECT_THROW(port->SendChar(0x55), TSerErr);
        EXPECT_TRUE(other->received().empty());
        EXPECT_EQ(port->DeviceText(), firstPath);
    }
}

TEST_F(PortIdentity, TheSameDeviceBackUnderItsPathIsOpenedAgain) {
    // COM1 leads to a name of the device, as to a device file or a udev name: the device comes
    // back under it on another pseudo-terminal.
    const std::string name = tmp.file("motor");
    auto first = newSim();
    sim::LinkName(name, first->slavePath());
    sim::LinkPort(ports(), 1, name);
    auto port = comPort(1);
    port->Open();
    EXPECT_EQ(port->Identity().path, name);
    EXPECT_EQ(port->DeviceText(), name + " (" + first->slavePath() + ")");
    Reaches(*port, *first);

    first->hangUp();
    first.reset();
    sim::LinkName(name, tmp.file("gone"));
    EXPECT_FALSE(PortReopener::TryReopen(*port));

    auto back = newSim();
    sim::LinkName(name, back->slavePath());
    ASSERT_TRUE(PortReopener::TryReopen(*port));
    EXPECT_EQ(port->Identity().path, name);
    EXPECT_EQ(port->Identity().node, back->slavePath());
    EXPECT_EQ(port->DeviceText(), name + " (" + back->slavePath() + ")");
    Reaches(*port, *back);
}

TEST_F(PortIdentity, AnAdapterBackUnderAnotherNumberIsFoundThroughItsStableName) {
    // COM1 is a link to the adapter's device file, as a user makes it; udev also names the
    // adapter in the by-id folder.
    const std::string stable = byId() + "/usb-Sim_Adapter_0001-if00-port0";
    auto first = newSim();
    sim::LinkPort(ports(), 1, first->slavePath());
    sim::LinkName(stable, first->slavePath());
    auto port = comPort(1);
    port->Open();
    EXPECT_EQ(port->Identity().stable, stable);
    EXPECT_EQ(port->DeviceText(), stable + " (" + first->slavePath() + ")");

    // Pulled out: udev takes the name away. Another adapter is plugged in and COM1's link is
    // pointed at it: it is not the lost one.
    first->hangUp();
    first.reset();
    fs::remove(stable);
    auto stranger = newSim();
    sim::LinkPort(ports(), 1, stranger->slavePath());
    EXPECT_FALSE(PortReopener::TryReopen(*port));
    EXPECT_THROW(port->SendChar(0x55), TSerErr);
    EXPECT_TRUE(stranger->received().empty());

    // The adapter comes back under another number, and udev names it again.
    auto back = newSim();
    sim::LinkName(stable, back->slavePath());
    ASSERT_TRUE(PortReopener::TryReopen(*port));
    EXPECT_EQ(port->Identity().node, back->slavePath());
    EXPECT_EQ(port->DeviceText(), stable + " (" + back->slavePath() + ")");
    Reaches(*port, *back);
    EXPECT_TRUE(stranger->received().empty());
}

TEST_F(PortIdentity, ANewPortObjectTakesWhatThePortNumberNamesNow) {
    // Choosing the port again (a new object, as the window makes one) is the user's choice of
    // whatever the number names by then.
    auto first = newSim();
    sim::LinkPort(ports(), 1, first->slavePath());
    auto port = comPort(1);
    port->Open();
    auto second = newSim();
    sim::LinkPort(ports(), 1, second->slavePath());
    auto chosenAgain = comPort(1);
    port.reset();
    chosenAgain->Open();
    EXPECT_EQ(chosenAgain->Identity().path, second->slavePath());
    Reaches(*chosenAgain, *second);
}

}  // namespace
}  // namespace vindelor::serial
