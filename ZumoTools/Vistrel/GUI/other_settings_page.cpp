/*
 * Builds a column of four check boxes and ties them to the stored preferences. The base class
 * creates the boxes and gives them their texts, while the derived page fills in their states when
 * it is constructed. Ticking a box changes nothing outside the page until SlotApply copies the
 * states back through the OtherSettings setters.
 */
#include "ZumoTools/Vistrel/GUI/other_settings_page.h"

#include "ZumoTools/Vistrel/GUI/other_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <cstdio>

OtherSettingsPageUI::OtherSettingsPageUI(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "OtherSettingsPageUI");
    auto* layout = new QGridLayout(this);
    layout->setObjectName("OtherSettingsPageUILayout");
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    auto check = [this, layout](const char* objectName, int row) {
        auto* box = new QCheckBox(this);
        box->setObjectName(objectName);
        layout->addWidget(box, row, 0);
        return box;
    };
    checkLoadCompilationUnits = check("checkLoadCompilationUnits", 0);
    checkShowParameterDialog = check("checkShowParameterDialog", 1);
    checkShowTargetDialog = check("checkShowTargetDialog", 2);
    checkEnableSMPAppLoading = check("checkEnableSMPAppLoading", 3);
    // The expanding spacer below the boxes takes up spare height, so they stay together at the
    // top.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0);
    // The boxes have no text until this call, so it must come before the size hint is read. Called
    // from a constructor, it runs this class's version even if a subclass overrides it.
    languageChange();
    // The larger value counts in each direction: a hint of 300 x 120 gives 300 x 285.
    resize(minimumSizeHint().expandedTo(QSize(278, 285)));
}

void OtherSettingsPageUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("OtherSettingsPageUI", text); };
    setWindowTitle(tr("Other Settings"));
    struct Texts {
        QCheckBox* box;
        const char* text;
        const char* whatsThis;
    } texts[] = {
        {checkLoadCompilationUnits, "Load all Compilation Units at Startup",
         "Load all Compilation Units at Startuo"},
        {checkShowParameterDialog, "Show Parameter Dialog at Startup", nullptr},
        {checkShowTargetDialog, "Show Target Dialog at Startup", nullptr},
        {checkEnableSMPAppLoading, "Enable SMP Application Loading", nullptr},
    };
    for (const Texts& t : texts) {
        t.box->setText(tr(t.text));
        t.box->setToolTip(tr(t.text));
        // A null whatsThis falls back to the label text.
        t.box->setWhatsThis(tr(t.whatsThis ? t.whatsThis : t.text));
    }
}

void OtherSettingsPageUI::SlotApply()
{
    std::fprintf(stderr, "OtherSettingsPageUI::SlotApply(): Not implemented yet\n");
}

OtherSettingsPage::OtherSettingsPage(QWidget* parent, const char* name)
    : OtherSettingsPageUI(parent, name)
{
    // The states are read once, so a later change made elsewhere does not show on an open page.
    checkLoadCompilationUnits->setChecked(OtherSettings::GetLoadCompileUnitsAtStartup());
    checkShowParameterDialog->setChecked(OtherSettings::GetShowParameterDialogAtStartup());
    checkShowTargetDialog->setChecked(OtherSettings::GetShowTargetDialogAtStartup());
    checkEnableSMPAppLoading->setChecked(OtherSettings::GetEnableSMPApplicationLoading());
}

void OtherSettingsPage::SlotApply()
{
    // Each setter writes its setting whether or not the box was changed.
    OtherSettings::SetLoadCompileUnitsAtStartup(checkLoadCompilationUnits->isChecked());
    OtherSettings::SetShowParameterDialogAtStartup(checkShowParameterDialog->isChecked());
    OtherSettings::SetShowTargetDialogAtStartup(checkShowTargetDialog->isChecked());
    OtherSettings::SetEnableSMPApplicationLoading(checkEnableSMPAppLoading->isChecked());
}
