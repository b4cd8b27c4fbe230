/*
 * Builds the tab for a module reached through the form's sender, with Ping, Get Info with a
 * command and output boxes, and a program write. The buttons clear the memos and call the program
 * module's send functions through RunGuarded. Status replies arrive in onModuleInfo and replace
 * the label's text.
 */
#include "app/program/VarpTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Cp1252.h"
#include "app/GuardedApplication.h"
#include "app/Winbinform.h"
#include "program/VarpModule.h"

namespace vindelor::app {

namespace {

// The encoder log the program write rebuilds, in the current folder.
constexpr const char* kLogFile = "VarpWare.Log";

// The status text ends its lines with "\r"; the label breaks lines at "\n".
QString LabelText(const std::string& text) {
    // For example, "A\rB" from the module becomes two label lines, "A" and "B".
    QString s = FromCp1252(text);
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

}  // namespace

VarpTab::VarpTab(TfrmMain& form) : form_(form) {
    setObjectName(QStringLiteral("tsVarp"));
    lblVarpInfo = new QLabel(LabelText(std::string(program::kVarpInfoStart)));
    lblVarpInfo->setObjectName(QStringLiteral("lblVarpInfo"));
    lblVarpInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps room for several status lines before the first reply arrives.
    lblVarpInfo->setMinimumHeight(80);
    btnPingModule = new QPushButton(QStringLiteral("Ping module"));
    btnPingModule->setObjectName(QStringLiteral("btnPingModule"));
    btnGetInfo = new QPushButton(QStringLiteral("Get Info"));
    btnGetInfo->setObjectName(QStringLiteral("btnGetInfo"));
    cbCommand = new QComboBox;
    cbCommand->setObjectName(QStringLiteral("cbCommand"));
    cbCommand->setEditable(true);
    for (auto name : program::kVarpCommandNames) cbCommand->addItem(FromCp1252(std::string(name)));
    // "NOP" shows, but no item is chosen until the user picks one.
    cbCommand->setCurrentIndex(-1);
    cbCommand->setEditText(QStringLiteral("NOP"));
    // Typed text chooses the command it names (in any case) or none; it never becomes an item.
    cbCommand->setInsertPolicy(QComboBox::NoInsert);
    connect(cbCommand, &QComboBox::editTextChanged, this, [this](const QString& text) {
        // Without MatchCaseSensitive the match ignores case, so typing "nop" selects the "NOP"
        // item. Text that matches no item gives -1, and nothing is then selected.
        const int match = cbCommand->findText(text, Qt::MatchFixedString);
        // setCurrentIndex below fires this handler again, and that nested call stops here because
        // the index already matches.
        if (match == cbCommand->currentIndex()) return;
        QLineEdit* edit = cbCommand->lineEdit();
        const int cursor = edit->cursorPosition();
        cbCommand->setCurrentIndex(match);  // this replaces the text with the item's
        // Puts back the typed text and cursor, so "nop" stays "nop" even though the "NOP" item is
        // selected.
        edit->setText(text);
        edit->setCursorPosition(cursor);
    });
    auto* outputs = new QHBoxLayout;
    for (std::size_t i = 0; i < cbOut.size(); ++i) {
        // The boxes are numbered from 1 in both caption and object name, for example "Output 1"
        // and "cbOut1".
        cbOut[i] = new QCheckBox(QStringLiteral("Output %1").arg(i + 1));
        cbOut[i]->setObjectName(QStringLiteral("cbOut%1").arg(i + 1));
        outputs->addWidget(cbOut[i]);
    }
    outputs->addStretch();
    edProgram = new QLineEdit;
    edProgram->setObjectName(QStringLiteral("edProgram"));
    btnWriteProgram = new QPushButton(QStringLiteral("Write Program"));
    btnWriteProgram->setObjectName(QStringLiteral("btnWriteProgram"));

    auto* commands = new QHBoxLayout;
    commands->addWidget(btnPingModule);
    commands->addWidget(btnGetInfo);
    commands->addWidget(cbCommand, 1);
    auto* writing = new QHBoxLayout;
    writing->addWidget(edProgram, 1);
    writing->addWidget(btnWriteProgram);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblVarpInfo);
    layout->addLayout(commands);
    layout->addLayout(outputs);
    layout->addLayout(writing);
    layout->addStretch();

    connect(btnPingModule, &QPushButton::clicked, this, [this] { guarded([this] { btnPingModuleClick(); }); });
    connect(btnGetInfo, &QPushButton::clicked, this, [this] { guarded([this] { btnGetInfoClick(); }); });
    connect(btnWriteProgram, &QPushButton::clicked, this, [this] { guarded([this] { btnWriteProgramClick(); }); });
}

void VarpTab::guarded(const std::function<void()>& handler) { RunGuarded(form_.notifier(), handler); }

void VarpTab::btnPingModuleClick() {
    form_.clearMemos();
    program::SendPingModule(form_.sender());
}

void VarpTab::btnGetInfoClick() {
    // The waiting text shows until a reply reaches onModuleInfo.
    lblVarpInfo->setText(LabelText(std::string(program::kVarpInfoWaiting)));
    form_.clearMemos();
    std::array<bool, 4> outputs {};
    for (std::size_t i = 0; i < cbOut.size(); ++i) outputs[i] = cbOut[i]->isChecked();
    // When no item is selected, index -1 is passed. The combo then shows whichever index
    // SendGetInfo reports it used.
    const int shown = program::SendGetInfo(form_.sender(), cbCommand->currentIndex(), outputs);
    cbCommand->setCurrentIndex(shown);
}

void VarpTab::btnWriteProgramClick() {
    form_.clearMemos();
    // A long program takes 50 ms a chunk: the window keeps painting and handling replies
    // meanwhile, and the button cannot start a second write.
    btnWriteProgram->setEnabled(false);
    // Re-enables the button on every way out of the write, including an exception.
    struct Enable {
        QPushButton* button;
        ~Enable() { button->setEnabled(true); }
    } enable {btnWriteProgram};
    // The text is converted to the local 8-bit encoding. The wait callback runs a nested event
    // loop for each delay, which processes timers and replies but holds back clicks and keys until
    // the delay ends.
    program::WriteProgram(form_.sender(), edProgram->text().toLocal8Bit().toStdString(), kLogFile, [](std::chrono::milliseconds ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    });
}

void VarpTab::onModuleInfo(std::span<const std::uint8_t> reply) {
    // Each reply replaces the whole label with the status text decoded from it.
    lblVarpInfo->setText(LabelText(program::VarpStatusText(reply)));
}

}  // namespace vindelor::app
