// The debug engine of one target and its GUI facade. The engine binds to the target's guarded
// component debug interface with an ordered handshake of bypass commands and probes, and keeps
// what the target can do: features, threads, registers, pipeline stages, memory spaces,
// program spaces and parameters. All of it runs on the GUI thread; the target's callbacks reach
// it through the callback object's queue.
#pragma once

#include "ZumoTools/Vistrel/GUI/debug_engine_callback.h"
#include "debug/zumo/zumo_interface.h"
#include "framework/ca_interface.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class BreakpointManager;
class DebugEngineInterface;
class MemorySpaceInfo;
class OrielKernel;
class ProfilingManager;
class RegisterInfo;
class StageInfo;
class TargetInfo;
class QTextStream;
struct cfg_block;
namespace Zumo2Logger {
class ZumoLogger;
}
namespace DebugInfoDB {
class DebugInfoRoot;
}

// Custom events of the engine.
enum DebugEngineEventType {
    EngineEventModeChange = 1002,
    EngineEventRefresh = 1011,
    EngineEventProcessCallbacks = 1100,
    EngineEventInterfaceKilled = 1110
};

class DebugEngine : public QObject, public rezoza::ZumoDisassemblerCB
{
    Q_OBJECT
public:
    DebugEngine(OrielKernel* kernel, const std::string& instanceName);
    ~DebugEngine() override;

    // Binds the engine to its target; throws std::runtime_error when the callbacks cannot be
    // registered. Nothing happens for a target that belongs to no target list.
    void LoadModel(TargetInfo* target);
    // Binds to target, or with null drops the target state.
    void SetZumo(rezoza::Zumo* target);
    // The next GUI facade of this engine (it registers itself with the kernel).
    DebugEngineInterface* CreateInterface();
    void RemoveInterface(DebugEngineInterface* engineInterface);
    bool IsQelCore() const;
    bool HasTargetInterface() const { return zumo != nullptr; }
    void UpdateProfilingFiles();

    // false for an empty or missing file or an engine without target interface.
    bool LoadApplication(const QString& file, bool debugInfoOnly, bool siblingCores, bool keepSiblingPC);
    // 4 not ready, 8 the remote target's application was loaded, 0 it names none.
    int AdoptRemoteApplication();
    void ReportStatistics();
    // Switches the core on or off through its halt register; false without one.
    bool SetCoreClocked(bool clocked);

    // The model information text, the loaded application's text, this target's block of a
    // session file and the run-time parameters (read from and written to the target).
    void BuildModelInfoText();
    QString GetLoadedApplicationInfo() const;
    bool WriteSessionEntry(QTextStream& out, uint32_t indent);
    bool ReadSessionEntry(const cfg_block* block);
    bool ReadModelParameters(bool runTimeOnly);
    bool SetModelParameters();
    static void WarnProfilingOverConnectionOnce();

    // The target's own state saved to and restored from a file (sessions keep its name).
    bool CanSaveRestoreState() const;
    bool SaveState(const QString& file);
    bool RestoreState(const QString& file);

    // Registers and pipeline stages.
    void InitRegInfo();
    void ClearRegInfo();
    void UpdateRegValuesIfNecessary();
    void InitPipelineStageInfo();
    RegisterInfo* FindRegisterInfo(uint32_t regNumber) const;
    // The first register of that name in any group, or null.
    RegisterInfo* FindRegisterInfoByName(const std::string& name) const;
    // Register values, the current thread and per-thread pc marks are read afresh next time.
    void InvalidateTargetCaches();
    int GetCurrentThread() const { return 0; }
    bool IsProfilingSupported() const { return features.fProfilingAvailable != 0 && !connectedToSimulation; }

    // Callback slots, called on the GUI thread.
    virtual void AppInput(uint32_t stream, uint32_t count, uint32_t* actualCount, char* buffer);
    virtual void CallBackModeChange(uint32_t mode, uint32_t bpt);
    virtual void CycleTick() {}
    virtual void KillInterface();
    virtual void SimShutdown();
    virtual void Bypass(rezoza::ZumoReturn_t* result, uint32_t length, const char* command, uint32_t max,
                        char* answer);
    virtual void LookupSymbol(rezoza::ZumoReturn_t* result, uint32_t length, const char* symbol, uint32_t max,
                              char* answer);
    virtual void Refresh(uint32_t argument);
    // Whether the logical breakpoint of a physical one lets execution go on; any thread.
    bool ContinuesAfterBreakpoint(uint32_t bpt) const;
    static const char* ModeName(uint32_t mode);

    // rezoza::ZumoDisassemblerCB
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void ReceiveModeName(uint32_t mode, const char* name) override;
    void ReceiveSourceReference(rezoza::ZumoLocation_t, const char*, uint32_t) override {}
    void ReceiveDisassembly(rezoza::ZumoLocation_t address, const char* opcodes, const char* disassembly) override;

    // Sends a bypass command; the answer holds something when the status is OK and its first
    // byte is not zero.
    rezoza::ZumoReturn_t SendBypass(const std::string& command, uint32_t capacity, char* answer,
                                    uint32_t length = 0);

