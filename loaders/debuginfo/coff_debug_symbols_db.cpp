// COFF debug symbol tables of 20-byte entries read into DWARF-like nodes. The reader never throws:
// an unknown storage class ends the table, and every read stays inside the stored copies.

#include "loaders/debuginfo/coff_debug_symbols_db.h"

#include "loaders/debuginfo/dwarf_readers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace DebugInfoDB {

namespace {

constexpr uint32_t kEntrySize = 20;

uint64_t signExtend32(uint32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// Characters are kept in 4-byte groups whose order within the group is reversed.
std::string groupedText(const unsigned char* bytes, uint32_t available, uint32_t span,
                        size_t maxChars) {
    std::string text;
    for (uint32_t i = 0; i < span && text.size() < maxChars; ++i) {
        uint32_t at = (i & ~3u) + (3 - (i & 3u));
        char c = at < available ? static_cast<char>(bytes[at]) : '\0';
        if (c == '\0') {
            break;
        }
        text += c;
    }
    return text;
}

std::unique_ptr<unsigned char[]> copyOf(const unsigned char* data, uint32_t size) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    if (data && size) {
        memcpy(copy.get(), data, size);
    } else {
        copy[0] = 0;
    }
    return copy;
}

}  // namespace

// ---- database -------------------------------------------------------------------------------

void COFFDebugSymbolsDB::StoreSymbols(const unsigned char* data, uint32_t size,
                                      const std::string& /*sourceFileName*/) {
    symbols = copyOf(data, data ? size : 0);
    symbolsSize = data ? size : 0;
}

void COFFDebugSymbolsDB::StoreStrings(const unsigned char* data, uint32_t size) {
    strings = copyOf(data, data ? size : 0);
    stringsSize = data ? size : 0;
}

void COFFDebugSymbolsDB::LoadDebugSymbols(bool bigEndian, std::string& moduleName,
                                          DWARFInfoDB* dwarfInfo) {
    if (!dwarfInfo) {
        if (verbose) {
            printf("no dwarf info pointer available, exiting\n");
        }
        return;
    }
    if (verbose) {
        printf("DWARF info created, going ahead\n");
    }
    if (!symbols || !strings) {
        return;
    }
    if (verbose) {
        printf("^^^ Loading COFF Debug Symbols with BigEndian=%d and size=0x%x\n",
               bigEndian ? 1 : 0, symbolsSize);
    }
    if (symbolsSize <= 16) {
        return;
    }
    if (symbolsSize < kEntrySize || symbols[17] != 103) {
        if (verbose) {
            printf("Reading COFF file returned an error, 'file' entry not where it was expected\n");
        }
        return;
    }
    // File positions are offsets into this table: records of an earlier table would name the
    // wrong files for its line numbers.
    sourceFiles.clear();
    sections.emplace_back(new COFFFileSection(*this, static_cast<uint8_t>(framePointerRegister & 0xFF),
                                              verbose));
    sections.back()->AddFileSection(bigEndian, moduleName, *dwarfInfo);
    if (verbose) {
        printf("####### filename module detected:%s\n", moduleName.c_str());
    }
}

const char* COFFDebugSymbolsDB::GetTypeName(uint32_t typeNumber) {
    static const char* const kNames[] = {
        "No Type",           "Function Argument",   "char",
        "short",             "int",                 "long",
        "float",             "double",              "struct",
        "union",             "enum",                "member of enum",
        "unsigned char",     "unsigned short",      "unsigned int",
        "unsigned long",     "complex (non standard)", "signed long long",
        "unsigned long long", "_frac char",         "_frac short",
        "_frac int",         "_frac long",          "_frac longlong",
        "quad short",        "quad unsigned short", "quad char",
        "quad unsigned char"};
    return typeNumber < sizeof kNames / sizeof kNames[0] ? kNames[typeNumber] : "undefined";
}

// ---- one symbol table -----------------------------------------------------------------------

COFFFileSection::COFFFileSection(COFFDebugSymbolsDB& owner, uint8_t frameRegister,
                                 uint8_t verbose)
    : verbose(verbose), frameRegister(frameRegister), owner_(owner) {}

