// The variables of a stopped core as the views show them: DWARF location expressions run on a
// small stack machine into location pieces, values assembled from registers (live, or as the
// call stack reconstructed them for an outer frame) and memory, types analysed into counted
// nodes with their value texts and children, and the locals, globals and access paths of a pc.
#pragma once

#include "loaders/debuginfo/dwarf_info_db.h"

#include <cstdint>
#include <string>
#include <vector>

class DWARFDebugInterface;
class DebugEngineInterface;
class VariableInfo;

struct LocationPiece {
    uint64_t location = 0;  // DWARF register number or address
    uint32_t bitOffset = 0; // of this piece in the assembled value
    uint32_t bitSize = 0;   // 0: the whole value
    uint32_t targetId = 0;  // register id read, or memory-space id used
    bool isRegister = false;
    bool readFromMemory = false;
    bool fromCallStack = false;
};

enum VariableValueClass : uint32_t {
    VariableValueClass_Unknown = 0,
    VariableValueClass_Integer = 1,
    VariableValueClass_Char = 2,
    VariableValueClass_Bool = 3,
    VariableValueClass_Float = 4,
    VariableValueClass_Struct = 5,
    VariableValueClass_Address = 6,
    VariableValueClass_Array = 7,
    VariableValueClass_Enum = 8,
    VariableValueClass_Pointer = 9,
    VariableValueClass_Reference = 10,
    VariableValueClass_Void = 11,
};

using VariableRef = DebugInfoDB::RCPtr<VariableInfo>;
using VariableList = std::vector<VariableRef>;

class VariableNodeExpander
{
public:
    virtual ~VariableNodeExpander() = default;
    virtual void ExpandNode(VariableInfo& node, bool qoTypeNames) = 0;
    virtual DebugEngineInterface* GetOwner() const = 0;
    virtual DWARFDebugInterface* GetDebugInterface() const = 0;
};

class VariableInfo : public DebugInfoDB::RCObject
{
public:
    VariableInfo(VariableNodeExpander* expander, const std::string& name, bool isMessage,
                 DebugInfoDB::DWARFInfoTreeNode* variableNode);
    VariableInfo(const VariableInfo&) = default;
    VariableInfo& operator=(const VariableInfo&) = default;

    virtual std::string GetValueText() const = 0;
    virtual std::string GetLocationText() const = 0;
    virtual bool ParseValue(const std::string& text) = 0;
    virtual void WriteValue() = 0;
    virtual bool IsWritable() const = 0;
    virtual bool IsInMemory() const = 0;
    virtual uint64_t GetAddress() const = 0;
    virtual uint32_t GetAddressSpace() const = 0;
    virtual uint32_t GetSizeInUnits() const = 0;

    // Bits of the value: the bit-field width, else the byte size.
    uint32_t Width() const { return bitSize ? bitSize : byteSize * 8; }
    uint64_t UnsignedView() const;
    int64_t SignedView() const;
    // Parent path, "." and name, or the name alone at top level.
    std::string FullName() const;

    std::string name;
    std::string parentPath;
    std::string typeName;
    std::string plainTypeName;
    uint32_t byteSize = 0;
    uint32_t bitSize = 0;
    uint32_t bitOffset = 0;
    uint32_t valueClass = VariableValueClass_Unknown;
    bool isSigned = false;
    bool isMessage = false;
    bool isNote = false;
    bool isParameter = false;
    bool isScalar = false;
    bool expandAutomatically = false;
    bool isArtificial = false;
    DebugInfoDB::NodePtr typeNode;
    std::vector<std::pair<uint64_t, std::string>> enumSymbols;
    const DebugInfoDB::LocationList* memberLocation = nullptr;
    uint32_t extent = 0;
    uint64_t elementCount = 0; // 64 bits: a product of dimensions may pass 2^32
    std::vector<uint32_t> dimensions;
    std::string valueText;
    uint64_t value = 0;
    uint64_t rawValue = 0;
    // Bits 64 to 127 of a scalar wider than 64 bits (a 128-bit integer, a long double).
    uint64_t valueHigh = 0;
    bool noValue = false;
    bool constant = false;
    std::vector<LocationPiece> pieces;
    bool needsExpansion = false;
    VariableList children;
    uint64_t pc = 0;
    uint64_t frameBase = 0;
    VariableNodeExpander* expander = nullptr;
    DebugInfoDB::NodePtr variableNode;
    // Arrays: the first element the children begin with; elements are built in chunks.
    uint64_t firstElement = 0;
    // A structure or array held in registers or separate pieces: no address; its parts are
    // read from the pieces.
    bool composite = false;
};

