/*
 * Shows the fieldbus module's polling log and lets the user start or stop the poll, clear the log
 * and dump it to a file. startPoll pauses receiving, takes a PortBusy over the three buttons and
 * starts a ModulePoller. The poller's text and error callbacks pass copies to PostToWindow, which
 * hands them on to appendText and pollFailed. stopPoll undoes these steps in reverse order and is
 * called from the button, the form's portClosing signal, a close request and the destructor. log_
 * keeps the bytes as received for the dump, while the view shows line ends normalised.
 */
#include "app/modules/ModuleLogPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/Cp1252.h"
#include "app/GuardedApplication.h"
#include "app/PortBusy.h"
#include "app/PortJob.h"
#include "app/Winbinform.h"

namespace vindelor::app {

namespace {

// The text colour is set through the palette's WindowText role, which is the role QLabel draws its
// text with.
void SetColour(QLabel* label, Qt::GlobalColor colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

}  // namespace

ModuleLogPanel::ModuleLogPanel(TfrmMain& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("ModuleLogPanel"));
    Button22 = new QPushButton(QStringLiteral("Start Poll"));
    Button22->setObjectName(QStringLiteral("Button22"));
    Label20 = new QLabel;
    Label20->setObjectName(QStringLiteral("Label20"));
    RichEdit1 = new QPlainTextEdit;
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    // Keeping the scroll bar always on stops the text from reflowing when the first full page
    // arrives.
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button23 = new QPushButton(QStringLiteral("Clear Log"));
    Button23->setObjectName(QStringLiteral("Button23"));
    Button24 = new QPushButton(QStringLiteral("FileDump"));
    Button24->setObjectName(QStringLiteral("Button24"));
    Button24->setToolTip(QStringLiteral("Dumps data into %1 in the current folder").arg(QString::fromLatin1(modules::kDumpFile)));
    // The label starts at the red "Not Running" state.
    showRunning(false);

    auto* row = new QHBoxLayout;
    row->addWidget(Button22);
    row->addWidget(Label20);
    row->addStretch();
    row->addWidget(Button23);
    row->addWidget(Button24);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(RichEdit1, 1);

    connect(Button22, &QPushButton::clicked, this, [this] { guarded([this] { Button22Click(); }); });
    connect(Button23, &QPushButton::clicked, this, [this] { guarded([this] { Button23Click(); }); });
    connect(Button24, &QPushButton::clicked, this, [this] { guarded([this] { Button24Click(); }); });
    // The port object is about to be replaced or destroyed: the poll lets go of it first.
    connect(&form_, &TfrmMain::portClosing, this, [this] { stopPoll(); });
}

// A running poller is stopped, and the port given back, before the panel's members are destroyed.
ModuleLogPanel::~ModuleLogPanel() { stopPoll(); }

void ModuleLogPanel::guarded(const std::function<void()>& handler) { RunGuarded(form_.notifier(), handler); }

void ModuleLogPanel::showRunning(bool running) {
    Label20->setText(running ? QStringLiteral("Running") : QStringLiteral("Not Running"));
    SetColour(Label20, running ? Qt::darkGreen : Qt::red);
}

void ModuleLogPanel::Button22Click() {
    if (polling())
        stopPoll();
    else
        startPoll();
}

void ModuleLogPanel::startPoll() {
    serial::TSerCom* port = form_.port();
    // A missing port throws before anything has been paused or disabled.
    if (!port) throw serial::TSerErr(serial::TSerErr::Open, "Error opening serial port");
    // Receiving is paused before the poller exists, so the two never read the port at the same
    // time.
    form_.pauseReceiving();
    // A close request stops the poll first; it runs after the close handler has returned.
    busy_ = std::make_unique<PortBusy>(form_, std::initializer_list<QWidget*> {Button22, Button23, Button24},
                                       [this] { QTimer::singleShot(0, this, [this] { stopPoll(); }); });
    // The callbacks capture text and reason by value into the posted lambdas, so nothing refers to
    // the poller's buffers after they return.
    poller_ = std::make_unique<modules::ModulePoller>(
        *port, [this](const std::string& text) { PostToWindow(this, [this, text] { appendText(text); }); },
        [this](const serial::TSerErr& e) {
            const std::string reason = ErrorReportText(e);
            PostToWindow(this, [this, reason] { pollFailed(reason); });
        });
    showRunning(true);
}

void ModuleLogPanel::stopPoll() {
    // Without a poller this is a no-op, so the repeated calls from portClosing, a close request
    // and the destructor do no harm.
    if (!poller_) return;
    // Stop comes before reset so the poller's thread has ended before the object is destroyed;
    // receiving then resumes before busy_ re-enables the buttons.
    poller_->Stop();
    poller_.reset();
    showRunning(false);
    form_.resumeReceiving();
    busy_.reset();
}

void ModuleLogPanel::pollFailed(const std::string& reason) {
    // The poller has ended by itself: the port could not be reopened after a failed exchange.
    if (!poller_ || poller_->Running()) return;
    // A posted failure that arrives after the user stopped the poll, or while the poller still
    // runs, is dropped by the check above. The poll is stopped before the warning is shown.
    stopPoll();
    form_.notifier().warning("Error", reason);
}

void ModuleLogPanel::appendText(const std::string& text) {
    // A line end split across two replies ("\r", then "\n") stays one line end.
    const bool continuesLineEnd = !log_.empty() && log_.back() == '\r' && text.front() == '\n';
    log_ += text;
    QString shown = FromCp1252(continuesLineEnd ? std::string_view(text).substr(1) : std::string_view(text));
    // CRLF must be replaced before lone CR; in the other order each "\r\n" would become two
    // breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor cursor(RichEdit1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    // Each append scrolls to the bottom so the newest text stays visible.
    RichEdit1->verticalScrollBar()->setValue(RichEdit1->verticalScrollBar()->maximum());
}

void ModuleLogPanel::Button23Click() {
    // Clears both the raw log and the view; a running poll goes on appending.
    log_.clear();
    RichEdit1->clear();
}

void ModuleLogPanel::Button24Click() {
    // DumpLog returns an empty string on success and an error text otherwise; the thrown error
    // goes to the guarded handler. The raw log_ is written, not the normalised view.
    const std::string error = modules::DumpLog(modules::kDumpFile, log_);
    if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace vindelor::app
