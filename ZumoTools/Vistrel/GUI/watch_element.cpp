/*
 * Implements the rows that let a user inspect and change debugger values: evaluated expressions,
 * memory cells, pipeline stage fields and registers. A row reaches the engine through its view, so
 * with no view or engine it falls back to empty text, zero or -1 instead of failing. Display goes
 * from the engine object through the row's format code to column text, and an edit comes back
 * through SetValueText under the same format code. The expression row also keeps state between
 * calls, because its highlight depends on the order of Update and GetHighlightColor. Session text
 * serves both for saving and for dragging, so one writer per row kind feeds both uses.
 */
#include "ZumoTools/Vistrel/GUI/watch_element.h"

#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/bit_value.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <QMimeData>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

// Eight digits is a minimum, not a limit: 0x1F gives 0x0000001F, while 0x123456789 keeps its nine
// digits. The longest result, 0x and 16 digits, fits the buffer easily.
std::string Hex8(uint64_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, 8, address);
    return text;
}

// A negative count is clamped to zero first, since converting it to size_t would ask for an
// enormous string.
std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// Keys sit four columns deeper than the block they belong to, so callers pass the block's own
// indent.
void Key(std::string& out, int indent, const char* key, const std::string& value)
{
    out += Spaces(indent + 4) + key + " = " + value + ";\n";
}

} // namespace

// Only -10 sets the sign flag, so 10 and -10 give the same kind and the caller needs both results.
// Any code without a case, such as 0 or 16, falls to hexadecimal.
int WatchFormatKind(int32_t format, bool* isSigned)
{
    *isSigned = format == -10;
    switch (format) {
    case 2: return BitValue::Binary;
    case 8: return BitValue::Octal;
    case 10:
    case -10: return BitValue::Decimal;
    case 14: return BitValue::Float;
    case 1: return BitValue::Chars;
    default: return BitValue::Hex;
    }
}

// Null without a view, and possibly null with one, so callers test the result before each use.
DebugEngine* WatchElement::Engine() const { return view ? view->Engine() : nullptr; }

// Empty session text means the row cannot be dragged. The base class returns empty text, so a new
// row kind becomes draggable just by overriding GetSessionText.
QMimeData* WatchElement::CreateDragObject()
{
    const std::string text = GetSessionText();
    if (text.empty())
        return nullptr;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    return data;
}

namespace {

BreakpointManager* Manager(DebugEngine* engine) { return engine ? engine->GetBreakpointManager() : nullptr; }

// The stage pointer chooses the origin: with a stage the breakpoint is marked as a pipeline
// register and carries the stage name, with null it counts as set from the register window.
void AddRegisterBreakpoint(BreakpointManager* manager, uint32_t regNumber, const StageInfo* stage)
{
    Breakpoint bp;
    bp.type = rezoza::ZUMO_BPT_REGISTER;
    bp.regNumber = regNumber;
    bp.triggerType = 4;
    bp.originWidgetClass = stage ? "PipelineWindow" : "RegisterWindow";
    if (stage) {
        bp.isPipelineStageRegister = true;
        bp.PipelineStageName = stage->name;
    }
    manager->AddBreakpoint(bp);
}

} // namespace

// The typed text is passed as an argument and not as part of the format string, so a percent sign
// in it is printed as it stands.
void ReportUnreadValue(const std::string& text, const std::string& target)
{
    MsgBox::Msg::Post(MsgBox::Msg::Error("Value Not Written",
                                         "Cannot write '%s' to %s: it is no value in the shown format", text.c_str(),
                                         target.c_str()));
}

// ---- expressions ----

EvaluatorWatchElement::EvaluatorWatchElement(DebugEngineInterface* view, const std::string& text)
    : WatchElement(view)
{
    // This call already parses and evaluates, and it deletes the old parse tree first. That works
    // here only because parsed is initialised to null in the class.
    SetValueText(text);
    highlightPc = CurrentPc();
    // Makes the first query for the value column's colour return red, as for any fresh result.
    newResult = true;
}

