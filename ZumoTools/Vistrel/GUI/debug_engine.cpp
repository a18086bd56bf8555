/*
 * Binds a debugger engine to one simulated target and keeps what the target reports about itself:
 * features, threads, registers, pipeline stages, memory spaces, parameters and breakpoint
 * abilities. LoadModel() hands the target to SetZumo(), which queries it in a fixed order because
 * later steps read what earlier ones stored, and then registers the callbacks. Queued callback
 * records are drained by customEvent() and passed to their handlers, while
 * InvalidateTargetCaches() marks values stale so that they are read again on demand. Views reach
 * the engine through DebugEngineInterface facades, which stay in place when another target is
 * bound and refuse run requests while the target runs. Disconnect() undoes a binding and has to
 * let go of whatever refers to the target before the target itself is released.
 */
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include "GUI/utils/msg_box.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/evaluation_context.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/model_parameters.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "ZumoTools/Vistrel/evaluator/evaluator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace rezoza;

namespace {

// Upper limit for the group count a target reports. InitRegInfo() treats a larger count as
// invalid, sets it to 0 and reads no registers.
constexpr uint32_t kMaxRegisterGroups = 256;
// Marks the probe breakpoint's condition; no target makes this value up by itself.
constexpr uint64_t kFormalConditionMarker = 0x5EA1C0DE600DF00Dull;
constexpr const char* kTopLevel = "<top level component>";

// Shared by the engines of the process, so a session with several cores prints the warning a
// single time. It is atomic because the test and the reset have to be one step.
std::atomic<bool> warnProfilingOverConnection{true};

// Callers pass the token with its colons on both sides, so ":VESKAR_GENERATED:" matches a whole
// entry of the features text and not a part of a longer name.
bool holds(const std::string& text, const char* token)
{
    return text.find(token) != std::string::npos;
}

// The value after KEY= up to the next ':' or the end, read as a C integer; false when absent.
bool featureValue(const std::string& text, const char* key, long long* value)
{
    // The '=' belongs to the search text, so a key that is merely the beginning of a longer key
    // does not match. For "LR_REGNUM=14:STATUS_REGNUM=16" and the key LR_REGNUM, at is 0, from is
    // 10 and to is 12, which cuts out "14".
    const std::string k = std::string(key) + "=";
    const size_t at = text.find(k);
    if (at == std::string::npos)
        return false;
    const size_t from = at + k.size();
    const size_t to = text.find(':', from);
    // The last entry may end without a colon; the number then runs to the end of the text.
    const std::string number = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    *value = QoStrToS64(number.c_str());
    // True means that the key was present. *value is left untouched when it is absent, so a caller
    // must test the result before using the number.
    return true;
}

// exchange() returns the former value while it clears the flag, so just the first caller sees
// true, even if two threads arrive together.
void warnProfilingOnce()
{
    if (warnProfilingOverConnection.exchange(false))
        qWarning("warning: profiling information not avavilable when connected to Tamsin even though model has "
                 "profiling enabled");
}

} // namespace

// Uses the same flag as the warnings from InitRegInfo() and InitMemorySpaces(), so whichever comes
// first silences the others.
void DebugEngine::WarnProfilingOverConnectionOnce()
{
    warnProfilingOnce();
}

namespace {

// An unnamed instance still needs a text that can be shown in messages. The engine's object name
// and targetName keep the plain name instead.
QString topLevelName(const QString& name)
{
    return name.isEmpty() ? QString(kTopLevel) : name;
}

} // namespace

// ---- construction and destruction ------------------------------------------------------------

DebugEngine::DebugEngine(OrielKernel* k, const std::string& name)
    : QObject(k), kernel(k), instanceName(topLevelName(QString::fromStdString(name))), targetName(name),
      connected(k && k->connect), connectedToSimulation(k && k->connect)
{
    setObjectName(QString::fromStdString(name));
    // With zeroed features the group, stage and memory space counts are 0, so the Init methods
    // have nothing to read until a target fills in the record.
    std::memset(static_cast<void*>(&features), 0, sizeof features);
    // Lets a disassembler that asks the engine for its callback interface through
    // ObtainInterface() find this object, which receives the mode names and the disassembled
    // lines.
    registry_.registerInterface(ZumoDisassemblerCB::IFNAME(), 0, static_cast<ZumoDisassemblerCB*>(this));
    // The manager is also a Qt child of this engine, so the smart pointer must give it up in the
    // destructor or it would be deleted twice.
    profilingManager.reset(new ProfilingManager(this));
    debugInfoDB.reset(new DebugInfoDB::DebugInfoRoot);
    extDebugInfoDB.reset(new DebugInfoDB::DebugInfoRoot);
    srcFileManager = new SrcFileManager(this);
    evaluator = ExpressionEvaluator::Evaluator::Acquire(nullptr);
    // Gives the per-thread vectors one entry from the start, so thread 0 is a valid index before a
    // target is bound.
    SetDefaultThreads();
}

// Tears down from the outside in: first the target binding, then the facades, then the watch
// elements, and the stages that those elements refer to last.
DebugEngine::~DebugEngine()
{
    VerboseMessages::Message("Debug", "DebugEngine::~DebugEngine(); enter");
    // Set before Disconnect(), because the unload signal and the release of the target can lead
    // back into an engine that is already going away.
    destroying = true;
    Disconnect();
    if (targetInfo)
        targetInfo->connected = false;
    // Works on a copy with the member list already empty, so a facade that calls RemoveInterface()
    // while it is deleted cannot disturb this loop. A QPointer that has become null marks a facade
    // that was deleted elsewhere.
    const auto own = interfaces;
    interfaces.clear();
    for (const QPointer<DebugEngineInterface>& i : own)
        if (i) {
            // Cut the facade's link first, so that its destructor does not work on a half
            // destroyed engine.
            i->ClearEngine();
            delete i.data();
        }
    // The pipeline elements hold pointers to the stages, so they have to go before the stages are
    // deleted below.
    ClearStateWatchElements();
    for (StageInfo* s : stages)
        delete s;
    stages.clear();
    ExpressionEvaluator::Evaluator::Release(evaluator);
    evaluator = nullptr;
    VerboseMessages::Message("Debug", "DebugEngine::~DebugEngine(); leave");
    profilingManager.release(); // a Qt child of the engine: deleted with it
}

// Ends the binding but keeps the engine and its facades alive. A second call finds zumo null and
// skips the target part. The unload signal is sent first, while the engine's own connections to
// the facades still exist.
void DebugEngine::Disconnect()
{
    // The views hear that the target goes; the kernel keeps its watch on the facades' end.
    for (const QPointer<DebugEngineInterface>& i : interfaces)
        if (i)
            emit i->SignalUnloadTarget();
    // Drops the connections from this engine's signals to others. Connections in which the engine
    // is the receiver are not affected.
    disconnect(this, nullptr, nullptr, nullptr);
    if (zumo) {
        // Also after the target said its interface is gone: a model in the process keeps the
        // callback object until told, and may still report a last stop while it is released.
        if (targetInfo || connectedToSimulation)
            zumo->ZumoXfaceRemoveCallback(&callbacks);
        // Must come before ReleaseTarget(): it takes the target away from the DWARF views and
        // deletes the register objects and the breakpoint manager while the target still exists.
        SetZumo(nullptr);
        if (targetInfo)
            targetInfo->ReleaseTarget();
    }
    connectedToSimulation = false;
    // The memory space objects were created with the target pointer and SetZumo(nullptr) does not
    // remove them, so they are deleted here.
    ReleaseMemorySpaces();
    executionFrequencyAvailable = false;
}

// ---- binding ---------------------------------------------------------------------------------

ZumoReturn_t DebugEngine::SendBypass(const std::string& command, uint32_t capacity, char* answer, uint32_t length)
{
    // Central path for text commands to the target. The answer buffer must hold at least capacity
    // bytes; without a target it is not written, so callers look at the status first.
    if (!zumo)
        return ZUMO_STATUS_TargetNotResponding;
    // An empty answer to begin with means that a target which returns OK but writes nothing reads
    // as "no text". The tests on answer[0] in SetZumo() rely on this.
    if (answer && capacity)
        answer[0] = '\0';
    // A length of 0 stands for the command text with its terminating zero, so "GetFeatures" is
    // sent with 12 bytes.
    const ZumoReturn_t status = zumo->ZumoXfaceBypass(length ? length : static_cast<uint32_t>(command.size() + 1),
                                                      command.c_str(), capacity, answer);
    // A target may fill the buffer to the last byte. Cutting there keeps the answer a terminated
    // string, at the price of its last character.
    if (answer && capacity)
        answer[capacity - 1] = '\0';
    return status;
}

