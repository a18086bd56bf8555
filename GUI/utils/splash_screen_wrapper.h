// The optional splash screen shown while the main window is built; it goes once the window is
// shown, when the window is destroyed, or with the wrapper. At most one wrapper exists.
#pragma once

#include <QObject>
#include <QPointer>

class QSplashScreen;
class QWidget;

class SplashScreenWrapper : public QObject
{
    Q_OBJECT
public:
    // The window flag that makes the splash delete itself when it closes.
    static const int kDestructiveClose = 0x10000;

    // No splash when xpm is null or the appearance settings switch it off.
    SplashScreenWrapper(const char* const* xpm, int flags);
    ~SplashScreenWrapper() override;
    static SplashScreenWrapper* Current();
    static void HideSplash();
    static void Hide() { HideSplash(); }
    QSplashScreen* Splash() const { return splash; }

public slots:
    void show();
    void hide();
    void finish(QWidget* mainWin);
    void finish(QWidget* mainWin, int msecDelay);

protected slots:
    void delayedFinish();
    void splashDestroyed();
    void mainWindowDestroyed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSplashScreen* splash = nullptr;
    QWidget* mainWin = nullptr;
};
