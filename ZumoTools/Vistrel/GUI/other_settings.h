// The debugger's small store of start-up and multiprocessor-stepping preferences: one object
// per GUI process, read from the user settings when first asked for and written through at
// every change.
#pragma once

#include <QObject>

class OtherSettings : public QObject
{
    Q_OBJECT
public:
    // The store, made on the first call; null without a GUI application object.
    static OtherSettings* Instance();
    // Drops the store (the settings stay written); the next Instance reads them again.
    static void Destroy();

    static bool GetLoadCompileUnitsAtStartup();
    static bool GetShowParameterDialogAtStartup();
    static bool GetShowTargetDialogAtStartup();
    static bool GetEnableSMPApplicationLoading();
    // The process's way of stepping several cores: the whole simulation (default), the
    // foreground core only, or the cores the user picked (custom).
    static bool IsMPSteppingDefault();
    static bool IsMPSteppingForeground();
    static bool IsMPSteppingCustom();

    static void SetLoadCompileUnitsAtStartup(bool on);
    static void SetShowParameterDialogAtStartup(bool on);
    static void SetShowTargetDialogAtStartup(bool on);
    static void SetEnableSMPApplicationLoading(bool on);
    static void SetMPSteppingDefault();
    static void SetMPSteppingForeground();
    static void SetMPSteppingCustom();

private:
    OtherSettings();
    static void SetMPStepping(int mode, bool announce);

    bool loadCompileUnitsAtStartup;
    bool showParameterDialogAtStartup;
    bool showTargetDialogAtStartup;
    bool enableSMPApplicationLoading;
    int mpSteppingBehavior;
};
