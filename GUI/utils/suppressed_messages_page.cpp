#include "GUI/utils/suppressed_messages_page.h"

#include "GUI/utils/list_view_ext.h"
#include "GUI/utils/msg_box.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

SuppressedMessagesPageUI::SuppressedMessagesPageUI(QWidget* parent, const char* name,
                                                   Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "SuppressedMessagesPageUI");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("SuppressedMessagesPageUILayout");
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    listView = new ListViewExt(this, "listView");
    listView->setColumnCount(4);
    listView->setFocusPolicy(Qt::WheelFocus);
    listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView->setAllColumnsShowFocus(true);
    layout->addWidget(listView);
    auto* layout2 = new QHBoxLayout;
    layout2->setObjectName("layout2");
    layout2->setSpacing(6);
    buttonSelectAll = new QPushButton(this);
    buttonSelectAll->setObjectName("buttonSelectAll");
    buttonEnable = new QPushButton(this);
    buttonEnable->setObjectName("buttonEnable");
    layout2->addWidget(buttonSelectAll);
    layout2->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout2->addWidget(buttonEnable);
    layout->addLayout(layout2);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(432, 319)));
    connect(buttonEnable, &QPushButton::clicked, this, &SuppressedMessagesPageUI::SlotEnableSelected);
    connect(buttonSelectAll, &QPushButton::clicked, this, &SuppressedMessagesPageUI::SlotSelectAll);
    connect(listView, &QTreeWidget::itemSelectionChanged, this,
            &SuppressedMessagesPageUI::SlotSelectionChanged);
    setTabOrder(listView, buttonSelectAll);
    setTabOrder(buttonSelectAll, buttonEnable);
}

void SuppressedMessagesPageUI::languageChange()
{
    auto tr = [](const char* text) {
        return QCoreApplication::translate("SuppressedMessagesPageUI", text);
    };
    setWindowTitle(tr("Enable Suppressed Messages"));
    listView->setHeaderLabels({tr("Type"), tr("Message ID"), tr("Action"), tr("Message text format")});
    buttonSelectAll->setText(tr("&Select all"));
    buttonSelectAll->setShortcut(QKeySequence(tr("Alt+S")));
    buttonEnable->setText(tr("&Enable selected messages"));
    buttonEnable->setShortcut(QKeySequence(tr("Alt+E")));
}

void SuppressedMessagesPageUI::SlotApply()
{
    std::fprintf(stderr, "SuppressedMessagesPageUI::SlotApply(): Not implemented yet\n");
}
void SuppressedMessagesPageUI::SlotSelectAll()
{
    std::fprintf(stderr, "SuppressedMessagesPageUI::SlotSelectAll(): Not implemented yet\n");
}
void SuppressedMessagesPageUI::SlotEnableSelected()
{
    std::fprintf(stderr, "SuppressedMessagesPageUI::SlotEnableSelected(): Not implemented yet\n");
}
void SuppressedMessagesPageUI::SlotSelectionChanged()
{
    std::fprintf(stderr, "SuppressedMessagesPageUI::SlotSelectionChanged(): Not implemented yet\n");
}

SuppressedMessagesPage::SuppressedMessagesPage(QWidget* parent, const char* name,
                                               Qt::WindowFlags flags)
    : SuppressedMessagesPageUI(parent, name, flags)
{
    listView->clear();
    for (const MsgBox::Msg& m : MsgBox::Msg::Suppressed()) {
        auto* row = new QTreeWidgetItem(listView);
        row->setText(0, MsgBox::Msg::TypeName(m.type));
        row->setText(1, m.key);
        row->setText(2, m.answerStr);
        QString format = m.format;
        row->setText(3, format.replace("\n", "\\n"));
        if (const QPixmap* icon = MsgBox::TypePixmap(m.type))
            row->setIcon(0, *icon);
    }
    listView->sortItems(1, Qt::AscendingOrder);
    buttonSelectAll->setEnabled(listView->topLevelItemCount() > 0);
    SlotSelectionChanged();
}

void SuppressedMessagesPage::SlotSelectAll() { listView->selectAll(); }

void SuppressedMessagesPage::SlotSelectionChanged()
{
    buttonEnable->setEnabled(!listView->selectedItems().isEmpty());
}

void SuppressedMessagesPage::SlotEnableSelected()
{
    for (int i = 0; i < listView->topLevelItemCount();) {
        QTreeWidgetItem* row = listView->topLevelItem(i);
        if (row->isSelected()) {
            pendingKeys << row->text(1);
            delete row;
        } else {
            ++i;
        }
    }
    buttonSelectAll->setEnabled(listView->topLevelItemCount() > 0);
    SlotSelectionChanged();
}

void SuppressedMessagesPage::SlotApply()
{
    for (const QString& key : pendingKeys)
        MsgBox::Msg::RemoveSuppressed(key);
}