// Binds the engine to a target. targetInfo and instanceName are set before SetZumo(), which uses
// both for the parameters and for messages; features.targetName and the profiling support are
// known after it and are therefore read later.
void DebugEngine::LoadModel(TargetInfo* t)
{
    if (!t || !t->owner)
        return;
    targetInfo = t;
    instanceName = topLevelName(QString::fromStdString(t->instanceName));
    Zumo* target = t->GetTarget();
    // The cast gives null when the target is not wrapped in a logger, so callLogger also tells
    // whether calls are being logged.
    if (vistrel::zumoLog)
        callLogger = dynamic_cast<Zumo2Logger::ZumoLogger*>(target);
    SetZumo(target);

    char answer[4096];
    const std::string accepts = "AcceptsAppliInput:Seldar Vistrel";
    // A refusal is harmless and is reported in the debug output at most; the binding goes on.
    if (SendBypass(accepts, 1024, answer) != ZUMO_STATUS_OK && vistrel::debugVerbose)
        qWarning("DebugEngine::LoadModel(): Zumo interface did not understand bypass command %s", accepts.c_str());
    profilingResultsDirectory.clear();
    // Asked after SetZumo(), since the features text decides about profiling support. The path
    // stays empty when the target does not know the command.
    if (IsProfilingSupported() && SendBypass("GetProfilingResultsDirectory", 1024, answer) == ZUMO_STATUS_OK)
        profilingResultsDirectory = answer;
    applicationLoaded = false;

    // With a connection, libraryPath is taken over unchanged and there is no model directory.
    // Otherwise it is a file on this machine and is made absolute, so that a later change of the
    // working directory does not matter.
    const QFileInfo library(t->owner->libraryPath);
    modelFile = t->owner->connection ? t->owner->libraryPath : library.absoluteFilePath();
    modelDirectory = t->owner->connection ? QString() : library.absoluteDir().absolutePath();
    targetName = features.targetName;
    setObjectName(QString::fromStdString(targetName));

    if (zumo) {
        // One flag for each callback kind, indexed by the kind's number. Kinds that are not named
        // in the list stay 0 and are not requested.
        char enable[ZUMO_CB_Length] = {};
        for (int kind : {ZUMO_CB_AppliOpen, ZUMO_CB_AppliInput, ZUMO_CB_AppliOutput, ZUMO_CB_AppliClose,
                         ZUMO_CB_String, ZUMO_CB_ModeChange, ZUMO_CB_Reset, ZUMO_CB_KillInterface, ZUMO_CB_Bypass,
                         ZUMO_CB_Refresh})
            enable[kind] = 1;
        // A target without callback support is accepted. Other errors throw, and t->connected then
        // keeps its former value because it is set after this block.
        const ZumoReturn_t status = zumo->ZumoXfaceAddCallback(&callbacks, enable);
        if (status != ZUMO_STATUS_OK && status != ZUMO_STATUS_CmdNotSupported)
            throw std::runtime_error("Unable to register callbacks: ZumoXfaceAddCallback() had error\n");
    }
    t->connected = true;
}

// Replaces the bound target, or unbinds with null. Much of the order below matters: the features
// come before the counts taken from them, registers and stages before the watch elements, and
// registers and memory spaces before the breakpoint probes.
void DebugEngine::SetZumo(Zumo* target)
{
    // A new binding (or none) may see other memory than the lines read so far.
    TargetReadCache::DropAll();
    zumo = nullptr;
    if (target) {
        // The engine talks to the target through this cache instead of directly. The lambda tells
        // the cache whether the target stands still, since memory can change under a running one.
        // Earlier caches stay in the container and zumo points to the newest.
        readCaches.emplace_back(new TargetReadCache(target, [this] { return !simIsRunning; }));
        zumo = readCaches.back().get();
    }
    if (!target) {
        // The views' DWARF views must not keep the target or its registers.
        for (const QPointer<DebugEngineInterface>& i : interfaces)
            if (i)
                i->GetDebugInterface().Reset();
        // Comes after the reset of the DWARF views above, so that no view still refers to the
        // registers that are deleted here.
        ClearRegInfo();
        breakpointManager.reset();
        return;
    }
    char answer[8182];
    // 1: who we are; 2: what the target offers beside the features record.
    featuresText.clear();
    const std::string identity = "DebuggerIdentity:Oriel:" + OrielKernel::VersionNumberText().toStdString();
    // The answer is not used; the status just chooses the message. A target that does not know the
    // command works the same way.
    const ZumoReturn_t idStatus = SendBypass(identity, 10, answer);
    if (vistrel::debugVerbose)
        qWarning(idStatus == ZUMO_STATUS_OK ? "model understood ZumoXfaceBypass(\"%s\")"
                                            : "model did not understand ZumoXfaceBypass(\"%s\") (this is perfectly OK)",
                 identity.c_str());
    featuresText.clear();
    // When the command fails the text stays empty, so the token tests below come out false and the
    // features record or the probes have to decide.
    if (SendBypass("GetFeatures", 8182, answer) == ZUMO_STATUS_OK) {
        featuresText = answer;
        if (vistrel::verbose)
            qWarning("model reports the following features using ZumoXfaceBypass(\"GetFeatures\"): %s", answer);
    } else if (vistrel::verbose) {
        qWarning("model does not support ZumoXfaceBypass(\"GetFeatures\"), but that is OK");
    }
    // These four flags must be set before InitRegInfo(), which asks for the profiled registers
    // when resourceProfiling is true.
    resourceProfiling = holds(featuresText, ":SUPPORTS_RESOURCE_PROFILING:");
    applicationProfiling = holds(featuresText, ":SUPPORTS_APPLICATION_PROFILING:");
    instructionProfiling = holds(featuresText, ":SUPPORTS_INSTRUCTION_PROFILING:");
    pipelineProfiling = holds(featuresText, ":SUPPORTS_PIPELINE_PROFILING:");
    uint32_t revision = 255;
    if (auto* p = static_cast<ZumoProfiling*>(zumo->ObtainInterface(ZumoProfiling::IFNAME(), 0, &revision)))
        profiling = p;
    // Cleared first because the status of the call is not looked at: fields that the target does
    // not fill read as 0, which for the counts means that nothing is there.
    std::memset(static_cast<void*>(&features), 0, sizeof features);
    zumo->ZumoXfaceGetFeatures(&features);
    // The names come from the target and may fill their arrays completely. IsQelCore() searches
    // targetName as a C string, so it needs the end mark.
    features.targetName[sizeof features.targetName - 1] = '\0';
    features.targetVersion[sizeof features.targetVersion - 1] = '\0';

    InitThreads();
    if (vistrel::verbose) {
        qWarning("thread number to register id factor: %d", threadNrToRegisterIdFactor);
        qWarning("number of hardware threads: %zd", threads.size());
        for (size_t i = 0; i < threads.size(); ++i)
            qWarning("thread_id=%2zd, name='%s',\tregister_prefix='%s'", i, threads[i].first.c_str(),
                     threads[i].second.c_str());
        qWarning("current thread: %d", GetCurrentThread());
    }
    // Registers come first, because the watch elements, the extended features and the register
    // breakpoint probes look them up.
    InitRegInfo();
    InitPipelineStageInfo();
    CreateStateWatchElements();
    // Values that were read from an earlier target must not be shown for this one.
    InvalidateTargetCaches();
    InitMemorySpaces();
    // Numbers the program memories among the spaces that InitMemorySpaces() has just read.
    InitProgramSpaces();
    InitExtendedTargetFeatures();
    // Bit value 2 stands for memory breakpoints and 4 for register breakpoints. The probes inside
    // are tried for a kind that the target handles at all; with handledBreakpoints 6 both kinds
    // are probed.
    if (features.handledBreakpoints & 2) {
        DetectSupportedBreakpointTriggerType(1, 1, ":NOTIFY_DEBUGGER_MEMORY_READ:");
        DetectSupportedBreakpointTriggerType(1, 2, ":NOTIFY_DEBUGGER_MEMORY_WRITE:");
    }
    if (features.handledBreakpoints & 4) {
        DetectSupportedBreakpointTriggerType(2, 1, ":NOTIFY_DEBUGGER_REGISTER_READ:");
        DetectSupportedBreakpointTriggerType(2, 2, ":NOTIFY_DEBUGGER_REGISTER_WRITE:");
    }
    // Emptied in a separate step, so the old manager is destroyed before the new one is built and
    // the two do not exist side by side.
    breakpointManager.reset();
    breakpointManager.reset(new BreakpointManager(zumo, this));
    // The target may already be running when the engine is bound to it. Both flags are set, so the
    // facades refuse to start it again and the read cache learns that memory may change.
    uint32_t mode = 0;
    if (zumo->ZumoExecGetMode(&mode) == ZUMO_STATUS_OK && mode == ZUMO_EXECMODE_Run)
        simIsRunning = highlevelSimIsRunning = true;
    SendBypass("SetDebugScheduler", 4096, answer);
    // Support needs both an OK status and a text that is not empty. SendBypass() empties the
    // buffer first, so a remainder of the previous answer cannot count as a yes.
    saveRestoreSupported = SendBypass("SupportsSaveRestore", 4096, answer) == ZUMO_STATUS_OK && answer[0];
    if (vistrel::verbose)
        qWarning("model supports Save and Restore: %d", saveRestoreSupported ? 1 : 0);
    stepBackSupported = SendBypass("SupportsStepBack", 4096, answer) == ZUMO_STATUS_OK && answer[0];
    // The target is told in both cases, so its own setting cannot differ from stepBackEnabled. The
    // path names a directory for the saved states below the user's settings.
    if (stepBackSupported) {
        if (stepBackEnabled)
            SendBypass("EnableStepBack:" + UserSettings::GetDirectory().toStdString() + "/stepbackstates/", 10,
                       answer);
        else
            SendBypass("DisableStepBack", 10, answer);
    }
    // framePointer is replaced when the target names a register; otherwise it keeps the value it
    // had.
    if (SendBypass("GetFramePointer", 4096, answer) == ZUMO_STATUS_OK && answer[0]) {
        framePointer = answer;
        if (vistrel::verbose)
            qWarning("model reports register '%s' being the frame-pointer", answer);
    } else if (vistrel::verbose) {
        qWarning("model does not report the frame-pointer");
    }
    veskarGenerated = holds(featuresText, ":VESKAR_GENERATED:");
    loadFileExtension.clear();
    if (SendBypass("LoadFileExtension", 4096, answer) == ZUMO_STATUS_OK) {
        loadFileExtension = answer;
        if (vistrel::verbose)
            qWarning("model reports loadfile extension '%s' via ZumoXfaceBypass(\"LoadFileExtension\")", answer);
    } else if (vistrel::verbose) {
        qWarning("model does not report loadfile extension ZumoXfaceBypass(\"LoadFileExtension\")");
    }
    hasCurrentThread = holds(featuresText, ":HAS_CURRENT_THREAD:");
    modelSupportsProgramRangeBreakpoints = false;
    // The features record is asked first and the features text second, so a target can announce
    // range breakpoints in either place.
    if (features.handledBreakpoints & 0x10) {
        modelSupportsProgramRangeBreakpoints = true;
        if (vistrel::verbose)
            qWarning("model supports program range breakpoints (targetFeatures.handledBreakpoints told us)");
    } else {
        if (vistrel::verbose)
            qWarning("trying XfaceBypass(GetFeatures) for modelSupportsProgramRangeBreakpoints");
        if (holds(featuresText, ":ZUMO_TARGET_FEATURE_BPT_PROGRAM_RANGE:")) {
            modelSupportsProgramRangeBreakpoints = true;
            if (vistrel::verbose)
                qWarning("model supports program range breakpoints (ZumoXfaceBypass(GetFeatures) told us)");
        }
    }
    if (vistrel::verbose)
        qWarning("model supports program range breakpoints: %d", modelSupportsProgramRangeBreakpoints ? 1 : 0);
    // Stays false when the probe cannot decide. The old style is chosen after a breakpoint has
    // been read back with a changed condition.
    oldStyleBptConditions = false;
    if (features.handledBreakpoints & 2)
        ProbeFormalConditions();
    disassemblyAddressShift = 0;
    // The number is read with base 0, so both "16" and "0x10" give a shift of 16, and reading
    // stops at the colon that follows it.
    const size_t shift = featuresText.find(":DISASSEMBLY_ADDRESS_SHIFT=");
    if (shift != std::string::npos)
        disassemblyAddressShift = static_cast<uint32_t>(
            std::strtoull(featuresText.c_str() + shift + std::strlen(":DISASSEMBLY_ADDRESS_SHIFT="), nullptr, 0));
    if (vistrel::verbose)
        qWarning("using disassembly address shift %d", static_cast<int>(disassemblyAddressShift));
    // Emptied first, because GetModeNames() below appends to the list through ReceiveModeName()
    // and a second binding would otherwise double the entries.
    disassemblyModeNames.clear();
    auto* disassembler = static_cast<ZumoDisassembler*>(zumo->ObtainInterface(ZumoDisassembler::IFNAME(), 0, nullptr));
    // A target that does not offer the disassembler as a named interface may still return one from
    // this direct call.
    if (!disassembler)
        disassembler = zumo->ZumoGetDisassembler();
    if (disassembler)
        disassembler->GetModeNames(this);
    ReadParameterList();
    // With a connection, the parameter list has to come from the target itself. The values are
    // reset to defaults once the list is in place.
    if (connectedToSimulation && targetInfo && !parameterInfos.empty()) {
        targetInfo->SetParameters(parameterInfos, targetInfo->instanceName);
        targetInfo->modelParameters->ResetValuesToDefaults();
    }
    // Views made before a new binding see the new target.
    if (!interfaces.isEmpty())
        InitDebugInterfaces();
}

