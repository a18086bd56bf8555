// Bundle of the debug-information databases of one image.

#include "loaders/debuginfo/debug_info_root.h"

#include "loaders/debuginfo/coff_debug_symbols_db.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <functional>

namespace DebugInfoDB {

DebugInfoRoot::DebugInfoRoot()
    : lineInfo(new LineInfoDB),
      coffSymbols(new COFFDebugSymbolsDB),
      functionInfo(new FunctionInfoDB),
      callFrames(new DWARFCallFrameInfoDB),
      dwarfInfo(new DWARFInfoDB) {
    ownedLineInfo = lineInfo;
    ownedCoffSymbols = coffSymbols;
    ownedFunctionInfo = functionInfo;
    ownedCallFrames = callFrames;
    ownedDwarfInfo = dwarfInfo;
    Clear();
}

DebugInfoRoot::DebugInfoRoot(LineInfoDB* lineInfo, COFFDebugSymbolsDB* coffSymbols,
                             FunctionInfoDB* functionInfo, DWARFCallFrameInfoDB* callFrames,
                             DWARFInfoDB* dwarfInfo)
    : lineInfo(lineInfo),
      coffSymbols(coffSymbols),
      functionInfo(functionInfo),
      callFrames(callFrames),
      dwarfInfo(dwarfInfo) {}

DebugInfoRoot::~DebugInfoRoot() {
    delete ownedLineInfo;
    delete ownedCoffSymbols;
    delete ownedFunctionInfo;
    delete ownedCallFrames;
    delete ownedDwarfInfo;
}

void DebugInfoRoot::Clear() {
    if (lineInfo) {
        lineInfo->Clear();
    }
    if (functionInfo) {
        functionInfo->Clear();
    }
    if (callFrames) {
        callFrames->Clear();
    }
    if (dwarfInfo) {
        dwarfInfo->Clear();
    }
    machine = -1;
    bigEndian = false;
    entryAddress = ~uint64_t(0);
}

std::string DebugInfoRoot::GetFunctionNameForAddress(uint64_t address) {
    if (dwarfInfo) {
        if (DWARFInfoTreeNode* scope = dwarfInfo->FindScopeAtAddress(address)) {
            const char* name = scope->FindName();
            if (*name) {
                return name;
            }
        }
    }
    if (functionInfo) {
        if (const FunctionInfo* entry = functionInfo->FindFunctionCached(address)) {
            return entry->name;
        }
    }
    return std::string();
}

void DebugInfoRoot::AddDWARFFunctionSymbols(DWARFInfoTreeNode* node) {
    if (!dwarfInfo || !functionInfo) {
        return;
    }
    dwarfInfo->VisitFunctionDefinitions(node, [this](DWARFInfoTreeNode* function) {
        for (const AddressRange& range : function->GetRanges()) {
            // Range-list entries are stored with their base applied already.
            functionInfo->AddFunction(FunctionInfo(function->GetName(), range.begin, range.end));
        }
    });
}

void DebugInfoRoot::SetQuiet(bool quiet) {
    if (dwarfInfo) {
        dwarfInfo->SetQuiet(quiet);
    }
}

}  // namespace DebugInfoDB
