/*
 * Runs a modal bus scan for the main form's device type. scan() loads the definitions of all four
 * device types, then hands ScanBus a ScanOptions whose callbacks report each progress step and
 * each confirmed device, while RunLinkJob runs the scan on a register link. The progress and found
 * callbacks queue their widget updates with PostToWindow rather than changing widgets directly.
 * Cancel, Close, Escape and closing the window during a scan only set the cancel_ flag that
 * o.cancelled reads. setRunning switches the buttons between the running and idle states; "Use
 * address" accepts the dialog and hands the chosen address and type to the form.
 */
#include "app/parameters/BusScanDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <memory>

#include "app/Cp1252.h"
#include "app/GuardedApplication.h"
#include "app/LinkJob.h"
#include "app/PortJob.h"
#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "registers/BusScan.h"
#include "registers/DefinitionFolders.h"
#include "registers/ParameterDevice.h"
#include "registers/ValueType.h"
#include "util/Text.h"

namespace vindelor::app {

namespace {

// Upper bound of the extra time-out in the spin box.
constexpr int kMaxMarginMs = 1000;
constexpr int kDialogWidth = 380;
constexpr int kDialogHeight = 360;

QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption));
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

BusScanDialog::BusScanDialog(TfrmMain& form) : QDialog(&form), form_(form) {
    setObjectName(QStringLiteral("dlgScanBus"));
    setWindowTitle(QStringLiteral("Scan bus"));
    setModal(true);
    resize(kDialogWidth, kDialogHeight);

    lblScan = new QLabel;
    lblScan->setObjectName(QStringLiteral("lblScan"));
    lblScan->setWordWrap(true);
    pbScan = new QProgressBar;
    pbScan->setObjectName(QStringLiteral("pbScan"));
    // Idle display: the bar value is shown as an address; scan() restores this before each run.
    pbScan->setRange(0, registers::ScanOptions::kLastOwnAddress);
    pbScan->setFormat(QStringLiteral("Address %v"));
    lvDevices = new QTreeWidget;
    lvDevices->setObjectName(QStringLiteral("lvDevices"));
    lvDevices->setHeaderLabels(
        {QStringLiteral("Address"), QStringLiteral("Firmware"), QStringLiteral("Type")});
    lvDevices->setRootIsDecorated(false);
    lvDevices->header()->setStretchLastSection(true);
    udScanTimeout = new QSpinBox;
    udScanTimeout->setObjectName(QStringLiteral("udScanTimeout"));
    // Zero is allowed and adds no wait beyond the line time.
    udScanTimeout->setRange(0, kMaxMarginMs);
    udScanTimeout->setValue(registers::ScanOptions::kDefaultMarginMs);
    udScanTimeout->setSuffix(QStringLiteral(" ms"));
    udScanTimeout->setToolTip(
        QStringLiteral("Wait at each address beyond the line time of the request and the "
                       "reply; more for slow devices or adapters"));
    btnScanStart = Button("btnScanStart", "&Scan again");
    btnScanCancel = Button("btnScanCancel", "Cancel");
    btnUseAddress = Button("btnUseAddress", "&Use address");
    // Default button, so Enter uses the selected row.
    btnUseAddress->setDefault(true);
    btnScanClose = Button("btnScanClose", "Close");

    auto* margin = new QHBoxLayout;
    margin->addWidget(new QLabel(QStringLiteral("Time-out beyond the line time:")));
    margin->addWidget(udScanTimeout);
    margin->addStretch();
    margin->addWidget(btnScanStart);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnScanCancel);
    buttons->addStretch();
    buttons->addWidget(btnUseAddress);
    buttons->addWidget(btnScanClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(margin);
    layout->addWidget(pbScan);
    layout->addWidget(lblScan);
    layout->addWidget(lvDevices, 1);
    layout->addLayout(buttons);

    // Only Start runs through RunGuarded, so an exception from the scan goes to the form's
    // notifier.
    auto guarded = [this](const std::function<void()>& f) { RunGuarded(form_.notifier(), f); };
    connect(btnScanStart, &QPushButton::clicked, this,
            [this, guarded] { guarded([this] { scan(); }); });
    // Cancel only sets the flag; the scan stops the next time it polls o.cancelled.
    connect(btnScanCancel, &QPushButton::clicked, this, [this] { cancel_ = true; });
    connect(btnUseAddress, &QPushButton::clicked, this, [this] { useAddress(); });
    connect(btnScanClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvDevices, &QTreeWidget::itemDoubleClicked, this, [this] { useAddress(); });
    // "Use address" needs both an idle dialog and a current row, as in setRunning.
    connect(lvDevices, &QTreeWidget::currentItemChanged, this,
            [this] { btnUseAddress->setEnabled(!running_ && lvDevices->currentItem()); });
    setRunning(false);
}

