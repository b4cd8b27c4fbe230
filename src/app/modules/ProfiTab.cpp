/*
 * Builds the tab that shows fieldbus process data or the module's debug area, with buttons to read
 * either one and to write process data. The two read buttons put a waiting caption in the shared
 * label and send a debug request. The write button parses edWriteData into bytes and sends them
 * with the write command. Replies come in through onFieldbusData and onDebugData. Both replace the
 * same label's text, so the last reply shown is the one that arrived last.
 */
#include "app/modules/ProfiTab.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/CaptionText.h"
#include "app/GuardedApplication.h"
#include "app/Winbinform.h"
#include "modules/DebugViews.h"

namespace vindelor::app {

ProfiTab::ProfiTab(TfrmMain& form) : form_(form) {
    setObjectName(QStringLiteral("tsProfi"));
    // The label starts with the modules start caption until the first reply.
    lblProfiData = new QLabel(CaptionText(modules::kProfiDataStart));
    lblProfiData->setObjectName(QStringLiteral("lblProfiData"));
    lblProfiData->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Columns of hex bytes and tab-aligned binary digits want a fixed-width font.
    lblProfiData->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lblProfiData->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnRead = new QPushButton(QStringLiteral("Read Profi Data"));
    btnRead->setObjectName(QStringLiteral("btnRead"));
    btnProfiWrite = new QPushButton(QStringLiteral("Write Profi Data"));
    btnProfiWrite->setObjectName(QStringLiteral("btnProfiWrite"));
    edWriteData = new QLineEdit;
    edWriteData->setObjectName(QStringLiteral("edWriteData"));
    // The tooltip states the input rules; ParseProfiData turns the text into bytes.
    edWriteData->setToolTip(QStringLiteral("Up to 9 values, separated by ',', ';' or blanks"));
    Button21 = new QPushButton(QStringLiteral("ReadDbgData"));
    Button21->setObjectName(QStringLiteral("Button21"));

    auto* controls = new QVBoxLayout;
    controls->addWidget(btnRead);
    controls->addWidget(edWriteData);
    controls->addWidget(btnProfiWrite);
    controls->addWidget(Button21);
    controls->addStretch();
    // The debug area dump is 32 lines: taller than the tab.
    auto* scroll = new QScrollArea;
    // Resizable, so the label fills the viewport and scroll bars appear only when the dump is
    // larger.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(lblProfiData);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(controls);

    connect(btnRead, &QPushButton::clicked, this, [this] { guarded([this] { btnReadClick(); }); });
    connect(btnProfiWrite, &QPushButton::clicked, this, [this] { guarded([this] { btnProfiWriteClick(); }); });
    connect(Button21, &QPushButton::clicked, this, [this] { guarded([this] { Button21Click(); }); });
}

// Every click handler runs through RunGuarded with the form's notifier.
void ProfiTab::guarded(const std::function<void()>& handler) { RunGuarded(form_.notifier(), handler); }

void ProfiTab::btnReadClick() {
    form_.clearMemos();
    // The waiting caption stays until onFieldbusData replaces it.
    lblProfiData->setText(CaptionText(modules::kProfiDataWaiting));
    modules::SendDebugRequest(form_.sender(), modules::DebugCmd::ReadProfiData);
}

void ProfiTab::btnProfiWriteClick() {
    form_.clearMemos();
    // The text is parsed before anything is sent, so a parse error throws with nothing sent.
    const auto bytes = modules::ParseProfiData(ToCp1252(edWriteData->text()));
    modules::SendDebugRequest(form_.sender(), modules::DebugCmd::WriteProfiData, bytes);
}

void ProfiTab::Button21Click() {
    form_.clearMemos();
    // The waiting caption stays until onDebugData replaces it.
    lblProfiData->setText(CaptionText(modules::kDebugDataWaiting));
    modules::SendDebugRequest(form_.sender(), modules::DebugCmd::ReadDebugData);
}

void ProfiTab::onFieldbusData(std::span<const std::uint8_t> bytes) {
    // Process-data bytes are formatted by ProfiDataText.
    lblProfiData->setText(CaptionText(modules::ProfiDataText(bytes)));
}

void ProfiTab::onDebugData(std::span<const std::uint8_t> bytes) {
    // The debug area is formatted by DebugAreaText into the same label.
    lblProfiData->setText(CaptionText(modules::DebugAreaText(bytes)));
}

}  // namespace vindelor::app
