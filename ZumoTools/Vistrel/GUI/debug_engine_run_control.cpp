// Run control: every command that makes the target execute becomes states on the engine's
// state stack; StartTopState issues the top state's target operation, and the target's mode
// changes advance, complete or suspend it. Everything here runs on the GUI thread.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/call_stack.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

using namespace rezoza;

namespace {

// All ones stands for "no address" in this file. It is also the highest 64-bit address, so the
// range arithmetic below treats it as the top of the address space as well.
constexpr uint64_t kUnknown = ~uint64_t(0);
// GotoMain tries the names in this order and takes the first one that the debug info knows, so an
// application that has both "main" and "start_kernel" goes to "main".
const char* const kMainNames[] = {"main", "_main", "__main", "___main", "Main", "MAIN", "start_kernel"};

// Digits in groups of three separated by a blank.
std::string grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid while blanks are inserted.
    // For 1234567 the blanks go in at 4 and then at 1, giving "1 234 567"; a number of three
    // digits starts at 0 and gets none.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), " ");
    return digits;
}

const char* highlevelModeName(uint32_t mode)
{
    switch (mode) {
    case ZUMO_EXECMODE_Stop: return "ZUMO_EXECMODE_Stop";
    case ZUMO_EXECMODE_Run: return "ZUMO_EXECMODE_Run";
    case ZUMO_EXECMODE_Bpt: return "ZUMO_EXECMODE_Bpt";
    case ZUMO_EXECMODE_Error: return "ZUMO_EXECMODE_Error";
    case ZUMO_EXECMODE_HighLevelStep: return "ZUMO_EXECMODE_HighLevelStep";
    case ZUMO_EXECMODE_ResetDone: return "diduvuz::ZUMO_EXECMODE_ResetDone";
    case ZUMO_SIM_SHUTDOWN: return "ZUMO_SIM_SHUTDOWN";
    default: return "";
    }
}

} // namespace

// ---- what run control reads from the target -------------------------------------------------

std::string DebugEngine::GetRegisterName(uint32_t regNumber) const
{
    if (RegisterInfo* r = FindRegisterInfo(regNumber))
        return r->GetName();
    return "unknown ZUMO register number " + std::to_string(regNumber);
}

uint64_t DebugEngine::GetReturnAddress(DebugEngineInterface* view)
{
    // The caller is frame 1 of the call stack unwound at the present pc. Without a view, with
    // fewer than two frames or with an error in frame 1, the link register answers instead;
    // without that too the result stays kUnknown, which callers must test before they use it as an
    // address.
    uint64_t address = kUnknown;
    if (view) {
        const std::vector<CallStackFrame> frames = view->GetCallStackAt(GetPC(-1));
        if (frames.size() >= 2)
            address = frames[1].isError ? kUnknown : frames[1].pc;
    }
    if (address == kUnknown && linkRegister)
        address = linkRegister->GetValue();
    // The test for kUnknown has to come before bit 0 is cleared: the cleared value would no longer
    // equal kUnknown, and callers would set a breakpoint on it. A real value of 0x8001 becomes
    // 0x8000.
    if (address != kUnknown && IsQelCore())
        address &= ~uint64_t(1);
    return address;
}

// ---- messages and views ----------------------------------------------------------------------

void DebugEngine::EmitSignalMessage(const QString& text)
{
    if (vistrel::debugVerbose)
        qWarning("DebugEngine::EmitSignalMessage(%s)", qPrintable(text));
    // The text is kept whichever way it goes out. With views registered it travels by signal, and
    // in a batch run that is not quiet it is printed as well; with no view at all the kernel's
    // status bar and log take it.
    messageText = text;
    if (!interfaces.isEmpty()) {
        emit SignalMessage(text);
        if (kernel && !kernel->guiMode && !vistrel::quiet) {
            // The output window's emphasis means nothing on a terminal.
            static const QRegularExpression markup("</?(b|i)>|<font[^<>]*>|</font>");
            QString plain = text;
            plain.remove(markup);
            // The ampersand is decoded last. A text that shows a literal "&lt;" arrives as
            // "&amp;lt;" and must end as "&lt;"; decoding "&amp;" first would turn it into "<".
            plain.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
            std::printf("%s\n", plain.toLocal8Bit().constData());
            // Standard output is usually buffered in blocks when it goes to a file or a pipe, so
            // without the flush the messages would appear late and out of step with those on the
            // error stream.
            std::fflush(stdout);
        }
    } else if (kernel) {
        kernel->SlotStatusBarMessage(text);
        kernel->LogMessage(text);
    }
}

void DebugEngine::UpdateViews(bool allViews)
{
    // The caches are dropped before the registers are refreshed and the views told, so that what
    // these read afterwards is the target's present state and not that of an earlier stop.
    InvalidateTargetCaches();
    ClearProfilingCache();
    UpdateRegValuesIfNecessary();
    // The list holds QPointers, which turn null when a view is destroyed while still listed. The
    // loops over interfaces in this file therefore test the pointer before using it.
    for (const QPointer<DebugEngineInterface>& i : interfaces) {
        if (!i)
            continue;
        if (allViews)
            emit i->SignalRefreshViews();
        else
            i->SetSimStopped(!highlevelSimIsRunning);
    }
}

// ---- the state stack -------------------------------------------------------------------------

void DebugEngine::PopState()
{
    if (stateStack.empty())
        return;
    // The state is taken off the stack before its breakpoint is deleted, and it is destroyed when
    // this method returns. A RunState reference to the old top is dead from then on, so callers
    // must copy what they still need or return. A state without a breakpoint has a negative row,
    // which the deletion ignores.
    std::unique_ptr<RunState> top = std::move(stateStack.back());
    stateStack.pop_back();
    DeleteTemporaryBreakpoint(top->bptRow);
}

void DebugEngine::EndWithoutRunning()
{
    // Nothing runs, so no mode change will end the busy state that the command raised.
    PopState();
    // StartTopState comes here when a state has nothing to do, for a count of 0 or a target
    // already at its address. The next state is started from within that call, so the caller has
    // to return at once: its own state no longer exists.
    if (stateStack.empty())
        GlobalBusyState::Reset();
    else
        StartTopState();
}

void DebugEngine::ClearStateStack()
{
    // The states are popped one by one, not cleared as a vector, because PopState is what deletes
    // the temporary breakpoint that a state owns. The busy state is reset whether or not there was
    // anything to pop.
    while (!stateStack.empty())
        PopState();
    GlobalBusyState::Reset();
    stepRunReported = false;
    if (stepHoldsSiblings) {
        stepHoldsSiblings = false; // no step left to hold the other cores' modes for
        ReleaseHeldModes();
    }
}

void DebugEngine::PostModeChange(uint32_t mode, uint32_t bpt)
{
    // With no command of its own, a run or stop the target has reported a later one of is
    // nothing to show.
    if ((mode == ZUMO_EXECMODE_Run || mode == ZUMO_EXECMODE_Stop) && stateStack.empty() && callbacks.RunOrStopQueued())
        return;
    // While a core of the same owner steps by instructions, a run or stop of this core is kept in
    // a single slot instead of being shown. A later one overwrites it, so after run, stop, run,
    // stop only the last stop is left to show when the step ends.
    if ((mode == ZUMO_EXECMODE_Run || mode == ZUMO_EXECMODE_Stop) && stateStack.empty() && SiblingStepping()) {
        modeHeldBack = true;
        heldMode = mode;
        heldBpt = bpt;
        return;
    }
    // A mode that does go out supersedes the one held back; left in the slot, the older mode would
    // be shown after the newer one.
    modeHeldBack = false;
    // The views hear of the mode later, when the event loop delivers the event, so the state stack
    // may have moved on by then. Qt takes ownership of a posted event, which is why it is created
    // with new.
    QCoreApplication::postEvent(this, new ModeChangeEvent(mode, bpt));
    if (mode == ZUMO_EXECMODE_Run)
        return;
    stepRunReported = false; // a step that goes on after this is shown running again
    if (stepHoldsSiblings) {
        // The flag is cleared before the release because the other cores' PostModeChange asks
        // SiblingStepping, which reads this very flag. Still set, with an instruction step left on
        // the stack, it would make them hold their modes back again.
        stepHoldsSiblings = false;
        ReleaseHeldModes();
    }
}

bool DebugEngine::SiblingStepping() const
{
    if (!kernel || !targetInfo || !targetInfo->owner)
        return false;
    // A core counts as a stepping sibling when it shares this target's owner, has reported the run
    // of its step and still has that instruction step on top of its stack. A target without info
    // or owner has no siblings, so nothing is held back for it.
    for (const auto& named : kernel->debugEngines) {
        const DebugEngine* other = named.second;
        if (other && other != this && other->stepHoldsSiblings && other->targetInfo
            && other->targetInfo->owner == targetInfo->owner && other->TopStateKind() == RunState::N_INST_STEP)
            return true;
    }
    return false;
}

void DebugEngine::ReleaseHeldModes()
{
    if (!kernel)
        return;
    for (const auto& named : kernel->debugEngines) {
        DebugEngine* other = named.second;
        if (!other || other == this || !other->modeHeldBack)
            continue;
        // The slot is emptied first, then the mode goes through PostModeChange like a new one. It
        // can be held again there, if a third core is still stepping, or dropped, if a later run
        // or stop already waits in that core's queue.
        other->modeHeldBack = false;
        // A command the other core began since reports for itself.
        if (other->stateStack.empty())
            other->PostModeChange(other->heldMode, other->heldBpt);
    }
}

bool DebugEngine::EntryAllowed() const
{
    // The gate of the commands that start something: a target must be present, no command may be
    // busy and the target must not be running. Stop and Pause do not ask it, since they have to
    // work while the target runs.
    return zumo && !GlobalBusyState::IsBusy() && !simIsRunning;
}

void DebugEngine::LogAction(const char* text)
{
    if (callLogger)
        callLogger->writeComment(text);
}

void DebugEngine::ForegroundStep()
{
    if (!kernel || !kernel->IsMPSteppingActive())
        return;
    // The choice comes from the user's settings in the GUI and from the command line switch in a
    // batch run. Only the value 1 restricts clocking to this core; with another value the kernel's
    // clocking is left as it is.
    const int behaviour = kernel->guiMode ? UserSettings::ReadInt("OtherSettings/MPSteppingBehavior", 0)
                                          : (vistrel::mpSteppingMode == 1 ? 1 : 0);
    if (behaviour == 1)
        kernel->ClockForegroundCoreOnly(this);
}

// ---- entries ---------------------------------------------------------------------------------

