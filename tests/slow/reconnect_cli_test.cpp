// A port that hangs up under a running vindelor-cli monitor and comes back, as the device it
// was: the lines name the device and the time of day.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "registers/Definitions.h"
#include "sim/DeviceSetup.h"
#include "sim/Pty.h"
#include "support/RunCli.h"
#include "support/SimFixture.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

namespace vindelor::cli {
namespace {

using namespace std::chrono_literals;

// The port given is a name of the simulator's pseudo-terminal, as a udev name is of an
// adapter: a new simulator behind the same name is the device plugged in again.
class CliReconnect : public testing::CliSimFixture {
protected:
    void SetUp() override {
        CliSimFixture::SetUp();
        link = dir.file("ttyTEST");
        pointLinkAt(sim->slavePath());
    }
    void pointLinkAt(const std::string& target) { sim::LinkName(link, target); }
    // The device is gone: the name leads nowhere (a new pseudo-terminal of another test may
    // get the old number).
    void unplug() {
        pointLinkAt(dir.file("gone"));
        sim.reset();
    }
    std::unique_ptr<testing::Spawned> monitor(const std::string& flags, const std::string& portName = "") {
        return std::make_unique<testing::Spawned>("env VINDELOR_PORT_DIR=" + dir.file("ports") + " " +
                                                      std::string(VINDELOR_CLI) + " --port " +
                                                      (portName.empty() ? link : portName) + " monitor " + flags,
                                                  dir.file("out"), dir.file("err"));
    }
    // "NAME (PSEUDO-TERMINAL)": the name the port went by and the device file it led to.
    std::string shown(const std::string& name = "") const {
        return (name.empty() ? link : name) + " (" + sim->slavePath() + ")";
    }
    // A whole line as the program writes it: before, the time of day, after.
    static bool HasLine(const std::string& text, const std::string& before, const std::string& after) {
        return std::regex_search(text, std::regex(Escaped(before) + " at [0-9]{2}:[0-9]{2}:[0-9]{2}" +
                                                  Escaped(after) + "\n"));
    }
    static std::string Escaped(const std::string& text) {
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    }
    static std::vector<std::uint8_t> Reply(std::uint8_t reg, std::uint8_t value) {
        return {0x52, 0x52, 0x52, 0x00, 0xFF, reg, static_cast<std::uint8_t>(~reg), 0x02, 0xFD,
                value, static_cast<std::uint8_t>(~value), 0x00, 0xFF, 0xAA, 0xAA};
    }
    testing::TempDir dir;
    std::string link;
};

TEST_F(CliReconnect, MonitorSaysLostThenBackAndReadsAgain) {
    auto m = monitor("--reconnect");
    // Until the first line arrives the program may still be opening the port.
    for (int i = 0; i < 50 && !m->waitFor("register 32 = 5", false, 100); ++i) sim->inject(Reply(32, 5));
    ASSERT_TRUE(m->waitFor("register 32 = 5", false, 100)) << m->err();

    const std::string lost = "Port lost: " + shown();
    sim->hangUp();
    ASSERT_TRUE(m->waitFor(" \u2014 waiting for it to return\n", true, 2000)) << m->err();
    EXPECT_TRUE(HasLine(m->err(), lost, " \u2014 waiting for it to return")) << m->err();
    unplug();
    std::this_thread::sleep_for(1500ms);  // a few tries find nothing
    EXPECT_EQ(m->err().find("Port back"), std::string::npos);

    auto device2 = std::make_shared<sim::RegisterDevice>();
    sim = std::make_unique<sim::SimPort>(device2);
    pointLinkAt(sim->slavePath());
    ASSERT_TRUE(m->waitFor("Port back: " + shown(), true, 3000)) << m->err();
    for (int i = 0; i < 50 && !m->waitFor("register 33 = 6", false, 100); ++i) sim->inject(Reply(33, 6));
    EXPECT_TRUE(m->waitFor("register 33 = 6", false, 100)) << m->out();
    EXPECT_TRUE(HasLine(m->err(), "Port back: " + shown(), "")) << m->err();
    EXPECT_EQ(m->stop(SIGINT, 3000), 0) << m->err();
    EXPECT_EQ(m->out().find("register 32 = 5"), 0u) << "what was shown before stays";
}

TEST_F(CliReconnect, WithoutReconnectALostPortEndsMonitorWithStatusOne) {
    auto m = monitor("");
    for (int i = 0; i < 50 && !m->waitFor("register 32 = 5", false, 100); ++i) sim->inject(Reply(32, 5));
    const std::string lost = "Port lost: " + shown();
    sim->hangUp();
    EXPECT_EQ(m->wait(3000), 1);
    EXPECT_TRUE(HasLine(m->err(), lost, "")) << m->err();
}

// The port given as a number: what its link names once the device is gone is not the device.
// Only the device's name, led to again, brings it back.
TEST_F(CliReconnect, AnotherDeviceBehindThePortNumberIsNotTakenForTheLostOne) {
    const std::string name = dir.file("motor");
    sim::LinkName(name, sim->slavePath());
    sim::LinkPort(dir.file("ports"), 1, name);
    auto m = monitor("--reconnect", "COM1");
    for (int i = 0; i < 50 && !m->waitFor("register 32 = 5", false, 100); ++i) sim->inject(Reply(32, 5));
    ASSERT_TRUE(m->waitFor("register 32 = 5", false, 100)) << m->err();

    sim->hangUp();
    ASSERT_TRUE(m->waitFor("Port lost: " + shown(name), true, 2000)) << m->err();
    sim.reset();
    sim::SimPort other(std::make_shared<sim::RegisterDevice>());
    sim::LinkPort(dir.file("ports"), 1, other.slavePath());
    std::this_thread::sleep_for(2500ms);  // tries that find another device behind COM1
    EXPECT_EQ(m->err().find("Port back"), std::string::npos) << m->err();
    EXPECT_TRUE(other.received().empty());

    sim::LinkPort(dir.file("ports"), 1, name);
    sim = std::make_unique<sim::SimPort>(device);
    sim::LinkName(name, sim->slavePath());
    ASSERT_TRUE(m->waitFor("Port back: " + shown(name), true, 3000)) << m->err();
    for (int i = 0; i < 50 && !m->waitFor("register 33 = 6", false, 100); ++i) sim->inject(Reply(33, 6));
    EXPECT_TRUE(m->waitFor("register 33 = 6", false, 100)) << m->out();
    EXPECT_EQ(m->stop(SIGINT, 3000), 0) << m->err();
    EXPECT_TRUE(other.received().empty());
}

TEST_F(CliReconnect, ScopeGoesOnSamplingAfterThePortComesBack) {
    ASSERT_EQ(sim::ConfigureAsMotor(*device, registers::VX20_95, sim::DefaultDefinitionsFolder()), "");
    testing::Spawned scope(std::string(VINDELOR_CLI) + " --port " + link + " scope --seconds 8 --reconnect",
                           dir.file("out"), dir.file("err"), sim::DefaultDefinitionsFolder());
    ASSERT_TRUE(scope.waitFor("time_s,V_IST,TEMP,MODE,STATUS\n0.", false, 5000)) << scope.err();
    sim->hangUp();
    ASSERT_TRUE(scope.waitFor("Port lost: " + shown(), true, 2000)) << scope.err();
    unplug();
    const std::size_t rowsBefore = scope.out().size();
    sim = std::make_unique<sim::SimPort>(device);
    pointLinkAt(sim->slavePath());
    ASSERT_TRUE(scope.waitFor("Port back: " + shown(), true, 3000)) << scope.err();
    EXPECT_EQ(scope.wait(10000), 0) << scope.err();
    EXPECT_GT(scope.out().size(), rowsBefore + 100) << "rows after the port came back";
    EXPECT_NE(scope.err().find(" rows/s"), std::string::npos) << scope.err();
}

}  // namespace
}  // namespace vindelor::cli