// Puts the whole thread state back to a single thread without a register prefix. The pc vectors
// are resized along with the list, since they are indexed by the same thread number.
void DebugEngine::SetDefaultThreads()
{
    threads.assign(1, {"Default", ""});
    threadNrToRegisterIdFactor = 0;
    threadPc.assign(1, 0);
    threadPcValid.assign(1, false);
}

// Asks for the number of threads, for the name and register prefix of each, and for the register
// id factor. A target that fails at one of these steps gets the default thread instead of a partly
// filled list.
void DebugEngine::InitThreads()
{
    if (!zumo) {
        SetDefaultThreads();
        return;
    }
    char answer[4096];
    // The answer is binary here, so a target that writes fewer than four bytes leaves zeros in the
    // rest of the number.
    std::memset(answer, 0, sizeof answer);
    if (SendBypass("GetNumberOfThreads", 4096, answer) != ZUMO_STATUS_OK) {
        SetDefaultThreads();
        return;
    }
    uint32_t count = 0;
    std::memcpy(&count, answer, 4); // little-endian on every host we run on
    if (count == 0) {
        SetDefaultThreads();
        return;
    }
    threads.clear();
    // The count is expected as a binary number. The digit '0' has the character code 48, so a
    // target that answers with the text "2" gives 50 and lands here. One thread is then assumed.
    if (count >= 48) {
        qWarning("error: ridiculoulsy large number of threads (%u), probably ascii encoded (which is and error), "
                 "truncating to 1 thread",
                 count);
        count = 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::memset(answer, 0, sizeof answer);
        if (SendBypass("GetThreadInfo:" + std::to_string(i), 4096, answer) != ZUMO_STATUS_OK) {
            SetDefaultThreads();
            return;
        }
        const std::string text(answer);
        // The byte 1 separates the fields. "T0", 1, "T0_", 1 and further text give the name "T0"
        // and the prefix "T0_"; without a separator the whole text is the name and the prefix
        // stays empty.
        const size_t first = text.find('\x01');
        std::string name = text.substr(0, first);
        std::string prefix;
        if (first != std::string::npos) {
            const size_t second = text.find('\x01', first + 1);
            prefix = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        }
        threads.emplace_back(name, prefix);
    }
    threadNrToRegisterIdFactor = 0;
    std::memset(answer, 0, sizeof answer);
    // Without the factor the thread list collected above is given up as well.
    if (SendBypass("GetThreadNrToRegisterIdFactor", 4096, answer) != ZUMO_STATUS_OK) {
        SetDefaultThreads();
        return;
    }
    std::memcpy(&threadNrToRegisterIdFactor, answer, 4);
    // One pc slot for each thread, none of them valid until it is read.
    threadPc.assign(threads.size(), 0);
    threadPcValid.assign(threads.size(), false);
}

// Finds registers with a special role. The first source is the text of the pseudo register
// ExtendedTargetFeatures with its KEY=number entries; then come registers with known names, and
// for some cores fixed fallbacks.
void DebugEngine::InitExtendedTargetFeatures()
{
    // The previous target's pointers and numbers must not survive a new binding. -1 stands for
    // unknown, because 0 can be a real register number or memory space id.
    linkRegister = statusRegister = nullptr;
    pcMemSpaceRegister = stackMemSpaceId = stackMemSpaceRegister = haltRegister = -1;
    bool pcMemSpaceFound = false;
    if (RegisterInfo* extended = FindRegisterInfoByName("ExtendedTargetFeatures")) {
        const std::string text = extended->GetValueString(1);
        if (vistrel::debugVerbose)
            qWarning("ExtendedTarget Features for %s returned: %s", qPrintable(instanceName), text.c_str());
        long long v = 0;
        // The text gives a number, and FindRegisterInfo() returns null if no such register was
        // read. A null linkRegister or statusRegister can still be filled in by the fallback at
        // the end.
        if (featureValue(text, "LR_REGNUM", &v))
            linkRegister = FindRegisterInfo(static_cast<uint32_t>(v));
        if (featureValue(text, "STATUS_REGNUM", &v))
            statusRegister = FindRegisterInfo(static_cast<uint32_t>(v));
        if (featureValue(text, "STACK_MEMSPACE_ID", &v))
            stackMemSpaceId = static_cast<int32_t>(v);
        if (featureValue(text, "STACK_MEMSPACE_REGNUM", &v))
            stackMemSpaceRegister = static_cast<int32_t>(v);
        // A halt register, whether named in the text or present under the name HALT_CORE, also
        // switches on multiprocessor stepping in the kernel. This affects the kernel as a whole
        // and not just this engine.
        if (featureValue(text, "HALT_CORE", &v)) {
            haltRegister = static_cast<int32_t>(v);
            if (kernel)
                kernel->SetMPSteppingActive(true);
        } else if (RegisterInfo* halt = FindRegisterInfoByName("HALT_CORE")) {
            haltRegister = static_cast<int32_t>(halt->GetRegNumber());
            if (kernel)
                kernel->SetMPSteppingActive(true);
        }
        // The flag remembers that the text gave a number, so the search by name below does not
        // replace it.
        if (featureValue(text, "PC_MEMSPACE_REGNUM", &v)) {
            pcMemSpaceRegister = static_cast<int32_t>(v);
            pcMemSpaceFound = true;
        }
    }
    if (!pcMemSpaceFound)
        if (RegisterInfo* pcSpace = FindRegisterInfoByName("PC_MEMSPACE"))
            pcMemSpaceRegister = static_cast<int32_t>(pcSpace->GetRegNumber());
    // Fallback for cores that IsQelCore() recognises by their target name. It fills what the
    // features text left open, preferring the name R14 to LR.
    if (IsQelCore()) {
        if (!linkRegister)
            linkRegister = FindRegisterInfoByName("R14") ? FindRegisterInfoByName("R14") : FindRegisterInfoByName("LR");
        if (!statusRegister)
            statusRegister = FindRegisterInfoByName("CPSR");
    }
}

