#include "ZumoTools/Vistrel/GUI/debug_engine_callback.h"

#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <cstring>

using namespace rezoza;

namespace {

bool withGui()
{
    return theOrielKernel && theOrielKernel->guiMode;
}

const char* threadName(const DebugEngineCallbackInterface* cb)
{
    return cb->OnMainThread() ? "main" : "sim";
}

} // namespace

// ---- StringsFIFO -----------------------------------------------------------------------------

bool StringsFIFO::Append(uint32_t length, const char* data, bool gui)
{
    QMutexLocker lock(&mutex);
    const QString s = QString::fromLatin1(data, static_cast<int>(length));
    bool tell = false;
    if (lineMode && length == 1) {
        if (!lines.isEmpty() && !lines.last().isEmpty() && lastLineOpen) {
            lines.last() += s;
            if (s == "\n") {
                lastLineOpen = false;
                tell = true;
            }
        } else {
            lines.append(s);
            lastLineOpen = true;
        }
    } else if (length != 0) {
        if (lineMode && lastLineOpen && !lines.isEmpty() && !lines.last().isEmpty())
            lastLineOpen = false;
        lines.append(s);
        tell = !lineMode || s.endsWith('\n');
    }
    return gui ? tell : true;
}

QString StringsFIFO::TakeAll(bool clear)
{
    QMutexLocker lock(&mutex);
    QString all = lines.join(QString());
    if (clear) {
        lines.clear();
        lastLineOpen = false;
    }
    return all;
}

// ---- DebugEngineCallbackInterface ------------------------------------------------------------

DebugEngineCallbackInterface::DebugEngineCallbackInterface(DebugEngine* e)
    : engine(e), fifos{new StringsFIFO(true), new StringsFIFO(false), new StringsFIFO(false)},
      mainThread(QThread::currentThread())
{
    registry.registerInterface(ZumoCallbackObj::IFNAME(), 0, static_cast<ZumoCallbackObj*>(this));
    registry.registerInterface(ConnectionLostCallback::IFNAME(), 0, static_cast<ConnectionLostCallback*>(this));
}

DebugEngineCallbackInterface::~DebugEngineCallbackInterface()
{
    for (auto& s : openStreams)
        std::fclose(s.second.first);
    openStreams.clear();
    for (StringsFIFO* f : fifos)
        delete f;
    answerSemaphore.release();
}

CAInterface* DebugEngineCallbackInterface::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry.ObtainInterface(ifName, minRev, actualRev);
}

void DebugEngineCallbackInterface::PutZumoCallback(uint32_t callback, uint32_t mode, uint32_t bpt, void* result,
                                                   void* buffer, const char* text)
{
    if (engine->killed) {
        qWarning("IsInterfaceKilled");
        return;
    }
    {
        QMutexLocker lock(&queueMutex);
        queue.push_back(Record{callback, mode, bpt, result, buffer, text ? std::string(text) : std::string(),
                               text != nullptr});
    }
    if (VerboseMessages::IsEnabled("Debug"))
        VerboseMessages::Message("Debug",
                                 "DebugEngineCallbackInterface::PutZumoCallback(callback=%d, mode=%d, bpt=%d): "
                                 "QApplication::postEvent(debugEngine, new QCustomEvent(EventProcessZumoCallbacks));",
                                 static_cast<int>(callback), static_cast<int>(mode), static_cast<int>(bpt));
    QCoreApplication::postEvent(engine, new QEvent(static_cast<QEvent::Type>(EngineEventProcessCallbacks)));
}

void DebugEngineCallbackInterface::PutZumoCallbackIfNotInQueue(uint32_t callback, uint32_t mode, uint32_t bpt)
{
    if (engine->killed)
        return;
    {
        QMutexLocker lock(&queueMutex);
        for (const Record& r : queue)
            if (r.callback == callback && r.mode == mode && r.bpt == bpt)
                return;
        queue.push_back(Record{callback, mode, bpt, nullptr, nullptr, std::string(), false});
    }
    QCoreApplication::postEvent(engine, new QEvent(static_cast<QEvent::Type>(EngineEventProcessCallbacks)));
}