void DebugEngine::Run()
{
    if (!EntryAllowed())
        return;
    LogAction("Run");
    ForegroundStep();
    // Clearing first drops what a suspended command left behind, together with its temporary
    // breakpoints, so that a plain run cannot be ended by them.
    ClearStateStack();
    // States are pushed in reverse: the last one pushed is started first. BEGIN raises the busy
    // state, removes itself and starts RUN, which continues the target; the target's run report
    // then pops RUN, so a free run leaves the stack empty.
    PushState(new RunState(RunState::RUN));
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::Stop()
{
    if (!zumo)
        return;
    LogAction("Stop");
    // A run asked of the target that it has not reported yet is stopped as one it has: its report
    // may still be on the way, and the run would go on.
    if (simIsRunning || TargetAskedToRun()) {
        // The abandoned command goes before STOP is pushed, so the stop report finds STOP on top,
        // pops it and resumes nothing. Compare Pause, which leaves the command in place below.
        ClearStateStack();
        PushState(new RunState(RunState::STOP));
        StartTopState();
        return;
    }
    // The target does not run here, so no stop report will come. The stack is now empty, which
    // makes StartTopState do nothing, and the views are told of the stop directly.
    ClearStateStack();
    StartTopState();
    for (const QPointer<DebugEngineInterface>& i : interfaces)
        if (i)
            i->SetSimStopped(true);
}

bool DebugEngine::TargetAskedToRun() const
{
    // The kinds listed are those that are under way through a run or step request to the target. A
    // suspended one has already been stopped and is waiting for Continue, so it does not count.
    // The flag is cleared again when StartTopState restarts the state.
    if (stateStack.empty())
        return false;
    switch (stateStack.back()->kind) {
    case RunState::RUN:
    case RunState::RUN_TO:
    case RunState::LOAD_AND_RUN_TO:
    case RunState::N_INST_STEP:
    case RunState::INST_STEP_OVER:
    case RunState::INST_STEP_OUT:
    case RunState::N_CYCLE_STEP:
    case RunState::SOURCE_STEP_OVER: return !stateStack.back()->suspended;
    default: return false;
    }
}

void DebugEngine::Pause()
{
    if (!zumo)
        return;
    LogAction("Pause");
    // PAUSE goes on top of the interrupted command without clearing it. When the stop arrives,
    // PAUSE is popped and the command below stays, with its remaining count brought up to date for
    // a later Continue.
    PushState(new RunState(RunState::PAUSE));
    StartTopState();
}

void DebugEngine::Continue()
{
    if (!EntryAllowed())
        return;
    LogAction("Continue");
    ForegroundStep();
    // Only BEGIN is added, on top of what the stack still holds. Once BEGIN has removed itself,
    // StartTopState issues the operation of the paused or suspended state again, with the count
    // that is left.
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::Reset()
{
    if (!EntryAllowed())
        return;
    LogAction("Reset");
    ClearStateStack();
    // Started in the order BEGIN, RESET, RELOAD_APPLICATION, END. The target answers the reset
    // with ResetDone, and HighlevelModeChange does the reload at that point if it finds
    // RELOAD_APPLICATION under RESET. The reload is pushed only when an application is loaded.
    PushState(new RunState(RunState::END));
    if (applicationLoaded)
        PushState(new RunState(RunState::RELOAD_APPLICATION));
    PushState(new RunState(RunState::RESET));
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::HardReset()
{
    if (!EntryAllowed())
        return;
    LogAction("HardReset");
    ClearStateStack();
    // There is no RELOAD_APPLICATION here, unlike in Reset. ResetDone therefore takes its other
    // branch, which forgets the application and clears its debug information.
    PushState(new RunState(RunState::END));
    PushState(new RunState(RunState::RESET));
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::GotoMain()
{
    if (!EntryAllowed())
        return;
    LogAction("Goto Main");
    ForegroundStep();
    DebugInfoDB::FunctionInfoDB* functions = debugInfoDB->functionInfo;
    if (!functions || functions->GetFunctionCount() == 0)
        return;
    // The search ends at the first name with an index of 0 or more. If all names fail, the index
    // of the last attempt is negative and the method returns before the state stack has been
    // touched, so a suspended command survives.
    int64_t index = -1;
    for (const char* name : kMainNames)
        if ((index = functions->FindFunctionIndex(name)) >= 0)
            break;
    const DebugInfoDB::FunctionInfo* main = index >= 0 ? functions->GetFunction(static_cast<uint64_t>(index)) : nullptr;
    if (!main) {
        if (vistrel::debugVerbose)
            qWarning("DebugEngine::GotoMain(): FunctionInfo NULL for main");
        return;
    }
    const uint64_t a = main->GetStart();
    int32_t row = -1;
    const DebugInfoDB::LineInfo* line = debugInfoDB->lineInfo ? debugInfoDB->lineInfo->GetLineInfoForAddress(a) : nullptr;
    // With a line entry for the start of the function the breakpoint is set on that source line;
    // without one it is set on the start address itself. The source breakpoint carries the
    // application's name, falling back on the file to be reloaded when no current one is set.
    if (line) {
        const QString application =
            !applicationFile.isEmpty() ? applicationFile : (applicationLoaded ? reloadApplicationFile : QString());
        row = AddSourceBreakpoint(QString::fromStdString(debugInfoDB->lineInfo->GetSourceFileName(line->file)),
                                  line->line, application);
    } else {
        row = AddCodeBreakpoint(a, false);
    }
    ClearStateStack();
    auto* load = new RunState(RunState::LOAD_AND_RUN_TO);
    // The state owns the breakpoint from here on: a hit is recognised by this row, and PopState
    // deletes it however the command ends. The load comes after the reset because LOAD_AND_RUN_TO
    // lies below RESET on the stack.
    load->bptRow = row;
    PushState(load);
    PushState(new RunState(RunState::RESET));
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::RunToAddress(uint64_t address)
{
    if (!EntryAllowed())
        return;
    LogAction("Run To Address");
    ForegroundStep();
    ClearStateStack();
    auto* s = new RunState(RunState::RUN_TO);
    // The breakpoint is added after the stack has been cleared and is handed to the RUN_TO state,
    // which removes it when it is popped, whether by reaching the address or by another command.
    s->bptRow = AddCodeBreakpoint(address, false);
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::RunToSourceLine(const QString& file, uint32_t line)
{
    if (!EntryAllowed())
        return;
    LogAction("Run To Source Line");
    // A line without code has no place to stop: the target stays where it is rather than run on.
    const int32_t row = AddSourceBreakpoint(file, line, applicationFile);
    // The refusal comes before the stack is cleared, so a command suspended earlier can still be
    // continued.
    if (row < 0) {
        qWarning("%s: run to source line refused: %s:%u has no code to stop at", qPrintable(instanceName),
                 qPrintable(file), line);
        return;
    }
    ForegroundStep();
    ClearStateStack();
    auto* s = new RunState(RunState::RUN_TO);
    s->bptRow = row;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::InstStep()
{
    LogAction("Step 1 instruction");
    StepNInstructions(1);
}

void DebugEngine::StepNInstructions(uint64_t n)
{
    if (!EntryAllowed())
        return;
    LogAction(("Step " + std::to_string(n) + " instructions").c_str());
    ForegroundStep();
    ClearStateStack();
    auto* s = new RunState(RunState::N_INST_STEP);
    s->count = n;
    // The target is an absolute instruction count, so an interrupted step knows what is left. Ten
    // instructions from a count of 500 give a target of 510; a breakpoint at 504 leaves 6 for
    // Continue.
    s->target = CountAtStop(false, nullptr) + n;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::CycleStep()
{
    LogAction("Cycle step");
    StepNCycles(1, false);
}

void DebugEngine::StepNCycles(uint64_t n, bool completeAfterInterruption)
{
    if (!EntryAllowed())
        return;
    LogAction("Step N cycles");
    ForegroundStep();
    ClearStateStack();
    auto* s = new RunState(RunState::N_CYCLE_STEP);
    s->count = n;
    // A target of 0 is reached at whatever cycle the target stops, so the step then ends with the
    // first stop, even one caused by a breakpoint. With completion asked for, the target is the
    // present cycle count plus n, and an interrupted step keeps its remainder.
    s->target = completeAfterInterruption ? CountAtStop(true, nullptr) + n : 0;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::InstStepOver(DebugEngineInterface* view)
{
    if (!EntryAllowed())
        return;
    // The step recognises an entered call by a change of the return address, so it cannot work
    // without one. The refusal leaves the state stack as it was.
    if (GetReturnAddress(view) == kUnknown) {
        qWarning("Inst Step Over requires callstack debug info or a link register.");
        return;
    }
    LogAction("Inst Step over");
    ForegroundStep();
    ClearStateStack();
    auto* s = new RunState(RunState::INST_STEP_OVER);
    s->count = 1;
    s->view = view;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::InstStepOut(DebugEngineInterface* view)
{
    if (!EntryAllowed())
        return;
    if (GetReturnAddress(view) == kUnknown) {
        qWarning("Inst step requires callstack debug info or a link register.");
        return;
    }
    LogAction("Inst step out");
    ForegroundStep();
    ClearStateStack();
    // No breakpoint is set yet: StartTopState looks up the return address when it starts this
    // state. CompleteInstStepOver relies on that too, when it turns a step over into a step out.
    auto* s = new RunState(RunState::INST_STEP_OUT);
    s->count = 1;
    s->view = view;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

void DebugEngine::StepBack()
{
    StepBackN(1);
}

void DebugEngine::StepBackN(uint64_t n)
{
    if (!EntryAllowed())
        return;
    ForegroundStep();
    const uint64_t cycles = CountAtStop(true, nullptr);
    // Going back further than cycle 0 is cut off, which also keeps the unsigned subtraction below
    // from wrapping. At cycle 5 a request for 20 becomes 5, and the target is cycle 0.
    n = std::min(n, cycles);
    ClearStateStack();
    auto* s = new RunState(RunState::STEP_BACK);
    s->count = n;
    s->target = cycles - n;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

namespace {

// The ranges a range breakpoint stops in: the addresses the spans leave out.
std::vector<std::pair<uint64_t, uint64_t>> stopRanges(std::vector<DebugInfoDB::AddressSpan> spans);

} // namespace

std::vector<std::pair<uint64_t, uint64_t>> DebugEngine::SourceStepRanges(uint64_t pc)
{
    DebugInfoDB::LineInfoDB* lines = debugInfoDB->lineInfo;
    std::vector<DebugInfoDB::AddressSpan> spans;
    if (lines) {
        // All ranges of the line at the pc are collected, then the addresses that have no line
        // information. stopRanges returns the rest, so the target stops at code of another line
        // and runs through code without lines.
        spans = lines->GetRangesOfLineAt(pc);
        const std::vector<DebugInfoDB::AddressSpan> uncovered = lines->GetRangesNotCoveredByLineInfo();
        spans.insert(spans.end(), uncovered.begin(), uncovered.end());
    }
    return stopRanges(std::move(spans));
}

std::vector<std::pair<uint64_t, uint64_t>> DebugEngine::RowStepRanges(uint64_t pc, bool nextInstruction)
{
    DebugInfoDB::LineInfoDB* lines = debugInfoDB->lineInfo;
    std::vector<DebugInfoDB::AddressSpan> spans;
    if (lines) {
        // Here only the row at the pc is left out, not every range of its line, so another row of
        // the same line stops the target too. For the next instruction the span is the single
        // address pc, and the stop comes at the next address executed that has line information.
        const DebugInfoDB::AddressSpan row = nextInstruction ? DebugInfoDB::AddressSpan{pc, 1} : lines->GetRowSpanAt(pc);
        if (row.size)
            spans.push_back(row);
        const std::vector<DebugInfoDB::AddressSpan> uncovered = lines->GetRangesNotCoveredByLineInfo();
        spans.insert(spans.end(), uncovered.begin(), uncovered.end());
    }
    return stopRanges(std::move(spans));
}

namespace {

std::vector<std::pair<uint64_t, uint64_t>> stopRanges(std::vector<DebugInfoDB::AddressSpan> spans)
{
    // A table that covers nothing gives the whole space as two spans: stop at the next instruction.
    const bool whole = spans.size() == 2 && spans[0].start == 0 && spans[0].size == kUnknown
                       && spans[1].start == kUnknown && spans[1].size == 1;
    // The whole space needs two spans because a 64-bit size cannot hold 2^64: the first covers 0
    // up to the last address but one, the second the last address. These spans are used as they
    // are, which stops everywhere; inverted they would leave no place to stop. Other lists are
    // sorted before they are inverted.
    if (!whole) {
        DebugInfoDB::SortAddressSpans(spans);
        DebugInfoDB::InvertAddressSpans(spans);
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const DebugInfoDB::AddressSpan& s : spans) {
        ranges.emplace_back(s.start, s.size);
        if (vistrel::debugVerbose)
            qWarning("range 0x%08X - 0x%08X (size 0x%08x)", static_cast<unsigned>(s.start),
                     static_cast<unsigned>(s.start + s.size), static_cast<unsigned>(s.size));
    }
    return ranges;
}

int stepThread(DebugEngine* engine, DebugEngineInterface* view)
{
    // The thread selected in the view is preferred, then the engine's current one. An index
    // outside the thread list falls back to 0, so callers may pass the result on without checking
    // it.
    int thread = view ? view->SelectedThread() : -1;
    if (thread == -1)
        thread = engine->GetCurrentThread();
    return thread >= 0 && static_cast<size_t>(thread) < engine->threads.size() ? thread : 0;
}

bool hasLineTable(DebugEngine* engine)
{
    return engine->debugInfoDB->lineInfo && engine->debugInfoDB->lineInfo->GetLineInfoCount() > 0;
}

constexpr int32_t kQelMachine = 40;

bool hasCallFrames(DebugEngine* engine)
{
    return engine->debugInfoDB->callFrames && !engine->debugInfoDB->callFrames->GetFDEs().empty();
}

} // namespace

void DebugEngine::SourceStep(DebugEngineInterface* view)
{
    if (!EntryAllowed())
        return;
    // Both conditions are needed: the step runs with a range breakpoint, and the ranges are
    // computed from the line table. A refusal leaves the state stack as it was.
    if (!modelSupportsProgramRangeBreakpoints || !hasLineTable(this)) {
        if (vistrel::debugVerbose)
            qWarning("SourceStep(): not possible, should be disabled.");
        qWarning("%s: source step refused: %s", qPrintable(instanceName),
                 !modelSupportsProgramRangeBreakpoints ? "the target has no program range breakpoints"
                                                       : "the application has no line table");
        return;
    }
    LogAction("Source Step");
    if (vistrel::debugVerbose)
        qWarning("DebugEngine::SourceStep(): using ZUMO_BPT_PROGRAM_RANGE breakpoint");
    // The call depth tells an entered call from a return; without call-frame information the
    // lines alone decide.
    int32_t depth = -1;
    // A missing or failed call stack is no obstacle for this kind of step. The depth then stays
    // -1, and the controller skips its tests for entered calls and returns.
    if (view && hasCallFrames(this)) {
        const std::vector<CallStackFrame> frames = view->GetCallStackAt(GetPC(stepThread(this, view)));
        if (!frames.empty() && !frames[0].isError)
            depth = static_cast<int32_t>(frames.size());
    }
    ForegroundStep();
    ClearStateStack();
    StartSourceStep(view, true, depth, 0);
}

// A source step goes from row to row of the line table and stops, as gdb's step and next do, at
// the start of a statement row of another line; a row of another line that is no statement is
// passed, and once the pc is inside a row (after a jump or a return into it) that row's line is
// the one being stepped. A step stops at the entry of a function it calls; a step over runs to
// the call's return.
void DebugEngine::StartSourceStep(DebugEngineInterface* view, bool into, int32_t depth, uint64_t startPc)
{
    const int thread = stepThread(this, view);
    const uint64_t pc = GetPC(thread);
    auto* step = new RunState(RunState::SOURCE_STEP_OVER);
    step->view = view;
    step->into = into;
    step->depth = depth;
    step->startPc = startPc;
    // The line being stepped is recorded now, for comparison at each later stop. Without a row at
    // the pc the fields keep their initial values.
    if (const DebugInfoDB::LineInfo* row = debugInfoDB->lineInfo->GetStatementLineInfoForAddress(pc)) {
        step->file = row->file;
        step->line = row->line;
    }
    // The source step lies below the run that serves it. Once the RUN_TO has hit its range and is
    // popped, StartTopState starts the source step, and its controller either ends it or pushes
    // another RUN_TO. One source step can thus take many short runs.
    PushState(step);
    auto* run = new RunState(RunState::RUN_TO);
    run->view = view;
    run->bptRow = AddRangeBreakpoint(RowStepRanges(pc, false), thread);
    PushState(run);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

namespace {

constexpr uint64_t kUnknownRegister = 0x55555555;

// Register 14 (the link register) of a frame, when the unwinder knows it.
bool linkOfFrame(const CallStackFrame& f, uint64_t* value)
{
    // Both vectors need at least 15 entries before index 14 may be read. On false the value is not
    // written, so callers initialise it themselves.
    if (f.registers.size() <= 14 || f.registerDefined.size() <= 14 || !f.registerDefined[14])
        return false;
    *value = f.registers[14];
    return true;
}

} // namespace

void DebugEngine::SourceStepOver(DebugEngineInterface* view)
{
    if (!EntryAllowed())
        return;
    std::vector<CallStackFrame> frames;
    const int thread = stepThread(this, view);
    const uint64_t pc = GetPC(thread);
    // The call stack is read only when the other three conditions hold, so an empty list stands
    // for any of the failures. The message below then names the first condition that was not met.
    if (view && modelSupportsProgramRangeBreakpoints && hasLineTable(this) && hasCallFrames(this))
        frames = view->GetCallStackAt(pc);
    if (frames.empty() || frames[0].isError) {
        if (vistrel::debugVerbose)
            qWarning("SourceStepOver() not possible, should be disabled.");
        const char* why = !modelSupportsProgramRangeBreakpoints ? "the target has no program range breakpoints"
                          : !hasLineTable(this)                 ? "the application has no line table"
                          : !hasCallFrames(this)                ? "the application has no call-frame information"
                                                                : "no call stack is known at the pc";
        qWarning("%s: source step over refused: %s", qPrintable(instanceName), why);
        return;
    }
    ForegroundStep();
    ClearStateStack();
    uint64_t link = 0;
    // On this machine the link register of the current frame is handed on as startPc, with 0 where
    // it is not known. The controller uses it to avoid taking a stop at that address for the entry
    // of a call.
    if (debugInfoDB->machine != kQelMachine || !linkOfFrame(frames[0], &link))
        link = 0;
    StartSourceStep(view, false, static_cast<int32_t>(frames.size()), link);
}

void DebugEngine::SourceStepOut(DebugEngineInterface* view)
{
    if (!EntryAllowed())
        return;
    std::vector<CallStackFrame> frames;
    const uint64_t pc = GetPC(stepThread(this, view));
    if (view && hasCallFrames(this))
        frames = view->GetCallStackAt(pc);
    uint64_t returnAddress = kUnknown;
    uint64_t link = 0;
    // With two usable frames the caller is known from the call stack. With a single frame on this
    // machine the stack is unwound once more from the link register, provided that holds a usable
    // value, and the pc of its first frame is where the caller goes on.
    if (frames.size() >= 2 && !frames[0].isError && !frames[1].isError) {
        returnAddress = GetReturnAddress(view);
    } else if (frames.size() == 1 && debugInfoDB->machine == kQelMachine && linkOfFrame(frames[0], &link)
               && link != 0 && link != kUnknownRegister) {
        const std::vector<CallStackFrame> caller = view->GetCallStackAt(link);
        if (!caller.empty() && !caller[0].isError)
            returnAddress = caller[0].pc;
    }
    if (returnAddress == kUnknown) {
        if (vistrel::debugVerbose)
            qWarning("SourceStepOut(): not possible, should be disabled.");
        qWarning("%s: source step out refused: %s", qPrintable(instanceName),
                 !hasCallFrames(this) ? "the application has no call-frame information"
                                      : "the caller of the current function is not known");
        return;
    }
    LogAction("Source step out");
    ForegroundStep();
    ClearStateStack();
    auto* s = new RunState(RunState::RUN_TO);
    s->view = view;
    s->bptRow = AddCodeBreakpoint(returnAddress, false);
    // The depth expected after the return is one less than now. With 3 frames it is 2, so when a
    // recursive call comes back to the same address with 3 frames still on the stack,
    // BelowReturnFrame sends the target on.
    if (frames.size() >= 2)
        s->depth = static_cast<int32_t>(frames.size()) - 1;
    PushState(s);
    PushState(new RunState(RunState::BEGIN));
    StartTopState();
}

bool DebugEngine::BelowReturnFrame(const RunState& s)
{
    // This tells whether a hit at the return address belongs to a deeper, recursive call. Without
    // a depth or a view, or when the stack cannot be unwound, the answer is false and the hit
    // counts as the awaited return.
    if (s.kind != RunState::RUN_TO || s.depth <= 0 || !s.view)
        return false;
    const std::vector<CallStackFrame> frames = s.view->GetCallStackAt(GetPC(stepThread(this, s.view)));
    return !frames.empty() && !frames[0].isError && static_cast<int32_t>(frames.size()) > s.depth;
}

void DebugEngine::SourceStepOverController(RunState& s)
{
    // Reached through StartTopState each time the run above the source step has ended. It either
    // pops the step, or pushes a RUN_TO and starts it, which brings control back here at the next
    // hit. After PopState the reference s is dead, so those paths return at once.
    const int thread = stepThread(this, s.view);
    const uint64_t pc = GetPC(thread);
    if (HasCodeBreakpointsAt(pc) && !HasHilites()) {
        // A breakpoint of the user's ends the step there. Its hit is reported like any other,
        // in order with the mode changes before it, so that the views (and a batch run waiting
        // for its end) hear of the stop.
        const std::vector<uint32_t> rows = breakpointManager->FindCodeBreakpoints(pc, GetPCMemorySpace());
        // This destroys s along with the rest of the stack. The rows were looked up before it, and
        // nothing after it may use the state.
        ClearStateStack();
        for (uint32_t row : rows)
            if (const Breakpoint* bp = breakpointManager->GetBreakpoint(row))
                for (uint64_t serial : bp->physRefs)
                    for (const PhysBreakpoint& p : breakpointManager->PhysicalBreakpoints())
                        if (p.serial == serial) {
                            // One report is enough, even if several physical breakpoints lie at
                            // the pc: the first one found is reported and the search ends.
                            PostModeChange(ZUMO_EXECMODE_Bpt, p.bptNumber);
                            return;
                        }
        return;
    }
    const bool qel = debugInfoDB->machine == kQelMachine;
    std::vector<CallStackFrame> frames;
    if (s.depth >= 0 && s.view)
        frames = s.view->GetCallStackAt(pc);
    // Frames are read only for a known depth, and a known depth counts at least one frame. More
    // frames than s.depth therefore means at least two, which is why frames[1] can be read in the
    // next condition.
    const bool framesKnown = !frames.empty() && !frames[0].isError;
    if (framesKnown && s.depth < static_cast<int32_t>(frames.size()) && !frames[1].isError
        && (!qel || frames[0].pc != s.startPc)) {
        // A call was entered: a step stops at its entry, a step over runs to where it returns.
        if (s.into) {
            PopState();
            return;
        }
        auto* back = new RunState(RunState::RUN_TO);
        back->view = s.view;
        back->bptRow = AddCodeBreakpoint(GetReturnAddress(s.view), false);
        // As in SourceStepOut, the depth after the return is recorded, so that a deeper recursive
        // return to the same address does not end the run early.
        back->depth = static_cast<int32_t>(frames.size()) - 1;
        PushState(back);
        StartTopState();
        return;
    }
    uint64_t link = 0;
    // Right after a call the unwinder may know only the new function's own frame. The stack is
    // then unwound from the link register: if the step began at depth 3 and the link's stack has 3
    // frames again, a call was entered, although the frame count dropped to 1 and looks like a
    // return.
    if (qel && frames.size() == 1 && s.depth > 1 && linkOfFrame(frames[0], &link) && link != kUnknownRegister) {
        const std::vector<CallStackFrame> caller = s.view->GetCallStackAt(link);
        if (static_cast<int32_t>(caller.size()) == s.depth && !caller[0].isError) {
            if (s.into) {
                PopState();
                return;
            }
            auto* back = new RunState(RunState::RUN_TO);
            back->view = s.view;
            back->bptRow = AddCodeBreakpoint(caller[0].pc, false);
            PushState(back);
            StartTopState();
            return;
        }
    }
    // After a return the caller's frame is the one stepped in.
    const bool returned = framesKnown && static_cast<int32_t>(frames.size()) < s.depth;
    // The depth is updated after "returned" has been computed from the old one. In the other order
    // a return would never be noticed. From here on the deeper tests compare with the frame the
    // target is in now.
    if (framesKnown)
        s.depth = static_cast<int32_t>(frames.size());
    // The row a stop here is named by, as gdb finds it: the last row at the highest address not
    // above the pc, or a statement row before it at that address.
    DebugInfoDB::LineInfoDB* lines = debugInfoDB->lineInfo;
    const DebugInfoDB::LineInfo* at = lines ? lines->GetStatementLineInfoForAddress(pc) : nullptr;
    if (!at) {
        PopState(); // no line information here
        return;
    }
    const bool rowStart = at->address == pc;
    const bool sameLine = at->file == s.file && at->line == s.line;
    if (rowStart && !sameLine && at->is_stmt) {
        PopState(); // the start of another line's statement
        return;
    }
    // Inside a row, its line is the one stepped from here on. A row of another line that is no
    // statement is passed one instruction at a time, so that the pc inside it makes its line the
    // stepped one; met in another frame (after a return), it names no line, so that a statement
    // of that line further on still ends the step.
    const bool passing = rowStart && !sameLine && !returned;
    if (!passing) {
        s.file = at->file;
        s.line = rowStart && !sameLine ? 0 : at->line;
    }
    auto* more = new RunState(RunState::RUN_TO);
    more->view = s.view;
    more->bptRow = AddRangeBreakpoint(RowStepRanges(pc, passing), thread);
    PushState(more);
    StartTopState();
}

// ---- starting the top state ------------------------------------------------------------------

void DebugEngine::StartTopState()
{
    // This issues the operation of the top state and returns without waiting: the state stays on
    // the stack until a mode change report completes it. States with nothing to wait for are
    // popped here and the next one is started by recursion.
    if (stateStack.empty() || !zumo)
        return;
    instructionCountKnown = cycleCountKnown = false; // the target may move from here on
    RunState& s = *stateStack.back();
    // A state that waited after a foreign stop counts as under way again, which TargetAskedToRun
    // and AnotherCoreOwesAStop rely on.
    s.suspended = false;
    switch (s.kind) {
    // STOP and PAUSE ask the same of the target and differ in what the stop report does: after
    // PAUSE the step counts of the command below are refreshed, while STOP was pushed on a cleared
    // stack.
    case RunState::STOP:
    case RunState::PAUSE: zumo->ZumoExecStop(); return;
    case RunState::RUN: zumo->ZumoExecContinue(); return;
    case RunState::LOAD_AND_RUN_TO:
        if (reloadApplicationFile.isEmpty()) {
            std::printf("StartTopState: No application to load\n");
            std::fflush(stdout);
        } else {
            LoadApplication(reloadApplicationFile, false, false, false);
        }
        [[fallthrough]];
    case RunState::RUN_TO: {
        uint64_t address = 0;
        // Continuing from the very address would leave it and wait for the next pass, so a target
        // already there ends the state. A range breakpoint has no single address and always runs,
        // as does a stop at the address in a deeper recursive frame.
        if (CodeBreakpointAddress(s.bptRow, &address) && address == GetPC(-1) && !BelowReturnFrame(s)) {
            EndWithoutRunning(); // already there
            return;
        }
        zumo->ZumoExecContinue();
        return;
    }
    case RunState::N_INST_STEP: StartInstructionStep(s); return;
    case RunState::INST_STEP_OVER: {
        if (s.count == 0) {
            EndWithoutRunning();
            return;
        }
        // Highlights of the last hit are removed before stepping, because CompleteInstStepOver
        // takes a breakpoint at the new pc for unreported only when nothing is highlighted.
        RemoveAllHilites();
        // The pc and the return address from before the step have to be recorded now;
        // CompleteInstStepOver compares them with the values after it to see whether a call was
        // entered.
        s.startPc = GetPC(-1);
        s.savedReturn = GetReturnAddress(s.view);
        if (zumo->ZumoExecSingleStep(1, 0, 0) != ZUMO_STATUS_OK) {
            qWarning("Model does not allow to single step.");
            PopState();
            GlobalBusyState::Reset();
        }
        return;
    }
    case RunState::INST_STEP_OUT: {
        if (s.count == 0) {
            EndWithoutRunning();
            return;
        }
        const uint64_t r = GetReturnAddress(s.view);
        if (r == kUnknown) {
            qWarning("Cannot step out, no return address found");
            PopState();
            GlobalBusyState::Reset();
            return;
        }
        const int32_t row = AddCodeBreakpoint(r, false);
        if (row < 0) {
            PopState();
            GlobalBusyState::Reset();
            return;
        }
        // With the row in the state, a hit of this breakpoint is recognised as the step's own, and
        // PopState removes the breakpoint if the step is abandoned.
        s.bptRow = row;
        zumo->ZumoExecContinue();
        return;
    }
    case RunState::N_CYCLE_STEP: {
        if (s.count == 0) {
            EndWithoutRunning();
            return;
        }
        if (s.count > 0xFFFFFFFFull)
            qWarning("N_CYCLE_STEP: Cannot yet handle more than 2^32-1 cycles");
        // The second argument selects cycles with 1, where the instruction steps pass 0.
        const ZumoReturn_t status = zumo->ZumoExecSingleStep(static_cast<uint32_t>(s.count), 1, 0);
        if (status == ZUMO_STATUS_OK)
            return;
        if (status == ZUMO_STATUS_ArgNotSupported) {
            qWarning("Model does not support cycle stepping, falling back to instruction stepping");
            // The refused call did not move the target, and no mode change will end the state: step
            // as many instructions instead, to the instruction count they reach.
            s.kind = RunState::N_INST_STEP;
            s.target = CountAtStop(false, nullptr) + s.count;
            StartInstructionStep(s);
            return;
        }
        // Nothing runs: end the step and report the stop, so that the views (and a batch run
        // waiting for the step) do not wait for a mode change that never comes. A batch run
        // says why and ends with status 1: the steps it was asked for did not happen.
        char why[1024] = {};
        uint32_t length = 0;
        if (zumo->ZumoXfaceGetError(sizeof why - 1, &length, why) != ZUMO_STATUS_OK)
            length = 0;
        // One byte less than the buffer was offered, and the reported length is limited to the
        // same, so there is room for the terminator. When no error text could be fetched the
        // length is 0, and the general message below is printed instead.
        why[std::min<size_t>(length, sizeof why - 1)] = '\0';
        // The state ends here and s with it; what follows works on the local copies of status and
        // text. The pop comes before PostModeChange so that the stop is reported for a command
        // that is over.
        PopState();
        GlobalBusyState::Reset();
        if (kernel) {
            kernel->LogMessage("<b>WARNING:</b> Cannot perform cycle step for this target!");
            if (!kernel->guiMode) {
                if (why[0])
                    std::fprintf(stderr, "Vistrel: %s\n", why);
                else
                    std::fprintf(stderr, "Vistrel: cannot step %s: the target refused the step (status %d)\n",
                                 qPrintable(instanceName), static_cast<int>(status));
                ++kernel->refusedSteps;
            }
        }
        PostModeChange(ZUMO_EXECMODE_Stop, 0);
        return;
    }
    case RunState::STEP_BACK: {
        char command[64];
        // The command names the absolute cycle to go to, not the number of cycles back. The length
        // passed with it includes the terminating zero. The answer is not looked at: the state
        // ends with the target's stop report.
        std::snprintf(command, sizeof command, "StepBack:%lld", static_cast<long long>(s.target));
        char answer[10] = {};
        zumo->ZumoXfaceBypass(static_cast<uint32_t>(std::strlen(command) + 1), command, sizeof answer, answer);
        return;
    }
    case RunState::RESET:
        // A target that refuses the reset sends no ResetDone: the command ends here, not busy for good.
        if (zumo->ZumoExecReset(0) != ZUMO_STATUS_OK) {
            // The states waiting below the reset, such as the reload, must not be started on a
            // target that was not reset. The stack is emptied and, as no report will follow, the
            // views are told of the stop directly.
            ClearStateStack();
            if (kernel)
                kernel->LogMessage("<b>WARNING:</b> Cannot reset the target!");
            else
                qWarning("Cannot reset the target!");
            for (const QPointer<DebugEngineInterface>& i : interfaces)
                if (i)
                    i->SetSimStopped(true);
        }
        return;
    case RunState::SOURCE_STEP_OVER: SourceStepOverController(s); return;
    case RunState::BEGIN:
        // BEGIN asks nothing of the target. It raises the busy state, removes itself and starts
        // the command's first real state, all in the same call.
        GlobalBusyState::Enter();
        PopState();
        StartTopState();
        return;
    case RunState::END:
        GlobalBusyState::Leave();
        PopState();
        StartTopState();
        return;
    default:
        qWarning("DebugEngine::StartTopState(): state %d not yet handeled", static_cast<int>(s.kind));
        return;
    }
}

void DebugEngine::StartInstructionStep(RunState& s)
{
    // There are five methods, tried from the present one upwards: all instructions in one call,
    // one instruction per call, a breakpoint at the pc, a range breakpoint around the pc, and
    // single cycles. instStepMethod belongs to the engine, so a method that was refused once is
    // not tried again by later steps.
    if (s.count == 0) {
        EndWithoutRunning();
        return;
    }
    if (s.count > 0xFFFFFFFFull)
        qWarning("N_INST_STEP: Cannot yet handle more than 2^32-1 instructions");
    // Only the breakpoint and cycle methods need the pc; a step of the first two reads none.
    uint64_t pcValue = 0;
    // The pc is read at the first use and then kept, so falling through from one method to the
    // next costs one read at most.
    bool pcRead = false;
    auto pcNow = [&] {
        if (!pcRead) {
            pcValue = GetPC(-1);
            pcRead = true;
        }
        return pcValue;
    };
    for (;;) {
        switch (instStepMethod) {
        case 0:
            if (zumo->ZumoExecSingleStep(static_cast<uint32_t>(s.count), 0, 0) == ZUMO_STATUS_OK)
                return;
            // For a count of 1, method 1 would repeat the very call that has just been refused, so
            // it is skipped.
            instStepMethod = s.count <= 1 ? 2 : 1;
            continue;
        case 1:
            if (zumo->ZumoExecSingleStep(1, 0, 0) == ZUMO_STATUS_OK) {
                // One instruction is under way, so the count drops by one. CompleteInstructionStep
                // replaces it with the exact remainder when the target can report its instruction
                // count.
                --s.count;
                return;
            }
            instStepMethod = 2;
            continue;
        case 2:
            if (pcRegisterKnown) {
                const int32_t row = AddCodeBreakpoint(pcNow(), true);
                if (row >= 0) {
                    s.bptRow = row;
                    zumo->ZumoExecContinue();
                    return;
                }
            }
            instStepMethod = 3;
            continue;
        case 3:
            if (pcRegisterKnown) {
                const uint64_t pc = pcNow();
                std::vector<std::pair<uint64_t, uint64_t>> ranges;
                // Every address but the pc is to stop the target. For a pc of 0x100 the ranges are
                // 0 to 0xFF and 0x101 to the top. At pc 0 the first range would be empty, and at
                // the highest address the second would be empty and its start would wrap, so each
                // is left out there.
                if (pc != 0)
                    ranges.emplace_back(0, pc);
                if (pc != kUnknown)
                    ranges.emplace_back(pc + 1, kUnknown - pc);
                const int32_t row = AddRangeBreakpoint(ranges, GetCurrentThread());
                if (row >= 0) {
                    s.bptRow = row;
                    zumo->ZumoExecContinue();
                    return;
                }
            }
            instStepMethod = 4;
            continue;
        default:
            if (pcRegisterKnown) {
                s.startPc = pcNow();
                if (zumo->ZumoExecSingleStep(1, 1, 0) == ZUMO_STATUS_OK) {
                    --s.count;
                    return;
                }
            }
            // No method worked, so no mode change will come to end the step. The state is dropped
            // and the busy state lifted here, or the commands would stay locked.
            PopState();
            GlobalBusyState::Reset();
            if (kernel)
                kernel->LogMessage("<b>WARNING:</b> Cannot perform instruction step for this target!");
            return;
        }
    }
}

// ---- the target's mode changes ---------------------------------------------------------------

void DebugEngine::ProbeStepBack()
{
    if (!stepBackSupported)
        return;
    bool valid = false;
    const uint64_t cycles = CountAtStop(true, &valid);
    // At cycle 0 there is nothing to go back to, and cycles - 1 would wrap to a huge number, so
    // the target is not asked.
    if (cycles == 0) {
        stepBackPossible = false;
        return;
    }
    char command[64];
    std::snprintf(command, sizeof command, "StepBackToCyclePossible:%lld", static_cast<long long>(cycles - 1));
    char answer[10] = {};
    zumo->ZumoXfaceBypass(static_cast<uint32_t>(std::strlen(command) + 1), command, sizeof answer, answer);
    // The buffer starts as zeros, so a target that writes no answer counts as unable to step back.
    stepBackPossible = answer[0] != 0;
}

void DebugEngine::UpdateStepCounts()
{
    if (stateStack.empty())
        return;
    RunState& s = *stateStack.back();
    if (s.kind == RunState::N_INST_STEP) {
        const uint64_t n = GetInstructionCount(nullptr);
        // What is left is the distance to the absolute target: with a target of 600 and a count of
        // 540, Continue steps 60 more. Past the target the result is 0 and not a wrapped
        // difference, and a state started with 0 ends without running.
        s.count = n < s.target ? s.target - n : 0;
    } else if (s.kind == RunState::N_CYCLE_STEP || s.kind == RunState::STEP_BACK) {
        const uint64_t c = GetCycleCount(nullptr);
        s.count = c < s.target ? s.target - c : 0;
        s.kind = RunState::N_CYCLE_STEP; // a resumed step back runs forward to its cycle
    }
}

void DebugEngine::CompleteInstructionStep()
{
    RunState& s = *stateStack.back();
    // The pointer identifies the state after the calls below, which may have destroyed it. It is
    // dereferenced only once the top of the stack has been found to be the same object.
    const RunState* const mine = &s;
    // The method in use at this stop is remembered, because StartTopState can move instStepMethod
    // on when the next instruction is refused.
    const uint32_t method = instStepMethod;
    bool valid = false;
    uint64_t n = GetInstructionCount(&valid);
    if (valid && n >= s.target) {
        GlobalBusyState::Reset();
        PopState();
        StartTopState();
    } else {
        switch (instStepMethod) {
        case 0:
            if (valid)
                s.count = s.target - n;
            // Method 0 asked for all instructions in one call, so its stop ends the step even when
            // fewer were executed.
            PopState();
            StartTopState();
            break;
        case 1:
            if (valid)
                s.count = s.target - n;
            StartTopState();
            break;
        case 2:
        case 3:
            // Under these methods the step is done when its own breakpoint was hit, which the
            // breakpoint report recorded just before. Another stop leaves the state on the stack.
            if (s.hit) {
                PopState();
                StartTopState();
            }
            break;
        default:
            if (valid) {
                s.count = s.target - n;
            } else {
                const uint64_t pc = GetPC(-1);
                if (pc != s.startPc) {
                    s.startPc = pc;
                    --s.count;
                }
            }
            StartTopState();
            break;
        }
    }
    // The next single instruction of the same step is on its way: the count read at this stop
    // already set what is left, and a count read now would race with that instruction.
    const bool stepping = (method == 1 || method == 4) && !stateStack.empty() && stateStack.back().get() == mine
                          && mine->kind == RunState::N_INST_STEP;
    if (!stepping && !stateStack.empty() && stateStack.back()->kind != RunState::END) {
        n = GetInstructionCount(&valid);
        RunState& top = *stateStack.back();
        if (n >= top.target) {
            GlobalBusyState::Reset();
            PopState();
            StartTopState();
        } else {
            top.count = top.target - n;
        }
    }
    // The views show the step's end; between, a stop only when they last heard of one long ago.
    if (stepping) {
        if (stepReportClock.isValid() && stepReportClock.elapsed() < progressReportMs)
            return;
        // Progress of this core alone: the other cores show theirs at the end.
        stepReportClock.start();
        stepRunReported = false;
        // The event is posted directly and not through PostModeChange, which would release the
        // modes held back on the sibling cores in the middle of the step. Because stepRunReported
        // was cleared, the run of the next instruction is shown again.
        QCoreApplication::postEvent(this, new ModeChangeEvent(ZUMO_EXECMODE_Stop, 0));
        return;
    }
    PostModeChange(ZUMO_EXECMODE_Stop, 0);
}

void DebugEngine::CompleteInstStepOver()
{
    RunState& s = *stateStack.back();
    const uint64_t r = GetReturnAddress(s.view);
    // An unchanged return address means the instruction stayed in the same function, so the step
    // is complete. An unknown one is treated the same way, as there is nowhere to run to.
    if (r == s.savedReturn || r == kUnknown) {
        GlobalBusyState::Reset();
        PopState();
        StartTopState();
        PostModeChange(ZUMO_EXECMODE_Stop, 0);
        return;
    }
    // After a call the new return address lies just behind the call instruction. A step from
    // 0x1000 that leaves 0x1004 as return address gives 4, so a call was entered. A return changes
    // the address too, but to a value unrelated to startPc; a lower one wraps to a large
    // difference and fails the test.
    const uint64_t d = r - s.startPc;
    if (d == 3 || d == 4 || d == 5) {
        s.kind = RunState::INST_STEP_OUT; // a call was entered: run to its return
    } else {
        GlobalBusyState::Reset();
        PopState();
    }
    if (!stateStack.empty() && stateStack.back()->kind != RunState::END) {
        RunState& top = *stateStack.back();
        const uint64_t pc = GetPC(stepThread(this, top.view));
        // An entered function may have a user breakpoint on its first instruction that has not
        // been shown yet. The stop is reported there and the step, by now a step out, stays on the
        // stack.
        if (HasCodeBreakpointsAt(pc) && !HasHilites()) {
            PostModeChange(ZUMO_EXECMODE_Stop, 0);
            return;
        }
    }
    StartTopState();
    PostModeChange(ZUMO_EXECMODE_Stop, 0);
}

void DebugEngine::CallBackModeChange(uint32_t mode, uint32_t bpt)
{
    instructionCountKnown = cycleCountKnown = false;
    // The kind on top is read once, before the cases below pop or start states, so that they
    // decide by the state the report was meant for.
    const uint32_t top = TopStateKind();
    switch (mode) {
    case ZUMO_EXECMODE_Stop:
        // The running flag and the caches are brought up to date before ProbeStepBack, which reads
        // the cycle count and talks to the target.
        simIsRunning = false;
        InvalidateTargetCaches();
        if (TargetReadCache* cache = ReadCache())
            cache->TargetStopped();
        ClearProfilingCache();
        ProbeStepBack();
        switch (top) {
        case RunState::STOP:
        case RunState::STEP_BACK:
            GlobalBusyState::Reset();
            PopState();
            StartTopState();
            break;
        case RunState::RUN_TO:
        case RunState::LOAD_AND_RUN_TO:
            // The target reports a breakpoint first and the stop after it, and the breakpoint
            // report has set this flag if it was the state's own.
            if (!stateStack.back()->hit) {
                stateStack.back()->suspended = true;
                break; // stopped for another reason: the state waits, suspended
            }
            if (BelowReturnFrame(*stateStack.back())) {
                // The flag is cleared for the next hit, and the return without PostModeChange
                // keeps this intermediate stop from the views.
                stateStack.back()->hit = false;
                StartTopState(); // on to the return of the frame the run was made for
                return;
            }
            PopState();
            StartTopState();
            // An empty stack means the command is over, as when a source step's controller has
            // popped its own state. The busy state is then lifted and the stop goes on to the
            // views.
            if (stateStack.empty()) {
                GlobalBusyState::Reset();
                break;
            }
            if (stateStack.back()->kind != RunState::END)
                return; // the next state is running
            break;
        case RunState::N_INST_STEP: CompleteInstructionStep(); return;
        case RunState::INST_STEP_OVER: CompleteInstStepOver(); return;
        case RunState::INST_STEP_OUT: {
            RunState& s = *stateStack.back();
            if (!s.hit) {
                s.suspended = true;
                break;
            }
            if (--s.count > 0) {
                StartTopState();
            } else {
                DeleteTemporaryBreakpoint(s.bptRow);
                // The breakpoint has just been deleted, and the row is cleared so that PopState
                // does not delete the same row a second time.
                s.bptRow = -1;
                GlobalBusyState::Reset();
                PopState();
                StartTopState();
            }
            break;
        }
        case RunState::N_CYCLE_STEP: {
            RunState& s = *stateStack.back();
            const uint64_t c = GetCycleCount(nullptr);
            // A step that is not to be completed after an interruption has target 0 and ends here
            // at any stop. Otherwise a stop short of the target keeps the state, with the cycles
            // still missing as its count.
            if (c >= s.target) {
                GlobalBusyState::Reset();
                PopState();
                StartTopState();
            } else {
                s.count = s.target - c;
            }
            break;
        }
        case RunState::RESET: PopState(); break;
        case RunState::PAUSE:
            GlobalBusyState::Reset();
            // PAUSE has to be popped first: UpdateStepCounts works on the top state, which must be
            // the interrupted step and not PAUSE.
            PopState();
            UpdateStepCounts();
            break;
        case RunState::NONE: GlobalBusyState::Reset(); break;
        default:
            if (vistrel::debugVerbose)
                qWarning("DebugEngine::CallBackModeChange(newMode=%d, top=%d): not yet handled", 0,
                         static_cast<int>(top));
            break;
        }
        PostModeChange(mode, bpt);
        return;
    case ZUMO_EXECMODE_Run:
        simIsRunning = highlevelSimIsRunning = true;
        // Raised by BEGIN, the busy state is left as soon as the target reports that it runs.
        if (GlobalBusyState::IsBusy())
            GlobalBusyState::Leave();
        // A free run needs no state once it is under way. With the stack empty, its later stop is
        // handled as one that belongs to no command.
        if (top == RunState::RUN) {
            PopState();
            StartTopState();
        } else if (top == RunState::RESET) {
            PopState();
        } else if (top == RunState::STOP) {
            // the report of a run that a stop already follows
        } else if (top == RunState::SOURCE_STEP_OVER || top == RunState::RELOAD_APPLICATION
                   || top == RunState::PAUSE || top == RunState::BEGIN || top == RunState::END) {
            qWarning("DebugEngine::CallBackModeChange(newMode=%d, top=%d): not yet handeled", 1, static_cast<int>(top));
        } else if (top == RunState::N_INST_STEP) {
            if (stepRunReported)
                return; // the views know the step runs
            // A step done one instruction at a time reports a run for each of them; only the first
            // is shown until the next stop has been. The second flag makes the sibling cores hold
            // their own run and stop reports back during the step.
            stepRunReported = stepHoldsSiblings = true;
            stepReportClock.start();
        }
        PostModeChange(mode, bpt);
        return;
    case ZUMO_EXECMODE_Bpt:
        if (!simIsRunning) {
            qWarning("Vistrel: DebugEngine: received modeChange(ZUMO_EXECMODE_Bpt, %d) while not running: ignoring "
                     "this spurious breakpoint hit (target should not emit breakpoints while not running, most likely "
                     "caused by a memory/register debug access which erroneously checks and emits breakpoints)",
                     static_cast<int>(bpt));
            return;
        }
        InvalidateTargetCaches();
        ClearProfilingCache();
        ProbeStepBack();
        // The breakpoint may interrupt a counted step, so its remainder is worked out here, for a
        // Continue after the stop.
        UpdateStepCounts();
        if (!stateStack.empty()) {
            RunState& s = *stateStack.back();
            const bool own = RowUsesPhysicalBreakpoint(s.bptRow, bpt);
            if ((s.kind == RunState::RUN_TO || s.kind == RunState::LOAD_AND_RUN_TO) && own) {
                // The state's own temporary breakpoint is an internal matter: it is noted for the
                // stop report that follows and not shown. A user's breakpoint leaves the flag
                // unset and is reported below, and the stop after it suspends the state.
                s.hit = true;
                return;
            }
            if ((s.kind == RunState::N_INST_STEP || s.kind == RunState::INST_STEP_OVER
                 || s.kind == RunState::INST_STEP_OUT)
                && own)
                s.hit = true;
            else if (s.kind != RunState::N_CYCLE_STEP && s.kind != RunState::N_INST_STEP
                     && s.kind != RunState::INST_STEP_OVER && s.kind != RunState::INST_STEP_OUT
                     && vistrel::debugVerbose)
                qWarning("DebugEngine::CallBackModeChange(newMode=%d, top=%d): not yet handeled", 2,
                         static_cast<int>(s.kind));
        }
        PostModeChange(mode, bpt);
        return;
    case ZUMO_EXECMODE_Error:
        simIsRunning = false;
        InvalidateTargetCaches();
        if (TargetReadCache* cache = ReadCache())
            cache->TargetStopped();
        ClearProfilingCache();
        // After an error nothing of the command can be resumed, so all its states and their
        // temporary breakpoints go, and the busy state is lifted with them.
        ClearStateStack();
        PostModeChange(mode, bpt);
        return;
    case ZUMO_EXECMODE_HighLevelStep:
        if (vistrel::debugVerbose)
            qWarning("DebugEngine::CallBackModeChange(newMode=%d, top=%d): not handled yet", 4, static_cast<int>(top));
        InvalidateTargetCaches();
        ClearProfilingCache();
        ClearStateStack();
        PostModeChange(mode, bpt);
        return;
    default: PostModeChange(mode, bpt); return;
    }
}

bool DebugEngine::ResetDoneWithReload()
{
    if (!reloadApplicationFile.isEmpty())
        return LoadApplication(reloadApplicationFile, false, false, false);
    if (!lastLoadedFile.isEmpty())
        return LoadApplication(lastLoadedFile, true, false, false);
    return false;
}

void DebugEngine::HighlevelModeChange(uint32_t mode, uint32_t bpt)
{
    if (vistrel::debugVerbose)
        qWarning("DebugEngine::HighlevelModeChange(this=%p,%s)", static_cast<void*>(this), highlevelModeName(mode));
    // The second stage of a mode change: CallBackModeChange has already moved the state stack, and
    // what happens here is mostly for the views, the breakpoint list and the log.
    lastHighlevelMode = mode;
    switch (mode) {
    case ZUMO_EXECMODE_Stop:
    case ZUMO_EXECMODE_Error: HighlevelSetSimStopped(true); return;
    case ZUMO_EXECMODE_Run:
        RemoveAllHilites();
        HighlevelSetSimStopped(false);
        return;
    case ZUMO_EXECMODE_Bpt:
        HighlevelSetSimStopped(false);
        // Several rows can share one physical breakpoint, so each of them is highlighted and
        // announced. A row that is gone gives an empty text, for which no message is sent.
        for (uint32_t row : RowsOfPhysicalBreakpoint(bpt)) {
            HiliteRow(row);
            const QString text = BreakpointHitText(row);
            if (!text.isEmpty())
                EmitSignalMessage(text);
            emit SignalShowBreakpoint(row);
        }
        // The count is kept so that the stop belonging to this hit does not wipe the highlight. A
        // hit at 1200 followed by a stop at 1200 keeps it; a stop at 1201 removes it.
        breakpointInstructionCount = CountAtStop(false, nullptr);
        return;
    case ZUMO_EXECMODE_ResetDone: {
        InvalidateTargetCaches();
        if (TargetReadCache* cache = ReadCache(); cache && !simIsRunning)
            cache->TargetStopped();
        ClearProfilingCache();
        RemoveAllHilites();
        const uint32_t top = TopStateKind();
        // RESET may already have been popped by a stop report that came before ResetDone. The run
        // that waited below it is then on top and is started here.
        if (top == RunState::RUN_TO || top == RunState::LOAD_AND_RUN_TO) {
            StartTopState();
            return;
        }
        // A reset that no command on the stack was waiting for makes pending states meaningless,
        // so they are dropped.
        if (top != RunState::RESET) {
            ClearStateStack();
            return;
        }
        PopState();
        if (TopStateKind() == RunState::RELOAD_APPLICATION) {
            ResetDoneWithReload();
            PopState();
        } else {
            // Without a reload the old application no longer applies, so its names and debug
            // information are cleared. GotoMain passes through here as well: its LOAD_AND_RUN_TO
            // state is started below and loads the application again.
            applicationFile.clear();
            debugInfoFile.clear();
            debugInfoDirectory.clear();
            debugInfoBaseName.clear();
            applicationLoaded = hasMain = false;
            debugInfoDB->Clear();
            extDebugInfoDB->Clear();
            SyncBreakpoints();
            for (const QPointer<DebugEngineInterface>& i : interfaces)
                if (i)
                    emit i->SignalResetDone();
        }
        StartTopState();
        // The counts of the last stop belong to the time before the reset. Kept, they would be
        // compared with the restarted counters at the next stop and falsify its statistics.
        previousCycleCount = previousInstructionCount = cycleTotal = instructionTotal = 0;
        highlevelSimIsRunning = true;
        HighlevelSetSimStopped(true);
        return;
    }
    case ZUMO_SIM_SHUTDOWN: KillInterface(); return;
    default: qWarning("DebugEngine::HighlevelModeChange(mode=%d): not handeled properly yet", static_cast<int>(mode));
    }
}

void DebugEngine::HighlevelSetSimStopped(bool stopped)
{
    VerboseMessages::Message("Debug",
                             "DebugEngine::HighlevelSetSimStopped(%d) start highlevelSimIsRunning=%d, "
                             "processingSimStopped=%d",
                             stopped ? 1 : 0, highlevelSimIsRunning ? 1 : 0, processingSimStopped);
    highlevelSimIsRunning = !stopped;
    // Updating the views can lead back into this method. One nested call is processed in full; a
    // deeper one only records the new state and returns. The return comes before the counter is
    // raised, so the decrement at the end stays balanced.
    if (processingSimStopped > 1) {
        VerboseMessages::Message("Debug",
                                 "DebugEngine::HighlevelSetSimStopped(%d) end highlevelSimIsRunning=%d, "
                                 "processingSimStopped=%d",
                                 stopped ? 1 : 0, highlevelSimIsRunning ? 1 : 0, processingSimStopped);
        return;
    }
    ++processingSimStopped;
    uint64_t stoppedInstructionCount = 0;
    if (stopped) {
        bool cyclesValid = false, instructionsValid = false;
        const uint64_t c = CountAtStop(true, &cyclesValid);
        const uint64_t i = CountAtStop(false, &instructionsValid);
        stoppedInstructionCount = i;
        if (vistrel::verbose) {
            if (cyclesValid)
                VerboseMessages::Message("Vistrel", "%s: cycle count = %lld", targetName.c_str(),
                                         static_cast<long long>(c));
            if (instructionsValid)
                VerboseMessages::Message("Vistrel", "%s: instruction count = %lld", targetName.c_str(),
                                         static_cast<long long>(i));
        }
        UpdateRegValuesIfNecessary();
        const long d = callbacks.RunDurationMs();
        // Statistics appear only for runs of more than one second in which a count went up. This
        // also keeps the divisor of the rates below well away from 0.
        if (d > 1 && (c > previousCycleCount || i > previousInstructionCount) && !vistrel::quiet && d / 1000.0 > 1) {
            std::string line;
            const uint64_t dc = c > previousCycleCount ? c - previousCycleCount : 0;
            const uint64_t di = i > previousInstructionCount ? i - previousInstructionCount : 0;
            cycleTotal += dc;
            instructionTotal += di;
            if (dc)
                line += grouped(dc) + " cycles; ";
            if (di)
                line += grouped(di) + " instructions; ";
            char secs[64];
            std::snprintf(secs, sizeof secs, "%g secs; ", d / 1000.0);
            line += secs;
            // The rate is scaled by 1000 because d is in milliseconds: 5000000 cycles in 2500 ms
            // print as "2 000 000 cycles/sec".
            if (dc)
                line += grouped(dc * 1000 / static_cast<uint64_t>(d)) + " cycles/sec; ";
            if (di)
                line += grouped(di * 1000 / static_cast<uint64_t>(d)) + " instructions/sec";
            EmitSignalMessage(QString::fromStdString(line));
        }
        // The counts are stored at every stop processed here, also when no statistics were
        // printed, so that the next difference covers the last run alone.
        previousCycleCount = c;
        previousInstructionCount = i;
    }
    // The breakpoint list is brought in line at stops. A run that the target has already ended
    // (its stop was handled before this run's event) leaves that to the stop's event, which
    // follows, rather than asking for the same list twice.
    if (stopped || simIsRunning)
        SyncBreakpoints();
    if (stopped && stoppedInstructionCount != breakpointInstructionCount)
        RemoveAllHilites();
    for (const QPointer<DebugEngineInterface>& v : interfaces)
        if (v)
            v->SetSimStopped(stopped);
    // A state that a user breakpoint (or any stop but its own) suspended ends the command as far
    // as the user sees it: the stop is reported like any other.
    if (stopped
        && (stateStack.empty() || stateStack.back()->kind == RunState::END || stateStack.back()->suspended)) {
        if (VerboseMessages::IsEnabled("PCInfo")) {
            const uint64_t pc = GetPC(-1);
            char head[64];
            std::snprintf(head, sizeof head, "PC = 0x%08llX; ", static_cast<unsigned long long>(pc));
            QString text = head;
            if (const DebugInfoDB::LineInfo* line =
                    debugInfoDB->lineInfo ? debugInfoDB->lineInfo->GetStatementLineInfoForAddress(pc) : nullptr)
                text += QString::fromStdString(debugInfoDB->lineInfo->GetSourceFileName(line->file))
                        + QString(":%1;").arg(line->line);
            const std::string disassembly = DisassemblyAt(pc);
            if (!disassembly.empty())
                text += " " + QString::fromStdString(disassembly);
            EmitSignalMessage(text);
        }
        // A batch run ends once every core's command has ended and every core that the target
        // set running has had its stop handled: the stops of sibling cores that the simulation
        // stopped with a step of this one must not end it halfway, nor be lost when their
        // callbacks come after this core's stop.
        if (kernel && !kernel->guiMode && !showingRestoredState && !AnotherCoreOwesAStopOnceAsked()) {
            kernel->stopEndedRun = true;
            QCoreApplication::postEvent(kernel, new QEvent(static_cast<QEvent::Type>(LeaveApplicationEvent)));
        }
    }
    --processingSimStopped;
    VerboseMessages::Message("Debug",
                             "DebugEngine::HighlevelSetSimStopped(%d) end highlevelSimIsRunning=%d, "
                             "processingSimStopped=%d",
                             stopped ? 1 : 0, highlevelSimIsRunning ? 1 : 0, processingSimStopped);
}

bool DebugEngine::AnotherCoreOwesAStop() const
{
    if (!kernel)
        return false;
    for (const auto& named : kernel->debugEngines) {
        DebugEngine* other = named.second;
        if (!other || other == this)
            continue;
        // A core owes a stop when its views still show it running, when a run, stop or error of it
        // waits in the queue, or when its command is neither finished nor suspended.
        if (other->highlevelSimIsRunning || other->callbacks.RunOrStopQueued(true))
            return true;
        if (!other->stateStack.empty() && other->stateStack.back()->kind != RunState::END
            && !other->stateStack.back()->suspended)
            return true;
    }
    return false;
}

bool DebugEngine::AnotherCoreOwesAStopOnceAsked()
{
    if (!kernel)
        return false;
    // If what is already known settles the matter, the calls to the other targets are saved.
    if (AnotherCoreOwesAStop())
        return true;
    // Each core's target reports on a connection of its own, so a sibling's run can reach the
    // debugger after this core's stop, although the simulation reported it first: every core
    // hears of a run before the simulation runs. A call on each connection is answered after
    // what the target sent there before, and the reports that came ahead of the answer are
    // queued by the time it returns.
    std::vector<QPointer<DebugEngine>> others;
    // The engines are copied into guarded pointers first, so that the loop making the calls does
    // not depend on the kernel's map, and an engine destroyed in the meantime reads as null.
    for (const auto& named : kernel->debugEngines)
        if (named.second && named.second != this)
            others.emplace_back(named.second);
    for (const QPointer<DebugEngine>& other : others) {
        if (!other || other->killed || !other->zumo || !other->targetInfo || !other->targetInfo->connected)
            continue;
        // The mode itself is not used; the call is made for its round trip, after which the
        // question is put again.
        uint32_t mode = 0;
        other->zumo->ZumoExecGetMode(&mode);
    }
    return AnotherCoreOwesAStop();
}

std::string DebugEngine::DisassemblyAt(uint64_t address)
{
    std::string opcodes, text;
    uint64_t next = 0;
    if (getDisassembly(address, GetPCMemorySpace(), GetDisassemblyCurrentMode(), &opcodes, &text, &next)
        != ZUMO_STATUS_OK)
        return std::string();
    // Trailing line ends have to go first, or the search for the last break would find the final
    // one and return an empty line. From "main:\nmov r0, r1\n" the result is "mov r0, r1".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t lastBreak = text.find_last_of('\n');
    return lastBreak == std::string::npos ? text : text.substr(lastBreak + 1);
}

// ---- breakpoints of run control --------------------------------------------------------------

int32_t DebugEngine::AddCodeBreakpoint(uint64_t address, bool instructionStep)
{
    // A negative row stands for "no breakpoint" throughout run control: the helpers below accept
    // it and do nothing, or answer false.
    if (!breakpointManager)
        return -1;
    Breakpoint bp(GetPCMemorySpace(), address, instructionStep);
    return static_cast<int32_t>(breakpointManager->AddBreakpoint(bp));
}

int32_t DebugEngine::AddRangeBreakpoint(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, int thread)
{
    if (!breakpointManager)
        return -1;
    Breakpoint bp;
    bp.type = ZUMO_BPT_PROGRAM_RANGE;
    bp.enabled = 1;
    bp.useFormalCondition = 1;
    bp.formalCondition.conditionOperator = ZUMO_BPT_COND_UNCONDITIONAL;
    // An unknown thread, given as a negative number, becomes thread 0, since the field is
    // unsigned.
    bp.formalCondition.threadID = static_cast<uint32_t>(thread < 0 ? 0 : thread);
    bp.formalCondition.ignoreCount = 0;
    bp.address.location.spaceId = GetPCMemorySpace();
    bp.address.location.addr = 0;
    bp.sizeOfAddressRange = 0;
    // The ranges alone say where the breakpoint applies. The single address and size above are set
    // to 0 and carry no meaning, which is why CodeBreakpointAddress refuses this type.
    bp.addressRanges = ranges;
    bp.originWidgetClass.clear();
    return static_cast<int32_t>(breakpointManager->AddBreakpoint(bp));
}

int32_t DebugEngine::AddSourceBreakpoint(const QString& file, uint32_t line, const QString& application)
{
    if (!breakpointManager)
        return -1;
    Breakpoint bp;
    bp.type = BPT_TYPE_SOURCE;
    bp.file = file.toLocal8Bit().toStdString();
    bp.line = static_cast<uint16_t>(line);
    bp.application = application.toLocal8Bit().toStdString();
    bp.address.location.spaceId = GetPCMemorySpace();
    bp.originWidgetClass = "SourceWindow";
    return static_cast<int32_t>(breakpointManager->AddBreakpoint(bp));
}

void DebugEngine::DeleteTemporaryBreakpoint(int32_t row)
{
    // Negative rows are accepted because PopState calls this for every state, with or without a
    // breakpoint.
    if (breakpointManager && row >= 0)
        breakpointManager->DeleteBreakpoint(static_cast<uint32_t>(row));
}

bool DebugEngine::CodeBreakpointAddress(int32_t row, uint64_t* address) const
{
    const Breakpoint* bp = breakpointManager && row >= 0 ? breakpointManager->GetBreakpoint(static_cast<uint32_t>(row))
                                                        : nullptr;
    // A range breakpoint has address 0 only as a filler. Without this test a run to a range would
    // count as already finished whenever the pc is 0. The address is left unwritten when the
    // result is false.
    if (!bp || bp->type == ZUMO_BPT_PROGRAM_RANGE)
        return false;
    *address = bp->address.location.addr;
    return true;
}

bool DebugEngine::RowUsesPhysicalBreakpoint(int32_t row, uint32_t bpt) const
{
    return breakpointManager && row >= 0 && breakpointManager->UsesPhysicalID(bpt, static_cast<uint32_t>(row));
}

std::vector<uint32_t> DebugEngine::RowsOfPhysicalBreakpoint(uint32_t bpt) const
{
    return breakpointManager ? breakpointManager->FindBreakpointsForPhysicalID(bpt) : std::vector<uint32_t>();
}

bool DebugEngine::HasCodeBreakpointsAt(uint64_t pc)
{
    return breakpointManager && !breakpointManager->FindCodeBreakpoints(pc, GetPCMemorySpace()).empty();
}

bool DebugEngine::HasHilites() const
{
    return breakpointManager && breakpointManager->HasHilites();
}

void DebugEngine::HiliteRow(uint32_t row)
{
    if (breakpointManager)
        breakpointManager->HiliteBreakpoint(row, true);
}

void DebugEngine::RemoveAllHilites()
{
    if (breakpointManager)
        breakpointManager->RemoveAllHilites();
}

void DebugEngine::SyncBreakpoints()
{
    if (breakpointManager)
        breakpointManager->SyncWithTarget();
}

QString DebugEngine::BreakpointHitText(uint32_t row) const
{
    const Breakpoint* bp = breakpointManager ? breakpointManager->GetBreakpoint(row) : nullptr;
    if (!bp)
        return QString();
    char a[4096] = "", b[4096] = "";
    std::string kind;
    const unsigned long long address = bp->address.location.addr;
    // Breakpoints on variables are memory or register breakpoints underneath; the window they were
    // set from decides whether the message names a variable or a bare address.
    const bool fromVariables =
        bp->originWidgetClass == "GlobalVariablesWindow" || bp->originWidgetClass == "LocalVariablesWindow";
    if (bp->type == ZUMO_BPT_PROGRAM) {
        kind = "Disassembly";
        std::snprintf(a, sizeof a, " address: 0x%08llX", address);
    } else if ((bp->type == ZUMO_BPT_MEMORY || bp->type == ZUMO_BPT_REGISTER) && fromVariables) {
        std::string name = bp->variableName;
        if (bp->originWidgetClass == "LocalVariablesWindow") {
            kind = "Local Var.";
            // The function stands before the first dot, so "update.count" is shown as "update():
            // count". A name without a dot is shown unchanged.
            const size_t dot = name.find('.');
            if (dot != std::string::npos)
                name = name.substr(0, dot) + "(): " + name.substr(dot + 1);
        } else {
            kind = "Global Var.";
            // Nine is the length of "(global).", so "(global).counter" becomes "counter". The loop
            // removes further occurrences too.
            for (size_t at; (at = name.find("(global).")) != std::string::npos;)
                name.erase(at, 9);
        }
        std::snprintf(a, sizeof a, " %s", name.c_str());
        if (bp->type == ZUMO_BPT_MEMORY)
            std::snprintf(b, sizeof b, " (memory: 0x%08llX, space: %d, size: %lld)", address,
                          static_cast<int>(bp->address.location.spaceId),
                          static_cast<long long>(bp->sizeOfAddressRange));
        else
            std::snprintf(b, sizeof b, " (register: %s)", GetRegisterName(bp->regNumber).c_str());
    } else if (bp->type == ZUMO_BPT_MEMORY) {
        kind = "Memory";
        std::snprintf(a, sizeof a, " address: 0x%08llX", address);
        std::snprintf(b, sizeof b, " space: %d, size: %lld", static_cast<int>(bp->address.location.spaceId),
                      static_cast<long long>(bp->sizeOfAddressRange));
    } else if (bp->type == ZUMO_BPT_REGISTER) {
        kind = bp->isPipelineStageRegister ? "PipelineStage" : "Register";
        std::snprintf(a, sizeof a, " name: %s", GetRegisterName(bp->regNumber).c_str());
    } else if (bp->type == ZUMO_BPT_EXCEPTION) {
        kind = "Exception";
        std::snprintf(a, sizeof a, " address: 0x%08llX", address);
    } else if (bp->type == BPT_TYPE_SOURCE) {
        kind = "Source";
        std::string file = bp->file;
        // In quiet mode only the file's name is shown: "/src/app/main.c" becomes "main.c". A
        // backslash is looked for only when the path has no slash.
        if (vistrel::quiet) {
            size_t cut = file.rfind('/');
            if (cut == std::string::npos)
                cut = file.rfind('\\');
            if (cut != std::string::npos)
                file = file.substr(cut + 1);
        }
        std::snprintf(a, sizeof a, " %s:%d", file.c_str(), static_cast<int>(bp->line));
    } else if (bp->type == BPT_TYPE_VARIABLE) {
        kind = "Variable";
        std::snprintf(a, sizeof a, " %s", bp->conditions);
    } else {
        kind = "Unknown";
    }
    // The result carries markup for the output window; EmitSignalMessage strips it before printing
    // on a terminal.
    return QString::fromStdString("<b>" + kind + " breakpoint is hit</b> - " + a + b);
}

void DebugEngine::ReconcileSourceBreakpoints()
{
    if (!breakpointManager)
        return;
    // The name is converted just as the breakpoint's own application was when it was set, so that
    // the two strings can be compared directly.
    const std::string application = applicationFile.toLocal8Bit().toStdString();
    std::vector<uint32_t> foreign;
    for (uint32_t row : breakpointManager->GetSourceBreakpoints())
        if (const Breakpoint* bp = breakpointManager->GetBreakpoint(row))
            if (bp->application != application)
                foreign.push_back(row);
    if (foreign.empty())
        return;
    auto lineOf = [](const Breakpoint* bp) { return bp->file + ": line " + std::to_string(bp->line) + "\n"; };
    std::string notice = "The following source breakpoints belong to application\n"
                         + breakpointManager->GetBreakpoint(foreign.front())->application + "\n";
    std::vector<uint32_t> candidates;
    std::string candidateLines;
    DebugInfoDB::LineInfoDB* lines = debugInfoDB->lineInfo;
    // Rows whose file occurs in the current line table move from "foreign" to "candidates". erase
    // returns the following element, so the iterator is advanced by hand only when nothing was
    // removed. Without a line table there are no candidates, and all foreign rows are deleted
    // below.
    for (size_t f = 0; lines && f < lines->GetSourceFileCount(); ++f) {
        const std::string& name = lines->GetSourceFileName(f);
        for (auto it = foreign.begin(); it != foreign.end();) {
            const Breakpoint* bp = breakpointManager->GetBreakpoint(*it);
            if (bp->file == name) {
                candidates.push_back(*it);
                candidateLines += lineOf(bp);
                it = foreign.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (uint32_t row : foreign) {
        // The line is written into the notice before the row is deleted, since afterwards there is
        // no breakpoint left to read it from.
        notice += lineOf(breakpointManager->GetBreakpoint(row));
        breakpointManager->DeleteBreakpoint(row);
    }
    notice += "\nThey were deleted, since their source files are not referred in the current application.\n";
    if (candidates.empty()) {
        MsgBox::Msg::ShowOk(MsgBox::Msg::Information("Delete Source Breakpoints", "%s", notice.c_str()), nullptr);
        return;
    }
    const std::string question = "\nThe following source breakpoints belong to application\n"
                                 + breakpointManager->GetBreakpoint(candidates.front())->application + ":\n\n"
                                 + candidateLines + "\nTheir source files are referred in the current application.\n"
                                 + "Do you want to keep these breakpoints?";
    const int answer =
        MsgBox::Msg::Exec(MsgBox::Msg::Question("Source breakpoints", "%s", question.c_str()), 6, 2, 4, 6, nullptr);
    // Only the answer 4 deletes the candidates. With another answer they are kept and moved to the
    // current application along with the rest.
    if (answer == 4) {
        for (uint32_t row : candidates)
            breakpointManager->DeleteBreakpoint(row);
        return;
    }
    ReplaceSourceBreakpoints();
}

void DebugEngine::ReplaceSourceBreakpoints()
{
    if (!breakpointManager)
        return;
    const std::string application = applicationFile.toLocal8Bit().toStdString();
    std::string lost;
    for (uint32_t row : breakpointManager->GetSourceBreakpoints()) {
        const Breakpoint* bp = breakpointManager->GetBreakpoint(row);
        if (!bp)
            continue;
        // The line number is copied before the move, because bp must not be relied on once the
        // manager has moved or dropped the breakpoint, and the message needs the line the user
        // chose.
        const uint16_t line = bp->line;
        // kNone means that no valid line was found for the breakpoint in this application. Its
        // line is collected, so that one message can name all the losses together.
        if (breakpointManager->MoveSourceBreakpoint(row, application) == BreakpointManager::kNone)
            lost += "line " + std::to_string(line) + "\n";
    }
    if (!lost.empty() && kernel)
        kernel->CriticalMessage("Warning", "Delete source breakpoints",
                                QString::fromStdString("The following source breakpoints could not be set at a valid "
                                                       "source line.\nThey are deleted\n"
                                                       + lost),
                                QString());
}
