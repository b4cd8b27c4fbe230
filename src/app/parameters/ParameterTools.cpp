/*
 * Drives the bus scan and the saving, comparing and restoring of a device's parameter set behind
 * four buttons. A file is chosen first, then the register definitions are loaded into pd_. Next a
 * ParameterDialog opens, readDevice fills device_ over the link off the window thread, and the
 * result is shown. A restore goes through planRestore, which fills steps_ and the table, and then
 * runRestore once the user presses Restore. The dialog pointer, path_, file_, device_ and steps_
 * carry the state from one step to the next.
 */
#include "app/parameters/ParameterTools.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

#include "app/Cp1252.h"
#include "app/DialogFolder.h"
#include "app/GuardedApplication.h"
#include "app/LinkJob.h"
#include "app/PortJob.h"
#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "app/parameters/BusScanDialog.h"
#include "app/parameters/ParameterDialog.h"

namespace vindelor::app {

namespace {

constexpr const char* kFileFilter = "Parameter sets (*.params *.txt);;All files (*)";

QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption));
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Text from the core is converted from CP1252 before it reaches a widget.
QString Text(const std::string& s) {
    return FromCp1252(s);
}

// Encodes the path in the file system's encoding for the core's file functions.
std::string FileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A register missing from one side of a comparison shows as "(none)".
QString Value(const std::optional<registers::ParameterEntry>& e) {
    return e ? Text(e->valueText()) : QStringLiteral("(none)");
}

}  // namespace

// Being parented to the tab, this object is destroyed together with it.
ParameterTools::ParameterTools(TfrmMain& form, BasicTab& tab)
    : QObject(&tab), form_(form), tab_(tab) {
    btnScanBus = Button("btnScanBus", "Scan bus...");
    btnSaveParams = Button("btnSaveParams", "Save parameters...");
    btnCompareParams = Button("btnCompareParams", "Compare with file...");
    btnRestoreParams = Button("btnRestoreParams", "Restore from file...");
    // Wraps a member-function pointer so that each click runs through RunGuarded with the form's
    // notifier.
    auto guarded = [this](void (ParameterTools::*click)()) {
        return [this, click] { RunGuarded(form_.notifier(), [this, click] { (this->*click)(); }); };
    };
    connect(btnScanBus, &QPushButton::clicked, this, guarded(&ParameterTools::btnScanBusClick));
    connect(btnSaveParams, &QPushButton::clicked, this,
            guarded(&ParameterTools::btnSaveParamsClick));
    connect(btnCompareParams, &QPushButton::clicked, this,
            guarded(&ParameterTools::btnCompareParamsClick));
    connect(btnRestoreParams, &QPushButton::clicked, this,
            guarded(&ParameterTools::btnRestoreParamsClick));
}

int ParameterTools::deviceType() const {
    return form_.DeviceType;
}
std::string ParameterTools::typeName() const {
    return registers::FilesOf(form_.DeviceType).name;
}
int ParameterTools::address() const {
    return form_.sender().GetAddress();
}

void ParameterTools::error(const std::string& text) {
    form_.notifier().warning("Error", text);
}

void ParameterTools::btnScanBusClick() {
    // The dialog deletes itself on close, and scanDialog then becomes null. It is shown before
    // scan() so that the window is up while the scan runs.
    auto* d = new BusScanDialog(form_);
    d->setAttribute(Qt::WA_DeleteOnClose);
    scanDialog = d;
    d->show();
    d->scan();
}

void ParameterTools::btnSaveParamsClick() {
    // The suggested name carries the current address, for example "address7.params" for address 7.
    // An empty path means the file dialog was cancelled.
    const QString path = QFileDialog::getSaveFileName(
        &form_, QStringLiteral("Save parameters"),
        DialogStart(QStringLiteral("address%1.params").arg(address())), QString::fromLatin1(kFileFilter));
    if (!path.isEmpty()) saveTo(path);
}

void ParameterTools::btnCompareParamsClick() {
    const QString path = QFileDialog::getOpenFileName(&form_, QStringLiteral("Compare with file"),
                                                      DialogStart(), QString::fromLatin1(kFileFilter));
    if (!path.isEmpty()) compareWith(path);
}

void ParameterTools::btnRestoreParamsClick() {
    const QString path = QFileDialog::getOpenFileName(&form_, QStringLiteral("Restore from file"),
                                                      DialogStart(), QString::fromLatin1(kFileFilter));
    if (!path.isEmpty()) restoreFrom(path);
}

