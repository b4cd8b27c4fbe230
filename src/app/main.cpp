// vindelor: the service window. One instance at a time; "--demo" runs it against a simulated
// motor in this process, so it can be tried without hardware.
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/Demo.h"
#include "app/GuardedApplication.h"
#include "app/MessageBoxNotifier.h"
#include "app/SingleInstance.h"
#include "app/Winbinform.h"
#include "app/modules/FirmwarePanel.h"
#include "app/parameters/BasicTab.h"
#include "app/parameters/TdlgEnterValue.h"
#include "registers/Definitions.h"
#include "util/EndingSignals.h"
#include "util/Licence.h"

namespace {

using namespace vindelor::app;

constexpr const char* kUsage =
    "Usage: vindelor [--demo [--screenshot FILE]] [--self-test] [--help] [--version]\n"
    "\n"
    "The service window for the VX and KT servo motors and their expansion modules: read, write\n"
    "and sample registers over a serial port (COM1 to COM63; on Linux COMn is the link comN in\n"
    "$VINDELOR_PORT_DIR or ~/.config/Kyvane/ports, else /dev/ttyS0-31 for COM1-32 and\n"
    "/dev/ttyUSB0-30 for COM33-63). Register definition files are read from the current folder;\n"
    "when it holds none for the device type, from $XDG_DATA_HOME/vindelor/defs\n"
    "(~/.local/share/vindelor/defs), then from the folder installed with the program\n"
    "(/usr/share/vindelor/defs from the package). Only one instance runs at a time; a second\n"
    "start ends at once.\n"
    "\n"
    "  --demo        Start simulated devices inside the program, on pseudo-terminals: three\n"
    "                motors on one line as COM1 (VX20-95 at addresses 1 and 2, KT42 at 17),\n"
    "                a VXM-NC module as COM2. The window opens on the first motor with the\n"
    "                shipped definition files and settings of its own, every tab shown (yours\n"
    "                are not touched). Select a register and press R to read it, W to write\n"
    "                it, S to take a sample row; \"Scan bus...\" finds the three motors.\n"
    "  --screenshot FILE\n"
    "                With --demo: read the registers, take a few samples, save a picture of\n"
    "                the window as FILE (PNG) and quit.\n"
    "  --self-test   Start as usual, but print every message instead of showing a box, then the\n"
    "                folder the register definitions came from and the register list, and\n"
    "                quit. Exit status 0 when the definitions loaded. Settings are read and\n"
    "                written as on any start.\n"
    "  --help        Show this text.\n"
    "  --version     Show the version and the licence.\n";

// With --screenshot, three sample keys are sent 400 ms apart, and the window is saved at 2500 ms,
// after the last one at 1200 ms.
constexpr int kSampleRequests = 3;
constexpr int kDemoStepMs = 400;
constexpr int kScreenshotDelayMs = 2500;

struct Options {
    bool demo = false;
    bool help = false;
    bool version = false;
    bool selfTest = false;
    std::optional<std::string> screenshot;
    std::string error;
};

Options ParseOptions(int argc, char** argv) {
    // An option that is unknown, or "--screenshot" without a following name, sets error; each
    // later one overwrites it, so the last is reported.
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--demo") == 0) o.demo = true;
        else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) o.help = true;
        else if (std::strcmp(a, "--version") == 0) o.version = true;
        else if (std::strcmp(a, "--self-test") == 0) o.selfTest = true;
        else if (std::strcmp(a, "--screenshot") == 0 && i + 1 < argc) o.screenshot = argv[++i];
        else o.error = std::string("unknown option ") + a;
    }
    // Combinations are checked only when every option was recognised, so an unknown option is
    // reported first.
    if (o.error.empty() && o.screenshot && !o.demo) o.error = "--screenshot needs --demo";
    if (o.error.empty() && o.selfTest && o.demo) o.error = "--self-test starts without --demo";
    return o;
}

// The demo fills the list at once, so a newcomer sees the live values without a key press.
void StartDemo(TfrmMain& window, const Demo& demo, const std::optional<std::string>& screenshot) {
    std::printf("Three simulated motors on one line on %s, opened as COM%d: VX20-95 at addresses 1 and 2,\n"
                "KT42 at 17. Select a register and press R to read it, W to write it, S to take a sample\n"
                "row; \"Scan bus...\" finds the three.\n",
                demo.devicePath().toLocal8Bit().constData(), Demo::kPort);
    std::printf("Simulated VXM-NC module on %s, as COM%d: choose COM%d, then on the VXM-NC tab \"Start\n"
                "Poll\" shows its log, and \"Load firmware\" updates it from %s.\n",
                demo.modulePath().toLocal8Bit().constData(), Demo::kModulePort, Demo::kModulePort,
                demo.sampleImage().toLocal8Bit().constData());
    std::fflush(stdout);
    window.firmwarePanel->edFirmware->setText(demo.sampleImage());
    // 255 would reach all three motors at once; the window starts on the first.
    window.edAddress->setText(QString::number(Demo::firstAddress()));
    // A zero timer runs once the event loop starts, after the window is shown: all registers are
    // read, then the first row is selected.
    QTimer::singleShot(0, &window, [&window] {
        window.readAllRegisters();
        window.tsBasic->lbParams->setCurrentRow(0);
    });
    if (!screenshot) return;
    for (int k = 1; k <= kSampleRequests; ++k)
        QTimer::singleShot(k * kDemoStepMs, &window, [&window] { window.tsBasic->list.keyPress('S', -1); });
    QTimer::singleShot(kScreenshotDelayMs, &window, [&window, file = *screenshot] {
        const bool saved = window.grab().save(QString::fromLocal8Bit(file.c_str()), "PNG");
        if (!saved) std::fprintf(stderr, "vindelor: cannot save %s\n", file.c_str());
        // The exit status is 0 when the PNG was saved and 1 otherwise.
        QApplication::exit(saved ? 0 : 1);
    });
}

