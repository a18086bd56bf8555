// The user's logical breakpoints of one target and the physical breakpoints that implement
// them on the target. A row (identified by its number) may need several physical breakpoints
// (a source line with code at several addresses, a memory range set byte by byte), and one
// physical breakpoint may serve several rows, so physical records carry a reference count.
// Everything runs on the GUI thread, except ContinuesAfterPhysicalBreakpoint, which the
// callback object calls on the thread that delivers a stop; the rows and the physical list are
// therefore changed only under rowsMutex, which is never held across a target call.
#pragma once

#include "debug/zumo/zumo_interface.h"
#include "framework/records/zumo_types.h"

#include <QString>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DebugEngine;
class QTextStream;
struct cfg_block;

// Kinds that exist only in the debugger and are never sent to a target.
enum : uint32_t {
    BPT_TYPE_SOURCE = 0x0F000000u,
    BPT_TYPE_VARIABLE = 0x0F000001u,
    BPT_TYPE_ALL = 0x0F000002u,
    BPT_TYPE_UNKNOWN = 0x0F000003u
};

// One logical breakpoint. It begins with the complete target request, which is copied whole
// when a physical request is made from the row.
class Breakpoint : public rezoza::ZumoBptRequest_t
{
public:
    Breakpoint();
    // A memory breakpoint; a size of 0 becomes 1.
    Breakpoint(uint32_t spaceId, uint64_t address, uint64_t size, uint8_t trigger);
    // A code breakpoint, or an instruction-step one.
    Breakpoint(uint32_t spaceId, uint64_t address, bool instructionStep);

    uint32_t GetConditionOperator() const { return formalCondition.conditionOperator; }
    void SetConditionOperator(uint32_t op) { formalCondition.conditionOperator = op; }
    uint64_t GetConditionValue() const { return formalCondition.comparisonValue; }
    void SetConditionValue(uint64_t value) { formalCondition.comparisonValue = value; }
    uint32_t GetIgnoreCount() const { return formalCondition.ignoreCount; }
    void SetIgnoreCount(uint32_t count) { formalCondition.ignoreCount = count; }
    const rezoza::ZumoBptRequest_t& Request() const { return *this; }

    // One "Breakpoint" block of a session; nothing for temporary rows and kinds that are not
    // kept in sessions.
    void Write(QTextStream& out, int indent) const;
    // A row from a session's "Breakpoint" block (defaults where keys are missing). A block that
    // names no kind this debugger knows, or holds an address or line that is no number in
    // range, gives the reason in *error (when given) and a row that must not be set.
    static Breakpoint FromSessionBlock(const cfg_block* block, std::string* error = nullptr);

    bool deleted = false;
    bool hilited = false;
    std::string file;
    std::string application;
    uint16_t line = 0;
    bool isPipelineStageRegister = false;
    std::string PipelineStageName;
    std::string variableName;
    std::string originWidgetClass;
    std::vector<std::pair<uint64_t, uint64_t>> addressRanges; // address, size
    // Serial numbers of the physical records; a number whose record is gone is recognised as such.
    std::vector<uint64_t> physRefs;
};

struct PhysBreakpoint : rezoza::ZumoBptDescription_t
{
    uint32_t refCount = 0;
    uint64_t serial = 0; // our own handle; bptNumber is the target's
};

class BreakpointManager
{
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Synchronises with the target at once. engine may be null (no features, no debug info).
    BreakpointManager(rezoza::Zumo* target, DebugEngine* engine);
    ~BreakpointManager();
    BreakpointManager(const BreakpointManager&) = delete;
    BreakpointManager& operator=(const BreakpointManager&) = delete;