void BusScanDialog::setRunning(bool on) {
    running_ = on;
    btnScanCancel->setEnabled(on);
    btnScanStart->setEnabled(!on);
    btnScanClose->setEnabled(!on);
    udScanTimeout->setEnabled(!on);
    btnUseAddress->setEnabled(!on && lvDevices->currentItem());
}

void BusScanDialog::scan() {
    const int type = form_.DeviceType;
    const auto& list = form_.tsBasic->list;
    const std::string typeName = registers::FilesOf(type).name;
    // The register is looked up by name in the current type's definitions; a negative index means
    // none, and the scan does not start.
    const int firmware = list.defs.findRegisterByName("FIRMWARE");
    // The table is cleared before any early return, so a failed start leaves it empty.
    lvDevices->clear();
    if (firmware < 0) {
        lblScan->setText(
            QStringLiteral("The definitions of the %1 name no FIRMWARE register to ask for.")
                .arg(QString::fromLatin1(typeName.c_str())));
        return;
    }
    // All four types' definitions tell the devices apart, found where the list finds its own.
    std::vector<std::string> folders{list.folder};
    // The list's own folder comes first, then its fallback folders.
    folders.insert(folders.end(), list.fallbackFolders.begin(), list.fallbackFolders.end());
    std::array<std::unique_ptr<registers::ParameterDefinitions>, 4> all;
    std::array<const registers::Definitions*, 4> defs{};
    // Type t goes to slot t-1. A type that fails to load leaves a null slot and its error text is
    // dropped; only the current type must load.
    for (int t = registers::VX20_95; t <= registers::KT56; ++t) {
        auto pd = std::make_unique<registers::ParameterDefinitions>();
        std::string error;
        if (!registers::LoadParameterDefinitions(t, list.altFiles, folders, *pd, error)) continue;
        // The pointer is taken before the move, but moving the unique_ptr keeps the object where
        // it is, so it stays valid as long as `all` lives, through the whole scan.
        defs[static_cast<std::size_t>(t - 1)] = &pd->defs;
        all[static_cast<std::size_t>(t - 1)] = std::move(pd);
    }
    // The copies, not the list's own tables: the window may reload those while the scan runs.
    if (!defs[static_cast<std::size_t>(type - 1)]) {
        lblScan->setText(QStringLiteral("The definitions of the %1 do not load.")
                             .arg(QString::fromLatin1(typeName.c_str())));
        return;
    }

    // Set inside the job just before ScanBus; onFound dereferences it, so onFound may only run
    // during ScanBus.
    protocol::RegisterLink* scanLink = nullptr;
    registers::ScanOptions o;
    o.registerNumber = firmware;
    o.marginMs = udScanTimeout->value();
    // Each stage of the scan runs the bar from its start; it is full only when the scan ends.
    o.step = [this](const registers::ScanStep& step) {
        // step is captured by value because the posted update may run after this callback has
        // returned.
        PostToWindow(pbScan, [this, step] {
            QString format;
            switch (step.stage) {
            case registers::ScanStep::Stage::Asking:
                format = QStringLiteral("Address %1").arg(step.address);
                break;
            case registers::ScanStep::Stage::Checking:
                format = QStringLiteral("Checking address %1 (%2 of %3)")
                             .arg(step.address)
                             .arg(step.index + 1)
                             .arg(step.count);
                break;
            case registers::ScanStep::Stage::AskingAgain:
                format = QStringLiteral("Asking again: address %1").arg(step.address);
                break;
            }
            // Checking steps do not change lastAsked_, so a cancel message names the last address
            // asked, not the one being checked.
            if (step.stage != registers::ScanStep::Stage::Checking) lastAsked_ = step.address;
            pbScan->setFormat(format);
            // The range follows each step's count, so every stage starts the bar from zero again.
            pbScan->setRange(0, step.count);
            pbScan->setValue(step.index);
        });
    };
    // Each device as soon as it is confirmed: its type and firmware are asked for at once, so
    // its row shows while the scan goes on.
    o.onFound = [&](const registers::ScanHit& hit) {
        protocol::RegisterLink& link = *scanLink;
        // Identification uses the scan's own link inside the callback, so it runs between scan
        // steps.
        const auto id = registers::IdentifyDevice(link, hit.address, defs, type,
                                                  registers::ScanConfirmTime(link, o.marginMs));
        const auto shown = registers::ShownFirmware(id, hit, type);
        // Firmware shows as trimmed Version text; "unknown" when no firmware value results, and
        // the type shows "unknown" when IdentifyDevice returns type 0.
        const Device d{
            hit.address,
            shown ? std::string(util::Trimmed(registers::valueText(registers::Version, *shown)))
                  : std::string("unknown"),
            id.deviceType ? registers::FilesOf(id.deviceType).name : "unknown"};
        PostToWindow(lvDevices, [this, d] { addDevice(d); });
    };
    o.cancelled = [this] { return cancel_.load(); };
    // Both are reset before the job starts; lastAsked_ stays 0 until the first asking step.
    cancel_ = false;
    lastAsked_ = 0;
    pbScan->setFormat(QStringLiteral("Address %v"));
    pbScan->setRange(0, registers::ScanOptions::kLastOwnAddress);
    pbScan->reset();
    lblScan->setText(QStringLiteral("Asking every address for the %1's FIRMWARE register...")
                         .arg(QString::fromLatin1(typeName.c_str())));
    registers::ScanOutcome outcome;
    setRunning(true);
    // The guard's destructor resets the controls even when RunLinkJob throws.
    struct Done {
        BusScanDialog& d;
        ~Done() { d.setRunning(false); }
    } done{*this};
    RunLinkJob(form_, cancel_, [&](protocol::RegisterLink& link) {
        scanLink = &link;
        outcome = registers::ScanBus(link, o);
    });

    const auto found = outcome.found.size();
    // The first row is selected only if the user has not picked one while the scan ran.
    if (found > 0 && !lvDevices->currentItem()) lvDevices->setCurrentItem(lvDevices->topLevelItem(0));
    // The count comes from outcome.found, not from the rows in the table.
    QString text = found == 0   ? QStringLiteral("No device answered.")
                   : found == 1 ? QStringLiteral("1 device answered.")
                                : QStringLiteral("%1 devices answered.").arg(found);
    if (found > 0) text += QStringLiteral(" Choose one and press \"Use address\".");
    // A cancelled scan leaves the bar where it stopped; a finished one is forced full with "Done".
    if (outcome.cancelled) {
        text = QStringLiteral("Cancelled at address %1. ").arg(lastAsked_) + text;
    } else {
        pbScan->setFormat(QStringLiteral("Done"));
        pbScan->setValue(pbScan->maximum());
    }
    if (outcome.lateReplies > 0)
        text += QStringLiteral(
            " Some replies came late or broken; the addresses around them were asked again. A "
            "longer time-out finds a slow device at once.");
    if (outcome.askedAgain > 0)
        text += QStringLiteral(
            " The line lost or broke replies, so the addresses that stayed silent were asked "
            "again.");
    // Each address where two devices answered adds its own sentence.
    for (int address : outcome.twoAnswers)
        text += QStringLiteral(" ") + FromCp1252(registers::TwoDevicesText(address)) + QStringLiteral(".");
    lblScan->setText(text);
}

