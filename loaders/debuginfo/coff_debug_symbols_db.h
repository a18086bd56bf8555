#pragma once
// COFF-style debug symbols that some DSP toolchains put into ELF files ("dbg_syms" with its string
// table "dbg_strs"), turned into nodes of the DWARF information tree: one unit with the basic
// types, a subprogram per function with its locals, and a variable per global.

#include "loaders/debuginfo/dwarf_info_db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DebugInfoDB {

// A source file named by a file entry of the symbol table; position is the byte offset of the
// auxiliary entry that holds the name.
struct COFFSourceFileRecord {
    std::string name;
    uint32_t position = 0;
};

struct COFFSymbolRecord {
    uint32_t type = 0;
    std::string name;
    uint8_t onStack = 0;
    uint8_t isParameter = 0;
    uint32_t value = 0;  // frame offset, register number or address
};

struct COFFBlockRecord {
    std::vector<COFFSymbolRecord> symbols;
    uint64_t lowPc = 0;
    uint64_t highPc = 0;
    std::string name;
};

struct COFFFunctionRecord {
    std::vector<COFFBlockRecord> blocks;
    std::vector<COFFSymbolRecord> symbols;
    uint64_t lowPc = 0;
    uint64_t highPc = 0;
    std::string name;
};

class COFFDebugSymbolsDB;

// The reader of one symbol table and the unit it builds.
class COFFFileSection {
public:
    COFFFileSection(COFFDebugSymbolsDB& owner, uint8_t frameRegister, uint8_t verbose);

    void AddFileSection(bool bigEndian, std::string& moduleName, DWARFInfoDB& dwarfInfo);

    std::vector<COFFFunctionRecord> functions;
    std::vector<COFFFunctionRecord> openFunctions;
    std::vector<COFFBlockRecord> blocks;
    std::vector<COFFBlockRecord> openBlocks;
    std::vector<COFFSymbolRecord> globals;
    std::string currentName;
    uint8_t verbose = 0;
    std::map<uint32_t, NodePtr> typeMap;
    uint8_t frameRegister = 0;

private:
    struct Entry {
        std::string name;
        uint32_t value = 0;
        uint32_t type = 0;
        uint8_t auxCount = 0;
        uint8_t storageClass = 0;
        int16_t section = 0;
    };
    void ReadSymbol(bool bigEndian);
    void Dispatch(const Entry& entry);
    void AddLocalSymbol(const COFFSymbolRecord& record);
    void BuildBaseTypes(DWARFInfoDB& dwarfInfo, const NodePtr& unit);
    void AddLocalVariable(DWARFInfoDB& dwarfInfo, const COFFSymbolRecord& symbol,
                          const NodePtr& scope, uint64_t lowPc, uint64_t highPc);
    NodePtr TypeFor(uint32_t typeNumber) { return typeMap[typeNumber]; }

    COFFDebugSymbolsDB& owner_;
    uint32_t position_ = 0;
    bool fileSeen_ = false;
    std::string lastFileName_;
};

class COFFDebugSymbolsDB {
public:
    COFFDebugSymbolsDB() = default;
    ~COFFDebugSymbolsDB() = default;
    COFFDebugSymbolsDB(const COFFDebugSymbolsDB&) = delete;
    COFFDebugSymbolsDB& operator=(const COFFDebugSymbolsDB&) = delete;

    void StoreSymbols(const unsigned char* data, uint32_t size, const std::string& sourceFileName);
    void StoreStrings(const unsigned char* data, uint32_t size);
    // Builds one unit into dwarfInfo's root; moduleName receives the last source file seen.
    void LoadDebugSymbols(bool bigEndian, std::string& moduleName, DWARFInfoDB* dwarfInfo);
    static const char* GetTypeName(uint32_t typeNumber);

    std::vector<std::unique_ptr<COFFFileSection>> sections;
    uint8_t holdsCOFFInfo = 0;
    std::unique_ptr<unsigned char[]> symbols;
    std::unique_ptr<unsigned char[]> strings;
    uint32_t stringsSize = 0;
    uint32_t symbolsSize = 0;
    uint8_t verbose = 0;
    std::vector<COFFSourceFileRecord> sourceFiles;
    int32_t framePointerRegister = 0;
};

}  // namespace DebugInfoDB
