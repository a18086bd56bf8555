#include "ZumoTools/Vistrel/GUI/variable_watch_element.h"

#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"

#include <algorithm>

namespace {

constexpr uint8_t kTriggerOnModify = 4;

} // namespace

VariableWatchElement::VariableWatchElement(DebugEngineInterface* view, const VariableRef& node, bool global,
                                           bool isMember)
    : WatchElement(view), variable(node), isGlobal(global), member(isMember)
{
    if (variable) {
        name = variable->name;
        value = variable->valueText;
    }
    previousValue = value;
}

void VariableWatchElement::SetVariable(const VariableRef& node)
{
    previousValue = value;
    variable = node;
    if (variable) {
        name = variable->name;
        value = variable->valueText;
    } else {
        value = "Variable " + name + " is not valid";
    }
}

void VariableWatchElement::Update()
{
    DebugEngine* engine = Engine();
    if (member || !engine || !view)
        return;
    VariableList list;
    if (isGlobal)
        engine->GetGlobalVariables(view, list, false, view->GetPC());
    else
        engine->GetLocalVariables(view, list, false, view->GetPC());
    VariableRef found;
    for (const VariableRef& v : list)
        if (v && !v->isMessage && !v->isNote && v->name == name) {
            found = v;
            break;
        }
    SetVariable(found);
}

bool VariableWatchElement::HasChildren() const
{
    return variable && (variable->needsExpansion || !variable->children.empty());
}

void VariableWatchElement::ExpandChildren()
{
    if (variable && variable->needsExpansion && variable->expander) {
        variable->expander->ExpandNode(*variable, false);
        variable->needsExpansion = false;
    }
}

bool VariableWatchElement::IsEditable()
{
    return variable && !variable->isMessage && !variable->isNote && variable->IsWritable();
}

std::string VariableWatchElement::GetToolTip()
{
    return name + " " + value + "\n" + (variable ? variable->GetLocationText() : std::string());
}

std::string VariableWatchElement::GetColumnText(int column, bool)
{
    if (column == 0)
        return name;
    if (column == 1)
        return editing ? GetEditText() : value;
    return std::string();
}

std::string VariableWatchElement::GetEditText()
{
    return variable ? variable->GetValueText() : std::string();
}

bool VariableWatchElement::SetValueText(const std::string& text)
{
    DebugEngine* engine = Engine();
    if (!IsEditable() || !engine || engine->IsSimRunning())
        return false;
    if (!variable->ParseValue(text)) {
        ReportUnreadValue(text, variable->name);
        return false;
    }
    variable->WriteValue();
    value = variable->valueText;
    return true;
}

QColor VariableWatchElement::GetHighlightColor(int column, const QColor& defaultColor)
{
    return column == 1 && value != previousValue ? Red() : defaultColor;
}

bool VariableWatchElement::CanSetBreakpoint() const
{
    if (!variable || variable->isMessage || variable->isNote || variable->noValue)
        return false;
    if (variable->valueClass == VariableValueClass_Unknown || variable->valueClass == VariableValueClass_Struct ||
        variable->valueClass == VariableValueClass_Array)
        return false;
    return std::all_of(variable->pieces.begin(), variable->pieces.end(), [](const LocationPiece& p) {
        return !p.fromCallStack && (p.isRegister || p.readFromMemory);
    });
}

std::vector<uint32_t> VariableWatchElement::GetBreakpoints() const
{
    DebugEngine* engine = Engine();
    BreakpointManager* manager = engine ? engine->GetBreakpointManager() : nullptr;
    std::vector<uint32_t> rows;
    if (!manager || !CanSetBreakpoint())
        return rows;
    for (const LocationPiece& p : variable->pieces) {
        const std::vector<uint32_t> found = p.isRegister ? manager->FindRegisterBreakpoints(p.targetId)
                                                         : manager->FindMemoryBreakpoints(p.targetId, p.location);
        for (uint32_t r : found)
            if (std::find(rows.begin(), rows.end(), r) == rows.end())
                rows.push_back(r);
    }
    return rows;
}

uint32_t AddLocationPieceBreakpoint(BreakpointManager& manager, DebugEngine* engine, const LocationPiece& p,
                                    uint32_t widthBits)
{
    if (p.isRegister) {
        Breakpoint bp;
        bp.type = rezoza::ZUMO_BPT_REGISTER;
        bp.regNumber = p.targetId;
        bp.triggerType = kTriggerOnModify;
        return manager.AddBreakpoint(bp);
    }
    const uint32_t bits = p.bitSize ? p.bitSize : widthBits;
    MemorySpaceInfo* space = engine ? engine->FindMemorySpace(p.targetId) : nullptr;
    const uint32_t unit = space && space->GetBytesPerMau() ? space->GetBytesPerMau() : 1;
    const uint64_t units = std::max<uint64_t>(1, ((bits + 7) / 8 + unit - 1) / unit);
    return manager.AddBreakpoint(Breakpoint(p.targetId, p.location, units, kTriggerOnModify));
}

void VariableWatchElement::AddBreakpoint()
{
    DebugEngine* engine = Engine();
    BreakpointManager* manager = engine ? engine->GetBreakpointManager() : nullptr;
    if (!manager || !CanSetBreakpoint())
        return;
    for (const LocationPiece& p : variable->pieces) {
        const uint32_t row = AddLocationPieceBreakpoint(*manager, engine, p, variable->Width());
        if (row != BreakpointManager::kNone)
            manager->SetOriginWidgetClass(row, "Watch View");
    }
}

bool VariableWatchElement::HasMemoryLocation() const
{
    return variable && !variable->isMessage && !variable->isNote && variable->IsInMemory();
}

void VariableWatchElement::GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size)
{
    if (!HasMemoryLocation())
        return;
    *space = variable->GetAddressSpace();
    *address = variable->GetAddress();
    *size = variable->GetSizeInUnits();
}

std::string VariableWatchElement::GetSessionText()
{
    if (!variable)
        return std::string();
    return "VariableItem \"Variable Item\"\n(\n    varName = \"" + name + "\";\n    isGlobal = " +
           (isGlobal ? "1" : "0") + ";\n);\n";
}