// Reads the memory spaces and finds out along the way whether the target can tell how often
// addresses were executed.
void DebugEngine::InitMemorySpaces()
{
    if (!zumo || features.nrMemSpaces == 0)
        return;
    ReleaseMemorySpaces();
    // Sized once, before the loop below hands out pointers to the records. A later resize could
    // move them and leave the MemorySpaceInfo objects with dangling pointers.
    memorySpaceRecords.resize(features.nrMemSpaces);
    // Defaults for a target that does not fill in these fields: units of 8 bits, and -1 for a
    // DWARF space id that is not known.
    for (ZumoMemSpaceInfo_t& r : memorySpaceRecords) {
        std::memset(&r, 0, sizeof r);
        r.bitsPerMau = 8;
        r.endianness = 1;
        r.dwarfMemSpaceId = -1;
    }
    uint32_t actual = 0;
    if (zumo->ZumoMemGetSpaces(0, features.nrMemSpaces, &actual, memorySpaceRecords.data()) != ZUMO_STATUS_OK) {
        ReleaseMemorySpaces();
        return;
    }
    // The reported number is not trusted to stay within the array that was handed over.
    actual = std::min<uint32_t>(actual, features.nrMemSpaces);
    for (uint32_t i = 0; i < actual; ++i) {
        ZumoMemSpaceInfo_t& r = memorySpaceRecords[i];
        r.name[sizeof r.name - 1] = '\0';
        r.description[sizeof r.description - 1] = '\0';
        memorySpaces.push_back(new MemorySpaceInfo(zumo, &r));
        // A trial read at the highest address of the program memory. The values are thrown away;
        // one program space that answers with OK is enough to set the flag.
        if (r.isProgramMemory && profiling) {
            uint64_t frequencies[32] = {};
            uint32_t count = 32;
            if (profiling->ProfileGetAddrExecutionFrequency(r.maxAddress, 32, frequencies, &count) == ZUMO_STATUS_OK)
                executionFrequencyAvailable = true;
        }
    }
    // Over a connection the profiling data is not available, so the general warning is given and
    // the check for execution frequencies below does not apply.
    if (connectedToSimulation && features.fProfilingAvailable)
        warnProfilingOnce();
    if (features.fProfilingAvailable && !connectedToSimulation && profilingManager->Enabled()
        && profilingManager->IsProfilingSupported() && !executionFrequencyAvailable && kernel)
        kernel->CriticalMessage("Warning", "No execution frequency information",
                                "Profiling information for execution frequency of addresses is not available",
                                QString());
}

// The objects point into memorySpaceRecords, so they are deleted before the records are cleared.
void DebugEngine::ReleaseMemorySpaces()
{
    for (MemorySpaceInfo* m : memorySpaces)
        delete m;
    memorySpaces.clear();
    memorySpaceRecords.clear();
}

// Gives the program memories consecutive numbers and keeps the mapping in both directions. With
// program spaces 0 and 2 and data space 1, index 0 maps to id 0 and index 1 to id 2, while id 1
// has no index.
void DebugEngine::InitProgramSpaces()
{
    programSpaceNames.clear();
    programSpaceToId.clear();
    idToProgramSpace.clear();
    for (MemorySpaceInfo* m : memorySpaces) {
        if (!m->Record()->isProgramMemory)
            continue;
        const uint32_t index = static_cast<uint32_t>(programSpaceNames.size());
        programSpaceNames.push_back(m->GetName());
        programSpaceToId.emplace(index, m->GetMemSpaceId());
        idToProgramSpace.emplace(m->GetMemSpaceId(), index);
    }
}

// Finds out whether the target handles a read or write trigger. Kind 1 is memory and 2 is a
// register; trigger 1 is read and 2 is write. An announced token settles it, otherwise a
// breakpoint is set on trial.
void DebugEngine::DetectSupportedBreakpointTriggerType(int kind, int trigger, const char* token)
{
    const char* kindWord = kind == 1 ? "MEMORY  " : "REGISTER";
    const char* triggerWord = trigger == 1 ? "READ " : "WRITE";
    if (holds(featuresText, token)) {
        if (vistrel::verbose)
            qWarning("DetectSupportedBreakpointTriggerType(%s, %s): supported. Detected through "
                     "ZumoXfaceBypass(GetFeatures).",
                     kindWord, triggerWord);
        return;
    }
    ZumoBptRequest_t request;
    // Clearing the request also leaves enabled at 0, so the trial breakpoint is not an active one.
    std::memset(&request, 0, sizeof request);
    request.type = static_cast<uint32_t>(kind);
    request.triggerType = static_cast<uint8_t>(trigger);
    request.useFormalCondition = 1;
    if (kind == 1) {
        if (memorySpaces.empty()) {
            qWarning("DetectSupportedBreakpointTriggerType(%s, %s): not supported because not having any memory "
                     "spaces.",
                     kindWord, triggerWord);
            return;
        }
        // The start of the first memory space serves as an address that exists. Without a memory
        // space there is nothing to try, and the trigger counts as not supported.
        request.address.location.spaceId = memorySpaces.front()->GetMemSpaceId();
        request.address.location.addr = memorySpaces.front()->GetStartAddress();
        request.sizeOfAddressRange = 1;
    } else {
        if (registerMap.empty()) {
            qWarning("DetectSupportedBreakpointTriggerType(%s, %s): not supported because not having any registers.",
                     kindWord, triggerWord);
            return;
        }
        // Which register is taken does not matter for the trial, as long as the target knows it;
        // the first one in the map is at hand.
        request.regNumber = registerMap.begin()->first;
    }
    uint32_t number = 0;
    const bool supported = zumo->ZumoBptSet(&request, &number) == ZUMO_STATUS_OK;
    if (supported) {
        // The result is stored as if the target had announced it, so later searches of
        // featuresText find it. The token brings its own colons, which keeps it a complete entry.
        featuresText += token;
        zumo->ZumoBptClear(number);
    }
    if (vistrel::verbose)
        qWarning("DetectSupportedBreakpointTriggerType(%s, %s): %s. Detected by setting a breakpoint.", kindWord,
                 triggerWord, supported ? "supported" : "not supported");
}

// Checks whether the condition of a breakpoint arrives at the target unchanged: sets one with a
// known operator and value, looks for it in the target's list and compares. On a mismatch the
// target is told to use the old conditions field.
void DebugEngine::ProbeFormalConditions()
{
    if (vistrel::verbose)
        qWarning("trying to find out whether formalCondition fields get through to ZumoBptSet()");
    ZumoBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.type = ZUMO_BPT_MEMORY;
    // Disabled, so the probe does not stop the target while it is set.
    request.enabled = 0;
    request.useFormalCondition = 1;
    request.formalCondition.conditionOperator = ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED;
    request.formalCondition.comparisonValue = kFormalConditionMarker;
    uint32_t number = 0;
    // Without a breakpoint there is nothing to read back or to clear, so this is the one early
    // return. The exits below all pass the ZumoBptClear() at the end.
    if (zumo->ZumoBptSet(&request, &number) != ZUMO_STATUS_OK) {
        if (vistrel::debugVerbose)
            qWarning("testing for formalCondition field breakpoint support using ZumoBptSet(conditional memory "
                     "breakpoint) failed! (cannot set breakpoint)");
        return;
    }
    const char* notFound = "testing for formalCondition field breakpoint support using ZumoBptSet(conditional memory "
                           "breakpoint) failed! (breakpoint not found when reading back)";
    std::vector<ZumoBptDescription_t> list(100);
    bool decided = false;
    // Reads the list in pages of 100. With 250 breakpoints the pages hold 100, 100 and 50 entries,
    // and the short third page ends the search. The upper bound stops a target that keeps
    // returning full pages.
    for (uint32_t start = 0; !decided && start < 1000000; start += 100) {
        uint32_t actual = 0;
        if (zumo->ZumoBptGetList(start, 100, &actual, list.data()) != ZUMO_STATUS_OK) {
            qWarning("testing for formalCondition field breakpoint support: ZumoBptGetList() failed!");
            qWarning("%s", notFound);
            break;
        }
        // More entries than were asked for would lead the loop below past the end of the list.
        if (actual > 100) {
            qWarning("%s", notFound);
            break;
        }
        bool good = false, found = false;
        for (uint32_t i = 0; i < actual; ++i) {
            // The target may hold other breakpoints too, so the number it gave out identifies the
            // probe.
            if (list[i].bptNumber != number)
                continue;
            found = true;
            const ZumoBptCondition_t& c = list[i].bptInfo.formalCondition;
            // Both the operator and the 64-bit value have to match, which also reveals a channel
            // that shortens the value.
            good = c.conditionOperator == ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED
                   && c.comparisonValue == kFormalConditionMarker;
            break;
        }
        if (found) {
            decided = true;
            if (good) {
                if (vistrel::verbose)
                    qWarning("target (and communication channel) support formalCondition fields: OK");
            } else {
                if (vistrel::verbose) {
                    qWarning("target (or communication channel) does not support formalCondition fields:");
                    qWarning("telling target to uset the old 'conditions' field instead");
                }
                char answer[10];
                SendBypass("SetFeature:useOldStyleBptConditions", 10, answer);
                oldStyleBptConditions = true;
            }
        } else if (actual < 100 || start + 100 >= 1000000) {
            qWarning("%s", notFound);
            break;
        }
    }
    // Reached whatever the result was, so the probe does not stay behind in the target.
    zumo->ZumoBptClear(number);
}