EvaluatorWatchElement::~EvaluatorWatchElement() { delete parsed; }

uint64_t EvaluatorWatchElement::CurrentPc() const { return view && view->Engine() ? view->GetPC() : 0; }

// The value is stored as finished text, so a new format shows only after evaluating again.
void EvaluatorWatchElement::SetFormat(int32_t f)
{
    format = f;
    Update();
}

std::string EvaluatorWatchElement::GetColumnText(int column, bool)
{
    return column == 0 ? expression : column == 1 ? value : std::string();
}

// Replaces the expression and its parse tree and evaluates at once. It returns true even if
// parsing fails: the typed text stays as the expression and the value column carries the error
// message, so the user can correct it.
bool EvaluatorWatchElement::SetValueText(const std::string& text)
{
    expression = text;
    delete parsed;
    // Cleared right after the delete, because the paths for empty text, a parse error and a
    // missing engine leave without setting a new tree, and the destructor or the next call would
    // delete the old one twice.
    parsed = nullptr;
    if (text.empty()) {
        previousValue = value;
        value.clear();
        return true;
    }
    DebugEngine* engine = Engine();
    ExpressionEvaluator::Expression* e = engine ? engine->ParseExpression(text) : nullptr;
    if (auto* error = dynamic_cast<ExpressionEvaluator::ErrorExpression*>(e)) {
        // The message is copied into value before the error object is deleted. No tree is kept, so
        // a later Update shows the general failure text instead of this message.
        value = error->GetMessage();
        delete e;
    } else if (e) {
        parsed = e;
        value = Evaluate();
    } else {
        value.clear();
    }
    return true;
}

// Evaluates again, for instance after the program has run, and remembers the former text so that
// GetHighlightColor can tell a change. An empty row only levels previousValue with value.
void EvaluatorWatchElement::Update()
{
    const std::string old = value;
    previousValue = value;
    if (expression.empty())
        return;
    DebugEngine* engine = Engine();
    // A tree is required here, so an expression that was set without an engine or failed to parse
    // shows this sentence until SetValueText is called again.
    value = engine && parsed ? Evaluate() : std::string("Expression could not be evaluated");
    if (value != old) {
        highlight = Red();
        newResult = true;
    }
}

// Tries the expression as the name of a variable first and turns to the parsed tree only if that
// gives no structure, array or enumeration. A plain integer variable therefore goes through the
// evaluator, which receives the row's format, while a structure shows the text that came with the
// variable.
std::string EvaluatorWatchElement::Evaluate()
{
    DebugEngine* engine = Engine();
    // Dropped before anything else, so that a row which no longer names a compound value does not
    // keep the child rows of its previous result.
    variable.reset();
    if (!engine || !view)
        return std::string();
    // The frame the views show: the live pc at the innermost one.
    const uint64_t pc = view->CallStackLevel() ? view->PC() : view->GetPC();
    VariableRef found;
    engine->ExpandVariable(view, found, false, pc, expression);
    // Messages and notes also come back as variable entries, so they are sorted out before the
    // class of the value is looked at.
    if (found && !found->isMessage && !found->isNote &&
        (found->valueClass == VariableValueClass_Struct || found->valueClass == VariableValueClass_Array ||
         found->valueClass == VariableValueClass_Enum)) {
        variable = found;
        return variable->valueText;
    }
    return engine->EvaluateExpressionText(parsed, view, format);
}

// An unexpanded variable counts as having children although its list is still empty; otherwise a
// view could not offer to open it. Enumerations are left out, as their value is a single text.
bool EvaluatorWatchElement::HasChildren() const
{
    return variable && variable->valueClass != VariableValueClass_Enum &&
           (variable->needsExpansion || !variable->children.empty());
}

// Reads the members on demand. Clearing the flag makes a second call do nothing, so members are
// not added twice.
void EvaluatorWatchElement::ExpandChildren()
{
    if (variable && variable->needsExpansion && variable->expander) {
        variable->expander->ExpandNode(*variable, false);
        variable->needsExpansion = false;
    }
}