bool DebugEngineCallbackInterface::TakeOldest(Record& record)
{
    QMutexLocker lock(&queueMutex);
    if (queue.empty())
        return false;
    record = std::move(queue.front());
    queue.pop_front();
    return true;
}

bool DebugEngineCallbackInterface::RunOrStopQueued(bool orError)
{
    QMutexLocker lock(&queueMutex);
    for (const Record& r : queue)
        if (r.callback == 5 && (r.mode == ZUMO_EXECMODE_Run || r.mode == ZUMO_EXECMODE_Stop
                                || (orError && r.mode == ZUMO_EXECMODE_Error)))
            return true;
    return false;
}

void DebugEngineCallbackInterface::QueueAndWait(uint32_t callback, uint32_t mode, uint32_t bpt, void* result,
                                                void* buffer, const char* text)
{
    answerSemaphore.acquire();
    PutZumoCallback(callback, mode, bpt, result, buffer, text);
    if (engine->killed) {
        answerSemaphore.release();
        return;
    }
    answerSemaphore.acquire();
    answerSemaphore.release();
}

void DebugEngineCallbackInterface::Output(uint32_t stream, uint32_t length, const char* data)
{
    if (stream > 2)
        return;
    OrielKernel* kernel = theOrielKernel;
    if (withGui() && !(kernel && kernel->stdoutToStdout)) {
        if (fifos[stream]->Append(length, data, true))
            PutZumoCallbackIfNotInQueue(4, stream, 0);
        return;
    }
    if (kernel && kernel->stdoutToFile) {
        kernel->WriteApplicationOutput(std::string(data, strnlen(data, length)));
        return;
    }
    std::fwrite(data, 1, length, stdout);
    std::fflush(stdout);
}

void DebugEngineCallbackInterface::ReportError(const std::string& text)
{
    const std::string line = "<font color=red><b>Error:</b></font> " + text;
    Output(0, static_cast<uint32_t>(line.size()), line.c_str());
}

uint32_t DebugEngineCallbackInterface::appliOpen(const char* name, const char* mode)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback appliOpen(filename=%s, mode=%s) called from %s thread.",
                                 name ? name : "(NULL)", mode ? mode : "(NULL)", threadName(this));
    if (!name || !*name) {
        ReportError("appliOpen callback: file name argument is NULL or empty");
        return 0;
    }
    if (!mode || !*mode) {
        ReportError("appliOpen callback: mode argument is NULL or empty");
        return 0;
    }
    for (const auto& s : openStreams)
        if (s.second.second == name) {
            ReportError(std::string("appliOpen callback: file '") + name + "' is already open");
            return 0;
        }
    std::FILE* f = std::fopen(name, mode);
    if (!f) {
        ReportError(std::string("appliOpen callback: cannot open file '") + name + "'");
        return 0;
    }
    const uint32_t id = nextStreamId++;
    openStreams[id] = {f, name};
    return id;
}

void DebugEngineCallbackInterface::appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback appliInput(streamId=%u, maxCount=%u) called from %s thread.", stream,
                                 count, threadName(this));
    if (engine->killed)
        return;
    if (actual)
        *actual = 0;
    if (count == 0)
        return;
    if (!buffer) {
        ReportError("appliInput callback: buffer is NULL");
        return;
    }
    inAppliInput = true;
    if (stream == 0) {
        uint32_t got = 0;
        if (OnMainThread()) {
            VerboseMessages::Message("ZUMO", "Callback appliInput() is called from main thread");
            engine->AppInput(0, count, &got, buffer);
        } else {
            PutZumoCallbackIfNotInQueue(4, 1, 0);
            PutZumoCallbackIfNotInQueue(4, 2, 0);
            QueueAndWait(1, 0, count, &got, buffer, nullptr);
        }
        if (actual)
            *actual = got;
    } else {
        auto s = openStreams.find(stream);
        if (s == openStreams.end()) {
            char text[80];
            std::snprintf(text, sizeof text, "appliInput callback: stream '0x%X' is not opened", stream);
            ReportError(text);
        } else {
            const size_t got = std::fread(buffer, 1, count, s->second.first);
            if (got < count && !std::feof(s->second.first)) {
                char text[1200];
                std::snprintf(text, sizeof text, "appliInput callback: error reading file '%s', stream '0x%X'",
                              s->second.second.c_str(), stream);
                ReportError(text);
            }
            if (actual)
                *actual = static_cast<uint32_t>(got);
        }
    }
    inAppliInput = false;
}