// Reads the parameters in pages of 16 until a page is not full. 40 parameters take pages of 16, 16
// and 8; with exactly 32, a third call that returns 0 entries ends the loop.
void DebugEngine::ReadParameterList()
{
    parameterIds.clear();
    parameterInfos.clear();
    for (uint32_t start = 0;;) {
        std::vector<ZumoParameterInfo_t> chunk(16);
        uint32_t actual = 0;
        const ZumoReturn_t status = zumo->ZumoGetParameters(start, 16, &actual, chunk.data());
        if (status != ZUMO_STATUS_OK) {
            if (vistrel::verbose)
                qWarning("DebugEngine::SetZumo for %s: error %d in zumo->ZumoGetParameters()\n",
                         qPrintable(instanceName), static_cast<int>(status));
            // Parameters from earlier pages are kept when a later page fails.
            return;
        }
        const uint32_t taken = std::min<uint32_t>(actual, 16);
        for (uint32_t i = 0; i < taken; ++i) {
            // The name is used as a map key in the next line, so it has to be terminated first. If
            // two parameters share a name, the map keeps the later id while parameterInfos holds
            // both.
            chunk[i].name[sizeof chunk[i].name - 1] = '\0';
            parameterIds[chunk[i].name] = chunk[i].id;
            parameterInfos.push_back(chunk[i]);
        }
        start += taken;
        if (taken != 16)
            return;
    }
}

// Searches for the words anywhere in the target name, so a name with a prefix or a version behind
// it is recognised too.
bool DebugEngine::IsQelCore() const
{
    return std::strstr(features.targetName, "QEL") || std::strstr(features.targetName, "Halden");
}

void DebugEngine::UpdateProfilingFiles()
{
    // 21 is the length of the command with its terminating zero. No answer is expected, so the
    // capacity is 0 and the status is ignored.
    if (zumo)
        zumo->ZumoXfaceBypass(21, "UpdateProfilingFiles", 0, nullptr);
}

// ---- registers -------------------------------------------------------------------------------

void DebugEngine::InitRegInfo()
{
    // Reads the register groups, then the registers of each group, and creates one RegisterInfo
    // for each register number. If the map of one group cannot be read, everything collected so
    // far is dropped instead of keeping a partial set.
    if (!zumo || features.nrRegisterGroups == 0)
        return;
    if (features.nrRegisterGroups > kMaxRegisterGroups) {
        qWarning("DebugEngine::InitRegInfo(): targetFeatures.nrRegisterGroups is 0x%08X (%u), max is %u",
                 features.nrRegisterGroups, features.nrRegisterGroups, kMaxRegisterGroups);
        // Written back to the record, so that other code that looks at the count sees no groups
        // either.
        features.nrRegisterGroups = 0;
        return;
    }
    registerGroups.assign(features.nrRegisterGroups, ZumoRegGroup_t{});
    uint32_t groups = 0;
    if (zumo->ZumoRegGetGroups(0, features.nrRegisterGroups, &groups, registerGroups.data()) != ZUMO_STATUS_OK) {
        registerGroups.clear();
        return;
    }
    // A target may report more groups than there was room for; the loops below index the array
    // with this number.
    groups = std::min(groups, features.nrRegisterGroups);
    if (VerboseMessages::IsEnabled("ZUMO"))
        for (uint32_t g = 0; g < groups; ++g) {
            const ZumoRegGroup_t& r = registerGroups[g];
            VerboseMessages::Message("ZUMO",
                                     "ZumoRegGetGroups(): got register group: name='%s', isPseudoRegister=%d, "
                                     "numRegsInGroup=%d, groupID=%d, description='%s'",
                                     r.name, r.isPseudoRegister, static_cast<int>(r.numRegsInGroup),
                                     static_cast<int>(r.groupID), r.description);
        }
    registerDescriptions.assign(features.nrRegisterGroups, {});
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t n = registerGroups[g].numRegsInGroup;
        if (n == 0)
            continue;
        std::vector<ZumoRegInfo_t>& descriptions = registerDescriptions[g];
        // Sized once to the full group, because the RegisterInfo objects receive pointers to these
        // entries. Resizing the vector later would move them.
        descriptions.resize(n);
        // Entries that the target does not fill keep an empty name, so a search by a real name
        // does not hit them.
        for (ZumoRegInfo_t& d : descriptions)
            std::memset(static_cast<void*>(&d), 0, sizeof d);
        uint32_t actual = 0;
        const ZumoReturn_t status = zumo->ZumoRegGetMap(registerGroups[g].groupID, 0, n, &actual, descriptions.data());
        if (status != ZUMO_STATUS_OK) {
            qWarning("ZumoRegGetMap() failed %d", static_cast<int>(status));
            ClearRegInfo();
            registerValuesValid = false;
            return;
        }
        VerboseMessages::Message("ZUMO", "ZumoRegGetMap(nNumRegs=%d) replied: actualNumReg=%d", static_cast<int>(n),
                                 static_cast<int>(actual));
        actual = std::min(actual, n);
        for (uint32_t i = 0; i < actual; ++i) {
            ZumoRegInfo_t& d = descriptions[i];
            // A register can be listed in several groups. It belongs to the first one that names
            // it, and a second object would be lost when the map entry is overwritten.
            if (registerMap.count(d.regNumber))
                continue;
            d.fpFormat[sizeof d.fpFormat - 1] = '\0';
            d.description[sizeof d.description - 1] = '\0';
            d.name[sizeof d.name - 1] = '\0';
            if (vistrel::forceRegistersHex && d.display == ZUMO_REGTYPE_UINT)
                d.display = ZUMO_REGTYPE_HEX;
            registerMap[d.regNumber] = new RegisterInfo(this, &d, g);
        }
    }
    if (registerMap.empty()) {
        ClearRegInfo();
        registerValuesValid = false;
        return;
    }
    // The number in the features record counts as a pc just when such a register was really
    // reported. NoticeMovedPc() depends on this flag.
    pcRegisterKnown = registerMap.count(features.nPCRegNum) != 0;
    std::vector<ZumoProfileRegAccess_t> profiled;
    if (features.fProfilingAvailable && connectedToSimulation)
        warnProfilingOnce();
    if (features.fProfilingAvailable && !connectedToSimulation && resourceProfiling) {
        // The answer is a 4-byte count followed by 4 bytes for each register number, so at most 4
        // * N + 4 bytes: 16 for 3 registers.
        std::vector<char> answer(4 * registerMap.size() + 4, '\0');
        if (zumo->ZumoXfaceBypass(16, "GetProfiledRegs", static_cast<uint32_t>(answer.size()), answer.data())
            != ZUMO_STATUS_OK) {
            qWarning("DebugEngine::InitRegInfo(): ZumoXfaceBypass(\"GetProfiledRegs\") failed");
        } else {
            uint32_t n = 0;
            std::memcpy(&n, answer.data(), 4);
            // A count above the number of known registers would lead the loop past the end of the
            // answer.
            if (n > registerMap.size()) {
                qWarning("DebugEngine::InitRegInfo(): ZumoXfaceBypass(\"GetProfiledRegs\"): number of regNumbers %d > "
                         "%zd too large",
                         static_cast<int>(n), registerMap.size());
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    uint32_t number = 0;
                    // Entry i lies behind the count, so number 2 starts at byte 12. memcpy avoids
                    // reading an integer from an unaligned position.
                    std::memcpy(&number, answer.data() + 4 + 4 * i, 4);
                    auto found = registerMap.find(number);
                    if (found == registerMap.end())
                        qWarning("DebugEngine::InitRegInfo(): ZumoXfaceBypass(\"GetProfiledRegs\"): unknown regNumber %d",
                                 static_cast<int>(number));
                    else
                        found->second->SetProfiled();
                }
            }
        }
    }
    // One record for each register, in the order of the map. UpdateRegValuesIfNecessary() reads
    // slices of this array and finds the register of each record by its number.
    registerValues.assign(registerMap.size(), ZumoReg_t{});
    size_t i = 0;
    for (auto& entry : registerMap) {
        // Has to wait until the map is complete, because parent and child registers can come in
        // any order.
        entry.second->SetParentToChildren(registerMap);
        registerValues[i++].regNumber = entry.first;
    }
    // Nothing is read here; the first use of a value triggers UpdateRegValuesIfNecessary().
    registerValuesValid = false;
}

// The watch elements point to the RegisterInfo objects and those point to the descriptions, so the
// three go in this order. linkRegister and statusRegister point into the map and are set to null
// with it.
void DebugEngine::ClearRegInfo()
{
    ClearStateWatchElements();
    for (auto& entry : registerMap)
        delete entry.second;
    registerMap.clear();
    pcRegisterKnown = false;
    linkRegister = statusRegister = nullptr;
    registerGroups.clear();
    registerDescriptions.clear();
    registerValues.clear();
}

