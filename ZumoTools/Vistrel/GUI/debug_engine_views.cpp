// What the views read of a debug engine and its facades: program counters per hardware thread,
// the current thread, instruction and cycle counts, disassembly, execution counts, memory-space
// and register lookups, the profiling tests, and the facade's run state and thread selection.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include "GUI/utils/user_settings.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/evaluation_context.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "ZumoTools/Vistrel/evaluator/evaluator.h"

#include <QCoreApplication>
#include <cstring>

using namespace rezoza;

namespace {

// Builds the value from the highest byte down, so the result depends neither on the host's byte
// order nor on the alignment of the answer: bytes 34 12 00 00 give 0x1234. The cast to uint8_t
// keeps bytes of 0x80 and above from being sign-extended over the upper bits. At least four bytes
// must be readable.
uint32_t readLE32(const char* bytes)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[i]);
    return v;
}

uint64_t readLE64(const char* bytes)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[i]);
    return v;
}

// The named interface is tried first and the target's own getter second. The result is null
// without a target or when both ways yield nothing, so callers test it before use.
ZumoDisassembler* disassemblerOf(Zumo* target)
{
    if (!target)
        return nullptr;
    auto* d = static_cast<ZumoDisassembler*>(target->ObtainInterface(ZumoDisassembler::IFNAME(), 0, nullptr));
    return d ? d : target->ZumoGetDisassembler();
}

} // namespace

// ---- profiling tests -------------------------------------------------------------------------

bool DebugEngine::IsProfilingSupported() const
{
    // The warning concerns a target that offers profiling but is reached through a connection to a
    // simulation, which rules profiling out. A target that lacks the feature is turned down
    // silently.
    if (features.fProfilingAvailable && connectedToSimulation)
        WarnProfilingOverConnectionOnce();
    return features.fProfilingAvailable != 0 && !connectedToSimulation;
}

// This test and the two after it add one flag each to the common support test, so a connection to
// a simulation switches all three off whatever their flags say.
bool DebugEngine::IsApplicationProfilingSupported() const
{
    return IsProfilingSupported() && applicationProfiling;
}

bool DebugEngine::IsInstructionProfilingSupported() const
{
    return IsProfilingSupported() && instructionProfiling;
}

bool DebugEngine::IsProfilingEnabled() const
{
    return IsProfilingSupported() && resourceProfiling;
}

// ---- program counter and threads -------------------------------------------------------------

int DebugEngine::GetCurrentThread()
{
    // While currentThreadValid is set the target is not asked again, so whatever lets it change
    // threads has to clear the flag.
    if (currentThreadValid)
        return currentThread;
    int thread = 0;
    char answer[10] = {};
    // Without a target, on a failed bypass or on an id beyond the thread list, the answer is
    // thread 0. With four threads, for example, id 4 is warned about and replaced. The fallback is
    // cached like a real answer, so a failure is not retried until the flag is cleared.
    if (zumo && SendBypass("GetCurrentThread", sizeof answer, answer) == ZUMO_STATUS_OK) {
        const uint32_t id = readLE32(answer);
        if (id < threads.size())
            thread = static_cast<int>(id);
        else
            qWarning("error: ZumoXfaceBypass(\"GetCurrentThread\") returned invalid thread id 0x%08X, using 0 instead",
                     id);
    }
    currentThread = thread;
    currentThreadValid = true;
    return thread;
}