// This query changes state, so the order of calls matters. Suppose Update turns 5 into 6: the
// first query uses up newResult and returns red, and further ones stay red because 6 differs from
// 5 and note the pc. After the next Update still gives 6, the row remains red while the pc is the
// same and returns to the default colour once it has moved.
QColor EvaluatorWatchElement::GetHighlightColor(int column, const QColor& defaultColor)
{
    // Leaves before any state is touched, so asking for the name column's colour does not use up
    // newResult.
    if (column != 1)
        return defaultColor;
    const uint64_t pc = CurrentPc();
    if (newResult) {
        newResult = false;
        highlight = Red();
    } else if (value != previousValue) {
        highlight = Red();
        highlightPc = pc;
    } else if (pc != highlightPc) {
        highlight = defaultColor;
        highlightPc = pc;
    }
    return highlight;
}

// An empty row still yields a block, with # as its expression, so it can be dragged. WriteSession
// differs on purpose of use: it writes nothing for an empty row and returns false.
std::string EvaluatorWatchElement::GetSessionText()
{
    if (expression.empty())
        return "EvaluatorItem \"Evaluator Item\"\n(\n    expression = \"#\");\n";
    std::string out;
    WriteSession(out, 0);
    return out;
}

bool EvaluatorWatchElement::WriteSession(std::string& out, int indent)
{
    if (expression.empty())
        return false;
    out += Spaces(indent) + "EvaluatorItem \"Evaluator Item\"\n" + Spaces(indent) + "(\n";
    Key(out, indent, "expression", "\"" + expression + "\"");
    out += Spaces(indent) + ");\n";
    return true;
}

// ---- memory ----

MemoryWatchElement::MemoryWatchElement(DebugEngineInterface* view, MemoryBlockInfo* block, uint64_t address,
                                       bool addressValid, uint32_t numBytes, int32_t format)
    : WatchElement(view, format), block(block), address(address), addressValid(addressValid),
      numBytes(std::max<uint32_t>(numBytes, 1))
{
    // Set for every memory row; whether a breakpoint can really be added is decided in
    // AddBreakpoint, which needs a manager and a block.
    breakpointCapable = true;
}

// Despite its name, numBytes counts addressable units of the block. With two bytes per unit and
// numBytes 3, the row covers six bytes; without a block a unit counts as one byte.
uint32_t MemoryWatchElement::ByteCount() const { return (block ? block->GetBytesPerMau() : 1) * numBytes; }

bool MemoryWatchElement::IsEditable() { return block && !block->IsReadOnly(address); }

// Gives only the memory space prefix, such as *name: with the space's name in it; the callers
// append the address themselves.
std::string MemoryWatchElement::GetName(bool qualified)
{
    DebugEngine* engine = Engine();
    if (!qualified || !engine || !block)
        return std::string();
    return "*" + engine->GetMemorySpaceName(block->GetMemSpaceId()) + ":";
}

// Both buffers are sized and zeroed before the block is checked, so callers that ignore the result
// still get ByteCount entries to work on. Failures of single bytes are reported through status,
// not through the return value.
bool MemoryWatchElement::ReadBytes(std::vector<uint8_t>& data, std::vector<int32_t>& status) const
{
    const uint32_t n = ByteCount();
    data.assign(n, 0);
    status.assign(n, 0);
    if (!block)
        return false;
    const uint32_t unit = block->GetBytesPerMau();
    block->Read(address, numBytes, data.data(), unit, status.data());
    return true;
}

// The width follows from the data, so four bytes make a 32-bit value. SetBytes gets the same order
// flag as GetBytes in SetValueText; the two must agree, or an edited value would be written back
// with its bytes in another order.
std::string MemoryWatchElement::FormatBytes(const std::vector<uint8_t>& data) const
{
    BitValue v(static_cast<uint32_t>(data.size() * 8));
    v.SetBytes(data.data(), true, static_cast<uint32_t>(data.size() * 8), 0);
    bool isSigned = false;
    const int kind = WatchFormatKind(format, &isSigned);
    return v.Format(kind, isSigned, "%g", 0, false, data.size() >= 5);
}

