// The trace plug-in over the interconnect's own architectural messages: a dirty non-secure line met
// by a secure allocation of the same address prints the warning its description lays out.
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/cache_debug_adapter.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "plugins/trace/pimbrel.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t kLine = 64;

// The simulation as the loader shows it to plug-ins: one component, the interconnect.
class OneComponent : public Xolt::v1::SystemTraceInterface
{
public:
    explicit OneComponent(rezoza::CAInterface* component) : component_(component) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (ifName == nullptr || std::string(ifName) != SystemTraceInterface::IFNAME() || minRev > 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    int32_t GetNumOfTraceComponents() override { return 1; }
    const char* GetComponentTraceName(uint32_t) override { return "top.ic"; }
    void* Reserved() override { return nullptr; }
    rezoza::CAInterface* GetComponentTrace(uint32_t i) override { return i == 0 ? component_ : nullptr; }

private:
    rezoza::CAInterface* component_;
};

TEST(PimbrelOnTheInterconnect, ADirtyLineInTheOtherSecurityStatePrintsItsWarning)
{
    LatticeInterconnect::construction_values_t v;
    v.cache_line_length_in_bytes = kLine;
    LatticeInterconnect::Cache ic("top.ic", "LatticeInterconnect", nullptr, v, 8, 8, mn::Params(),
                                  &LatticeInterconnect::factory_entry());
    pv::BusSlave memory("top.mem", nullptr, 0, 20, 0, 0);
    pv::BusSlaveControl memoryControl;
    memoryControl.connect(memory.findPort("control"));
    memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    ic.findPortIndexed("downstream", 0)->connect(memory.findPort("pvbus_s"));
    pv::PVCacheMaintenance peer;
    peer.connect(ic.findPort("maintenance"));
    ic.run_simulation_reset(0);
    peer.cacheSizeOverride(kLine, 4, 2);
    peer.setLockDown(0x2); // allocations take way 0 only

    char path[] = "/tmp/kt_pimbrel_ic_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    rezoza::ZumoParameterValue_t file{};
    file.parameterID = 0;
    file.dataType = 1;
    rezoza::copyZumoText(file.stringValue, sizeof file.stringValue, path);
    OneComponent system(&ic.debug_adapter());
    auto* instance = static_cast<pimbrel::Pimbrel*>(pimbrel::factory().Instantiate("TRACE.Pimbrel", 1, &file));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->RegisterSimulation(&system), 0u);

    // A dirty, unique, inner-shareable non-secure line at set 1, way 0 (entry 2).
    pv::MemoryAttributes ns;
    ns.flags = 0x1FF | pv::MemoryAttributes::kNonSecure;
    ic.engine().fill_entry(2, true, true, cache::tag_key_for(0x1040, ns.flags, ns.flags, kLine - 1), ns);
    // A secure read of the same address allocates over it.
    uint8_t bytes[kLine] = {};
    pv::bus_access_t access;
    access.operation = ACE::ReadShared;
    access.beatLog2 = 3;
    access.beatCount = kLine / 8;
    access.data = bytes;
    cache::line_piece_t piece{0x1040, &access, {}};
    piece.attributes.flags = 0x1FF;
    cache::request_t r;
    ic.engine().build_request(r, cache::form_read, &piece, 0);
    ic.engine().store_tag_key(r);
    cache::write_back_request_t victim;
    EXPECT_TRUE(ic.engine().allocate_entry(r, victim));
    instance->Release();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    // One component: its path relative to the others is empty, so the line names the event alone.
    // Tag words: valid, unique, dirty (bits 0-2), the line address, iHittable and oHittable (bits 56,
    // 57) and inner shareability (bits 58-59 = 1). The space code sits reversed in bits 61-63 (code
    // bit 0 in bit 63), and the template's list is indexed by those bits read as a number: the
    // non-secure line (bit 63 alone, 4) shows as "sa", the secure one (0) as " s".
    EXPECT_EQ(text.str(), "Warning: ns_s_dirty_hit: At PAddr 0x0000000000001040\n"
                          "Line index 0x00000002 is for UD-sa-0x0000000000001040-ish-iHittable-oHittable\n"
                          "Line index 0x00000002 is for UD- s-0x0000000000001040-ish-iHittable-oHittable\n"
                          "    i.e. same address but different security regimes and one or more are dirty\n"
                          "    This is not an error if different memory is backing the lines,\n"
                          "    but otherwise can cause unpredictable cache incoherency.\n");
}

} // namespace