// The messages of a self-test go to stderr as "caption: text" lines; nothing waits for a click.
class PrintingNotifier : public vindelor::protocol::Notifier {
public:
    void warning(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        // rfind from position 0 is a prefix test: any warning starting with "Error loading" marks
        // the self-test as failed.
        if (text.rfind("Error loading", 0) == 0) loadFailed = true;
    }
    void information(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    bool loadFailed = false;
};

// What the started window loaded: where the definitions came from, and the register list as
// it shows it. The window has loaded them as it does on every start.
int ReportSelfTest(const TfrmMain& window, const PrintingNotifier& notifier) {
    const auto& list = window.tsBasic->list;
    std::printf("Register definitions for %s from %s: %d registers, %d bit fields\n",
                vindelor::registers::FilesOf(window.DeviceType).name,
                QDir(QString::fromLocal8Bit(list.loadedFrom.c_str())).absolutePath().toLocal8Bit().constData(),
                list.defs.registerCount, list.defs.bitFieldCount);
    for (int i = 0; i < window.tsBasic->lbParams->count(); ++i)
        std::printf("%s\n", window.tsBasic->lbParams->item(i)->text().toLocal8Bit().constData());
    std::fflush(stdout);
    // The self-test passes only if no load warning was seen, at least one register was defined,
    // and the list shows at least one row.
    return !notifier.loadFailed && list.defs.registerCount > 0 && window.tsBasic->lbParams->count() > 0 ? 0 : 1;
}

// Every signal that would end the program (Ctrl+C, a terminate request, the terminal that
// started it closing, ...) closes the window as "Exit" would: a running rotation is stopped,
// the settings are written and the demo's temporary folders go away. The handler only writes a
// byte to a socket; the window thread does the rest.
int gSignalSocket[2] = {-1, -1};

void OnSignal(int) {
    const char b = 1;
    // write() is allowed in a signal handler; the byte only wakes the socket notifier, and a
    // failed write is ignored.
    [[maybe_unused]] const auto n = ::write(gSignalSocket[0], &b, 1);
}

void CloseOnSignals(QWidget& window) {
    // If the pair cannot be created, no handlers are installed and the signals keep their current
    // handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalSocket) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalSocket[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
        char b = 0;
        [[maybe_unused]] const auto n = ::read(gSignalSocket[1], &b, 1);
        // The notifier is disabled after the first byte, so repeated signals do not close the
        // window again.
        notifier->setEnabled(false);
        window.close();
    });
    // OnSignal is installed through CatchIfDefault for each signal EndingSignals lists; SA_RESTART
    // lets system calls that a signal interrupts resume.
    for (int signal : vindelor::util::EndingSignals()) vindelor::util::CatchIfDefault(signal, OnSignal, SA_RESTART);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    // Help and version exit with 0 before any instance check, so they work while another instance
    // is running.
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vindelor %s\n%s\n%s\n", VINDELOR_VERSION, vindelor::util::kCopyrightLine,
                    vindelor::util::kLicenceLines);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "vindelor: %s\n\n%s", options.error.c_str(), kUsage);
        // Status 2 is used for bad options, after printing the reason and the usage text.
        return 2;
    }

    // A second instance ends silently; the first is left as it is.
    SingleInstance instance;
    if (!instance.acquired()) {
        // Only a self-test reports the running instance and fails with 1; a plain start exits with
        // 0.
        if (!options.selfTest) return 0;
        std::fputs("vindelor: another instance is running\n", stderr);
        return 1;
    }

    MessageBoxNotifier boxes;
    PrintingNotifier printed;
    // A self-test prints every message instead of showing a box; the chosen notifier is handed to
    // the application and the window.
    vindelor::protocol::Notifier& notifier = options.selfTest ? static_cast<vindelor::protocol::Notifier&>(printed) : boxes;
    GuardedApplication app(argc, argv, notifier);
    QApplication::setApplicationDisplayName(QStringLiteral("Vindelor"));

    Demo demo;
    if (options.demo) {
        // The demo is started before the window is built; if it returns a reason, the program
        // exits with 1.
        if (const std::string why = demo.start(); !why.empty()) {
            std::fprintf(stderr, "vindelor: %s\n", why.c_str());
            return 1;
        }
    }

    // dialog is declared before window, so it is destroyed after it and the window's raw
    // dlgEnterValue pointer stays valid through the window's destruction.
    std::unique_ptr<TdlgEnterValue> dialog;
    TfrmMain window(notifier);
    dialog = std::make_unique<TdlgEnterValue>();
    window.dlgEnterValue = dialog.get();
    window.show();
    CloseOnSignals(window);
    if (options.demo) StartDemo(window, demo, options.screenshot);
    // A zero timer runs the report once the event loop starts, and the report's result becomes the
    // exit status.
    if (options.selfTest) QTimer::singleShot(0, &window, [&] { QApplication::exit(ReportSelfTest(window, printed)); });
    return QApplication::exec();
}
