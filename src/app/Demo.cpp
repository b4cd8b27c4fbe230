/*
 * Builds a self-contained demo setup inside a temporary folder. It creates a simulated motor line
 * and a simulated module with a bootloader, and serves each through a pseudo-terminal that is
 * linked by name into a ports folder. Beside them it places copies of the register definition
 * files and a generated sample firmware image. start() does this one step at a time, and the first
 * failure ends it with a message; an empty string means everything is ready. It also points the
 * port-folder variable, the settings paths and the current folder into the temporary tree, and
 * sends file dialogs to the user's documents folder instead.
 */
#include "app/Demo.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <exception>

#include "app/DialogFolder.h"
#include "firmware/ImageWriter.h"
#include "registers/Definitions.h"
#include "sim/DeviceSetup.h"
#include "sim/Pty.h"

namespace vindelor::app {

namespace {

// The sample image holds this many flash blocks, one after another from address 0.
constexpr int kSampleBlocks = 4;
// Bytes per sample block; with 4 blocks the image covers addresses 0 to 16383.
constexpr std::size_t kSampleBlockSize = 4096;

// A small image in loader mode 0: two erase records and four flash blocks with their checks.
std::vector<std::uint8_t> SampleImage() {
    firmware::ImageWriter w;
    w.AddHeader({0, 0, 0x0100, "VXM-NC demo firmware"});
    w.AddErase(0).AddErase(1);
    for (int k = 0; k < kSampleBlocks; ++k) {
        std::vector<std::uint8_t> data(kSampleBlockSize);
        // Byte i of block k is (i*31 + k) mod 256; for example block 1, byte 10 gives 311, stored
        // as 55.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(k));
        // Each block goes at k*4096, so block 3 starts at 12288; WithBlockCheck adds the block's
        // check before it is written.
        w.AddFlash(static_cast<std::uint32_t>(k * kSampleBlockSize), firmware::WithBlockCheck(data));
    }
    return w.Bytes();
}

}  // namespace

Demo::Demo() = default;

// The window is gone before this runs, so nothing has the port open any more.
Demo::~Demo() = default;

std::string Demo::start() {
    // Every later path lies in the temporary folder, so nothing can go on without it.
    if (!root_.isValid()) return "Cannot create a temporary folder: " + root_.errorString().toStdString();
    const QString defs = QString::fromLocal8Bit(sim::DefaultDefinitionsFolder().c_str());
    const QDir root(root_.path());
    if (!root.mkpath(QStringLiteral("ports")) || !root.mkpath(QStringLiteral("defs")) ||
        !root.mkpath(QStringLiteral("settings")))
        return "Cannot create folders in " + root_.path().toStdString();

    std::vector<sim::LineMember> motors;
    for (const Motor& m : kMotors) motors.push_back({m.address, m.type});
    std::string why;
    // A null line means the simulated motors could not be built; why then holds the reason, which
    // is returned as is.
    line_ = sim::MakeMotorLine(motors, 1, defs.toStdString(), why);
    if (!line_) return why;

    const QDir source(defs);
    // Only *.dat files are copied, and a single failed copy ends start() with that file's name.
    for (const QString& name : source.entryList({QStringLiteral("*.dat")}, QDir::Files)) {
        if (!QFile::copy(source.filePath(name), root.filePath(QStringLiteral("defs/") + name)))
            return "Cannot copy " + source.filePath(name).toStdString();
        // Gives the owner write access to the copy, whatever mode the installed source file had.
        QFile::setPermissions(root.filePath(QStringLiteral("defs/") + name),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    try {
        // SimPort construction and linking may throw; the exception text becomes the returned
        // message.
        port_ = std::make_unique<sim::SimPort>(line_);
        // Replies take the line time of the rate the window chose, as a real line's do.
        port_->setBaudRate(sim::SimPort::kToolRate);
        port_->setPaceInput(true);
        // Puts kPort into the ports folder as a link to the pseudo-terminal's slave side, so the
        // program finds it by that name.
        sim::LinkPort(root.filePath(QStringLiteral("ports")).toStdString(), kPort, port_->slavePath());
    } catch (const std::exception& e) {
        return std::string("Cannot start the simulated motor: ") + e.what();
    }
    try {
        // Loader mode 0 matches the mode of the sample image that is written below.
        auto config = sim::Bootloader::ForMode(0);
        // Its firmware prints a line now and then, which the poll of the VXM-NC tab shows.
        auto firmware = std::make_shared<sim::RegisterDevice>();
        firmware->setDemoText(true);
        // The bootloader is put in front of the firmware device, so the module answers either as
        // its loader or as its firmware.
        module_ = std::make_shared<sim::ModuleWithBootloader>(std::make_shared<sim::Bootloader>(config), firmware);
        modulePort_ = std::make_unique<sim::SimPort>(module_);
        modulePort_->setBaudRate(kModuleBaud);
        modulePort_->setPaceInput(true);
        sim::LinkPort(root.filePath(QStringLiteral("ports")).toStdString(), kModulePort, modulePort_->slavePath());
    } catch (const std::exception& e) {
        return std::string("Cannot start the simulated module: ") + e.what();
    }
    sampleImage_ = root.filePath(QStringLiteral("defs/demo-module.vxf"));
    {
        QFile image(sampleImage_);
        const auto bytes = SampleImage();
        // A short write counts as a failure, just as a failed open does.
        if (!image.open(QIODevice::WriteOnly) ||
            image.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()))
            return "Cannot write " + sampleImage_.toStdString();
    }
    // The program looks for ports in this folder, so the two linked simulated ports appear to it.
    qputenv("VINDELOR_PORT_DIR", QFile::encodeName(root.filePath(QStringLiteral("ports"))));
    // Both formats are redirected, so user-scope settings end up in the temporary tree whichever
    // format is used.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.filePath(QStringLiteral("settings")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.filePath(QStringLiteral("settings")));
    {
        // Administrator mode: the demo shows every tab.
        QSettings settings(QStringLiteral("Kyvane"), QStringLiteral("Tambrel"));
        settings.setValue(QStringLiteral("KyvaneAdmin"), 1);
    }
    // The definition copies and the sample image become the current folder's files.
    if (!QDir::setCurrent(root.filePath(QStringLiteral("defs")))) return "Cannot change to the definition folder";
    // What the user saves goes where it stays: the current folder is removed at exit.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the system has no documents folder, or it does not exist.
    if (documents.isEmpty() || !QDir(documents).exists()) documents = QDir::homePath();
    SetDialogFolder(documents);
    return {};
}

QString Demo::modulePath() const {
    // Stays empty until start() has created the module port.
    return modulePort_ ? QString::fromLocal8Bit(modulePort_->slavePath().c_str()) : QString();
}

QString Demo::devicePath() const { return port_ ? QString::fromLocal8Bit(port_->slavePath().c_str()) : QString(); }

}  // namespace vindelor::app