std::string MemoryWatchElement::GetColumnText(int column, bool qualified)
{
    if (column == 0)
        return GetName(qualified) + Hex8(address);
    if (column != 1)
        return std::string();
    std::vector<uint8_t> data;
    std::vector<int32_t> status;
    ReadBytes(data, status);
    std::string text = FormatBytes(data);
    // Format 0 is the default and counts as hexadecimal, like 16. Only hexadecimal and binary have
    // a fixed number of digits per byte, which is what allows single bytes to be masked below.
    const bool hex = format == 0 || format == 16;
    const bool unreadable = std::any_of(status.begin(), status.end(), [](int32_t s) { return s != 0; });
    if (unreadable) {
        if (hex || format == 2) {
            // Byte 0 is the least significant: its digits are the last ones of the text.
            const size_t digits = hex ? 2 : 8;
            const std::string mark(digits, editing ? '0' : '-');
            // Walks from the end of the text towards its start, one byte per step. For 11223344
            // with byte 1 unreadable, byte 0 moves end from 8 to 6, then the two digits at
            // position 4 are replaced, giving 1122--44.
            size_t end = text.size();
            for (size_t b = 0; b < status.size(); ++b) {
                // Blanks between digit groups belong to no byte and must be skipped, or the mark
                // would land on the wrong digits.
                while (end > 0 && text[end - 1] == ' ')
                    --end;
                // Ends the walk when the text has too few digits left, which keeps end from
                // wrapping below zero.
                if (end < digits)
                    break;
                if (status[b] != 0)
                    text.replace(end - digits, digits, mark);
                end -= digits;
            }
        } else {
            // A decimal, octal, float or character text has no digits that belong to one byte
            // alone, so a single unreadable byte makes the whole value unknown.
            text = "-";
        }
    }
    // Kept for the tooltip, which takes its read status from here.
    lastBytes = data;
    lastStatus = status;
    if (format == 2)
        return "0b" + text;
    if (hex)
        return "0x" + text;
    return text;
}

std::string MemoryWatchElement::GetEditText()
{
    std::string text = GetColumnText(1, false);
    std::replace(text.begin(), text.end(), '-', '0');
    return text;
}

std::string MemoryWatchElement::GetToolTip()
{
    std::string tip = GetName(true) + Hex8(address) + "\nValue: ";
    tip += (format == 0 || format == 16) ? "0x" : format == 2 ? "0b" : format == 8 ? "0" : "";
    std::vector<uint8_t> data;
    std::vector<int32_t> status;
    ReadBytes(data, status);
    tip += FormatBytes(data);
    // These statuses are the ones GetColumnText stored when it last built the value, so the line
    // is absent until the value has been shown once.
    if (!lastStatus.empty()) {
        std::string names = GetZumoStatusName(lastStatus[0]);
        tip += "\nMemory Read Status: " + names;
        for (size_t i = 1; i < lastStatus.size(); ++i) {
            const std::string name = GetZumoStatusName(lastStatus[i]);
            if (tip.find(name) == std::string::npos)
                tip += "/" + name;
        }
    }
    return tip;
}

