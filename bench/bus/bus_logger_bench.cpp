// The bus logger on a 4-byte read from a memory slave: beside the same read without a logger,
// with a logger nobody listens to (it then stays off the access path), and with a plug-in's
// callback on the completed-read source, or on the start and completion sources.
#include "bus/mapper/bus_logger.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"

#include <benchmark/benchmark.h>

#include <memory>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

struct World
{
    explicit World(bool logged)
        : slave(new pv::BusSlave("bench.mem", nullptr, 0, 6, 0, 0)),
          master(new pv::BusMasterImpl("bench.cpu[0].pvbusmaster", nullptr))
    {
        if (logged) {
            logger.reset(new pv::PVBusLogger("bench.logger", nullptr, mn::Params()));
            master->pvbus_m.connect(logger->findPort("pvbus_s"));
            logger->findPort("pvbus_m")->connect(slave->findPort("pvbus_s"));
        } else {
            master->pvbus_m.connect(slave->findPort("pvbus_s"));
        }
        control.connect(master->findPort("control"));
        slave->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        generator.reset(control.createTransactionGenerator());
    }
    ~World()
    {
        generator.reset();
        master.reset();
        logger.reset();
        slave.reset();
    }
    // A plug-in's no-op callback on every field of the source.
    Xolt::v1::EventClass* listen(const char* name)
    {
        Xolt::v1::TraceSource* s = logger->getTraceRegistry().GetTraceSourceByName(name);
        Xolt::v1::EventClass* c = s->CreateEventClass((1u << s->GetNumFields()) - 1);
        c->RegisterCallback(&World::ignore, this);
        return c;
    }
    static void ignore(void* self, const Xolt::v1::EventClass*, const uint8_t* record)
    {
        benchmark::DoNotOptimize(record);
    }

    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    std::unique_ptr<pv::PVBusLogger> logger;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::TransactionGenerator> generator;
};

// Word reads within one page, so that every read reuses the generator's kept channel.
void readLoop(benchmark::State& state, World& w)
{
    uint32_t data = 0;
    uint64_t a = 0;
    for (auto _ : state) {
        w.generator->read32(a & 0xFFC, &data);
        a += 4;
        benchmark::DoNotOptimize(data);
    }
}

void BM_Unlogged4(benchmark::State& state)
{
    World w(false);
    readLoop(state, w);
}
BENCHMARK(BM_Unlogged4);

void BM_LoggerWithoutListener4(benchmark::State& state)
{
    World w(true);
    readLoop(state, w);
}
BENCHMARK(BM_LoggerWithoutListener4);

void BM_LoggedCompletion4(benchmark::State& state)
{
    World w(true);
    Xolt::v1::EventClass* c = w.listen("READ_ACCESS");
    readLoop(state, w);
    c->UnregisterCallback(&World::ignore, &w);
}
BENCHMARK(BM_LoggedCompletion4);

void BM_LoggedStartAndCompletion4(benchmark::State& state)
{
    World w(true);
    Xolt::v1::EventClass* start = w.listen("READ_ACCESS_START");
    Xolt::v1::EventClass* done = w.listen("READ_ACCESS");
    readLoop(state, w);
    done->UnregisterCallback(&World::ignore, &w);
    start->UnregisterCallback(&World::ignore, &w);
}
BENCHMARK(BM_LoggedStartAndCompletion4);

} // namespace

BENCHMARK_MAIN();
