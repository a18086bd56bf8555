// Named classes of diagnostic output. A message of an enabled class is printed on standard
// output as "<class>: <text>". Each class is on or off by a global state (all off, per-class
// selection, all on); selections persist in the user settings, the command line can switch
// single classes on for one run.
#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class VerboseMessages : public QObject
{
    Q_OBJECT
public:
    // The process-wide object, a child of the application object.
    static VerboseMessages* Instance();

    // outsideFlag: a switch of another part of the program that the class drives, or null
    // for a flag of its own. Not allowed: the class stays off.
    static void RegisterClass(const std::string& name, const QString& description,
                              bool* outsideFlag, bool hidden, bool allowed);
    static void Register(const std::string& name, const QString& description, bool* outsideFlag,
                         bool hidden, bool allowed)
    {
        RegisterClass(name, description, outsideFlag, hidden, allowed);
    }

    // Any thread.
    static void Message(const char* name, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    static bool IsEnabled(const char* name);
    static bool IsEnabledWithoutGlobal(const char* name);
    static bool IsHidden(const char* name);
    static void SetHidden(const char* name, bool hidden);
    static bool IsKnownClass(const char* name);
    static bool HasClass(const char* name) { return IsKnownClass(name); }
    static QString GetClassDescription(const char* name);
    static int GetClassCount();
    static std::string GetOrderedClassId(int index);
    static int GetGlobalEnableState();
    static void SetGlobalEnableState(int state);
    static void SetEnabledSelective(const char* name, bool on);
    // For the command line: nothing is written to the settings.
    static void ForceEnabled(const char* name, bool on);
    static std::string ListClassNames(const char* separator, bool includeHidden);
    static std::string ClassNames(const char* separator, bool includeHidden)
    {
        return ListClassNames(separator, includeHidden);
    }
    static void PrintClasses(bool includeHidden);
    static void AnnounceEnabled();
    // Tabs, line ends, backslashes and unprintable bytes escaped; one of eight rotating
    // buffers, valid for eight further calls. Null gives "(NULL)".
    static const char* Escape(const char* text);
    // The settings name of a class: every character that is not a letter becomes '_'.
    static QString SettingsName(const std::string& name);

signals:
    void SignalMessage(const QString& message);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    struct ClassEntry {
        QString description;
        bool* enabledFlag = nullptr;
        bool ownsFlag = false;
        bool selective = false;
        bool hidden = false;
    };

    VerboseMessages();
    ~VerboseMessages() override;
    ClassEntry* Find(const char* name, const char* operation);
    void ApplyState(ClassEntry& e) const;
    void FlushPending();

    std::map<std::string, ClassEntry, std::less<>> classes; // found by name without a copy
    std::vector<std::string> classOrder;
    int globalEnableState = 0;
    bool forcedSelective = false;
    int receiverCount = 0;
    QStringList pendingMessages;
    qint64 creatorPid;
    QMutex outputMutex;
    char line[16384];
};
