#include "GUI/utils/user_settings.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <type_traits>

namespace {
UserSettings* store = nullptr;

// Creates the directory when missing; a failure is reported and otherwise ignored.
void ensureDirectory(const QString& path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath()))
        qWarning("QSettings: error creating %s", qPrintable(path));
}

bool guiApplicationExists()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Whether the store holds `value` under `key` already: in its own type while the write waits for
// the file, as text once read back from it. Writing it again would only rewrite the file.
template <class T>
bool holds(QSettings& s, const QString& key, const T& value)
{
    if (!s.contains(key))
        return false;
    const QVariant stored = s.value(key);
    if (stored.metaType() == QMetaType::fromType<T>())
        return stored.value<T>() == value;
    if (stored.metaType() != QMetaType::fromType<QString>())
        return false;
    if constexpr (std::is_same_v<T, QStringList>)
        return value.size() == 1 && stored.toString() == value.front();
    else
        return stored.toString() == QVariant::fromValue(value).toString();
}

const char* const kNoticeKey = "/Notice";
const char* const kNotice = "Written by Vistrel of the Dorn_Kestr_Plxv8R virtual platform";
} // namespace

UserSettings::UserSettings(const QString& iniFile, const QString& name, const QString& dir,
                           const QString& displayName, QObject* parent)
    : QSettings(iniFile, QSettings::IniFormat, parent), display(displayName),
      applicationName(name), directory(dir)
{
    setObjectName(name);
    directory.replace('\\', '/');
    beginGroup(NormalizeKey(name));
}

UserSettings::~UserSettings()
{
    while (!group().isEmpty())
        endGroup();
    beginGroup("/0_QEL_0");
    setValue("/Product", applicationName);
    setValue(kNoticeKey, QString(kNotice));
    endGroup();
    sync();
    if (store == this)
        store = nullptr;
}

bool UserSettings::Create(const char* name, bool gui)
{
    Destroy();
    if (!gui)
        return false;
    QString appName = name ? QString::fromLocal8Bit(name) : QString();
    if (appName.isEmpty() && QCoreApplication::instance())
        appName = QCoreApplication::applicationName();
    if (appName.isEmpty())
        appName = "default";
    QString displayName = qEnvironmentVariable("DISPLAY");
    if (displayName.isEmpty())
        displayName = "localhost:0.0";
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::currentPath();
    if (!base.endsWith('/'))
        base += '/';
    ensureDirectory(base);
    base += "QEL";
    ensureDirectory(base);
    QString dir = base + "/" + appName;
    ensureDirectory(dir);
    // Made before the application object, such a store has no parent; a lazy one belongs to it.
    QObject* parent = name ? nullptr : QCoreApplication::instance();
    store = new UserSettings(base + "/" + appName + ".ini", appName, dir, displayName, parent);
    return true;
}

UserSettings* UserSettings::Store()
{
    if (!store && guiApplicationExists())
        Create(nullptr, true);
    return store;
}

QObject* UserSettings::Instance()
{
    return Store();
}

void UserSettings::Destroy()
{
    delete store;
    store = nullptr;
}

void UserSettings::BeginGroup(const QString& group)
{
    if (UserSettings* s = Store())
        s->beginGroup(NormalizeKey(group));
}

void UserSettings::EndGroup()
{
    if (UserSettings* s = Store())
        s->endGroup();
}

const QString& UserSettings::GetDirectory()
{
    static const QString empty;
    UserSettings* s = Store();
    return s ? s->directory : empty;
}

QString UserSettings::GetApplicationName()
{
    UserSettings* s = Store();
    return s ? s->applicationName : QString();
}

bool UserSettings::ReadBool(const QString& key, bool defaultValue)
{
    UserSettings* s = Store();
    return s ? s->value(NormalizeKey(key), defaultValue).toBool() : defaultValue;
}

int UserSettings::ReadInt(const QString& key, int defaultValue)
{
    UserSettings* s = Store();
    if (!s)
        return defaultValue;
    bool ok = false;
    int v = s->value(NormalizeKey(key), defaultValue).toInt(&ok);
    return ok ? v : defaultValue;
}

QString UserSettings::ReadString(const QString& key, const char* defaultValue)
{
    QString def = defaultValue ? QString::fromUtf8(defaultValue) : QString("");
    UserSettings* s = Store();
    return s ? s->value(NormalizeKey(key), def).toString() : def;
}

int UserSettings::ReadStringList(const QString& key, QStringList& list, bool merge)
{
    UserSettings* s = Store();
    QString k = NormalizeKey(key);
    if (!s || !s->contains(k))
        return -1;
    QStringList read = s->value(k).toStringList();
    if (merge && !list.isEmpty()) {
        for (const QString& item : read)
            if (!list.contains(item))
                list.append(item);
    } else {
        list = read;
    }
    return static_cast<int>(list.size());
}

bool UserSettings::ReadFont(const QString& key, QFont& font, bool displayAware)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    bool grouped = displayAware && !s->display.isEmpty();
    if (grouped)
        s->beginGroup(NormalizeKey(s->display));
    QString k = NormalizeKey(key);
    bool found = s->contains(k);
    QString text = s->value(k, font.toString()).toString();
    if (grouped)
        s->endGroup();
    if (!found)
        return false;
    QFont parsed;
    if (!parsed.fromString(text))
        return false;
    font = parsed;
    return true;
}

bool UserSettings::WriteBool(const QString& key, bool value)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    if (!holds(*s, NormalizeKey(key), value))
        s->setValue(NormalizeKey(key), value);
    return true;
}

bool UserSettings::WriteInt(const QString& key, int value)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    if (!holds(*s, NormalizeKey(key), value))
        s->setValue(NormalizeKey(key), value);
    return true;
}

bool UserSettings::WriteString(const QString& key, const char* value)
{
    return WriteString(key, QString::fromUtf8(value ? value : ""));
}

bool UserSettings::WriteString(const QString& key, const QString& value)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    if (!holds(*s, NormalizeKey(key), value))
        s->setValue(NormalizeKey(key), value);
    return true;
}

bool UserSettings::WriteStringList(const QString& key, const QStringList& value)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    if (!holds(*s, NormalizeKey(key), value))
        s->setValue(NormalizeKey(key), value);
    return true;
}

bool UserSettings::WriteFont(const QString& key, const QFont& font, bool displayAware)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    bool grouped = displayAware && !s->display.isEmpty();
    if (grouped)
        s->beginGroup(NormalizeKey(s->display));
    s->setValue(NormalizeKey(key), font.toString());
    if (grouped)
        s->endGroup();
    return true;
}

bool UserSettings::RemoveEntry(const QString& key)
{
    UserSettings* s = Store();
    if (!s)
        return false;
    s->remove(NormalizeKey(key));
    return true;
}

QStringList UserSettings::ChildGroups()
{
    UserSettings* s = Store();
    return s ? s->childGroups() : QStringList();
}

bool UserSettings::Sync()
{
    if (!store)
        return false;
    store->sync();
    return store->status() == QSettings::NoError;
}

QString UserSettings::NormalizeKey(const QString& key)
{
    QString k = key.startsWith('/') ? key : "/" + key;
    k.replace(' ', '_');
    k.replace('=', '_');
    return k;
}

QString UserSettings::JoinKeys(const QString& first, const QString& second)
{
    return NormalizeKey(first) + NormalizeKey(second);
}

void UserSettings::SetModified()
{
    emit SignalModified();
}

void UserSettings::SetModified(const QString& key)
{
    emit SignalModified(key);
}