// Reads all register values in one go when they are stale. Reading whole slices saves calls, and a
// register that cannot be read is marked and stepped over, so the others still get their values.
void DebugEngine::UpdateRegValuesIfNecessary()
{
    if (registerValuesValid)
        return;
    // Set before the reading starts, so a nested call during the read returns at once. It stays
    // set until something clears it, such as InvalidateTargetCaches().
    registerValuesValid = true;
    const size_t n = registerValues.size();
    if (n == 0 || !zumo)
        return;
    for (ZumoReg_t& r : registerValues) {
        // Bytes that the target leaves unwritten show this fixed fill and not the value of the
        // previous read.
        std::memset(r.bytes, 0xEA, 15);
        r.bytes[15] = 0;
        r.offset128 = 0;
        r.attribute = 0;
    }
    // Smaller requests are used over a connection; in the same process one call usually covers the
    // whole set.
    const size_t chunk = connectedToSimulation ? 100 : 10000;
    // j moves in the body. Take 25 registers where the first read fails after 7: records 0 to 6
    // are used, register 7 is marked with a read error, j becomes 8, and the next read asks for
    // the remaining 17.
    for (size_t j = 0; j < n;) {
        const uint32_t k = static_cast<uint32_t>(std::min(n - j, chunk));
        if (vistrel::zumoTrace)
            VerboseMessages::Message("ZUMO",
                                     "calling ZumoRegRead(regs[%d], numRegs=%d, reg[0].regNumber=%d ...) (reading %d "
                                     "registers (one chunk))",
                                     static_cast<int>(j), static_cast<int>(k),
                                     static_cast<int>(registerValues[j].regNumber), static_cast<int>(k));
        uint32_t numRead = 0;
        const ZumoReturn_t status = zumo->ZumoRegRead(k, &registerValues[j], &numRead, false);
        // A busy target is no error of a register, so the rest is left unread without marking
        // anything.
        if (status == ZUMO_STATUS_TargetBusy)
            return;
        const bool failed = status != ZUMO_STATUS_OK || numRead != k;
        if (failed) {
            if (vistrel::verbose && status != ZUMO_STATUS_OK)
                qWarning("DebugEngine::UpdateRegValuesIfNecessary(): ZumoRegRead() failed %d", static_cast<int>(status));
            if (vistrel::verbose && numRead != k)
                qWarning("DebugEngine::UpdateRegValuesIfNecessary(): ZumoRegRead() failed: numRead != chunkSize (%d != "
                         "%d)",
                         static_cast<int>(numRead), static_cast<int>(k));
            // In a failed read, numRead is the index of the register that failed and must be below
            // k. Otherwise it says nothing useful, so 0 is assumed, which also keeps the access
            // below within the array.
            if (numRead >= k) {
                qWarning("DebugEngine: ZumoRegRead() reported an illegal numRead of %d (>= chunkSize=%d) for status %d",
                         static_cast<int>(numRead), static_cast<int>(k), static_cast<int>(status));
                numRead = 0;
            }
            RegisterInfo* bad = registerMap[registerValues[j + numRead].regNumber];
            if (vistrel::verbose && bad && !bad->HasReadError())
                qWarning("DebugEngine: ZumoRegRead(regName='%s', id=%d) reported an error (status %d)", bad->GetName(),
                         static_cast<int>(bad->GetRegNumber()), static_cast<int>(status));
            if (bad)
                bad->SetReadError(true);
        }
        // The records before the failing one are valid even if the call as a whole failed. A good
        // value also takes back an earlier read error.
        for (uint32_t r = 0; r < numRead; ++r, ++j) {
            RegisterInfo* reg = registerMap[registerValues[j].regNumber];
            if (!reg)
                continue;
            reg->SetValueFromRegRecord(registerValues[j].bytes);
            reg->SetReadError(false);
            // Texts and values wider than 128 bits are not complete in the record, so the register
            // object reads them separately.
            if (reg->IsString())
                reg->ReadStringValue(false);
            else if (reg->GetBitsWide() > 128)
                reg->ReadWideValue(false);
        }
        // Steps over the register that failed. Together with the loop above this makes every pass
        // advance by at least one record, so the loop ends even if every read fails.
        if (failed)
            ++j;
    }
}

// Creates a StageInfo for each reported pipeline stage and then distributes the registers of the
// pipeline fields to the stages by stage id.
void DebugEngine::InitPipelineStageInfo()
{
    if (!zumo || features.nrPipeStages == 0)
        return;
    const uint32_t n = features.nrPipeStages;
    std::vector<ZumoPipeStage_t> records(n);
    for (ZumoPipeStage_t& r : records) {
        std::memset(&r, 0, sizeof r);
        // A marker and not a register id. If it is still there after the call, the target did not
        // fill in the field; that is reported below, and the stage is kept.
        r.contentInfoRegisterId = 0xF0FFFFFFu;
    }
    uint32_t actual = 0;
    if (zumo->ZumoExecGetPipeStages(0, n, &actual, records.data()) != ZUMO_STATUS_OK)
        return;
    actual = std::min(actual, n);
    for (uint32_t i = 0; i < actual; ++i) {
        if (records[i].contentInfoRegisterId == 0xF0FFFFFFu)
            qWarning("DebugEngine::InitPipelineStageInfo(): stage #%d (id=%d): contentInfoRegisterId not initialized",
                     static_cast<int>(i), static_cast<int>(records[i].id));
        stages.push_back(new StageInfo(this, records[i]));
    }
    // Page size for the fields, smaller over a connection as with the register reads.
    const uint32_t f = connectedToSimulation ? 20 : 10000;
    std::vector<ZumoPipeStageField_t> fields(f);
    for (uint32_t start = 0;;) {
        // The entries are reset for each page, so those of the previous page cannot be mistaken
        // for new ones.
        for (ZumoPipeStageField_t& field : fields)
            field = ZumoPipeStageField_t{0, 0xFFFFFFFFu};
        uint32_t got = 0;
        if (zumo->ZumoExecGetPipeStageFields(start, f, &got, fields.data()) != ZUMO_STATUS_OK)
            return;
        got = std::min(got, f);
        // A field goes to the first stage with its id. A field whose stage is unknown is dropped
        // silently.
        for (uint32_t i = 0; i < got; ++i)
            for (StageInfo* s : stages)
                if (s->record.id == fields[i].pipeStageId) {
                    s->AddFieldRegister(fields[i].registerId);
                    break;
                }
        // A short page is the last one. If the number of fields is an exact multiple of f, one
        // more call returns 0 entries and ends here.
        if (got < f)
            return;
        start += got;
    }
}

// Builds one watch element for each register and one for each field of a pipeline stage. Called
// after both have been read, and it starts by deleting the old elements so that a repeated call
// does not double them.
void DebugEngine::CreateStateWatchElements()
{
    ClearStateWatchElements();
    for (auto& entry : registerMap)
        stateWatchElements.push_back(new RegisterWatchElement(nullptr, entry.second));
    for (StageInfo* s : stages) {
        if (s->fields.empty())
            continue;
        for (uint32_t id : s->fields)
            stateWatchElements.push_back(new PipelineWatchElement(nullptr, s, id, -1));
        s->SetHasFieldElements(true);
    }
}

// Deletes the elements but not the registers or stages behind them, so those must still be deleted
// by their own owners afterwards.
void DebugEngine::ClearStateWatchElements()
{
    for (WatchElement* e : stateWatchElements)
        delete e;
    stateWatchElements.clear();
}

RegisterWatchElement* DebugEngine::FindRegisterWatchElement(uint32_t regNumber) const
{
    // IsRegister() is tested first, because it is what makes the static_cast to the register type
    // valid.
    for (WatchElement* e : stateWatchElements)
        if (e->IsRegister() && e->GetRegisterInfo() && e->GetRegisterInfo()->GetRegNumber() == regNumber)
            return static_cast<RegisterWatchElement*>(e);
    return nullptr;
}

PipelineWatchElement* DebugEngine::FindPipelineWatchElement(uint32_t registerId) const
{
    // The comparison is made with 64 signed bits, so a negative id is not equal to the register id
    // 0xFFFFFFFF.
    for (WatchElement* e : stateWatchElements)
        if (e->IsPipeline() && e->GetRegisterId() == static_cast<int64_t>(registerId))
            return static_cast<PipelineWatchElement*>(e);
    return nullptr;
}

RegisterInfo* DebugEngine::FindRegisterInfo(uint32_t regNumber) const
{
    auto found = registerMap.find(regNumber);
    return found == registerMap.end() ? nullptr : found->second;
}

// Goes through the groups in the order of the target and returns the first match. The comparison
// is exact, including upper and lower case. Null is a normal result and callers use it to try
// another name.
RegisterInfo* DebugEngine::FindRegisterInfoByName(const std::string& name) const
{
    for (size_t g = 0; g < registerDescriptions.size(); ++g)
        for (const ZumoRegInfo_t& d : registerDescriptions[g])
            if (name == d.name)
                if (RegisterInfo* r = FindRegisterInfo(d.regNumber))
                    return r;
    return nullptr;
}

// Marks everything read from the target as stale without reading anew. threadPc keeps its old
// values and just loses its valid marks, which lets the refresh event compare the pc shown before
// with the current one.
void DebugEngine::InvalidateTargetCaches()
{
    TargetReadCache::DropAll();
    registerValuesValid = false;
    instructionCountKnown = cycleCountKnown = false;
    std::fill(threadPcValid.begin(), threadPcValid.end(), false);
    currentThreadValid = false;
    executionCounts.clear();
    sourcePositionLine = 0;
}

// ---- applications ----------------------------------------------------------------------------

bool DebugEngine::ContinuesAfterBreakpoint(uint32_t bpt) const
{
    // False while no target is bound, since the breakpoint manager exists just with a target.
    return breakpointManager && breakpointManager->ContinuesAfterPhysicalBreakpoint(bpt);
}

