/*
 * Builds the firmware-update box: an image field with a browse dialog, "Load firmware", Cancel,
 * two status labels and a progress bar. Button14Click checks the port, holds a PortBusy, pauses
 * the receive thread and calls UpdateModuleFirmware. That method reads the image into a new
 * TVxLoad and blocks in a nested QEventLoop until onLoaderState gets a done, failed or aborted
 * code and quits it. loader_ and loop_ are the state shared between the running update and the
 * status callback. A local Restore object puts the port back and resumes receiving on every way
 * out of Button14Click after the pause.
 */
#include "app/modules/FirmwarePanel.h"

#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/Cp1252.h"
#include "app/GuardedApplication.h"
#include "app/PortBusy.h"
#include "app/Winbinform.h"
#include "firmware/Tvxload.h"
#include "serial/TSerErr.h"

namespace vindelor::app {

namespace {

// The error text of an image that cannot be read; the "µ" is the single byte 0xB5.
constexpr char kFileErrorText[] = "(Fejl 1) Fejl ved indl\xB5sning af firmware fil: ";

// The button is created without a parent; adding it to the grid hands ownership to this group box.
QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption));
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

FirmwarePanel::FirmwarePanel(TfrmMain& form, QWidget* parent)
    : QGroupBox(QStringLiteral("Module firmware"), parent), form_(form) {
    setObjectName(QStringLiteral("gbFirmware"));
    // Not among the stored settings: the field starts empty every time.
    edFirmware = new QLineEdit;
    edFirmware->setObjectName(QStringLiteral("edFirmware"));
    edFirmware->setPlaceholderText(QStringLiteral("Firmware image (.vxf)"));
    btnBrowseFirmware = Button("btnBrowseFirmware", "&Browse...");
    Button14 = Button("Button14", "Load firmware");
    btnCancelFirmware = Button("btnCancelFirmware", "Cancel");
    // Cancel stays off until Button14Click enables it, and Restore turns it off again.
    btnCancelFirmware->setEnabled(false);
    lblFirmStatus = new QLabel;
    lblFirmStatus->setObjectName(QStringLiteral("lblFirmStatus"));
    lblLoaderStatus = new QLabel;
    lblLoaderStatus->setObjectName(QStringLiteral("lblLoaderStatus"));
    pbFirmware = new QProgressBar;
    pbFirmware->setObjectName(QStringLiteral("pbFirmware"));
    // A 0 to 100 range lets loader percentages be set directly, and a finished transfer is forced
    // to 100.
    pbFirmware->setRange(0, 100);
    pbFirmware->setValue(0);

    auto* grid = new QGridLayout(this);
    grid->addWidget(edFirmware, 0, 0, 1, 2);
    grid->addWidget(btnBrowseFirmware, 0, 2);
    grid->addWidget(Button14, 0, 3);
    grid->addWidget(lblFirmStatus, 1, 0);
    grid->addWidget(lblLoaderStatus, 1, 1);
    grid->addWidget(pbFirmware, 1, 2);
    grid->addWidget(btnCancelFirmware, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);

    // Turns a member-function pointer into a slot that runs that handler through RunGuarded with
    // the form's notifier, so an exception such as the port error from Button14Click goes there
    // and not out of the Qt slot.
    auto guarded = [this](void (FirmwarePanel::*handler)()) {
        return [this, handler] { RunGuarded(form_.notifier(), [this, handler] { (this->*handler)(); }); };
    };
    connect(Button14, &QPushButton::clicked, this, guarded(&FirmwarePanel::Button14Click));
    connect(btnBrowseFirmware, &QPushButton::clicked, this, guarded(&FirmwarePanel::btnBrowseFirmwareClick));
    connect(btnCancelFirmware, &QPushButton::clicked, this, guarded(&FirmwarePanel::btnCancelFirmwareClick));
}

FirmwarePanel::~FirmwarePanel() = default;

void FirmwarePanel::btnBrowseFirmwareClick() {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Firmware image"), edFirmware->text(),
                                                      QStringLiteral("Firmware images (*.vxf);;All files (*)"));
    // A cancelled dialog returns an empty string, which leaves the field as it was.
    if (!file.isEmpty()) edFirmware->setText(file);
}

void FirmwarePanel::btnCancelFirmwareClick() {
    // With no update running loader_ is null and only the button is reset; the nested loop ends
    // only when onLoaderState receives a final code.
    if (loader_) loader_->Terminate();
    btnCancelFirmware->setEnabled(false);
}

