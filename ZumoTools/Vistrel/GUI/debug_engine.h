// The debug engine of one target and its GUI facade. The engine binds to the target's guarded
// component debug interface with an ordered handshake of bypass commands and probes, and keeps
// what the target can do: features, threads, registers, pipeline stages, memory spaces,
// program spaces and parameters. All of it runs on the GUI thread; the target's callbacks reach
// it through the callback object's queue.
#pragma once

#include "ZumoTools/Vistrel/GUI/call_stack.h"
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/debug_engine_callback.h"
#include "ZumoTools/Vistrel/GUI/dwarf_debug_interface.h"
#include "ZumoTools/Vistrel/GUI/target_read_cache.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "debug/zumo/zumo_interface.h"
#include "framework/registry/ca_interface.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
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
class SrcFileManager;
class StageInfo;
class WatchElement;
class RegisterWatchElement;
class PipelineWatchElement;
class TargetInfo;
class QTextStream;
struct cfg_block;
namespace Zumo2Logger {
class ZumoLogger;
}
namespace DebugInfoDB {
class DebugInfoRoot;
}
class EvaluationContext;

namespace ExpressionEvaluator {
class Evaluator;
class Expression;
}

// Custom events of the engine.
enum DebugEngineEventType {
    EngineEventModeChange = 1002,
    EngineEventRefresh = 1011,
    EngineEventProcessCallbacks = 1100,
    EngineEventInterfaceKilled = 1110
};

// A mode change of the target, handled by the engine's second, view-level step.
class ModeChangeEvent : public QEvent
{
public:
    ModeChangeEvent(uint32_t mode, uint32_t bpt)
        : QEvent(static_cast<QEvent::Type>(EngineEventModeChange)), mode(mode), bpt(bpt)
    {
    }
    uint32_t mode, bpt;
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

    // false for an empty or missing file or an engine without target interface. siblingCores:
    // the debug information goes to the sibling cores of a cluster too; preloaded: the target
    // already holds the image, so the siblings keep their pc.
    bool LoadApplication(const QString& file, bool debugInfoOnly, bool siblingCores, bool preloaded);
    // 4 not ready, 8 the remote target's application was loaded, 0 it names none.
    int AdoptRemoteApplication() { return LoadPreloadedApplicationDebugInfo(); }

    // Application loading and debug information (debug_engine_application.cpp).
    bool LoadAppDebugInfoAndSetPC(const QString& file, bool keepPC);
    // 8 the debug information of the target's own application was loaded, 0 the target names
    // none, 4 no target, no target info or no known pc register.
    int LoadPreloadedApplicationDebugInfo();
    void InitDebugInfo(const QString& file);
    void SetPCToApplicationEntryPoint();
    // Raw memory images: the result codes of the two operations.
    enum MemoryFileResult {
        MemoryFileLoaded = 0,
        MemoryFileStored = 1,
        MemoryFileTooShort = 2,
        MemoryFileCannotOpen = 3,
        MemoryFileNoSpace = 4,
        MemoryFileFirstOutside = 5,
        MemoryFileLastOutside = 6,
        MemoryFileWriteFailed = 7
    };
    int LoadMemoryFromFile(const QString& file, bool hexText, uint32_t spaceId, uint64_t first, uint64_t last);
    int StoreMemoryToFile(const QString& file, bool hexText, uint32_t spaceId, uint64_t first, uint64_t last);
    // The first main-function name the function table knows, or empty.
    std::string FindMainFunction() const;