class VariableInfoDWARF : public VariableInfo
{
public:
    using VariableInfo::VariableInfo;
    std::string GetValueText() const override;
    std::string GetLocationText() const override;
    bool ParseValue(const std::string& text) override;
    void WriteValue() override;
    bool IsWritable() const override;
    bool IsInMemory() const override;
    uint64_t GetAddress() const override;
    uint32_t GetAddressSpace() const override;
    uint32_t GetSizeInUnits() const override;
};

class Variables : public VariableNodeExpander
{
public:
    // Array elements built per expansion; a message node after them tells how many follow.
    static constexpr uint64_t kElementChunk = 1000;
    // Type chains (typedefs, qualifiers, pointers, arrays) followed this deep at most.
    static constexpr int kMaxTypeDepth = 64;

    Variables(DWARFDebugInterface* debugInterface, DebugEngineInterface* owner)
        : debugInterface(debugInterface), owner(owner)
    {}

    void ExpandNode(VariableInfo& node, bool qoTypeNames) override;
    DebugEngineInterface* GetOwner() const override { return owner; }
    DWARFDebugInterface* GetDebugInterface() const override { return debugInterface; }

    // Location expressions and values.
    void GetValue(std::vector<LocationPiece>& pieces, uint64_t& value, uint64_t& rawValue, uint32_t bitWidth,
                  uint32_t bitFieldSize, uint32_t bitFieldOffset, const DebugInfoDB::DataBlock& location,
                  const DebugInfoDB::DataBlock& segment, uint64_t frameBase, bool bigEndian, uint32_t addressSize,
                  bool readValue, uint64_t initialValue, bool pushInitial, std::string& error,
                  uint64_t* high = nullptr);
    void EvalDWARFExpression(std::vector<LocationPiece>& pieces, const DebugInfoDB::DataBlock& expression,
                             uint64_t frameBase, bool bigEndian, uint32_t addressSize, uint64_t initialValue,
                             bool pushInitial, std::string& error);
    uint64_t ReadRegister(uint32_t dwarfRegister);
    uint64_t ReadMemory(uint64_t address, uint32_t size, std::string& error, int32_t spaceId = -1,
                        int32_t* usedSpaceId = nullptr);

    // Types, value texts and children.
    void AnalyseType(VariableInfo& node, DebugInfoDB::DWARFInfoTreeNode* type, bool qoTypeNames, uint64_t pc,
                     uint64_t frameBase);
    void FormatValue(VariableInfo& node);
    std::string SummarizeTarget(VariableInfo& node);
    void InheritAddressSpace(VariableInfo& parent, VariableInfo& child);
    // Arrays: the next chunk of elements after those shown, replacing the trailing message node.
    void ExpandMoreElements(VariableInfo& array, bool qoTypeNames);

    // Locals, globals and access paths.
    // With onlyName, the lists hold at most the first variable of that name, as the full list
    // would name it first (its messages and notes still come in).
    void GetLocalVariables(VariableList& out, bool qoTypeNames, uint64_t pc, const std::string* onlyName = nullptr);
    void GetGlobalVariables(VariableList& out, bool qoTypeNames, uint64_t pc, const std::string* onlyName = nullptr);
    void FindVariable(VariableRef& out, bool qoTypeNames, uint64_t pc, const std::string& path);
    void CollectVariables(VariableList& out, DebugInfoDB::DWARFInfoTreeNode* die, uint64_t pc, bool qoTypeNames,
                          uint64_t frameBase, bool globalsOnly, const std::string* onlyName = nullptr);
    void EvaluateLocation(VariableInfo& node, const DebugInfoDB::LocationList& location,
                          const DebugInfoDB::LocationList& segment, uint64_t pc, uint64_t frameBase, bool bigEndian,
                          uint32_t addressSize, uint64_t initialValue, bool pushInitial, bool qoTypeNames);

