/*
 * Dispatches protocol messages to the window's tabs and panels by message number. The meaning of
 * wParam, lParam, payload and text depends on the number, and each case narrows them to the
 * target's types. Numbers not listed are ignored. Received bytes go through appendReceived, which
 * shows them as text in the receive memo until a length limit is reached.
 */
#include "app/MessageRouter.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <string>

#include "app/Cp1252.h"
#include "app/Winbinform.h"
#include "app/largemotor/BigVxPanel.h"
#include "app/modules/FirmwarePanel.h"
#include "app/modules/GroupModuleTab.h"
#include "app/modules/ProfiTab.h"
#include "app/modules/RxTab.h"
#include "app/parameters/BasicTab.h"
#include "app/program/VarpTab.h"
#include "app/scope/ScopeTab.h"
#include "protocol/ByteText.h"

namespace vindelor::app {

void MessageRouter::route(const protocol::Message& message) {
    TfrmMain& w = window_;
    switch (message.number) {
        case protocol::MsgRegisterValue:
            // wParam is narrowed to the int the list expects, and lParam to a 32-bit unsigned
            // value.
            w.tsBasic->list.onReply(static_cast<int>(message.wParam), static_cast<std::uint32_t>(message.lParam));
            break;
        case protocol::MsgReceivedByte:
            appendReceived(message.wParam);
            break;
        case protocol::MsgSampleRow:
            // While the scope runs its rows are its own.
            if (!w.tsScope || !w.tsScope->onSampleRow(message.payload))
                w.tsBasic->list.addSampleRow(message.payload);
            break;
        case protocol::MsgFrameBroken:
            // This runs only while a scope tab exists; otherwise the message is dropped.
            if (w.tsScope) w.tsScope->onFrameBroken(static_cast<std::uint64_t>(message.wParam));
            break;
        case protocol::MsgModuleInfo:
            w.tsVarp->onModuleInfo(message.payload);
            break;
        case protocol::MsgProgress:
            w.bigVxPanel->onProgress(static_cast<int>(message.wParam));
            break;
        case protocol::MsgErrorBox: {
            const std::string text(message.text);
            // The caption is the payload's bytes taken as text, or "Error" when the payload is
            // empty.
            const std::string caption =
                message.payload.empty()
                    ? std::string("Error")
                    : std::string(message.payload.begin(), message.payload.end());
            // A nonzero wParam makes a warning box; zero makes an information box.
            if (message.wParam)
                w.notifier().warning(caption, text);
            else
                w.notifier().information(caption, text);
            break;
        }
        case protocol::MsgDebugInfo:
            w.rxTab->onDebugInfo(message.payload);
            break;
        case protocol::MsgFieldbusData:
            w.profiTab->onFieldbusData(message.payload);
            break;
        case protocol::MsgDebugData:
            w.profiTab->onDebugData(message.payload);
            break;
        case protocol::MsgModuleStatus:
            w.fsTab->onModuleStatus(message.payload);
            break;
        case protocol::MsgModuleRegister:
            w.fsTab->onModuleRegister(static_cast<int>(message.wParam),
                                      static_cast<std::uint32_t>(message.lParam));
            break;
        case protocol::MsgLoaderState:
            // The loader state is kept on the window first, then handed to the firmware panel
            // together with lParam.
            w.LoaderState = static_cast<int>(message.wParam);
            w.firmwarePanel->onLoaderState(w.LoaderState, message.lParam);
            break;
        default:
            break;
    }
}

void MessageRouter::appendReceived(std::int64_t value) {
    QPlainTextEdit* memo = window_.meRecieved;
    // characterCount includes the document's closing paragraph separator, hence the minus 1; once
    // the memo reaches the limit, further bytes are dropped.
    if (memo->document()->characterCount() - 1 >= TfrmMain::kReceivedMemoLimit) return;
    QString text;
    // Bytes 0 to 255 are shown through ByteText decoded as CP1252, the loaded marker as
    // "<Loaded>", and any other value is ignored.
    if (value >= 0 && value < 256)
        text = FromCp1252(protocol::ByteText(static_cast<std::uint8_t>(value)));
    else if (value == protocol::kLoadedMarker)
        text = QStringLiteral("<Loaded>");
    else
        return;
    // A separate document cursor appends at the end, leaving the memo's own cursor and selection
    // where they are.
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

}  // namespace vindelor::app
