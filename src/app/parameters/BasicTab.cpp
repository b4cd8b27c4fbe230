/*
 * Implements the widget side of the register list: the RegisterList model held in `list` does the
 * work and calls back through the RegisterListHost overrides here, which copy its lines, bit-field
 * lines, sample rows and saved values into Qt widgets. Input flows the other way: button clicks
 * call list methods through guarded or command, and single letter keys in the register list are
 * caught by the event filter and passed to list.keyPress with the selected line. While reload
 * runs, notifier() returns a ReloadNotifier that records load errors and can hold back those the
 * previous load already reported. Two single-shot timers are rearmed by freshnessChanged from the
 * model's next deadlines.
 */
#include "app/parameters/BasicTab.h"

#include "app/PortBusy.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "app/Cp1252.h"
#include "app/FixedPitchFont.h"
#include "app/GuardedApplication.h"
#include "app/Winbinform.h"
#include "app/parameters/ParameterTools.h"
#include "registers/DefinitionFolders.h"
#include "registers/FilterLoader.h"

namespace vindelor::app {

namespace {

constexpr int kBitInfoHeight = 130;
constexpr int kSaveValsHeight = 90;
constexpr int kListPointSize = 8;
constexpr int kTabMargin = 2;
constexpr int kRegisterLineChars = 49;  // number, name, value, type: the longest line

QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption));
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Makes the list widget hold exactly these lines, keeping the selection and scroll position.
void ShowLines(QListWidget* list, const std::vector<std::string>& lines) {
    // Surplus items are removed from the end first, then existing items are rewritten only where
    // their text differs and missing ones appended. Example: with 5 items and 3 lines, items 4 and
    // 3 are deleted, then items 0 to 2 are compared; with 2 items and 3 lines, the third line is
    // appended.
    const int wanted = static_cast<int>(lines.size());
    while (list->count() > wanted) delete list->takeItem(list->count() - 1);
    for (int i = 0; i < wanted; ++i) {
        const QString text = FromCp1252(lines[static_cast<std::size_t>(i)]);
        if (i < list->count()) {
            if (list->item(i)->text() != text) list->item(i)->setText(text);
        } else {
            list->addItem(text);
        }
    }
}

}  // namespace

BasicTab::BasicTab(TfrmMain& form) : form_(form) {
    setObjectName(QStringLiteral("tsBasic"));
    // Set before the controls exist and before any reload, so the first load can already search
    // these folders.
    list.fallbackFolders = registers::FallbackDefinitionFolders();
    buildControls();
    // Single-shot because freshnessChanged computes a fresh delay each time and restarts them;
    // neither timer runs on a fixed period.
    for (QTimer* t : {&expireTimer_, &countTimer_}) t->setSingleShot(true);
    // Only the expiry goes through guarded; the count timer just calls freshnessChanged, which
    // rearms both timers from the model's current deadlines.
    connect(&expireTimer_, &QTimer::timeout, this, [this] { guarded([this] { list.expireReads(); }); });
    connect(&countTimer_, &QTimer::timeout, this, [this] { freshnessChanged(); });
}

