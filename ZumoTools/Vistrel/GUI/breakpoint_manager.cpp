/*
 * Keeps the user's breakpoints as numbered rows and the target's breakpoints as a separate list,
 * tied together by the serials in each row's physRefs. One row may hold several physical
 * breakpoints, and several rows may share one, whose refCount tells when it can be cleared.
 * Requests run from AddBreakpoint through EnableBreakpoint to AddPhysBreakpoint, and deletion runs
 * through ReleasePhysBreakpoint; SyncWithTarget works the other way and adopts what the target
 * reports. rowsMutex is recursive because locked methods call one another. The remaining code
 * finds rows for the views, builds their texts, and writes and reads the session block.
 */
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"

#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <QTextStream>
#include <QtGlobal>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace rezoza;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The attribute has the compiler check the arguments against the format string. Results longer
// than 1199 characters are cut, and still end in a null byte.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buffer[1200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The presence of the variable is what counts, so an empty value turns the log on too.
bool syncLog()
{
    return std::getenv("DEBUG_BPT_SYNC") != nullptr;
}

// Whether two requests describe the same physical breakpoint on the target.
bool SamePhysicalBreakpoint(const ZumoBptRequest_t& a, const ZumoBptRequest_t& b)
{
    // AddPhysBreakpoint shares an existing breakpoint when this holds, and SyncWithTarget asks it
    // whether a number still stands for the same request. The enabled state is not compared, so a
    // disabled breakpoint is found again when its row is enabled.
    if (a.type != b.type)
        return false;
    const bool sameAddress = a.address.overlay == b.address.overlay
                             && a.address.location.spaceId == b.address.location.spaceId
                             && a.address.location.addr == b.address.location.addr;
    // A target counts the hits of each of its breakpoints against that one's ignore count, and
    // stops at one or goes on after it: rows that differ there (a run to a line or a step's
    // return beside a user's breakpoint that ignores hits or continues) need their own.
    const bool sameCount = a.formalCondition.ignoreCount == b.formalCondition.ignoreCount
                           && a.continueExecution == b.continueExecution;
    switch (a.type) {
    case ZUMO_BPT_PROGRAM:
        return sameAddress && sameCount && a.formalCondition.threadID == b.formalCondition.threadID;
    case ZUMO_BPT_MEMORY: return sameAddress && a.triggerType == b.triggerType;
    case ZUMO_BPT_REGISTER: return a.regNumber == b.regNumber && a.triggerType == b.triggerType;
    case ZUMO_BPT_PROGRAM_RANGE:
        return sameAddress && sameCount && a.sizeOfAddressRange == b.sizeOfAddressRange
               && a.formalCondition.threadID == b.formalCondition.threadID;
    // For the kinds not listed, such as instruction steps and exceptions, an equal type is enough.
    default: return true;
    }
}

// The properties a row shares with its physical breakpoint (and the target with both).
void CopyTargetProperties(ZumoBptRequest_t& to, const ZumoBptRequest_t& from)
{
    // Type, address, size and register number are left alone, so a copy never moves a breakpoint.
    // The same function serves both directions: from a row into a request that is about to be set,
    // and from the target's description back into the records here.
    to.enabled = from.enabled;
    to.useFormalCondition = from.useFormalCondition;
    to.formalCondition = from.formalCondition;
    to.temporary = from.temporary;
    to.triggerType = from.triggerType;
    to.continueExecution = from.continueExecution;
    std::memcpy(to.conditions, from.conditions, sizeof to.conditions);
    // A text that fills the whole array arrives without a terminator, so the last byte is given up
    // for one.
    to.conditions[sizeof to.conditions - 1] = '\0';
}

// Packs the first eight characters into a number for the log, lowest byte first on any host: "AB"
// followed by zeros gives 0x4241. The text must have at least eight readable bytes.
uint64_t firstEightBytes(const char* text)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(text[i]);
    return v;
}

// Folds the missing engine, missing debug information and missing line table into one null, so
// callers have a single pointer to test.
DebugInfoDB::LineInfoDB* lineTable(const DebugEngine* engine)
{
    return engine && engine->debugInfoDB ? engine->debugInfoDB->lineInfo : nullptr;
}

// The index of file in the line table, or -1 when the table does not know it by that exact name.
int64_t sourceFileIndex(DebugInfoDB::LineInfoDB* lines, const std::string& file)
{
    if (!lines)
        return -1;
    const uint32_t index = lines->FindSourceFile(file, false);
    // The line table is asked with 16-bit file indices, so a larger one counts as unknown instead
    // of being cut: 0x10002 would otherwise select file 2.
    return index == 0xFFFFFFFFu || index > 0xFFFF ? -1 : static_cast<int64_t>(index);
}

// Such rows are shown by the variable's name instead of by an address or a register.
bool isVariableOrigin(const Breakpoint* bp)
{
    return bp->originWidgetClass == "GlobalVariablesWindow" || bp->originWidgetClass == "LocalVariablesWindow";
}

// Turns the stored name into the one shown. A local "main.buf.len" is split at its first dot and
// becomes "main(): buf.len"; a global "(global).table" becomes "table".
std::string variableText(const Breakpoint* bp)
{
    std::string name = bp->variableName;
    if (bp->originWidgetClass == "LocalVariablesWindow") {
        const size_t dot = name.find('.');
        return dot == std::string::npos ? name : name.substr(0, dot) + "(): " + name.substr(dot + 1);
    }
    // The search starts from the front after each removal, and ends because every round takes the
    // nine characters of "(global)." away.
    for (size_t at; (at = name.find("(global).")) != std::string::npos;)
        name.erase(at, 9);
    return name;
}

} // namespace

// ---- Breakpoint ------------------------------------------------------------------------------

Breakpoint::Breakpoint()
{
    // Clears the plain request part alone. The strings and vectors of the derived part have been
    // constructed by now, and writing zeros over them would corrupt them.
    std::memset(static_cast<ZumoBptRequest_t*>(this), 0, sizeof(ZumoBptRequest_t));
    enabled = 1;
    useFormalCondition = 1;
}

Breakpoint::Breakpoint(uint32_t spaceId, uint64_t addr, uint64_t size, uint8_t trigger) : Breakpoint()
{
    address.location.spaceId = spaceId;
    address.location.addr = addr;
    // A size of 0 would cover no address in FindMemoryBreakpoints, so it becomes 1.
    sizeOfAddressRange = size ? size : 1;
    type = ZUMO_BPT_MEMORY;
    triggerType = trigger;
    originWidgetClass = "MemoryWindow";
}

// EnableSourceBreakpoint also builds the code requests behind a source row with this constructor.
// Those serve as requests only and do not become rows, so the window name set here does not show
// for them.
Breakpoint::Breakpoint(uint32_t spaceId, uint64_t addr, bool instructionStep) : Breakpoint()
{
    address.location.spaceId = spaceId;
    address.location.addr = addr;
    sizeOfAddressRange = 1;
    type = instructionStep ? ZUMO_BPT_INST_STEP : ZUMO_BPT_PROGRAM;
    originWidgetClass = "DisassemblyWindow";
}