void COFFFileSection::AddFileSection(bool bigEndian, std::string& moduleName,
                                     DWARFInfoDB& dwarfInfo) {
    if (verbose) {
        printf("*** Adding new file section: ");
    }
    position_ = 0;
    while (position_ < owner_.symbolsSize) {
        ReadSymbol(bigEndian);
        if (fileSeen_) {
            moduleName = lastFileName_;
        }
    }

    NodePtr unit = dwarfInfo.CreateNode(0x11, 0xFFFFFFFF);
    unit->searchWithoutRanges = 1;
    unit->db = &dwarfInfo;
    unit->tag = 0x11;
    unit->parent = &dwarfInfo.root;
    unit->addressSize = dwarfInfo.addressSize;
    BuildBaseTypes(dwarfInfo, unit);

    for (const COFFFunctionRecord& function : functions) {
        NodePtr node = dwarfInfo.CreateNode(0x2e, 0xFFFFFFFF);
        node->tag = 0x2e;
        node->db = &dwarfInfo;
        node->addressSize = dwarfInfo.addressSize;
        node->parent = unit;
        node->name = dwarfInfo.KeepString(function.name);
        node->SetRanges({AddressRange{function.lowPc, function.highPc, 0, 0}});
        node->SetAttributePresent(0x12);
        LocationEntry frame{function.lowPc, function.highPc, 0, 0, {}};
        frame.expression =
            dwarfInfo.KeepExpression({static_cast<unsigned char>(0x70 + frameRegister)});
        node->GetOwnFrameBase().push_back(frame);
        for (const COFFBlockRecord& block : function.blocks) {
            for (const COFFSymbolRecord& symbol : block.symbols) {
                AddLocalVariable(dwarfInfo, symbol, node, block.lowPc, block.highPc);
            }
        }
        for (const COFFSymbolRecord& symbol : function.symbols) {
            AddLocalVariable(dwarfInfo, symbol, node, function.lowPc, function.highPc);
        }
        unit->AddChild(node);
    }

    for (const COFFSymbolRecord& symbol : globals) {
        NodePtr node = dwarfInfo.CreateNode(0x34, 0xFFFFFFFF);
        node->db = &dwarfInfo;
        node->addressSize = dwarfInfo.addressSize;
        node->tag = 0x34;
        node->parent = unit;
        node->type = TypeFor(symbol.type);
        node->name = dwarfInfo.KeepString(symbol.name);
        node->SetAttributePresent(0x02);
        LocationList location = node->GetOwnLocation();
        LocationEntry entry{0, 0x00000000FFFFFFFFull, 0, 0, {}};
        entry.expression = dwarfInfo.KeepExpression(
            {0x03, static_cast<unsigned char>(symbol.value), static_cast<unsigned char>(symbol.value >> 8),
             static_cast<unsigned char>(symbol.value >> 16),
             static_cast<unsigned char>(symbol.value >> 24)});
        location.push_back(entry);
        node->SetLocation(std::move(location));
        unit->AddChild(node);
    }
    dwarfInfo.root.AddChild(unit);
    // The types are reachable through the unit; holding them here would keep nodes (whose names
    // live in the DWARF database) alive past that database's Clear.
    typeMap.clear();
}

void COFFFileSection::BuildBaseTypes(DWARFInfoDB& dwarfInfo, const NodePtr& unit) {
    struct Layout {
        uint32_t encoding, size;
    };
    static const Layout kLayouts[19] = {
        {0, 0}, {0, 0}, {5, 1}, {5, 2}, {5, 4}, {5, 8}, {4, 4}, {4, 4}, {0, 0}, {0, 0},
        {0, 0}, {0, 0}, {7, 1}, {7, 2}, {7, 4}, {7, 8}, {0, 0}, {0, 0}, {0, 0}};
    for (uint32_t number = 0; number <= 18; ++number) {
        NodePtr node = dwarfInfo.CreateNode(0x24, 0xFFFFFFFF);
        node->tag = 0x24;
        node->db = &dwarfInfo;
        node->addressSize = dwarfInfo.addressSize;
        node->parent = unit;
        unit->AddChild(node);
        typeMap[number] = node;
        node->name = dwarfInfo.KeepString(COFFDebugSymbolsDB::GetTypeName(number));
        auto* base = static_cast<TreeNode_DW_TAG_base_type*>(node.get());
        base->bitOffset = 0;
        base->encoding = kLayouts[number].encoding;
        base->byteSize = kLayouts[number].size;
    }
}

