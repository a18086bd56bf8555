// The data behind one row of the value views (watch, register, memory and pipeline detail):
// what the row shows, how its value is read, formatted, edited and written back, and how it is
// saved into a session file or dragged to another view.
#pragma once

#include "ZumoTools/Vistrel/GUI/variables.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DebugEngine;
class QMimeData;
class DebugEngineInterface;
class MemoryBlockInfo;
class RegisterInfo;
class StageInfo;
namespace ExpressionEvaluator {
class Expression;
}

// Says on the output window that a typed text is no value and what was left unwritten.
void ReportUnreadValue(const std::string& text, const std::string& target);

class WatchElement
{
public:
    explicit WatchElement(DebugEngineInterface* view, int32_t format = 0) : view(view), format(format) {}
    virtual ~WatchElement() = default;
    WatchElement(const WatchElement&) = delete;
    WatchElement& operator=(const WatchElement&) = delete;

    int32_t GetFormat() const { return format; }
    virtual void SetFormat(int32_t f) { format = f; }
    virtual bool IsEditable() { return false; }
    bool IsCommitting() const { return committing; }
    void SetCommitting(bool on) { committing = on; }
    bool IsEditing() const { return editing; }
    void SetEditing(bool on) { editing = on; }
    virtual bool CanSetBreakpoint() const { return breakpointCapable; }
    virtual bool IsMemory() const { return false; }
    virtual bool IsEvaluator() const { return false; }
    virtual bool IsPipeline() const { return false; }
    virtual bool IsRegister() const { return false; }
    virtual bool IsEmpty() const { return false; }
    virtual RegisterInfo* GetRegisterInfo() const { return nullptr; }
    virtual StageInfo* GetStageInfo() const { return nullptr; }
    virtual void SetRow(int) {}
    virtual int GetRow() const { return -1; }
    virtual int64_t GetRegisterId() const { return -1; }
    virtual std::string GetName(bool) { return std::string(); }
    virtual std::string GetToolTip() { return std::string(); }
    virtual std::string GetColumnText(int, bool) { return std::string(); }
    virtual std::string GetEditText() { return std::string(); }
    // Rows of the breakpoint manager that concern the row's value; empty without a manager.
    virtual std::vector<uint32_t> GetBreakpoints() const { return {}; }
    virtual bool HasBreakpoints() const { return false; }
    // A breakpoint that fires when the value is modified.
    virtual void AddBreakpoint() {}
    virtual bool HasChanged() const { return false; }
    virtual bool SetValueText(const std::string&) { return false; }
    virtual QColor GetHighlightColor(int, const QColor& defaultColor) { return defaultColor; }
    virtual void GetMemoryLocation(uint32_t*, uint64_t*, uint32_t*) {}
    // The session block without indentation: also the text a drag or a copy carries.
    virtual std::string GetSessionText() { return std::string(); }
    // The text a drag or a copy of the row carries (its session block), owned by the caller; null for
    // rows that cannot be dragged.
    virtual QMimeData* CreateDragObject();
    // One session block, head and closing line indented by indent, keys by indent + 4.
    virtual bool WriteSession(std::string&, int) { return false; }
    virtual bool GetShowPrevious() const { return false; }
    virtual void SetShowPrevious(bool) {}
    virtual uint32_t GetChildCount() const { return 0; }
    virtual int64_t GetChildRegNum(uint32_t) const { return -1; }
    virtual WatchElement* GetChildElement(uint32_t) const { return nullptr; }
    virtual bool IsCompound() const { return false; }
    virtual bool HasParent() const { return false; }
    virtual bool IsProfiled() const { return false; }
    virtual int64_t GetValue() { return -1; }
    virtual void Update() {}
    virtual std::string GetExpression() const { return std::string(); }
    virtual void Grow() {}
    virtual uint32_t Shrink() { return 0; }
    virtual bool HasMemoryLocation() const { return false; }

    DebugEngineInterface* GetView() const { return view; }
    // Rows of a view read and write through that view's interface.
    void SetView(DebugEngineInterface* v) { view = v; }

protected:
    DebugEngine* Engine() const;
    static QColor Red() { return QColor(Qt::red); }

    DebugEngineInterface* view;
    int32_t format;
    bool committing = false;
    bool editing = false;
    bool breakpointCapable = false;
};

class EvaluatorWatchElement : public WatchElement
{
public:
    EvaluatorWatchElement(DebugEngineInterface* view, const std::string& expression);
    ~EvaluatorWatchElement() override;
    bool IsEvaluator() const override { return true; }
    bool IsEditable() override { return true; }
    bool IsEmpty() const override { return expression.empty(); }
    void SetFormat(int32_t f) override;
    std::string GetToolTip() override { return expression + "\n" + value; }
    std::string GetColumnText(int column, bool) override;
    bool SetValueText(const std::string& text) override;
    QColor GetHighlightColor(int column, const QColor& defaultColor) override;
    std::string GetSessionText() override;
    bool WriteSession(std::string& out, int indent) override;
    void Update() override;
    std::string GetExpression() const override { return expression; }
    // A structure, union, array or enumeration that the expression names (a variable or a
    // member of one) is shown as the variables windows show it: its members as rows, an
    // enumerator by name. None for anything else.
    const VariableRef& GetVariable() const { return variable; }
    bool HasChildren() const;
    void ExpandChildren();

private:
    uint64_t CurrentPc() const;
    // The value text: the named variable's, else the evaluator's.
    std::string Evaluate();