void Breakpoint::Write(QTextStream& out, int indent) const
{
    // Temporary breakpoints and kinds outside the four below, such as steps, ranges and
    // exceptions, leave nothing in the session, not even an empty block.
    if (temporary != 0)
        return;
    if (type != ZUMO_BPT_PROGRAM && type != ZUMO_BPT_MEMORY && type != ZUMO_BPT_REGISTER && type != BPT_TYPE_SOURCE)
        return;
    const QString b(indent, ' '), c(indent + 4, ' ');
    auto item = [&](const char* key, const std::string& value) {
        out << c << key << " = " << QString::fromStdString(value) << ";\n";
    };
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    // The type name doubles as the block's label. A program breakpoint is therefore written as
    // "Disassembly", which FromSessionBlock accepts beside "Code".
    out << b << "Breakpoint \"" << QString::fromStdString(BreakpointManager::GetBptTypeName(type)) << "\"\n";
    out << b << "(\n";
    item("enabled", enabled ? "1" : "0");
    // Addresses and comparison values go out as quoted text because the reader's integer form
    // holds 32 bits; FromSessionBlock parses the text again at full width.
    const std::string addressText = quoted(format("0x%" PRIX64, address.location.addr));
    const std::string sizeText = std::to_string(static_cast<uint32_t>(sizeOfAddressRange));
    switch (type) {
    case ZUMO_BPT_REGISTER:
        item("register", std::to_string(regNumber));
        item("triggerType", std::to_string(triggerType));
        if (isPipelineStageRegister) {
            item("isPipelineStageRegister", "1");
            item("PipelineStageName", PipelineStageName);
        }
        break;
    case BPT_TYPE_SOURCE:
        item("file", quoted(file));
        item("line", std::to_string(line));
        break;
    case ZUMO_BPT_PROGRAM:
        item("address", addressText);
        item("size", sizeText);
        break;
    default: // memory
        item("address", addressText);
        item("space", std::to_string(address.location.spaceId));
        item("size", sizeText);
        item("triggerType", std::to_string(triggerType));
        break;
    }
    item("condition_operator", std::to_string(static_cast<int32_t>(formalCondition.conditionOperator)));
    item("condition_value", quoted(format("0x%" PRIX64, formalCondition.comparisonValue)));
    item("ignoreCount", std::to_string(formalCondition.ignoreCount));
    if (!originWidgetClass.empty())
        item("originWidgetClass", quoted(originWidgetClass));
    out << b << ");\n";
}

// Builds a record from one session block and sets nothing on the target. Reading continues after a
// problem, and only the first one is handed back through error, which may be null. The record
// keeps whatever could be read, so ReadBreakpoints can still name the breakpoint in its message.
Breakpoint Breakpoint::FromSessionBlock(const cfg_block* block, std::string* error)
{
    Breakpoint bp;
    const char* label = block->Label();
    const std::string kind = label ? label : "";
    if (kind == "Code" || kind == "Disassembly")
        bp.type = ZUMO_BPT_PROGRAM;
    else if (kind == "Memory")
        bp.type = ZUMO_BPT_MEMORY;
    else if (kind == "Register" || kind == "PipelineStage")
        bp.type = ZUMO_BPT_REGISTER;
    else if (kind == "Source")
        bp.type = BPT_TYPE_SOURCE;
    else if (kind == "Variable")
        bp.type = BPT_TYPE_VARIABLE;
    else if (kind == "InstStep")
        bp.type = ZUMO_BPT_INST_STEP;
    else if (kind == "ProgramRange")
        bp.type = ZUMO_BPT_PROGRAM_RANGE;
    else
        bp.type = BPT_TYPE_UNKNOWN;
    std::string problem;
    if (bp.type == BPT_TYPE_UNKNOWN)
        problem = "unknown kind \"" + kind + "\"";
    // A complete number, or nothing; anything else is reported.
    auto number = [&problem](const cfg_item* item, uint64_t* out) {
        const char* text = item->Text();
        if (!*text)
            return;
        char* end = nullptr;
        bool overflow = false;
        const int64_t v = QoStrToS64(text, &end, 0, &overflow);
        // The number must reach the end of the text: "12 apples" is refused as a whole, and the
        // field keeps its earlier value instead of becoming 12.
        if (!end || end == text || *end != '\0') {
            if (problem.empty())
                problem = item->key + " \"" + text + "\" is no number";
        } else if (overflow) {
            // Taken modulo 2^64 it would be another address, one the user never wrote.
            if (problem.empty())
                problem = item->key + " \"" + text + "\" does not fit in 64 bits";
        } else {
            *out = static_cast<uint64_t>(v);
        }
    };
    for (cfg_list* list = cfg_first_list(block); list; list = cfg_next_list(list)) {
        for (cfg_item* item = cfg_next_item(list); item; item = cfg_next_item(item)) {
            if (!item->hasKey)
                continue;
            // A key that matches no branch below is passed over without a problem, so additional
            // keys do not stop a breakpoint from loading.
            const std::string& key = item->key;
            const uint32_t value = static_cast<uint32_t>(item->integer);
            if (key == "enabled")
                bp.enabled = value;
            else if (key == "file")
                bp.file = item->text;
            else if (key == "line") {
                // The literal as written: the reader's 32-bit value of a wider number is cut.
                const std::string shown = *item->Text() ? item->Text() : std::to_string(item->integer);
                char* end = nullptr;
                bool overflow = false;
                int64_t line = QoStrToS64(shown.c_str(), &end, 0, &overflow);
                // Unreadable text becomes 0, so one range test covers both "abc" and "70000", and
                // the message shows the literal as it stands in the session.
                if (overflow || !end || end == shown.c_str() || *end != '\0')
                    line = 0;
                // Only a source breakpoint stands on its line; the others keep no line rather
                // than a cut one.
                if (line <= 0 || line > 0xFFFF) {
                    if (problem.empty() && bp.type == BPT_TYPE_SOURCE)
                        problem = "line \"" + shown + "\" is out of range (1 to 65535)";
                    bp.line = 0;
                } else {
                    bp.line = static_cast<uint16_t>(line);
                }
            }
            else if (key == "register")
                bp.regNumber = value;
            else if (key == "size")
                bp.sizeOfAddressRange = static_cast<uint64_t>(static_cast<int64_t>(item->integer));
            else if (key == "space")
                bp.address.location.spaceId = value;
            else if (key == "triggerType")
                bp.triggerType = static_cast<uint8_t>(value);
            else if (key == "ignoreCount")
                bp.formalCondition.ignoreCount = value;
            else if (key == "condition_operator")
                bp.formalCondition.conditionOperator = value;
            else if (key == "address")
                number(item, &bp.address.location.addr);
            else if (key == "condition_value")
                number(item, &bp.formalCondition.comparisonValue);
            else if (key == "originWidgetClass")
                bp.originWidgetClass = item->text;
            else if (key == "PipelineStageName")
                bp.PipelineStageName = item->text;
            else if (key == "isPipelineStageRegister")
                bp.isPipelineStageRegister = true;
        }
    }
    if (error)
        *error = problem;
    return bp;
}

// ---- BreakpointManager: rows -----------------------------------------------------------------

BreakpointManager::BreakpointManager(Zumo* target, DebugEngine* engine) : target(target), engine(engine)
{
    // Breakpoints that the target already has become rows at once, so the table starts in step
    // with it.
    SyncWithTarget();
}

BreakpointManager::~BreakpointManager() = default;

// Rows refer to a physical breakpoint by serial, not by iterator or target number. Serials come
// from a rising counter, so a stale one finds end() instead of some newer breakpoint that was
// given the same target number.
BreakpointManager::PhysIt BreakpointManager::FindPhys(uint64_t serial)
{
    return std::find_if(physBreakpoints.begin(), physBreakpoints.end(),
                        [serial](const PhysBreakpoint& p) { return p.serial == serial; });
}

std::list<PhysBreakpoint>::const_iterator BreakpointManager::FindPhys(uint64_t serial) const
{
    return std::find_if(physBreakpoints.begin(), physBreakpoints.end(),
                        [serial](const PhysBreakpoint& p) { return p.serial == serial; });
}

// Takes the first deleted slot before growing the table, so the numbers of live rows stay as they
// are. With row 1 deleted out of 0, 1 and 2, the next breakpoint becomes row 1.
uint32_t BreakpointManager::StoreBreakpoint(const Breakpoint& bp)
{
    Lock lock(rowsMutex);
    for (uint32_t i = 0; i < rows.size(); ++i)
        if (rows[i].deleted) {
            rows[i] = bp;
            rows[i].deleted = rows[i].hilited = false;
            return i;
        }
    rows.push_back(bp);
    rows.back().deleted = rows.back().hilited = false;
    return static_cast<uint32_t>(rows.size() - 1);
}