bool ParameterTools::loadDefinitions(bool needRestoreList) {
    const auto& list = tab_.list;
    // The register list's own folder comes first, then its fallback folders in their order.
    std::vector<std::string> folders{list.folder};
    folders.insert(folders.end(), list.fallbackFolders.begin(), list.fallbackFolders.end());
    // Cleared first, so a failed load leaves nothing from an earlier one behind.
    pd_ = {};
    std::string why;
    if (!registers::LoadParameterDefinitions(deviceType(), list.altFiles, folders, pd_, why)) {
        error("No usable register definitions for the " + typeName() + ": " + why);
        return false;
    }
    // Only a restore needs the restore list. Save and compare go on without it.
    if (needRestoreList && !pd_.restoreError.empty()) {
        error(pd_.restoreError);
        return false;
    }
    return true;
}

bool ParameterTools::readFile(const QString& path) {
    std::string why;
    // path_ is set even when the file fails to read, and file_ starts empty each time.
    file_ = {};
    path_ = path;
    if (registers::ReadParameterFile(FileName(path), file_, why)) return true;
    error(why + "\nNothing was sent to the device.");
    return false;
}

ParameterDialog& ParameterTools::openDialog(int mode, const QString& title) {
    // An idle earlier dialog is closed and deleted. One still running only gets its cancel flag
    // set and stays open, and `dialog` then points at the new one.
    if (dialog) dialog->close();
    auto* d = new ParameterDialog(&form_, static_cast<ParameterDialog::Mode>(mode), title);
    d->setAttribute(Qt::WA_DeleteOnClose);
    dialog = d;
    d->show();
    return *d;
}

std::string ParameterTools::readDevice() {
    // Requires an open dialog, since it is dereferenced without a check.
    ParameterDialog& d = *dialog;
    d.lblParams->setText(QStringLiteral("Reading the registers of the %1 at address %2...")
                             .arg(Text(typeName()))
                             .arg(address()));
    registers::ParameterJob job;
    job.address = address();
    // Polled from the worker thread, which is why cancel is atomic. Progress is posted to the
    // dialog's thread rather than set directly.
    job.cancelled = [&d] { return d.cancel.load(); };
    job.progress = [&d](int done, int total) {
        PostToWindow(&d, [dialog = &d, done, total] { dialog->setProgress(done, total); });
    };
    d.cancel = false;
    d.setRunning(true);
    // Turns running off again on every way out, including an exception thrown out of RunLinkJob.
    struct Done {
        ParameterDialog& d;
        ~Done() { d.setRunning(false); }
    } done{d};
    std::string why;
    // The definitions and the type are taken here on the window thread, before the job starts.
    const registers::Definitions& defs = pd_.defs;
    const int type = deviceType();
    RunLinkJob(form_, d.cancel, [&](protocol::RegisterLink& link) {
        try {
            device_ = registers::ReadParameterSet(link, job, defs, type, VINDELOR_VERSION);
        } catch (const registers::ParameterError& e) {
            why = e.what();
        }
    });
    // What the device answered is what the register list shows from now on.
    if (why.empty())
        for (const auto& e : device_.entries) tab_.list.onRegisterValue(e.number, e.raw);
    return why;
}

void ParameterTools::saveTo(const QString& path) {
    if (!loadDefinitions(false)) return;
    ParameterDialog& d = openDialog(static_cast<int>(ParameterDialog::Mode::Save),
                                    QStringLiteral("Save parameters"));
    // Closes the dialog on every return of saveTo, success or failure. The QPointer skips a dialog
    // that is already gone.
    struct Close {
        QPointer<ParameterDialog> d;
        ~Close() {
            if (d) d->close();
        }
    } close{&d};
    std::string why = readDevice();
    if (why.empty()) why = registers::WriteParameterFile(FileName(path), device_);
    if (!why.empty()) {
        // A reason starting with "Cannot" is shown as it is. Any other reason gets "; nothing was
        // saved" appended, for example "Timeout; nothing was saved".
        error(why + (why.rfind("Cannot", 0) == 0 ? "" : "; nothing was saved"));
        return;
    }
    form_.notifier().information("Save parameters",
                                 "Saved " + std::to_string(device_.entries.size()) +
                                     " registers of the " + device_.deviceType + " at address " +
                                     std::to_string(device_.address) + " to " + FileName(path));
}

