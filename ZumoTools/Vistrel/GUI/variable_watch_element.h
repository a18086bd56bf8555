// A watched program variable: the value row of one variable from the debug information, looked
// up again by name at every stop (globals, or the locals of the selected frame). Members of
// structures, arrays and pointers are elements of their own over the member nodes.
#pragma once

#include "ZumoTools/Vistrel/GUI/variables.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"

class BreakpointManager;
class DebugEngine;

// The breakpoint of one location piece of a variable of widthBits bits: on its register, or on
// the memory units its bits cover (at least one), triggered by a change. The manager's row, or
// BreakpointManager::kNone.
uint32_t AddLocationPieceBreakpoint(BreakpointManager& manager, DebugEngine* engine, const LocationPiece& piece,
                                    uint32_t widthBits);

class VariableWatchElement : public WatchElement
{
public:
    // member: the node is a member of a watched variable; it is not looked up by name again.
    VariableWatchElement(DebugEngineInterface* view, const VariableRef& variable, bool isGlobal, bool member = false);

    const VariableRef& GetVariable() const { return variable; }
    bool HasVariable() const { return static_cast<bool>(variable); }
    bool IsGlobal() const { return isGlobal; }
    bool IsMember() const { return member; }
    // Takes the node (or none) the last lookup found; the value shown moves to the previous one.
    void SetVariable(const VariableRef& node);
    // Whether the row opens: members, or members yet to be read.
    bool HasChildren() const;
    // Builds the members of a node that reads them on demand.
    void ExpandChildren();

    bool IsEditable() override;
    std::string GetName(bool) override { return name; }
    std::string GetToolTip() override;
    std::string GetColumnText(int column, bool qualified) override;
    std::string GetEditText() override;
    bool SetValueText(const std::string& text) override;
    QColor GetHighlightColor(int column, const QColor& defaultColor) override;
    bool CanSetBreakpoint() const override;
    std::vector<uint32_t> GetBreakpoints() const override;
    bool HasBreakpoints() const override { return !GetBreakpoints().empty(); }
    void AddBreakpoint() override;
    bool HasMemoryLocation() const override;
    void GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) override;
    std::string GetSessionText() override;
    QMimeData* CreateDragObject() override { return nullptr; }
    void Update() override;

private:
    VariableRef variable;
    bool isGlobal;
    bool member;
    std::string name, value, previousValue;
};