// Parses the text at the full width of the row and writes all of its units in one call. Text that
// does not parse is reported and leaves memory untouched, while a write that fails for some bytes
// names their statuses in a message box.
bool MemoryWatchElement::SetValueText(const std::string& text)
{
    if (!block)
        return false;
    const uint32_t n = ByteCount();
    BitValue v(n * 8);
    bool isSigned = false;
    const int kind = WatchFormatKind(format, &isSigned);
    if (!v.Parse(text, kind, 0, false)) {
        char where[32];
        std::snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(address));
        ReportUnreadValue(text, where);
        return false;
    }
    std::vector<uint8_t> data(n);
    v.GetBytes(data.data(), true, n * 8, 0);
    std::vector<int32_t> status(n, 0);
    const bool ok = block->Write(address, numBytes, data.data(), block->GetBytesPerMau(), status.data());
    DebugEngine* engine = Engine();
    if (ok && view) {
        // Announced only after a successful write, so listeners do not react to memory that was
        // not written.
        emit view->SignalMemoryChanged();
        if (engine)
            engine->UpdateViews(false);
    }
    // Runs after a failed write too, so the views are refreshed whatever became of the typed
    // value.
    if (engine)
        engine->UpdateViews(true);
    std::string names;
    for (int32_t s : status) {
        if (s == 0)
            continue;
        const std::string name = GetZumoStatusName(s);
        // Each status is named once, in order of first appearance. The slashes around both sides
        // make only whole names match: AB in the list does not hide a later A, because /A/ is not
        // found in /AB/.
        if (names.empty())
            names = name;
        else if (("/" + names + "/").find("/" + name + "/") == std::string::npos)
            names += "/" + name;
    }
    if (!names.empty())
        MsgBox::Msg::ShowOk(MsgBox::Msg::Information(
            "Writing memory failed", "Writing values to memory (partly) failed. Memory returned: \n%s", names.c_str()),
            nullptr);
    return ok;
}

// Describes the first unit only, however many the row shows.
void MemoryWatchElement::GetMemoryLocation(uint32_t* space, uint64_t* addr, uint32_t* size)
{
    *space = block ? block->GetMemSpaceId() : 0;
    *addr = address;
    *size = 1;
}

