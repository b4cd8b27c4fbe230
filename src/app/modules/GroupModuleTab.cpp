/*
 * Builds the group-write module tab: a status label with "Get Status", a group-write form and a
 * module-register form. Each button clears the form's memos, converts its fields to CP1252 and
 * hands them to a modules send function through the form's sender. The replies come back through
 * onModuleStatus and onModuleRegister, which fill the status label and the read-only result box.
 * Group writes also get a callback that writes the next sequence number back into edSequence.
 */
#include "app/modules/GroupModuleTab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/CaptionText.h"
#include "app/GuardedApplication.h"
#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "modules/GroupModule.h"

namespace vindelor::app {

namespace {

// The box is created without a parent; the form layout it is added to reparents it.
QLineEdit* Box(const char* name, const char* text) {
    auto* box = new QLineEdit(QString::fromLatin1(text));
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton* Button(const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

GroupModuleTab::GroupModuleTab(TfrmMain& form) : form_(form) {
    setObjectName(QStringLiteral("tsFS"));
    // Until a status reply arrives the label shows the modules start caption.
    lblFSStatus = new QLabel(CaptionText(modules::kStatusStart));
    lblFSStatus->setObjectName(QStringLiteral("lblFSStatus"));
    lblFSStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Selectable so the status text can be copied.
    lblFSStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnFS_Status = Button("btnFS_Status", "Get Status");
    // These defaults are the texts sent if the user changes nothing.
    edGroupID = Box("edGroupID", "5");
    edGroupReg = Box("edGroupReg", "3");
    edGroupValue = Box("edGroupValue", "1234");
    edSequence = Box("edSequence", "1");
    btnSendGroup = Button("btnSendGroup", "Group Write");
    edModuleRegister = Box("edModuleRegister", "11");
    edModuleValue = Box("edModuleValue", "1");
    Button12 = Button("Button12", "Write module register");
    Button13 = Button("Button13", "Read module register");
    // Filled only by onModuleRegister, so it is read-only.
    edModuleReadValue = Box("edModuleReadValue", "");
    edModuleReadValue->setReadOnly(true);

    auto* status = new QVBoxLayout;
    // Stretch 1 lets the status label take the spare height, with the button kept below it.
    status->addWidget(lblFSStatus, 1);
    status->addWidget(btnFS_Status);

    auto* group = new QGroupBox(QStringLiteral("Group write"));
    auto* groupForm = new QFormLayout(group);
    groupForm->addRow(QStringLiteral("Group ID"), edGroupID);
    groupForm->addRow(QStringLiteral("Register"), edGroupReg);
    groupForm->addRow(QStringLiteral("Value"), edGroupValue);
    groupForm->addRow(QStringLiteral("Sequence"), edSequence);
    groupForm->addRow(btnSendGroup);

    auto* module = new QGroupBox(QStringLiteral("Module register"));
    auto* moduleForm = new QFormLayout(module);
    moduleForm->addRow(QStringLiteral("Register"), edModuleRegister);
    moduleForm->addRow(QStringLiteral("Value"), edModuleValue);
    moduleForm->addRow(Button12);
    moduleForm->addRow(Button13);
    moduleForm->addRow(edModuleReadValue);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(status, 1);
    layout->addWidget(group);
    layout->addWidget(module);

    // Every click goes through guarded, so an exception from a send reaches RunGuarded.
    connect(btnFS_Status, &QPushButton::clicked, this, [this] { guarded([this] { btnFS_StatusClick(); }); });
    connect(btnSendGroup, &QPushButton::clicked, this, [this] { guarded([this] { btnSendGroupClick(); }); });
    connect(Button12, &QPushButton::clicked, this, [this] { guarded([this] { Button12Click(); }); });
    connect(Button13, &QPushButton::clicked, this, [this] { guarded([this] { Button13Click(); }); });
}

void GroupModuleTab::guarded(const std::function<void()>& handler) { RunGuarded(form_.notifier(), handler); }

void GroupModuleTab::btnFS_StatusClick() {
    // Each send starts from cleared memos, so they show only this exchange.
    form_.clearMemos();
    modules::SendModuleStatusRequest(form_.sender());
}

void GroupModuleTab::btnSendGroupClick() {
    form_.clearMemos();
    // The struct order is ID, sequence, register, value, not the order of the form's rows.
    const modules::GroupWriteTexts texts {ToCp1252(edGroupID->text()), ToCp1252(edSequence->text()),
                                          ToCp1252(edGroupReg->text()), ToCp1252(edGroupValue->text())};
    // The Basic tab's register definitions are passed along, and the callback puts the sequence
    // text that the send hands back into edSequence, so the next click sends that value.
    modules::SendModuleGroupWrite(form_.sender(), form_.tsBasic->list.defs, texts,
                                  [this](const std::string& next) { edSequence->setText(FromCp1252(next)); });
}

void GroupModuleTab::Button12Click() {
    form_.clearMemos();
    // Register and value go out as raw text; parsing them is left to the send function.
    modules::SendModuleRegisterWrite(form_.sender(), ToCp1252(edModuleRegister->text()),
                                     ToCp1252(edModuleValue->text()));
}

void GroupModuleTab::Button13Click() {
    form_.clearMemos();
    // This only sends the request; the value appears later, when onModuleRegister fills
    // edModuleReadValue.
    modules::SendModuleRegisterRead(form_.sender(), ToCp1252(edModuleRegister->text()));
}

void GroupModuleTab::onModuleStatus(std::span<const std::uint8_t> block) {
    // Each status reply replaces the whole label text.
    lblFSStatus->setText(CaptionText(modules::ModuleStatusText(block)));
}

void GroupModuleTab::onModuleRegister(int registerNumber, std::uint32_t value) {
    // The register number and value are formatted by the modules code, then converted from CP1252
    // for display.
    edModuleReadValue->setText(FromCp1252(modules::ModuleRegisterText(registerNumber, value)));
}

}  // namespace vindelor::app
