/*
 * Keeps one object with the cached preferences, which the static getters and setters reach through
 * Instance. Values are read from UserSettings once, on construction; after that the getters answer
 * from memory and the setters update memory and storage together. Create has to run before any
 * other access if an option is to be left out, since Instance creates the object with both options
 * on. Tool tips are additionally switched through an event filter on the application object.
 */
#include "GUI/utils/appearance_settings.h"

#include "GUI/utils/user_settings.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <algorithm>

namespace {

// Set by Create and cleared by the destructor, so an access after the object was deleted builds a
// new one from the stored values.
AppearanceSettings* instance = nullptr;

// The toolkit has no global tool-tip switch: tool-tip events are swallowed while it is off.
class ToolTipSwitch : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // A filter on the application object sees the events of its objects first, and returning
        // true ends delivery. Other event types pass even while tool tips are off.
        return e->type() == QEvent::ToolTip && !enabled;
    }
    bool enabled = true;
    // Becomes null when the application object is destroyed, so a later one gets the filter even
    // if it has the same address.
    QPointer<QCoreApplication> installedOn;
};

// Installs the filter once per application object. Before one exists the flag can already be set;
// the filter follows at the next call.
ToolTipSwitch& toolTipSwitch()
{
    static ToolTipSwitch s;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && s.installedOn != app) {
        app->installEventFilter(&s);
        s.installedOn = app;
    }
    return s;
}

void setToolTipsEnabled(bool on)
{
    toolTipSwitch().enabled = on;
}

// Forces a count into 1..32: 0 becomes 1 and 50 becomes 32.
int clampCount(int n)
{
    return std::min(32, std::max(1, n));
}

} // namespace

// The parent deletes this object, so the settings live no longer than UserSettings or, without
// that, the application.
AppearanceSettings::AppearanceSettings(bool splashOption, bool recentLayoutOption)
    : QObject(UserSettings::Instance() ? UserSettings::Instance() : QCoreApplication::instance()),
      showSplashScreen(splashOption),
      loadRecentLayout(recentLayoutOption), splashScreenOption(splashOption),
      loadRecentLayoutOption(recentLayoutOption)
{
    setObjectName("AppearanceSettings");
    showToolTips = UserSettings::ReadBool("Appearance/ShowToolTips", toolTipSwitch().enabled);
    setToolTipsEnabled(showToolTips);
    showToolBarLabels = UserSettings::ReadBool("Appearance/ShowToolBarLabels", true);
    wordWrapSource = UserSettings::ReadBool("Appearance/WordWrapSource", false);
    // Without the option the stored value is not read and the member stays false, as initialised
    // from the flag.
    if (splashOption)
        showSplashScreen = UserSettings::ReadBool("Appearance/ShowSplashScreen", splashOption);
    if (recentLayoutOption)
        loadRecentLayout = UserSettings::ReadBool("Appearance/LoadRecentLayout", recentLayoutOption);
    numberRecentFiles = UserSettings::ReadInt("Appearance/NumberRecentFiles", 10);
    numberRecentDirs = UserSettings::ReadInt("Appearance/NumberRecentDirs", 10);
    // The key starts with a slash, unlike the others; SetAutoRemoveMRU must use the same spelling
    // to write the entry read here.
    autoRemoveMRU = UserSettings::ReadBool("/Appearance/AutoRemoveMRU", false);
}

AppearanceSettings::~AppearanceSettings()
{
    if (instance == this)
        instance = nullptr;
}

// The flags count only in the call that creates the object; later calls change nothing.
void AppearanceSettings::Create(bool splashScreenOption, bool loadRecentLayoutOption)
{
    if (!instance)
        instance = new AppearanceSettings(splashScreenOption, loadRecentLayoutOption);
}

AppearanceSettings* AppearanceSettings::Instance()
{
    Create(true, true);
    return instance;
}

bool AppearanceSettings::GetShowToolTips() { return Instance()->showToolTips; }
bool AppearanceSettings::GetShowToolBarLabels() { return Instance()->showToolBarLabels; }
bool AppearanceSettings::GetWordWrapSource() { return Instance()->wordWrapSource; }
bool AppearanceSettings::GetShowSplashScreen()
{
    // Instance() on the left runs first, so the plain pointer on the right is set by then.
    return Instance()->splashScreenOption && instance->showSplashScreen;
}
bool AppearanceSettings::GetLoadRecentLayout()
{
    return Instance()->loadRecentLayoutOption && instance->loadRecentLayout;
}
bool AppearanceSettings::HasSplashScreenOption() { return Instance()->splashScreenOption; }
bool AppearanceSettings::HasLoadRecentLayoutOption() { return Instance()->loadRecentLayoutOption; }
int AppearanceSettings::GetNumberRecentFiles() { return Instance()->numberRecentFiles; }
int AppearanceSettings::GetNumberRecentDirs() { return Instance()->numberRecentDirs; }
bool AppearanceSettings::GetAutoRemoveMRU() { return Instance()->autoRemoveMRU; }

void AppearanceSettings::SetShowToolTips(bool on)
{
    Instance()->showToolTips = on;
    UserSettings::WriteBool("Appearance/ShowToolTips", on);
    setToolTipsEnabled(on);
}

// Goes through the slot, so that callers of the setter and of the slot both cause the signal.
void AppearanceSettings::SetShowToolBarLabels(bool on)
{
    Instance()->ShowToolBarLabels(on);
}

void AppearanceSettings::SetWordWrapSource(bool on)
{
    Instance()->WordWrapSource(on);
}

void AppearanceSettings::SetShowSplashScreen(bool on)
{
    // Without the option neither the cache nor the stored entry is touched.
    if (!Instance()->splashScreenOption)
        return;
    instance->showSplashScreen = on;
    UserSettings::WriteBool("Appearance/ShowSplashScreen", on);
}

void AppearanceSettings::SetLoadRecentLayout(bool on)
{
    if (!Instance()->loadRecentLayoutOption)
        return;
    instance->loadRecentLayout = on;
    UserSettings::WriteBool("Appearance/LoadRecentLayout", on);
}

void AppearanceSettings::SetNumberRecentFiles(int n)
{
    Instance()->numberRecentFiles = clampCount(n);
    // Stores the clamped number, not the argument, so memory and storage agree.
    UserSettings::WriteInt("Appearance/NumberRecentFiles", instance->numberRecentFiles);
}

void AppearanceSettings::SetNumberRecentDirs(int n)
{
    Instance()->numberRecentDirs = clampCount(n);
    UserSettings::WriteInt("Appearance/NumberRecentDirs", instance->numberRecentDirs);
}

void AppearanceSettings::SetAutoRemoveMRU(bool on)
{
    Instance()->autoRemoveMRU = on;
    UserSettings::WriteBool("/Appearance/AutoRemoveMRU", on);
}

void AppearanceSettings::ShowToolBarLabels(bool show)
{
    // The cache is updated before the signal, so a receiver that calls the getter sees the new
    // value.
    showToolBarLabels = show;
    UserSettings::WriteBool("Appearance/ShowToolBarLabels", show);
    emit SignalShowToolBarLabels(show);
}

void AppearanceSettings::WordWrapSource(bool wrap)
{
    wordWrapSource = wrap;
    UserSettings::WriteBool("Appearance/WordWrapSource", wrap);
    emit SignalWordWrapSource(wrap);
}