// Thread -1 stands for the current thread, and an id outside the list is read as thread 0. The
// result is cached per thread, so repeated requests at one stop cost at most one register read
// each. A result of 0 may also mean that there is no target or no known pc register.
uint64_t DebugEngine::GetPC(int thread)
{
    if (!zumo || !pcRegisterKnown)
        return 0;
    if (thread == -1)
        thread = GetCurrentThread();
    if (thread < 0 || static_cast<size_t>(thread) >= threads.size())
        thread = 0;
    const size_t t = static_cast<size_t>(thread);
    // The thread list may be empty and thread still be 0 here, so the caches are checked against
    // their own sizes.
    if (t < threadPcValid.size() && threadPcValid[t])
        return threadPc[t];
    // The registers of successive threads lie a fixed distance apart in the numbering: with a
    // factor of 256 and pc register 15, thread 2 reads register 2 * 256 + 15 = 527.
    const uint32_t regNumber = static_cast<uint32_t>(thread * threadNrToRegisterIdFactor + features.nPCRegNum);
    uint64_t value = 0;
    if (RegisterInfo* reg = FindRegisterInfo(regNumber)) {
        // Register values already fetched spare the target a call and are used as they are. The
        // masking below applies only to the raw bytes of a direct read.
        if (registerValuesValid) {
            value = reg->GetValue();
        } else {
            VerboseMessages::Message("ZUMO", "calling ZumoRegRead(numRegs=1, regNumber=%d) (reading pc)", regNumber);
            ZumoReg_t record;
            // Zeroed beforehand, so bytes that the read leaves untouched count as zero in the
            // value assembled below.
            std::memset(static_cast<void*>(&record), 0, sizeof record);
            record.regNumber = regNumber;
            uint32_t read = 0;
            zumo->ZumoRegRead(1, &record, &read, 0);
            for (int i = 7; i >= 0; --i)
                value = (value << 8) | record.bytes[i];
            const uint32_t bits = reg->GetBitsWide();
            // Shifting a 64-bit value by 64 is undefined, so a full-width register skips the mask.
            // A 32-bit one gets 0xFFFFFFFF, which drops whatever the upper record bytes held.
            if (bits < 64)
                value &= (uint64_t(1) << bits) - 1;
            // On these cores bit 0 is not part of the address handed to the views: 0x8001 is
            // returned as 0x8000.
            if (IsQelCore())
                value &= ~uint64_t(1);
        }
    }
    // The value is stored even when it is the 0 of an unknown register. threadPc and threadPcValid
    // must have the same length, as one size test covers the writes to both.
    if (t < threadPc.size()) {
        threadPc[t] = value;
        threadPcValid[t] = true;
        threadPcRead = true;
    }
    return value;
}

// ---- counters --------------------------------------------------------------------------------

namespace {

// One counter through the interface call, else the bypass, remembering which ways the target
// has shown it does not offer.
uint64_t readCounter(DebugEngine& e, bool cycles, bool* valid)
{
    // References to the engine's own fields let one body serve both counters, and what is learned
    // about the target stays with the engine for later requests.
    uint64_t& last = cycles ? e.cycleCount : e.instructionCount;
    bool& useCall = cycles ? e.useCycleCountCall : e.useInstructionCountCall;
    bool& useBypass = cycles ? e.useCycleBypass : e.useInstructionBypass;
    bool& known = cycles ? e.cycleCountKnown : e.instructionCountKnown;
    bool ok = false;
    if (!e.zumo) {
        *valid = false;
        return 0;
    }
    // Dropped before the target is asked, so that after a failed read CountAtStop does not take
    // the old count for the one of this stop.
    known = false;
    if (useCall) {
        uint64_t value = 0;
        ZumoReturn_t status;
        if (cycles) {
            status = e.zumo->ZumoGetCycleCount(value, e.askSystemCycles);
            // A target that refuses the system-cycle argument is asked again without it. The flag
            // stays off afterwards, so the refusal costs one extra call and not one per request.
            if (e.askSystemCycles && status == ZUMO_STATUS_ArgNotSupported) {
                e.askSystemCycles = false;
                status = e.zumo->ZumoGetCycleCount(value, false);
            }
        } else {
            status = e.zumo->ZumoGetInstructionCount(value);
        }
        if (status == ZUMO_STATUS_OK) {
            last = value;
            // A count read during a run is soon outdated, so it is returned but not marked as
            // reusable.
            known = !e.simIsRunning;
            *valid = true;
            return last;
        }
        // Only an unsupported command retires the call and lets this same request go on to the
        // bypass. Other failures return the last count, reported as valid when the target is
        // merely busy or not responding: after a count of 5000, a busy target yields 5000 and
        // true.
        if (status == ZUMO_STATUS_CmdNotSupported) {
            useCall = false;
        } else {
            *valid = status == ZUMO_STATUS_TargetNotResponding || status == ZUMO_STATUS_TargetBusy;
            return last;
        }
    }
    // The bypass follows the same rules as the call. Once both ways are retired, requests return
    // the last count with valid false and no longer reach the target.
    if (useBypass) {
        char answer[10] = {};
        const ZumoReturn_t status = e.SendBypass(cycles ? "Cycle" : "Instruction", sizeof answer, answer);
        if (status == ZUMO_STATUS_OK) {
            last = readLE64(answer);
            known = !e.simIsRunning;
            ok = true;
        } else if (status == ZUMO_STATUS_UnknownCommand || status == ZUMO_STATUS_CmdNotSupported) {
            useBypass = false;
        } else if (status == ZUMO_STATUS_TargetNotResponding || status == ZUMO_STATUS_TargetBusy) {
            ok = true;
        }
    }
    *valid = ok;
    return last;
}

} // namespace