void BasicTab::buildControls() {
    const QFont fixed = FixedPitchFont(kListPointSize);

    lbParams = new QListWidget;
    lbParams->setObjectName(QStringLiteral("lbParams"));
    MarkAsSender(lbParams);
    lbParams->setFont(fixed);
    lbParams->setSelectionMode(QAbstractItemView::SingleSelection);
    lbParams->setUniformItemSizes(true);
    // The list itself is filtered for key presses and its viewport for tooltips; the bit list's
    // viewport only for mouse releases.
    lbParams->installEventFilter(this);
    lbParams->viewport()->installEventFilter(this);
    // Wide enough for a whole register line beside its scroll bar.
    lbParams->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(kRegisterLineChars, QLatin1Char('0'))) +
                              lbParams->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * lbParams->frameWidth() + 6);

    lbBitInfo = new QListWidget;
    lbBitInfo->setObjectName(QStringLiteral("lbBitInfo"));
    lbBitInfo->setFont(fixed);
    lbBitInfo->setFixedHeight(kBitInfoHeight);
    lbBitInfo->viewport()->installEventFilter(this);

    lvSample = new QTreeWidget;
    lvSample->setObjectName(QStringLiteral("lvSample"));
    lvSample->setColumnCount(1 + registers::RegisterList::kSampleChannels);
    lvSample->setRootIsDecorated(false);
    lvSample->setUniformRowHeights(true);
    lvSample->setHeaderLabels({QStringLiteral("Nr"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                               QStringLiteral("4")});
    // Without this the last channel column would stretch and ignore the fixed width set below.
    lvSample->header()->setStretchLastSection(false);
    lvSample->setColumnWidth(0, kNrColumnWidth);
    // Channel headers are right-aligned to match the right-aligned cells that sampleRowAdded
    // creates in columns 1 and up.
    for (int c = 1; c <= registers::RegisterList::kSampleChannels; ++c) {
        lvSample->setColumnWidth(c, kSampleColumnWidth);
        lvSample->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }

    btnClearSample = Button("btnClearSample", "Clear Samples");
    btnReset = Button("btnReset", "Software reset");
    btnWriteToFlash = Button("btnWriteToFlash", "Write To Flash");
    btnEnterSafe = Button("btnEnterSafe", "Enter Safemode");
    btnExitSafe = Button("btnExitSafe", "Exit Safemode");
    cbHexView = new QCheckBox(QStringLiteral("Hex view"));
    cbHexView->setObjectName(QStringLiteral("cbHexView"));

    meSaveVals = new QPlainTextEdit;
    meSaveVals->setObjectName(QStringLiteral("meSaveVals"));
    meSaveVals->setFont(fixed);
    meSaveVals->setLineWrapMode(QPlainTextEdit::NoWrap);
    meSaveVals->setFixedHeight(kSaveValsHeight);
    // Hidden until saveValsChanged shows it from list.saveValsVisible.
    meSaveVals->hide();

    edFilter = new QLineEdit;
    edFilter->setObjectName(QStringLiteral("edFilter"));
    // The filter field and its button start hidden.
    edFilter->hide();
    btnLoadFilter = Button("btnLoadFilter", "Load filter");
    btnLoadFilter->hide();
    btnReadAll = Button("btnReadAll", "Read all");

    connect(btnClearSample, &QPushButton::clicked, this, [this] {
        guarded([this] {
            list.btnClearSampleClick();
            // Focus goes back to the register list so its letter commands keep working after a
            // button click.
            lbParams->setFocus();
        });
    });
    connect(btnReset, &QPushButton::clicked, this, [this] { command(&registers::RegisterList::btnResetClick); });
    connect(btnWriteToFlash, &QPushButton::clicked, this,
            [this] { command(&registers::RegisterList::btnWriteToFlashClick); });
    connect(btnEnterSafe, &QPushButton::clicked, this,
            [this] { command(&registers::RegisterList::btnEnterSafeClick); });
    connect(btnExitSafe, &QPushButton::clicked, this, [this] { command(&registers::RegisterList::btnExitSafeClick); });
    // clicked, unlike toggled, is not emitted by setChecked, so only a user click reloads;
    // reload(true) shows every load error again, repeats included.
    connect(cbHexView, &QCheckBox::clicked, this, [this](bool on) {
        guarded([this, on] {
            list.hexView = on;
            reload(true);
        });
    });
    connect(btnReadAll, &QPushButton::clicked, this, [this] {
        guarded([this] {
            // The memos are cleared before the read so they only show output from this read.
            clearMemos();
            list.readAll();
            lbParams->setFocus();
        });
    });
    connect(btnLoadFilter, &QPushButton::clicked, this, [this] { guarded([this] { btnLoadFilterClick(); }); });

    auto* buttons = new QGridLayout;
    buttons->addWidget(btnClearSample, 0, 0);
    buttons->addWidget(btnReset, 0, 1);
    buttons->addWidget(btnWriteToFlash, 0, 2);
    buttons->addWidget(btnEnterSafe, 1, 0);
    buttons->addWidget(btnExitSafe, 1, 1);
    buttons->addWidget(cbHexView, 1, 2);
    // ParameterTools owns the four scan, save, compare and restore buttons; only their placement
    // in the grid happens here.
    paramTools = new ParameterTools(form_, *this);
    buttons->addWidget(paramTools->btnScanBus, 2, 0);
    buttons->addWidget(paramTools->btnSaveParams, 2, 1);
    buttons->addWidget(paramTools->btnCompareParams, 2, 2);
    buttons->addWidget(btnReadAll, 3, 0);
    buttons->addWidget(paramTools->btnRestoreParams, 3, 2);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(edFilter, 1);
    filterRow->addWidget(btnLoadFilter);

    auto* right = new QVBoxLayout;
    right->addWidget(lbBitInfo);
    right->addWidget(lvSample, 1);
    right->addLayout(buttons);
    right->addWidget(meSaveVals);
    right->addLayout(filterRow);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kTabMargin, kTabMargin, kTabMargin, kTabMargin);
    layout->setSpacing(kTabMargin);
    layout->addWidget(lbParams);
    // The right column takes all spare width; the register list stays at its minimum width.
    layout->addLayout(right, 1);
}

