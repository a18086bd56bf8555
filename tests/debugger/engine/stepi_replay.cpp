/*
 * Records a program's run under gdb one instruction at a time and plays it back as a debug target
 * that needs no live process. RecordProgram builds the source and hands the ELF to RecordTrace,
 * which has gdb run a Python script and parses the text it writes into steps. ReplayTarget moves
 * an index along those steps: registers and stack come from the current step, other memory from
 * the ELF's sections. A run call advances, stops at a breakpoint or at the end, and reports
 * through the callback before it returns. GdbStops gives gdb's own stop addresses for comparison.
 */
#include "tests/debugger/engine/stepi_replay.h"

#include "tests/debugger/debugger_test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace rezoza;

namespace replay {

namespace {

// The order is a contract: it fixes the script's register list, the index into Step::regs, the
// register numbers of the target and the DWARF indexes it reports. It is the x86-64 DWARF
// numbering, for example 6 for rbp, 7 for rsp and 16 for rip, so sorting the names would make
// variables resolve from the wrong registers.
const char* const kNames[kRegisterCount] = {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8",
                                            "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip"};

// Makes one shell word of the text, so spaces and `$` reach the program unchanged. The text must
// not contain a single quote itself.
std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

} // namespace

// The result is not null even on failure: a failed build leaves the trace empty and the compiler's
// messages in `log`, while after a good build gdb's output takes their place. Callers therefore
// check the trace, not the pointer.
std::unique_ptr<Recording> RecordProgram(const char* source, const std::vector<std::string>& traced)
{
    auto rec = std::make_unique<Recording>();
    rec->dir.File("prog.c", source);
    rec->elf = rec->dir.Path() + "/prog";
    int status = 0;
    // The compiler runs inside the directory with a relative file name, so the debug information
    // names plain prog.c. Without PIE the program runs at the addresses written in the ELF, which
    // lets recorded pcs match the section addresses that the replay reads code from.
    rec->log = debugger_test::Run("cd '" + rec->dir.Path() +
                                      "' && gcc -gdwarf-3 -O0 -fno-pie -no-pie -fno-asynchronous-unwind-tables "
                                      "-o prog prog.c 2>&1",
                                  &status);
    if (status == 0)
        rec->trace = RecordTrace(rec->elf, traced, &rec->log);
    return rec;
}

// The steps are the state at main's breakpoint and the state after each `stepi`. Recording ends
// with the first step outside the traced functions, which is kept too, or after 20000
// instructions. A callee missing from `traced` therefore cuts the recording short at its first
// instruction. If gdb writes no trace, the result is empty.
std::vector<Step> RecordTrace(const std::string& elf, const std::vector<std::string>& traced, std::string* gdbOutput)
{
    const std::string out = elf + ".trace";
    std::string names;
    for (const std::string& t : traced)
        names += "'" + t + "',";
    std::ofstream script(elf + ".trace.py");
    // Each dump is one text line: the registers in hex, the window's base, and the memory as one
    // long hex word. The window is fixed at the start, 2048 bytes below main's rsp and 256 above
    // it, 2304 in all, so deeper stack use is not recorded. The mask turns gdb's negative values
    // into plain 64-bit ones, which the reader below can parse.
    script << "import gdb\n"
              "regs = [" << [] {
                  std::string r;
                  for (const char* n : kNames)
                      r += std::string("'") + n + "',";
                  return r;
              }() << "]\n"
              "traced = set([" << names << "])\n"
              "gdb.execute('set pagination off')\n"
              "gdb.execute('break main')\n"
              "gdb.execute('run')\n"
              "f = open('" << out << "', 'w')\n"
              "top = int(gdb.parse_and_eval('$rsp'))\n"
              "base = top - 2048\n"
              "def dump():\n"
              "    fr = gdb.selected_frame()\n"
              "    vals = [int(fr.read_register(r)) & 0xFFFFFFFFFFFFFFFF for r in regs]\n"
              "    mem = gdb.selected_inferior().read_memory(base, 2048 + 256)\n"
              "    f.write(' '.join('%x' % v for v in vals) + ' %x ' % base + bytes(mem).hex() + '\\n')\n"
              "dump()\n"
              "for i in range(20000):\n"
              "    gdb.execute('stepi', to_string=True)\n"
              "    dump()\n"
              "    if gdb.selected_frame().name() not in traced:\n"
              "        break\n"
              "f.close()\n"
              "gdb.execute('kill')\n";
    // Flushes the script to disk before gdb opens it.
    script.close();
    int status = 0;
    // `-nx` keeps the user's gdb start-up files from changing the session.
    const std::string printed =
        debugger_test::Run("gdb -nx -batch -x " + Quote(elf + ".trace.py") + " " + Quote(elf) + " 2>&1", &status);
    if (gdbOutput)
        *gdbOutput = printed;
    std::vector<Step> steps;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Step s;
        for (uint64_t& r : s.regs)
            words >> std::hex >> r;
        std::string hex;
        // The memory is the last word of the line, without blanks, so a single extraction takes
        // all of it.
        words >> std::hex >> s.stackBase >> hex;
        // Two digits make a byte, so "0aff" becomes 0x0a, 0xff. Byte k of the result belongs to
        // address stackBase + k.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            s.stack.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        steps.push_back(std::move(s));
    }
    return steps;
}