void COFFFileSection::AddLocalVariable(DWARFInfoDB& dwarfInfo, const COFFSymbolRecord& symbol,
                                       const NodePtr& scope, uint64_t lowPc, uint64_t highPc) {
    NodePtr node = dwarfInfo.CreateNode(0x34, 0xFFFFFFFF);
    node->tag = 0x34;
    node->db = &dwarfInfo;
    node->addressSize = dwarfInfo.addressSize;
    node->parent = scope;
    node->type = TypeFor(symbol.type);
    node->name = dwarfInfo.KeepString(symbol.name);
    node->SetRanges({AddressRange{lowPc, highPc, 0, 0}});
    node->SetAttributePresent(0x12);
    LocationList location = node->GetOwnLocation();
    LocationEntry entry{lowPc, highPc, 0, 0, {}};
    // The operand is one byte, as the producing toolchain encodes it.
    entry.expression = dwarfInfo.KeepExpression(
        {static_cast<unsigned char>(symbol.onStack ? 0x91 : 0x90),
         static_cast<unsigned char>(symbol.value)});
    location.push_back(entry);
    node->SetLocation(std::move(location));
    node->SetAttributePresent(0x02);
    scope->AddChild(node);
}

void COFFFileSection::ReadSymbol(bool bigEndian) {
    const uint32_t size = owner_.symbolsSize;
    if (size - position_ < kEntrySize) {
        position_ = size;  // a cut-off last entry carries nothing usable
        return;
    }
    const unsigned char* e = owner_.symbols.get() + position_;
    Entry entry;
    if (e[0] || e[1] || e[2] || e[3]) {
        entry.name = groupedText(e, 8, 8, 8);
    } else {
        const unsigned char* p = e + 4;
        uint32_t offset = ReadU32(p, bigEndian);
        if (offset < owner_.stringsSize) {
            const char* start = reinterpret_cast<const char*>(owner_.strings.get()) + offset;
            entry.name.assign(start, strnlen(start, std::min<size_t>(owner_.stringsSize - offset, 1023)));
        } else if (verbose) {
            printf("Offset larger than number of elements in Stringsegment\n");
        }
    }
    const unsigned char* p = e + 8;
    entry.value = ReadU32(p, bigEndian);
    entry.type = ReadU32(p, bigEndian);
    entry.auxCount = e[16];
    entry.storageClass = e[17];
    p = e + 18;
    entry.section = static_cast<int16_t>(ReadU16(p, bigEndian));
    position_ += kEntrySize;

    Dispatch(entry);
    for (uint32_t remaining = entry.auxCount; remaining > 0 && position_ < size; --remaining) {
        if (verbose) {
            printf("%%%%%%%%%%%%%%%%%%%%%%%%%% numaux=%u\n", remaining);
        }
        position_ = size - position_ < kEntrySize ? size : position_ + kEntrySize;
        if (remaining > 1) {
            Dispatch(entry);
        }
    }
}

void COFFFileSection::AddLocalSymbol(const COFFSymbolRecord& record) {
    if (!openBlocks.empty()) {
        openBlocks.back().symbols.push_back(record);
    } else if (!openFunctions.empty()) {
        openFunctions.back().symbols.push_back(record);
    } else {
        globals.push_back(record);
    }
}

