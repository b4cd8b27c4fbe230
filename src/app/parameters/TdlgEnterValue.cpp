/*
 * Builds the modal "Change value" dialog, with the register's name, an optional line about it, and
 * an edit box. Each call to ask resets the dialog, centres it and blocks in exec until it is
 * closed.
 */
#include "app/parameters/TdlgEnterValue.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vindelor::app {

TdlgEnterValue::TdlgEnterValue(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgEnterValue"));
    setWindowTitle(QStringLiteral("Change value"));
    setModal(true);

    // The about line sits in column 1 under the name, with no caption in column 0.
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Parameter:")), 0, 0);
    lblParamName = new QLabel;
    lblParamName->setObjectName(QStringLiteral("lblParamName"));
    grid->addWidget(lblParamName, 0, 1);
    lblAbout = new QLabel;
    lblAbout->setObjectName(QStringLiteral("lblAbout"));
    grid->addWidget(lblAbout, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("New Value:")), 2, 0);
    edNewValue = new QLineEdit;
    edNewValue->setObjectName(QStringLiteral("edNewValue"));
    edNewValue->setMinimumWidth(180);
    grid->addWidget(edNewValue, 2, 1);

    OKBtn = new QPushButton(QStringLiteral("OK"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    // As the default button, OK is also what Enter presses.
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects too

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

std::optional<QString> TdlgEnterValue::ask(const QString& parameterName, const QString& about) {
    lblParamName->setText(parameterName);
    lblAbout->setText(about);
    // An empty `about` hides its row.
    lblAbout->setVisible(!about.isEmpty());
    edNewValue->clear();
    // Resizes the dialog to its contents, since the about row may have been shown or hidden.
    adjustSize();
    // Centres the dialog in the primary screen's available area, which leaves out task bars.
    // Without a primary screen the position stays as it was.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    edNewValue->setFocus();
    // Cancel, Escape and the close box all give nullopt. OK can return an empty string.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return edNewValue->text();
}

}  // namespace vindelor::app
