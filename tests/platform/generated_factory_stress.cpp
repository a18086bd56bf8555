// The generated types' factories built on several threads at once, each its own factory object
// over records shared by the process, and the processor-model library they load on first use.
// No SystemC kernel, so the ThreadSanitizer build runs it too.
#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// The SystemC library asks for sc_main; this test never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

struct Releaser
{
    void operator()(mn::ComponentFactory* f) const { f->release(); }
};
using Factory = std::unique_ptr<mn::ComponentFactory, Releaser>;

// Factory objects are used by one thread each, but the records behind them are process-wide:
// threads that build lists of every type at once must agree.
TEST(GeneratedFactoryStress, ConcurrentFirstUseOfTheRecords)
{
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    std::vector<std::vector<const void*>> seen(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (go.load() == 0) {
            }
            for (int round = 0; round < 20; ++round)
                for (const NamedFactory* f = generatedFactories(); f->type; ++f) {
                    Factory factory(f->getFactory());
                    for (int i = 0; i < factory->getEntryCount(); ++i) {
                        const mn::FactoryEntry* e = factory->getEntry(static_cast<uint32_t>(i));
                        if (round == 0)
                            seen[t].push_back(e->parameterInfos);
                    }
                }
        });
    }
    go.store(1);
    for (auto& th : threads)
        th.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}

} // namespace