// Puts byte 0 lowest, so the bytes 34 12 give 0x1234, and ignores bytes beyond the eighth. The
// result -1 stands for a missing block but is also what eight FF bytes give, so it is no sure sign
// of failure.
int64_t MemoryWatchElement::GetValue()
{
    std::vector<uint8_t> data;
    std::vector<int32_t> status;
    if (!ReadBytes(data, status))
        return -1;
    uint64_t v = 0;
    // The cast to 64 bits comes before the shift; shifting a promoted int by 32 or more would be
    // undefined.
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

// At least one unit always remains, matching the lower bound set by the constructor. The count
// left is returned.
uint32_t MemoryWatchElement::Shrink()
{
    if (numBytes > 1)
        --numBytes;
    return numBytes;
}

std::string MemoryWatchElement::Block(int indent)
{
    // Addresses are written whole: a block above 4 GiB must come back where it was.
    std::string out = Spaces(indent) + "MemoryViewItem \"Memory View Item\"\n(\n";
    DebugEngine* engine = Engine();
    // The space is saved as its position in the engine's list. The start value is one past the
    // last position, so with three spaces an index of 3 means that no space matched; without an
    // engine it is 0.
    size_t index = engine ? engine->GetNumMemorySpaces() : 0;
    for (size_t i = 0; engine && block && i < engine->GetNumMemorySpaces(); ++i)
        if (engine->GetMemorySpace(i)->GetMemSpaceId() == block->GetMemSpaceId()) {
            index = i;
            break;
        }
    Key(out, indent, "address", std::to_string(address));
    Key(out, indent, "addressValid", addressValid ? "1" : "0");
    Key(out, indent, "numBytes", std::to_string(numBytes));
    Key(out, indent, "memorySpaceIndex", std::to_string(index));
    Key(out, indent, "blockStartAddress", std::to_string(block ? block->GetStartAddress() : 0));
    Key(out, indent, "blockEndAddress", std::to_string(block ? block->GetEndAddress() : 0));
    out += Spaces(indent) + ");\n";
    return out;
}

std::string MemoryWatchElement::GetSessionText() { return Block(0); }

bool MemoryWatchElement::WriteSession(std::string& out, int indent)
{
    out += Block(indent);
    return true;
}

// ---- pipeline stages ----

PipelineWatchElement::PipelineWatchElement(DebugEngineInterface* view, StageInfo* stage, uint32_t registerId,
                                           int row)
    : WatchElement(view), stage(stage), row(row), registerId(registerId)
{
    // Only rows that stand for a stage field can take a breakpoint; the negative rows have none.
    // SetRow has to repeat this whenever the row changes.
    breakpointCapable = row >= 0;
}

void PipelineWatchElement::SetRow(int r)
{
    row = r;
    breakpointCapable = r >= 0;
}

// Found through registerId and used for editing, writing and change detection, whereas the name
// and value shown come from FieldRegister. Both must lead to the same register, or an edit would
// reach another one than the row displays.
RegisterInfo* PipelineWatchElement::Register() const
{
    DebugEngine* engine = Engine();
    return engine ? engine->FindRegisterInfo(registerId) : nullptr;
}

// Picks the register by the row's place in the stage's field list. Negative rows use field 0, and
// a row past the end gives null, so a list that has become shorter is not overrun.
RegisterInfo* PipelineWatchElement::FieldRegister() const
{
    DebugEngine* engine = Engine();
    if (!engine || !stage || stage->fields.empty())
        return nullptr;
    const size_t i = row < 0 ? 0 : static_cast<size_t>(row);
    return i < stage->fields.size() ? engine->FindRegisterInfo(stage->fields[i]) : nullptr;
}

// Rows 0 to 3 are never editable, even if their register could be written.
bool PipelineWatchElement::IsEditable()
{
    RegisterInfo* r = Register();
    return stage && view && row > 3 && r && !r->IsReadOnly();
}

std::string PipelineWatchElement::GetName(bool qualified)
{
    if (!stage || !view)
        return std::string();
    RegisterInfo* r = FieldRegister();
    if (!r)
        return std::string();
    return (qualified ? " " + stage->name + "." : std::string()) + r->GetName();
}

std::string PipelineWatchElement::GetColumnText(int column, bool qualified)
{
    if (row == -1 || !stage || !view)
        return std::string();
    if (column == 0) {
        const std::string prefix = qualified ? " " + stage->name + "." : std::string();
        // The name is asked for unqualified because the stage prefix is already in place;
        // otherwise it would appear twice.
        if (row >= 0)
            return prefix + GetName(false);
        return prefix + (row == -2 ? "opcode" : "disassembly");
    }
    if (column != 1)
        return std::string();
    if (row >= 0) {
        RegisterInfo* r = FieldRegister();
        return r ? r->GetValueString(format) : std::string();
    }
    return row == -2 ? stage->GetOpcode() : stage->GetDisassembly();
}

// Stages with field elements find the pc, opcode and disassembly among their registers by name and
// skip the others and empty values. Stages without them supply the three texts themselves.
std::string PipelineWatchElement::GetToolTip()
{
    DebugEngine* engine = Engine();
    if (!stage || !engine)
        return std::string();
    std::string tip = stage->name;
    if (stage->HasFieldElements()) {
        // With no content in the stage, the tip is just its name.
        if (stage->GetStageContentInfo() == 0)
            return tip;
        for (uint32_t id : stage->fields) {
            RegisterInfo* r = engine->FindRegisterInfo(id);
            if (!r)
                continue;
            const std::string name = r->GetName();
            const char* label = name == "PC" ? "pc: " : name == "opcode" ? "opcode: "
                                : name == "disassembly"                  ? "disassembly: "
                                                                         : nullptr;
            const std::string value = label ? r->GetValueString(0) : std::string();
            if (label && !value.empty())
                tip += std::string("\n") + label + value;
        }
        return tip;
    }
    return tip + "\npc: " + stage->GetPcString(format) + "\nopcode: " + stage->GetOpcode() +
           "\ndisassembly: " + stage->GetDisassembly();
}

bool PipelineWatchElement::HasChanged() const
{
    RegisterInfo* r = view ? Register() : nullptr;
    return r && r->HasChanged();
}

// Returns false without a message when the text is refused, unlike the register row, which reports
// it.
bool PipelineWatchElement::SetValueText(const std::string& text)
{
    RegisterInfo* r = view ? Register() : nullptr;
    return r && r->SetValueFromString(text, format);
}

// The opcode and disassembly rows keep the default colour, since a change is known only for field
// rows.
QColor PipelineWatchElement::GetHighlightColor(int column, const QColor& defaultColor)
{
    return column != 0 && row >= 0 && HasChanged() ? Red() : defaultColor;
}

// Takes the register's content as an address in space 0, so a view can go to the place the
// register points to.
void PipelineWatchElement::GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size)
{
    RegisterInfo* r = Register();
    *space = 0;
    *address = r ? r->GetValue() : 0;
    *size = 1;
}

