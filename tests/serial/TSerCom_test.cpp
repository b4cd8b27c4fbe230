/*
 * Tests TSerCom against a simulated device on a pseudo-terminal, and check how port numbers and
 * names are mapped and what an open failure tells the user. SerialOnPty tests get `port` and `sim`
 * from SimFixture and use `port` without opening it, so it starts open on the simulator's
 * terminal. Thrown runs a call and returns the TSerErr it raised. Code and Text identify the
 * failure, and Detail carries the user-facing advice. PortNumbers points VINDELOR_PORT_DIR at a
 * temporary folder so that links made there decide what a number opens.
 */
#include "serial/TSerCom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "serial/PortNames.h"
#include "sim/Pty.h"
#include "support/SimFixture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

namespace vindelor::serial {
namespace {

using testing::Bytes;
using namespace std::chrono_literals;

using testing::Thrown;

// Adds nothing to SimFixture; each test starts from its open port and simulator.
class SerialOnPty : public testing::SimFixture {};

TEST_F(SerialOnPty, ReadByteReturnsMinusOneAtOnceWhenIdle) {
    // -1 means nothing is waiting, not an error; the second call shows that idle stays idle rather
    // than turning into a failure.
    EXPECT_EQ(port->ReadByte(), -1);
    EXPECT_EQ(port->ReadByte(), -1);
}

TEST_F(SerialOnPty, WaitByteTimesOutWithNoData) {
    const auto start = std::chrono::steady_clock::now();
    // A time-out is code 3, "No Data", and comes only after the full 100 ms.
    TSerErr e = Thrown([&] { port->WaitByte(100); });
    EXPECT_EQ(e.Code, 3);
    EXPECT_STREQ(e.Text, "No Data");
    // It waited rather than failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(SerialOnPty, WaitByteReturnsAWaitingByteEvenWithZeroTimeout) {
    sim->inject({0x42});
    // Drained output plus 20 ms lets the byte reach the port's input before the zero-time-out
    // call, so WaitByte(0) reads it instead of timing out.
    ASSERT_TRUE(sim->waitOutputDrained(1000));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(port->WaitByte(0), 0x42);
    // Unlike ReadByte, ReadByteNow throws "No Data" when nothing waits rather than returning -1.
    EXPECT_STREQ(Thrown([&] { port->ReadByteNow(); }).Text, "No Data");
}

TEST_F(SerialOnPty, ReadsBytesInOrderAndSendsExactly) {
    sim->inject({0x00, 0xFF, 0x7F});
    EXPECT_EQ(port->WaitByte(1000), 0x00);
    EXPECT_EQ(port->WaitByte(1000), 0xFF);
    EXPECT_EQ(port->WaitByte(1000), 0x7F);

    // Repeated bytes, 0xFF and 0x00 must go out as they are; with the single 0xAA in front, the
    // simulator expects 6 bytes.
    const Bytes block = {0x50, 0x50, 0x50, 0xFF, 0x00};
    port->SendChar(0xAA);
    port->SendString(block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(sim->waitReceived(6, 1000));
    EXPECT_EQ(sim->received(), (Bytes {0xAA, 0x50, 0x50, 0x50, 0xFF, 0x00}));
}

TEST_F(SerialOnPty, ReopeningAnOpenPortClosesItFirst) {
    // Open on an already open port must not fail on the exclusive lock it holds; a byte injected
    // afterwards still arrives.
    port->Open();
    EXPECT_TRUE(port->IsOpen);
    sim->inject({0x11});
    EXPECT_EQ(port->WaitByte(1000), 0x11);
}

TEST_F(SerialOnPty, ReopenDiscardsBytesThatArrivedBefore) {
    sim->inject({0x11, 0x22});
    ASSERT_TRUE(sim->waitOutputDrained(1000));
    std::this_thread::sleep_for(20ms);
    // Two bytes already sit in the terminal's input; the reopen flushes them, so ReadByte sees
    // none.
    port->Open();
    EXPECT_EQ(port->ReadByte(), -1);
}

TEST_F(SerialOnPty, ClosingLeavesThePortFreeForTheNextOpener) {
    // Another descriptor of the terminal stays open all the while (the simulator keeps one, as
    // any other program holding the device may); the exclusive flag must not outlive our close.
    port->Close();
    // A second descriptor opened by the test, after Close, reads the exclusive flag; 0 means Close
    // cleared it, and Open then works again.
    const int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(fd);
    port->Open();
    EXPECT_TRUE(port->IsOpen);
}

TEST_F(SerialOnPty, OpeningClearsFlowControlAndInputProcessingLeftByOthers) {
    port->Close();
    const int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio {};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    // These are settings another program may leave behind; Open must clear all six.
    tio.c_iflag |= IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    ::close(fd);

    port->Open();
    ASSERT_EQ(::tcgetattr(port->Handle, &tio), 0);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK), 0u);
    // XON and XOFF go through as data both ways.
    sim->inject({0x11, 0x13, 0x0D});
    EXPECT_EQ(port->WaitByte(1000), 0x11);
    EXPECT_EQ(port->WaitByte(1000), 0x13);
    EXPECT_EQ(port->WaitByte(1000), 0x0D);
}

TEST_F(SerialOnPty, ALongBurstIsReadWholeAndInOrder) {
    Bytes burst(1000);
    // i*7 wrapped to a byte, e.g. i=37 gives 259 & 0xFF = 3, so a lost or swapped byte changes the
    // sequence.
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7);
    sim->inject(burst);
    for (std::size_t i = 0; i < burst.size(); ++i) ASSERT_EQ(port->WaitByte(1000), burst[i]) << i;
    EXPECT_EQ(port->ReadByte(), -1);
}