    // Run control and stepping (debug_engine_run_control.cpp). Each command becomes states on
    // the state stack; the target's mode changes advance, complete or suspend the top one.
    struct RunState {
        enum Kind : uint32_t {
            STOP = 0,
            RUN = 1,
            RUN_TO = 2,
            LOAD_AND_RUN_TO = 3,
            SOURCE_STEP_OVER = 4,
            N_INST_STEP = 5,
            INST_STEP_OVER = 6,
            INST_STEP_OUT = 7,
            N_CYCLE_STEP = 8,
            STEP_BACK = 9,
            RESET = 10,
            RELOAD_APPLICATION = 11,
            PAUSE = 12,
            BEGIN = 13,
            END = 14,
            NONE = 15
        };
        explicit RunState(uint32_t k) : kind(k) {}
        uint32_t kind;
        uint64_t count = 0;       // instructions, cycles or steps still to do
        uint64_t target = 0;      // instruction or cycle count at which an N-step is complete
        uint64_t startPc = 0;
        uint64_t savedReturn = 0;
        int32_t bptRow = -1;      // the state's temporary breakpoint
        int32_t depth = 0;        // call-stack frames when a source step over started; of a run
                                  // to a return address, the frames of the caller it returns to
                                  // (0: any frame)
        bool hit = false;         // the state's own breakpoint was reported hit
        bool suspended = false;   // stopped for another reason (a user breakpoint, say)
        QPointer<DebugEngineInterface> view;
        std::vector<std::pair<uint64_t, uint64_t>> ranges; // (start, size) of other source lines
        // A source step: into calls or over them, and the line it steps from (the file's index
        // and the line number).
        bool into = false;
        uint16_t file = 0;
        uint32_t line = 0;
    };
    void Run();
    void Stop();
    void Pause();
    void Continue();
    void Reset();
    void HardReset();
    void GotoMain();
    void RunToAddress(uint64_t address);
    void RunToSourceLine(const QString& file, uint32_t line);
    void InstStep();
    void StepNInstructions(uint64_t n);
    void CycleStep();
    void StepNCycles(uint64_t n, bool completeAfterInterruption);
    void InstStepOver(DebugEngineInterface* view);
    void InstStepOut(DebugEngineInterface* view);
    void StepBack();
    void StepBackN(uint64_t n);
    void SourceStep(DebugEngineInterface* view);
    void SourceStepOver(DebugEngineInterface* view);
    void SourceStepOut(DebugEngineInterface* view);
    void StartTopState();
    void HighlevelModeChange(uint32_t mode, uint32_t bpt);
    void HighlevelSetSimStopped(bool stopped);
    void UpdateViews(bool allViews);
    void ClearProfilingCache() { executionCounts.clear(); }
    void EmitSignalMessage(const QString& text);
    // -1 when unknown.
    uint64_t GetReturnAddress(DebugEngineInterface* view);
    std::string GetRegisterName(uint32_t regNumber) const;
    uint32_t TopStateKind() const { return stateStack.empty() ? RunState::NONE : stateStack.back()->kind; }
    size_t StateCount() const { return stateStack.size(); }
    const RunState* TopState() const { return stateStack.empty() ? nullptr : stateStack.back().get(); }
    // The (start, size) ranges of the code of every other source line than the one at pc.
    std::vector<std::pair<uint64_t, uint64_t>> SourceStepRanges(uint64_t pc);
    // Where a source step stops to look again: outside the row at pc (or, when nextInstruction,
    // at the next instruction) and outside code without line information.
    std::vector<std::pair<uint64_t, uint64_t>> RowStepRanges(uint64_t pc, bool nextInstruction);
    void StartSourceStep(DebugEngineInterface* view, bool into, int32_t depth, uint64_t startPc);
    // Source breakpoints of the loaded application whose files it does not refer to go.
    void ReconcileSourceBreakpoints();

    // The read caches in front of the targets bound so far, the last one current. Earlier ones
    // are kept, detached, for whatever still holds them; declared before everything that may
    // call the target while it is destroyed.
    std::vector<std::unique_ptr<TargetReadCache>> readCaches;
    std::deque<std::unique_ptr<RunState>> stateStack;
    int processingSimStopped = 0;
    // Set while a restored state is shown as a stop: that stop is no end of a batch run.
    bool showingRestoredState = false;
    uint32_t instStepMethod = 0;
    // A step of many instructions taken one at a time is one command to the views: they hear
    // of its run once and of its end, and of a stop between at most every progressReportMs.
    int progressReportMs = 100;
    bool stepRunReported = false;
    // Set from that run until the step shows its end (or a pause): the other cores hold back.
    bool stepHoldsSiblings = false;
    QElapsedTimer stepReportClock;
    // A core of the same simulation runs and stops with each of those instructions: what it
    // reports meanwhile waits, the last mode only, until that step shows a stop.
    bool modeHeldBack = false;
    uint32_t heldMode = 0, heldBpt = 0;
    bool stepBackPossible = false;
    uint32_t lastHighlevelMode = 0xFFFFFFFFu;
    uint64_t breakpointInstructionCount = 0;
    uint64_t previousCycleCount = 0, previousInstructionCount = 0, cycleTotal = 0, instructionTotal = 0;
    uint64_t profilingMaxFrequency = 0;
    QString messageText;