void COFFFileSection::Dispatch(const Entry& entry) {
    const std::string& name = entry.name;
    const char* text = name.c_str();
    const unsigned cls = entry.storageClass;
    if (name == ".text" || name == ".data" || name == ".bss") {
        if (verbose) printf("*** detected text/data/bss\n");
        return;
    }
    if (name == ".eof") {
        if (verbose) printf("*** detected EndOfFile\n");
        return;
    }
    if (cls == 10 || cls == 12 || cls == 15) {
        if (verbose) printf("*** detected tagname block\n");
        return;
    }
    switch (cls) {
    case 1: {
        AddLocalSymbol({entry.type, name, 1, 0, entry.value});
        if (verbose) {
            printf("*** detected auto(stack) variable, name = %s index=%u\n", text, entry.value);
        }
        break;
    }
    case 2:
        currentName = name;
        if (entry.type >= 2 && entry.type <= 17) {
            globals.push_back({entry.type, name, 0, 0, entry.value});
            if (verbose) {
                printf("*** detected global variable %s scnum:%d value: 0x%x type: %s\n", text,
                       entry.section, entry.value, COFFDebugSymbolsDB::GetTypeName(entry.type));
            }
        } else if (verbose) {
            printf("*** detected C_EXT not handled: %s scnum:%d value: 0x%x type: %s\n", text,
                   entry.section, entry.value, COFFDebugSymbolsDB::GetTypeName(entry.type));
        }
        break;
    case 3:
        if (verbose) printf("*** detected tag definition\n");
        break;
    case 4:
    case 17: {
        const uint32_t value = entry.value / 0x10000;
        AddLocalSymbol({entry.type, name, 0, static_cast<uint8_t>(cls == 17), value});
        if (verbose) {
            printf("*** detected register%svariable, name = %s index=%u\n",
                   cls == 17 ? " parameter" : "", text, value);
        }
        break;
    }
    case 100:
        if (name == ".bb") {
            if (verbose) printf(" *** detected begin of block '%s\n", currentName.c_str());
            COFFBlockRecord block;
            block.name = currentName;
            block.lowPc = signExtend32(entry.value);
            openBlocks.push_back(std::move(block));
            if (verbose) printf(" *** detected begin of block '%s\n", currentName.c_str());
        } else if (name == ".eb") {
            if (!openBlocks.empty()) {
                openBlocks.back().highPc = signExtend32(entry.value);
                blocks.push_back(std::move(openBlocks.back()));
                openBlocks.pop_back();
                if (!openFunctions.empty()) {
                    openFunctions.back().blocks.push_back(blocks.back());
                    if (verbose) printf(" *** ab in die Funktionsliste\n");
                }
            }
            if (verbose) {
                printf(" *** detected end of block '%s\n", text);
                printf("*** block end address: %x\n", entry.value);
                if (!blocks.empty()) {
                    printf("*** block end address: %" PRIx64 "\n", blocks.back().highPc);
                }
            }
        }
        break;
    case 101:
        if (name == ".bf") {
            COFFFunctionRecord function;
            function.name = currentName;
            function.lowPc = signExtend32(entry.value);
            openFunctions.push_back(std::move(function));
            if (verbose) printf(" *** detected begin of function '%s\n", currentName.c_str());
        } else if (name == ".ef") {
            if (verbose) {
                printf("*** end function\n");
                printf("*** end address: %x\n", entry.value);
            }
            if (!openFunctions.empty()) {
                openFunctions.back().highPc = signExtend32(entry.value);
                functions.push_back(std::move(openFunctions.back()));
                openFunctions.pop_back();
            }
            if (verbose) {
                printf(" *** detected end of function '\n");
                if (!functions.empty()) {
                    printf("---Function: %sstart: %" PRIx64 " endAddress: %" PRIx64 "\n",
                           currentName.c_str(), functions.back().lowPc, functions.back().highPc);
                }
            }
        }
        break;
    case 102:
        if (verbose) printf("*** detected end of struct, name = %s index=%u\n", text, entry.value);
        break;
    case 103: {
        const uint32_t size = owner_.symbolsSize;
        const uint32_t available = position_ < size ? std::min<uint32_t>(size - position_, 16) : 0;
        std::string file =
            groupedText(owner_.symbols.get() + std::min(position_, size), available, 16, 14);
        fileSeen_ = true;
        lastFileName_ = file;
        if (verbose) {
            printf("@@@ detected start of file: '%s currentPos%u\n", file.c_str(), position_);
        }
        owner_.sourceFiles.push_back({file, position_});
        break;
    }
    case 5: case 6: case 7: case 8: case 9: case 11: case 13: case 14: case 16: case 18:
    case 105: case 106: case 107: case 108: case 255: {
        if (!verbose) {
            break;
        }
        const char* message = "";
        switch (cls) {
        case 5: message = "*** detected external definition, name = "; break;
        case 6: message = "*** detected label, name = "; break;
        case 7: message = "*** detected undefined label, name = "; break;
        case 8: message = "*** detected member of structure, name = "; break;
        case 9: message = "*** detected function argument, name = "; break;
        case 11: message = "*** detected union, name = "; break;
        case 13: message = "*** detected typedef argument, name = "; break;
        case 14: message = "*** detected undefined static, name = "; break;
        case 16: message = "*** detected enum, name = "; break;
        case 18: message = "*** detected bit field, name = "; break;
        case 105: message = "*** detected duplicate tag, name = "; break;
        case 106: message = "*** detected special storage class for EXTERNAL = "; break;
        case 107: message = "*** detected shadow symbol = "; break;
        case 108: message = "*** detected register set, name = "; break;
        default: message = "*** detected physical end of function "; break;
        }
        printf("%s%s index=%u\n", message, text, entry.value);
        break;
    }
    default:
        if (verbose) {
            printf("^^^ unhandled aux entry\n");
            printf("^^^ Symbol Entry name: %s nvalue=0x%x ntype =0x%x numaux=%c sclass= %c scnum=%d currentPos=0x%x\n",
                   text, entry.value, entry.type, entry.auxCount, entry.storageClass, entry.section,
                   position_);
        }
        position_ = owner_.symbolsSize;
        break;
    }
}

}  // namespace DebugInfoDB