// Runs to main, then executes the commands in order and collects the pc after each. The stop at
// main itself is not in the result. A command after which gdb cannot evaluate $pc adds no entry,
// so compare the size before the values.
std::vector<uint64_t> GdbStops(const std::string& elf, const std::vector<std::string>& commands, std::string* output)
{
    std::string args = "-ex 'set pagination off' -ex 'break main' -ex run";
    // The STOP prefix separates these addresses from whatever else gdb or the program prints. The
    // single quotes keep the shell from expanding $pc.
    for (const std::string& c : commands)
        args += " -ex " + Quote(c) + " -ex 'printf \"STOP %lx\\n\", $pc'";
    const std::string printed = debugger_test::Run("gdb -nx -batch " + args + " " + Quote(elf) + " 2>&1");
    if (output)
        *output = printed;
    std::vector<uint64_t> stops;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 5, "STOP ") == 0)
            stops.push_back(std::stoull(line.substr(5), nullptr, 16));
    return stops;
}

// The trace is taken over by value. An empty one gets a single default step, so the calls that
// read the current step still have one to answer from.
ReplayTarget::ReplayTarget(std::vector<Step> trace, const std::string& elf) : trace_(std::move(trace))
{
    if (trace_.empty())
        trace_.emplace_back();
    // The code, for reads of program memory: every section that occupies memory.
    const std::string listing = debugger_test::Run("readelf -SW " + Quote(elf));
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Fields are split after the bracket because readelf pads the section number: "[ 1]" would
        // count as two words and "[12]" as one.
        const size_t open = line.find(']');
        if (line.find('[') == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream words(line.substr(open + 1));
        std::string name, type, address, offset, size;
        words >> name >> type >> address >> offset >> size;
        // Debug sections have address 0 and .bss is NOBITS with no bytes in the file, so both are
        // passed over. The table's heading row fails the type test as well.
        if (type != "PROGBITS" || std::strtoull(address.c_str(), nullptr, 16) == 0)
            continue;
        const std::string bin = elf + "." + name + ".bin";
        debugger_test::Run("objcopy -O binary --only-section=" + name + " " + Quote(elf) + " " + Quote(bin));
        std::ifstream in(bin, std::ios::binary);
        // Keyed by load address, as ZumoMemRead looks it up. The stream-buffer iterators copy the
        // bytes as they are, where formatted reading would skip those that look like blanks.
        code_[std::strtoull(address.c_str(), nullptr, 16)] =
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

ZumoReturn_t ReplayTarget::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f)
{
    // Cleared first so that the fields not set below read as zero.
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    std::snprintf(f->targetName, sizeof f->targetName, "Replay");
    std::snprintf(f->targetVersion, sizeof f->targetVersion, "1");
    f->nrBreakpointsAvailable = 64;
    f->nrMemSpaces = 1;
    f->nrRegisterGroups = 1;
    f->nPCRegNum = kPc;
    f->handledBreakpoints = ZUMO_TARGET_FEATURE_BPT_PROGRAM | ZUMO_TARGET_FEATURE_BPT_PROGRAM_RANGE | 0x8;
    f->nrOfHWThreads = 1;
    return ZUMO_STATUS_OK;
}

// There is one slot: a later registration replaces the earlier one. The pointer is not owned, so
// the object must outlive its registration.
ZumoReturn_t ReplayTarget::ZumoXfaceAddCallback(ZumoCallbackObj* callback, const char*)
{
    callback_ = callback;
    return ZUMO_STATUS_OK;
}

// Removing an object that has since been replaced leaves the current one in place.
ZumoReturn_t ReplayTarget::ZumoXfaceRemoveCallback(ZumoCallbackObj* callback)
{
    if (callback_ == callback)
        callback_ = nullptr;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoGetTargetInfo(ZumoTargetInfo_t* info)
{
    *info = ZumoTargetInfo_t();
    std::snprintf(info->targetName, sizeof info->targetName, "Replay");
    info->executesSoftware = 1;
    return ZUMO_STATUS_OK;
}

// Run calls finish before they return, so a caller that asks between them finds the target
// stopped.
ZumoReturn_t ReplayTarget::ZumoExecGetMode(uint32_t* mode)
{
    *mode = ZUMO_EXECMODE_Stop;
    return ZUMO_STATUS_OK;
}

// Gives the id of the first enabled breakpoint in the list that covers the pc, or 0 for none.
// Single-step breakpoints are left to Advance.
uint32_t ReplayTarget::BreakpointAt(uint64_t pc) const
{
    for (const auto& entry : bpts_) {
        const ZumoBptRequest_t& r = entry.second.bptInfo;
        if (!r.enabled)
            continue;
        if (r.type == ZUMO_BPT_PROGRAM && r.address.location.addr == pc)
            return entry.first;
        // The range excludes its end: with start 0x401000 and size 0x10, 0x40100f hits and
        // 0x401010 does not. Comparing the difference avoids an overflow of start + size near the
        // top of the address space.
        if (r.type == ZUMO_BPT_PROGRAM_RANGE && pc >= r.address.location.addr
            && pc - r.address.location.addr < r.sizeOfAddressRange)
            return entry.first;
    }
    return 0;
}

// Moves one recorded instruction on and returns the breakpoint that ends the run, or 0. It moves
// before it looks, so a run that starts on a breakpoint gets away from it. An enabled single-step
// breakpoint wins over a program breakpoint at the new pc.
uint32_t ReplayTarget::Advance()
{
    if (AtEnd())
        return 0;
    ++index_;
    for (const auto& entry : bpts_)
        if (entry.second.bptInfo.enabled && entry.second.bptInfo.type == ZUMO_BPT_INST_STEP)
            return entry.first; // one instruction done
    return BreakpointAt(Current().regs[kPc]);
}

// A hit is announced with its id first and the plain stop follows, so a listener learns the cause
// before the target counts as stopped.
void ReplayTarget::Report(uint32_t bpt)
{
    if (!callback_)
        return;
    if (bpt)
        callback_->modeChange(ZUMO_EXECMODE_Bpt, bpt);
    callback_->modeChange(ZUMO_EXECMODE_Stop, 0);
}

// Takes up to `count` instructions and ends early at a breakpoint or at the end of the trace. A
// count of 0 still reports a run and a stop, with the pc unchanged.
ZumoReturn_t ReplayTarget::ZumoExecSingleStep(uint32_t count, int8_t, int8_t)
{
    // Counts run commands, not instructions: a step of 5 adds one.
    ++runs;
    if (callback_)
        callback_->modeChange(ZUMO_EXECMODE_Run, 0);
    uint32_t bpt = 0;
    for (uint32_t i = 0; i < count && !AtEnd() && bpt == 0; ++i)
        bpt = Advance();
    Report(bpt);
    return ZUMO_STATUS_OK;
}

// With no breakpoint ahead this goes to the last recorded step and reports a plain stop there. At
// the end already, it still reports run and stop, so a waiting listener is released.
ZumoReturn_t ReplayTarget::ZumoExecContinue()
{
    ++runs;
    if (callback_)
        callback_->modeChange(ZUMO_EXECMODE_Run, 0);
    uint32_t bpt = 0;
    while (!AtEnd() && bpt == 0)
        bpt = Advance();
    Report(bpt);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoExecStop()
{
    if (callback_)
        callback_->modeChange(ZUMO_EXECMODE_Stop, 0);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoGetInstructionCount(uint64_t& count)
{
    // The index is the number of instructions executed since main's breakpoint, so it starts at 0.
    count = index_;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoGetCycleCount(uint64_t& count, bool)
{
    // The recording has no timing, so one instruction counts as one cycle.
    count = index_;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoRegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, ZumoRegGroup_t* g)
{
    *actual = 0;
    // Asking past the only group succeeds with a count of 0, which ends a caller's enumeration
    // without an error. The memory spaces below answer in the same way.
    if (index > 0 || desired == 0)
        return ZUMO_STATUS_OK;
    std::memset(static_cast<void*>(g), 0, sizeof *g);
    std::snprintf(g->name, sizeof g->name, "Core");
    g->numRegsInGroup = kRegisterCount;
    *actual = 1;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoRegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                         ZumoRegInfo_t* infos)
{
    *actual = 0;
    if (group != 0)
        return ZUMO_STATUS_IllegalArgument;
    // Fills a window of the register list: start 15 with 8 desired gives r15 and rip, so `*actual`
    // is 2.
    for (uint32_t i = start; i < kRegisterCount && *actual < desired; ++i) {
        ZumoRegInfo_t& r = infos[(*actual)++];
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        std::snprintf(r.name, sizeof r.name, "%s", kNames[i]);
        r.regNumber = i;
        r.bitsWide = 64;
        r.display = i == kPc ? ZUMO_REGTYPE_PC : ZUMO_REGTYPE_HEX;
        r.dwarfIndex = static_cast<int32_t>(i);
    }
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoRegRead(uint32_t count, ZumoReg_t* regs, uint32_t* read, int8_t)
{
    *read = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A bad number ends the call with an error, but the registers before it are already filled
        // and counted in `*read`.
        if (regs[i].regNumber >= kRegisterCount)
            return ZUMO_STATUS_IllegalArgument;
        std::memset(regs[i].bytes, 0, sizeof regs[i].bytes);
        const uint64_t v = Current().regs[regs[i].regNumber];
        // The value is stored lowest byte first whatever the host's byte order: 0x401136 becomes
        // 36 11 40 and then zeros.
        for (int b = 0; b < 8; ++b)
            regs[i].bytes[b] = static_cast<uint8_t>(v >> (8 * b));
        ++*read;
    }
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoRegWrite(uint32_t, ZumoReg_t*, uint32_t* written, int8_t)
{
    *written = 0; // a recorded run cannot be changed
    return ZUMO_STATUS_CmdNotSupported;
}

uint64_t ReplayTarget::ZumoGetPC(bool* isVirtual)
{
    if (isVirtual)
        *isVirtual = false;
    return Current().regs[kPc];
}

ZumoReturn_t ReplayTarget::ZumoMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, ZumoMemSpaceInfo_t* s)
{
    *actual = 0;
    if (start > 0 || desired == 0)
        return ZUMO_STATUS_OK;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    std::snprintf(s->name, sizeof s->name, "memory");
    s->bitsPerMau = 8;
    s->maxAddress = ~uint64_t(0);
    s->isProgramMemory = 1;
    s->endianness = 1;
    s->dwarfMemSpaceId = -1;
    *actual = 1;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoMemRead(ZumoAddress_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                                       uint32_t* read, int8_t)
{
    *read = 0;
    const uint64_t bytes = uint64_t(units) * unitSize;
    const uint64_t a = start.location.addr;
    const Step& s = Current();
    // The whole request has to fit in the window; there are no partial reads. In a window of 2304
    // bytes, 8 bytes at offset 2296 succeed and at offset 2300 they do not.
    if (a >= s.stackBase && a - s.stackBase + bytes <= s.stack.size()) {
        std::memcpy(data, s.stack.data() + (a - s.stackBase), bytes);
        *read = units;
        return ZUMO_STATUS_OK;
    }
    // Sections answer with the ELF's bytes at every step, so a global the program has changed
    // still reads with its initial value. A request that crosses from one section into the next is
    // refused.
    for (const auto& segment : code_)
        if (a >= segment.first && a - segment.first + bytes <= segment.second.size()) {
            std::memcpy(data, segment.second.data() + (a - segment.first), bytes);
            *read = units;
            return ZUMO_STATUS_OK;
        }
    return ZUMO_STATUS_IllegalArgument; // not recorded
}

ZumoReturn_t ReplayTarget::ZumoBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ZumoBptDescription_t* list)
{
    *actual = 0;
    uint32_t i = 0;
    // `i` counts the skipped entries too, so start 2 with 1 desired returns the third breakpoint.
    for (const auto& entry : bpts_)
        if (i++ >= start && *actual < desired)
            list[(*actual)++] = entry.second;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoBptRead(uint32_t id, ZumoBptRequest_t* request)
{
    auto found = bpts_.find(id);
    if (found == bpts_.end())
        return ZUMO_STATUS_IllegalArgument;
    *request = found->second.bptInfo;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoBptSet(ZumoBptRequest_t* request, uint32_t* id)
{
    // Refusing other kinds here tells the caller at once that they would not stop a run.
    if (request->type != ZUMO_BPT_PROGRAM && request->type != ZUMO_BPT_PROGRAM_RANGE
        && request->type != ZUMO_BPT_INST_STEP)
        return ZUMO_STATUS_ArgNotSupported;
    ZumoBptDescription_t d;
    // Numbers go up and are not reused after a clear, so a stale id cannot reach a newer
    // breakpoint. The request is copied, including its enabled flag, so a disabled one is listed
    // but does not stop a run.
    d.bptNumber = nextBpt_++;
    d.bptInfo = *request;
    bpts_[d.bptNumber] = d;
    *id = d.bptNumber;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ReplayTarget::ZumoBptClear(uint32_t id)
{
    // erase() returns the number of entries removed, so clearing an unknown id, or the same id
    // twice, is an error.
    return bpts_.erase(id) ? ZUMO_STATUS_OK : ZUMO_STATUS_IllegalArgument;
}

ZumoReturn_t ReplayTarget::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t configuration)
{
    auto found = bpts_.find(id);
    if (found == bpts_.end())
        return ZUMO_STATUS_IllegalArgument;
    // Settings other than enable switch the breakpoint off. It keeps its id and its place in the
    // list and can be enabled again.
    found->second.bptInfo.enabled = configuration == ZUMO_BPT_Enable ? 1 : 0;
    return ZUMO_STATUS_OK;
}

} // namespace replay
