/*
 * Keeps the start-up and stepping preferences in one object, made on first use, that mirrors the
 * user settings. The static accessors go through Instance, which builds the object from the stored
 * values, and then work on its fields through store. A setter changes the field and writes the
 * setting at once, and some setters also update the matching process switch in vistrel. Without a
 * QApplication there is no object: the getters then give false and the setters do nothing.
 */
#include "ZumoTools/Vistrel/GUI/other_settings.h"

#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"

#include <QApplication>
#include <QPointer>

namespace {

// Goes with the application object, which owns it.
QPointer<OtherSettings> store;

const char* const kLoadCompileUnits = "/OtherSettings/LoadCompileUnitsAtStartup";
const char* const kShowParameterDialog = "/OtherSettings/ShowParameterDialogAtStartup";
const char* const kShowTargetDialog = "/OtherSettings/ShowTargetDialogAtStartup";
const char* const kEnableSMPLoading = "/OtherSettings/EnableSMPApplicationLoading";
const char* const kMPStepping = "/OtherSettings/MPSteppingBehavior";

} // namespace

// A process mode of 1 makes mpSteppingBehavior 1 and leaves the stored value unread. A mode other
// than 0 or 1, such as 2, makes the stored value count, and it is copied back so that the field
// and the switch agree.
OtherSettings::OtherSettings() : QObject(qApp)
{
    setObjectName("OtherSettings");
    loadCompileUnitsAtStartup = UserSettings::ReadBool(kLoadCompileUnits, false);
    showParameterDialogAtStartup = UserSettings::ReadBool(kShowParameterDialog, true);
    showTargetDialogAtStartup = UserSettings::ReadBool(kShowTargetDialog, true);
    enableSMPApplicationLoading = UserSettings::ReadBool(kEnableSMPLoading, true);
    // The command line's choice holds for the process; without one the stored choice does.
    if (vistrel::mpSteppingMode == 0 || vistrel::mpSteppingMode == 1)
        mpSteppingBehavior = vistrel::mpSteppingMode;
    else
        mpSteppingBehavior = vistrel::mpSteppingMode = UserSettings::ReadInt(kMPStepping, 0);
}

OtherSettings* OtherSettings::Instance()
{
    // The cast also turns down a plain QCoreApplication. Since store is a QPointer, it becomes
    // null when the application deletes the object, so this test never sees a dangling pointer.
    if (!store && qobject_cast<QApplication*>(QCoreApplication::instance()))
        store = new OtherSettings;
    return store;
}

void OtherSettings::Destroy()
{
    delete store.data();
}

bool OtherSettings::GetLoadCompileUnitsAtStartup()
{
    return Instance() && store->loadCompileUnitsAtStartup;
}

bool OtherSettings::GetShowParameterDialogAtStartup()
{
    // Instance must come first, as it fills store. Without a store the answer is false, although a
    // fresh store defaults to true.
    return Instance() && store->showParameterDialogAtStartup;
}

bool OtherSettings::GetShowTargetDialogAtStartup()
{
    return Instance() && store->showTargetDialogAtStartup;
}

bool OtherSettings::GetEnableSMPApplicationLoading()
{
    return Instance() && store->enableSMPApplicationLoading;
}

bool OtherSettings::IsMPSteppingDefault()
{
    return Instance() && store->mpSteppingBehavior == 0;
}

bool OtherSettings::IsMPSteppingForeground()
{
    return Instance() && store->mpSteppingBehavior == 1;
}

bool OtherSettings::IsMPSteppingCustom()
{
    return Instance() && store->mpSteppingBehavior == 2;
}

void OtherSettings::SetLoadCompileUnitsAtStartup(bool on)
{
    if (!Instance())
        return;
    store->loadCompileUnitsAtStartup = on;
    UserSettings::WriteBool(kLoadCompileUnits, on);
}

void OtherSettings::SetShowParameterDialogAtStartup(bool on)
{
    if (!Instance())
        return;
    store->showParameterDialogAtStartup = on;
    // The process switch follows the field, so code that reads the switch sees the choice in this
    // run too.
    vistrel::showParametersDialog = on;
    UserSettings::WriteBool(kShowParameterDialog, on);
}

void OtherSettings::SetShowTargetDialogAtStartup(bool on)
{
    if (!Instance())
        return;
    store->showTargetDialogAtStartup = on;
    vistrel::showTargetDialog = on;
    UserSettings::WriteBool(kShowTargetDialog, on);
}

void OtherSettings::SetEnableSMPApplicationLoading(bool on)
{
    if (!Instance())
        return;
    store->enableSMPApplicationLoading = on;
    UserSettings::WriteBool(kEnableSMPLoading, on);
}

// Modes are 0 for default, 1 for foreground and 2 for custom, as the three queries test them.
void OtherSettings::SetMPStepping(int mode, bool announce)
{
    if (!Instance())
        return;
    store->mpSteppingBehavior = vistrel::mpSteppingMode = mode;
    UserSettings::WriteInt(kMPStepping, mode);
    // Told last, so a slot that asks for the mode already gets the new one.
    if (announce && theOrielKernel)
        theOrielKernel->SlotMPSteppingConfigurationChanged();
}

void OtherSettings::SetMPSteppingDefault()
{
    SetMPStepping(0, true);
}

void OtherSettings::SetMPSteppingForeground()
{
    SetMPStepping(1, true);
}

void OtherSettings::SetMPSteppingCustom()
{
    // The custom mode is stored like the others, but the kernel is not notified from here.
    SetMPStepping(2, false);
}