    uint32_t AddBreakpoint(const Breakpoint& bp);
    bool EnableBreakpoint(uint32_t row);
    bool DisablePhysBreakpoint(uint32_t row);
    bool DeleteBreakpoint(uint32_t row);
    void DeleteBreakpointsOfType(uint32_t type);
    void DeleteBreakpointsOfKind(uint32_t type) { DeleteBreakpointsOfType(type); }
    const Breakpoint* GetBreakpoint(uint32_t row) const;
    uint32_t CountBreakpoints() const;
    // Every row, deleted ones included.
    uint32_t RowCount() const { return static_cast<uint32_t>(rows.size()); }
    uint32_t StoreBreakpoint(const Breakpoint& bp);
    void SyncWithTarget();
    static std::vector<rezoza::ZumoBptDescription_t> GetAllTargetBreakpoints(rezoza::Zumo* target);
    std::vector<uint32_t> FindBreakpointsForPhysicalID(uint32_t physId) const;
    bool UsesPhysicalID(uint32_t physId, uint32_t row) const;
    // Any thread: whether the first live row behind that physical breakpoint lets execution go on.
    bool ContinuesAfterPhysicalBreakpoint(uint32_t physId) const;
    void HiliteBreakpoint(uint32_t row, bool hilite);
    void RemoveAllHilites();
    bool IsHilited(uint32_t row) const;
    bool HasHilites() const;
    bool SupportsFeature(const char* token) const;
    void SetVariableName(uint32_t row, const std::string& text);
    void SetOriginWidgetClass(uint32_t row, const std::string& text);
    uint32_t MoveSourceBreakpoint(uint32_t row, const std::string& application);
    static std::string GetBptTypeName(uint32_t type);
    // Diagnostics; CheckConsistency is true when every invariant holds.
    bool CheckConsistency() const;
    void LogMapping() const;

    // Lookups for the views (live rows, ascending).
    std::vector<uint32_t> FindCodeBreakpoints(uint64_t address, uint32_t spaceId) const;
    std::vector<uint32_t> FindMemoryBreakpoints(uint32_t spaceId, uint64_t address) const;
    std::vector<uint32_t> FindRegisterBreakpoints(uint32_t regNumber) const;
    std::vector<uint32_t> FindSourceBreakpoints(const std::string& file, uint32_t line) const;
    std::vector<uint32_t> GetSourceBreakpoints() const;
    // Where a breakpoint on the source line stops, as gdb places one: the first statement row of
    // the line in each function, inlined call or block, or of the next line that has statement
    // rows when the line's rows are none; placed gets that line (0 for a line without rows, or
    // when no line from it on has statement rows).
    std::vector<uint64_t> LineBreakpointAddresses(const std::string& file, uint32_t line, uint32_t* placed) const;

    // Texts of breakpoint lists and tooltips.
    std::string GetKindText(const Breakpoint* bp) const;
    std::string GetLocationText(const Breakpoint* bp) const;
    std::string GetDetailsText(const Breakpoint* bp) const;
    static std::string GetConditionText(const Breakpoint* bp);
    static std::string GetTriggerText(const Breakpoint* bp);

    // The "Breakpoints" block of a session.
    bool WriteBreakpoints(QTextStream& out, int indent) const;
    // Sets the breakpoints of a session's "Breakpoints" block. Each one that cannot be set is
    // reported as an error that names it; the result is how many were lost.
    int ReadBreakpoints(const cfg_block* block);
    // Why a breakpoint read from a session cannot be set, or nothing; a source line without
    // code moves to the next line with code.
    std::string SessionBreakpointProblem(Breakpoint& bp) const;

    // The physical records, newest first.
    const std::list<PhysBreakpoint>& PhysicalBreakpoints() const { return physBreakpoints; }
    bool ConfigureSupported() const { return configureSupported; }

private:
    using PhysIt = std::list<PhysBreakpoint>::iterator;
    bool Live(uint32_t row) const { return row < rows.size() && !rows[row].deleted; }
    PhysIt FindPhys(uint64_t serial);
    std::list<PhysBreakpoint>::const_iterator FindPhys(uint64_t serial) const;
    PhysBreakpoint MakePhysBreakpoint(const Breakpoint& bp) const;
    bool AddPhysBreakpoint(uint32_t row, PhysBreakpoint p);
    bool ReleasePhysBreakpoint(uint64_t serial);
    bool EnableSourceBreakpoint(uint32_t row);
    void AddTargetBreakpoint(const rezoza::ZumoBptDescription_t& d, bool log);
    void DropPhysBreakpoint(PhysIt e, bool log);
    std::vector<uint32_t> FindRowsForPhysicalIDLocked(uint32_t physId) const;
    uint32_t PcSpaceId() const;
    std::string RegisterName(uint32_t regNumber) const;
    std::string MemorySpaceName(uint32_t spaceId) const;

    rezoza::Zumo* target;
    DebugEngine* engine;
    std::vector<Breakpoint> rows;
    std::list<PhysBreakpoint> physBreakpoints;
    uint64_t nextSerial = 1;
    bool configureSupported = true;
    mutable std::recursive_mutex rowsMutex;
};