    // Typed views of memory.
    void CreateTypedView(VariableRef& out, uint64_t address, uint32_t spaceId, const std::string& typeName);
    void CreateBuiltinTypeView(VariableInfo& node, uint64_t address, uint32_t spaceId, const std::string& typeName);
    DebugInfoDB::DWARFInfoTreeNode* FindTypeByName(const std::string& name,
                                                    DebugInfoDB::DWARFInfoTreeNode* start = nullptr);

    std::vector<uint64_t> stackRegisters;
    std::vector<bool> stackRegisterDefined;
    // The canonical frame address of the listed frame, for DW_OP_call_frame_cfa; set with the
    // frame base by GetLocalVariables from the call-frame rules at its pc.
    bool cfaKnown = false;
    uint64_t cfaValue = 0;

    // Bytes per address unit of a memory space of the owner's engine; 1 when there is none.
    uint32_t BytesPerUnit(uint32_t spaceId) const;
    // Where a value wider than 64 bits keeps its two words in memory (lowBytes of the low word,
    // highBytes of the high one, in units of unit bytes): the low word first on a little-endian
    // target, last on a big-endian one. Reads and writes of the value both go by it.
    static void WideWordAddresses(uint64_t location, uint32_t lowBytes, uint32_t highBytes, uint32_t unit,
                                  bool bigEndian, uint64_t& lowAt, uint64_t& highAt);

    // While one lives, memory reads of the stack and data space are served from blocks read ahead;
    // the blocks go with the outermost one.
    class ReadCacheScope
    {
    public:
        explicit ReadCacheScope(Variables& v) : variables(v), outermost(!v.caching) { v.caching = true; }
        ~ReadCacheScope()
        {
            if (outermost) {
                variables.caching = false;
                variables.readCache.clear();
            }
        }
        ReadCacheScope(const ReadCacheScope&) = delete;
        ReadCacheScope& operator=(const ReadCacheScope&) = delete;

    private:
        Variables& variables;
        bool outermost;
    };
    // Reads ahead, in one access per run of touching ranges, the memory of the scalars among the
    // variables whose location is a plain address or frame-base offset. Only the bytes those
    // variables occupy are read.
    void PrefetchVariables(const std::vector<std::pair<DebugInfoDB::DWARFInfoTreeNode*, bool>>& variables, uint64_t pc,
                           uint64_t frameBase);
    void Prefetch(std::vector<std::pair<uint64_t, uint64_t>> ranges);

private:
    VariableRef MakeVariable(DebugInfoDB::DWARFInfoTreeNode* die, bool parameter, uint64_t pc, bool qoTypeNames,
                             uint64_t frameBase);
    bool CachedRead(uint64_t address, uint32_t size, uint64_t& value) const;
    void AnalyseTypeAt(VariableInfo& node, DebugInfoDB::DWARFInfoTreeNode* type, bool qoTypeNames, uint64_t pc,
                       uint64_t frameBase, int depth);
    void LocateElement(VariableInfo& parent, VariableInfo& child, uint64_t index, bool qoTypeNames);
    // Locates a part of a composite parent at a byte offset from the piece that holds it.
    void LocateInComposite(VariableInfo& parent, VariableInfo& child, uint64_t byteOffset, bool qoTypeNames);
    // Enumerators, automatic expansion and the value text of an evaluated node.
    void FinishValue(VariableInfo& node, bool qoTypeNames);
    void AppendElements(VariableInfo& array, bool qoTypeNames, const VariableInfo* prototype);
    DebugInfoDB::DWARFInfoTreeNode* DebugRoot() const;

    DWARFDebugInterface* debugInterface;
    DebugEngineInterface* owner;
    struct ReadBlock {
        uint64_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<ReadBlock> readCache; // by address, not overlapping
    bool caching = false;
};

// A message line of a variable list.
VariableRef MakeVariableMessage(VariableNodeExpander* expander, const std::string& message);
void EncodeULEB128(std::vector<unsigned char>& out, uint64_t value);
