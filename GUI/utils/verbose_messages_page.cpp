#include "GUI/utils/verbose_messages_page.h"

#include "GUI/utils/list_view_ext.h"
#include "GUI/utils/verbose_messages.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>

VerboseMessagesPageUI::VerboseMessagesPageUI(QWidget* parent, const char* name,
                                             Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "VerboseMessagesPageUI");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("VerboseMessagesPageUILayout");
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    buttonGroupBox = new QGroupBox(this);
    buttonGroupBox->setObjectName("buttonGroup");
    buttonGroup = new QButtonGroup(buttonGroupBox);
    auto* column = new QVBoxLayout(buttonGroupBox);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignTop);
    auto radio = [this, row](const char* objectName, int id) {
        auto* button = new QRadioButton(buttonGroupBox);
        button->setObjectName(objectName);
        buttonGroup->addButton(button, id);
        row->addWidget(button);
        return button;
    };
    disableAllRb = radio("disableAllRb", 0);
    enableSelectiveRb = radio("enableSelectiveRb", 1);
    enableAllRb = radio("enableAllRb", 2);
    disableAllRb->setChecked(true);
    layout->addWidget(buttonGroupBox);

    listView = new ListViewExt(this, "listView");
    listView->setColumnCount(2);
    listView->setEnabled(false);
    layout->addWidget(listView);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(420, 260)));
    connect(enableSelectiveRb, &QRadioButton::toggled, listView, &QWidget::setEnabled);
    setTabOrder(disableAllRb, enableSelectiveRb);
    setTabOrder(enableSelectiveRb, listView);
    setTabOrder(listView, enableAllRb);
}

void VerboseMessagesPageUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("VerboseMessagesPageUI", text); };
    setWindowTitle(tr("Verbose Messages Settings"));
    buttonGroupBox->setTitle(tr("Enable messages"));
    disableAllRb->setText(tr("&None"));
    disableAllRb->setShortcut(QKeySequence(tr("Alt+N")));
    enableSelectiveRb->setText(tr("&Selective"));
    enableSelectiveRb->setShortcut(QKeySequence(tr("Alt+S")));
    enableAllRb->setText(tr("&All"));
    enableAllRb->setShortcut(QKeySequence(tr("Alt+A")));
    listView->setHeaderLabels({tr("Message ID"), tr("Description")});
}

void VerboseMessagesPageUI::SlotApply()
{
    std::fprintf(stderr, "VerboseMessagesPageUI::SlotApply(): Not implemented yet\n");
}

VerboseMessagesPage::VerboseMessagesPage(QWidget* parent, const char* name)
    : VerboseMessagesPageUI(parent, name)
{
    listView->setSortingEnabled(false);
    if (QAbstractButton* button = buttonGroup->button(VerboseMessages::GetGlobalEnableState()))
        button->setChecked(true);
    for (int i = 0; i < VerboseMessages::GetClassCount(); ++i) {
        const std::string id = VerboseMessages::GetOrderedClassId(i);
        if (VerboseMessages::IsHidden(id.c_str()))
            continue;
        // Each row goes first, so the list reads in reverse registration order.
        auto* item = new CheckListItemExt(listView, nullptr, QString::fromLatin1(id.c_str()));
        item->setText(1, VerboseMessages::GetClassDescription(id.c_str()));
        item->setCheckState(0, VerboseMessages::IsEnabledWithoutGlobal(id.c_str()) ? Qt::Checked
                                                                                  : Qt::Unchecked);
    }
}

void VerboseMessagesPage::SlotApply()
{
    VerboseMessages::SetGlobalEnableState(buttonGroup->checkedId());
    for (int i = 0; i < listView->topLevelItemCount(); ++i) {
        auto* item = dynamic_cast<CheckListItemExt*>(listView->topLevelItem(i));
        if (!item)
            break;
        QByteArray id = item->text(0).toLatin1();
        VerboseMessages::SetEnabledSelective(id.constData(), item->checkState(0) == Qt::Checked);
    }
}