uint64_t DebugEngine::GetInstructionCount(bool* valid)
{
    // readCounter writes its flag unconditionally, while callers of this method may pass null,
    // hence the local in between.
    bool v = false;
    const uint64_t n = readCounter(*this, false, &v);
    if (valid)
        *valid = v;
    return n;
}

uint64_t DebugEngine::GetCycleCount(bool* valid)
{
    bool v = false;
    const uint64_t n = readCounter(*this, true, &v);
    if (valid)
        *valid = v;
    return n;
}

// Lets several views show a counter at one stop for a single read of the target. The running test
// is needed besides the known flag, since that flag may still be set from the stop before the run.
uint64_t DebugEngine::CountAtStop(bool cycles, bool* valid)
{
    if ((cycles ? cycleCountKnown : instructionCountKnown) && !simIsRunning) {
        if (valid)
            *valid = true;
        return cycles ? cycleCount : instructionCount;
    }
    return cycles ? GetCycleCount(valid) : GetInstructionCount(valid);
}

// ---- disassembly -----------------------------------------------------------------------------

ZumoReturn_t DebugEngine::getDisassembly(uint64_t address, uint32_t spaceId, uint32_t mode, std::string* opcodes,
                                         std::string* disassembly, uint64_t* nextAddress)
{
    // The outputs get defined values before anything can fail: without a disassembler or without
    // lines the caller sees empty strings and address + 1, and a listing that walks on still
    // advances.
    opcodes->clear();
    disassembly->clear();
    *nextAddress = address + 1;
    // The disassembler is handed this engine, and its lines are then picked up from
    // disassemblyLines. Lines of an earlier request must be gone, or an answer without lines would
    // show them again.
    disassemblyLines.clear();
    ZumoDisassembler* d = disassemblerOf(zumo);
    if (!d)
        return ZUMO_STATUS_IllegalArgument;
    ZumoLocation_t where{spaceId, address};
    ZumoLocation_t next{spaceId, address + 1};
    const auto status = static_cast<ZumoReturn_t>(d->GetDisassembly(this, where, &next, mode, 1));
    if (!disassemblyLines.empty()) {
        *opcodes = disassemblyLines.front().opcodes;
        *disassembly = disassemblyLines.front().disassembly;
        *nextAddress = next.addr;
    }
    VerboseMessages::Message("ZUMODisassembly", "   getDisassembly() = 0x%llX (%s): %s",
                             static_cast<unsigned long long>(address), opcodes->c_str(), disassembly->c_str());
    return status;
}