void BasicTab::guarded(const std::function<void()>& handler) { RunGuarded(form_.notifier(), handler); }

// Calls the given RegisterList member on list inside guarded, then returns focus to the register
// list.
void BasicTab::command(void (registers::RegisterList::*click)()) {
    guarded([this, click] {
        (list.*click)();
        lbParams->setFocus();
    });
}

void BasicTab::reload(bool userAsked) {
    // While this flag is set, notifier() hands the model reloadNotifier_ instead of the form's
    // notifier.
    inReload_ = true;
    quietRepeats_ = !userAsked;
    // Errors are collected afresh, so an error that is absent from one load counts as new if it
    // comes back later.
    loadErrors_.clear();
    // The destructor runs whether list.reload returns or throws, so the flag is always cleared and
    // this load's errors always become the baseline for the next one.
    struct Done {
        BasicTab& tab;
        ~Done() {
            tab.inReload_ = false;
            tab.lastLoadErrors_ = tab.loadErrors_;
        }
    } done {*this};
    list.reload();
}

void BasicTab::ReloadNotifier::warning(const std::string& caption, const std::string& text) {
    // Example: load 1 warns A and B; a quiet load 2 warns A again, which is held back but still
    // recorded; a quiet load 3 warning A and C shows only C. A user-asked reload shows all of
    // them.
    const bool repeat = tab_.lastLoadErrors_.count(text) != 0;
    tab_.loadErrors_.insert(text);
    if (repeat && tab_.quietRepeats_) return;
    tab_.form_.notifier().warning(caption, text);
}

// Information messages are never held back, even during a quiet reload.
void BasicTab::ReloadNotifier::information(const std::string& caption, const std::string& text) {
    tab_.form_.notifier().information(caption, text);
}

void BasicTab::btnLoadFilterClick() {
    // encodeName turns the typed path into the local 8-bit file-system encoding before it reaches
    // loadFilter.
    const std::string path = QFile::encodeName(edFilter->text()).toStdString();
    const std::string reason =
        registers::loadFilter(path, form_.DeviceType, list.defs, form_.sender(), form_.notifier());
    // A non-empty reason from loadFilter is shown as a warning; an empty one shows nothing.
    if (!reason.empty()) form_.notifier().warning("Error", reason);
}

// Qt can have a current item that is not selected; that case also yields -1, as does an empty
// list.
int BasicTab::selectedLine() const {
    const QListWidgetItem* item = lbParams->currentItem();
    return item && item->isSelected() ? lbParams->row(item) : -1;
}

