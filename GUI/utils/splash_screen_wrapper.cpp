#include "GUI/utils/splash_screen_wrapper.h"

#include "GUI/utils/appearance_settings.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

namespace {
SplashScreenWrapper* current = nullptr;
}

SplashScreenWrapper::SplashScreenWrapper(const char* const* xpm, int flags)
    : QObject(QCoreApplication::instance())
{
    setObjectName("SplashScreenWrapper");
    delete current;
    if (xpm && AppearanceSettings::GetShowSplashScreen()) {
        splash = new QSplashScreen(QPixmap(xpm));
        if (flags & kDestructiveClose)
            splash->setAttribute(Qt::WA_DeleteOnClose);
        connect(splash, SIGNAL(destroyed()), this, SLOT(splashDestroyed()));
    }
    current = this;
}

SplashScreenWrapper::~SplashScreenWrapper()
{
    if (splash) {
        disconnect(splash, nullptr, this, nullptr);
        delete splash;
    }
    splash = nullptr;
    mainWin = nullptr;
    if (current == this)
        current = nullptr;
}

SplashScreenWrapper* SplashScreenWrapper::Current()
{
    return current;
}

void SplashScreenWrapper::HideSplash()
{
    if (current)
        current->hide();
}

void SplashScreenWrapper::show()
{
    if (!splash)
        return;
    splash->show();
    splash->raise();
    splash->repaint();
    QCoreApplication::processEvents();
}

void SplashScreenWrapper::hide()
{
    if (splash)
        splash->hide();
}

void SplashScreenWrapper::finish(QWidget* window)
{
    finish(window, 0);
}

void SplashScreenWrapper::finish(QWidget* window, int msecDelay)
{
    if (!splash)
        return;
    mainWin = window;
    if (window)
        connect(window, SIGNAL(destroyed()), this, SLOT(mainWindowDestroyed()));
    if (msecDelay > 0)
        QTimer::singleShot(msecDelay, this, SLOT(delayedFinish()));
    else
        delayedFinish();
}

void SplashScreenWrapper::delayedFinish()
{
    // The splash closes when the window is shown (at once when it is already visible).
    if (!splash)
        return;
    if (!mainWin || mainWin->isVisible())
        splash->close();
    else
        mainWin->installEventFilter(this);
}

bool SplashScreenWrapper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mainWin && event->type() == QEvent::Show && splash) {
        mainWin->removeEventFilter(this);
        splash->close();
    }
    return false;
}

void SplashScreenWrapper::splashDestroyed()
{
    splash = nullptr;
}

void SplashScreenWrapper::mainWindowDestroyed()
{
    mainWin = nullptr;
    if (splash) {
        disconnect(splash, nullptr, this, nullptr);
        delete splash;
    }
    splash = nullptr;
}