void DebugEngineCallbackInterface::appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* data)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback appliOutput(streamId=%u, maxCount=%u) called from %s thread.",
                                 stream, count, threadName(this));
    if (actual)
        *actual = 0;
    if (!data) {
        ReportError("appliOutput callback: buffer is NULL");
        return;
    }
    if (stream == 0) {
        ReportError("appliOutput callback: wrong stream id '0'");
        return;
    }
    if (stream <= 2) {
        const uint32_t n = static_cast<uint32_t>(strnlen(data, count));
        if (n)
            Output(stream, n, data);
        if (actual)
            *actual = n;
        return;
    }
    auto s = openStreams.find(stream);
    if (s == openStreams.end()) {
        char text[80];
        std::snprintf(text, sizeof text, "appliOutput callback: stream '0x%X' is not opened", stream);
        ReportError(text);
        return;
    }
    if (count == 0)
        return;
    const size_t written = std::fwrite(data, 1, count, s->second.first);
    if (written < count) {
        char text[1200];
        std::snprintf(text, sizeof text, "appliOutput callback: error write to file '%s', stream '0x%X'",
                      s->second.second.c_str(), stream);
        ReportError(text);
    }
    if (actual)
        *actual = static_cast<uint32_t>(written);
}

uint32_t DebugEngineCallbackInterface::appliClose(uint32_t stream)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback appliClose(streamId=%u) called from %s thread.", stream,
                                 threadName(this));
    char text[80];
    if (stream <= 2) {
        std::snprintf(text, sizeof text, "appliClose callback: wrong stream id '0x%X'", stream);
        ReportError(text);
        return 0xFFFFFFFFu;
    }
    auto s = openStreams.find(stream);
    if (s == openStreams.end()) {
        std::snprintf(text, sizeof text, "appliClose callback: stream '0x%X' is not opened", stream);
        ReportError(text);
        return 0xFFFFFFFFu;
    }
    const int result = std::fclose(s->second.first);
    openStreams.erase(s);
    return static_cast<uint32_t>(result);
}

void DebugEngineCallbackInterface::doString(const char* text)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback doString(\"%s\") called from %s thread.", text ? text : "(NULL)",
                                 threadName(this));
    if (text && *text)
        Output(0, static_cast<uint32_t>(std::strlen(text)), text);
}

void DebugEngineCallbackInterface::modeChange(uint32_t mode, uint32_t bpt)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback modeChange(%s,%d) called from %s thread.",
                                 DebugEngine::ModeName(mode), static_cast<int>(bpt), threadName(this));
    if (mode == ZUMO_EXECMODE_Bpt) {
        if (engine->ContinuesAfterBreakpoint(bpt)) {
            if (bpt == lastContinueBpt)
                return;
            lastContinueBpt = bpt;
        }
        runDuration = static_cast<long>(clock() - runStart);
    } else {
        lastContinueBpt = 0;
        if (mode == ZUMO_EXECMODE_Run) {
            runDuration = 0;
            runStart = clock();
        } else {
            if (mode == ZUMO_SIM_SHUTDOWN)
                simShutdownSeen = true;
            runDuration = static_cast<long>(clock() - runStart);
        }
    }
    {
        QMutexLocker lock(&queueMutex);
        if (!queue.empty() && queue.back().callback == 5 && queue.back().mode == ZUMO_EXECMODE_ResetDone)
            return;
    }
    PutZumoCallback(5, mode, bpt);
}

