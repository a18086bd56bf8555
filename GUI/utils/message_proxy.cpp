/*
 * Supplies do-nothing defaults for progress and message reports, and owns the one process-wide
 * proxy that reports can go to.
 */
#include "GUI/utils/message_proxy.h"

namespace {
MessageProxy* currentProxy = nullptr;
}

MessageProxy::MessageProxy(const char* prefix) : keyPrefix(prefix ? prefix : "") {}

MessageProxy::~MessageProxy()
{
    if (currentProxy == this)
        currentProxy = nullptr;
}

bool MessageProxy::PlainText(const std::string&) { return true; }
bool MessageProxy::Info(const std::string&) { return true; }
bool MessageProxy::Warning(const std::string&) { return true; }
bool MessageProxy::Error(const std::string&) { return true; }
bool MessageProxy::Progress(int) { return true; }
bool MessageProxy::ProgressIncrement(int) { return true; }
void MessageProxy::Finished(const std::string&) {}
void MessageProxy::Started(const std::string&) {}
void MessageProxy::Started(int, const std::string& text) { Started(text); }

void MessageProxy::SetCurrent(MessageProxy* proxy)
{
    // The new proxy is stored before the old one is deleted, so the old destructor no longer finds
    // itself current and leaves the new pointer alone. Setting the same proxy again deletes
    // nothing.
    MessageProxy* old = currentProxy;
    currentProxy = proxy;
    if (old && old != proxy)
        delete old;
}

MessageProxy* MessageProxy::Current() { return currentProxy; }