void ParameterTools::compareWith(const QString& path) {
    if (!readFile(path)) return;
    // A file of another device type is refused before definitions load or the device is touched,
    // for example a file of one type while the Type box names another.
    if (file_.deviceType != typeName()) {
        error(FileName(path) + " holds the parameters of a " + file_.deviceType +
              "; the window is set to " + typeName());
        return;
    }
    if (!loadDefinitions(false)) return;
    ParameterDialog& d = openDialog(static_cast<int>(ParameterDialog::Mode::Compare),
                                    QStringLiteral("Compare with file"));
    if (!pd_.restoreError.empty()) {
        // Without a restore list every register is compared.
        d.cbParamsAll->setChecked(true);
        d.cbParamsAll->setEnabled(false);
    }
    // Toggling the box redraws the table from the device_ already read, without a new read.
    connect(d.cbParamsAll, &QCheckBox::toggled, this, [this] { showComparison(); });
    // On a failed read the dialog stays open with the reason in its label.
    if (const std::string why = readDevice(); !why.empty()) {
        d.lblParams->setText(Text(why));
        return;
    }
    showComparison();
}

void ParameterTools::showComparison() {
    if (!dialog) return;
    ParameterDialog& d = *dialog;
    const bool all = d.cbParamsAll->isChecked();
    const auto diffs =
        registers::CompareParameterSets(file_, device_, all ? nullptr : &pd_.restore.numbers);
    d.lvParamsDiff->clear();
    for (const auto& diff : diffs)
        d.lvParamsDiff->addTopLevelItem(
            new QTreeWidgetItem({Text(diff.name), Value(diff.left), Value(diff.right)}));
    const QString kind = all ? QString() : QStringLiteral("restorable ");
    const QString file = QFileInfo(path_).fileName();
    // The multi-argument arg fills %2 with the file name and %3 with kind. The result is, for
    // example, "...of a.params in every restorable register."
    if (diffs.empty())
        d.lblParams->setText(
            QStringLiteral("The device at address %1 holds the values of %2 in every %3register.")
                .arg(address())
                .arg(file, kind));
    else
        d.lblParams->setText(QStringLiteral("%1 %2%3 between %4 and the device at address %5.")
                                 .arg(diffs.size())
                                 .arg(kind,
                                      diffs.size() == 1 ? QStringLiteral("register differs")
                                                        : QStringLiteral("registers differ"),
                                      file)
                                 .arg(address()));
}

void ParameterTools::restoreFrom(const QString& path) {
    if (!readFile(path)) return;
    // Everything that can refuse the file is checked before any dialog opens or anything is sent
    // to the device.
    if (!loadDefinitions(true)) return;
    if (const std::string why = registers::CheckSetFitsDefinitions(file_, pd_.defs, deviceType());
        !why.empty()) {
        error(FileName(path) + ": " + why + "\nNothing was written to the device.");
        return;
    }
    ParameterDialog& d = openDialog(static_cast<int>(ParameterDialog::Mode::Restore),
                                    QStringLiteral("Restore from file"));
    // Restore runs the restore through RunGuarded, just as the buttons do.
    d.onRestore = [this] { RunGuarded(form_.notifier(), [this] { runRestore(); }); };
    connect(d.cbParamsForce, &QCheckBox::toggled, this, [this](bool on) {
        // The force box enables Restore only while a plan with steps is still pending.
        if (dialog) dialog->btnParamsRestore->setEnabled(on && !steps_.empty());
    });
    // The plan is only made from a fresh read of the device.
    if (const std::string why = readDevice(); !why.empty()) {
        d.lblParams->setText(Text(why + "; nothing was written"));
        return;
    }
    planRestore();
}

