/*
 * Sets up the file dialogs for loading a model and an application, on top of the shared dialog
 * with its list of recent files. The application dialog adds two check boxes that exclude each
 * other: ticking one disables the other. Each box has a field that its toggled slot keeps in step,
 * and the getters combine that field with the box's enabled state.
 */
#include "ZumoTools/Vistrel/GUI/load_file_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>

namespace {

const char* const kDebugInfoOnlySuffix = "(debug info only)";

// The extra widgets go below the dialog's own rows, across all its columns.
void AddBelow(QFileDialog* dialog, QWidget* widget)
{
    // rowCount() is the first row past the existing ones, so successive calls stack their widgets
    // in call order.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(widget, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dialog->layout())
        dialog->layout()->addWidget(widget);
}

} // namespace

// The result is one string that callers split at ";;", so the semicolons in extensions must become
// spaces first. A star is put before the first extension only: ".elf;*.out" becomes "*.elf *.out",
// and then the standard patterns except those two are appended.
QString ApplicationFileFilter(const QString& extensions)
{
    QString filter = "Application Files (";
    if (!extensions.isEmpty())
        filter += "*" + QString(extensions).replace(';', ' ');
    for (const char* pattern : {"*.elf", "*.srec", "*.axf", "*.hex", "*.out", "*.in", "*.sym"})
        if (!filter.contains(pattern))
            filter += QString(" ") + pattern;
    return filter + ");;ELF files (*.elf *.axf);;COFF files (*.out);;Motorola srec (*.srec);;Intel hex (*.hex);;"
                    "All files (*)";
}

LoadModelFileDialog::LoadModelFileDialog(const QString& startFile, QWidget* parent, bool modal)
    : FileDialogEx("Load Model", startFile, parent, "LoadModelFileDialog", QString(), "/RecentModels", modal)
{
    setFileMode(QFileDialog::ExistingFile);
    // Model libraries on this host are shared objects; the first filter must show them.
    setNameFilters(QString("Vistrel components (*.so *.dll);;All files (*)").split(";;"));
    selectNameFilter(nameFilters().first());
}

void LoadModelFileDialog::RecentFileActivated(const QString& file)
{
    FileDialogEx::RecentFileActivated(file);
}

// If both presets are set, debug info only wins and SMP loading starts off. A null or empty
// instance name gives the plain title.
LoadAppFileDialog::LoadAppFileDialog(const QString& startFile, const QString& extensions,
                                     const char* instanceName, bool debugInfoOnlyPreset, bool smpPreset,
                                     QWidget* parent, bool modal)
    : FileDialogEx(instanceName && *instanceName
                       ? QString("Load Application - Instance name: ") + QString::fromUtf8(instanceName)
                       : QString("Load Application"),
                   startFile, parent, "LoadAppFileDialog", QString(), "/RecentApplications", modal),
      debugInfoOnly(debugInfoOnlyPreset), smpLoading(smpPreset && !debugInfoOnlyPreset)
{
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters(ApplicationFileFilter(extensions).split(";;"));
    selectNameFilter(nameFilters().first());

    debugInfoOnlyCheckBox = new QCheckBox("Load &Debug Info only", this);
    debugInfoOnlyCheckBox->setObjectName("debugInfoOnlyCheckBox");
    debugInfoOnlyCheckBox->setToolTip("Checked to Load only Debug Info");
    debugInfoOnlyCheckBox->setSizePolicy(QSizePolicy::Expanding, debugInfoOnlyCheckBox->sizePolicy().verticalPolicy());
    debugInfoOnlyCheckBox->setEnabled(!(smpPreset && !debugInfoOnlyPreset));
    // The state is set before the signal is connected, so the slot does not run during
    // construction.
    debugInfoOnlyCheckBox->setChecked(debugInfoOnly);
    connect(debugInfoOnlyCheckBox, &QCheckBox::toggled, this, &LoadAppFileDialog::SlotDebugInfoOnlyCheckBoxToggled);
    AddBelow(this, debugInfoOnlyCheckBox);

    enableSMPAppLoadingCheckBox = new QCheckBox("Enable SMP Application Loading", this);
    enableSMPAppLoadingCheckBox->setObjectName("enableSMPAppLoadingCheckBox");
    enableSMPAppLoadingCheckBox->setToolTip("Check to Enable SMP Application Loading");
    enableSMPAppLoadingCheckBox->setSizePolicy(QSizePolicy::Expanding,
                                               enableSMPAppLoadingCheckBox->sizePolicy().verticalPolicy());
    enableSMPAppLoadingCheckBox->setEnabled(!debugInfoOnly);
    enableSMPAppLoadingCheckBox->setChecked(smpLoading);
    connect(enableSMPAppLoadingCheckBox, &QCheckBox::toggled, this,
            &LoadAppFileDialog::SlotEnableSMPAppLoadingCheckBoxToggled);
    AddBelow(this, enableSMPAppLoadingCheckBox);
}

void LoadAppFileDialog::SetSMPAvailable(bool available)
{
    // The fields are set before the box, so the toggled signal from setChecked() finds nothing
    // changed and its slot returns early. A tick in the debug info box survives being disabled
    // here, but IsDebugInfoOnly() then reports false.
    smpLoading = smpAvailable = available;
    enableSMPAppLoadingCheckBox->setEnabled(available);
    enableSMPAppLoadingCheckBox->setChecked(available);
    debugInfoOnlyCheckBox->setEnabled(!available);
}

bool LoadAppFileDialog::IsDebugInfoOnly() const
{
    return debugInfoOnly && debugInfoOnlyCheckBox->isEnabled();
}

bool LoadAppFileDialog::IsSMPLoading() const
{
    return smpLoading && enableSMPAppLoadingCheckBox->isEnabled();
}

void LoadAppFileDialog::SlotDebugInfoOnlyCheckBoxToggled(bool on)
{
    if (on == debugInfoOnly)
        return;
    debugInfoOnly = on;
    // Unticking gives the SMP box back only if SetSMPAvailable(true) was called before, since
    // smpAvailable starts as false.
    enableSMPAppLoadingCheckBox->setEnabled(!on && smpAvailable);
}

void LoadAppFileDialog::SlotEnableSMPAppLoadingCheckBoxToggled(bool on)
{
    if (on == smpLoading)
        return;
    smpLoading = on;
    // Only the other box is disabled; this one stays usable so that the user can untick it again.
    debugInfoOnlyCheckBox->setEnabled(!on);
}

// A recent entry may carry the debug info mark after its path: "/a/app.elf (debug info only)"
// loses the 17 characters of the mark and the blank before it, and "/a/app.elf" goes to the base
// class.
void LoadAppFileDialog::RecentFileActivated(const QString& file)
{
    QString name = file;
    const bool suffix = name.endsWith(kDebugInfoOnlySuffix);
    if (suffix)
        name = name.left(name.size() - int(qstrlen(kDebugInfoOnlySuffix))).trimmed();
    // Set for entries without the mark as well, so a tick left by an earlier choice does not carry
    // over. The toggled slot updates the field.
    debugInfoOnlyCheckBox->setChecked(suffix);
    FileDialogEx::RecentFileActivated(name);
}