// Fills in where each line ends from where the next one starts: lines at 0x10 and 0x14 with a
// following address of 0x18 end at 0x14 and 0x18. At most count lines are kept, even if the target
// delivers more.
ZumoReturn_t DebugEngine::DisassembleLines(uint64_t address, uint32_t spaceId, uint32_t mode, uint32_t count,
                                           uint64_t* nextAddress, std::vector<DisassemblyLine>* lines)
{
    *nextAddress = address + 1;
    disassemblyLines.clear();
    lines->clear();
    ZumoDisassembler* d = disassemblerOf(zumo);
    if (!d)
        return ZUMO_STATUS_IllegalArgument;
    ZumoLocation_t where{spaceId, address};
    ZumoLocation_t next{spaceId, address + 1};
    const auto status = static_cast<ZumoReturn_t>(d->GetDisassembly(this, where, &next, mode, count));
    // The target's lines are handed on, not copied: they are read again only after the next call.
    for (size_t i = 0; i < disassemblyLines.size() && lines->size() < count; ++i) {
        DisassemblyLine& line = disassemblyLines[i];
        // An equal address counts as going backwards too, since it would leave the previous line
        // an empty range. For 0x10, 0x14, 0x12 all three lines are kept and the third is marked.
        if (!lines->empty() && line.address <= lines->back().address) {
            // A target that goes backwards ends the listing; the line is kept marked invalid.
            line.state = 3;
            lines->push_back(std::move(line));
            break;
        }
        if (!lines->empty())
            lines->back().endAddress = line.address;
        lines->push_back(std::move(line));
    }
    if (!lines->empty()) {
        // The end address belongs to the last line in proper order. In the sequence 0x10, 0x14,
        // 0x12 that is the one at 0x14, which got no end in the loop because the loop broke off at
        // its successor.
        DisassemblyLine& last = lines->back().state == 3 && lines->size() > 1 ? (*lines)[lines->size() - 2]
                                                                              : lines->back();
        last.endAddress = next.addr;
    }
    *nextAddress = next.addr;
    return status;
}

// The result is meant as an index into disassemblyModeNames, so a mode beyond that list is
// replaced by 0. With an empty list 0 is returned as well, and callers must check before indexing.
uint32_t DebugEngine::GetDisassemblyCurrentMode()
{
    if (connectedToSimulation)
        return 0;
    ZumoDisassembler* d = disassemblerOf(zumo);
    if (!d)
        return 0;
    const uint32_t mode = d->GetCurrentMode();
    if (mode >= disassemblyModeNames.size()) {
        qWarning("DebugEngine::GetDisassemblyCurrentMode(): getCurrentMode() (%d) => getModeCount() (%zd)",
                 static_cast<int>(mode), disassemblyModeNames.size());
        return 0;
    }
    return mode;
}

std::vector<std::string> DebugEngine::GetDisassemblyModeNames() const
{
    std::vector<std::string> names;
    for (const auto& m : disassemblyModeNames)
        names.push_back(m.second);
    return names;
}

uint64_t DebugEngine::GetInstructionExecutionCount(uint64_t address, bool* valid)
{
    const auto cached = executionCounts.find(address);
    if (cached != executionCounts.end()) {
        *valid = true;
        return cached->second;
    }
    *valid = false;
    if (!profiling)
        return 0;
    // Counts are fetched in blocks of 32 addresses: a request for 0x100 also caches those up to
    // 0x11F, so a view listing upwards asks the target once per block. Entries are served until
    // executionCounts is emptied.
    uint64_t counts[32] = {};
    uint32_t received = 32;
    if (profiling->ProfileGetAddrExecutionFrequency(address, 32, counts, &received) != ZUMO_STATUS_OK)
        return 0;
    // Bounds the loop by the local array, whatever number the target reports. When it reports
    // none, the result is a valid 0 and nothing is cached, so the next request asks again.
    received = std::min<uint32_t>(received, 32);
    for (uint32_t i = 0; i < received; ++i)
        executionCounts[address + i] = counts[i];
    *valid = true;
    return received ? counts[0] : 0;
}

// ---- target description lookups ------------------------------------------------------------

bool DebugEngine::ExecutesSoftware() const
{
    return targetInfo && targetInfo->ExecutesSoftware();
}

// A negative haltRegister means there is no register to consult. Only the exact value 1 counts as
// halted, and an unknown register counts as not halted.
bool DebugEngine::IsCoreHalted()
{
    if (haltRegister < 0)
        return false;
    RegisterInfo* reg = FindRegisterInfo(static_cast<uint32_t>(haltRegister));
    return reg && reg->GetValue() == 1;
}

MemorySpaceInfo* DebugEngine::GetMemorySpace(size_t index) const
{
    return index < memorySpaces.size() ? memorySpaces[index] : nullptr;
}

MemorySpaceInfo* DebugEngine::FindMemorySpace(uint32_t spaceId) const
{
    for (MemorySpaceInfo* m : memorySpaces)
        if (m && m->GetMemSpaceId() == spaceId)
            return m;
    return nullptr;
}

