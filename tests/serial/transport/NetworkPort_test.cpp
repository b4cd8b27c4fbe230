// The network kinds of port against a real ser2net serving the simulated device's
// pseudo-terminal: what crosses, the rate, a second client, a server that goes away.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "serial/PortReopener.h"
#include "serial/TSerCom.h"
#include "serial/transport/Rfc2217Transport.h"
#include "sim/RegisterDevice.h"
#include "sim/SimPort.h"
#include "support/Ser2net.h"
#include "support/Thrown.h"

namespace vindelor::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::Thrown;

class NetworkPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testing::Ser2net::Program().empty()) << "ser2net is needed (scripts/deps installs it)";
        device = std::make_shared<sim::RegisterDevice>();
        sim = std::make_unique<sim::SimPort>(device);
        // The device hears the tool at whatever rate the server set the line to, as a real one.
        sim->setBaudRate(sim::SimPort::kToolRate);
        server = std::make_unique<testing::Ser2net>(sim->slavePath(), 19200);
        ASSERT_TRUE(server->start()) << server->log();
    }
    void TearDown() override {
        server.reset();
        sim.reset();
    }
    std::string Name(bool rfc) const { return rfc ? server->rfc2217() : server->tcp(); }

    // Opens a port of the server. Both of its ports serve the one device, and ser2net lets the
    // device go a moment after a client of the other port has left: until then it turns new
    // clients away as busy.
    static bool OpenWhenFree(TSerCom& port) {
        const auto end = Clock::now() + 3s;
        for (;;) {
            try {
                port.Open();
                return true;
            } catch (const TSerErr& e) {
                if (Clock::now() > end || std::string(e.Detail).find("port busy") == std::string::npos) {
                    ADD_FAILURE() << e.Text << ": " << e.Detail;
                    return false;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // Bytes cross both ways, unchanged, on an open port.
    void ExpectBytesCross(TSerCom& port) {
        sim->clearReceived();
        const Bytes in {0x00, 0xFF, 0xFF, 0x7F, 0xFF, 0x0D, 0x00, 0x0A, 0xF0, 0xFA};
        sim->inject(in);
        Bytes got;
        for (std::size_t i = 0; i < in.size(); ++i) got.push_back(static_cast<std::uint8_t>(port.WaitByte(2000)));
        EXPECT_EQ(got, in);
        const Bytes out {0xFF, 0x00, 0xFF, 0xFF, 0x0D, 0x0A, 0x0D, 0x00, 0xF0};
        port.SendString(out.data(), static_cast<int>(out.size()));
        ASSERT_TRUE(sim->waitReceived(out.size(), 2000));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(sim->received(), out);
        EXPECT_EQ(sim->garbledBytes(), 0u);
    }

    std::shared_ptr<sim::RegisterDevice> device;
    std::unique_ptr<sim::SimPort> sim;
    std::unique_ptr<testing::Ser2net> server;
};

// Every byte value crosses as it is, 0xFF (Telnet's escape) and CR NUL LF (a Telnet text
// line's ending) included, and the link's round trip is known once open.
TEST_F(NetworkPort, BytesCrossUnchangedOverBothKinds) {
    for (const bool rfc : {false, true}) {
        SCOPED_TRACE(Name(rfc));
        TSerCom port(Name(rfc), 19200, 8000);
        ASSERT_TRUE(OpenWhenFree(port));
        EXPECT_EQ(port.Identity().path, Name(rfc));
        EXPECT_EQ(port.Identity().node, "127.0.0.1:" + std::to_string(rfc ? server->rfcPort : server->rawPort));
        EXPECT_GT(port.LinkDelay().count(), 0);
        ExpectBytesCross(port);
        // The stop frame a signal handler writes straight to the socket.
        EXPECT_EQ(port.WireBytes(Bytes {0x52, 0xFF, 0x00}), rfc ? (Bytes {0x52, 0xFF, 0xFF, 0x00}) : (Bytes {0x52, 0xFF, 0x00}));
    }
}

// Over RFC 2217 the server has set the new rate by the time SetBaudRate returns, so the very
// next byte goes out at it; the opening rate is set the same way.
TEST_F(NetworkPort, Rfc2217SetsEachRateBeforeTheNextByte) {
    TSerCom port(server->rfc2217(), 9600, 8000);
    ASSERT_TRUE(OpenWhenFree(port));
    EXPECT_EQ(sim->toolBaudRate(), 9600);
    for (const int rate : {57600, 19200, 115200}) {
        port.SetBaudRate(rate);
        EXPECT_EQ(sim->toolBaudRate(), rate);
        const Bytes out {0x55, 0xFF, static_cast<std::uint8_t>(rate & 0xFF)};
        sim->clearReceived();
        port.SendString(out.data(), static_cast<int>(out.size()));
        ASSERT_TRUE(sim->waitReceived(out.size(), 2000));
        EXPECT_EQ(sim->received(), out);
    }
    EXPECT_EQ(sim->garbledBytes(), 0u);
    EXPECT_EQ(port.RateFixedReason(), "");
}

// Raw TCP carries no settings: the rate is the server's, taken to be the one opened at, and a
// switch fails before anything is sent, pointing to the kind that can.
TEST_F(NetworkPort, RawTcpRefusesARateChangeAndSaysWhatCan) {
    TSerCom port(server->tcp(), 19200, 8000);
    const std::string why = port.RateFixedReason();
    EXPECT_NE(why.find("raw TCP"), std::string::npos) << why;
    EXPECT_NE(why.find("rfc2217://127.0.0.1:" + std::to_string(server->rawPort)), std::string::npos) << why;
    ASSERT_TRUE(OpenWhenFree(port));
    port.SetBaudRate(19200);  // no change: fine
    const TSerErr e = Thrown([&] { port.SetBaudRate(57600); });
    EXPECT_EQ(e.Code, TSerErr::Open);
    EXPECT_EQ(std::string(e.Detail), why);
    EXPECT_EQ(port.GetBaudRate(), 19200u);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim->received().empty());
    ExpectBytesCross(port);
}

// A server that serves one client at a time turns a second one away: "port busy", as a local
// port held by another program, and the first goes on.
TEST_F(NetworkPort, ASecondClientIsToldThePortIsBusy) {
    for (const bool rfc : {false, true}) {
        SCOPED_TRACE(Name(rfc));
        TSerCom first(Name(rfc), 19200, 8000);
        ASSERT_TRUE(OpenWhenFree(first));
        TSerCom second(Name(rfc), 19200, 8000);
        const TSerErr e = Thrown([&] { second.Open(); });
        EXPECT_STREQ(e.Text, "Error opening port");
        EXPECT_NE(std::string(e.Detail).find("port busy"), std::string::npos) << e.Detail;
        EXPECT_FALSE(second.IsOpen);
        ExpectBytesCross(first);
    }
}

// A server that goes away is a lost port (a hang-up, not a time-out); the port opens again as
// soon as the server is back, and only then.
TEST_F(NetworkPort, ALostServerIsALostPortThatComesBack) {
    for (const bool rfc : {false, true}) {
        SCOPED_TRACE(Name(rfc));
        TSerCom port(Name(rfc), 19200, 8000);
        ASSERT_TRUE(OpenWhenFree(port));
        server->stop();
        const auto start = Clock::now();
        const TSerErr e = Thrown([&] { port.ReadByteWithin(3000); });
        EXPECT_STREQ(e.Text, "Error reading port");
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_FALSE(PortReopener::TryReopen(port));
        ASSERT_TRUE(server->start()) << server->log();
        EXPECT_TRUE(PortReopener::TryReopen(port));
        ExpectBytesCross(port);
    }
}

// A listener of the test's own: accepts, then either says nothing or hangs up at once.
class SilentServer {
public:
    explicit SilentServer(bool hangUp) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this, hangUp] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            if (hangUp) {
                ::close(c);
                return;
            }
            client_ = c;
        });
    }
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        if (client_ >= 0) ::close(client_);
    }
    int port = 0;