// The record is stored as disabled first, because EnableBreakpoint returns early for a row that is
// already enabled and would set nothing. If the target refuses, the row is deleted again and the
// result is kNone.
uint32_t BreakpointManager::AddBreakpoint(const Breakpoint& bp)
{
    RemoveAllHilites();
    const uint32_t row = StoreBreakpoint(bp);
    const uint32_t wanted = rows[row].enabled;
    {
        Lock lock(rowsMutex);
        rows[row].enabled = 0;
        rows[row].physRefs.clear(); // a copied record may carry another row's references
    }
    if (!EnableBreakpoint(row)) {
        DeleteBreakpoint(row);
        return kNone;
    }
    // A breakpoint that is wanted disabled is set first and switched off afterwards, so the target
    // has accepted it before the row is kept.
    if (wanted == 0)
        DisablePhysBreakpoint(row);
    return row;
}

// The target's number and the serial are still missing here; AddPhysBreakpoint fills them in once
// the target has accepted the request.
PhysBreakpoint BreakpointManager::MakePhysBreakpoint(const Breakpoint& bp) const
{
    PhysBreakpoint p;
    p.bptNumber = 0;
    p.bptInfo = bp.Request();
    p.refCount = 1;
    return p;
}

bool BreakpointManager::EnableBreakpoint(uint32_t row)
{
    RemoveAllHilites();
    if (!Live(row))
        return false;
    if (rows[row].enabled)
        return true;
    // Raised before the target is asked, because AddPhysBreakpoint copies the flag from the row
    // into the request. A refused request lowers it again.
    rows[row].enabled = 1;
    PhysBreakpoint p = MakePhysBreakpoint(rows[row]);
    switch (rows[row].type) {
    case ZUMO_BPT_PROGRAM:
    case ZUMO_BPT_REGISTER:
    case ZUMO_BPT_INST_STEP:
        if (!AddPhysBreakpoint(row, p)) {
            rows[row].enabled = 0;
            return false;
        }
        return true;
    case ZUMO_BPT_MEMORY:
        if (AddPhysBreakpoint(row, p))
            return true;
        // The target may accept the range only byte by byte; the size stays as it is.
        for (uint64_t i = 0; i < rows[row].sizeOfAddressRange; ++i) {
            // Only a refusal at the first byte fails the row. A size of 4 at 0x100 asks for 0x100,
            // 0x101, 0x102 and 0x103, and a later refusal leaves the row with the addresses that
            // were accepted.
            if (!AddPhysBreakpoint(row, p) && i == 0) {
                rows[row].enabled = 0;
                return false;
            }
            p.bptInfo.address.location.addr += 1;
        }
        return true;
    case ZUMO_BPT_PROGRAM_RANGE: {
        // Each pair of start address and size gets a request of its own. As with memory, the first
        // must succeed and later ones may fail. An empty list returns true with no request sent.
        const auto ranges = rows[row].addressRanges;
        for (size_t i = 0; i < ranges.size(); ++i) {
            p.bptInfo.address.location.addr = ranges[i].first;
            p.bptInfo.sizeOfAddressRange = ranges[i].second;
            if (!AddPhysBreakpoint(row, p) && i == 0) {
                rows[row].enabled = 0;
                return false;
            }
        }
        return true;
    }
    case ZUMO_BPT_EXCEPTION: {
        // An exception row gets no new request: the breakpoints it already refers to are switched
        // on by their target numbers. A row without references returns true with nothing to
        // switch.
        std::vector<uint32_t> numbers;
        for (uint64_t serial : rows[row].physRefs) {
            auto e = FindPhys(serial);
            if (e != physBreakpoints.end())
                numbers.push_back(e->bptNumber);
        }
        for (uint32_t n : numbers)
            if (target)
                target->ZumoBptConfigure(n, ZUMO_BPT_Enable);
        return true;
    }
    case BPT_TYPE_SOURCE: return EnableSourceBreakpoint(row);
    // BPT_TYPE_ALL is the wildcard of DeleteBreakpointsOfType and not a kind that can be set.
    case BPT_TYPE_ALL:
    case BPT_TYPE_UNKNOWN: return false;
    default: return true;
    }
}

namespace {

// The block that holds the code at the address as a line breakpoint counts blocks: the
// innermost function, inlined call or lexical block with variables of its own (a block
// without any is part of the one around it); null when the debug information has none.
const void* codeBlockAt(DebugInfoDB::DebugInfoRoot* info, uint64_t address)
{
    constexpr uint32_t kTagLexicalBlock = 0x0b, kTagVariable = 0x34;
    DebugInfoDB::DWARFInfoDB* db = info ? info->dwarfInfo : nullptr;
    DebugInfoDB::DWARFInfoTreeNode* node = db ? db->FindScopeAtAddress(address) : nullptr;
    // Without scope information the whole function stands for the block, so all addresses in one
    // function give the same pointer. LineBreakpointAddresses only compares these pointers, which
    // is why an untyped one is enough.
    if (!node)
        return info && info->functionInfo ? static_cast<const void*>(info->functionInfo->FindFunction(address))
                                          : nullptr;
    const void* block = node;
    // Goes inward one lexical block at a time, but moves the result only to a level that declares
    // variables. For an outer block without variables around an inner one that declares i, the
    // walk passes through the outer block and returns the inner.
    while (node) {
        DebugInfoDB::DWARFInfoTreeNode* inner = nullptr;
        for (const auto& child : node->GetChildren())
            if (child->tag == kTagLexicalBlock && child->HasRanges() && child->ContainsPc(address)) {
                inner = child.get();
                break;
            }
        if (inner)
            for (const auto& child : inner->GetChildren())
                if (child->tag == kTagVariable) {
                    block = inner;
                    break;
                }
        node = inner;
    }
    return block;
}

} // namespace

// Gives one address for each block that the line has code in, in the order of the line table's
// rows. A loop line with statement rows at 0x100 and 0x140 in one block yields 0x100 alone, while
// a line inlined at two calls yields an address for each. placed may be null; otherwise it
// receives the line actually used, or 0 for a refused one.
std::vector<uint64_t> BreakpointManager::LineBreakpointAddresses(const std::string& file, uint32_t line,
                                                                 uint32_t* placed) const
{
    DebugInfoDB::LineInfoDB* lines = lineTable(engine);
    const int64_t index = sourceFileIndex(lines, file);
    // A line without rows is refused (the callers that move a breakpoint to the next line with
    // code do so); one whose rows are no statements stops where the next statement row is.
    const uint32_t found = index < 0 || !lines->HasLine(static_cast<uint16_t>(index), line)
                               ? 0
                               : lines->FindStatementLine(static_cast<uint16_t>(index), line);
    if (placed)
        *placed = found;
    std::vector<uint64_t> addresses;
    // Past this point lines is non-null and index is valid, since found stays 0 otherwise; the
    // loop below relies on that.
    if (!found)
        return addresses;
    // A line's statement rows in one block are the stops of one entry into the line (a loop's
    // condition after its body, the parts of one expression): the first of them stands for all.
    std::vector<const void*> blocks;
    DebugInfoDB::DebugInfoRoot* info = engine ? engine->GetDebugInfo() : nullptr;
    for (const DebugInfoDB::LineInfo* entry : lines->GetStatementRowsOfLine(static_cast<uint16_t>(index), found)) {
        const void* block = codeBlockAt(info, entry->address);
        if (std::find(blocks.begin(), blocks.end(), block) != blocks.end())
            continue;
        blocks.push_back(block);
        addresses.push_back(entry->address);
    }
    return addresses;
}

