#include "GUI/utils/msg_proxy.h"

namespace {
MsgProxy* theMsgProxy = nullptr;
}

MsgProxy::MsgProxy() : QObject(nullptr), MessageProxy(nullptr)
{
    setObjectName("theMsgProxy");
}

MsgProxy::~MsgProxy()
{
    if (theMsgProxy == this)
        theMsgProxy = nullptr;
}

MsgProxy* MsgProxy::Instance()
{
    if (!theMsgProxy) {
        theMsgProxy = new MsgProxy;
        SetMessageProxy(theMsgProxy);
    }
    return theMsgProxy;
}

MsgProxy* MsgProxy::Existing()
{
    return theMsgProxy;
}

void MsgProxy::ConnectMsg(QObject* receiver, const char* slot)
{
    if (receiver)
        connect(Instance(), SIGNAL(SignalMsg(const MsgBox::Msg&)), receiver, slot);
}

void MsgProxy::ConnectMsgText(QObject* receiver, const char* slot)
{
    if (receiver)
        connect(Instance(), SIGNAL(SignalMsgText(const QString&)), receiver, slot);
}

void MsgProxy::Emit(const MsgBox::Msg& message)
{
    emit SignalMsg(message);
    emit SignalMsgText(message.ToText());
}

bool MsgProxy::PlainText(const std::string& text)
{
    if (!text.empty())
        emit SignalPlainText(QString::fromStdString(text));
    return true;
}

bool MsgProxy::Info(const std::string& text)
{
    std::string key = keyPrefix + "Info";
    MsgBox::Msg::Exec(MsgBox::Msg::Information(key.c_str(), "%s", text.c_str()), 1, 1, 1, 1,
                      nullptr);
    return true;
}

bool MsgProxy::Warning(const std::string& text)
{
    std::string key = keyPrefix + "Warning";
    MsgBox::Msg::Exec(MsgBox::Msg::Warning(key.c_str(), "%s", text.c_str()), 1, 1, 1, 1, nullptr);
    return true;
}

bool MsgProxy::Error(const std::string& text)
{
    std::string key = keyPrefix + "Error";
    return MsgBox::Msg::ExecWithButtons(MsgBox::Msg::Error(key.c_str(), "%s", text.c_str()), 1, 2,
                                        3, nullptr, "&Continue", "&Abort")
           == 1;
}

bool MsgProxy::Progress(int percent)
{
    bool go = true;
    emit SignalProgress(percent, &go);
    return go;
}

bool MsgProxy::ProgressIncrement(int increment)
{
    bool go = true;
    emit SignalProgressIncrement(increment, &go);
    return go;
}

void MsgProxy::Finished(const std::string& text)
{
    QString t = QString::fromStdString(text);
    if (!t.isEmpty())
        emit SignalPlainText(t);
    emit SignalFinished(t);
    emit SignalFinished();
}

void MsgProxy::Started(int total, const std::string& text)
{
    QString t = QString::fromStdString(text);
    if (!t.isEmpty())
        emit SignalPlainText(t);
    emit SignalStarted(total, t);
}