std::string DebugEngine::GetMemorySpaceName(uint32_t spaceId) const
{
    MemorySpaceInfo* m = FindMemorySpace(spaceId);
    return m ? m->GetName() : "(unknown)";
}

// The space comes from a register where the target names one, otherwise it is the program space of
// index 0. An unknown register or index gives id 0, which callers cannot tell from a real space 0.
uint32_t DebugEngine::GetPCMemorySpace()
{
    if (pcMemSpaceRegister >= 0) {
        RegisterInfo* reg = FindRegisterInfo(static_cast<uint32_t>(pcMemSpaceRegister));
        return reg ? static_cast<uint32_t>(reg->GetValue()) : 0;
    }
    return GetProgramMemorySpaceId(0);
}

uint32_t DebugEngine::GetProgramMemorySpaceId(uint32_t index) const
{
    const auto found = programSpaceToId.find(index);
    return found == programSpaceToId.end() ? 0 : found->second;
}

uint32_t DebugEngine::GetPCProgramMemorySpaceIndex()
{
    const auto found = idToProgramSpace.find(GetPCMemorySpace());
    return found == idToProgramSpace.end() ? 0 : found->second;
}

uint64_t DebugEngine::GetPCMemorySpaceMaxAddress()
{
    MemorySpaceInfo* m = FindMemorySpace(GetPCMemorySpace());
    return m ? m->GetEndAddress() : 0;
}

const ZumoRegGroup_t* DebugEngine::GetRegisterGroup(size_t group) const
{
    return group < registerGroups.size() ? &registerGroups[group] : nullptr;
}

// registerDescriptions runs parallel to registerGroups, one list per group. The pointer leads into
// the vector, so it must not be kept across a rebuild of the descriptions.
const ZumoRegInfo_t* DebugEngine::GetRegisterInGroup(size_t group, size_t index) const
{
    if (group >= registerDescriptions.size() || index >= registerDescriptions[group].size())
        return nullptr;
    return &registerDescriptions[group][index];
}

RegisterInfo* DebugEngine::GetRegisterInfoInGroup(size_t group, size_t index) const
{
    const ZumoRegInfo_t* info = GetRegisterInGroup(group, index);
    return info ? FindRegisterInfo(info->regNumber) : nullptr;
}

RegisterInfo* DebugEngine::FindRegisterInfoByName(const std::string& groupName, const std::string& name) const
{
    if (groupName.empty())
        return FindRegisterInfoByName(name);
    for (size_t g = 0; g < registerGroups.size() && g < registerDescriptions.size(); ++g) {
        // The search does not end at the first group of this name: if the register is not in it,
        // later groups of the same name are tried.
        if (groupName != registerGroups[g].name)
            continue;
        for (const ZumoRegInfo_t& info : registerDescriptions[g])
            if (name == info.name)
                return FindRegisterInfo(info.regNumber);
    }
    return nullptr;
}

void DebugEngine::StepBackEnable(bool enable)
{
    if (!stepBackSupported || !zumo)
        return;
    // Records what was asked for, whatever the target answers, since the bypass result is not
    // consulted.
    stepBackEnabled = enable;
    char answer[10] = {};
    if (enable)
        SendBypass("EnableStepBack:" + UserSettings::GetDirectory().toStdString() + "/stepbackstates/", sizeof answer,
                   answer);
    else
        SendBypass("DisableStepBack", sizeof answer, answer);
}

// ---- source lines ----------------------------------------------------------------------------

namespace {

DebugInfoDB::LineInfoDB* lineTableOf(const std::unique_ptr<DebugInfoDB::DebugInfoRoot>& root)
{
    return root ? root->lineInfo : nullptr;
}

// The line-table index of a source file, or -1.
int sourceFileIndex(DebugInfoDB::LineInfoDB* lines, const QString& file)
{
    if (!lines || file.isEmpty())
        return -1;
    const uint32_t index = lines->FindSourceFile(file.toStdString(), false);
    // The table's queries take a 16-bit file index, so a larger one is turned into -1 here before
    // callers narrow it to another file's number.
    return index > 0xFFFF ? -1 : static_cast<int>(index);
}

bool hasFunctions(const std::unique_ptr<DebugInfoDB::DebugInfoRoot>& root)
{
    return root && root->functionInfo && root->functionInfo->GetFunctionCount() > 0;
}

} // namespace

