/*
 * Lets the user edit a copy of one detail list's display settings and writes them back on request.
 * The base class builds the widgets and sets their texts; the derived class fills them from the
 * list in its constructor and connects the buttons. Check marks, the character count and the
 * header box stay in the dialog until SlotApply hands them over, which Apply does directly and OK
 * does through accept. Cancel closes without that step, so edits made since the last Apply are
 * dropped. The list pointer is not owned and has to stay valid for as long as the dialog can
 * apply.
 */
#include "ZumoTools/Vistrel/GUI/pipeline_properties_dialog.h"

#include "GUI/utils/list_view_ext.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/pipeline_detail_list_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

PipelineViewPropertiesDlgUI::PipelineViewPropertiesDlgUI(QWidget* parent, const char* name, bool modal,
                                                         Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "PipelineViewPropertiesDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    setMinimumSize(499, 546);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("PipelineViewPropertiesDlgUILayout");
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    auto* group = new QGroupBox(this);
    // languageChange finds this box by its object name, as it does the label below, because
    // neither has a member pointer. Renaming one here without the other place would make it call
    // through null.
    group->setObjectName("groupBox1");
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    grid->setAlignment(Qt::AlignTop);
    propertiesListView = new QTreeWidget(group);
    propertiesListView->setObjectName("propertiesListView");
    propertiesListView->setHeaderLabels({"Column 1"});
    QPalette p = propertiesListView->palette();
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    propertiesListView->setPalette(p);
    propertiesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    propertiesListView->header()->setStretchLastSection(true);
    // The list spans four grid rows beside the two buttons, and the expanding spacer in row 2
    // keeps those buttons at the top.
    grid->addWidget(propertiesListView, 0, 0, 4, 1);
    enableButton = new QPushButton(group);
    enableButton->setObjectName("enableButton");
    grid->addWidget(enableButton, 0, 1);
    disableButton = new QPushButton(group);
    disableButton->setObjectName("disableButton");
    grid->addWidget(disableButton, 1, 1);
    grid->addItem(new QSpacerItem(20, 130, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    layout->addWidget(group);
    auto* row3 = new QHBoxLayout;
    row3->setObjectName("layout3");
    auto* label = new QLabel(this);
    label->setObjectName("textLabel1");
    visCharsSpinBox = new QSpinBox(this);
    visCharsSpinBox->setObjectName("visCharsSpinBox");
    // Values outside 1 to 99 are clamped by the spin box, also when the derived class sets the
    // list's own count.
    visCharsSpinBox->setRange(1, 99);
    visCharsSpinBox->setValue(3);
    label->setBuddy(visCharsSpinBox);
    row3->addWidget(label);
    row3->addWidget(visCharsSpinBox);
    layout->addLayout(row3);
    auto* row32 = new QHBoxLayout;
    row32->setObjectName("layout3_2");
    headerCheckBox = new QCheckBox(this);
    headerCheckBox->setObjectName("headerCheckBox");
    row32->addWidget(headerCheckBox);
    row32->addItem(new QSpacerItem(281, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row32);
    auto* row4 = new QHBoxLayout;
    row4->setObjectName("layout4");
    row4->addItem(new QSpacerItem(210, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonApply = new QPushButton(this);
    buttonApply->setObjectName("buttonApply");
    buttonApply->setAutoDefault(true);
    buttonApply->setDefault(true);
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName("buttonCancel");
    buttonCancel->setAutoDefault(true);
    row4->addWidget(buttonApply);
    row4->addWidget(buttonOk);
    row4->addWidget(buttonCancel);
    layout->addLayout(row4);
    // Has to follow the creation of all widgets, since it writes to each of them. Called from a
    // constructor, it runs this class's version even if a derived class overrides it.
    languageChange();
    // accept is virtual, so OK reaches the override in PipelineViewPropertiesDlg, which applies
    // the settings before closing.
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(propertiesListView, enableButton);
    setTabOrder(enableButton, disableButton);
    setTabOrder(disableButton, visCharsSpinBox);
    setTabOrder(visCharsSpinBox, headerCheckBox);
    setTabOrder(headerCheckBox, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

// Can be called again to set the texts anew: it changes texts only and creates nothing.
void PipelineViewPropertiesDlgUI::languageChange()
{
    auto tr = [](const char* t) { return QApplication::translate("PipelineViewPropertiesDlgUI", t); };
    setWindowTitle(tr("Pipeline Stage Properties"));
    findChild<QGroupBox*>("groupBox1")->setTitle(tr("&Pipeline stages fields to display"));
    enableButton->setText(tr("&Show All"));
    enableButton->setToolTip(tr("Show selected pipeline stage fileds"));
    enableButton->setWhatsThis(tr("Show selected pipeline stage fileds"));
    disableButton->setText(tr("&Hide All"));
    disableButton->setToolTip(tr("Hide selected pipeline stage fileds"));
    disableButton->setWhatsThis(tr("Hide selected pipleine stage fileds"));
    findChild<QLabel*>("textLabel1")->setText(tr("&Visible characters in name column"));
    visCharsSpinBox->setToolTip(tr("Number of visible characters in name column"));
    visCharsSpinBox->setWhatsThis(tr("Number of visible characters in name column"));
    headerCheckBox->setText(tr("Sho&w header"));
    buttonApply->setText(tr("Appl&y"));
    buttonOk->setText(tr("&OK"));
    buttonCancel->setText(tr("&Cancel"));
}

PipelineViewPropertiesDlg::PipelineViewPropertiesDlg(PipelineDetailListView* l, QWidget* parent, const char* name,
                                                     bool modal, Qt::WindowFlags flags)
    : PipelineViewPropertiesDlgUI(parent, name, modal, flags), list(l)
{
    propertiesListView->setSortingEnabled(false);
    propertiesListView->setHeaderHidden(true);
    propertiesListView->setRootIsDecorated(false);
    // Routes key presses of the list through eventFilter, where Space acts on the whole selection.
    propertiesListView->installEventFilter(this);
    if (list) {
        // A reference into the list, not a copy, so the emplace below changes the list's own map.
        std::map<QString, bool>& map = list->FieldVisibility();
        QTreeWidgetItem* last = nullptr;
        for (const QString& name : list->FieldNames()) {
            auto* row = new CheckListItemExt(propertiesListView, last, name);
            // A field without an entry is entered as hidden, so a field name missing from the map
            // shows up unchecked and has an entry from then on.
            auto at = map.find(name);
            if (at == map.end())
                at = map.emplace(name, false).first;
            row->setCheckState(0, at->second ? Qt::Checked : Qt::Unchecked);
            last = row;
        }
        visCharsSpinBox->setValue(list->VisibleChars());
        visCharsSpinBox->setEnabled(true);
        headerCheckBox->setChecked(!list->HeaderHidden());
    }
    // The base class connected OK and Cancel; these three need slots that only this class has.
    connect(enableButton, &QPushButton::clicked, this, &PipelineViewPropertiesDlg::SlotEnableAll);
    connect(disableButton, &QPushButton::clicked, this, &PipelineViewPropertiesDlg::SlotDisableAll);
    connect(buttonApply, &QPushButton::clicked, this, &PipelineViewPropertiesDlg::SlotApply);
}

// Works on every row, selected or not. The detail list itself stays as it is until SlotApply.
void PipelineViewPropertiesDlg::SlotEnableAll()
{
    for (int i = 0; i < propertiesListView->topLevelItemCount(); ++i)
        propertiesListView->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void PipelineViewPropertiesDlg::SlotDisableAll()
{
    for (int i = 0; i < propertiesListView->topLevelItemCount(); ++i)
        propertiesListView->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void PipelineViewPropertiesDlg::SlotSelectAll()
{
    propertiesListView->selectAll();
    propertiesListView->viewport()->update();
}

// Builds a fresh map from the rows and passes it to the list together with the other two settings.
// The row text is the key, so it must stay the exact field name. Without a list it does nothing.
void PipelineViewPropertiesDlg::SlotApply()
{
    if (!list)
        return;
    list->SetHeaderShown(headerCheckBox->checkState() != Qt::Unchecked);
    std::map<QString, bool> map;
    for (int i = 0; i < propertiesListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = propertiesListView->topLevelItem(i);
        // emplace keeps the first entry, so if two rows had the same text the upper one would
        // decide.
        map.emplace(row->text(0), row->checkState(0) == Qt::Checked);
    }
    list->SetFieldVisibility(map);
    list->SlotSetFirstColumnSize(visCharsSpinBox->value());
    list->viewport()->update();
}

// Applies first, while the dialog is still open, then closes with the accepted result.
void PipelineViewPropertiesDlg::accept()
{
    SlotApply();
    QDialog::accept();
}

bool PipelineViewPropertiesDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Space flips each selected row on its own: with one row checked and one unchecked, the two
    // swap states. Returning true keeps the tree from handling the key as well, which could flip
    // the current row a second time.
    if (watched == propertiesListView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        for (QTreeWidgetItem* row : propertiesListView->selectedItems())
            row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
