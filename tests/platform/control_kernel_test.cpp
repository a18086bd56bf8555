// A tree of generated components under the export layer on a real SystemC kernel: created after
// the command line, configured depth first, initialised and reset in declaration order, run, and
// terminated and destroyed at the end.
#include "test_composites.h"

#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace platformtest;

TEST(GeneratedComponentKernel, TreeLivesThroughTheExportLayer)
{
    visits().clear();
    simtest::setUpKernel();
    auto* factory = new ComponentFactoryClass<Outer>();
    hob::hob_evs_base* base = new hob::hob_evs_base("sys.outer", factory);
    std::vector<std::string> args = {"sim", "-C", "rec.verbose=3", "-C", "vis.trap_key=0x30"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    hob::hob_parse_and_configure(static_cast<int>(argv.size()), argv.data(), "", false);
    ASSERT_EQ(hob::hob_get_error_count(), 0u);
    base->before_end_of_elaboration();
    base->start_of_simulation();
    // Time runs until a kernel process stops it; the layer keeps the kernel waiting otherwise.
    simtest::spawnThread([] {
        sc_core::wait(10, sc_core::SC_NS);
        sc_core::sc_stop();
    });
    sc_core::sc_start();
    EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(10, sc_core::SC_NS));
    EXPECT_EQ(visits(), (std::vector<std::string>{"init outer", "init outer.inner", "reset outer", "reset outer.inner"}));
    visits().clear();
    base->end_of_simulation();
    EXPECT_EQ(visits(), (std::vector<std::string>{"terminate outer.inner", "terminate outer"}));
    delete base; // releases the factory and deletes the tree (LeakSanitizer checks both)
}

} // namespace