// The target is given ordinary program breakpoints, one per address; the row's own source type is
// not sent to it. The row may come out of this with a higher line number than it went in with.
bool BreakpointManager::EnableSourceBreakpoint(uint32_t row)
{
    uint32_t line = 0;
    const std::vector<uint64_t> addresses = LineBreakpointAddresses(rows[row].file, rows[row].line, &line);
    if (addresses.empty() || line > 0xFFFF) {
        rows[row].enabled = 0;
        return false;
    }
    // A line whose rows are no statements has its breakpoint on the next line that has some.
    rows[row].line = static_cast<uint16_t>(line);
    const uint32_t space = PcSpaceId();
    for (size_t i = 0; i < addresses.size(); ++i) {
        Breakpoint code(space, addresses[i], false);
        // The row's condition refines the code request.
        CopyTargetProperties(code, rows[row]);
        code.enabled = 1;
        if (!AddPhysBreakpoint(row, MakePhysBreakpoint(code))) {
            // The first address decides for the row. With three addresses of which the second is
            // refused, the row stays enabled and holds two references.
            if (i == 0) {
                rows[row].enabled = 0;
                return false;
            }
            continue;
        }
        // GetDetailsText shows a single address for a source row, and this is the one it shows.
        if (i == 0)
            rows[row].address.location.addr = addresses[0];
    }
    return true;
}

// Ties a row to a physical breakpoint in one of three ways. One that the row already refers to is
// switched on again; an equal one set for another row gains a reference without a call to the
// target; otherwise a new one is set. p is a copy because the target's number is written into it,
// while callers go on using theirs for the next address.
bool BreakpointManager::AddPhysBreakpoint(uint32_t row, PhysBreakpoint p)
{
    for (auto e = physBreakpoints.begin(); e != physBreakpoints.end(); ++e) {
        if (!SamePhysicalBreakpoint(e->bptInfo, p.bptInfo))
            continue;
        auto& refs = rows[row].physRefs;
        // This is the usual way back from DisablePhysBreakpoint, which keeps the row's references.
        // Counting the row a second time would leave refCount above zero after its deletion.
        if (std::find(refs.begin(), refs.end(), e->serial) != refs.end()) {
            if (vistrel::debugVerbose)
                qWarning("BreakpointManager::AddPhysBreakpoint(): physical breakpoint is already part of logical "
                         "breakpoint");
            if (e->bptInfo.enabled == 0)
                e->bptInfo.enabled = 1;
            if (target->ZumoBptConfigure(e->bptNumber, ZUMO_BPT_Enable) != ZUMO_STATUS_OK && vistrel::debugVerbose)
                qWarning("BreakpointManager::AddPhysBreakpoint(): calling ZumoBptConfigure(): Could not configure "
                         "breakpoint");
            return true;
        }
        // The count and the reference change under one lock, because CheckConsistency compares the
        // two.
        Lock lock(rowsMutex);
        ++e->refCount;
        refs.push_back(e->serial);
        return true;
    }
    const Breakpoint& r = rows[row];
    if (vistrel::debugVerbose)
        qWarning("BreakpointManager::AddPhysBreakpoint(): calling ZumoBptSet(addr=0x%08llX,size=0x%08llX, "
                 "type=%d,cond=%016llX)",
                 static_cast<unsigned long long>(p.bptInfo.address.location.addr),
                 static_cast<unsigned long long>(p.bptInfo.sizeOfAddressRange), static_cast<int>(p.bptInfo.type),
                 static_cast<unsigned long long>(firstEightBytes(r.conditions)));
    CopyTargetProperties(p.bptInfo, r);
    if (!target || target->ZumoBptSet(&p.bptInfo, &p.bptNumber) != ZUMO_STATUS_OK) {
        std::string reason;
        // The message names a reason only where the feature bits explain the refusal: value 4 for
        // register breakpoints, value 2 for memory breakpoints. In other cases, a missing target
        // included, the reason stays empty.
        const uint16_t handled = engine ? engine->features.handledBreakpoints : 0;
        if (p.bptInfo.type == ZUMO_BPT_REGISTER && !(handled & 4))
            reason = "Model does not support register breakpoints";
        else if (p.bptInfo.type == ZUMO_BPT_MEMORY && !(handled & 2))
            reason = "Model does not support memory breakpoints";
        if (vistrel::debugVerbose)
            qWarning("BreakpointManager::AddPhysBreakpoint(): zumo->ZumoBptSet(): Error: Could not set breakpoint\n%s",
                     reason.c_str());
        MsgBox::Msg::ShowOk(MsgBox::Msg::Information("Setting of breakpoint failed", "Could not set breakpoint\n%s",
                                                     reason.c_str()),
                            nullptr);
        return false;
    }
    // The list entry and the row's reference appear together and only after the target has
    // accepted, so a refused request leaves no record behind.
    Lock lock(rowsMutex);
    p.refCount = 1;
    p.serial = nextSerial++;
    physBreakpoints.push_front(p);
    rows[row].physRefs.push_back(p.serial);
    return true;
}

// Switches the row's physical breakpoints off but keeps its references, so that EnableBreakpoint
// can switch the same ones on again. On a target that cannot disable, they are cleared instead and
// the references dropped.
bool BreakpointManager::DisablePhysBreakpoint(uint32_t row)
{
    RemoveAllHilites();
    if (!Live(row))
        return false;
    if (!rows[row].enabled)
        return true;
    bool failed = false;
    for (uint64_t serial : rows[row].physRefs) {
        auto e = FindPhys(serial);
        if (e == physBreakpoints.end()) {
            if (vistrel::debugVerbose)
                qWarning("BreakpointManager::DisablePhysBreakpoint(): zumo->ZumoBptConfigure(): Could not find "
                         "breakpoint in breakpoint list");
            failed = true;
            continue;
        }
        const ZumoReturn_t status = target->ZumoBptConfigure(e->bptNumber, ZUMO_BPT_Disable);
        if (status == ZUMO_STATUS_OK) {
            e->bptInfo.enabled = 0;
            configureSupported = true;
        } else {
            if (vistrel::debugVerbose)
                qWarning("BreakpointManager::DisablePhysBreakpoint(): zumo->ZumoBptConfigure() failed: Could not "
                         "disable breakpoint");
            // These two answers mean that the target lacks the command, not that this one call
            // failed. The flag picks the way out below, and it tells SyncWithTarget whether a
            // disabled row may be without references.
            if (status == ZUMO_STATUS_CmdNotSupported || status == ZUMO_STATUS_ArgNotSupported)
                configureSupported = false;
            failed = true;
        }
    }
    if (!failed) {
        rows[row].enabled = 0;
        return true;
    }
    // As long as the target counts as able to disable, a failure leaves the row enabled and is
    // passed on to the caller.
    if (configureSupported)
        return false;
    // The target cannot disable breakpoints: clear them; enabling sets them anew.
    const std::vector<uint64_t> refs = rows[row].physRefs;
    for (uint64_t serial : refs)
        ReleasePhysBreakpoint(serial);
    {
        Lock lock(rowsMutex);
        rows[row].physRefs.clear();
    }
    rows[row].enabled = 0;
    return true;
}