    QString reloadApplicationFile; // loaded again after a reset
    QString lastLoadedFile;        // whose debug information was read last
    // The file the debug information came from, when it is not the application, and its parts.
    QString debugInfoFile, debugInfoDirectory, debugInfoBaseName;
    // The file, size and time of the image whose debug information is loaded: the same image
    // is not read again (every core of a cluster is offered it, some more than once).
    QString debugInfoStamp;
    bool hasMain = false;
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

    // The target's own state saved to and restored from a file (sessions keep its name).
    bool CanSaveRestoreState() const;
    // Each is false with the target's answer in reason (when given) if it could not save or
    // restore the file.
    bool SaveState(const QString& file, QString* reason = nullptr);
    bool RestoreState(const QString& file, QString* reason = nullptr);

    // Registers and pipeline stages.
    void InitRegInfo();
    void ClearRegInfo();
    void UpdateRegValuesIfNecessary();
    void InitPipelineStageInfo();
    RegisterInfo* FindRegisterInfo(uint32_t regNumber) const;
    // The engine's own value rows: one per register, in register-number order, then one per field
    // register of every stage that has any. Made at binding, gone with the registers.
    void CreateStateWatchElements();
    void ClearStateWatchElements();
    RegisterWatchElement* FindRegisterWatchElement(uint32_t regNumber) const;
    PipelineWatchElement* FindPipelineWatchElement(uint32_t registerId) const;
    // The engine keeps the element up to date with its own and deletes it with them.
    void AddWatchElement(WatchElement* element) { stateWatchElements.push_back(element); }
    BreakpointManager* GetBreakpointManager() const { return breakpointManager.get(); }
    // The first register of that name in any group, or null.
    RegisterInfo* FindRegisterInfoByName(const std::string& name) const;
    // Register values, the current thread and per-thread pc marks are read afresh next time.
    void InvalidateTargetCaches();
    // The target runs (from the user's run command to its stop).
    bool IsSimRunning() const { return highlevelSimIsRunning; }
    bool IsProfilingSupported() const;
    bool IsApplicationProfilingSupported() const;
    bool IsInstructionProfilingSupported() const;
    bool IsProfilingEnabled() const;
    // Prints, once per program run, that a remote simulation does not pass profiling on.
    static void WarnProfilingOverConnectionOnce();