std::set<uint64_t> DebugEngine::GetAddressesOfSourceLine(const QString& file, uint32_t line)
{
    std::set<uint64_t> addresses;
    DebugInfoDB::LineInfoDB* lines = lineTableOf(debugInfoDB);
    const int index = sourceFileIndex(lines, file);
    if (index < 0 || line == 0)
        return addresses;
    const std::vector<DebugInfoDB::LineInfo>& rows = lines->lineInfos;
    for (const DebugInfoDB::LineInfo* entry : lines->GetLineInfosOfLine(static_cast<uint16_t>(index), line)) {
        // The entry's position in the table follows from pointer subtraction, which requires that
        // the entries point into lineInfos itself and are not copies.
        const size_t at = static_cast<size_t>(entry - rows.data());
        if (at + 1 >= rows.size())
            continue; // the last row of the table covers no code
        // A row covers the code up to the next row's address: 0x100 followed by 0x104 adds 0x100
        // to 0x103. A next row at the same or a lower address adds nothing.
        for (uint64_t a = entry->address; a < rows[at + 1].address; ++a)
            addresses.insert(a);
    }
    return addresses;
}

bool DebugEngine::HasSourceLine(const QString& file, uint32_t line)
{
    DebugInfoDB::LineInfoDB* lines = lineTableOf(debugInfoDB);
    const int index = sourceFileIndex(lines, file);
    return index >= 0 && line != 0 && lines->HasLine(static_cast<uint16_t>(index), line);
}

bool DebugEngine::CanSourceStep() const
{
    DebugInfoDB::LineInfoDB* lines = lineTableOf(debugInfoDB);
    return modelSupportsProgramRangeBreakpoints && lines && !lines->lineInfos.empty();
}

// Only the innermost frame decides. The debug tables are tested first, so the call stack is not
// built when they could not give it a source line.
bool DebugEngine::IsAtSourceLine(DebugEngineInterface* view)
{
    if (!view || !modelSupportsProgramRangeBreakpoints || !lineTableOf(debugInfoDB) || !hasFunctions(debugInfoDB))
        return false;
    const std::vector<CallStackFrame> frames = view->GetCallStackWithSource();
    return !frames.empty() && !frames.front().isError && frames.front().line != 0;
}

bool DebugEngine::CanStepOutToSource(DebugEngineInterface* view)
{
    if (!view || !hasFunctions(debugInfoDB))
        return false;
    const std::vector<CallStackFrame> frames = view->GetCallStackWithSource();
    auto hasSource = [](const CallStackFrame& f) { return !f.isError && f.line != 0; };
    // The step ends in the direct caller, so frame 1 must have a source line as well as frame 0,
    // and frames further out do not matter.
    if (frames.size() >= 2)
        return hasSource(frames[0]) && hasSource(frames[1]);
    if (frames.size() != 1 || debugInfoDB->machine != 40)
        return false;
    // A leaf function of a core whose return address stays in the link register.
    const CallStackFrame& f = frames.front();
    if (f.registers.size() <= 14 || f.registerDefined.size() <= 14 || !f.registerDefined[14])
        return false;
    const uint64_t lr = f.registers[14];
    // Neither value is a usable return address. Any other is taken as the pc of a second call
    // stack, whose first frame then stands for the caller.
    if (lr == 0 || lr == CallStack::kUndefinedValue)
        return false;
    const std::vector<CallStackFrame> caller = view->GetCallStackWithSource(lr);
    return !caller.empty() && hasSource(caller.front());
}

// At level 1 a pc of 0x200 is looked up as 0x1FF, while at level 0 it is looked up unchanged. A pc
// of 0 is never decremented, as it would wrap to the top of the address range.
std::string DebugEngineInterface::GetFunctionNameAtPC() const
{
    DebugInfoDB::DebugInfoRoot* root = engine ? engine->GetDebugInfo() : nullptr;
    // A caller's pc is its return address, past the caller's end when the call is its last
    // instruction: the frame is the call's, one byte before, as the call stack names it.
    const uint64_t where = callStackLevel > 0 && pc != 0 ? pc - 1 : pc;
    const std::string name = root ? root->GetFunctionNameForAddress(where) : std::string();
    return name.empty() ? "???" : name;
}

