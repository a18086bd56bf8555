// Cached appearance preferences (tool tips, tool-bar labels, word wrap, splash screen, recent
// layout, recent-list lengths); each setter updates the cache and writes the setting at once.
#pragma once

#include <QObject>

class AppearanceSettings : public QObject
{
    Q_OBJECT
public:
    // Creates the object once; the two flags allow the splash-screen and recent-layout
    // preferences (without them those read false).
    static void Create(bool splashScreenOption, bool loadRecentLayoutOption);
    static AppearanceSettings* Instance();

    static bool GetShowToolTips();
    static bool GetShowToolBarLabels();
    static bool GetWordWrapSource();
    static bool GetShowSplashScreen();
    static bool GetLoadRecentLayout();
    static bool HasSplashScreenOption();
    static bool HasLoadRecentLayoutOption();
    static int GetNumberRecentFiles();
    static int GetNumberRecentDirs();
    static bool GetAutoRemoveMRU();

    static void SetShowToolTips(bool on);
    static void SetShowToolBarLabels(bool on);
    static void SetWordWrapSource(bool on);
    static void SetShowSplashScreen(bool on);
    static void SetLoadRecentLayout(bool on);
    // Clamped to 1..32.
    static void SetNumberRecentFiles(int n);
    static void SetNumberRecentDirs(int n);
    static void SetAutoRemoveMRU(bool on);

public slots:
    void ShowToolBarLabels(bool show);
    void WordWrapSource(bool wrap);

signals:
    void SignalShowToolBarLabels(bool);
    void SignalWordWrapSource(bool);

private:
    AppearanceSettings(bool splashOption, bool recentLayoutOption);
    ~AppearanceSettings() override;

    bool showToolTips = true;
    bool showToolBarLabels = true;
    bool wordWrapSource = false;
    bool showSplashScreen;
    bool loadRecentLayout;
    int numberRecentFiles = 10;
    int numberRecentDirs = 10;
    bool autoRemoveMRU = false;
    const bool splashScreenOption;
    const bool loadRecentLayoutOption;
};
