/*
 * Lists the engine's memory spaces by name and hands the chosen one's id, with the address given
 * at construction, to the memory window. The base class builds the widgets and their texts; the
 * derived one fills the list and connects the buttons. A row is tied to its space by position
 * alone, so the rows must stay in the engine's order. OK shows the address and closes the dialog,
 * while a double click shows it and leaves the dialog open for another choice.
 */
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("SelectMemorySpaceDialogUI", text); }

} // namespace

SelectMemorySpaceDialogUI::SelectMemorySpaceDialogUI(QWidget* parent, const char* name, bool modal,
                                                     Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(QString::fromLatin1(name ? name : "SelectMemorySpaceDialogUI"));
    setModal(modal);
    setSizeGripEnabled(true);
    auto* column = new QVBoxLayout(this);
    column->setObjectName("SelectMemorySpaceDialogUILayout");
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    groupBox2 = new QGroupBox(this);
    groupBox2->setObjectName("groupBox2");
    auto* inner = new QVBoxLayout(groupBox2);
    inner->setContentsMargins(11, 11, 11, 11);
    inner->setSpacing(6);
    inner->setAlignment(Qt::AlignTop);
    memorySpaceList = new QTreeWidget(groupBox2);
    memorySpaceList->setObjectName("memorySpaceList");
    memorySpaceList->setColumnCount(1);
    memorySpaceList->setRootIsDecorated(false);
    memorySpaceList->setSelectionMode(QAbstractItemView::SingleSelection);
    memorySpaceList->header()->setSectionResizeMode(QHeaderView::Stretch);
    inner->addWidget(memorySpaceList);
    column->addWidget(groupBox2);
    auto* layout3 = new QHBoxLayout;
    layout3->setObjectName("layout3");
    layout3->setContentsMargins(0, 0, 0, 0);
    layout3->setSpacing(6);
    layout3->addItem(new QSpacerItem(91, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    OKButton = new QPushButton(this);
    OKButton->setObjectName("OKButton");
    CancelButton = new QPushButton(this);
    CancelButton->setObjectName("CancelButton");
    // Dialog buttons are auto-default unless told otherwise; with this one excluded, Enter in the
    // list goes to OK.
    CancelButton->setAutoDefault(false);
    layout3->addWidget(OKButton);
    layout3->addWidget(CancelButton);
    column->addLayout(layout3);
    // Needs all the widgets above, since it sets their texts, and comes before resize() so that
    // the minimum size hint counts those texts.
    languageChange();
    resize(QSize(488, 593).expandedTo(minimumSizeHint()));
}

void SelectMemorySpaceDialogUI::languageChange()
{
    setWindowTitle(Tr("Select Memory Space"));
    groupBox2->setTitle(Tr("Select Memory Space"));
    memorySpaceList->setHeaderLabels({Tr("Memory Spaces")});
    OKButton->setText(Tr("&OK"));
    // Set after the text, because setText() replaces a button's shortcut with the one from its
    // mnemonic.
    OKButton->setShortcut(QKeySequence(Tr("Alt+O")));
    CancelButton->setText(Tr("&Cancel"));
    CancelButton->setShortcut(QKeySequence(Tr("Alt+C")));
}

SelectMemorySpaceDialog::SelectMemorySpaceDialog(uint64_t address, DebugEngineInterface* engine, QWidget* parent,
                                                 const char* name, bool modal, Qt::WindowFlags flags)
    : SelectMemorySpaceDialogUI(parent, name, modal, flags), engine(engine), address(address)
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    for (size_t i = 0; e && i < e->GetNumMemorySpaces(); ++i) {
        MemorySpaceInfo* space = e->GetMemorySpace(i);
        // Ends the list instead of skipping the entry: if space 1 were skipped, space 2 would
        // stand in row 1 and ShowSelected() would look up the wrong index.
        if (!space)
            break;
        new QTreeWidgetItem(memorySpaceList, QStringList{QString::fromUtf8(space->GetName())});
    }
    connect(OKButton, &QPushButton::clicked, this, &SelectMemorySpaceDialog::SlotOK);
    connect(CancelButton, &QPushButton::clicked, this, &SelectMemorySpaceDialog::SlotCancel);
    connect(memorySpaceList, &QTreeWidget::itemDoubleClicked, this, &SelectMemorySpaceDialog::SlotDoubleClicked);
}

bool SelectMemorySpaceDialog::ShowSelected()
{
    // Fetched anew on each call, as the interface may have been destroyed while the dialog was
    // open; the guarded pointer is then null and nothing is shown.
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    const QList<QTreeWidgetItem*> selected = memorySpaceList->selectedItems();
    if (!e || selected.isEmpty())
        return false;
    // Rows are the spaces in the engine's order: the chosen row names its own space, also when
    // two spaces share a name.
    const int row = memorySpaceList->indexOfTopLevelItem(selected.front());
    MemorySpaceInfo* space = row >= 0 && static_cast<size_t>(row) < e->GetNumMemorySpaces()
                                 ? e->GetMemorySpace(static_cast<size_t>(row))
                                 : nullptr;
    // The engine's spaces may have changed since the rows were filled. A row whose index now holds
    // a space of another name is refused, so the address is not shown in a space the user did not
    // pick.
    if (!space || QString::fromUtf8(space->GetName()) != selected.front()->text(0))
        return false;
    return MemoryWindow::ShowMemory(engine, space->GetMemSpaceId(), address);
}

void SelectMemorySpaceDialog::SlotCancel() { reject(); }

void SelectMemorySpaceDialog::SlotOK()
{
    // The result is not looked at: the dialog closes as accepted even when no row was selected.
    ShowSelected();
    accept();
}

void SelectMemorySpaceDialog::SlotApply() { ShowSelected(); }

void SelectMemorySpaceDialog::SlotDoubleClicked(QTreeWidgetItem*, int) { ShowSelected(); }