void DebugEngineCallbackInterface::reset(uint32_t level)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback reset(%d) called from %s thread.", static_cast<int>(level),
                                 threadName(this));
    PutZumoCallback(5, ZUMO_EXECMODE_ResetDone, 0);
}

void DebugEngineCallbackInterface::cycleTick()
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback cycleTick() called from %s thread.", threadName(this));
    PutZumoCallbackIfNotInQueue(7, 0, 0);
}

void DebugEngineCallbackInterface::killInterface()
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback killInterface() called from %s thread.", threadName(this));
    if (simShutdownSeen) {
        engine->killed = true;
        return;
    }
    if (engine->killed) {
        qWarning("DebugEngineCallbackInterface::killInterface(void): ignored because killInterface was received before");
        return;
    }
    engine->killed = true;
    {
        QMutexLocker lock(&queueMutex);
        queue.clear();
    }
    QCoreApplication::postEvent(engine, new QEvent(static_cast<QEvent::Type>(EngineEventInterfaceKilled)));
}

void DebugEngineCallbackInterface::connectionLost()
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Connection to the target lost (%s thread).", threadName(this));
    if (!engine->killed)
        engine->connectionLost = true;
    killInterface();
}

ZumoReturn_t DebugEngineCallbackInterface::bypass(uint32_t length, const char* command, uint32_t max, char* response)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback bypass(\"%s\")", command ? command : "(NULL)");
    ZumoReturn_t answer = ZUMO_STATUS_TargetNotResponding;
    if (command && std::strncmp(command, "GetModelPath", std::min<uint32_t>(length, 12)) == 0 && length > 0) {
        const QByteArray directory = engine->modelDirectory.toLocal8Bit();
        if (response && max)
            std::strncpy(response, directory.constData(), max);
        return ZUMO_STATUS_OK;
    }
    if (engine->killed || !command)
        return ZUMO_STATUS_TargetNotResponding;
    const bool isRefresh = (length == 7 || length == 8) && std::strncmp(command, "refresh", 7) == 0
                           && (length == 7 || command[7] == '\0');
    if (OnMainThread()) {
        if (isRefresh)
            return ZUMO_STATUS_TargetNotResponding;
        engine->Bypass(&answer, length, command, max, response);
        return answer;
    }
    if (isRefresh) {
        PutZumoCallback(9, length, max, nullptr, nullptr, command);
        return ZUMO_STATUS_OK;
    }
    QueueAndWait(9, length, max, &answer, response, std::string(command, strnlen(command, length)).c_str());
    return answer;
}

ZumoReturn_t DebugEngineCallbackInterface::lookupSymbol(uint32_t length, const char* symbol, uint32_t max,
                                                        char* response)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback lookupSymbol(\"%s\") called from %s thread.",
                                 symbol ? symbol : "(NULL)", threadName(this));
    ZumoReturn_t answer = ZUMO_STATUS_TargetNotResponding;
    if (engine->killed)
        return answer;
    if (OnMainThread()) {
        engine->LookupSymbol(&answer, length, symbol, max, response);
        return answer;
    }
    QueueAndWait(10, length, max, &answer, response, symbol ? std::string(symbol, strnlen(symbol, length)).c_str() : "");
    return answer;
}

void DebugEngineCallbackInterface::refresh(uint32_t argument)
{
    if (vistrel::zumoTrace)
        VerboseMessages::Message("ZUMO", "Callback refresh(%u) called from %s thread.", argument, threadName(this));
    {
        QMutexLocker lock(&queueMutex);
        if (!queue.empty() && queue.back().callback == 13)
            return;
    }
    PutZumoCallback(13, argument, 0);
}
