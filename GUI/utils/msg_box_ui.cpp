#include "GUI/utils/msg_box_ui.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

MsgBoxUI::MsgBoxUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "MsgBoxUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* top = new QVBoxLayout(this);
    top->setObjectName("MsgBoxUILayout");
    top->setContentsMargins(6, 6, 6, 6);
    top->setSpacing(6);

    auto* layout10 = new QHBoxLayout;
    layout10->setObjectName("layout10");
    layout10->setContentsMargins(0, 0, 0, 0);
    layout10->setSpacing(6);
    auto* layout8 = new QVBoxLayout;
    layout8->setObjectName("layout8");
    layout8->setContentsMargins(0, 0, 0, 0);
    layout8->setSpacing(6);
    iconLabel = new QLabel(this);
    iconLabel->setObjectName("iconLabel");
    iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    layout8->addWidget(iconLabel);
    layout8->addSpacerItem(new QSpacerItem(20, 212, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout10->addLayout(layout8);
    textEdit = new QTextEdit(this);
    textEdit->setObjectName("textEdit");
    textEdit->setFocusPolicy(Qt::NoFocus);
    textEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    textEdit->setReadOnly(true);
    textEdit->setUndoRedoEnabled(false);
    layout10->addWidget(textEdit);
    top->addLayout(layout10);

    buttonGroupBox = new QWidget(this);
    buttonGroupBox->setObjectName("buttonGroup");
    buttonGroupBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(buttonGroupBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->setAlignment(Qt::AlignTop);
    buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName("buttonGroup");
    buttonGroup->setExclusive(false);
    row->addSpacerItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QPushButton** places[] = {&button1, &button2, &button3, &button4};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(buttonGroupBox);
        b->setObjectName(QString("button%1").arg(i + 1));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttonGroup->addButton(b, i);
        row->addWidget(b);
        *places[i] = b;
    }
    row->addSpacerItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    top->addWidget(buttonGroupBox);

    auto* layout3 = new QHBoxLayout;
    layout3->setObjectName("layout3");
    layout3->setContentsMargins(0, 0, 0, 0);
    layout3->setSpacing(6);
    suppressCheck = new QCheckBox(this);
    suppressCheck->setObjectName("suppressCheck");
    layout3->addWidget(suppressCheck);
    layout3->addSpacerItem(new QSpacerItem(21, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonMoreInfo = new QPushButton(this);
    buttonMoreInfo->setObjectName("buttonMoreInfo");
    buttonMoreInfo->setAutoDefault(false);
    layout3->addWidget(buttonMoreInfo);
    top->addLayout(layout3);

    languageChange();
    resize(QSize(372, 216).expandedTo(minimumSizeHint()));

    connect(buttonGroup, SIGNAL(idClicked(int)), this, SLOT(SlotButtonClicked(int)));
    connect(buttonMoreInfo, SIGNAL(clicked()), this, SLOT(SlotMoreInfoClicked()));
    setTabOrder(button1, button2);
    setTabOrder(button2, button3);
    setTabOrder(button3, button4);
    setTabOrder(button4, suppressCheck);
    setTabOrder(suppressCheck, buttonMoreInfo);
    setTabOrder(buttonMoreInfo, textEdit);
}

void MsgBoxUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("MsgBoxUI", text); };
    setWindowTitle(tr("Message"));
    textEdit->setText(tr("message"));
    const char* const numbers[] = {"1", "2", "3", "4"};
    QPushButton* buttons[] = {button1, button2, button3, button4};
    for (int i = 0; i < 4; ++i) {
        buttons[i]->setText(tr(numbers[i]));
        buttons[i]->setShortcut(QKeySequence());
    }
    suppressCheck->setText(tr("&Do not show this message again"));
    suppressCheck->setShortcut(QKeySequence(tr("Alt+D")));
    buttonMoreInfo->setText(tr("&More info ..."));
    buttonMoreInfo->setShortcut(QKeySequence(tr("Alt+M")));
}

void MsgBoxUI::SlotMoreInfoClicked()
{
    qWarning("MsgBoxUI::SlotMoreInfoClicked(): Not implemented yet");
}

void MsgBoxUI::SlotButtonClicked(int)
{
    qWarning("MsgBoxUI::SlotButtonClicked(int): Not implemented yet");
}