private:
    int fd_ = -1;
    std::atomic<int> client_ {-1};
    std::thread thread_;
};

// Every wait of an opening is bounded: a server that never negotiates, one that hangs up at
// once, and no server at all each end in an error that says which.
TEST(NetworkPortOpening, EndsInAnErrorThatSaysWhy) {
    {
        SilentServer quiet(false);
        TSerCom port("rfc2217://127.0.0.1:" + std::to_string(quiet.port), 19200, 8000);
        const auto start = Clock::now();
        const TSerErr e = Thrown([&] { port.Open(); });
        EXPECT_NE(std::string(e.Detail).find("no answer to the COM-port option"), std::string::npos) << e.Detail;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(Rfc2217Transport::kNegotiateMs + 1000));
    }
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        SilentServer gone(true);
        TSerCom port(scheme + std::string("127.0.0.1:") + std::to_string(gone.port), 19200, 8000);
        const TSerErr e = Thrown([&] { port.Open(); });
        EXPECT_NE(std::string(e.Detail).find("port busy"), std::string::npos) << scheme << ": " << e.Detail;
    }
    const int nobody = testing::Ser2net::FreePort();
    TSerCom port("tcp://127.0.0.1:" + std::to_string(nobody), 19200, 8000);
    const TSerErr e = Thrown([&] { port.Open(); });
    EXPECT_STREQ(e.Text, "Error opening port");
    EXPECT_NE(std::string(e.Detail).find("Connection refused"), std::string::npos) << e.Detail;
}

TEST(NetworkPortNames, ReadOrSayWhatIsWrong) {
    struct Case {
        const char* name;
        const char* host;  // nullptr: not a network name; "": refused
        const char* port;
        const char* why;
    };
    const Case cases[] = {
        {"tcp://192.0.2.7:2000", "192.0.2.7", "2000", ""},
        {"RFC2217://cabinet-3:4001", "cabinet-3", "4001", ""},
        {"tcp://[::1]:7", "::1", "7", ""},
        {"tcp://host:65535/", "host", "65535", ""},
        {"/dev/ttyUSB0", nullptr, "", ""},
        {"COM3", nullptr, "", ""},
        {"tcp://host", "", "", "no port number"},
        {"tcp://:2000", "", "", "no host"},
        {"tcp://host:0", "", "", "1 to 65535"},
        {"tcp://host:65536", "", "", "1 to 65535"},
        {"tcp://host:20x0", "", "", "1 to 65535"},
        {"tcp://::1:2000", "", "", "brackets"},
        {"rfc2217://[::1:2000", "", "", "closing ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.host) {
            EXPECT_FALSE(IsNetworkPortName(c.name));
            EXPECT_FALSE(ParseNetworkPort(c.name));
        } else if (*c.host) {
            const auto p = ParseNetworkPort(c.name);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->host, c.host);
            EXPECT_EQ(p->port, c.port);
        } else {
            EXPECT_TRUE(IsNetworkPortName(c.name));
            const TSerErr e = Thrown([&] { ParseNetworkPort(c.name); });
            EXPECT_STREQ(e.Text, "Error opening port");
            EXPECT_NE(std::string(e.Detail).find(c.why), std::string::npos) << e.Detail;
        }
    }
}

}  // namespace
}  // namespace vindelor::serial