void FirmwarePanel::Button14Click() {
    serial::TSerCom* port = form_.port();
    // Both early exits come before the pause, so there is nothing to restore yet.
    if (!port) throw serial::TSerErr(serial::TSerErr::Open, "Error opening serial port");
    if (!form_.portTakesRateChanges()) return;
    // Locals are destroyed in reverse order, so Restore's destructor runs before this PortBusy
    // lets go of the port.
    PortBusy busy(form_, {btnCancelFirmware}, [this] { btnCancelFirmwareClick(); });
    // Restore is built right after the pause, so every exit from here on, normal or by exception,
    // resumes the thread.
    form_.pauseReceiveThread();
    // Whatever ends the update (a file that cannot be read included), the port goes back to
    // 19200 baud and the receive thread goes on: a paused thread would leave the tool deaf.
    struct Restore {
        FirmwarePanel& panel;
        serial::TSerCom& port;
        ~Restore() {
            panel.btnCancelFirmware->setEnabled(false);
            // A destructor must not throw, and this one may run while an image error is already
            // unwinding; a failed reopen becomes a warning, and the resume below still runs.
            try {
                port.SetBaudRate(kPortBaudAfterUpdate);
                port.Open();
            } catch (const std::exception& e) {
                panel.form_.notifier().warning("Error", ErrorReportText(e));
            }
            panel.form_.resumeReceiveThread();
        }
    } restore {*this, *port};
    // Cancel is enabled only once Restore exists, so it is always disabled again.
    btnCancelFirmware->setEnabled(true);
    UpdateModuleFirmware(edFirmware->text());
}

void FirmwarePanel::UpdateModuleFirmware(const QString& fileName) {
    lblFirmStatus->setText(QStringLiteral("Starting update"));
    lblLoaderStatus->clear();
    pbFirmware->setValue(0);
    // Each update gets a fresh loader; while loader_ is set, updating() is true and onLoaderState
    // acts on statuses.
    loader_ = std::make_unique<firmware::TVxLoad>(&form_.messageSink(), form_.port());
    try {
        // encodeName gives the file name in the local 8-bit encoding that the loader's std::string
        // expects.
        loader_->ReadImage(QFile::encodeName(fileName).toStdString());
    } catch (const std::exception&) {
        // The loader goes before the throw, so late statuses are ignored and updating() is false
        // while the error is reported.
        loader_.reset();
        throw serial::TSerErr(0, (kFileErrorText + ToCp1252(fileName)).c_str());
    }
    // Both flags are set before Start so the loader's run sees them.
    loader_->ResetWanted = true;
    form_.LoaderState = 0;
    QEventLoop loop;
    // loop_ points at this stack loop only during exec, and onLoaderState checks it before
    // quitting.
    loop_ = &loop;
    loader_->Start();
    // exec keeps processing events, so the window repaints and loader statuses arrive; it returns
    // only when onLoaderState quits it.
    loop.exec();
    loop_ = nullptr;
    loader_.reset();
}

void FirmwarePanel::onLoaderState(int code, std::int64_t argument) {
    // Statuses that arrive outside an update, after loader_ was reset, change nothing.
    if (!loader_) return;
    lblLoaderStatus->setText(FromCp1252(firmware::LoaderStatusText(code, argument)));
    // Only codes the loader marks as percentages move the bar, with the argument as the value.
    if (firmware::LoaderStatusHasPercent(code)) pbFirmware->setValue(static_cast<int>(argument));
    switch (code) {
    case firmware::kStatusConnected: lblFirmStatus->setText(QStringLiteral("Connected")); break;
    case firmware::kStatusTransferOk: lblFirmStatus->setText(QStringLiteral("Transferring")); break;
    case firmware::kStatusDone:
        lblFirmStatus->setText(QStringLiteral("Transfer Done"));
        pbFirmware->setValue(100);
        break;
    case firmware::kStatusFailed: lblFirmStatus->setText(QStringLiteral("Failed")); break;
    case firmware::kStatusAborted: lblFirmStatus->setText(QStringLiteral("Aborted!")); break;
    default: break;
    }
    // Only these three codes end the wait; every other code just updates the labels.
    if ((code == firmware::kStatusDone || code == firmware::kStatusFailed || code == firmware::kStatusAborted) && loop_)
        loop_->quit();
}

}  // namespace vindelor::app