    VariableRef variable;
    std::string expression, value, previousValue;
    uint64_t highlightPc = 0;
    QColor highlight = QColor(Qt::black);
    ExpressionEvaluator::Expression* parsed = nullptr;
    bool newResult = true;
};

class MemoryWatchElement : public WatchElement
{
public:
    MemoryWatchElement(DebugEngineInterface* view, MemoryBlockInfo* block, uint64_t address, bool addressValid,
                       uint32_t numBytes, int32_t format);
    bool IsMemory() const override { return true; }
    std::vector<uint32_t> GetBreakpoints() const override;
    void AddBreakpoint() override;
    bool HasBreakpoints() const override { return !GetBreakpoints().empty(); }
    bool IsEditable() override;
    std::string GetName(bool qualified) override;
    std::string GetToolTip() override;
    std::string GetColumnText(int column, bool qualified) override;
    std::string GetEditText() override;
    bool SetValueText(const std::string& text) override;
    void GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) override;
    std::string GetSessionText() override;
    bool WriteSession(std::string& out, int indent) override;
    int64_t GetValue() override;
    void Grow() override { ++numBytes; }
    uint32_t Shrink() override;
    bool HasMemoryLocation() const override { return true; }

    uint64_t GetAddress() const { return address; }
    uint32_t GetNumUnits() const { return numBytes; }
    MemoryBlockInfo* GetBlock() const { return block; }

private:
    uint32_t ByteCount() const;
    // Reads the bytes shown, one status per byte; false when there is no block.
    bool ReadBytes(std::vector<uint8_t>& data, std::vector<int32_t>& status) const;
    std::string FormatBytes(const std::vector<uint8_t>& data) const;
    std::string Block(int indent);

    MemoryBlockInfo* block;
    uint64_t address;
    bool addressValid;
    uint32_t numBytes;
    std::vector<uint8_t> lastBytes;
    std::vector<int32_t> lastStatus;
};

class PipelineWatchElement : public WatchElement
{
public:
    // row: >= 0 a row of the stage's field list, -1 an engine-list element, -2 the opcode row,
    // -3 the disassembly row.
    PipelineWatchElement(DebugEngineInterface* view, StageInfo* stage, uint32_t registerId, int row);
    bool IsPipeline() const override { return true; }
    std::vector<uint32_t> GetBreakpoints() const override;
    void AddBreakpoint() override;
    bool IsEditable() override;
    StageInfo* GetStageInfo() const override { return stage; }
    void SetRow(int r) override;
    int GetRow() const override { return row; }
    int64_t GetRegisterId() const override { return registerId; }
    std::string GetName(bool qualified) override;
    std::string GetToolTip() override;
    std::string GetColumnText(int column, bool qualified) override;
    bool HasChanged() const override;
    bool SetValueText(const std::string& text) override;
    QColor GetHighlightColor(int column, const QColor& defaultColor) override;
    void GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) override;
    std::string GetSessionText() override;
    bool WriteSession(std::string& out, int indent) override;
    bool HasMemoryLocation() const override { return true; }

private:
    RegisterInfo* Register() const;
    RegisterInfo* FieldRegister() const;
    std::string Block(int indent);

    StageInfo* stage;
    int row;
    uint32_t registerId;
};

class RegisterWatchElement : public WatchElement
{
public:
    RegisterWatchElement(DebugEngineInterface* view, RegisterInfo* reg);
    bool IsRegister() const override { return true; }
    std::vector<uint32_t> GetBreakpoints() const override;
    void AddBreakpoint() override;
    bool IsEditable() override;
    RegisterInfo* GetRegisterInfo() const override { return reg; }
    std::string GetName(bool qualified) override;
    std::string GetToolTip() override;
    std::string GetColumnText(int column, bool qualified) override;
    bool HasChanged() const override;
    bool SetValueText(const std::string& text) override;
    QColor GetHighlightColor(int column, const QColor& defaultColor) override;
    void GetMemoryLocation(uint32_t* space, uint64_t* address, uint32_t* size) override;
    std::string GetSessionText() override;
    bool WriteSession(std::string& out, int indent) override;
    bool GetShowPrevious() const override { return showPrevious; }
    void SetShowPrevious(bool on) override { showPrevious = on; }
    uint32_t GetChildCount() const override;
    int64_t GetChildRegNum(uint32_t index) const override;
    WatchElement* GetChildElement(uint32_t index) const override;
    bool IsCompound() const override { return GetChildCount() != 0; }
    bool HasParent() const override;
    bool IsProfiled() const override;
    int64_t GetValue() override;
    bool HasMemoryLocation() const override { return true; }

private:
    std::string Block(int indent);

    RegisterInfo* reg;
    bool showPrevious = false;
};

// The memory format of a value view (2, 8, 10, -10, 14, 1, else hexadecimal) as a BitValue kind.
int WatchFormatKind(int32_t format, bool* isSigned);