bool BasicTab::eventFilter(QObject* watched, QEvent* e) {
    // lbBitInfoClick: the bit list only shows; the keys belong to the register list.
    if (watched == lbBitInfo->viewport() && e->type() == QEvent::MouseButtonRelease) {
        lbParams->setFocus();
        // Returning false lets the click still reach the bit list after focus moves.
        return false;
    }
    // The tooltip of a register line tells how old its value is, as of the moment it shows.
    if (watched == lbParams->viewport() && e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const QListWidgetItem* item = lbParams->itemAt(help->pos());
        // Over empty space or a line with no freshness text, the text is empty and any tooltip is
        // hidden; returning true keeps Qt from showing its own tooltip.
        const QString text = item ? FromCp1252(list.lineFreshnessText(lbParams->row(item))) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, lbParams->viewport());
        return true;
    }
    if (watched == lbParams && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        const QString text = key->text();
        // Letters are commands; they never start the list's type-ahead search.
        if (text.size() == 1 && text[0].unicode() < 0x80 && text[0].isLetter()) {
            // Below 0x80 the code unit fits into a char unchanged.
            const char c = static_cast<char>(text[0].unicode());
            guarded([this, c] { lbParamsKeyPress(c); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// The line may be -1 when nothing is selected; it is passed on as is.
void BasicTab::lbParamsKeyPress(char key) { list.keyPress(key, selectedLine()); }

protocol::Sender& BasicTab::sender() { return form_.sender(); }

protocol::Notifier& BasicTab::notifier() {
    if (inReload_) return reloadNotifier_;
    return form_.notifier();
}

void BasicTab::clearMemos() { form_.clearMemos(); }

std::optional<std::string> BasicTab::askValue(const std::string& registerName, const std::string& about) {
    return form_.askValue(registerName, about);
}

void BasicTab::pause(int ms) {
    // The window keeps painting and handling replies, but takes no input meanwhile.
    QEventLoop loop;
    // The timer is tied to the loop object and ends the loop; until then replies are still
    // handled, so model callbacks can run inside this pause.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void BasicTab::openEditor(const std::string& path) {
    // A relative path is resolved against the folder the definitions came from; an absolute path
    // is kept as given. The file opens in the system's default handler.
    const QString file = QDir(QString::fromLocal8Bit(list.loadedFrom.c_str())).absoluteFilePath(QString::fromLocal8Bit(path.c_str()));
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void BasicTab::listRebuilt() {
    ShowLines(lbParams, list.lines);
    // Every line is recoloured because freshness can change while the text stays the same.
    for (int i = 0; i < lbParams->count(); ++i) markLine(i);
}

void BasicTab::lineChanged(int index) {
    // Indices outside the model's lines are ignored.
    if (index < 0 || index >= static_cast<int>(list.lines.size())) return;
    while (lbParams->count() <= index) lbParams->addItem(QString());
    // Example: with 3 items and index 5, blank items 3, 4 and 5 are added and only item 5 gets its
    // text; items 3 and 4 stay blank until their own change or a rebuild.
    lbParams->item(index)->setText(FromCp1252(list.lines[static_cast<std::size_t>(index)]));
    markLine(index);
}

void BasicTab::markLine(int index) {
    QListWidgetItem* item = lbParams->item(index);
    if (!item) return;
    // The text stays as it is; grey: not read from this device, red: its last read went
    // unanswered, so what it shows is older.
    QBrush brush;
    // Answered leaves the empty brush, which restores the normal text colour.
    switch (list.lineState(index)) {
        case registers::Freshness::State::Answered: break;
        case registers::Freshness::State::NeverRead: brush = QBrush(QColor(128, 128, 128)); break;
        case registers::Freshness::State::Unanswered:
        case registers::Freshness::State::TwoAnswers: brush = QBrush(QColor(176, 0, 0)); break;
    }
    // Comparing first avoids repainting the item when its colour did not change.
    if (item->foreground() != brush) item->setForeground(brush);
}

void BasicTab::freshnessChanged() {
    const auto now = registers::Freshness::Clock::now();
    // Milliseconds from now to t, rounded up so a timer never fires before its deadline and
    // clamped at 0 so a passed deadline fires at once. Example: 1.2 ms gives 2, minus 5 ms gives
    // 0.
    const auto until = [now](registers::Freshness::Clock::time_point t) {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(t - now).count()));
    };
    if (const auto deadline = list.freshness.nextDeadline())
        expireTimer_.start(until(*deadline));
    else
        expireTimer_.stop();
    // The unanswered text uses the same now as both timer delays, so all three agree.
    form_.showUnanswered(list.freshness.unansweredText(now));
    if (const auto change = list.freshness.nextCountChange())
        countTimer_.start(until(*change));
    else
        countTimer_.stop();
}

void BasicTab::bitFieldsChanged() { ShowLines(lbBitInfo, list.bitFieldLines); }

void BasicTab::sampleRowAdded() {
    // Each call adds only the last row of list.sampleRows, so it must come once per appended row.
    // Column 0 stays left-aligned, the channel columns are right-aligned.
    const auto& row = list.sampleRows.back();
    auto* item = new QTreeWidgetItem;
    for (int c = 0; c < static_cast<int>(row.size()); ++c) {
        item->setText(c, FromCp1252(row[static_cast<std::size_t>(c)]));
        if (c > 0) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    lvSample->addTopLevelItem(item);
    // Keeps the newest sample in view.
    lvSample->scrollToItem(item);
}

void BasicTab::samplesCleared() { lvSample->clear(); }

void BasicTab::sampleColumnChanged(int column) {
    // Column 0 is "Nr"; channel column c takes caption c-1, so column 2 gets sampleCaptions[1].
    if (column < 1 || column > registers::RegisterList::kSampleChannels) return;
    lvSample->headerItem()->setText(column, FromCp1252(list.sampleCaptions[static_cast<std::size_t>(column) - 1]));
}

void BasicTab::saveValsChanged() {
    meSaveVals->setVisible(list.saveValsVisible);
    // saveValsShown_ counts the lines already in the memo, so only entries added since the last
    // call are appended and earlier lines are never rewritten.
    for (; saveValsShown_ < static_cast<int>(list.saveVals.size()); ++saveValsShown_)
        meSaveVals->appendPlainText(FromCp1252(list.saveVals[static_cast<std::size_t>(saveValsShown_)]));
}

// Mirrors the model's alternate-files flag in the main form's checkbox.
void BasicTab::altFilesChanged() { form_.cbAltFiles->setChecked(list.altFiles); }

}  // namespace vindelor::app
