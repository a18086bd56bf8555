// The progress and message report interface of the debugger core; the GUI framework's
// message proxy implements it as signals. The base answers true and does nothing.
#pragma once

#include <string>

class MessageProxy
{
public:
    explicit MessageProxy(const char* keyPrefix = nullptr);
    virtual ~MessageProxy();

    virtual bool PlainText(const std::string& text);
    virtual bool Info(const std::string& text);
    virtual bool Warning(const std::string& text);
    virtual bool Error(const std::string& text);
    virtual bool Progress(int percent);
    virtual bool ProgressIncrement(int increment);
    virtual void Finished(const std::string& text);
    virtual void Started(const std::string& text);
    virtual void Started(int total, const std::string& text);

    // The process's current proxy; a proxy that was current before is deleted.
    static void SetCurrent(MessageProxy* proxy);
    static MessageProxy* Current();

    std::string keyPrefix;
};

// The registration under its other name.
inline void SetMessageProxy(MessageProxy* proxy)
{
    MessageProxy::SetCurrent(proxy);
}
