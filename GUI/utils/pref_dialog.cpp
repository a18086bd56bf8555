#include "GUI/utils/pref_dialog.h"

#include "GUI/utils/appearance_page.h"
#include "GUI/utils/application_ext.h"
#include "GUI/utils/external_tools_page.h"
#include "GUI/utils/font_page.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/suppressed_messages_page.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/verbose_messages_page.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <cstdio>

PageItem::PageItem(QTreeWidget* list, QWidget* p, const QString& name, const QString& d)
    : QTreeWidgetItem(), page(p), description(d)
{
    setText(0, name);
    list->insertTopLevelItem(0, this);
}

PageItem::PageItem(QTreeWidgetItem* parent, QWidget* p, const QString& name, const QString& d)
    : QTreeWidgetItem(), page(p), description(d)
{
    setText(0, name);
    parent->insertChild(0, this);
}

PrefDlgUI::PrefDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "PrefDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QGridLayout(this);
    layout->setObjectName("PrefDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);

    listView = new ListViewExt(this, "listView");
    listView->setColumnCount(1);
    listView->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    listView->setAutoScroll(false);
    layout->addWidget(listView, 0, 0, 2, 1);

    pageLabel = new QLabel(this);
    pageLabel->setObjectName("pageLabel");
    pageLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(pageLabel, 0, 1);

    widgetStack = new QStackedWidget(this);
    widgetStack->setObjectName("widgetStack");
    widgetStack->setFrameStyle(QFrame::Panel | QFrame::Raised);
    WStackPage = new QWidget(widgetStack);
    WStackPage->setObjectName("WStackPage");
    widgetStack->addWidget(WStackPage);
    layout->addWidget(widgetStack, 1, 1);

    auto* layout2 = new QHBoxLayout;
    layout2->setObjectName("layout2");
    layout2->setSpacing(6);
    auto button = [this](const char* objectName) {
        auto* b = new QPushButton(this);
        b->setObjectName(objectName);
        return b;
    };
    buttonHelp = button("buttonHelp");
    buttonHelp->setAutoDefault(true);
    buttonApply = button("buttonApply");
    buttonOk = button("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    buttonCancel = button("buttonCancel");
    buttonCancel->setAutoDefault(true);
    layout2->addWidget(buttonHelp);
    layout2->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout2->addWidget(buttonApply);
    layout2->addWidget(buttonOk);
    layout2->addWidget(buttonCancel);
    layout->addLayout(layout2, 2, 0, 1, 2);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(595, 333)));

    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(listView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { SlotCurrentChanged(current); });
    connect(buttonApply, &QPushButton::clicked, this, &PrefDlgUI::SlotApply);
    connect(buttonHelp, &QPushButton::clicked, this, &PrefDlgUI::SlotHelp);
    setTabOrder(listView, buttonHelp);
    setTabOrder(buttonHelp, buttonApply);
    setTabOrder(buttonApply, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

void PrefDlgUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("PrefDlgUI", text); };
    setWindowTitle(tr("Preferences"));
    listView->setHeaderLabels({tr("Column 1")});
    pageLabel->setText(tr("Page description goes here"));
    buttonHelp->setText(tr("&Help"));
    buttonHelp->setShortcut(QKeySequence(tr("F1")));
    buttonApply->setText(tr("&Apply"));
    buttonApply->setShortcut(QKeySequence(tr("Alt+A")));
    buttonOk->setText(tr("&OK"));
    buttonOk->setShortcut(QKeySequence());
    buttonCancel->setText(tr("&Cancel"));
    buttonCancel->setShortcut(QKeySequence());
}

void PrefDlgUI::SlotCurrentChanged(QTreeWidgetItem*)
{
    std::fprintf(stderr, "PrefDlgUI::SlotCurrentChanged(QListViewItem*): Not implemented yet\n");
}

void PrefDlgUI::SlotHelp() { std::fprintf(stderr, "PrefDlgUI::SlotHelp(): Not implemented yet\n"); }

void PrefDlgUI::SlotApply() { std::fprintf(stderr, "PrefDlgUI::SlotApply(): Not implemented yet\n"); }

