/*
 * Builds a tab with a fixed-pitch status label and three buttons, each of which sends one debug
 * request to the addressed device through the main form's sender. Every click runs through
 * RunGuarded with the form's notifier and clears the form's memos before sending. The read button
 * also puts a waiting caption in the label. The reply arrives later through onDebugInfo, which
 * replaces that caption with the decoded status block. The tab keeps no protocol state of its own
 * and holds the form by reference, so the form must outlive it.
 */
#include "app/modules/RxTab.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/CaptionText.h"
#include "app/GuardedApplication.h"
#include "app/Winbinform.h"
#include "modules/DebugViews.h"

namespace vindelor::app {

RxTab::RxTab(TfrmMain& form) : form_(form) {
    setObjectName(QStringLiteral("tsPicoPLC"));
    lblDebugInfo = new QLabel(CaptionText(modules::kDebugInfoStart));
    lblDebugInfo->setObjectName(QStringLiteral("lblDebugInfo"));
    lblDebugInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The status text lines up its values with tabs, shown as spaces in a fixed-pitch font.
    lblDebugInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Selectable so the decoded status can be copied out of the label.
    lblDebugInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnReadDebug = new QPushButton(QStringLiteral("Read Debug Info"));
    btnReadDebug->setObjectName(QStringLiteral("btnReadDebug"));
    btnPicoReset = new QPushButton(QStringLiteral("Software reset"));
    btnPicoReset->setObjectName(QStringLiteral("btnPicoReset"));
    btnPicoStop = new QPushButton(QStringLiteral("Stop program"));
    btnPicoStop->setObjectName(QStringLiteral("btnPicoStop"));

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnReadDebug);
    buttons->addWidget(btnPicoReset);
    buttons->addWidget(btnPicoStop);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    // Stretch factor 1 gives the label all spare width; the button column keeps its natural width
    // and the stretch above keeps the buttons at the top.
    layout->addWidget(lblDebugInfo, 1);
    layout->addLayout(buttons);

    connect(btnReadDebug, &QPushButton::clicked, this, [this] { guarded([this] { btnReadDebugClick(); }); });
    connect(btnPicoReset, &QPushButton::clicked, this, [this] { guarded([this] { btnPicoResetClick(); }); });
    connect(btnPicoStop, &QPushButton::clicked, this, [this] { guarded([this] { btnPicoStopClick(); }); });
}

void RxTab::guarded(const std::function<void()>& handler) { RunGuarded(form_.notifier(), handler); }

void RxTab::btnReadDebugClick() {
    form_.clearMemos();
    // The waiting caption stays until a '0' reply reaches onDebugInfo; if none comes, it is never
    // replaced.
    lblDebugInfo->setText(CaptionText(modules::kDebugInfoWaiting));
    modules::SendDebugRequest(form_.sender(), modules::DebugCmd::ReadDebugInfo);
}

void RxTab::btnPicoResetClick() {
    form_.clearMemos();
    modules::SendDebugRequest(form_.sender(), modules::DebugCmd::SoftwareReset);
}

void RxTab::btnPicoStopClick() {
    form_.clearMemos();
    modules::SendDebugRequest(form_.sender(), modules::DebugCmd::StopProgram);
}

void RxTab::onDebugInfo(std::span<const std::uint8_t> block) {
    // The block is decoded to text, passed through CaptionText, and only then tab-expanded, so the
    // expansion works on the final caption text.
    lblDebugInfo->setText(TabsExpanded(CaptionText(modules::DebugStatusText(block))));
}

}  // namespace vindelor::app