void ParameterTools::planRestore() {
    // The table rows are added in the order of steps_, and runRestore relies on that order.
    ParameterDialog& d = *dialog;
    steps_ = registers::PlanRestore(file_, device_, pd_.restore.numbers);
    d.lvParamsDiff->clear();
    for (const auto& s : steps_) {
        // A copy of the entry with the device's raw value formats the current value in the same
        // way as the file's.
        registers::ParameterEntry now = s.entry;
        now.raw = s.deviceRaw;
        d.lvParamsDiff->addTopLevelItem(new QTreeWidgetItem(
            {Text(s.entry.name), Text(s.entry.valueText()), Text(now.valueText())}));
    }
    QString text;
    if (steps_.empty())
        text = QStringLiteral(
                   "The device at address %1 holds the values of %2 in every register a restore "
                   "writes: "
                   "nothing to restore.")
                   .arg(address())
                   .arg(QFileInfo(path_).fileName());
    else
        text =
            QStringLiteral(
                "Write these %1 registers to the %2 at address %3? Each is read back afterwards.")
                .arg(steps_.size())
                .arg(Text(typeName()))
                .arg(address());
    // What differs but is not the restore's to write is said, never passed over in silence.
    QString kept;
    // Lists registers that differ, are present on both sides and are not in the restore list,
    // joined by ", ".
    for (const auto& diff : registers::CompareParameterSets(file_, device_))
        if (diff.left && diff.right && !pd_.restore.numbers.count(diff.number))
            kept += (kept.isEmpty() ? QString() : QStringLiteral(", ")) + Text(diff.name);
    if (!kept.isEmpty())
        text +=
            QStringLiteral("\nLeft as the device has them (not in %1): %2.")
                .arg(QFileInfo(QString::fromLocal8Bit(pd_.restore.path.c_str())).fileName(), kept);
    // On a firmware mismatch Restore stays off until the force box is checked. An empty firmware
    // string is shown as "(unknown)".
    const bool sameFirmware = file_.firmware == device_.firmware;
    if (!sameFirmware) {
        text += QStringLiteral("\nThe file was saved from firmware %1; the device runs %2.")
                    .arg(Text(file_.firmware.empty() ? "(unknown)" : file_.firmware),
                         Text(device_.firmware.empty() ? "(unknown)" : device_.firmware));
        d.cbParamsForce->show();
    }
    d.lblParams->setText(text);
    d.btnParamsRestore->setEnabled(!steps_.empty() &&
                                   (sameFirmware || d.cbParamsForce->isChecked()));
}

void ParameterTools::runRestore() {
    // Does nothing once steps_ is empty, for example on a second press after a restore has already
    // run.
    if (!dialog || steps_.empty()) return;
    ParameterDialog& d = *dialog;
    registers::ParameterJob job;
    job.address = address();
    job.progress = [&d](int done, int total) {
        PostToWindow(&d, [dialog = &d, done, total] { dialog->setProgress(done, total); });
    };
    d.lblParams->setText(
        QStringLiteral("Writing %1 registers and reading them back...").arg(steps_.size()));
    std::vector<registers::RestoreFailure> failures;
    {
        d.cancel = false;
        d.setRunning(true, false);  // a restore is not left half done
        struct Done {
            ParameterDialog& d;
            ~Done() { d.setRunning(false); }
        } done{d};
        // The job gets its own copy of the steps. The job sets no cancelled callback, so the
        // restore is never cancelled part way.
        const auto steps = steps_;
        RunLinkJob(form_, d.cancel, [&](protocol::RegisterLink& link) {
            failures = registers::RunRestore(link, job, steps);
        });
    }
    // The list shows what each register read back: the value written where it took, the
    // device's own where it did not, and a mark where no answer could be taken.
    for (const auto& step : steps_) {
        // A step with no failure took the written value. A failure with a read-back value and no
        // reason shows what the device kept. Anything else is marked as unanswered.
        const auto f = std::find_if(failures.begin(), failures.end(),
                                    [&](const registers::RestoreFailure& x) { return x.number == step.entry.number; });
        if (f == failures.end())
            tab_.list.onRegisterValue(step.entry.number, step.entry.raw);
        else if (f->readBack && f->reason.empty())
            tab_.list.onRegisterValue(step.entry.number, *f->readBack);
        else
            tab_.list.onNoAnswer(step.entry.number);
    }
    // Each row starts as "OK" and is overwritten for a failed step. Row i belongs to steps_[i]
    // because planRestore added the rows in that order.
    for (int i = 0; i < d.lvParamsDiff->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = d.lvParamsDiff->topLevelItem(i);
        item->setText(ParameterDialog::kReadBackColumn, QStringLiteral("OK"));
        for (const auto& f : failures)
            if (static_cast<std::size_t>(i) < steps_.size() &&
                steps_[static_cast<std::size_t>(i)].entry.number == f.number)
                item->setText(ParameterDialog::kReadBackColumn,
                              Text(f.text().substr(f.name.size() + 2)));
    }
    if (failures.empty()) {
        d.lblParams->setText(
            QStringLiteral("Restored %1 registers, each read back. \"Write To Flash\" keeps them "
                           "after a reset.")
                .arg(steps_.size()));
    } else {
        QString names;
        for (const auto& f : failures)
            names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + Text(f.name);
        // For example, "2 of 5 registers failed their read-back: A, B."
        d.lblParams->setText(QStringLiteral("%1 of %2 registers failed their read-back: %3.")
                                 .arg(failures.size())
                                 .arg(steps_.size())
                                 .arg(names));
    }
    // Another restore needs the device read again, so the force box can no longer re-enable
    // Restore.
    steps_.clear();  // one restore per reading of the device
    d.btnParamsRestore->setEnabled(false);
}

}  // namespace vindelor::app
