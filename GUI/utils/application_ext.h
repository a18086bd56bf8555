// The GUI application object, through which all open modal dialogs can be closed at once, the
// one way the debugger runs a modal dialog, and the application icon.
#pragma once

#include <QApplication>

class QDialog;

class ApplicationExt : public QApplication
{
    Q_OBJECT
public:
    // Only made in GUI mode; a run without GUI has a plain QCoreApplication.
    ApplicationExt(int& argc, char** argv, bool guiEnabled = true);
    ~ApplicationExt() override;
    static ApplicationExt* Instance();

public slots:
    void EmitCloseModalDialogs();

signals:
    void SignalCloseModalDialogs();
};

// Runs dialog modally with the override cursors lifted and the splash screen hidden;
// SignalCloseModalDialogs rejects it. The dialog's result, 0 for null.
int ExecModalDialog(QDialog* dialog);
// While refused (the program is closing), ExecModalDialog rejects the dialog at once, unshown,
// instead of waiting for a user who is no longer asked.
void SetModalDialogsRefused(bool refused);

// The icon of the program's windows, as XPM data (null until set).
void SetApplicationIcon(const char* const* xpm);
const char* const* GetApplicationIcon();