    // ---- what the views read through their facades ----
    // One line of a disassembly: state 0 valid, 3 out of order.
    struct DisassemblyLine {
        uint64_t address = 0;
        std::string disassembly, opcodes;
        uint64_t endAddress = ~0ull;
        int32_t value = -1;
        int32_t state = 0;
    };
    // The pc of a hardware thread (-1: the current one), read alone when the register cache is
    // stale and kept per thread until the target state changes.
    uint64_t GetPC(int thread);
    int GetCurrentThread();
    uint64_t GetInstructionCount(bool* valid);
    uint64_t GetCycleCount(bool* valid);
    // Run control's count: the one read since the target last moved, when there is one, else a
    // read. The views' reads above always ask the target.
    uint64_t CountAtStop(bool cycles, bool* valid);
    rezoza::ZumoReturn_t getDisassembly(uint64_t address, uint32_t spaceId, uint32_t mode, std::string* opcodes,
                                        std::string* disassembly, uint64_t* nextAddress);
    rezoza::ZumoReturn_t DisassembleLines(uint64_t address, uint32_t spaceId, uint32_t mode, uint32_t count,
                                          uint64_t* nextAddress, std::vector<DisassemblyLine>* lines);
    uint32_t GetDisassemblyCurrentMode();
    // The target's disassembly address shift: extended addresses are real ones shifted left by it.
    uint32_t DisassemblyAddressShift() const { return disassemblyAddressShift; }
    std::vector<std::string> GetDisassemblyModeNames() const;
    uint64_t GetInstructionExecutionCount(uint64_t address, bool* valid);
    bool HasTarget() const { return zumo != nullptr; }
    bool ExecutesSoftware() const;
    bool IsCoreHalted();
    size_t GetNumMemorySpaces() const { return memorySpaces.size(); }
    MemorySpaceInfo* GetMemorySpace(size_t index) const;
    MemorySpaceInfo* FindMemorySpace(uint32_t spaceId) const;
    // A view's variables at pc, through that view's own variable engine (its frame, its thread).
    void GetLocalVariables(DebugEngineInterface* view, VariableList& out, bool qoTypeNames, uint64_t pc);
    void GetGlobalVariables(DebugEngineInterface* view, VariableList& out, bool qoTypeNames, uint64_t pc);
    // The variable, member or enumerator an access path such as s.a->b names.
    void ExpandVariable(DebugEngineInterface* view, VariableRef& out, bool qoTypeNames, uint64_t pc,
                        const std::string& path);
    // A watch expression parsed into a tree the caller owns, an error tree (ErrorExpression)
    // for text that does not parse, or null for an empty text.
    ExpressionEvaluator::Expression* ParseExpression(const std::string& text);
    // The text of a parsed expression's value as the view sees the target, in a display format
    // (0 default, 2, 8, 10, -10, 14, 16); every failure is a text as well.
    std::string EvaluateExpressionText(ExpressionEvaluator::Expression* expression, DebugEngineInterface* view,
                                       int32_t format);
    std::string GetMemorySpaceName(uint32_t spaceId) const;
    uint32_t GetPCMemorySpace();
    uint32_t GetProgramMemorySpaceId(uint32_t index) const;
    size_t GetNumProgramMemorySpaces() const { return programSpaceToId.size(); }
    uint32_t GetPCProgramMemorySpaceIndex();
    uint64_t GetPCMemorySpaceMaxAddress();
    size_t GetNumRegisterGroups() const { return registerGroups.size(); }
    // Register numbers of hardware thread t are t * factor + r; 0 when the target has one set.
    int32_t GetThreadNrToRegisterIdFactor() const { return threadNrToRegisterIdFactor; }
    const rezoza::ZumoRegGroup_t* GetRegisterGroup(size_t group) const;
    const rezoza::ZumoRegInfo_t* GetRegisterInGroup(size_t group, size_t index) const;
    RegisterInfo* GetRegisterInfoInGroup(size_t group, size_t index) const;
    // With an empty group name the first register of that name in any group.
    RegisterInfo* FindRegisterInfoByName(const std::string& groupName, const std::string& name) const;
    void StepBackEnable(bool enable);
    // Every byte address of the code of a source line; empty for an unknown file or line.
    std::set<uint64_t> GetAddressesOfSourceLine(const QString& file, uint32_t line);
    bool HasSourceLine(const QString& file, uint32_t line);
    // Source steps need program-range breakpoints and a line table.
    bool CanSourceStep() const;
    // The view's innermost frame has a source line (and the model can step by source).
    bool IsAtSourceLine(DebugEngineInterface* view);
    // Stepping out of the view's frame lands on a source line.
    bool CanStepOutToSource(DebugEngineInterface* view);
    // 1234567 with ',' and 3 gives 1,234,567.
    static QString FormatGroupedNumber(uint64_t value, char separator, int groupSize);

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
    void NoticeMovedPc(const std::vector<uint64_t>& shown, bool seen);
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
    QString modelInfoText;
    TargetInfo* targetInfo = nullptr;
    QList<QPointer<DebugEngineInterface>> interfaces;
    int interfaceCounter = 0;

    // What the binding found out.
    // The read cache in front of the guard (or of the call logger around it); the target is not owned.
    rezoza::Zumo* zumo = nullptr;
    // The target given to SetZumo, without the read cache.
    rezoza::Zumo* BoundTarget() const { return readCaches.empty() ? nullptr : readCaches.back()->Target(); }
    TargetReadCache* ReadCache() const { return zumo && !readCaches.empty() ? readCaches.back().get() : nullptr; }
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
    std::vector<uint64_t> threadPc; // the last value read stays after it goes stale
    std::vector<bool> threadPcValid;
    bool threadPcRead = false;      // some pc was read since the target was bound
    bool loadingHere = false;       // this engine loads an application (and moves the pc itself)
    int32_t threadNrToRegisterIdFactor = 0;
    std::vector<std::pair<uint32_t, std::string>> disassemblyModeNames;
    std::vector<DisassemblyLine> disassemblyLines;
    std::map<std::string, uint32_t> parameterIds;
    std::vector<rezoza::ZumoParameterInfo_t> parameterInfos;
    bool simIsRunning = false, highlevelSimIsRunning = false;

    // Caches of what the views read, emptied whenever the target state changes; the counter
    // flags only go from set to clear, once a target showed that a way is not there.
    int currentThread = 0;
    bool currentThreadValid = false;
    uint64_t instructionCount = 0, cycleCount = 0;
    // Whether the count above was read while the target stood still and holds until it moves:
    // every mode change, every state started and every cache invalidation forget it, so run
    // control reads each count once per stop (CountAtStop).
    bool instructionCountKnown = false, cycleCountKnown = false;
    bool useInstructionCountCall = true, useInstructionBypass = true, useCycleCountCall = true,
         useCycleBypass = true, askSystemCycles = true;
    std::map<uint64_t, uint64_t> executionCounts; // by instruction address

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
    std::vector<WatchElement*> stateWatchElements;