// Gives up one reference and clears the breakpoint on the target when that was the last. If two
// rows share it, the first deletion takes the count from 2 to 1 without a call to the target, and
// the second clears it. The serial in the row's physRefs is not touched here; taking it out is the
// caller's part.
bool BreakpointManager::ReleasePhysBreakpoint(uint64_t serial)
{
    auto e = FindPhys(serial);
    if (e == physBreakpoints.end()) {
        if (vistrel::debugVerbose)
            qWarning("Internal Error: BreakpointManager::ReleasePhysBreakpoint(): bpt is not a valid iterator");
        return false;
    }
    if (e->refCount == 0) {
        if (vistrel::debugVerbose)
            qWarning("BreakpointManager::ReleasePhysBreakpoint(): zumo->ZumoBptClear(): Could not remove breakpoint");
        return false;
    }
    {
        Lock lock(rowsMutex);
        --e->refCount;
    }
    if (e->refCount > 0)
        return true;
    if (target->ZumoBptClear(e->bptNumber) != ZUMO_STATUS_OK) {
        if (vistrel::debugVerbose)
            qWarning("BreakpointManager::ReleasePhysBreakpoint(): zumo->ZumoBptClear(): Could not remove breakpoint");
        // The row keeps its reference, so the count keeps it too and a later delete clears again.
        Lock lock(rowsMutex);
        ++e->refCount;
        return false;
    }
    // The entry goes only after the target has confirmed the clear; dropped earlier, its number
    // would be lost for another attempt.
    Lock lock(rowsMutex);
    physBreakpoints.erase(e);
    return true;
}

// The row is marked and not erased, so the rows behind it keep their numbers. The slot waits until
// StoreBreakpoint reuses it or SyncWithTarget erases it.
bool BreakpointManager::DeleteBreakpoint(uint32_t row)
{
    RemoveAllHilites();
    if (!Live(row))
        return false;
    // With four references of which the third cannot be released, the row stays live and holds the
    // third and fourth, so the deletion can be repeated.
    const std::vector<uint64_t> refs = rows[row].physRefs;
    for (size_t i = 0; i < refs.size(); ++i) {
        if (!ReleasePhysBreakpoint(refs[i])) {
            // Keep the references that are still held; the released ones are gone.
            Lock lock(rowsMutex);
            rows[row].physRefs.assign(refs.begin() + static_cast<std::ptrdiff_t>(i), refs.end());
            return false;
        }
    }
    Lock lock(rowsMutex);
    rows[row].physRefs.clear();
    rows[row].deleted = true;
    return true;
}

// Deleting only marks rows, so the indices of this loop stay valid while it runs.
void BreakpointManager::DeleteBreakpointsOfType(uint32_t type)
{
    for (uint32_t row = 0; row < rows.size(); ++row)
        if (Live(row) && (type == BPT_TYPE_ALL || rows[row].type == type))
            DeleteBreakpoint(row);
}

// The pointer leads into the table itself. StoreBreakpoint may overwrite the slot and
// SyncWithTarget may erase it, so it must not be kept across a change of the rows.
const Breakpoint* BreakpointManager::GetBreakpoint(uint32_t row) const
{
    return Live(row) ? &rows[row] : nullptr;
}

// The size of the table would count the deleted slots as well.
uint32_t BreakpointManager::CountBreakpoints() const
{
    return static_cast<uint32_t>(std::count_if(rows.begin(), rows.end(), [](const Breakpoint& b) { return !b.deleted; }));
}

// ---- synchronisation -------------------------------------------------------------------------

std::vector<ZumoBptDescription_t> BreakpointManager::GetAllTargetBreakpoints(Zumo* target)
{
    // Fetches the list in batches of 100 until one comes back short. For 250 breakpoints the calls
    // start at 0, 100 and 200; for exactly 200 a third call is needed, which returns none. A
    // failed call ends the loop, and the batches read before it are still returned.
    std::vector<ZumoBptDescription_t> all;
    if (!target)
        return all;
    // What a description holds where the target fills in nothing: made once, not for every slot
    // of every batch at every stop.
    static const ZumoBptDescription_t blank = [] {
        ZumoBptDescription_t d{};
        d.bptNumber = 0;
        d.bptInfo = Breakpoint().Request();
        return d;
    }();
    std::vector<ZumoBptDescription_t> batch(100, blank);
    for (uint32_t start = 0;;) {
        // The first batch is blank from its construction; later ones are reset so that nothing
        // from the previous batch shows through in fields the target leaves unfilled.
        if (start != 0)
            std::fill(batch.begin(), batch.end(), blank);
        uint32_t actual = 0;
        const ZumoReturn_t status = target->ZumoBptGetList(start, 100, &actual, batch.data());
        if (status != ZUMO_STATUS_OK) {
            if (status != ZUMO_STATUS_TargetNotResponding && vistrel::debugVerbose)
                qWarning("GetAllTargetBreakpoints: rezoza::ZumoBptGetList() failed (%d)", static_cast<int>(status));
            break;
        }
        // Keeps an overstated count from reading beyond the batch.
        actual = std::min<uint32_t>(actual, 100);
        all.insert(all.end(), batch.begin(), batch.begin() + actual);
        start += actual;
        if (actual < 100)
            break;
    }
    return all;
}

// Makes a row and a physical record out of one target description and links them with a new
// serial. No request is sent, because the target already has the breakpoint.
void BreakpointManager::AddTargetBreakpoint(const ZumoBptDescription_t& d, bool log)
{
    Breakpoint bp;
    // Fills the request part alone; the file, the origin and the variable name stay as the default
    // constructor left them.
    static_cast<ZumoBptRequest_t&>(bp) = d.bptInfo;
    if (bp.type == ZUMO_BPT_MEMORY && bp.sizeOfAddressRange == 0)
        bp.sizeOfAddressRange = 1;
    PhysBreakpoint p;
    p.bptNumber = d.bptNumber;
    p.bptInfo = d.bptInfo;
    p.refCount = 1;
    Lock lock(rowsMutex);
    p.serial = nextSerial++;
    physBreakpoints.push_front(p);
    bp.physRefs.push_back(p.serial);
    const uint32_t row = StoreBreakpoint(bp);
    if (log) {
        std::fprintf(stderr, "Adding new target breakpoint #%u as new logical bpt #%u.\n", d.bptNumber, row);
        std::fprintf(stderr, "  %s breakpoint: %s %s\n", GetKindText(&rows[row]).c_str(),
                     GetLocationText(&rows[row]).c_str(), GetDetailsText(&rows[row]).c_str());
    }
}

// For a breakpoint that the target has already removed: no clear is sent, and the serial leaves
// every row that holds it, whatever the refCount. The iterator is invalid afterwards. Rows left
// without references are handled at the end of SyncWithTarget.
void BreakpointManager::DropPhysBreakpoint(PhysIt e, bool log)
{
    if (log) {
        std::fprintf(stderr, "Dropping physical breakpoint #%u since it was removed on the target.\n", e->bptNumber);
        std::fprintf(stderr, "  %s breakpoint\n", GetBptTypeName(e->bptInfo.type).c_str());
    }
    Lock lock(rowsMutex);
    const uint64_t serial = e->serial;
    for (Breakpoint& row : rows)
        row.physRefs.erase(std::remove(row.physRefs.begin(), row.physRefs.end(), serial), row.physRefs.end());
    physBreakpoints.erase(e);
}

