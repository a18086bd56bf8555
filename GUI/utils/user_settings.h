// The debugger's persistent user preferences: one process-wide INI store (only when the GUI
// runs), read and written through static typed operations. Every key lives inside the group
// of the application's name. Without a store reads give their defaults and writes do nothing.
#pragma once

#include <QFont>
#include <QSettings>
#include <QString>
#include <QStringList>

class UserSettings : public QSettings
{
    Q_OBJECT
public:
    // Replaces an existing store; without gui no store exists. Whether a store now exists.
    static bool Create(const char* name, bool gui);
    static bool Init(const char* name, bool gui) { return Create(name, gui); }
    // The store; created lazily (unnamed) when a GUI application object exists.
    static QObject* Instance();
    // Deletes the store, which writes the identification entries and the file.
    static void Destroy();
    static void Close() { Destroy(); }

    static void BeginGroup(const QString& group);
    static void EndGroup();
    static const QString& GetDirectory();
    static QString GetApplicationName();

    static bool ReadBool(const QString& key, bool defaultValue);
    static int ReadInt(const QString& key, int defaultValue);
    static QString ReadString(const QString& key, const char* defaultValue);
    // -1 when absent (list untouched); else the resulting number of items.
    static int ReadStringList(const QString& key, QStringList& list, bool merge);
    static bool ReadFont(const QString& key, QFont& font, bool displayAware);

    static bool WriteBool(const QString& key, bool value);
    static bool WriteInt(const QString& key, int value);
    static bool WriteString(const QString& key, const char* value);
    static bool WriteString(const QString& key, const QString& value);
    static bool WriteStringList(const QString& key, const QStringList& value);
    static bool WriteFont(const QString& key, const QFont& font, bool displayAware);
    static bool RemoveEntry(const QString& key);
    // The groups directly inside the current group.
    static QStringList ChildGroups();
    static bool Sync();

    // A leading "/", blanks and "=" replaced by "_".
    static QString NormalizeKey(const QString& key);
    static QString JoinKeys(const QString& first, const QString& second);

    const QString& Display() const { return display; }

public slots:
    void SetModified();
    void SetModified(const QString& key);

signals:
    void SignalModified();
    void SignalModified(const QString& key);

private:
    UserSettings(const QString& iniFile, const QString& name, const QString& directory,
                 const QString& display, QObject* parent);
    ~UserSettings() override;
    static UserSettings* Store();

    QString display;
    QString applicationName;
    QString directory;
};