PrefDlg::PrefDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : PrefDlgUI(parent, name, modal, flags)
{
    if (const char* const* icon = GetApplicationIcon())
        setWindowIcon(QPixmap(icon));
    listView->header()->hide();
    listView->clear();
    listView->setSortingEnabled(false);
    listView->setFocus();
    QFont bold = pageLabel->font();
    bold.setWeight(QFont::Bold);
    pageLabel->setFont(bold);
    buttonHelp->hide();
    new GeometrySettingsSaver(this);
}

PrefDlg::~PrefDlg()
{
    QTreeWidgetItem* current = listView->currentItem();
    const QString name = current ? current->text(0) : QString();
    if (!name.isEmpty())
        UserSettings::WriteString(LastPageKey(), name);
    else
        UserSettings::RemoveEntry(LastPageKey());
}

QString PrefDlg::LastPageKey() const { return "/" + objectName() + "/LastPage"; }

QTreeWidgetItem* PrefDlg::FindRow(const QString& name) const
{
    const QList<QTreeWidgetItem*> rows =
        listView->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive | Qt::MatchRecursive, 0);
    return rows.isEmpty() ? nullptr : rows.first();
}

bool PrefDlg::AddPage(QWidget* page, const QString& name, const QString& parentName)
{
    if (!page || FindRow(name))
        return false;
    const QString description = page->windowTitle();
    QTreeWidgetItem* parentRow = parentName.isEmpty() ? nullptr : FindRow(parentName);
    PageItem* row = parentRow ? new PageItem(parentRow, page, name, description)
                              : new PageItem(listView, page, name, description);
    widgetStack->addWidget(page);
    connect(this, SIGNAL(SignalApply()), page, SLOT(SlotApply()));
    listView->setCurrentItem(row);
    SlotCurrentChanged(row);
    return true;
}

void PrefDlg::AddAppearancePage(const QString& parentName)
{
    if (appearancePage)
        return;
    appearancePage = new AppearanceSettingsPage(this, "AppearanceSettingsPage");
    AddPage(appearancePage, "Appearance", parentName);
}

void PrefDlg::AddExternalToolsPage(const QString& parentName)
{
    if (externalToolsPage)
        return;
    externalToolsPage = new ExternalToolsPreferencePage(this, "ExternalToolsPreferencePage");
    AddPage(externalToolsPage, "External Tools", parentName);
}

void PrefDlg::AddVerboseMessagesPage(const QString& parentName)
{
    if (verboseMessagesPage)
        return;
    verboseMessagesPage = new VerboseMessagesPage(this, "VerboseMessagesPage");
    AddPage(verboseMessagesPage, "Verbose Messages", parentName);
}

void PrefDlg::AddFontsPage(const QString& parentName)
{
    if (fontsPage)
        return;
    fontsPage = new FontSettingsPage(this, "FontSettingsPage");
    AddPage(fontsPage, "Fonts", parentName);
}

void PrefDlg::AddSuppressedMessagesPage(const QString& parentName)
{
    if (suppressedMessagesPage)
        return;
    suppressedMessagesPage = new SuppressedMessagesPage(this, "suppressedMessagesPage");
    AddPage(suppressedMessagesPage, "Suppressed Messages", parentName);
}

void PrefDlg::SlotCurrentChanged(QTreeWidgetItem* item)
{
    auto* row = dynamic_cast<PageItem*>(item);
    if (!row)
        return;
    row->setSelected(true);
    widgetStack->setCurrentWidget(row->page);
    pageLabel->setText(row->description);
}

void PrefDlg::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        const QString last = UserSettings::ReadString(LastPageKey(), "");
        QTreeWidgetItem* row = last.isEmpty() ? nullptr : FindRow(last);
        if (!row)
            row = listView->topLevelItem(0);
        if (row) {
            listView->setCurrentItem(row);
            SlotCurrentChanged(row);
        }
    }
    PrefDlgUI::setVisible(visible);
}

void PrefDlg::SlotApply()
{
    emit SignalApply();
    UserSettings::Sync();
    buttonCancel->setText(QCoreApplication::translate("PrefDlgUI", "&Close"));
}

void PrefDlg::accept()
{
    SlotApply();
    QDialog::accept();
}

void PrefDlg::reject()
{
    emit SignalReject();
    QDialog::reject();
}

void PrefDlg::changeEvent(QEvent* event)
{
    PrefDlgUI::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        QFont bold = pageLabel->font();
        bold.setWeight(QFont::Bold);
        pageLabel->setFont(bold);
    }
}