    // Memory spaces.
    std::vector<rezoza::ZumoMemSpaceInfo_t> memorySpaceRecords;
    std::vector<MemorySpaceInfo*> memorySpaces;
    std::vector<std::string> programSpaceNames;
    std::map<uint32_t, uint32_t> programSpaceToId, idToProgramSpace;

    std::unique_ptr<ProfilingManager> profilingManager;
    std::unique_ptr<BreakpointManager> breakpointManager; // made anew by every binding
    // The application's debug information, and the extended line table made from it.
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> debugInfoDB, extDebugInfoDB;

    // Debug information of the loaded application and what is read through it.
    DebugInfoDB::DebugInfoRoot* GetDebugInfo() const { return debugInfoDB.get(); }
    // The stack memory space the target's extended features name (by id, or by a register
    // holding it); false when they name none.
    bool GetStackMemSpace(uint32_t* id) const;
    uint32_t GetNumRegistersInGroup(uint32_t group) const;
    // File and line of the line-table row that covers the address; the last answer is cached.
    bool GetSourceFileLineForAddress(uint64_t address, QString* file, uint32_t* line);
    // Every facade's DWARF view of the target, after the debug information changed.
    void InitDebugInterfaces();
    SrcFileManager* srcFileManager = nullptr; // a Qt child of the engine
    uint64_t sourcePositionAddress = 0;
    QString sourcePositionFile;
    uint32_t sourcePositionLine = 0;

    // The process-wide expression evaluator, acquired for the engine's lifetime.
    ExpressionEvaluator::Evaluator* evaluator = nullptr;
    DebugEngineCallbackInterface callbacks{this};
    // The target said its interface is gone: set on a target's thread, read on the GUI thread.
    std::atomic<bool> killed{false};
    bool connectionLost = false; // ... or its connection closed without a word from it
    bool killEventSent = false;
    bool destroying = false;

    // Shows what the target wrote and the engine has not shown yet: that output is still the
    // program's, after its interface went away or as the windows let the target go.
    void HandleOutputLeft();

public slots:
    // With the GUI: the text goes to the status bar and the log, and pending GUI events run.
    void ProgressLogMessage(const QString& text);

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

    // Run control's own steps.
    bool EntryAllowed() const;
    // The top state has asked the target to run and waits for it to stop.
    bool TargetAskedToRun() const;
    void LogAction(const char* text);
    void ForegroundStep();
    void PushState(RunState* state) { stateStack.emplace_back(state); }
    void PopState();
    void EndWithoutRunning();
    // A run to a return address stopped there in a deeper call of the same function (a
    // recursion returns to the same address at every level).
    bool BelowReturnFrame(const RunState& s);
    void ClearStateStack();
    void PostModeChange(uint32_t mode, uint32_t bpt);
    // Another engine of this engine's simulation is in such a step; the modes it held back.
    bool SiblingStepping() const;
    void ReleaseHeldModes();
    // Another core runs, has a command going or a mode change of its target still to handle:
    // its stop is still to come. OnceAsked asks every other core's target first, so that what
    // they reported before this core's stop is in.
    bool AnotherCoreOwesAStop() const;
    bool AnotherCoreOwesAStopOnceAsked();
    void StartInstructionStep(RunState& s);
    void CompleteInstructionStep();
    void CompleteInstStepOver();
    void UpdateStepCounts();
    void ProbeStepBack();
    void SourceStepOverController(RunState& s);
    bool ResetDoneWithReload();
    // What run control asks of the breakpoint manager; rows are -1 when none could be set.
    int32_t AddCodeBreakpoint(uint64_t address, bool instructionStep);
    int32_t AddRangeBreakpoint(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, int thread);
    int32_t AddSourceBreakpoint(const QString& file, uint32_t line, const QString& application);
    void DeleteTemporaryBreakpoint(int32_t row);
    bool CodeBreakpointAddress(int32_t row, uint64_t* address) const;
    bool RowUsesPhysicalBreakpoint(int32_t row, uint32_t bpt) const;
    std::vector<uint32_t> RowsOfPhysicalBreakpoint(uint32_t bpt) const;
    bool HasCodeBreakpointsAt(uint64_t pc);
    bool HasHilites() const;
    void HiliteRow(uint32_t row);
    void RemoveAllHilites();
    void SyncBreakpoints();
    QString BreakpointHitText(uint32_t row) const;
    // The last line of the disassembly at the address, empty when there is none.
    std::string DisassemblyAt(uint64_t address);
    void ReplaceSourceBreakpoints();

