/*
 * Controls which advanced tabs and controls of the main window are visible. decide() runs with the
 * administrator flag: an administrator gets the filter controls shown, and anyone else has the
 * three tabs and the hex-view box hidden. An event filter on Label4 counts left-button releases
 * and calls reveal() after kRevealClicks of them, which brings back the tabs and the hex-view box.
 */
#include "app/HiddenTabs.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>

#include "app/Winbinform.h"
#include "app/parameters/BasicTab.h"
#include "app/program/VarpTab.h"

namespace vindelor::app {

// Parented to the window, so it is deleted along with it; the filter watches only Label4.
HiddenTabs::HiddenTabs(TfrmMain& window) : QObject(&window), window_(window) {
    window_.Label4->installEventFilter(this);
}

void HiddenTabs::decide(bool administrator) {
    if (administrator) {
        window_.tsBasic->btnLoadFilter->show();
        window_.tsBasic->edFilter->show();
        return;
    }
    // The cast gives the initializer list one element type, QWidget*.
    for (QWidget* page : {window_.tsBigVx, window_.tsVXM_NC, static_cast<QWidget*>(window_.tsVarp)})
        window_.PageControl1->setTabVisible(window_.PageControl1->indexOf(page), false);
    window_.tsBasic->cbHexView->hide();
}

void HiddenTabs::reveal() {
    for (QWidget* page : {window_.tsBigVx, window_.tsVXM_NC, static_cast<QWidget*>(window_.tsVarp)})
        window_.PageControl1->setTabVisible(window_.PageControl1->indexOf(page), true);
    window_.tsBasic->cbHexView->show();
}

bool HiddenTabs::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_.Label4 && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
        window_.guarded([this] { Label4Click(); });
    // The release is passed on to normal handling, not consumed.
    return QObject::eventFilter(watched, e);
}

void HiddenTabs::Label4Click() {
    if (++versionClicks_ < kRevealClicks) return;
    // The count starts again at zero, so another kRevealClicks clicks would be needed to call
    // reveal() again.
    versionClicks_ = 0;
    reveal();
}

}  // namespace vindelor::app