void DebugEngine::ReportStatistics() {}

// ---- callbacks on the GUI thread -------------------------------------------------------------

const char* DebugEngine::ModeName(uint32_t mode)
{
    switch (mode) {
    case ZUMO_EXECMODE_Stop: return "rezoza::ZUMO_EXECMODE_Stop";
    case ZUMO_EXECMODE_Run: return "rezoza::ZUMO_EXECMODE_Run";
    case ZUMO_EXECMODE_Bpt: return "rezoza::ZUMO_EXECMODE_Bpt";
    case ZUMO_EXECMODE_Error: return "rezoza::ZUMO_EXECMODE_Error";
    case ZUMO_EXECMODE_HighLevelStep: return "rezoza::ZUMO_EXECMODE_HighLevelStep";
    case ZUMO_EXECMODE_ResetDone: return "rezoza::ZUMO_EXECMODE_ResetDone";
    case ZUMO_SIM_SHUTDOWN: return "ZUMO_SIM_SHUTDOWN";
    default: return "(unknown mode)";
    }
}

void DebugEngine::AppInput(uint32_t stream, uint32_t count, uint32_t* actualCount, char* buffer)
{
    // Stays 0 at the end of the input, for another stream or without a buffer, so the application
    // sees an empty read and not an undefined count.
    uint32_t got = 0;
    if (stream == 0 && buffer && count > 0) {
        if (!kernel || !kernel->guiMode) {
            // fgets() reads at most count - 1 characters and stops after a line end, so a long
            // line is delivered over several requests.
            if (std::fgets(buffer, static_cast<int>(count), stdin))
                got = static_cast<uint32_t>(strnlen(buffer, count));
        } else {
            // got is a local variable, so the receiver has to fill it before the emit returns.
            // This requires a direct connection.
            emit SignalAppInput(count, &got, buffer);
        }
    }
    // Count and buffer belong to the caller that waits for the answer. They are complete before
    // ReleaseAnswer() and are not touched afterwards.
    if (actualCount)
        *actualCount = got;
    callbacks.ReleaseAnswer();
    InvalidateTargetCaches();
}

// Posts the event, so the kernel handles it later from its event loop and not inside this call.
// SimShutdown() shares killEventSent, so the kernel gets one of the two events and not both.
void DebugEngine::KillInterface()
{
    if (killEventSent)
        return;
    killEventSent = true;
    if (kernel)
        QCoreApplication::postEvent(kernel,
                                    new KillInterfaceEvent(SimAskedShutdownEvent, this, instanceName));
}

void DebugEngine::SimShutdown()
{
    if (killEventSent)
        return;
    killEventSent = true;
    if (kernel) {
        // sendEvent() returns after the kernel has handled the event, so the event can live on the
        // stack. A posted event, as in KillInterface(), must come from the heap because Qt deletes
        // it.
        KillInterfaceEvent event(KillInterfaceEventType, this, instanceName, connectionLost);
        QCoreApplication::sendEvent(kernel, &event);
    }
}

void DebugEngine::Bypass(ZumoReturn_t* result, uint32_t length, const char* command, uint32_t, char*)
{
    ZumoReturn_t answer = ZUMO_STATUS_CmdNotSupported;
    // The text may come with or without a terminating zero. Length 7 is accepted as it is, and
    // command[7] is read when there are more bytes. "refreshAll" has an 'A' there and is refused.
    if (command && length >= 7 && std::strncmp(command, "refresh", 7) == 0 && (length == 7 || command[7] == '\0')) {
        // A refresh is treated like a stop without a breakpoint, which takes the same path as a
        // real stop.
        CallBackModeChange(ZUMO_EXECMODE_Stop, 0);
        answer = ZUMO_STATUS_OK;
    }
    if (result) {
        *result = answer;
        callbacks.ReleaseAnswer();
    }
}

// Symbol lookups are answered as not supported. The answer still has to be released, because the
// request came through the same queue as those that wait for a result.
void DebugEngine::LookupSymbol(ZumoReturn_t* result, uint32_t, const char*, uint32_t, char*)
{
    if (result)
        *result = ZUMO_STATUS_CmdNotSupported;
    callbacks.ReleaseAnswer();
}

// A stopped target whose pc another client of the simulation moved (an application it loaded,
// a register it wrote) is shown where it is now, and the log says so: nothing of this engine's
// own moved it.
void DebugEngine::NoticeMovedPc(const std::vector<uint64_t>& shown, bool seen)
{
    // The report makes sense for a target at rest: not while this engine loads, steps or runs
    // something itself, and not if the pc was not read before, since there is then nothing to
    // compare with.
    if (!seen || !kernel || !kernel->guiMode || loadingHere || !stateStack.empty() || simIsRunning ||
        !pcRegisterKnown || !zumo)
        return;
    // An unknown or invalid current thread falls back to thread 0, which exists in every thread
    // list built here.
    int thread = GetCurrentThread();
    if (thread < 0 || static_cast<size_t>(thread) >= threads.size())
        thread = 0;
    const size_t t = static_cast<size_t>(thread);
    // The copied pcs can be fewer than the threads if the list has changed in between.
    if (t >= shown.size())
        return;
    // The caller has invalidated the caches before, so this pc comes from the target and is not
    // the one that was shown.
    const uint64_t now = GetPC(thread);
    if (now == shown[t])
        return;
    MsgBox::Msg::Post(MsgBox::Msg::Warning(
        "Target Changed", "The pc of '%s' moved from 0x%llX to 0x%llX while it was stopped: another debugger of "
                          "the simulation changed the target",
        qPrintable(instanceName), static_cast<unsigned long long>(shown[t]), static_cast<unsigned long long>(now)));
    UpdateViews(true);
}

void DebugEngine::Refresh(uint32_t)
{
    // Posted to the engine itself, so the caches are dropped in customEvent() after the current
    // handler has returned.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(EngineEventRefresh)));
}

void DebugEngine::HandleOutput(uint32_t stream)
{
    // Takes the collected text of the stream, which may cover several output callbacks. A later
    // record for the same stream can then find nothing, which is why an empty text is normal here.
    const QString text = callbacks.TakeOutput(stream);
    if (text.isEmpty())
        return;
    const std::string raw = text.toLatin1().toStdString();
    // The kernel gets the output first, in GUI mode as well. Without a GUI, stdout is used just
    // when the kernel did not write the text, so it does not appear twice.
    const bool written = kernel && kernel->WriteApplicationOutput(raw);
    if (kernel && kernel->guiMode) {
        emit SignalOutput(text);
    } else if (!written) {
        std::fwrite(raw.data(), 1, raw.size(), stdout);
        std::fflush(stdout);
    }
}

// Saves the last output of a target that is gone, when the queue is no longer processed.
void DebugEngine::HandleOutputLeft()
{
    for (uint32_t stream = 0; stream < 3; ++stream)
        HandleOutput(stream);
}

void DebugEngine::ProcessQueuedCallbacks()
{
    DebugEngineCallbackInterface::Record r;
    // killed is tested again for each record, because it can change while a handler runs. Records
    // left in the queue are then not executed.
    while (!killed && callbacks.TakeOldest(r)) {
        switch (r.callback) {
        // The fields of a record are shared by the callback kinds. mode and bpt hold the stream
        // and the byte count here, but the command length and the answer capacity for a bypass.
        case 1: AppInput(r.mode, r.bpt, static_cast<uint32_t*>(r.result), static_cast<char*>(r.buffer)); break;
        case 4: HandleOutput(r.mode); break;
        case 5: CallBackModeChange(r.mode, r.bpt); break;
        case 7: CycleTick(); break;
        case 9:
            Bypass(static_cast<ZumoReturn_t*>(r.result), r.mode, r.text.c_str(), r.bpt, static_cast<char*>(r.buffer));
            break;
        case 10:
            LookupSymbol(static_cast<ZumoReturn_t*>(r.result), r.mode, r.text.c_str(), r.bpt,
                         static_cast<char*>(r.buffer));
            break;
        case 13: Refresh(r.mode); break;
        default: qWarning("DebugEngine::customEvent: unknown callback type %d", static_cast<int>(r.callback)); break;
        }
    }
    // Output that arrived before the end is still shown, although the remaining records are
    // skipped.
    if (killed)
        HandleOutputLeft();
}

void DebugEngine::customEvent(QEvent* event)
{
    // After the target has gone, any event that arrives leads to the shutdown and its own meaning
    // is ignored. Repeated events do no harm, because SimShutdown() reports once.
    if (killed) {
        HandleOutputLeft();
        SimShutdown();
        return;
    }
    switch (static_cast<int>(event->type())) {
    case EngineEventProcessCallbacks: ProcessQueuedCallbacks(); return;
    case EngineEventModeChange: {
        const auto* change = static_cast<ModeChangeEvent*>(event);
        HighlevelModeChange(change->mode, change->bpt);
        // The time to the next stop shown of a step counts from when the views are done.
        if (change->mode == ZUMO_EXECMODE_Run && TopStateKind() == RunState::N_INST_STEP)
            stepReportClock.start();
        return;
    }
    case EngineEventRefresh:
        // A running target is skipped: its values change anyway and are read again after the stop.
        if (!highlevelSimIsRunning) {
            // The pcs the views were shown stay in threadPc after the caches go stale.
            const std::vector<uint64_t> shown = threadPc;
            const bool seen = threadPcRead;
            // Has to come between the copy of the old pcs and NoticeMovedPc(), or the pc would be
            // compared with its own cached value.
            InvalidateTargetCaches();
            NoticeMovedPc(shown, seen);
        }
        return;
    case EngineEventInterfaceKilled: SimShutdown(); return;
    default: qWarning("DebugEngine::customEvent(): unknown event %d", static_cast<int>(event->type())); return;
    }
}

