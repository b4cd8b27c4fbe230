/*
 * Builds the port box on a two-column item model and shows it in a tree-view drop-down. Column 0
 * holds the "COMn" names the box displays. kDeviceColumn holds each number's device path, with the
 * system's description when the device exists, or "(not present)" when it does not.
 * refreshDevices() creates the rows only when their count differs, then sets each row's text, bold
 * font, grey colour and existence flag anew on every call; showPopup() calls it so the list is
 * current when it opens. The tooltip follows the current item's device text.
 */
#include "app/PortComboBox.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QStandardItemModel>
#include <QStringList>
#include <QTreeView>

#include "serial/PortNames.h"

namespace vindelor::app {

namespace {

// Minimum popup width in pixels, wide enough for the device descriptions.
constexpr int kPopupWidth = 520;
// Fixed width of the name column; the device column takes the rest.
constexpr int kNameColumnWidth = 70;

// What the system knows of a serial device, matched by its real path (a port-folder link is
// followed first).
QString DescribeDevice(const QString& path) {
    // canonicalFilePath follows links and is empty for a path that does not exist.
    const QString real = QFileInfo(path).canonicalFilePath();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // A port matches by either its resolved path or the path as given.
        if (info.systemLocation() != real && info.systemLocation() != path) continue;
        QStringList parts;
        // Only non-blank fields are kept, joined as, for example, "Adapter, Maker, 1234".
        for (const QString& s : {info.description(), info.manufacturer(), info.serialNumber()})
            if (!s.trimmed().isEmpty()) parts << s.trimmed();
        return parts.join(QStringLiteral(", "));
    }
    // Empty when no serial port of the system matches the path.
    return {};
}

}  // namespace

// The model is a child of the box, so it is deleted with it.
PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent), model_(new QStandardItemModel(this)) {
    model_->setColumnCount(2);
    setModel(model_);
    auto* view = new QTreeView(this);
    view->setHeaderHidden(true);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setMinimumWidth(kPopupWidth);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    setView(view);
    // The stretch is set on the header of the installed view, so the device column fills whatever
    // width column 0 leaves.
    view->header()->setStretchLastSection(true);
    view->setColumnWidth(0, kNameColumnWidth);
    setModelColumn(0);
    // A network port is typed in; a typed name is never added to the list.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setPlaceholderText(QStringLiteral("COMn, tcp://HOST:PORT, rfc2217://HOST:PORT"));
    // A negative index, which means no item is current, clears the tooltip.
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { setToolTip(index >= 0 ? deviceText(index) : QString()); });
    refreshDevices();
}

void PortComboBox::refreshDevices() {
    using serial::kFirstListedPort;
    using serial::kLastListedPort;
    // The row count covers both limits; for example, ports 1 to 63 give 63 rows.
    const int count = kLastListedPort - kFirstListedPort + 1;
    // Rows are rebuilt only when the count differs, so later refreshes keep the items and the
    // current selection.
    if (model_->rowCount() != count) {
        model_->setRowCount(count);
        for (int i = 0; i < count; ++i) {
            auto* name = new QStandardItem(QStringLiteral("COM%1").arg(i + kFirstListedPort));
            name->setEditable(false);
            model_->setItem(i, 0, name);
            auto* device = new QStandardItem;
            device->setEditable(false);
            model_->setItem(i, kDeviceColumn, device);
        }
    }
    for (int i = 0; i < count; ++i) {
        // Row i stands for port number i + kFirstListedPort.
        const std::string path = serial::DevicePathForPort(i + kFirstListedPort);
        const bool exists = serial::DeviceExists(path);
        QString text = QString::fromLocal8Bit(path.c_str());
        if (exists) {
            const QString about = DescribeDevice(text);
            if (!about.isEmpty()) text += QStringLiteral("  ") + about;
        } else {
            text += QStringLiteral("  (not present)");
        }
        QFont font = this->font();
        font.setBold(exists);
        // Both columns get the same font, flag and tooltip, so the whole row looks alike.
        for (int column : {0, kDeviceColumn}) {
            QStandardItem* item = model_->item(i, column);
            item->setData(font, Qt::FontRole);
            // deviceExists() reads this flag from column 0.
            item->setData(exists, Qt::UserRole);
            item->setToolTip(text);
            // Missing devices are drawn in the palette's disabled text colour; clearing the role
            // restores the default colour when the device comes back.
            if (!exists) item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
            else item->setData(QVariant(), Qt::ForegroundRole);
        }
        model_->item(i, kDeviceColumn)->setText(text);
    }
    // Row texts may have changed, so the tooltip is taken again from the current item.
    setToolTip(currentIndex() >= 0 ? deviceText(currentIndex()) : QString());
}

QString PortComboBox::deviceText(int index) const {
    const QStandardItem* item = model_->item(index, kDeviceColumn);
    // An index with no item, such as -1, gives an empty string.
    return item ? item->text() : QString();
}

bool PortComboBox::deviceExists(int index) const {
    const QStandardItem* item = model_->item(index, 0);
    return item && item->data(Qt::UserRole).toBool();
}

void PortComboBox::showPopup() {
    // Refreshing before the list opens shows adapters plugged in since the last look.
    refreshDevices();
    QComboBox::showPopup();
}

}  // namespace vindelor::app
