// Arbitrary COFF debug symbol, string and "dbg_line" tables: the nodes are built, walked and
// queried, and the line table read against the collected files, without reading outside them.
// Layout of an input: flags (bit 0 big-endian), symbol size (2 bytes), string size (2 bytes),
// then the symbols, the strings and the line table.

#include "loaders/debuginfo/coff_debug_symbols_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void walk(DebugInfoDB::DWARFInfoTreeNode* node, uint64_t& sum) {
    sum += strlen(node->GetName());
    for (const DebugInfoDB::LocationEntry& e : node->GetLocation()) {
        for (uint32_t i = 0; i < e.expression.length; ++i) sum += e.expression.data[i];
    }
    for (const DebugInfoDB::NodePtr& child : node->GetChildren()) walk(child.get(), sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const bool big = data[0] & 1;
    size_t rest = size - 5;
    const size_t symbolSize = std::min<size_t>(rest, data[1] | (data[2] << 8));
    rest -= symbolSize;
    const size_t stringSize = std::min<size_t>(rest, data[3] | (data[4] << 8));
    rest -= stringSize;
    // Exact-size copies so that the sanitizers see any read past a table.
    std::vector<unsigned char> symbols(data + 5, data + 5 + symbolSize);
    std::vector<unsigned char> strings(data + 5 + symbolSize, data + 5 + symbolSize + stringSize);
    std::vector<unsigned char> lines(data + size - rest, data + size);

    DebugInfoDB::DWARFInfoDB dwarf;
    DebugInfoDB::COFFDebugSymbolsDB coff;
    coff.framePointerRegister = data[0] >> 1;
    coff.StoreSymbols(symbols.data(), static_cast<uint32_t>(symbols.size()), "");
    coff.StoreStrings(strings.data(), static_cast<uint32_t>(strings.size()));
    std::string module;
    coff.LoadDebugSymbols(big, module, &dwarf);
    uint64_t sum = module.size();
    walk(&dwarf.root, sum);
    dwarf.FindFunctionAtAddress(sum & 0xFFFF);

    DebugInfoDB::LineInfoDB lineInfo;
    lineInfo.LoadCOFFDebugLines(lines.data(), static_cast<uint32_t>(lines.size()), symbols.data(),
                                static_cast<uint32_t>(symbols.size()), big, "", coff.sourceFiles);
    for (size_t i = 0; i < lineInfo.GetLineInfoCount() && i < 16; ++i) {
        lineInfo.GetLineInfoForAddress(lineInfo.GetLineInfo(static_cast<uint32_t>(i))->address);
    }
    return sum == 1;
}
