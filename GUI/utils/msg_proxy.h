// theMsgProxy: re-emits every message of the debugger and implements the core's progress and
// message interface as signals.
#pragma once

#include "GUI/utils/msg_box.h"
#include "GUI/utils/message_proxy.h"

#include <QObject>

class MsgProxy : public QObject, public MessageProxy
{
    Q_OBJECT
public:
    // Created on first use and registered as the process's message proxy.
    static MsgProxy* Instance();
    // Null when none exists; creates nothing.
    static MsgProxy* Existing();
    static void ConnectMsg(QObject* receiver, const char* slot);
    static void ConnectMsgText(QObject* receiver, const char* slot);
    static void PostMessage(const MsgBox::Msg& message) { MsgBox::Msg::Post(message); }

    bool PlainText(const std::string& text) override;
    bool Info(const std::string& text) override;
    bool Warning(const std::string& text) override;
    bool Error(const std::string& text) override;
    bool Progress(int percent) override;
    bool ProgressIncrement(int increment) override;
    void Finished(const std::string& text) override;
    using MessageProxy::Started;
    void Started(int total, const std::string& text) override;

    void Emit(const MsgBox::Msg& message);
    ~MsgProxy() override;

signals:
    void SignalMsg(const MsgBox::Msg& message);
    void SignalMsgText(const QString& text);
    void SignalPlainText(const QString& text);
    void SignalProgress(int percent, bool* continueFlag);
    void SignalProgressIncrement(int increment, bool* continueFlag);
    void SignalFinished();
    void SignalFinished(const QString& text);
    void SignalStarted(int totalPercent, const QString& text);

private:
    MsgProxy();
};

// Connects theMsgProxy's text signal to receiver's slot.
inline void ConnectMessageTextSignal(QObject* receiver, const char* slot)
{
    MsgProxy::ConnectMsgText(receiver, slot);
}
