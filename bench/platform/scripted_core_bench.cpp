// A scripted core's write and read loop to memory behind the bus fabric (core, master adapter,
// bus master, channel, bus slave, device) beside a TLM-2.0 b_transport chain of the same hop
// count. The kernel runs once per process, so the script is one run of many accesses.
#include "bus/pvbusslave.h"
#include "framework/component/component.h"
#include "gen/platform/processor_model_loader.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <benchmark/benchmark.h>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

// Defined for the SystemC library, which expects this symbol. The program enters through the main
// of BENCHMARK_MAIN, and the benchmark below calls sc_start itself.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

constexpr int kPairs = 200000; // write32 + expect32 pairs

// The device at the far end of the bus: the slave port hands its transactions to this object's
// read and write. Addresses wrap at 4 KiB; the script uses offsets 0x100 to 0x1fc only.
struct Memory : mn::Component, pv::pvbusslave_t::device_if
{
    explicit Memory(mn::SimulationContext* context) : mn::Component("ram", context)
    {
        publishPort("pvbus_s", &port);
        port.init(context, 0, "pvbus_s", sizeof bytes, this, this, false, pv::slave_config_t(), nullptr);
    }
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override
    {
        std::memcpy(tx.getData(), bytes + tx.address % sizeof bytes, tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override
    {
        std::memcpy(bytes + tx.address % sizeof bytes, tx.getData(), tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    // Debug accesses use the same array as ordinary ones, so both see the same contents.
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
    uint8_t bytes[0x1000] = {};
    pv::pvbusslave_t port;
};

// Writes the script, connects a scripted cluster to Memory, then times the simulation alone; setup
// and script writing stay outside the measured time.
void BM_ScriptedCoreMemoryLoop(benchmark::State& state)
{
    std::string path = "/tmp/kt_bench_core_script.txt";
    {
        // The enclosing block ends the stream's life, so the script is flushed and closed before
        // the cluster is given its path.
        std::ofstream s(path);
        s << "core 0\n";
        // Addresses go round 64 words while the value keeps growing, all in hex: i = 65 writes
        // 0x41 to 0x104 and expects it back, where i = 1 had left 1.
        for (int i = 0; i < kPairs; ++i)
            s << "write32 0x" << std::hex << (0x100 + 4 * (i % 64)) << " 0x" << i << "\nexpect32 0x"
              << (0x100 + 4 * (i % 64)) << " 0x" << i << std::dec << "\n";
        s << "halt\n";
    }
    simtest::setUpKernel();
    mn::SimulationContext* context = hob::hob_get_simulation_context();
    // Declared before cluster and so destroyed after it: the port outlives the master connected to
    // it.
    Memory memory(context);
    mn::ComponentFactory* f = Dorn_Kestr_Plxv8R_NMS::getProcessorModelFactory("QEL_Plxv8-R_MP");
    std::unique_ptr<mn::ComponentBase> cluster(
        f->instantiate("cluster0", context, {{"script_file", path}, {"ticks_per_command", "0"}}));
    f->release();
    cluster->findPort("pvbus_m0")->connect(memory.findPort("pvbus_s"));
    mn::MNControlProtocol control;
    // A quit over the control protocol becomes sc_stop, which makes sc_start return and ends the
    // timed run.
    struct Quit
    {
        void quit() { sc_core::sc_stop(); }
    } quit;
    control.quit.bindBehaviour(&quit, &Quit::quit);
    control.connect(cluster->findPort("$control"));
    control.init();
    control.reset(0);
    // Runs once, by Iterations(1): the kernel cannot be started again after sc_stop.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sc_core::sc_start();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(d.count());
    }
    // Each pair is one write and one read, so 400000 accesses.
    state.SetItemsProcessed(2 * kPairs);
    std::remove(path.c_str());
}
BENCHMARK(BM_ScriptedCoreMemoryLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Initiator -> two pass-through hops -> memory, blocking transport.
struct Hop : sc_core::sc_module
{
    tlm_utils::simple_target_socket<Hop> in;
    tlm_utils::simple_initiator_socket<Hop> out;
    explicit Hop(sc_core::sc_module_name n) : sc_core::sc_module(n) { in.register_b_transport(this, &Hop::bt); }
    // Hands on the same payload and time by reference: nothing is copied, no delay is added, and
    // the response returns in the same object.
    void bt(tlm::tlm_generic_payload& p, sc_core::sc_time& t) { out->b_transport(p, t); }
};
struct Ram : sc_core::sc_module
{
    tlm_utils::simple_target_socket<Ram> in;
    uint8_t bytes[0x1000] = {};
    explicit Ram(sc_core::sc_module_name n) : sc_core::sc_module(n) { in.register_b_transport(this, &Ram::bt); }
    void bt(tlm::tlm_generic_payload& p, sc_core::sc_time&)
    {
        uint8_t* at = bytes + p.get_address() % sizeof bytes;
        if (p.is_write())
            std::memcpy(at, p.get_data_ptr(), p.get_data_length());
        else
            std::memcpy(p.get_data_ptr(), at, p.get_data_length());
        p.set_response_status(tlm::TLM_OK_RESPONSE);
    }
};
// Only a socket to call through. The benchmark calls it from outside any SystemC process, which
// works because no hop waits.
struct Initiator : sc_core::sc_module
{
    tlm_utils::simple_initiator_socket<Initiator> out;
    explicit Initiator(sc_core::sc_module_name n) : sc_core::sc_module(n) {}
};

// Made before main: modules cannot join once the other benchmark has run the kernel.
Initiator* initiator = new Initiator("tlm_initiator");
Hop* hopA = new Hop("tlm_hop_a");
Hop* hopB = new Hop("tlm_hop_b");
Ram* ram = new Ram("tlm_ram");
// A constant only so that its initialiser runs before main. Within one source file initialisation
// follows the order of definition, so the four modules exist by then.
const bool bound = [] {
    initiator->out.bind(hopA->in);
    hopA->out.bind(hopB->in);
    hopB->out.bind(ram->in);
    return true;
}();

void BM_TlmChainSameHops(benchmark::State& state)
{
    uint32_t value = 0;
    tlm::tlm_generic_payload p;
    sc_core::sc_time t = sc_core::SC_ZERO_TIME;
    uint64_t i = 0;
    for (auto _ : state) {
        // The address uses i before the increment and the value uses it after: the first pass
        // writes 1 to 0x100, the 65th writes 65 there, so a stale word would show.
        const uint64_t address = 0x100 + 4 * (i++ % 64);
        value = static_cast<uint32_t>(i);
        p.set_command(tlm::TLM_WRITE_COMMAND);
        p.set_address(address);
        p.set_data_ptr(reinterpret_cast<unsigned char*>(&value));
        p.set_data_length(4);
        initiator->out->b_transport(p, t);
        uint32_t back = 0;
        // Address and length stay as the write set them; only the command and the data pointer
        // change.
        p.set_command(tlm::TLM_READ_COMMAND);
        p.set_data_ptr(reinterpret_cast<unsigned char*>(&back));
        initiator->out->b_transport(p, t);
        if (back != value)
            state.SkipWithError("read back a different value");
    }
    state.SetItemsProcessed(2 * state.iterations());
}
// Keep this registered after the kernel benchmark: they run in that order, and the socket bindings
// are resolved only when sc_start elaborates the design.
BENCHMARK(BM_TlmChainSameHops);

} // namespace

BENCHMARK_MAIN();
