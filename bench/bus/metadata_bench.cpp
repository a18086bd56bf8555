// Memory tags and memory encryption per access: a 64-byte tagged read through a metadata
// controller beside the same read untagged (goal: at most 1.5 times), and a read in its page
// owner's context through the protection engine beside the same read with the engine disabled
// (goal: at most 1.2 times). Each path ends at a real bus slave's memory.
#include "bus/bus_port.h"
#include "bus/metadata/metadata_controller.h"
#include "bus/metadata/metadata_op.h"
#include "bus/protection/memory_protection_engine.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "framework/component/component.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The simulation the platform gives its components, with its scheduler: the controller and the
// protection engine ask for it when they are made.
mn::SimulationContext* context()
{
    static bool ready = false;
    if (!ready) {
        hob::hob_initialize("bench", hob::hob_simcontroller::instance());
        ready = true;
    }
    return hob::hob_get_simulation_context();
}

struct Owner : mn::Component
{
    Owner() : mn::Component("top", context()) {}
};

// master -> component -> memory.
struct Path
{
    Owner owner;
    mn::Component* middle = nullptr;
    pv::pvbusmaster_t master;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;

    Path(mn::ComponentFactory* factory, const mn::Params& params)
    {
        middle = static_cast<mn::Component*>(factory->instantiate("top:dut", context(), params));
        factory->release();
        owner.addChild(middle);
        master.initDefault(0, "m", &owner, nullptr);
        memory.reset(new pv::BusSlave("top:mem", context(), 0, 6, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        master.connect(middle->findPort("pvbus_s"));
        middle->findPort("pvbus_m")->connect(memory->findPort("pvbus_s"));
    }
    ~Path() { memory.reset(); }

    pv::Tx_Result read(uint64_t address, const pv::MemoryAttributes& a, uint8_t* data,
                       pv::MetaData::MetaDataOpInterface* op = nullptr)
    {
        pv::transaction_context_t c;
        c.data = data;
        c.beats = 1;
        c.log2BeatSize = 6;
        c.metaDataOp = op;
        pv::access_head_t head;
        return master.read(&a, &head, address, &c);
    }
};

using Element = pv::MetaData::MetaDataElement_t;
using GetOp = pv::MetaData::details::GetMetaDataOp_t<Element, 0, 0>;

void metadataRead(benchmark::State& state, bool tagged)
{
    Path path(pv::MetaData::MetaDataController_GetFactory(), {{"is_enabled", "true"}});
    pv::MemoryAttributes a;
    a.setAddressSpaceCode(1);
    if (tagged)
        a.flags |= pv::MetaData::kTaggedAccess;
    uint8_t data[64];
    uint8_t tags[4];
    Element element(tags);
    GetOp get(element);
    pv::MetaData::MetaDataMultipleOp_t<GetOp&> op(get);
    uint64_t address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(path.read(0x10000 + address, a, data, tagged ? &op : nullptr));
        address = (address + 64) & 0xFFF;
    }
}

void BM_MetaDataControllerUntaggedRead64(benchmark::State& state) { metadataRead(state, false); }
void BM_MetaDataControllerTaggedRead64(benchmark::State& state) { metadataRead(state, true); }

void engineRead(benchmark::State& state, bool enabled)
{
    Path path(pv::PVMemoryProtectionEngine_GetFactory(), {{"enable", enabled ? "true" : "false"}});
    pv::MemoryAttributes a;
    a.setAddressSpaceCode(1);
    uint8_t data[64];
    path.read(0x10000, a, data); // claims the page for this context
    uint64_t address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(path.read(0x10000 + address, a, data));
        address = (address + 64) & 0xFFF;
    }
}

void BM_ProtectionEngineOwnerRead64(benchmark::State& state) { engineRead(state, true); }
void BM_ProtectionEngineDisabledRead64(benchmark::State& state) { engineRead(state, false); }

} // namespace

BENCHMARK(BM_MetaDataControllerUntaggedRead64);
BENCHMARK(BM_MetaDataControllerTaggedRead64);
BENCHMARK(BM_ProtectionEngineOwnerRead64);
BENCHMARK(BM_ProtectionEngineDisabledRead64);

// The SystemC library owns main.
extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
