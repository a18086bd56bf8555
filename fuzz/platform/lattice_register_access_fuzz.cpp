// Accesses into the interconnect's register file, as any bus master or debugger could make them:
// each record of the input is one access (write or read, offset, width 1 to 8 bytes, one or two
// beats, Secure or Non-secure, inner and outer memory types, value), with the data buffer exactly
// as long as the access, so a byte read or written past it is caught. Performance counters count a
// published source that the input fires between accesses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/transactions.h"
#include "gen/platform/components.h"
#include "tests/simcontrol/kernel_fixture.h"


// The SystemC library asks for sc_main; this target never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

struct Fixture
{
    Fixture()
    {
        // Its clock timer's thread needs a scheduler; the kernel itself never runs.
        simtest::setUpKernel();
        FactoryHold f(LatticeRegisters_GetFactory());
        regs.reset(dynamic_cast<Component_LatticeRegisters*>(
            f->instantiate("regs", hob::hob_get_simulation_context(), mn::Params())));
        const uint64_t quiet = 0;
        regs->parameter_write_func(regs->parameterIdByName("log_enabled"), &quiet);
        regs->defineTraceSources(nullptr);
        regs->control_init();
        bus.connect(regs->findPort("event_bus_s"));
        bus.publishEventSource(3, &source);
    }
    std::unique_ptr<Component_LatticeRegisters> regs;
    EventBus_39 bus;
    mn::EventSource<uint32_t> source{"events"};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    Component_LatticeRegisters& regs = *f.regs;
    regs.control_reset(0);
    f.bus.publishEventSource(3, &f.source);
    const size_t kRecord = 9;
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        const uint8_t* r = data + at;
        const uint8_t kind = r[0];
        const uint64_t offset = uint64_t(r[1]) | uint64_t(r[2]) << 8;
        uint32_t value;
        std::memcpy(&value, r + 3, 4);
        const uint8_t attributesByte = r[7];
        const uint8_t events = r[8];
        for (uint8_t e = 0; e < (events & 7); ++e)
            f.source.fire(e);
        if ((kind & 0xC0) == 0xC0) {
            // A debugger's access.
            if (kind & 1)
                regs.registerWrite(uint32_t(offset), value);
            else
                (void)regs.registerRead(uint32_t(offset));
            continue;
        }
        pv::bus_access_t access;
        access.beatLog2 = (kind >> 1) & 3;
        access.beatCount = (kind & 0x08) ? 2 : 1;
        const size_t bytes = size_t(1) << access.beatLog2;
        std::vector<uint8_t> buffer(bytes * access.beatCount);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(value >> (8 * (i & 3)));
        access.data = buffer.data();
        pv::MemoryAttributes attributes;
        attributes.flags = (attributesByte & 0x77) | ((attributesByte & 0x80) ? pv::MemoryAttributes::kNonSecure : 0);
        if (kind & 1)
            regs.busWrite(pv::WriteTransaction(offset, &access, (kind & 0x10) ? nullptr : &attributes));
        else
            regs.busRead(pv::ReadTransaction(offset, &access, (kind & 0x10) ? nullptr : &attributes));
    }
    return 0;
}
