/*
 * Builds the profiling dialog in a base class and connects it to a ProfilingManager in a derived
 * one. The derived constructor copies the manager's settings into the check boxes and enables
 * those the target supports. Nothing goes back to the manager before accept, so Cancel leaves the
 * settings as they were. Without a manager the dialog still opens, but OK only closes it.
 */
#include "ZumoTools/Vistrel/GUI/profiling_manager_dialog.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

ProfilingManagerDlgUI::ProfilingManagerDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "ProfilingManagerDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("ProfilingManagerDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    enableCheck = new QCheckBox(this);
    enableCheck->setObjectName("enableCheck");
    // Stays disabled unless the derived constructor finds a manager whose target supports
    // profiling.
    enableCheck->setEnabled(false);
    enableCheck->setChecked(true);
    layout->addWidget(enableCheck);
    viewGroup = new QGroupBox(this);
    viewGroup->setObjectName("viewGroup");
    viewGroup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* inside = new QVBoxLayout(viewGroup);
    inside->setContentsMargins(11, 11, 11, 11);
    inside->setSpacing(6);
    inside->setAlignment(Qt::AlignTop);
    // Creates a box inside viewGroup and appends it to the layout, so the order of the calls below
    // is the order on screen.
    auto check = [this, inside](const char* objectName) {
        auto* c = new QCheckBox(viewGroup);
        c->setObjectName(objectName);
        inside->addWidget(c);
        return c;
    };
    registerCheck = check("registerCheck");
    memoryCheck = check("memoryCheck");
    dsmCheck = check("dsmCheck");
    srcCheck = check("srcCheck");
    layout->addWidget(viewGroup);
    // This spacer takes up extra height, which keeps the buttons at the bottom when the dialog
    // grows.
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* row = new QHBoxLayout;
    row->setObjectName("layout3");
    row->setSpacing(6);
    row->addItem(new QSpacerItem(91, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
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
    // Must run before the resize, because the minimum size depends on the texts.
    languageChange();
    // Each side is the larger of the two: a hint of 300 by 180 gives 300 by 219.
    resize(minimumSizeHint().expandedTo(QSize(262, 219)));
    // accept is virtual, so OK reaches the override in ProfilingManagerDlg.
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The constructor's call runs this version even in a derived class, as virtual calls don't reach
// overrides during base construction.
void ProfilingManagerDlgUI::languageChange()
{
    auto tr = [](const char* t) { return QApplication::translate("ProfilingManagerDlgUI", t); };
    setWindowTitle(tr("Profling Manager"));
    enableCheck->setText(tr("&Enable profiling"));
    enableCheck->setToolTip(tr("Enable profiling"));
    enableCheck->setWhatsThis(tr("Enable/disable profiling of the model"));
    viewGroup->setTitle(tr("&View profiling results in"));
    registerCheck->setText(tr("&Register window"));
    memoryCheck->setText(tr("&Memory  window"));
    dsmCheck->setText(tr("&Disassembly  window"));
    srcCheck->setText(tr("&Source window"));
    buttonOk->setText(tr("&OK"));
    buttonCancel->setText(tr("&Cancel"));
}

ProfilingManagerDlg::ProfilingManagerDlg(ProfilingManager* m, QWidget* parent, Qt::WindowFlags flags)
    : ProfilingManagerDlgUI(parent, "ProfilingManagerDlg", true, flags), manager(m)
{
    new GeometrySettingsSaver(this, "ProfilingManagerDlg");
    if (!m)
        return;
    const bool supported = m->IsProfilingSupported();
    // Resource profiling is what the engine's "enabled" query reads: registers and memory.
    const bool resources = m->IsProfilingEnabled();
    enableCheck->setEnabled(supported);
    enableCheck->setChecked(supported && m->Enabled());
    // A disabled view box still shows its stored setting, so accept hands the same value back and
    // doesn't change a choice the user couldn't make here.
    registerCheck->setEnabled(resources);
    memoryCheck->setEnabled(resources);
    registerCheck->setChecked(m->ShowsRegisterProfiling());
    memoryCheck->setChecked(m->ShowsMemoryProfiling());
    dsmCheck->setEnabled(m->IsInstructionProfilingSupported());
    dsmCheck->setChecked(m->ShowsDisassemblyProfiling());
    srcCheck->setEnabled(m->IsApplicationProfilingSupported());
    srcCheck->setChecked(m->ShowsSourceProfiling());
}

// The manager ignores values it already has, so SignalSettingsChanged is emitted once for each
// setting that differs. The settings are stored before the dialog closes, so they are in place
// when the caller continues.
void ProfilingManagerDlg::accept()
{
    if (manager) {
        manager->SetProfilingEnabled(enableCheck->isChecked());
        manager->ShowRegisterProfiling(registerCheck->isChecked());
        manager->ShowMemoryProfiling(memoryCheck->isChecked());
        manager->ShowDisassemblyProfiling(dsmCheck->isChecked());
        manager->ShowSourceProfiling(srcCheck->isChecked());
    }
    QDialog::accept();
}