std::string PipelineWatchElement::Block(int indent)
{
    std::string out = Spaces(indent) + "PipelineDetailListViewItem \"Pipeline Detail Item\"\n(\n";
    Key(out, indent, "row", std::to_string(row));
    Key(out, indent, "zumoPipeStageId", std::to_string(stage ? stage->record.id : 0));
    Key(out, indent, "registerId", std::to_string(registerId));
    // Written only if it differs from the default 0.
    if (format != 0)
        Key(out, indent, "format", std::to_string(format));
    out += Spaces(indent) + ");\n";
    return out;
}

std::string PipelineWatchElement::GetSessionText() { return Block(0); }

bool PipelineWatchElement::WriteSession(std::string& out, int indent)
{
    out += Block(indent);
    return true;
}

// ---- registers ----

RegisterWatchElement::RegisterWatchElement(DebugEngineInterface* view, RegisterInfo* reg)
    : WatchElement(view), reg(reg)
{
    breakpointCapable = true;
}

bool RegisterWatchElement::IsEditable() { return reg && !reg->IsReadOnly(); }

// The group prefix needs a view, an engine and a known group; if one is missing, the bare register
// name is returned even for a qualified request.
std::string RegisterWatchElement::GetName(bool qualified)
{
    if (!reg)
        return std::string();
    DebugEngine* engine = Engine();
    const rezoza::ZumoRegGroup_t* group = engine ? engine->GetRegisterGroup(reg->GetGroupIndex()) : nullptr;
    if (qualified && view && group)
        return std::string(" ") + group->name + "." + reg->GetName();
    return reg->GetName();
}

std::string RegisterWatchElement::GetColumnText(int column, bool qualified)
{
    if (!reg)
        return std::string();
    switch (column) {
    // With the previous value shown, both columns get a second line, so the prv: label stands
    // beside the older value. Both cases must add the same number of lines.
    case 0: return GetName(qualified) + (showPrevious ? "\nprv: " : "");
    case 1:
        // A write-only register has no value to show, so dashes take the place of the current and
        // the previous one.
        if (reg->IsWriteOnly())
            return showPrevious ? "-\n-" : "-";
        return reg->GetValueString(format) + (showPrevious ? "\n" + reg->GetPreviousValueString(format) : "");
    default: return std::string();
    }
}

std::string RegisterWatchElement::GetToolTip()
{
    if (!reg)
        return std::string();
    std::string tip = reg->GetName();
    // The null test is needed because building a std::string from a null pointer is undefined.
    const std::string description = reg->GetDescription() ? reg->GetDescription() : "";
    if (!description.empty())
        tip += " (" + description + ")";
    if (reg->IsReadOnly())
        tip += "\nRegister is READ-ONLY";
    else if (reg->IsWriteOnly())
        tip += "\nRegister is WRITE-ONLY";
    tip += "\ncur: " + reg->GetValueString(format);
    tip += "\nprv: " + reg->GetPreviousValueString(format);
    return tip;
}

bool RegisterWatchElement::HasChanged() const { return reg && reg->HasChanged(); }

bool RegisterWatchElement::SetValueText(const std::string& text)
{
    if (!reg)
        return false;
    if (reg->SetValueFromString(text, format))
        return true;
    ReportUnreadValue(text, reg->GetName());
    return false;
}

QColor RegisterWatchElement::GetHighlightColor(int column, const QColor& defaultColor)
{
    return column == 1 && HasChanged() ? Red() : defaultColor;
}

void RegisterWatchElement::GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size)
{
    *space = 0;
    *address = static_cast<uint64_t>(GetValue());
    *size = 1;
}

uint32_t RegisterWatchElement::GetChildCount() const { return reg ? reg->GetChildCount() : 0; }

