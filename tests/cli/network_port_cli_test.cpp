// vindelor-cli on a remote line: the simulated device's pseudo-terminal served by a real ser2net,
// reached as tcp:// and rfc2217://.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/LoaderFixture.h"
#include "support/RunCli.h"
#include "support/Ser2net.h"
#include "support/SimFixture.h"

namespace vindelor::cli {
namespace {

using testing::Bytes;
using testing::CliRun;
using testing::Counting;
using testing::ImageFor;

CliRun RunCli(const std::string& args) { return testing::RunCli(args, "", testing::CliWithoutShippedDefinitions()); }

// One kind of port a test: both of the server's ports serve the one device, which ser2net lets
// go only a moment after a client of the other port has left.
class CliNetworkRegisters : public testing::CliSimFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CliSimFixture::SetUp();
        ASSERT_FALSE(testing::Ser2net::Program().empty()) << "ser2net is needed (scripts/deps installs it)";
        server = std::make_unique<testing::Ser2net>(sim->slavePath(), 19200);
        ASSERT_TRUE(server->start()) << server->log();
    }
    void TearDown() override {
        server.reset();
        CliSimFixture::TearDown();
    }
    std::string Name() const { return GetParam() ? server->rfc2217() : server->tcp(); }
    std::unique_ptr<testing::Ser2net> server;
};

// The same bytes on the line as over a local port, a frame to address 255 (0xFF in it) too,
// and the same answer.
TEST_P(CliNetworkRegisters, AWriteAndItsReadBackAreTheLocalPortsBytes) {
    const std::string name = Name();
    {
        const CliRun r = RunCli("--port " + name + " --baud 19200 --echo write 32 0x1234");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "4660\n");
        EXPECT_NE(r.err.find("send: <52><52><52><FF><00><20><DF><02><FD><34><CB><12><ED><AA><AA>"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("recv: <52><52><52><00><FF><20><DF>"), std::string::npos) << r.err;
        EXPECT_EQ(device->value(32), 4660u);
        device->setValue(32, 7);
        const CliRun read = RunCli("--port " + name + " --baud 19200 read 32");
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, "7\n");
    }
}

TEST_P(CliNetworkRegisters, ABadNameOrNoServerIsAUsageErrorThatSaysWhy) {
    CliRun r = RunCli("--port tcp://127.0.0.1 read 32");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tcp://127.0.0.1: no port number after the host"), std::string::npos) << r.err;
    server->stop();
    r = RunCli("--port " + Name() + " read 32");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Connection refused"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CliNetworkRegisters, ::testing::Bool(),
                         [](const auto& kind) { return std::string(kind.param ? "Rfc2217" : "Tcp"); });

class CliNetworkFirmware : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testing::Ser2net::Program().empty()) << "ser2net is needed (scripts/deps installs it)";
        auto config = sim::Bootloader::ForMode(3, 5);
        config.startInBootloader = true;
        device = std::make_shared<sim::Bootloader>(config);
        sim = std::make_unique<sim::SimPort>(device);
        server = std::make_unique<testing::Ser2net>(sim->slavePath(), 19200);
        ASSERT_TRUE(server->start()) << server->log();
        auto image = ImageFor(3, 5, "VXM-NC");
        image.AddErase(2).AddFlash(0, firmware::WithBlockCheck(Counting(30)));
        const auto& b = image.Bytes();
        file = dir.write("image.vxf", std::string(b.begin(), b.end()));
    }
    testing::TempDir dir;
    std::shared_ptr<sim::Bootloader> device;
    std::unique_ptr<sim::SimPort> sim;
    std::unique_ptr<testing::Ser2net> server;
    std::string file;
};

// The loader switches rates and keeps pauses between its frames: over RFC 2217 it runs as on a
// local port; over raw TCP it stops before sending anything and says what to use.
TEST_F(CliNetworkFirmware, RunsOverRfc2217AndIsRefusedOverRawTcp) {
    CliRun r = RunCli("--port " + server->tcp() + " firmware " + file);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("firmware switches the line's rate"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("use rfc2217://127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_TRUE(sim->received().empty());

    r = RunCli("--port " + server->rfc2217() + " firmware " + file);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Transfer OK\nDone\n")) << r.out;
    EXPECT_EQ(device->blocks().size(), 1u);
}

}  // namespace
}  // namespace vindelor::cli