    OrielKernel* kernel;
    QString instanceName;
    std::string targetName;
    QString modelFile;
    QString modelDirectory;
    bool connected;          // reached through a running simulation
    bool connectedToSimulation;
    bool applicationLoaded = false;
    QString applicationFile; // absolute
    QString debugInfoFile;   // the file the debug information came from, when it is not the application
    QString modelInfoText;
    TargetInfo* targetInfo = nullptr;
    QList<QPointer<DebugEngineInterface>> interfaces;
    int interfaceCounter = 0;

    // What the binding found out.
    rezoza::Zumo* zumo = nullptr; // the guard (or the call logger around it); not owned
    Zumo2Logger::ZumoLogger* callLogger = nullptr;
    rezoza::ZumoProfiling* profiling = nullptr;
    rezoza::ZumoTargetFeatures_t features;
    std::string featuresText;
    bool resourceProfiling = false, applicationProfiling = false, instructionProfiling = false,
         pipelineProfiling = false;
    bool executionFrequencyAvailable = false;
    bool veskarGenerated = false;
    std::string loadFileExtension;
    bool oldStyleBptConditions = false;
    bool modelSupportsProgramRangeBreakpoints = false;
    uint32_t disassemblyAddressShift = 0;
    bool stepBackSupported = false, saveRestoreSupported = false, stepBackEnabled = false;
    bool hasCurrentThread = false;
    std::string framePointer;
    std::string profilingResultsDirectory;
    std::vector<std::pair<std::string, std::string>> threads; // name, register prefix
    std::vector<uint64_t> threadPc;
    std::vector<bool> threadPcValid;
    int32_t threadNrToRegisterIdFactor = 0;
    std::vector<std::pair<uint32_t, std::string>> disassemblyModeNames;
    std::vector<std::string> disassemblyLines;
    std::map<std::string, uint32_t> parameterIds;
    std::vector<rezoza::ZumoParameterInfo_t> parameterInfos;
    bool simIsRunning = false, highlevelSimIsRunning = false;

    // Registers.
    std::vector<rezoza::ZumoRegGroup_t> registerGroups;
    std::vector<std::vector<rezoza::ZumoRegInfo_t>> registerDescriptions;
    std::map<uint32_t, RegisterInfo*> registerMap;
    std::vector<rezoza::ZumoReg_t> registerValues;
    bool registerValuesValid = false;
    bool pcRegisterKnown = false;
    RegisterInfo* linkRegister = nullptr;
    RegisterInfo* statusRegister = nullptr;
    int32_t pcMemSpaceRegister = -1, stackMemSpaceId = -1, stackMemSpaceRegister = -1, haltRegister = -1;
    std::vector<StageInfo*> stages;

    // Memory spaces.
    std::vector<rezoza::ZumoMemSpaceInfo_t> memorySpaceRecords;
    std::vector<MemorySpaceInfo*> memorySpaces;
    std::vector<std::string> programSpaceNames;
    std::map<uint32_t, uint32_t> programSpaceToId, idToProgramSpace;

    std::unique_ptr<ProfilingManager> profilingManager;
    std::unique_ptr<BreakpointManager> breakpointManager; // made anew by every binding
    // The application's debug information, and the extended line table made from it.
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> debugInfoDB, extDebugInfoDB;
    DebugEngineCallbackInterface callbacks{this};
    bool killed = false;       // the target said its interface is gone
    bool killEventSent = false;
    bool destroying = false;

signals:
    void SignalOutput(const QString& msg);
    void SignalMessage(const QString& msg);
    void SignalShowBreakpoint(uint32_t bptNum);
    void SignalAppInput(uint32_t count, uint32_t* actualCount, char* buffer);

protected:
    void customEvent(QEvent* event) override;

private:
    void InitThreads();
    void SetDefaultThreads();
    void InitExtendedTargetFeatures();
    void InitMemorySpaces();
    void ReleaseMemorySpaces();
    void InitProgramSpaces();
    void DetectSupportedBreakpointTriggerType(int kind, int trigger, const char* token);
    void ProbeFormalConditions();
    void ReadParameterList();
    void Disconnect();
    void ProcessQueuedCallbacks();
    void HandleOutput(uint32_t stream);

    rezoza::CAInterfaceRegistry registry_{"DebugEngine", true};
};

class DebugEngineInterface : public QObject
{
    Q_OBJECT
public:
    explicit DebugEngineInterface(DebugEngine* engine);
    DebugEngine* Engine() const { return engine; }
    void ClearEngine() { engine = nullptr; }

    // Starts the target; the run ends with the target's next stop.
    void Run();
    // Runs the target for that many cycles.
    void StepNCycles(uint64_t cycles, bool flag);

signals:
    void SignalPromptLoadApplication();
    void SignalUnloadTarget();
    void SignalOutput(const QString& msg);
    void SignalMessage(const QString& msg);
    void SignalShowBreakpoint(uint32_t bptNum);
    void SignalAppInput(uint32_t count, uint32_t* actualCount, char* buffer);

private:
    QPointer<DebugEngine> engine;
};