QString DebugEngineInterface::GetFileLineText(uint64_t address) const
{
    QString file;
    uint32_t line = 0;
    if (!engine || !engine->GetSourceFileLineForAddress(address, &file, &line))
        return "???";
    return file + ":" + QString::number(line);
}

// Returns a newly allocated range that the caller must delete, or null when no statement row
// covers the address. The range runs to the next statement on the same line, or else to the start
// of the following line.
DebugEngineInterface::SourceRange* DebugEngineInterface::GetSourceRangeForAddress(uint64_t address) const
{
    DebugInfoDB::DebugInfoRoot* root = engine ? engine->GetDebugInfo() : nullptr;
    DebugInfoDB::LineInfoDB* lines = root ? root->lineInfo : nullptr;
    const DebugInfoDB::LineInfo* row = lines ? lines->GetStatementLineInfoForAddress(address) : nullptr;
    if (!row)
        return nullptr;
    auto* range = new SourceRange{row->line, row->column, row->line + 1, 0};
    uint32_t nextColumn = 0;
    // The rows need not be sorted by column, so the smallest column beyond this one is searched
    // for, with 0 meaning none yet. A statement at 10:5 with others at columns 20 and 12 ends at
    // 10:12; alone on its line it ends at 11:0.
    for (const DebugInfoDB::LineInfo* other : lines->GetLineInfosOfLine(row->file, row->line))
        if (other->column > row->column && (nextColumn == 0 || other->column < nextColumn))
            nextColumn = other->column;
    if (nextColumn != 0) {
        range->endLine = row->line;
        range->endColumn = nextColumn;
    }
    return range;
}

QString DebugEngine::FormatGroupedNumber(uint64_t value, char separator, int groupSize)
{
    const QString digits = QString::number(value);
    if (groupSize <= 0)
        return digits;
    QString out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        // Groups are counted from the right by the digits still to come: 1234567 in groups of
        // three gets separators where six and three digits remain, giving 1,234,567 with a comma.
        if (i > 0 && (n - i) % groupSize == 0)
            out += QLatin1Char(separator);
        out += digits[i];
    }
    return out;
}

void DebugEngine::ProgressLogMessage(const QString& text)
{
    if (!kernel || !kernel->guiMode)
        return;
    kernel->SlotStatusBarMessage(text);
    kernel->LogMessage(text);
    // Lets the message appear while long work holds the event loop. Other pending events are
    // handled too, so callers must cope with slots running in the middle of their work.
    QCoreApplication::processEvents();
}

// ---- the facade ------------------------------------------------------------------------------

DebugEngineInterface::~DebugEngineInterface()
{
    runUpdateDelayTimer->stop();
    if (engine)
        engine->RemoveInterface(this);
}

// Created on first use and owned by the facade, so the pointer must not outlive it.
EvaluationContext* DebugEngineInterface::GetEvaluationContext()
{
    if (!evaluationContext)
        evaluationContext = std::make_unique<EvaluationContext>(this);
    return evaluationContext.get();
}

void DebugEngineInterface::SetCallStackLevel(uint64_t newPc, uint32_t level)
{
    pc = newPc;
    // The pc given here is the chosen frame's. Were it left stale, a pending SlotUpdateRunState
    // would overwrite it with the innermost one.
    pcStale = false;
    callStackLevel = level;
    emit SignalCallStackLevelChanged();
}

// The same receiver passes through both rounds, so what the views leave in it during the first is
// there in the second. It is a local of this call, so slots must be done with it before the emit
// returns. The general signal comes last, when the search is over.
void DebugEngineInterface::AnnounceRunState(bool stopped)
{
    BestSignalReceiver receiver;
    emit SignalFindBestDisassemblyViewForSetSimStopped(receiver, stopped);
    ++receiver.round;
    emit SignalFindBestDisassemblyViewForSetSimStopped(receiver, stopped);
    emit SignalSimStopped(stopped);
}