// Takes the target's list as the truth and brings the records here in line with it. Both lists are
// sorted by target number and walked side by side: with 1, 2, 4 on the target and 1, 3, 4 here, 2
// is adopted, 3 is dropped, and 1 and 4 are compared and refreshed. The walk depends on both
// sorts.
void BreakpointManager::SyncWithTarget()
{
    if (!target)
        return;
    const bool log = syncLog();
    if (log) {
        std::fprintf(stderr, "Syncing with target breakpoints:\n%s\n", std::string(70, '=').c_str());
        LogMapping();
    }
    std::vector<ZumoBptDescription_t> onTarget = GetAllTargetBreakpoints(target);
    std::stable_sort(onTarget.begin(), onTarget.end(),
                     [](const ZumoBptDescription_t& a, const ZumoBptDescription_t& b) { return a.bptNumber < b.bptNumber; });
    Lock lock(rowsMutex);
    physBreakpoints.sort([](const PhysBreakpoint& a, const PhysBreakpoint& b) { return a.bptNumber < b.bptNumber; });
    auto t = onTarget.begin();
    auto p = physBreakpoints.begin();
    while (t != onTarget.end() || p != physBreakpoints.end()) {
        if (p == physBreakpoints.end() || (t != onTarget.end() && t->bptNumber < p->bptNumber)) {
            // The new entry is put at the front of the list, behind the position of p, so this
            // walk does not meet it again.
            AddTargetBreakpoint(*t, log);
            ++t;
        } else if (t == onTarget.end() || p->bptNumber < t->bptNumber) {
            // p moves on before the drop, since erasing a list element invalidates the iterators
            // that point to it.
            auto gone = p++;
            DropPhysBreakpoint(gone, log);
        } else {
            if (SamePhysicalBreakpoint(t->bptInfo, p->bptInfo)) {
                if (log)
                    std::fprintf(stderr, "Physical breakpoint #%u has changed on the target. Syncing properties.\n",
                                 p->bptNumber);
                CopyTargetProperties(p->bptInfo, t->bptInfo);
            }
            ++t;
            ++p;
        }
    }
    for (uint32_t row = 0; row < rows.size();) {
        Breakpoint& bp = rows[row];
        // A row without references goes, unless it is disabled on a target that cannot disable,
        // where DisablePhysBreakpoint took the references away on purpose. Erasing shifts the
        // later rows down, so row numbers held from before a sync may no longer fit. The index is
        // not advanced, because the next row has moved into this place.
        if (bp.physRefs.empty()) {
            if (bp.enabled || configureSupported) {
                if (log)
                    std::fprintf(stderr,
                                 "Dropping logical %s breakpoint #%u since all its physical breakpoints have been "
                                 "deleted on the target.\n",
                                 GetBptTypeName(bp.type).c_str(), row);
                rows.erase(rows.begin() + row);
                continue;
            }
        } else if (bp.physRefs.size() == 1) {
            // With exactly one physical breakpoint its properties are the row's. With several
            // there is no single source for them, so the row keeps its own.
            auto e = FindPhys(bp.physRefs.front());
            if (e != physBreakpoints.end()) {
                CopyTargetProperties(bp, e->bptInfo);
            }
        }
        ++row;
    }
    if (log) {
        CheckConsistency();
        LogMapping();
        std::fprintf(stderr, " \n");
    }
}

// Checks that each reference leads to a physical breakpoint, that each physical breakpoint belongs
// to some row, and that its refCount equals the references found. It goes on after a mismatch, so
// the log can show more than the first, and it changes nothing.
bool BreakpointManager::CheckConsistency() const
{
    Lock lock(rowsMutex);
    bool ok = true;
    std::map<uint64_t, uint32_t> counts;
    for (uint32_t row = 0; row < rows.size(); ++row) {
        if (rows[row].deleted && !rows[row].physRefs.empty())
            ok = false;
        for (uint64_t serial : rows[row].physRefs) {
            if (FindPhys(serial) == physBreakpoints.end()) {
                if (vistrel::debugVerbose)
                    qWarning("Error: Logical breakpoint #%u points to non-existent physical breakpoint.", row);
                ok = false;
                continue;
            }
            ++counts[serial];
        }
    }
    for (const PhysBreakpoint& p : physBreakpoints) {
        auto c = counts.find(p.serial);
        if (c == counts.end()) {
            if (vistrel::debugVerbose)
                qWarning("Error: Physical breakpoint exists which does not belong to any logical breakpoint.");
            ok = false;
            continue;
        }
        if (c->second != p.refCount) {
            if (vistrel::debugVerbose)
                qWarning("Error: Number of references to physical breakpoint and refCount differ.");
            ok = false;
        }
        counts.erase(c);
    }
    if (!counts.empty()) {
        if (vistrel::debugVerbose)
            qWarning("Error: ref_count should be empty.");
        ok = false;
    }
    return ok;
}

// Deleted slots are printed too, which keeps the numbers in the log equal to the row numbers.
void BreakpointManager::LogMapping() const
{
    Lock lock(rowsMutex);
    for (uint32_t row = 0; row < rows.size(); ++row) {
        std::fprintf(stderr, "Log Bpt #%u maps to physical breakpoints: ", row);
        for (uint64_t serial : rows[row].physRefs) {
            auto e = FindPhys(serial);
            if (e != physBreakpoints.end())
                std::fprintf(stderr, "ID=%u Type=%s  ", e->bptNumber, GetBptTypeName(e->bptInfo.type).c_str());
        }
        std::fprintf(stderr, "\n");
    }
}

// ---- lookups by physical number and highlights ----------------------------------------------

std::vector<uint32_t> BreakpointManager::FindRowsForPhysicalIDLocked(uint32_t physId) const
{
    // The caller must hold rowsMutex. A shared physical breakpoint gives several rows, in
    // ascending order, and the inner loop stops at the first match so that no row is listed twice.
    std::vector<uint32_t> found;
    for (uint32_t row = 0; row < rows.size(); ++row) {
        if (rows[row].deleted)
            continue;
        for (uint64_t serial : rows[row].physRefs) {
            auto e = FindPhys(serial);
            if (e != physBreakpoints.end() && e->bptNumber == physId) {
                found.push_back(row);
                break;
            }
        }
    }
    return found;
}

std::vector<uint32_t> BreakpointManager::FindBreakpointsForPhysicalID(uint32_t physId) const
{
    Lock lock(rowsMutex);
    std::vector<uint32_t> found = FindRowsForPhysicalIDLocked(physId);
    if (vistrel::debugVerbose)
        for (uint32_t row : found)
            qWarning("BreakpointManager::FindBreakpointsForPhysicalID(physId=%d)=%d", static_cast<int>(physId),
                     static_cast<int>(row));
    return found;
}

bool BreakpointManager::ContinuesAfterPhysicalBreakpoint(uint32_t physId) const
{
    Lock lock(rowsMutex);
    // The first row answers for all that share the breakpoint. SamePhysicalBreakpoint asks for an
    // equal continueExecution before program and range breakpoints are shared, so those rows
    // agreed when they were joined.
    const std::vector<uint32_t> found = FindRowsForPhysicalIDLocked(physId);
    return !found.empty() && rows[found.front()].continueExecution == 1;
}

bool BreakpointManager::UsesPhysicalID(uint32_t physId, uint32_t row) const
{
    Lock lock(rowsMutex);
    if (!Live(row))
        return false;
    for (uint64_t serial : rows[row].physRefs) {
        auto e = FindPhys(serial);
        if (e != physBreakpoints.end() && e->bptNumber == physId)
            return true;
    }
    return false;
}

void BreakpointManager::HiliteBreakpoint(uint32_t row, bool hilite)
{
    if (!Live(row))
        return;
    if (vistrel::debugVerbose)
        qWarning("BreakpointManager::HiliteBreakpoint(bptNum=%d, hilite=%d)", static_cast<int>(row), hilite ? 1 : 0);
    rows[row].hilited = hilite;
}

// Adding, enabling, disabling and deleting begin with this call, so a highlight does not outlast
// such a change to the table.
void BreakpointManager::RemoveAllHilites()
{
    if (vistrel::debugVerbose)
        qWarning("BreakpointManager::RemoveAllHilites()");
    for (Breakpoint& bp : rows)
        bp.hilited = false;
}

bool BreakpointManager::IsHilited(uint32_t row) const
{
    return Live(row) && rows[row].hilited;
}

bool BreakpointManager::HasHilites() const
{
    return std::any_of(rows.begin(), rows.end(), [](const Breakpoint& b) { return !b.deleted && b.hilited; });
}

// A plain substring search: a token also matches inside a longer word of the features text.
bool BreakpointManager::SupportsFeature(const char* token) const
{
    return engine && token && engine->featuresText.find(token) != std::string::npos;
}

void BreakpointManager::SetVariableName(uint32_t row, const std::string& text)
{
    if (Live(row))
        rows[row].variableName = text;
}

void BreakpointManager::SetOriginWidgetClass(uint32_t row, const std::string& text)
{
    if (Live(row))
        rows[row].originWidgetClass = text;
}