    rezoza::CAInterfaceRegistry registry_{"DebugEngine", true};
};

class DebugEngineInterface : public QObject
{
    Q_OBJECT
public:
    explicit DebugEngineInterface(DebugEngine* engine);
    DebugEngine* Engine() const { return engine; }
    void ClearEngine() { engine = nullptr; }

    ~DebugEngineInterface() override;

    // Starts the target; the run ends with the target's next stop.
    void Run();
    // Runs the target for that many cycles.
    void StepNCycles(uint64_t cycles, bool flag);

    // The live pc of the selected thread.
    uint64_t GetPC();
    DWARFDebugInterface& GetDebugInterface() { return dwarfInterface; }
    Variables& GetVariables() { return variables; }
    // What expressions evaluated for this view read the target through.
    EvaluationContext* GetEvaluationContext();
    // Binds the DWARF view to the engine's target and debug information.
    void InitDebugInterface();
    std::vector<CallStackFrame> GetCallStack();
    // The call stack as it would be unwound from pc.
    std::vector<CallStackFrame> GetCallStackAt(uint64_t pc) { return callStack.GetCallStack(pc); }
    // Frames with debug information get file and line: at the pc for the innermost frame, at
    // pc - 1 (the call) for the callers.
    std::vector<CallStackFrame> GetCallStackWithSource();
    std::vector<CallStackFrame> GetCallStackWithSource(uint64_t startPc);
    // The function that holds pc, or "???".
    std::string GetFunctionNameAtPC() const;
    // "FILE:LINE" of the address, or "???".
    QString GetFileLineText(uint64_t address) const;
    // Where the source of an address begins and ends (the end: the next column of that line,
    // else the start of the next line); null without a line-table row. Owned by the caller.
    struct SourceRange {
        uint32_t line, column, endLine, endColumn;
    };
    SourceRange* GetSourceRangeForAddress(uint64_t address) const;
    // The selected thread (-1: the target's current one), call-stack level and their pc.
    int SelectedThread() const { return selectedThread; }
    uint32_t CallStackLevel() const { return callStackLevel; }
    uint64_t PC() const { return pc; }
    void SetCallStackLevel(uint64_t pc, uint32_t level);
    int InstanceNumber() const { return instanceNumber; }

public slots:
    // Stopped: the views hear it at once. Running: only once it ran for 500 ms without a stop.
    void SetSimStopped(bool stopped);
    void SelectThread(uint32_t thread);
    void StepBackEnable(bool enable);
    void UpdateProfilingFiles();
    // Runs the target until it reaches a real address, or the first instruction of a source
    // line; nothing while it runs.
    void RunToAddress(uint64_t address);
    void RunToSourceLine(const QString& debugName, uint32_t line);

protected slots:
    void SlotUpdateRunState();

signals:
    void SignalSimStopped(bool stopped);
    void SignalFindBestDisassemblyViewForSetSimStopped(BestSignalReceiver& receiver, bool stopped);
    void SignalRefreshViews();
    void SignalMemoryChanged();
    void SignalAppLoaded();
    void SignalResetDone();
    void SignalLoadApplication(bool);
    void SignalPromptLoadApplication();
    void SignalCallStackLevelChanged();
    void SignalUnloadTarget();
    void SignalCopyToWatch();
    void SignalOutput(const QString& msg);
    void SignalMessage(const QString& msg);
    void SignalShowBreakpoint(uint32_t bptNum);
    void SignalAppInput(uint32_t count, uint32_t* actualCount, char* buffer);

private:
    void AnnounceRunState(bool stopped);

    QPointer<DebugEngine> engine;
    int selectedThread = 0;
    DWARFDebugInterface dwarfInterface;
    CallStack callStack{&dwarfInterface};
    Variables variables{&dwarfInterface, this};
    std::unique_ptr<EvaluationContext> evaluationContext;
    QTimer* runUpdateDelayTimer;
    uint64_t pc = 0;
    bool pcStale = false; // pc is read when the running views are told, or at the stop
    uint32_t callStackLevel = 0;
    int instanceNumber;
};