// The wide signed result keeps -1 apart from every register number: even 0xFFFFFFFF comes back as
// 4294967295.
int64_t RegisterWatchElement::GetChildRegNum(uint32_t index) const
{
    return reg && index < reg->GetChildCount() ? static_cast<int64_t>(reg->GetChildRegNum(index)) : -1;
}

// Child rows are looked up in the engine and not created here, so the caller gets a shared element
// that it must not delete.
WatchElement* RegisterWatchElement::GetChildElement(uint32_t index) const
{
    DebugEngine* engine = Engine();
    const int64_t child = GetChildRegNum(index);
    return engine && child >= 0 ? engine->FindRegisterWatchElement(static_cast<uint32_t>(child)) : nullptr;
}

bool RegisterWatchElement::HasParent() const { return reg && reg->GetParent(); }

bool RegisterWatchElement::IsProfiled() const { return reg && reg->IsProfiled(); }

int64_t RegisterWatchElement::GetValue() { return reg ? static_cast<int64_t>(reg->GetValue()) : -1; }

std::string RegisterWatchElement::Block(int indent)
{
    std::string out = Spaces(indent) + "RegisterViewItem \"Register View Item\"\n" + Spaces(indent) + "(\n";
    Key(out, indent, "regNum", std::to_string(reg ? reg->GetRegNumber() : 0));
    if (format != 0)
        Key(out, indent, "format", std::to_string(format));
    out += Spaces(indent) + ");\n";
    return out;
}

std::string RegisterWatchElement::GetSessionText() { return Block(0); }

bool RegisterWatchElement::WriteSession(std::string& out, int indent)
{
    out += Block(indent);
    return true;
}

// ---- breakpoints ----

std::vector<uint32_t> MemoryWatchElement::GetBreakpoints() const
{
    // Asks for each unit separately and keeps a breakpoint's row number once, in the order found.
    // A breakpoint covering four units of this row is therefore listed one time, not four.
    BreakpointManager* manager = Manager(Engine());
    std::vector<uint32_t> rows;
    if (!manager || !block)
        return rows;
    for (uint32_t i = 0; i < numBytes; ++i)
        for (uint32_t row : manager->FindMemoryBreakpoints(block->GetMemSpaceId(), address + i))
            if (std::find(rows.begin(), rows.end(), row) == rows.end())
                rows.push_back(row);
    return rows;
}

void MemoryWatchElement::AddBreakpoint()
{
    BreakpointManager* manager = Manager(Engine());
    // Stops if any unit already has a breakpoint, so repeating the command adds no duplicates.
    if (!manager || !block || HasBreakpoints())
        return;
    // One breakpoint is set per unit: a row of 4 units at 0x100 gets them at 0x100 to 0x103, so a
    // change to any part of the value is covered.
    for (uint32_t i = 0; i < numBytes; ++i)
        manager->AddBreakpoint(Breakpoint(block->GetMemSpaceId(), address + i, 1, 4));
}

std::vector<uint32_t> PipelineWatchElement::GetBreakpoints() const
{
    BreakpointManager* manager = Manager(Engine());
    return manager ? manager->FindRegisterBreakpoints(registerId) : std::vector<uint32_t>();
}

void PipelineWatchElement::AddBreakpoint()
{
    BreakpointManager* manager = Manager(Engine());
    // Repeats the condition behind breakpointCapable, so a call for the opcode or disassembly row
    // does nothing.
    if (manager && row >= 0)
        AddRegisterBreakpoint(manager, registerId, stage);
}

std::vector<uint32_t> RegisterWatchElement::GetBreakpoints() const
{
    BreakpointManager* manager = Manager(Engine());
    return manager && reg ? manager->FindRegisterBreakpoints(reg->GetRegNumber()) : std::vector<uint32_t>();
}

void RegisterWatchElement::AddBreakpoint()
{
    BreakpointManager* manager = Manager(Engine());
    // The null stage marks this as a plain register breakpoint, even if a pipeline stage shows the
    // same register.
    if (manager && reg)
        AddRegisterBreakpoint(manager, reg->GetRegNumber(), nullptr);
}
