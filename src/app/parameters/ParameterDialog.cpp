/*
 * Builds the one dialog that Save, Compare and Restore share, showing only the widgets its mode
 * needs, and turns Cancel, Close, Escape and the window's close box into a cancel request while
 * work runs. The owner brackets its work with setRunning, feeds setProgress from the progress
 * calls it posts to the window, and polls the atomic cancel flag from the worker thread. Restore
 * runs whatever the owner put into onRestore. The dialog can only be closed once running is off
 * again.
 */
#include "app/parameters/ParameterDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vindelor::app {

namespace {

constexpr int kDialogWidth = 640;
constexpr int kDialogHeight = 420;
constexpr int kSaveDialogHeight = 120;
constexpr int kNameWidth = 120;
constexpr int kValueWidth = 110;

// Gives each button an object name, so it can be found by name like the other widgets here.
QPushButton* Button(const char* name, const QString& caption) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

ParameterDialog::ParameterDialog(QWidget* parent, Mode mode, const QString& title)
    : QDialog(parent), mode_(mode) {
    setObjectName(QStringLiteral("dlgParameters"));
    setWindowTitle(title);
    setModal(true);
    resize(kDialogWidth, mode == Mode::Save ? kSaveDialogHeight : kDialogHeight);

    lblParams = new QLabel;
    lblParams->setObjectName(QStringLiteral("lblParams"));
    lblParams->setWordWrap(true);
    lblParams->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pbParams = new QProgressBar;
    pbParams->setObjectName(QStringLiteral("pbParams"));
    // A range of 0 to 1 rather than 0 to 0 keeps Qt from showing its busy animation before the
    // first progress call.
    pbParams->setRange(0, 1);
    pbParams->setValue(0);
    lvParamsDiff = new QTreeWidget;
    lvParamsDiff->setObjectName(QStringLiteral("lvParamsDiff"));
    lvParamsDiff->setRootIsDecorated(false);
    QStringList headers{QStringLiteral("Register"), QStringLiteral("File"),
                        QStringLiteral("Device")};
    // Only a restore gets the fourth column, which kReadBackColumn fills after the registers are
    // written.
    if (mode == Mode::Restore) headers << QStringLiteral("Read back");
    lvParamsDiff->setHeaderLabels(headers);
    lvParamsDiff->setColumnWidth(kNameColumn, kNameWidth);
    lvParamsDiff->setColumnWidth(kFileColumn, kValueWidth);
    lvParamsDiff->setColumnWidth(kDeviceColumn, kValueWidth);
    lvParamsDiff->header()->setStretchLastSection(true);
    cbParamsAll =
        new QCheckBox(QStringLiteral("&All registers (also those a restore leaves alone)"));
    cbParamsAll->setObjectName(QStringLiteral("cbParamsAll"));
    cbParamsForce = new QCheckBox(QStringLiteral("Restore &all the same"));
    cbParamsForce->setObjectName(QStringLiteral("cbParamsForce"));
    cbParamsForce->hide();
    btnParamsRestore = Button("btnParamsRestore", QStringLiteral("&Restore"));
    btnParamsCancel = Button("btnParamsCancel", QStringLiteral("Cancel"));
    btnParamsClose = Button("btnParamsClose", QStringLiteral("Close"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnParamsCancel);
    buttons->addStretch();
    buttons->addWidget(cbParamsForce);
    buttons->addWidget(btnParamsRestore);
    buttons->addWidget(btnParamsClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblParams);
    layout->addWidget(pbParams);
    layout->addWidget(lvParamsDiff, 1);
    layout->addWidget(cbParamsAll);
    layout->addLayout(buttons);
    if (mode != Mode::Compare) cbParamsAll->hide();
    if (mode != Mode::Restore) btnParamsRestore->hide();
    if (mode == Mode::Save) {
        lvParamsDiff->hide();
        btnParamsClose->hide();
    }
    // Restore stays off until the owner has a plan of registers to write and enables it.
    btnParamsRestore->setEnabled(false);

    // Cancel only raises the flag. The worker must poll it and stop on its own, and the dialog
    // stays open meanwhile.
    connect(btnParamsCancel, &QPushButton::clicked, this, [this] { cancel = true; });
    connect(btnParamsClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnParamsRestore, &QPushButton::clicked, this, [this] {
        if (onRestore) onRestore();
    });
    // Starts idle: Cancel off, Close and the check boxes on.
    setRunning(false);
}

void ParameterDialog::setRunning(bool on, bool cancellable) {
    running_ = on;
    // A restore passes cancellable=false, so its Cancel stays off even while running.
    btnParamsCancel->setEnabled(on && cancellable);
    btnParamsClose->setEnabled(!on);
    cbParamsAll->setEnabled(!on);
    cbParamsForce->setEnabled(!on);
    // Restore is only switched off here. Turning it back on after the work is left to the owner.
    if (on) btnParamsRestore->setEnabled(false);
}

void ParameterDialog::setProgress(int done, int total) {
    // A total of 0 or less would give a 0..0 range, which Qt shows as a busy bar, so it becomes 1.
    // For example, setProgress(0, 0) shows an empty bar.
    pbParams->setRange(0, total > 0 ? total : 1);
    pbParams->setValue(done);
}

void ParameterDialog::closeEvent(QCloseEvent* e) {
    // While work runs, the window's close box only asks for a cancel. The dialog stays up,
    // together with the progress calls already posted to it, until the owner calls
    // setRunning(false).
    if (running_) {
        cancel = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void ParameterDialog::reject() {
    // Escape and Close both reach reject. While running they request a cancel instead of closing.
    if (running_) {
        cancel = true;
        return;
    }
    QDialog::reject();
}

}  // namespace vindelor::app
