// What the variable views read from an image and from the user. The first byte chooses:
//   0: a location expression, evaluated and assembled into a value over a small target, live
//      and with call-stack registers;
//   1: a text typed into a variable of each value class, and C literal syntax both ways
//      (what is escaped must unescape to the same bytes) and split at a separator;
//   2: a hostile image: the rest is split into .debug_abbrev and .debug_info, and every list,
//      type and expansion of the variable engine runs over it.
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "tests/debugger/dwarf/ram_target.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One engine over one small target, kept for the whole run and shared by all three kinds of input,
// so expression() and image() undo what they set in it before they return. Members are destroyed
// in reverse order: the engine goes before the target it was given, the application last.
struct World {
    World()
    {
        // Static because Qt keeps references to argc and argv for as long as the application
        // lives.
        static int argc = 1;
        static char name[] = "fuzz_variables";
        static char* argv[] = {name, nullptr};
        app.reset(new QCoreApplication(argc, argv));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        std::vector<kt_test::RamTarget::Register> regs;
        for (int i = 0; i < 16; ++i)
            regs.push_back({"r" + std::to_string(i), i, 64});
        target.reset(new kt_test::RamTarget(regs, {{"ram", 0, false, 0x1000, {}}}));
        for (size_t i = 0; i < 16; ++i)
            target->reg(i) = 0x100 + 8 * i;
        engine.reset(new DebugEngine(nullptr, "top.core"));
        engine->SetZumo(&target->adapter());
        engine->stackMemSpaceId = 0;
        view = engine->CreateInterface();
    }
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<kt_test::RamTarget> target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
};

World& world()
{
    static World w;
    return w;
}

void expression(Variables& vars, const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    // The two control bytes are cut into overlapping fields. With data[0] = 0x38 the address size
    // is 8, big is true and GetValue also gets 0x38 >> 5 = 1. The address size can be anything
    // from 0 to 15.
    const uint32_t addressSize = data[0] & 0xF;
    const bool big = data[0] & 0x10;
    const DebugInfoDB::DataBlock block{data + 2, static_cast<uint32_t>(size - 2)};
    std::vector<LocationPiece> pieces;
    uint64_t value = 0, raw = 0;
    std::string error;
    vars.EvalDWARFExpression(pieces, block, 0x800, big, addressSize, 0x40, data[1] & 1, error);
    vars.stackRegisters.clear();
    if (data[1] & 2) {
        vars.stackRegisters.assign(8, 0x200);
        vars.stackRegisterDefined.assign(8, true);
        // Register 3 is present but undefined, and numbers from 8 up lie past the end of both
        // vectors.
        vars.stackRegisterDefined[3] = false;
    }
    vars.GetValue(pieces, value, raw, data[1] >> 2, data[0] >> 5, data[1] >> 5, block, block, 0x800, big,
                  addressSize, data[1] & 4, 0x40, data[1] & 1, error);
    // vars outlives this input: registers left here would still be set when the next expression is
    // evaluated.
    vars.stackRegisters.clear();
    vars.stackRegisterDefined.clear();
}

void text(Variables& vars, const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const std::string t(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (uint32_t valueClass = 0; valueClass <= VariableValueClass_Void; ++valueClass) {
        VariableInfoDWARF node(&vars, "v", false, nullptr);
        node.valueClass = valueClass;
        // data[0] = 0x56 gives 4 bytes, 5 bits and bit offset 1. The sizes ignore the class, so a
        // class also meets widths that do not suit it.
        node.byteSize = 1u << (data[0] & 3);
        node.bitSize = data[0] >> 4;
        node.bitOffset = (data[0] >> 2) & 3;
        node.enumSymbols = {{1, "ONE"}, {2, "TWO"}};
        node.ParseValue(t);
        vars.FormatValue(node);
        (void)node.GetValueText();
        (void)node.GetLocationText();
    }
    for (bool guard : {false, true})
        if (StringUnescape(StringEscape(t, guard)) != t)
            std::abort();
    std::string joined;
    for (const std::string& piece : StringSplit(t, ',', data[0] & 1, data[0] & 2))
        joined += piece;
    (void)joined;
}

// Depth 0 to 4 with at most 8 children per node would still allow 1 + 8 + 64 + 512 + 4096 = 4681
// nodes for one variable. The budget is passed by reference and loses one per node, so it caps the
// walk as a whole; the depth limit ends types that lead back to themselves.
void walk(Variables& vars, VariableInfo& node, int depth, size_t& budget)
{
    if (depth > 4 || budget == 0)
        return;
    --budget;
    (void)node.GetLocationText();
    (void)node.GetSizeInUnits();
    vars.ExpandNode(node, depth & 1);
    vars.ExpandMoreElements(node, false);
    for (size_t i = 0; i < node.children.size() && i < 8; ++i)
        walk(vars, *node.children[i], depth + 1, budget);
}

void image(World& w, const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    // Two little-endian bytes choose the split. The modulus is at least 2 here and leaves
    // .debug_info at least one byte: with size 12 and bytes 0D 00, 13 % 10 = 3 gives 3 bytes of
    // abbreviations and 7 of info.
    const size_t abbrevSize = (data[0] | data[1] << 8) % (size - 2);
    DebugInfoDB::DebugInfoRoot* root = w.engine->GetDebugInfo();
    root->Clear();
    root->dwarfInfo->SetQuiet(true);
    root->dwarfInfo->LoadDWARF(data + 2 + abbrevSize, static_cast<uint32_t>(size - 2 - abbrevSize), data + 2,
                               static_cast<uint32_t>(abbrevSize), nullptr, 0, data, static_cast<uint32_t>(size), nullptr, 0,
                               false, 8);
    root->dwarfInfo->LoadAllCompileUnits();
    w.engine->InitDebugInterfaces();
    Variables& vars = w.view->GetVariables();
    VariableList list;
    // Shared by every walk below: the locals and the typed view get only what the globals left of
    // the 200.
    size_t budget = 200;
    vars.GetGlobalVariables(list, false, 0x100);
    for (const VariableRef& v : list)
        walk(vars, *v, 0, budget);
    w.view->SetCallStackLevel(w.view->GetPC(), 0);
    vars.GetLocalVariables(list, true, 0x100);
    for (const VariableRef& v : list)
        walk(vars, *v, 0, budget);
    VariableRef found;
    vars.FindVariable(found, false, 0x100, "a.b->c");
    // The search may have found nothing, so found is tested only after both calls.
    vars.CreateTypedView(found, 0x10, 0, "a");
    if (found)
        walk(vars, *found, 0, budget);
    // Drops the image and sets the interfaces up again, so that the next input, perhaps an
    // expression, does not start with this one's variables.
    root->Clear();
    w.engine->InitDebugInterfaces();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    World& w = world();
    switch (data[0] % 3) {
    case 0: expression(w.view->GetVariables(), data + 1, size - 1); break;
    case 1: text(w.view->GetVariables(), data + 1, size - 1); break;
    default: image(w, data + 1, size - 1); break;
    }
    return 0;
}