void DebugEngineInterface::SetSimStopped(bool stopped)
{
    runUpdateDelayTimer->stop();
    // A run the target has ended already (a short step) is followed by its stop, which reads the
    // pc anyway: one round trip to the target for the two, not one each.
    pcStale = engine && !stopped && !engine->simIsRunning;
    if (engine && !pcStale)
        pc = engine->GetPC(selectedThread);
    // A run or a stop leaves no outer frame chosen: the views, told of the stop, show the
    // innermost one, at the pc.
    callStackLevel = 0;
    // A stop is announced at once, a run only through the 500 ms timer. The next call cancels that
    // timer, so a step finished after 50 ms shows up as a stop alone and the views do not flicker.
    if (stopped)
        AnnounceRunState(true);
    else
        runUpdateDelayTimer->start(500);
}

// Catches up on a pc that SetSimStopped left unread, before the views are told and ask for it. The
// state announced is the engine's at this moment, not the one that held when the timer was
// started.
void DebugEngineInterface::SlotUpdateRunState()
{
    if (engine && pcStale) {
        pc = engine->GetPC(selectedThread);
        pcStale = false;
    }
    if (engine)
        AnnounceRunState(!engine->highlevelSimIsRunning);
}

void DebugEngineInterface::SelectThread(uint32_t thread)
{
    // The unsigned 0xFFFFFFFF becomes -1, the choice of following the current thread. It is exempt
    // from the range check below, which it would otherwise fail.
    const int t = static_cast<int>(thread);
    if (t == selectedThread)
        return;
    const size_t count = engine ? engine->threads.size() : 0;
    if (t != -1 && thread >= count) {
        qWarning("DebugEngineInterface::SelectThread(thread=0x%08X): invalid thread id", thread);
        return;
    }
    selectedThread = t;
    if (!engine)
        return;
    // The pc and the call-stack level are settled before the signals go out, because slots may
    // read them back right away.
    pc = engine->GetPC(t);
    pcStale = false;
    callStackLevel = 0;
    // Every view of the engine shows the new thread.
    for (const QPointer<DebugEngineInterface>& i : engine->interfaces)
        if (i)
            emit i->SignalRefreshViews();
}

void DebugEngineInterface::StepBackEnable(bool enable)
{
    if (engine && !engine->highlevelSimIsRunning)
        engine->StepBackEnable(enable);
}

void DebugEngineInterface::UpdateProfilingFiles()
{
    if (engine && !engine->simIsRunning && engine->IsProfilingSupported())
        engine->UpdateProfilingFiles();
}

void DebugEngine::GetLocalVariables(DebugEngineInterface* view, VariableList& out, bool qoTypeNames, uint64_t pc)
{
    // Cleared even without a view, so the caller gets an empty list and not the variables of an
    // earlier request. The two methods below treat their outputs alike.
    out.clear();
    if (view)
        view->GetVariables().GetLocalVariables(out, qoTypeNames, pc);
}

void DebugEngine::GetGlobalVariables(DebugEngineInterface* view, VariableList& out, bool qoTypeNames, uint64_t pc)
{
    out.clear();
    if (view)
        view->GetVariables().GetGlobalVariables(out, qoTypeNames, pc);
}

void DebugEngine::ExpandVariable(DebugEngineInterface* view, VariableRef& out, bool qoTypeNames, uint64_t pc,
                                 const std::string& path)
{
    out.reset();
    if (view)
        view->GetVariables().FindVariable(out, qoTypeNames, pc, path);
}

ExpressionEvaluator::Expression* DebugEngine::ParseExpression(const std::string& text)
{
    return ExpressionEvaluator::Evaluator::Parse(text);
}

// Accepts the null that a failed parse may hand on and answers with a fixed text. Without a view
// the evaluator gets a null context.
std::string DebugEngine::EvaluateExpressionText(ExpressionEvaluator::Expression* expression,
                                                DebugEngineInterface* view, int32_t format)
{
    if (!expression)
        return "Expression could not be evaluated";
    return ExpressionEvaluator::Evaluator::Evaluate(expression, view ? view->GetEvaluationContext() : nullptr,
                                                    format);
}
