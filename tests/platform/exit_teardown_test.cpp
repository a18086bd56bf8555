// Which parts of the platform the simulator leaves to the process's exit: the processor-model
// library's types are known by the names of their type records, which only the library holds;
// the interconnect's cache by the type its factory names, without the cache engine's headers.
#include "cache/interconnect/lattice_factory.h"
#include "framework/component/component_base.h"
#include "gen/platform/processor_model_loader.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace Dorn_Kestr_Plxv8R_NMS {
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase& component);
}

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

TEST(ExitTeardown, TheModelLibrarysDistributorIsLeftToTheExitItsCoresAreNot)
{
    simtest::setUpKernel();
    const struct
    {
        const char* model;
        bool leftToTheExit;
    } cases[] = {{"GIC_IRI_Filter", true}, {"QEL_Plxv8-R_MP", false}, {"DebugROM", false}};
    for (const auto& c : cases) {
        mn::ComponentFactory* f = getProcessorModelFactory(c.model);
        std::unique_ptr<mn::ComponentBase> component(f->instantiate("m", hob::hob_get_simulation_context(), {}));
        f->release();
        ASSERT_NE(component, nullptr) << c.model;
        EXPECT_EQ(Dorn_Kestr_Plxv8R_DestroysOnlyMemory(*component), c.leftToTheExit) << c.model;
    }
}

TEST(ExitTeardown, TheInterconnectsCacheIsLeftToTheExit)
{
    simtest::setUpKernel();
    mn::ComponentFactory* f = LatticeInterconnect_GetFactory();
    std::unique_ptr<mn::ComponentBase> cache(f->instantiate("ic", hob::hob_get_simulation_context(), {}));
    f->release();
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(Dorn_Kestr_Plxv8R_DestroysOnlyMemory(*cache));
}

} // namespace