TEST_F(SerialOnPty, AWakeEndsAnIdleWaitButNotAByteWait) {
    // The waker ends the idle read after about 50 ms; the 20 s bound only shows that the read did
    // not run to its time-out.
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        port->WakeReader();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->ReadByteOrWake(20000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    waker.join();
    // A byte that waits is still read, wake or not.
    sim->inject({0x5A});
    port->WakeReader();
    // The wake may be seen first and give -1, so a second call must then return the waiting byte.
    int b = port->ReadByteOrWake(1000);
    if (b < 0) b = port->ReadByteOrWake(1000);
    EXPECT_EQ(b, 0x5A);
    // Ordinary waits ignore wake-ups: WaitByte still waits for its byte.
    port->WakeReader();
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        sim->inject({0x33});
    });
    EXPECT_EQ(port->WaitByte(5000), 0x33);
    late.join();
}

TEST_F(SerialOnPty, ASecondOpenerOfTheSamePortIsRefused) {
    // The fixture's port holds the terminal exclusively, so a second object on the same path gets
    // code 1.
    TSerCom other(sim->slavePath(), 19200, 8000);
    TSerErr e = Thrown([&] { other.Open(); });
    EXPECT_EQ(e.Code, 1);
    EXPECT_STREQ(e.Text, "Error opening port");
    EXPECT_FALSE(other.IsOpen);
}

TEST_F(SerialOnPty, AHangUpIsAPortErrorNotAnEmptyLine) {
    // After a hang-up, reads throw instead of returning -1 as on an idle line.
    sim->hangUp();
    EXPECT_STREQ(Thrown([&] { port->ReadByte(); }).Text, "Error reading port");
    // WaitByte must fail too, and at once rather than after its time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STREQ(Thrown([&] { port->WaitByte(5000); }).Text, "Error reading port");
    // Failing well within 2 s shows that WaitByte notices the hang-up rather than waiting out its
    // 5000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(SerialOnPty, BaudRateChangesApplyOnAnOpenPortAndUnknownRatesAreRefused) {
    port->SetBaudRate(115200);
    EXPECT_EQ(port->GetBaudRate(), 115200u);
    // 12345 is not a rate the terminal accepts, so applying it on an open port fails at the
    // settings step.
    TSerErr e = Thrown([&] { port->SetBaudRate(12345); });
    EXPECT_EQ(e.Code, 1);
    EXPECT_STREQ(e.Text, "Error setting port parameters (SetCommState)");
}

