#include "ZumoTools/Vistrel/GUI/call_stack.h"

#include "ZumoTools/Vistrel/GUI/dwarf_debug_interface.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "loaders/debuginfo/dwarf_info_db.h"

#include <QtGlobal>
#include <cstdio>
#include <set>
#include <utility>

using DebugInfoDB::DWARFCallFrameInfoDB;

namespace {

CallStackFrame errorEntry(const std::string& message)
{
    CallStackFrame e;
    e.function = message;
    e.isError = true;
    return e;
}

std::string readFailure(uint64_t address, uint32_t size)
{
    char text[96];
    std::snprintf(text, sizeof text, "can't read memory from 0x%08llX (size=%d)",
                  static_cast<unsigned long long>(address), static_cast<int>(size));
    return text;
}

bool holds(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The DWARF number of the stack pointer by ELF machine, -1 when not known. A caller's stack
// pointer is the frame's CFA unless the rules say otherwise, whatever register the CFA is
// computed from. The cases are ELF machine numbers (e_machine).
int32_t stackPointerOf(int32_t machine)
{
    switch (machine) {
    case 3: return 4;
    case 8: return 29;
    case 20:
    case 21: return 1;
    case 40: return 13;
    case 62: return 7;
    case 183: return 31;
    case 243: return 2;
    default: return -1;
    }
}

// What the producers of the call-frame information need the reading to do their way, set on frames,
// and which of them need the walk itself done theirs.
struct ProducerQuirks {
    bool tamble = false, starCore = false, triCore = false, pellan = false;
};

ProducerQuirks quirksOf(const std::string& producer, DWARFCallFrameInfoDB& frames)
{
    ProducerQuirks q;
    if (holds(producer, "QEL") && holds(producer, "ZEB")) {
        frames.negateCfaOffset() = true;
        frames.restoreCfaWithState() = true;
        frames.absoluteSignedCfaOffset() = true;
    } else if (holds(producer, "QEL")) {
        frames.negateCfaOffset() = false;
        frames.restoreCfaWithState() = false;
        frames.absoluteSignedCfaOffset() = true;
        q.tamble = holds(producer, "Tamble");
    }
    if (holds(producer, "StarCore C Compiler") || holds(producer, "Star*Core 100 Assembler")) {
        frames.negateCfaOffset() = true;
        frames.restoreCfaWithState() = true;
        frames.absoluteSignedCfaOffset() = false;
        q.starCore = true;
    }
    // GNU and LLVM compilers bracket mid-function epilogues with remember and restore state and
    // rely on the CFA coming back with the rules, as every standard reader of their call-frame
    // information does; without it the frames above such a function come out wrong.
    if (producer.rfind("GNU ", 0) == 0 || holds(producer, "clang version"))
        frames.restoreCfaWithState() = true;
    q.triCore = holds(producer, "TriCore VX-toolset C compiler");
    q.pellan = holds(producer, "Pellan Compiler v1.");
    return q;
}

} // namespace

// Sixteen words of the saved upper context, with the DWARF register each one restores.
void CallStack::RestoreUpperContext(std::vector<uint64_t>& registers)
{
    static const uint32_t kSlots[16] = {41, 40, 26, 27, 8, 9, 10, 11, 28, 29, 30, 31, 12, 13, 14, 15};
    // The context is found through PCXI; a register table without it has nothing to restore
    // from and no room for what would be restored.
    if (registers.size() <= kPcxiRegister)
        return;
    const uint64_t pcxi = registers[kPcxiRegister];
    const uint32_t base = static_cast<uint32_t>((pcxi & 0xFFFF) << 6 | (pcxi & 0xF0000) << 12);
    for (uint32_t i = 0; i < 16; ++i) {
        bool failed = false;
        const uint64_t word = debugInterface->ReadMemory(static_cast<uint32_t>(base + 4 * i), 4, &failed, -1);
        registers[kSlots[i]] = failed ? 0 : word;
    }
}

std::vector<CallStackFrame> CallStack::GetCallStack(uint64_t startPc)
{
    std::vector<CallStackFrame> result;
    DebugInfoDB::DebugInfoRoot* root = debugInterface ? debugInterface->GetDebugInfo() : nullptr;
    if (!root || !root->callFrames || root->callFrames->GetFDEs().empty()) {
        result.push_back(errorEntry("no call frame debug info available"));
        return result;
    }
    if (debugInterface->GetRegisterCount() == 0) {
        result.push_back(errorEntry("no call frame register mapping defined for this architecture"));
        return result;
    }
    DWARFCallFrameInfoDB& frames = *root->callFrames;

    const std::string producer = root->dwarfInfo ? DebugInfoDB::FindProducer(&root->dwarfInfo->root) : "";
    const ProducerQuirks quirks = quirksOf(producer, frames);
    const bool tamble = quirks.tamble, starCore = quirks.starCore, triCore = quirks.triCore, pellan = quirks.pellan;

    const uint32_t tableSize = debugInterface->GetRegisterCount();
    std::vector<uint64_t> registers(tableSize, 0);
    std::vector<bool> defined(tableSize, false);
    for (uint32_t i = 0; i < tableSize; ++i)
        if (debugInterface->IsPhysicalRegister(i)) {
            registers[i] = debugInterface->ReadRegister(i);
            defined[i] = true;
        }

    // The outermost frame is the entry point's function: nothing called it, whatever its
    // call-frame information or the words above it hold.
    const std::string entryFunction =
        root->entryAddress != ~uint64_t(0) ? root->GetFunctionName(root->entryAddress) : std::string();
    const int32_t stackPointer = (starCore || triCore || pellan) ? -1 : stackPointerOf(root->machine);

    uint64_t pc = startPc;
    uint64_t cfa = 0;
    bool stop = false;
    bool returnStackSet = false;
    uint32_t returnStack = 0;
    std::set<std::pair<uint64_t, uint64_t>> seen;

    for (int iteration = 0; iteration < kMaxFrames; ++iteration) {
        if (!seen.insert({pc, cfa}).second) {
            if (!tamble || !seen.insert({pc & ~uint64_t(1), cfa}).second)
                break;
        }

        // A caller's pc is a return address, which lies past the caller's end when its last
        // instruction is a call that never returns: its name and rules are the call's, at pc - 1.
        const uint64_t where = (iteration > 0 && pc != 0) ? pc - 1 : pc;
        CallStackFrame frame;
        frame.pc = pc;
        const std::string name = root->GetFunctionName(where);
        if (name.empty()) {
            frame.function = "???";
            frame.unknownFunction = true;
        } else {
            frame.function = name + "()";
        }
        frame.registers = registers;
        frame.registerDefined = defined;
        result.push_back(std::move(frame));

        if (stop)
            break;
        if (!entryFunction.empty() && name == entryFunction)
            break;

        if (pellan) {
            uint32_t p = returnStack;
            if (!returnStackSet) {
                p = static_cast<uint32_t>(debugInterface->ReadRegister(1));
                if (p == 0xFFFFFFFFu)
                    break;
            }
            bool failed = false;
            pc = debugInterface->ReadStackMemory(p, 4, &failed, 1);
            if (failed) {
                char text[96];
                std::snprintf(text, sizeof text, "can't read memory from 0x%08X (size=%d)", p, 4);
                result.push_back(errorEntry(text));
                stop = true;
            }
            if (p == 0)
                stop = true;
            returnStack = p - 1;
            returnStackSet = true;
            cfa = 0;
            continue;
        }

        int32_t cfaRegister = 0, cfaOffset = 0, raRegister = 0;
        DWARFCallFrameInfoDB::RuleTable rules;
        if (!frames.GetFrameRules(where, cfaRegister, cfaOffset, raRegister, rules))
            break;
        if (cfaRegister < 0 || static_cast<uint32_t>(cfaRegister) >= registers.size()) {
            result.push_back(errorEntry("CFA register number > number of registers"));
            break;
        }
        std::vector<uint64_t> next = registers;
        std::vector<bool> nextDefined = defined;
        while (next.size() < rules.size()) {
            next.push_back(kUnsetValue);
            nextDefined.push_back(false);
        }
        cfa = registers[cfaRegister] + static_cast<uint64_t>(static_cast<int64_t>(cfaOffset));

        if (!ApplyRules(rules, cfa, cfaRegister, raRegister, starCore, tamble, registers, next, nextDefined, result))
            stop = true;
        if (stackPointer >= 0 && static_cast<size_t>(stackPointer) < next.size()
            && (static_cast<size_t>(stackPointer) >= rules.size()
                || rules[stackPointer].kind == DWARFCallFrameInfoDB::DW_CFA_RR_unspecified)) {
            next[stackPointer] = cfa;
            nextDefined[stackPointer] = true;
        }
        registers.swap(next);
        defined.swap(nextDefined);

        const bool raValid = raRegister >= 0 && static_cast<size_t>(raRegister) < registers.size();
        // A return address the rules call undefined, or 0, marks the outermost frame.
        if (raValid && !starCore && static_cast<size_t>(raRegister) < rules.size()
            && rules[raRegister].kind == DWARFCallFrameInfoDB::DW_CFA_RR_undefined)
            break;
        if (raValid) {
            pc = registers[raRegister];
            if (pc == 0 && !starCore && !pellan)
                break;
        } else {
            qWarning("CallStack::GetCallStack(): return address register number r%02d out of range",
                     static_cast<int>(raRegister));
            pc = 0;
        }
        if (triCore)
            RestoreUpperContext(registers);
        if (starCore) {
            const uint32_t size = raValid ? debugInterface->GetRegisterByteSize(static_cast<uint32_t>(raRegister)) : 0;
            bool failed = false;
            pc = debugInterface->ReadStackMemory(cfa - 8, size, &failed, -1);
            if (failed) {
                result.push_back(errorEntry(readFailure(cfa - 8, size)));
                stop = true;
                pc = 0;
            }
            if (raValid)
                registers[raRegister] = cfa - 8;
        }
    }
    return result;
}

// The caller's registers by the frame's rules, into next and nextDefined: read from the frame,
// copied from another register, left or undefined. False when a read from the frame failed (the
// walk stops after this frame); an entry in result says why.
bool CallStack::ApplyRules(const DWARFCallFrameInfoDB::RuleTable& rules, uint64_t cfa, int32_t cfaRegister,
                           int32_t raRegister, bool starCore, bool tamble, const std::vector<uint64_t>& registers,
                           std::vector<uint64_t>& next, std::vector<bool>& nextDefined,
                           std::vector<CallStackFrame>& result)
{
    bool readable = true;
    for (size_t i = 0; i < rules.size(); ++i) {
        const DWARFCallFrameInfoDB::RegisterRule& rule = rules[i];
        switch (rule.kind) {
        case DWARFCallFrameInfoDB::DW_CFA_RR_undefined:
            if (!(starCore && static_cast<int64_t>(i) == raRegister)) {
                next[i] = kUndefinedValue;
                nextDefined[i] = false;
            }
            break;
        case DWARFCallFrameInfoDB::DW_CFA_RR_same_value: break;
        case DWARFCallFrameInfoDB::DW_CFA_RR_offset: {
            const uint32_t size =
                i < debugInterface->GetRegisterCount() ? debugInterface->GetRegisterByteSize(static_cast<uint32_t>(i)) : 0;
            if (size == 0 && static_cast<int64_t>(i) != raRegister) {
                // A register the target does not show (the floating-point registers a
                // program core leaves out): the caller's value is not known, and the walk,
                // which needs only the return address and the CFA, goes on. An entry here
                // would stand between the frames as if it were one of them.
                nextDefined[i] = false;
                break;
            }
            if (size == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "failed to read DWARF register %d", static_cast<int>(i));
                result.push_back(errorEntry(text));
                nextDefined[i] = false;
                break;
            }
            const uint64_t address = cfa + static_cast<uint64_t>(static_cast<int64_t>(rule.operand));
            bool failed = false;
            int32_t used = memSpaceId;
            const uint64_t value = debugInterface->ReadMemory(address, size, &failed, memSpaceId, &used);
            memSpaceId = used;
            if (failed) {
                result.push_back(errorEntry(readFailure(address, size)));
                nextDefined[i] = false;
                readable = false;
            } else {
                next[i] = value;
                nextDefined[i] = true;
            }
            break;
        }
        case DWARFCallFrameInfoDB::DW_CFA_RR_register:
            if (rule.operand >= 0 && static_cast<size_t>(rule.operand) < registers.size()) {
                next[i] = registers[rule.operand];
                nextDefined[i] = true;
            } else {
                qWarning("CallStack::GetCallStack(): rule for r%02zd: register index r%02d out of range", i,
                         static_cast<int>(rule.operand));
            }
            break;
        case DWARFCallFrameInfoDB::DW_CFA_RR_unspecified:
            if (static_cast<int64_t>(i) == cfaRegister) {
                next[i] = cfa;
                nextDefined[i] = true;
            }
            break;
        default: qWarning("DebugEngineInterface::GetCallStack(): unknown register rule"); break;
        }
        if (tamble && static_cast<int64_t>(i) == raRegister)
            next[i] &= ~uint64_t(1);
    }
    return readable;
}
