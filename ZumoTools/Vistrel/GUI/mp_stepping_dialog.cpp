#include "ZumoTools/Vistrel/GUI/mp_stepping_dialog.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

MPSteppingListViewItem::MPSteppingListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, DebugEngine* e)
    : QTreeWidgetItem(parent, after), engine(e)
{
    setText(0, e ? e->instanceName : QString());
    setFlags(flags() | Qt::ItemIsUserCheckable);
}

MPSteppingDlgUI::MPSteppingDlgUI(QWidget* parent, const char* name, bool, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "MPSteppingDlgUI");
    setModal(false);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("MPSteppingDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    MPSteppingGroup_2 = new QGroupBox(this);
    MPSteppingGroup_2->setObjectName("MPSteppingGroup_2");
    auto* inside = new QVBoxLayout(MPSteppingGroup_2);
    inside->setContentsMargins(11, 11, 11, 11);
    inside->setSpacing(6);
    inside->setAlignment(Qt::AlignTop);
    behaviorGroup = new QButtonGroup(this);
    behaviorGroup->setExclusive(true);
    auto radio = [this, inside](const char* objectName, int id) {
        auto* r = new QRadioButton(MPSteppingGroup_2);
        r->setObjectName(objectName);
        behaviorGroup->addButton(r, id);
        inside->addWidget(r);
        return r;
    };
    radioDefaultBehavior = radio("radioDefaultBehavior", 0);
    radioForegroundBehavior = radio("radioForegroundBehavior", 1);
    radioCustomBehavior = radio("radioCustomBehavior", 2);
    radioDefaultBehavior->setChecked(true);
    coreListView = new OrielListView(MPSteppingGroup_2, "coreListView");
    coreListView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    coreListView->setFocusPolicy(Qt::WheelFocus);
    inside->addWidget(coreListView);
    layout->addWidget(MPSteppingGroup_2);
    auto* row = new QHBoxLayout;
    row->setObjectName("Layout1");
    row->setSpacing(6);
    row->addItem(new QSpacerItem(298, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName("buttonCancel");
    buttonCancel->setAutoDefault(true);
    row->addWidget(buttonOk);
    row->addWidget(buttonCancel);
    layout->addLayout(row);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(338, 291)));
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(radioCustomBehavior, &QRadioButton::toggled, this, [this](bool) { SlotBehaviorChanged(); });
    setTabOrder(radioDefaultBehavior, coreListView);
    setTabOrder(coreListView, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

void MPSteppingDlgUI::languageChange()
{
    auto tr = [](const char* t) { return QApplication::translate("MPSteppingDlgUI", t); };
    setWindowTitle(tr("Configure cores for MP stepping"));
    setToolTip(QString());
    setWhatsThis(QString());
    MPSteppingGroup_2->setTitle(tr("Select cores for MP stepping"));
    radioDefaultBehavior->setText(tr("&Default - step whole simulation"));
    radioDefaultBehavior->setToolTip(tr("Step whole simulation "));
    radioDefaultBehavior->setWhatsThis(tr("Step whole simulation "));
    radioForegroundBehavior->setText(tr("&Foreground core only - other attached targets are stopped"));
    radioForegroundBehavior->setToolTip(tr("Step only forground core - other cores remain stopped (unclocked)"));
    radioForegroundBehavior->setWhatsThis(tr("Step only forground core - other cores remain stopped (unclocked)"));
    radioCustomBehavior->setText(tr("C&ustom - single-step selected targets together:"));
    radioCustomBehavior->setToolTip(tr("Step selected cores together, other cores remain stopped (unclocked)"));
    radioCustomBehavior->setWhatsThis(tr("Step selected cores together, other cores remain stopped (unclocked)"));
    buttonOk->setText(tr("&OK"));
    buttonCancel->setText(tr("&Cancel"));
}

void MPSteppingDlgUI::SlotBehaviorChanged()
{
    qWarning("MPSteppingDlgUI::SlotBehaviorChanged(): Not implemented yet");
}

MPSteppingDlg::MPSteppingDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : MPSteppingDlgUI(parent, name, modal, flags)
{
    OrielKernel* kernel = theOrielKernel;
    const bool active = kernel && kernel->IsMPSteppingActive();
    const bool custom = active && OtherSettings::IsMPSteppingCustom();
    if (active) {
        if (OtherSettings::IsMPSteppingForeground())
            radioForegroundBehavior->setChecked(true);
        else if (custom)
            radioCustomBehavior->setChecked(true);
        else
            radioDefaultBehavior->setChecked(true);
    } else {
        radioDefaultBehavior->setChecked(true);
        radioForegroundBehavior->setEnabled(false);
        radioCustomBehavior->setEnabled(false);
        coreListView->setEnabled(false);
    }
    coreListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    coreListView->setColumnCount(1);
    coreListView->setHeaderLabels({"Cores"});
    coreListView->header()->setStretchLastSection(true);
    coreListView->setRootIsDecorated(false);
    coreListView->setSortingEnabled(true);
    coreListView->sortItems(0, Qt::AscendingOrder);
    coreListView->setSortingEnabled(false);
    QTreeWidgetItem* last = nullptr;
    if (kernel)
        for (DebugEngine* e : kernel->GetExecutingSoftwareEngines()) {
            auto* row = new MPSteppingListViewItem(coreListView, last, e);
            row->setCheckState(0, e->IsCoreHalted() ? Qt::Unchecked : Qt::Checked);
            if (!custom)
                row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
            last = row;
        }
    coreListView->setEnabled(custom);
    new GeometrySettingsSaver(this, "MPSteppingDlg");
}

void MPSteppingDlg::SlotBehaviorChanged()
{
    const bool custom = radioCustomBehavior->isChecked();
    coreListView->setEnabled(custom);
    for (int i = 0; i < coreListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = coreListView->topLevelItem(i);
        row->setFlags(custom ? row->flags() | Qt::ItemIsEnabled : row->flags() & ~Qt::ItemIsEnabled);
    }
}

void MPSteppingDlg::accept()
{
    OrielKernel* kernel = theOrielKernel;
    if (radioDefaultBehavior->isChecked()) {
        OtherSettings::SetMPSteppingDefault();
        if (kernel)
            kernel->ClockAllCores();
    } else if (radioForegroundBehavior->isChecked()) {
        OtherSettings::SetMPSteppingForeground();
        if (kernel)
            kernel->ClockAllCores();
    } else {
        OtherSettings::SetMPSteppingCustom();
        for (int i = 0; i < coreListView->topLevelItemCount(); ++i)
            if (auto* row = dynamic_cast<MPSteppingListViewItem*>(coreListView->topLevelItem(i)); row && row->Engine())
                row->Engine()->SetCoreClocked(row->checkState(0) == Qt::Checked);
    }
    if (kernel)
        kernel->SlotMPSteppingConfigurationChanged();
    QDialog::accept();
}