// ---- the disassembler's callback face --------------------------------------------------------

CAInterface* DebugEngine::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

// Called by the disassembler during GetModeNames() in SetZumo(), once for each mode. The name is
// copied, so it need not outlive the call.
void DebugEngine::ReceiveModeName(uint32_t mode, const char* name)
{
    disassemblyModeNames.emplace_back(mode, name ? name : "");
}

// Collects one line for each call; the texts are copied and null becomes an empty text. The
// address is kept without its memory space id.
void DebugEngine::ReceiveDisassembly(ZumoLocation_t address, const char* opcodes, const char* disassembly)
{
    DisassemblyLine line;
    line.address = address.addr;
    line.opcodes = opcodes ? opcodes : "";
    line.disassembly = disassembly ? disassembly : "";
    disassemblyLines.push_back(std::move(line));
}

// ---- debug information and the DWARF view of the target -------------------------------------

bool DebugEngine::GetStackMemSpace(uint32_t* id) const
{
    // A register that holds the space id takes precedence over the fixed id, and its value is read
    // at each call because the program can change it. If the register is missing the method fails
    // and does not fall back to the fixed id.
    if (stackMemSpaceRegister != -1) {
        RegisterInfo* r = FindRegisterInfo(static_cast<uint32_t>(stackMemSpaceRegister));
        if (!r)
            return false;
        *id = static_cast<uint32_t>(r->GetValue());
        return true;
    }
    // Neither source is known. *id is left unchanged, so the caller has to look at the result.
    if (stackMemSpaceId == -1)
        return false;
    *id = static_cast<uint32_t>(stackMemSpaceId);
    return true;
}

// The number of description entries of the group, or 0 for a group that does not exist.
uint32_t DebugEngine::GetNumRegistersInGroup(uint32_t group) const
{
    return group < registerDescriptions.size() ? static_cast<uint32_t>(registerDescriptions[group].size()) : 0;
}

bool DebugEngine::GetSourceFileLineForAddress(uint64_t address, QString* file, uint32_t* line)
{
    if (address == sourcePositionAddress && sourcePositionLine != 0) {
        *file = sourcePositionFile;
        *line = sourcePositionLine;
        return true;
    }
    file->clear();
    *line = 0;
    // Emptied before the search, so a failed lookup leaves no old position behind. Failures are
    // not remembered and are searched again.
    sourcePositionLine = 0;
    const DebugInfoDB::LineInfo* row =
        debugInfoDB && debugInfoDB->lineInfo ? debugInfoDB->lineInfo->GetStatementLineInfoForAddress(address) : nullptr;
    if (!row) {
        if (vistrel::debugVerbose)
            qWarning("DebugEngine::GetSourceFileLineForAddress(%08llX): address not found, return false",
                     static_cast<unsigned long long>(address));
        return false;
    }
    *file = QString::fromStdString(debugInfoDB->lineInfo->GetSourceFileName(row->file));
    *line = row->line;
    // Address, file and line have to be stored together, since the shortcut at the top trusts all
    // three.
    sourcePositionAddress = address;
    sourcePositionFile = *file;
    sourcePositionLine = row->line;
    if (vistrel::debugVerbose)
        qWarning("DebugEngine::GetSourceFileLineForAddress(%08llX) = %s:%d, return true",
                 static_cast<unsigned long long>(address), qPrintable(*file), static_cast<int>(row->line));
    return true;
}

void DebugEngine::InitDebugInterfaces()
{
    // The remembered source position may come from other debug information, so it is dropped
    // before the views are set up again.
    sourcePositionLine = 0;
    for (const QPointer<DebugEngineInterface>& i : interfaces)
        if (i)
            i->InitDebugInterface();
}

// ---- facades ---------------------------------------------------------------------------------

DebugEngineInterface* DebugEngine::CreateInterface()
{
    // Creates a facade without a Qt parent. The engine tracks it through a QPointer and deletes it
    // in its destructor if it still exists.
    auto* i = new DebugEngineInterface(this);
    // For an engine named "core" the facades are called "core_0", "core_1" and so on. The counter
    // does not go down in RemoveInterface(), so a name is not given out again.
    i->setObjectName(objectName() + "_" + QString::number(interfaceCounter));
    interfaces.append(i);
    i->InitDebugInterface();
    // Signals are passed on to signals, so a view connects to its facade and needs no access to
    // the engine.
    connect(this, SIGNAL(SignalOutput(const QString&)), i, SIGNAL(SignalOutput(const QString&)));
    connect(this, SIGNAL(SignalAppInput(uint32_t, uint32_t*, char*)), i,
            SIGNAL(SignalAppInput(uint32_t, uint32_t*, char*)));
    connect(this, SIGNAL(SignalMessage(const QString&)), i, SIGNAL(SignalMessage(const QString&)));
    connect(this, SIGNAL(SignalShowBreakpoint(uint32_t)), i, SIGNAL(SignalShowBreakpoint(uint32_t)));
    ++interfaceCounter;
    // Starts the new view at the innermost frame of its selected thread.
    i->SetCallStackLevel(GetPC(i->SelectedThread()), 0);
    return i;
}

// Ends the forwarding of signals and forgets the facade but does not delete it. Called with a
// facade that is no longer in the list, it changes nothing there.
void DebugEngine::RemoveInterface(DebugEngineInterface* i)
{
    if (!i)
        return;
    disconnect(this, nullptr, i, nullptr);
    interfaces.removeAll(i);
}

DebugEngineInterface::DebugEngineInterface(DebugEngine* e)
    : QObject(nullptr), engine(e), runUpdateDelayTimer(new QTimer(this))
{
    dwarfInterface.SetOwner(this);
    static int instances = 0;
    instanceNumber = instances++;
    runUpdateDelayTimer->setObjectName("runUpdateDelayTimer");
    // Fires once for each start, so several starts in quick succession end in one update of the
    // run state.
    runUpdateDelayTimer->setSingleShot(true);
    connect(runUpdateDelayTimer, SIGNAL(timeout()), this, SLOT(SlotUpdateRunState()));
    // The kernel may be absent, and the facade then works without being registered.
    if (theOrielKernel)
        theOrielKernel->AddDebugEngineInterface(this);
}

// The request is dropped silently while the target runs or after ClearEngine(), so views can call
// this without checking first.
void DebugEngineInterface::Run()
{
    if (engine && !engine->highlevelSimIsRunning)
        engine->Run();
}

void DebugEngineInterface::StepNCycles(uint64_t cycles, bool flag)
{
    if (engine && !engine->highlevelSimIsRunning)
        engine->StepNCycles(cycles, flag);
}

void DebugEngineInterface::RunToAddress(uint64_t address)
{
    // Running to a place also needs a bound target, in contrast to the plain Run() above, which
    // leaves that to the engine.
    if (engine && engine->HasTarget() && !engine->highlevelSimIsRunning)
        engine->RunToAddress(address);
}

void DebugEngineInterface::RunToSourceLine(const QString& debugName, uint32_t line)
{
    if (engine && engine->HasTarget() && !engine->highlevelSimIsRunning)
        engine->RunToSourceLine(debugName, line);
}

uint64_t DebugEngineInterface::GetPC()
{
    // 0 stands for no engine or no target; it cannot be told apart from a real pc of 0.
    return engine && engine->zumo ? engine->GetPC(SelectedThread()) : 0;
}

void DebugEngineInterface::InitDebugInterface()
{
    // Without an engine the DWARF view must not keep pointers to a target or debug information
    // that may be gone.
    if (!engine) {
        dwarfInterface.Reset();
        return;
    }
    DebugInfoDB::DebugInfoRoot* root = engine->GetDebugInfo();
    // Without debug information the machine is unknown (-1) and the byte order is taken as
    // little-endian. engine->zumo may be null before a target is bound.
    dwarfInterface.Initialize(root ? root->machine : -1, root && root->bigEndian, engine->zumo, root, engine);
}

std::vector<CallStackFrame> DebugEngineInterface::GetCallStack()
{
    return callStack.GetCallStack(GetPC());
}

std::vector<CallStackFrame> DebugEngineInterface::GetCallStackWithSource()
{
    return GetCallStackWithSource(GetPC());
}

std::vector<CallStackFrame> DebugEngineInterface::GetCallStackWithSource(uint64_t startPc)
{
    std::vector<CallStackFrame> frames = callStack.GetCallStack(startPc);
    // The innermost frame holds the address where the target stands; the frames further out hold
    // return addresses, and the lookup below treats them differently.
    bool innermost = true;
    for (CallStackFrame& f : frames) {
        // Error frames get no source position and leave the flag alone, so the first usable frame
        // counts as the innermost one.
        if (f.isError)
            continue;
        QString file;
        uint32_t line = 0;
        // A return address points behind the call and may already belong to the next source line.
        // For a 4-byte call at 0x1000 the frame has pc 0x1004, and looking up 0x1003 finds the
        // line of the call.
        if (engine && engine->GetSourceFileLineForAddress(innermost ? f.pc : f.pc - 1, &file, &line)) {
            f.file = file.toStdString();
            f.line = line;
        }
        innermost = false;
    }
    return frames;
}
