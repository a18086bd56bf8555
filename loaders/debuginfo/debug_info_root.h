#pragma once
// The debug information of one loaded image: the line, function, call-frame and DWARF databases
// and the facts about the image that readers of them need.

#include <cstdint>
#include <string>

namespace DebugInfoDB {

class LineInfoDB;
class COFFDebugSymbolsDB;
class FunctionInfoDB;
class DWARFCallFrameInfoDB;
class DWARFInfoDB;
class DWARFInfoTreeNode;

class DebugInfoRoot {
public:
    // Owns a line, COFF debug-symbol, function, call-frame and DWARF database.
    DebugInfoRoot();
    DebugInfoRoot(LineInfoDB* lineInfo, COFFDebugSymbolsDB* coffSymbols,
                  FunctionInfoDB* functionInfo, DWARFCallFrameInfoDB* callFrames,
                  DWARFInfoDB* dwarfInfo);
    virtual ~DebugInfoRoot();
    DebugInfoRoot(const DebugInfoRoot&) = delete;
    DebugInfoRoot& operator=(const DebugInfoRoot&) = delete;

    virtual int GetKindCode() const { return 3; }
    void Clear();
    // The name of the innermost function or inlined call that DWARF places at the address
    // (following abstract-origin and specification links); where DWARF gives none, the function
    // symbol that holds it; else empty.
    std::string GetFunctionNameForAddress(uint64_t address);
    std::string GetFunctionName(uint64_t address) { return GetFunctionNameForAddress(address); }
    void AddDWARFFunctionSymbols(DWARFInfoTreeNode* node);
    void SetQuiet(bool quiet);

    LineInfoDB* lineInfo = nullptr;
    COFFDebugSymbolsDB* coffSymbols = nullptr;
    FunctionInfoDB* functionInfo = nullptr;
    DWARFCallFrameInfoDB* callFrames = nullptr;
    DWARFInfoDB* dwarfInfo = nullptr;
    LineInfoDB* ownedLineInfo = nullptr;
    COFFDebugSymbolsDB* ownedCoffSymbols = nullptr;
    FunctionInfoDB* ownedFunctionInfo = nullptr;
    DWARFCallFrameInfoDB* ownedCallFrames = nullptr;
    DWARFInfoDB* ownedDwarfInfo = nullptr;
    int32_t machine = -1;
    bool bigEndian = false;
    int32_t framePointerRegister = -1;
    uint64_t entryAddress = ~uint64_t(0);
};

}  // namespace DebugInfoDB