uint32_t BreakpointManager::MoveSourceBreakpoint(uint32_t row, const std::string& application)
{
    if (!Live(row))
        return kNone;
    // Copied before the deletion, because the add that follows may write into the same slot.
    Breakpoint copy = rows[row];
    copy.application = application;
    DeleteBreakpoint(row);
    const uint32_t moved = AddBreakpoint(copy);
    if (moved != kNone)
        return moved;
    DebugInfoDB::LineInfoDB* lines = lineTable(engine);
    const int64_t file = sourceFileIndex(lines, copy.file);
    if (file < 0)
        return kNone;
    const uint32_t last = lines->GetLastLine(static_cast<uint16_t>(file));
    // The upper bound is that of the 16-bit line field; a larger number would be cut when it is
    // stored.
    for (uint32_t n = static_cast<uint32_t>(copy.line) + 1; n <= last && n <= 0xFFFF; ++n)
        if (lines->HasLine(static_cast<uint16_t>(file), n)) {
            copy.line = static_cast<uint16_t>(n);
            return AddBreakpoint(copy);
        }
    return kNone;
}

// Breakpoint::Write uses these names as block labels, so the ones it writes must stay among the
// words that FromSessionBlock knows.
std::string BreakpointManager::GetBptTypeName(uint32_t type)
{
    switch (type) {
    case ZUMO_BPT_PROGRAM: return "Disassembly";
    case ZUMO_BPT_MEMORY: return "Memory";
    case ZUMO_BPT_REGISTER: return "Register";
    case ZUMO_BPT_INST_STEP: return "InstStep";
    case ZUMO_BPT_PROGRAM_RANGE: return "ProgramRange";
    case ZUMO_BPT_EXCEPTION: return "Exception";
    case BPT_TYPE_SOURCE: return "Source";
    case BPT_TYPE_ALL: return "All";
    default: break;
    }
    return format(type >= ZUMO_BPT_USER_DEFINED ? "UserDef0x%x" : "Unknown0x%x", type);
}

// ---- engine facts ----------------------------------------------------------------------------

uint32_t BreakpointManager::PcSpaceId() const
{
    // Falls back to space 0 when there is no engine to ask.
    return engine ? engine->GetPCMemorySpace() : 0;
}

std::string BreakpointManager::RegisterName(uint32_t regNumber) const
{
    RegisterInfo* r = engine ? engine->FindRegisterInfo(regNumber) : nullptr;
    return r ? std::string(r->GetName()) : format("unknown ZUMO register number %d", static_cast<int>(regNumber));
}

std::string BreakpointManager::MemorySpaceName(uint32_t spaceId) const
{
    return engine ? engine->GetMemorySpaceName(spaceId) : "(unknown)";
}

// ---- lookups for the views -------------------------------------------------------------------

std::vector<uint32_t> BreakpointManager::FindCodeBreakpoints(uint64_t address, uint32_t spaceId) const
{
    std::vector<uint32_t> found;
    const bool anySource = std::any_of(rows.begin(), rows.end(), [](const Breakpoint& b) {
        return !b.deleted && b.type == BPT_TYPE_SOURCE;
    });
    DebugInfoDB::LineInfoDB* lines = lineTable(engine);
    for (uint32_t row = 0; row < rows.size(); ++row) {
        const Breakpoint& bp = rows[row];
        if (bp.deleted)
            continue;
        if (bp.type == ZUMO_BPT_PROGRAM) {
            if (bp.address.location.addr == address && bp.address.location.spaceId == spaceId)
                found.push_back(row);
        } else if (bp.type == BPT_TYPE_SOURCE && anySource) {
            // An enabled source row is matched by the addresses its physical breakpoints really
            // have. A disabled one may have no physical breakpoints left, so the line table has to
            // say which addresses belong to its line.
            if (bp.enabled) {
                for (uint64_t serial : bp.physRefs) {
                    auto e = FindPhys(serial);
                    if (e != physBreakpoints.end() && e->bptInfo.address.location.addr == address
                        && e->bptInfo.address.location.spaceId == spaceId) {
                        found.push_back(row);
                        break;
                    }
                }
            } else {
                const int64_t file = sourceFileIndex(lines, bp.file);
                // A missing line table also gives -1, so lines is not used as a null pointer
                // below.
                if (file < 0)
                    continue;
                for (const DebugInfoDB::LineInfo* e : lines->GetLineInfosOfLine(static_cast<uint16_t>(file), bp.line))
                    if (e->address == address) {
                        found.push_back(row);
                        break;
                    }
            }
        }
    }
    return found;
}

std::vector<uint32_t> BreakpointManager::FindMemoryBreakpoints(uint32_t spaceId, uint64_t address) const
{
    std::vector<uint32_t> found;
    for (uint32_t row = 0; row < rows.size(); ++row) {
        const Breakpoint& bp = rows[row];
        // The distance is compared with the size because start plus size can wrap. For 16 bytes at
        // 0xFFFFFFFFFFFFFFF0 the sum is 0, yet the last address is still found: its distance of 15
        // is below 16.
        if (!bp.deleted && bp.type == ZUMO_BPT_MEMORY && bp.address.location.spaceId == spaceId
            && address >= bp.address.location.addr && address - bp.address.location.addr < bp.sizeOfAddressRange)
            found.push_back(row);
    }
    return found;
}

std::vector<uint32_t> BreakpointManager::FindRegisterBreakpoints(uint32_t regNumber) const
{
    std::vector<uint32_t> found;
    for (uint32_t row = 0; row < rows.size(); ++row)
        if (!rows[row].deleted && rows[row].type == ZUMO_BPT_REGISTER && rows[row].regNumber == regNumber)
            found.push_back(row);
    return found;
}