// A pseudo-terminal reports its output queue empty at once, as some adapters do: the wait must
// still last as long as the line needs for what was written, at the rate it was written at.
TEST_F(SerialOnPty, WaitSentLastsTheLineTimeOfWhatWasWrittenWhenTheDriverCannotTell) {
    port->SetBaudRate(9600);
    // 150 bytes of 10 bits at 9600 is 1500/9600 = 156.25 ms.
    const Bytes block(150, 0x55);  // 156 ms at 9600
    const auto start = std::chrono::steady_clock::now();
    port->SendString(block.data(), static_cast<int>(block.size()));
    port->SendChar(0xAA);
    port->SetBaudRate(57600);  // a rate change does not shorten what is already on its way
    EXPECT_TRUE(port->WaitSent(0));
    // 151 bytes (the block plus 0xAA) × 10 bits × 1e6 / 9600 = 157291 µs, counted at the rate the
    // bytes were written at, not at 57600.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(151 * 10 * 1'000'000LL / 9600));
    EXPECT_NO_THROW(port->EnsureSent(0));
}

TEST(SerialPort, ANumberAbove256FailsWithoutTouchingTheSystem) {
    // Numbers above 256 are refused before any device is looked up or opened.
    TSerCom port(257, 19200, 8000);
    TSerErr e = Thrown([&] { port.Open(); });
    EXPECT_EQ(e.Code, 1);
    EXPECT_STREQ(e.Text, "Invalid port number");
    EXPECT_FALSE(port.IsOpen);
}

TEST(SerialPort, AFailedOpenLeavesTheObjectClosedAndReusable) {
    TSerCom port(std::string("/nonexistent/ttyXYZ"), 19200, 8000);
    TSerErr e = Thrown([&] { port.Open(); });
    EXPECT_EQ(e.Code, 1);
    EXPECT_STREQ(e.Text, "Error opening port");
    // Detail names the path that failed, so the user sees which device was meant.
    EXPECT_NE(std::string(e.Detail).find("/nonexistent/ttyXYZ"), std::string::npos);
    EXPECT_FALSE(port.IsOpen);
    // Close on a port that never opened must not throw; each later call then fails with its own
    // text.
    port.Close();
    EXPECT_STREQ(Thrown([&] { port.ReadByte(); }).Text, "Error reading port");
    EXPECT_STREQ(Thrown([&] { port.SendChar(1); }).Text, "Error sending char");
    const std::uint8_t b = 1;
    EXPECT_STREQ(Thrown([&] { port.SendString(&b, 1); }).Text, "Error sending string");
}

TEST(SerialPort, SomethingThatIsNotASerialPortFailsAtTheConfigurationRead) {
    // /dev/null opens, but it has no terminal settings, so Open fails at reading them and stays
    // closed.
    TSerCom port(std::string("/dev/null"), 19200, 8000);
    TSerErr e = Thrown([&] { port.Open(); });
    EXPECT_STREQ(e.Text, "Error opening port (DCB Get)");
    EXPECT_FALSE(port.IsOpen);
}

TEST(SerialPort, SetBaudRateOnAClosedPortOnlyStoresIt) {
    TSerCom port(1, 19200, 8000);
    // While closed, the rate is only stored and not checked; 12345 is kept although an open port
    // refuses it.
    port.SetBaudRate(12345);
    EXPECT_EQ(port.GetBaudRate(), 12345u);
    EXPECT_FALSE(port.IsOpen);
}

TEST(SerialPort, ConstructionSetsTheLineAndRingState) {
    // WaitTimeout reads 5000 although 8000 is passed, so the third argument is not WaitTimeout.
    TSerCom port(3, 9600, 8000);
    EXPECT_EQ(port.PortNumber, 3);
    EXPECT_EQ(port.BaudRate, 9600u);
    EXPECT_EQ(port.ByteSize, 8u);
    EXPECT_EQ(port.Parity, 0u);
    EXPECT_EQ(port.StopBits, 0u);
    EXPECT_EQ(port.WaitTimeout, 5000u);
    EXPECT_EQ(port.ReceiveCount, 0u);
    EXPECT_EQ(port.TransmitCount, 0u);
    EXPECT_FALSE(port.IsOpen);
}

// Port numbers resolve through the port folder first, then to the fixed device names.
class PortNumbers : public ::testing::Test {
protected:
    // Unset in TearDown so that later tests fall back to the fixed device names.
    void SetUp() override { ::setenv("VINDELOR_PORT_DIR", folder.c_str(), 1); }
    void TearDown() override { ::unsetenv("VINDELOR_PORT_DIR"); }
    testing::TempDir tmp;
    // Refers to tmp's path; tmp is declared first, so it is built before this reference is bound.
    const std::filesystem::path& folder = tmp.path();
};

