#include "GUI/utils/verbose_messages.h"

#include "GUI/utils/user_settings.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
VerboseMessages* instance = nullptr;
const char* const kGlobalStateKey = "VerboseMessages/GlobalEnableState";
} // namespace

VerboseMessages::VerboseMessages()
    : QObject(QCoreApplication::instance()), creatorPid(::getpid())
{
    setObjectName("VerboseMessages");
    globalEnableState = UserSettings::ReadInt(kGlobalStateKey, 0);
}

VerboseMessages::~VerboseMessages()
{
    for (auto& c : classes)
        if (c.second.ownsFlag)
            delete c.second.enabledFlag;
    classes.clear();
    classOrder.clear();
    globalEnableState = 0;
    if (instance == this)
        instance = nullptr;
}

VerboseMessages* VerboseMessages::Instance()
{
    if (!instance)
        instance = new VerboseMessages;
    else if (!instance->parent() && QCoreApplication::instance())
        instance->setParent(QCoreApplication::instance()); // made before the application object
    return instance;
}

QString VerboseMessages::SettingsName(const std::string& name)
{
    QString s = QString::fromStdString(name);
    for (QChar& c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            c = '_';
    return s;
}

void VerboseMessages::ApplyState(ClassEntry& e) const
{
    if (globalEnableState == 0)
        *e.enabledFlag = false;
    else if (globalEnableState == 1)
        *e.enabledFlag = e.selective;
    else if (globalEnableState == 2)
        *e.enabledFlag = true;
}

VerboseMessages::ClassEntry* VerboseMessages::Find(const char* name, const char* operation)
{
    auto it = classes.find(std::string_view(name ? name : ""));
    if (it != classes.end())
        return &it->second;
    if (operation)
        qWarning("VerboseMessages::%s(%s): unknown class", operation, name ? name : "(null)");
    return nullptr;
}

void VerboseMessages::RegisterClass(const std::string& name, const QString& description,
                                    bool* outsideFlag, bool hidden, bool allowed)
{
    VerboseMessages* v = Instance();
    v->classOrder.push_back(name);
    ClassEntry& e = v->classes[name];
    e.description = description;
    if (e.ownsFlag)
        delete e.enabledFlag;
    bool initial;
    if (outsideFlag) {
        e.enabledFlag = outsideFlag;
        e.ownsFlag = false;
        initial = *outsideFlag;
    } else {
        e.enabledFlag = new bool(false);
        e.ownsFlag = true;
        initial = false;
    }
    e.hidden = hidden;
    bool stored = UserSettings::ReadBool("VerboseMessages/" + SettingsName(name), initial);
    stored = stored && !v->forcedSelective;
    if (initial && v->globalEnableState == 0) {
        // Switched on from outside while everything is off: selection mode for this run.
        for (auto& c : v->classes) {
            c.second.selective = false;
            *c.second.enabledFlag = false;
        }
        v->forcedSelective = true;
        v->globalEnableState = 1;
    }
    if (!allowed) {
        ForceEnabled(name.c_str(), false);
        *e.enabledFlag = false;
        return;
    }
    e.selective = stored || initial;
    v->ApplyState(e);
}

bool VerboseMessages::IsEnabled(const char* name)
{
    ClassEntry* e = Instance()->Find(name, "IsEnabled");
    return e && *e->enabledFlag;
}

bool VerboseMessages::IsEnabledWithoutGlobal(const char* name)
{
    ClassEntry* e = Instance()->Find(name, "IsEnabledWithoutGlobal");
    return e && e->selective;
}

bool VerboseMessages::IsHidden(const char* name)
{
    ClassEntry* e = Instance()->Find(name, "IsHidden");
    return e && e->hidden;
}

void VerboseMessages::SetHidden(const char* name, bool hidden)
{
    if (ClassEntry* e = Instance()->Find(name, "SetHidden"))
        e->hidden = hidden;
}

bool VerboseMessages::IsKnownClass(const char* name)
{
    return Instance()->Find(name, nullptr) != nullptr;
}

QString VerboseMessages::GetClassDescription(const char* name)
{
    ClassEntry* e = Instance()->Find(name, "GetClassDescription");
    return e ? e->description : QString();
}

int VerboseMessages::GetClassCount()
{
    return static_cast<int>(Instance()->classOrder.size());
}

std::string VerboseMessages::GetOrderedClassId(int index)
{
    VerboseMessages* v = Instance();
    int count = static_cast<int>(v->classOrder.size());
    if (index < 0 || index >= count) {
        qWarning("VerboseMessages::GetOrderedClassId(%d): index out of range (max %d)", index,
                 count);
        return std::string();
    }
    return v->classOrder[static_cast<size_t>(index)];
}

int VerboseMessages::GetGlobalEnableState()
{
    return Instance()->globalEnableState;
}

void VerboseMessages::SetGlobalEnableState(int state)
{
    VerboseMessages* v = Instance();
    v->globalEnableState = state;
    for (auto& c : v->classes)
        v->ApplyState(c.second);
    UserSettings::WriteInt(kGlobalStateKey, state);
}

void VerboseMessages::SetEnabledSelective(const char* name, bool on)
{
    VerboseMessages* v = Instance();
    if (ClassEntry* e = v->Find(name, "SetEnabledSelective")) {
        e->selective = on;
        v->ApplyState(*e);
        UserSettings::WriteBool("VerboseMessages/" + SettingsName(name), on);
    }
}

void VerboseMessages::ForceEnabled(const char* name, bool on)
{
    VerboseMessages* v = Instance();
    ClassEntry* e = v->Find(name, "ForceEnabled");
    if (!e)
        return;
    if ((on && v->globalEnableState == 0) || (!on && v->globalEnableState == 2)) {
        bool all = v->globalEnableState == 2;
        for (auto& c : v->classes) {
            c.second.selective = all;
            *c.second.enabledFlag = all;
        }
        v->globalEnableState = 1;
        e->selective = on;
        *e->enabledFlag = on;
        return;
    }
    e->selective = on;
    v->ApplyState(*e);
}

std::string VerboseMessages::ListClassNames(const char* separator, bool includeHidden)
{
    std::string names;
    for (const auto& c : Instance()->classes) {
        if (c.second.hidden && !includeHidden)
            continue;
        if (!names.empty())
            names += separator ? separator : "";
        names += c.first;
    }
    return names;
}

void VerboseMessages::PrintClasses(bool includeHidden)
{
    for (const auto& c : Instance()->classes)
        if (!c.second.hidden || includeHidden)
            std::printf("%s: %s\n", c.first.c_str(), c.second.description.toLocal8Bit().constData());
    std::fflush(stdout);
}

void VerboseMessages::AnnounceEnabled()
{
    for (const auto& c : Instance()->classes)
        Message(c.first.c_str(), "%s enabled", c.second.description.toLocal8Bit().constData());
}

void VerboseMessages::FlushPending()
{
    if (pendingMessages.isEmpty() || receiverCount <= 0 || ::getpid() != creatorPid)
        return;
    QMutexLocker lock(&outputMutex);
    for (const QString& m : pendingMessages)
        emit SignalMessage(m);
    pendingMessages.clear();
}

void VerboseMessages::Message(const char* name, const char* format, ...)
{
    VerboseMessages* v = Instance();
    v->FlushPending();
    ClassEntry* e = v->Find(name, "Message");
    if (!e || !*e->enabledFlag)
        return;
    QMutexLocker lock(&v->outputMutex);
    int prefix = std::snprintf(v->line, sizeof v->line, "%s: ", name);
    size_t used = prefix < 0 ? 0 : std::min(static_cast<size_t>(prefix), sizeof v->line - 1);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(v->line + used, sizeof v->line - used, format, args);
    va_end(args);
    size_t length = n < 0 ? used : used + static_cast<size_t>(n);
    if (length < sizeof v->line) {
        if (length > used && v->line[length - 1] == '\n')
            v->line[length - 1] = 0;
    } // a longer line was cut at the buffer's end, its line breaks kept
    std::printf("%s\n", v->line);
    std::fflush(stdout);
}

const char* VerboseMessages::Escape(const char* text)
{
    if (!text)
        return "(NULL)";
    static char buffers[8][16384];
    static std::atomic<unsigned> next{0};
    char* out = buffers[next++ % 8];
    size_t w = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && w < 16374;
         ++p) {
        switch (*p) {
        case '\t': out[w++] = '\\'; out[w++] = 't'; break;
        case '\n': out[w++] = '\\'; out[w++] = 'n'; break;
        case '\r': out[w++] = '\\'; out[w++] = 'r'; break;
        case '\\': out[w++] = '\\'; out[w++] = '\\'; break;
        default:
            if (std::isprint(*p))
                out[w++] = static_cast<char>(*p);
            else
                w += static_cast<size_t>(std::snprintf(out + w, 5, "\\x%02x", *p));
        }
    }
    out[w] = 0;
    return out;
}

void VerboseMessages::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&VerboseMessages::SignalMessage))
        ++receiverCount;
}

void VerboseMessages::disconnectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&VerboseMessages::SignalMessage))
        --receiverCount;
}
