#include "ZumoTools/Vistrel/GUI/about_oriel_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutOrielUI::AboutOrielUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "AboutOrielUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("AboutOrielUILayout");
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    Frame7 = new QFrame(this);
    Frame7->setObjectName("Frame7");
    Frame7->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* inner = new QVBoxLayout(Frame7);
    inner->setObjectName("Frame7Layout");
    inner->setContentsMargins(11, 11, 11, 11);
    inner->setSpacing(6);
    auto label = [this, inner](const char* objectName) {
        auto* l = new QLabel(Frame7);
        l->setObjectName(objectName);
        inner->addWidget(l);
        return l;
    };
    auto line = [this, inner](const char* objectName) {
        auto* l = new QFrame(Frame7);
        l->setObjectName(objectName);
        l->setFrameShape(QFrame::HLine);
        l->setFrameShadow(QFrame::Sunken);
        inner->addWidget(l);
        return l;
    };
    pixmapLabel = label("pixmapLabel");
    pixmapLabel->setScaledContents(false);
    pixmapLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    Line1 = line("Line1");
    VersionInformation = label("VersionInformation");
    hostName = label("hostName");
    notice = label("notice");
    TrademarksNotice = label("TrademarksNotice");
    Line1_2 = line("Line1_2");
    layout->addWidget(Frame7);

    auto* row = new QHBoxLayout;
    row->setObjectName("Layout2");
    row->setSpacing(6);
    row->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    row->addWidget(buttonOk);
    row->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(451, 221)));
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutOrielUI::languageChange()
{
    setWindowTitle(tr("About Vistrel"));
    setWindowIconText(tr("Vistrel"));
    pixmapLabel->setText(tr("Oriel Pixmap"));
    VersionInformation->setText(tr("Version Information (will be overwritten by Oriel)"));
    hostName->setText(tr("Host name (will be overwritten by Oriel)"));
    notice->setText(tr("Notice (will be overwritten by Oriel)"));
    TrademarksNotice->setText(tr("Vistrel and Oriel are trademarks of their owners."));
    buttonOk->setText(tr("&OK"));
}