TEST_F(PortNumbers, MapToTheFixedDevicesWithoutALink) {
    // COM1–32 map to ttyS(n−1), COM33–63 to ttyUSB(n−33), e.g. 63 gives ttyUSB30; 64, 0, negatives
    // and 256 have no device.
    const std::pair<int, const char*> cases[] = {
        {1, "/dev/ttyS0"},     {12, "/dev/ttyS11"},    {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},  {63, "/dev/ttyUSB30"},  {64, ""},
        {0, ""},               {-4, ""},               {256, ""},
    };
    for (const auto& [n, path] : cases) EXPECT_EQ(DevicePathForPort(n), path) << "COM" << n;
}

TEST_F(PortNumbers, ALinkInThePortFolderWinsAndOpensTheDeviceBehindIt) {
    sim::RegisterDevice device;
    // The no-op deleter keeps SimPort from deleting the device, which lives on the stack.
    sim::SimPort simPort(std::shared_ptr<sim::DeviceModel>(&device, [](sim::DeviceModel*) {}));
    sim::LinkPort(folder.string(), 12, simPort.slavePath());
    // The path returned is the link in the folder, not its target; opening follows the link.
    EXPECT_EQ(DevicePathForPort(12), (folder / "com12").string());

    TSerCom port(12, 19200, 8000);
    port.Open();
    EXPECT_TRUE(port.IsOpen);
    port.SendChar(0x55);
    EXPECT_TRUE(simPort.waitReceived(1, 1000));
}

TEST(PortNames, ParseOnlyCOMAndANumber) {
    // "COM" is matched in either case; a missing number or trailing characters give nullopt.
    EXPECT_EQ(ParsePortName("COM7"), 7);
    EXPECT_EQ(ParsePortName("com63"), 63);
    EXPECT_EQ(ParsePortName("COM"), std::nullopt);
    EXPECT_EQ(ParsePortName("/dev/ttyS0"), std::nullopt);
    EXPECT_EQ(ParsePortName("COM1x"), std::nullopt);
}

TEST(SerialPort, APortWithoutPermissionNamesBothFixes) {
    // Root ignores file permissions, so the open would succeed and nothing would be checked.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any file; CI runs this test again as an unprivileged user";
    testing::TempDir tmp;
    const std::string path = tmp.write("ttyLOCKED", "");
    // With no permissions the open fails with EACCES, and Detail must be exactly the advice for
    // that reason.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    TSerCom port(path, 19200, 8000);
    TSerErr e = Thrown([&] { port.Open(); });
    EXPECT_STREQ(e.Text, "Error opening port");
    EXPECT_EQ(std::string(e.Detail), OpenFailureDetail(path, EACCES));
}

// What the open failure tells the user to do, by the system's reason.
TEST(SerialPort, AnOpenFailureSaysWhatToDoAboutIt) {
    struct Case {
        int err;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {EACCES, {"/dev/ttyUSB0: ", "udev rule", "replug", "dialout", "usermod -aG dialout $USER", "log in again"}},
        {EPERM, {"udev rule", "dialout"}},
        {EBUSY, {"Another program is using the port."}},
        {ENOENT, {"/dev/ttyUSB0: "}},
    };
    for (const auto& c : cases) {
        const std::string detail = OpenFailureDetail("/dev/ttyUSB0", c.err);
        for (const auto& part : c.says) EXPECT_NE(detail.find(part), std::string::npos) << c.err << ": " << detail;
        // The whole advice survives in the error value, even after a long device path.
        const std::string longPath = "/home/someone/.config/Kyvane/ports/" + std::string(60, 'x');
        const TSerErr e(TSerErr::Open, "Error opening port", OpenFailureDetail(longPath, c.err).c_str());
        EXPECT_EQ(std::string(e.Detail), OpenFailureDetail(longPath, c.err));
    }
    EXPECT_EQ(OpenFailureDetail("/dev/ttyUSB0", ENOENT).find("dialout"), std::string::npos);
    // With no path, the advice becomes a fixed sentence instead of beginning with a path.
    EXPECT_EQ(OpenFailureDetail("", ENOENT), "No device is known for this port number.");
}

}  // namespace
}  // namespace vindelor::serial
