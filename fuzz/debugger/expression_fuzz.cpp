// Watch expressions as the user types them: parsed into a tree, and the tree evaluated in
// every display radix over a small target of registers, memory spaces and variables (a
// structure, a pointer to it, an array), prepared twice and evaluated again.
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "tests/debugger/evaluator/test_target.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace evaluator_test;

// World builds a target by hand, once: registers, patterned memory and descriptors whose addresses
// point into that memory. Each input's tree is evaluated on it in every listed radix, then on a
// second target to which nothing was added, and then on the first again, so one tree has to cope
// with names that vanish and return.
struct World {
    World()
    {
        ExpressionEvaluator::Evaluator::Acquire(nullptr);
        target.AddRegister("core", "pc", 32, 0x1000);
        target.AddRegister("core", "r8", 8, 0x7F);
        target.AddRegister("vector", "v0", 128, 1);
        target.AddRegister("LATCH_Fetch", "op", 16, 0x1234);
        target.AddSpace("words", 4).max = 0xFF;
        Space& m = target.Data();
        // Each byte is its address times 7, cut to 8 bits: 0x200 holds 0x00 and 0x201 holds 0x07.
        for (size_t i = 0; i < 0x1000; ++i)
            m.bytes[i] = static_cast<uint8_t>(i * 7);
        // This stores the address of s where p lives, and must follow the fill, which would
        // overwrite it.
        m.Write(0x300, 0x200, 4);
        auto s = std::make_shared<Desc>();
        s->name = "s";
        s->typeName = "struct pair";
        s->category = CategoryStruct;
        s->raw = 0x200;
        s->aggregateSize = 6;
        auto x = target.Scalar("x", "QoS32", 4, CategoryInteger, 0x200);
        auto y = target.Scalar("y", "float", 4, CategoryFloat, 0x204);
        x->parentPath = y->parentPath = "s";
        s->children = {x, y};
        target.Define("s", s);
        target.Define("s.x", x);
        target.Define("s.y", y);
        auto p = target.Scalar("p", "struct pair *", 4, CategoryPointer, 0x300);
        p->children = {s};
        target.Define("p", p);
        // The same descriptors serve s.x and p->x, so both paths lead to address 0x200.
        target.Define("p->x", x);
        target.Define("p->y", y);
        auto a = std::make_shared<Desc>();
        a->name = "a";
        a->category = CategoryArray;
        a->raw = 0x400;
        a->elementCount = 4;
        a->aggregateSize = 2;
        // Elements are two bytes apart, so a[3] lies at 0x406.
        for (int i = 0; i < 4; ++i)
            a->children.push_back(target.Scalar("a[" + std::to_string(i) + "]", "QoU16", 2, CategoryInteger, 0x400 + 2 * i));
        target.Define("a", a);
        target.Define("n", target.Scalar("n", "QoU64", 8, CategoryInteger, 0x500));
        // The lookup ignores its arguments and gives s each time; the captured copy shares
        // ownership of it.
        target.DefineType("pair", [s](uint64_t, uint32_t) { return s; });
    }
    Target target;
    Target other;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ExpressionEvaluator::Expression> tree(ExpressionEvaluator::Evaluator::Parse(text));
    // Text that yields no tree has nothing to evaluate.
    if (!tree)
        return 0;
    for (int radix : {0, 1, 2, 8, 10, -10, 14, 16})
        ExpressionEvaluator::Evaluator::Evaluate(tree.get(), &world.target, radix);
    // The second target has none of the names, so nothing found on the first may be relied on
    // here.
    ExpressionEvaluator::Evaluator::Evaluate(tree.get(), &world.other, 0);
    ExpressionEvaluator::Evaluator::Evaluate(tree.get(), &world.target, 0);
    return 0;
}
