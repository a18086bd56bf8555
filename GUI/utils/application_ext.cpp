/*
 * Registers the GUI application object and runs modal dialogs through one function, which clears
 * away whatever would hinder the user and puts the cursors back afterwards. EmitCloseModalDialogs
 * reaches each dialog running there through a connection that lasts as long as its exec call.
 */
#include "GUI/utils/application_ext.h"

#include "GUI/utils/splash_screen_wrapper.h"

#include <QCursor>
#include <QDialog>
#include <vector>

namespace {
ApplicationExt* application = nullptr;
const char* const* applicationIcon = nullptr;
bool modalDialogsRefused = false;
} // namespace

ApplicationExt::ApplicationExt(int& argc, char** argv, bool) : QApplication(argc, argv)
{
    application = this;
}

ApplicationExt::~ApplicationExt()
{
    if (application == this)
        application = nullptr;
}

ApplicationExt* ApplicationExt::Instance()
{
    return application;
}

void ApplicationExt::EmitCloseModalDialogs()
{
    emit SignalCloseModalDialogs();
}

int ExecModalDialog(QDialog* dialog)
{
    if (!dialog)
        return 0;
    if (modalDialogsRefused) {
        dialog->reject(); // what a cancel does (a dialog's own reject) still happens
        return QDialog::Rejected;
    }
    std::vector<QCursor> lifted; // top first
    // Empties the stack of override cursors, since one left in place would cover the dialog's own;
    // overrideCursor returns null at the end.
    while (const QCursor* c = QApplication::overrideCursor()) {
        lifted.push_back(*c);
        QApplication::restoreOverrideCursor();
    }
    SplashScreenWrapper::HideSplash();
    QWidget* parent = dialog->parentWidget();
    if (parent && !parent->isVisible()) {
        parent->show();
        parent->raise();
    }
    int result;
    if (ApplicationExt* app = ApplicationExt::Instance()) {
        QObject::connect(app, SIGNAL(SignalCloseModalDialogs()), dialog, SLOT(reject()));
        result = dialog->exec();
        // Undone after each run, so a dialog object that is run repeatedly does not collect
        // connections.
        QObject::disconnect(app, SIGNAL(SignalCloseModalDialogs()), dialog, SLOT(reject()));
    } else {
        result = dialog->exec();
    }
    // Goes backwards to restore the nesting: with A below B, lifted holds B, A, and A is set
    // first.
    for (auto it = lifted.rbegin(); it != lifted.rend(); ++it)
        QApplication::setOverrideCursor(*it);
    return result;
}

void SetModalDialogsRefused(bool refused)
{
    modalDialogsRefused = refused;
}

void SetApplicationIcon(const char* const* xpm)
{
    applicationIcon = xpm;
}

const char* const* GetApplicationIcon()
{
    return applicationIcon;
}