void BusScanDialog::addDevice(const Device& d) {
    auto* item = new QTreeWidgetItem(
        {QString::number(d.address), FromCp1252(d.firmware), FromCp1252(d.type)});
    // The address is kept as a number in UserRole, so sorting and useAddress do not parse the
    // text.
    item->setData(0, Qt::UserRole, d.address);
    // Rows stay in ascending address order: with rows 3, 7 and 12, a new 9 gets at = 2 and goes
    // before 12; an equal address goes before the existing row.
    int at = 0;
    while (at < lvDevices->topLevelItemCount() &&
           lvDevices->topLevelItem(at)->data(0, Qt::UserRole).toInt() < d.address)
        ++at;
    lvDevices->insertTopLevelItem(at, item);
}

void BusScanDialog::useAddress() {
    // Also stops a double-click from acting while the scan runs.
    if (running_) return;
    const QTreeWidgetItem* item = lvDevices->currentItem();
    if (!item) return;
    // The type the device was found to be, by its name in the table; none when unknown.
    int type = 0;
    // The type column is matched against each type's name; "unknown" matches none and leaves 0.
    for (int t = registers::VX20_95; t <= registers::KT56; ++t)
        if (item->text(2) == QString::fromLatin1(registers::FilesOf(t).name)) type = t;
    const int address = item->data(0, Qt::UserRole).toInt();
    // The dialog is accepted first, so it is closed when useDevice runs.
    accept();
    form_.useDevice(address, type);
}

void BusScanDialog::closeEvent(QCloseEvent* e) {
    // The scan ends first; Cancel makes that quick.
    if (running_) {
        cancel_ = true;
        // The window stays open; once the scan has ended, it has to be closed again.
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void BusScanDialog::reject() {
    // Escape or Close during a scan only asks it to stop; the dialog stays open.
    if (running_) {
        cancel_ = true;
        return;
    }
    QDialog::reject();
}

}  // namespace vindelor::app
