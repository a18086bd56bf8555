// In-process call round trips between two instances through the transport.
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_resource.h"
#include "outside/hobframework/hob_vantor.h"

#include "bench/vantor/bench_sc_main.h"

#include <benchmark/benchmark.h>

using namespace vantor::r0main;

namespace {

// The first parameter is the object pointer of the delegate. It is registered as nullptr below, so
// it must not be used.
VantorErrorCode readWord(void*, const ResourceInfo& info, ResourceReadResult& r)
{
    // The resource id serves as the value, one word for a 64-bit register. It is appended, so data
    // already in the result stays.
    r.data.push_back(info.rscId);
    return E_ok;
}

struct Pair
{
    // Both instances are given the hub's address, so it is declared first and destroyed last.
    hob::vantor_transport hub;
    VantorInstance a{&hub, "component.a"};
    VantorInstance b{&hub, "component.b"};
    std::vector<uint64_t> ids;
    explicit Pair(int resources)
    {
        VantorInstanceResource& s = *b.getBuilder()->getResourceService();
        s.beginResourceGroup("Registers", "", 0);
        for (int i = 0; i < resources; ++i) {
            auto& e = s.addResource("", "r" + std::to_string(i), "");
            e.info.bitWidth = 64;
            e.readDelegate = VantorInstanceResource::ReadDelegate(nullptr, &readWord);
            // The loop index is taken as the resource id, which relies on addResource numbering
            // from 0 in call order.
            ids.push_back(uint64_t(i));
        }
    }
};

void BM_GetPropertiesRoundTrip(benchmark::State& state)
{
    Pair p(0);
    for (auto _ : state) {
        VantorValueMap props;
        if (p.a.client().instanceGetProperties(p.b.getInstanceId(), props) != E_ok)
            state.SkipWithError("call failed");
        benchmark::DoNotOptimize(props);
    }
}
BENCHMARK(BM_GetPropertiesRoundTrip);

void BM_ResourceRead(benchmark::State& state)
{
    Pair p(int(state.range(0)));
    for (auto _ : state) {
        VantorCallContext ctx;
        // The parameters, with the whole id list, are built in each pass and so are timed too.
        VantorValueMap params;
        params["rscIds"] = VantorValue(p.ids);
        if (p.a.client().call(ctx, p.b.getInstanceId(), "resource_read", params) != E_ok)
            state.SkipWithError("call failed");
        benchmark::DoNotOptimize(ctx.result.cur());
    }
    // Items are resources and not calls: one call for 1000 ids counts as 1000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResourceRead)->Arg(1)->Arg(1000);

} // namespace