// Finds source rows on the line and also program rows whose address the line table assigns to it,
// so a breakpoint set in the disassembly is found from its source line. The two passes append
// separately, hence the sort at the end; no row comes up twice, because the passes look for
// different types.
std::vector<uint32_t> BreakpointManager::FindSourceBreakpoints(const std::string& file, uint32_t line) const
{
    std::vector<uint32_t> found;
    for (uint32_t row = 0; row < rows.size(); ++row)
        if (!rows[row].deleted && rows[row].type == BPT_TYPE_SOURCE && rows[row].line == static_cast<uint16_t>(line)
            && rows[row].file == file)
            found.push_back(row);
    DebugInfoDB::LineInfoDB* lines = lineTable(engine);
    if (!lines)
        return found;
    const uint32_t space = PcSpaceId();
    for (uint32_t row = 0; row < rows.size(); ++row) {
        const Breakpoint& bp = rows[row];
        if (bp.deleted || bp.type != ZUMO_BPT_PROGRAM || bp.address.location.spaceId != space)
            continue;
        // An end_sequence row marks the first address after a run of code, so its line says
        // nothing about the code at that address.
        const DebugInfoDB::LineInfo* e = lines->GetLineInfoForAddress(bp.address.location.addr);
        if (e && !e->end_sequence && e->line == line && lines->GetSourceFileName(e->file) == file)
            found.push_back(row);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<uint32_t> BreakpointManager::GetSourceBreakpoints() const
{
    std::vector<uint32_t> found;
    for (uint32_t row = 0; row < rows.size(); ++row)
        if (!rows[row].deleted && rows[row].type == BPT_TYPE_SOURCE)
            found.push_back(row);
    return found;
}

// ---- texts -----------------------------------------------------------------------------------

std::string BreakpointManager::GetKindText(const Breakpoint* bp) const
{
    if (!bp)
        return "";
    // Memory and register breakpoints are named after the place they were set from, because their
    // type alone would not show that a variable is meant.
    if (bp->type == ZUMO_BPT_MEMORY || bp->type == ZUMO_BPT_REGISTER) {
        if (bp->originWidgetClass == "GlobalVariablesWindow")
            return "Global Variable";
        if (bp->originWidgetClass == "LocalVariablesWindow")
            return "Local Variable";
        if (bp->isPipelineStageRegister)
            return "PipelineStage";
    }
    return GetBptTypeName(bp->type);
}

std::string BreakpointManager::GetLocationText(const Breakpoint* bp) const
{
    if (!bp)
        return "";
    const unsigned long long address = bp->address.location.addr;
    switch (bp->type) {
    case ZUMO_BPT_PROGRAM: return format("0x%08llX", address);
    case BPT_TYPE_SOURCE: return bp->file + ":" + std::to_string(bp->line);
    case ZUMO_BPT_MEMORY:
    case ZUMO_BPT_REGISTER:
    case ZUMO_BPT_EXCEPTION:
        // The variable's name takes the place of the address or register, which GetDetailsText
        // then shows.
        if (isVariableOrigin(bp))
            return variableText(bp);
        // A register of stage "E1" named "A4" reads "E1.A4"; without a stage it is just "A4".
        if (bp->type == ZUMO_BPT_REGISTER)
            return (bp->isPipelineStageRegister ? bp->PipelineStageName + "." : std::string())
                   + RegisterName(bp->regNumber);
        return format("0x%08llX", address);
    default: return "";
    }
}

std::string BreakpointManager::GetDetailsText(const Breakpoint* bp) const
{
    if (!bp)
        return "";
    switch (bp->type) {
    case ZUMO_BPT_MEMORY:
        // The location text of such a row holds the variable's name, so the address and memory
        // space are given here along with the size.
        if (isVariableOrigin(bp))
            return format("memory: 0x%08llX, addrspace: %s, size: %lld",
                          static_cast<unsigned long long>(bp->address.location.addr),
                          MemorySpaceName(bp->address.location.spaceId).c_str(),
                          static_cast<long long>(bp->sizeOfAddressRange));
        return format("size: %lld", static_cast<long long>(bp->sizeOfAddressRange));
    case ZUMO_BPT_REGISTER: return isVariableOrigin(bp) ? "register " + RegisterName(bp->regNumber) : "";
    case BPT_TYPE_SOURCE:
        return format("address: 0x%08llX", static_cast<unsigned long long>(bp->address.location.addr));
    default: return "";
    }
}

// Operators 1 to 6 select the words at index op - 1, and 0 means no condition. Operator 3 with
// value 16 gives "greater than 0x10 (16)". The decimal form is signed, so a value with all 64 bits
// set reads (-1).
std::string BreakpointManager::GetConditionText(const Breakpoint* bp)
{
    if (!bp)
        return "";
    static const char* const words[] = {"equals ", "not equals ", "greater than ", "greater than or equals ",
                                        "less than ", "less than or equals "};
    const uint32_t op = bp->formalCondition.conditionOperator;
    if (op == 0)
        return "-";
    // Keeps the index inside the table; the operator may come from a session block, where its
    // range is not tested.
    if (op > 6)
        return "- invalid -";
    const uint64_t v = bp->formalCondition.comparisonValue;
    return std::string(words[op - 1]) + format("0x%llX ", static_cast<unsigned long long>(v))
           + format("(%lld)", static_cast<long long>(v));
}

// Bits 0, 1 and 2 stand for read, write and modify: a trigger type of 3 gives "read/write", and 0
// gives an empty text.
std::string BreakpointManager::GetTriggerText(const Breakpoint* bp)
{
    if (!bp)
        return "";
    std::string text;
    const char* const names[] = {"read", "write", "modify"};
    for (int bit = 0; bit < 3; ++bit)
        if (bp->triggerType & (1u << bit))
            text += (text.empty() ? "" : "/") + std::string(names[bit]);
    return text;
}

// ---- session block ---------------------------------------------------------------------------

bool BreakpointManager::WriteBreakpoints(QTextStream& out, int indent) const
{
    const QString b(indent, ' ');
    out << b << "Breakpoints\n" << b << "(\n";
    for (const Breakpoint& bp : rows)
        if (!bp.deleted)
            bp.Write(out, indent + 4);
    out << b << ");\n";
    // The stream keeps its error state, so a failure in something written to it earlier makes this
    // false as well.
    return out.status() == QTextStream::Ok;
}

// Adds the breakpoints of a session block to the rows already there and returns how many could not
// be set. Each one is parsed, checked against the debug information or address space, and then
// added; the first step that fails supplies the message, and reading goes on with the next
// breakpoint.
int BreakpointManager::ReadBreakpoints(const cfg_block* block)
{
    if (!block)
        return 0;
    int lost = 0;
    int number = 0;
    for (cfg_block* child = cfg_first_block(block); child; child = cfg_next_block(child)) {
        if (child->name != "Breakpoint")
            continue;
        // Counts from 1 and includes the breakpoints that fail, so the number in a message is the
        // position in the session.
        ++number;
        std::string problem;
        Breakpoint bp = Breakpoint::FromSessionBlock(child, &problem);
        // This has to come before AddBreakpoint, since the check may move bp to a later line and
        // the add must see the new one.
        if (problem.empty())
            problem = SessionBreakpointProblem(bp);
        if (problem.empty() && AddBreakpoint(bp) == kNone)
            problem = bp.type == BPT_TYPE_SOURCE ? "no code at or after this line" : "the target refused it";
        if (problem.empty())
            continue;
        ++lost;
        const char* label = child->Label();
        std::string what = label && *label ? label : "without kind";
        // Source breakpoints are named by file and line and most other kinds by address. Register,
        // variable and unknown kinds get the label alone, as they have no address to show.
        if (bp.type == BPT_TYPE_SOURCE)
            what += " " + bp.file + ":" + std::to_string(bp.line);
        else if (bp.type != BPT_TYPE_UNKNOWN && bp.type != BPT_TYPE_VARIABLE && bp.type != ZUMO_BPT_REGISTER)
            what += format(" at 0x%" PRIx64, static_cast<uint64_t>(bp.address.location.addr));
        MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Breakpoint", "Breakpoint %d of the session (%s) is not set: %s",
                                               number, what.c_str(), problem.c_str()),
                            nullptr);
    }
    return lost;
}

std::string BreakpointManager::SessionBreakpointProblem(Breakpoint& bp) const
{
    if (bp.type == BPT_TYPE_SOURCE) {
        DebugInfoDB::LineInfoDB* lines = lineTable(engine);
        if (!lines)
            return "no debug information is loaded";
        const int64_t file = sourceFileIndex(lines, bp.file);
        if (file < 0)
            return "no source file \"" + bp.file + "\" in the debug information";
        // A line without code takes the next line that has some, as gdb does.
        const uint32_t last = lines->GetLastLine(static_cast<uint16_t>(file));
        // Held in 32 bits so that the search can step past 65535 and end; a 16-bit counter would
        // wrap to 0 there.
        uint32_t line = bp.line;
        while (line <= last && line <= 0xFFFF && !lines->HasLine(static_cast<uint16_t>(file), line))
            ++line;
        if (line > last || line > 0xFFFF)
            return format("no code at or after line %u (the last line with code is %u)",
                          static_cast<unsigned>(bp.line), static_cast<unsigned>(last));
        bp.line = static_cast<uint16_t>(line);
        return std::string();
    }
    // Only an address in the pc's own space can be measured against the end of that space. A
    // maximum of 0 is taken as unknown, and then no address is refused here.
    if (bp.type == ZUMO_BPT_PROGRAM && engine && bp.address.location.spaceId == PcSpaceId()) {
        const uint64_t last = engine->GetPCMemorySpaceMaxAddress();
        if (last != 0 && bp.address.location.addr > last)
            return format("address 0x%" PRIx64 " is past the end of the program's address space (0x%" PRIx64 ")",
                          static_cast<uint64_t>(bp.address.location.addr), last);
    }
    return std::string();
}
