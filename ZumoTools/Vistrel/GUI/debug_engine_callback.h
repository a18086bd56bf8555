// The bridge from a target's callbacks to its debug engine. Callbacks arrive on whatever thread
// runs the target (the simulation thread in process, the receiver thread of a connection, or the
// GUI thread inside a synchronous call); they become records of a locked queue with one posted
// event (1100) each, and the engine drains the queue on the GUI thread. Callbacks that need an
// answer wait on a one-resource semaphore that the GUI thread releases after answering.
#pragma once

#include "ZumoTools/Vistrel/GUI/connection/connection_lost_callback.h"
#include "debug/zumo/zumo_interface.h"
#include "framework/registry/ca_interface.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <string>

class DebugEngine;

// Output of the application and of the target, collected until the GUI thread takes it.
class StringsFIFO
{
public:
    explicit StringsFIFO(bool lineMode) : lineMode(lineMode) {}
    // Whether the GUI is to be told now.
    bool Append(uint32_t length, const char* data, bool gui);
    QString TakeAll(bool clear);

private:
    bool lineMode;
    QStringList lines;
    QMutex mutex;
    bool lastLineOpen = false;
};

class DebugEngineCallbackInterface : public rezoza::ZumoCallbackObj, public ConnectionLostCallback
{
public:
    explicit DebugEngineCallbackInterface(DebugEngine* engine);
    ~DebugEngineCallbackInterface() override;
    DebugEngineCallbackInterface(const DebugEngineCallbackInterface&) = delete;
    DebugEngineCallbackInterface& operator=(const DebugEngineCallbackInterface&) = delete;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    // The interface ends as with killInterface, and the user is told the connection was lost.
    void connectionLost() override;
    rezoza::ZumoReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                char* response) override;
    rezoza::ZumoReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                      char* response) override;
    void refresh(uint32_t refreshReason) override;

    struct Record
    {
        uint32_t callback;
        uint32_t mode;
        uint32_t bpt;
        void* result;
        void* buffer;
        std::string text;
        bool hasText;
    };
    // false when the queue is empty.
    bool TakeOldest(Record& record);
    // Whether a later run or stop of the target waits in the queue; orError: or an error (a
    // stop to show follows any of the three).
    bool RunOrStopQueued(bool orError = false);
    void PutZumoCallback(uint32_t callback, uint32_t mode, uint32_t bpt, void* result = nullptr,
                         void* buffer = nullptr, const char* text = nullptr);
    void PutZumoCallbackIfNotInQueue(uint32_t callback, uint32_t mode, uint32_t bpt);
    void Output(uint32_t stream, uint32_t length, const char* data);
    void ReportError(const std::string& text);
    QString TakeOutput(uint32_t stream) { return fifos[stream]->TakeAll(true); }
    // Releases a waiting target thread once its answer is written; nothing when no thread
    // holds the resource (the callback came on the GUI thread itself).
    void ReleaseAnswer()
    {
        if (answerSemaphore.available() == 0)
            answerSemaphore.release();
    }
    bool OnMainThread() const { return QThread::currentThread() == mainThread; }
    // Milliseconds of the last run, up to its last mode change other than Run.
    long RunDurationMs() const { return static_cast<long>(runDuration.load() * 1000L / CLOCKS_PER_SEC); }

private:
    // Queues a record and waits until the GUI thread has answered it.
    void QueueAndWait(uint32_t callback, uint32_t mode, uint32_t bpt, void* result, void* buffer, const char* text);

    DebugEngine* engine;
    clock_t runStart = 0;
    // Written on the target's thread at each mode change, read on the GUI thread.
    std::atomic<long> runDuration{0};
    bool inAppliInput = false;
    StringsFIFO* fifos[3];
    std::map<uint32_t, std::pair<std::FILE*, std::string>> openStreams;
    std::deque<Record> queue;
    QMutex queueMutex;
    QSemaphore answerSemaphore{1};
    bool simShutdownSeen = false;
    QThread* mainThread;
    uint32_t lastContinueBpt = 0;
    uint32_t nextStreamId = 3;
    rezoza::CAInterfaceRegistry registry{"DebugEngineCallbackInterface", true};
};
