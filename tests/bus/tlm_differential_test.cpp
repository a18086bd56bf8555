// Seeded random traffic through a bus master into a bus slave, and the same traffic into a
// SystemC TLM-2.0 memory target written apart from the slave with the same region rules: every
// result, every byte read and the final memory and device images must agree. Accesses of 1 to 64
// bytes, single and multi-beat, misaligned and across page ends, with direct memory off (plain
// generator) and on (granted host pointers through the channel caches).
#include "endpoint_test_support.h"
#include "tlm_reference_memory.h"

#include "bus/master/random_context_transaction_generator.h"

#include <gtest/gtest.h>
#include <tlm_utils/simple_initiator_socket.h>

#include <random>
#include <vector>

__attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

constexpr uint64_t kSize = 0x10000;

struct Initiator : sc_core::sc_module
{
    tlm_utils::simple_initiator_socket<Initiator> socket;
    explicit Initiator(sc_core::sc_module_name n) : sc_module(n), socket("socket") {}
};

// The reference's side of one access, as the master issues it: with direct memory, a granted
// pointer serves whatever lies inside its range; the plain generator refuses a page crossing,
// the direct-memory generator carries the access out page by page.
struct Reference
{
    Reference() : initiator("initiator"), memory("memory", kSize)
    {
        initiator.socket.bind(memory.socket);
        sc_core::sc_start(sc_core::SC_ZERO_TIME);
    }

    bool transport(bool isRead, uint64_t address, uint8_t* data, uint64_t length)
    {
        if (direct) {
            tlm::tlm_generic_payload probe;
            probe.set_command(isRead ? tlm::TLM_READ_COMMAND : tlm::TLM_WRITE_COMMAND);
            probe.set_address(address);
            tlm::tlm_dmi dmi;
            if (initiator.socket->get_direct_mem_ptr(probe, dmi) && address + length - 1 <= dmi.get_end_address()) {
                uint8_t* host = dmi.get_dmi_ptr() + (address - dmi.get_start_address());
                if (isRead)
                    std::memcpy(data, host, length);
                else
                    std::memcpy(host, data, length);
                return true;
            }
        }
        tlm::tlm_generic_payload p;
        p.set_command(isRead ? tlm::TLM_READ_COMMAND : tlm::TLM_WRITE_COMMAND);
        p.set_address(address);
        p.set_data_ptr(data);
        p.set_data_length(static_cast<unsigned>(length));
        p.set_streaming_width(static_cast<unsigned>(length));
        sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
        initiator.socket->b_transport(p, delay);
        return p.is_response_ok();
    }

    bool access(bool isRead, uint64_t address, uint8_t* data, uint64_t length, uint64_t beatBytes)
    {
        memory.beatBytes = beatBytes;
        if (!direct || (address & 0xFFF) + length <= 0x1000)
            return transport(isRead, address, data, length);
        // Across a page, beats that do not start on their size are carried out as bytes.
        if ((address & (beatBytes - 1)) != 0)
            memory.beatBytes = 1;
        bool ok = true;
        for (uint64_t done = 0; done < length;) {
            const uint64_t room = 0x1000 - ((address + done) & 0xFFF);
            const uint64_t piece = length - done < room ? length - done : room;
            ok = transport(isRead, address + done, data + done, piece) && ok;
            done += piece;
        }
        return ok;
    }

    Initiator initiator;
    tlm_reference::Memory memory;
    bool direct = false;
};

struct Region
{
    uint64_t lo, hi; // inclusive
    bool read, write;
    pv::accessMode mode;
};

void differentialRun(bool direct, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Reference ref;
    ref.direct = direct;
    bus_test::MasterAndSlave bench(0, 6);
    bench.device.bytes.assign(kSize + 64, 0);

    const uint32_t fillA = static_cast<uint32_t>(rng()), fillB = static_cast<uint32_t>(rng());
    bench.slave->setFillPattern(fillA, fillB);
    ref.memory.setFill(fillA, fillB);
    // Mostly memory, with regions of every mode, boundaries at every alignment.
    std::vector<Region> regions{{0, kSize - 1, true, true, pv::ACCESSMODE_MEMORY}};
    for (int i = 0; i < 24; ++i) {
        const uint64_t lo = rng() % kSize;
        const uint64_t length = 1 + (rng() % 4 == 0 ? rng() % 0x2000 : rng() % 0x100);
        const uint64_t hi = lo + length - 1 < kSize ? lo + length - 1 : kSize - 1;
        const pv::accessMode modes[] = {pv::ACCESSMODE_DEVICE, pv::ACCESSMODE_ABORT, pv::ACCESSMODE_IGNORE,
                                        pv::ACCESSMODE_MEMORY};
        const int pick = static_cast<int>(rng() % 3);
        regions.push_back({lo, hi, pick != 1, pick != 2, modes[rng() % 4]});
    }
    for (const Region& r : regions) {
        const pv::accessType type = r.read && r.write ? pv::ACCESSTYPE_READ_WRITE
                                    : r.read          ? pv::ACCESSTYPE_READ
                                                      : pv::ACCESSTYPE_WRITE;
        bench.slave->setAccess(r.lo, r.hi + 1, type, r.mode);
        ref.memory.setModes(r.lo, r.hi, r.read, r.write, static_cast<tlm_reference::Mode>(r.mode));
    }
    // Device regions: the same device behind both.
    std::vector<uint8_t>& deviceBytes = bench.device.bytes;
    for (uint64_t a = 0; a < kSize; ++a)
        deviceBytes[a] = ref.memory.deviceBytes[a] = static_cast<uint8_t>(rng());

    pv::TransactionGenerator* plain = bench.generator();
    std::unique_ptr<pv::RandomContextTransactionGenerator> granted(
        bench.control.createRandomContextTransactionGenerator());
    if (direct)
        granted->enableDirectAccess();

    uint8_t ours[64], theirs[64], responses[64];
    for (int step = 0; step < 20000; ++step) {
        const bool isRead = rng() & 1;
        const int32_t log2 = static_cast<int32_t>(rng() % 7);
        const uint32_t beats = 1 + static_cast<uint32_t>(rng() % (64u >> log2));
        const uint64_t length = uint64_t(beats) << log2;
        uint64_t address = rng() % (kSize - 64);
        if (rng() % 4 == 0) // near a page end, often across it
            address = (address | 0xFFF) - (rng() % 64);
        if (address + length > kSize)
            address = kSize - length;
        for (uint64_t i = 0; i < length; ++i)
            ours[i] = theirs[i] = static_cast<uint8_t>(rng());

        bool ok;
        if (direct) {
            pv::transaction_context_t context;
            context.log2BeatSize = log2;
            context.beats = beats;
            context.data = ours;
            context.response = responses;
            pv::MemoryAttributes a;
            pv::access_head_t head;
            ok = (isRead ? granted->read(&a, &head, address, &context) : granted->write(&a, &head, address, &context)) ==
                 pv::Tx_Result::OK;
        } else if (beats == 1) {
            ok = isRead ? plain->read(address, log2, ours, false, responses)
                        : plain->write(address, log2, ours, false, responses);
        } else {
            ok = isRead ? plain->readBeats(address, ours, log2, beats, false, responses)
                        : plain->writeBeats(address, ours, log2, beats, false, responses);
        }
        const bool expected = ref.access(isRead, address, theirs, length, uint64_t(1) << log2);
        ASSERT_EQ(ok, expected) << "step " << step << (isRead ? " read " : " write ") << std::hex << address
                                << " length " << std::dec << length;
        // Refused beats move nothing, so a failed read agrees byte for byte too.
        if (isRead) {
            ASSERT_EQ(0, std::memcmp(ours, theirs, length)) << "step " << step << " at " << std::hex << address;
        }
    }

    if (direct) {
        // Some accesses really were served through granted pointers.
        size_t granted = 0;
        for (auto& entry : bench.master->channelMaster().readMap.addressMapFor(pv::MemoryAttributes()).channels)
            granted += entry.second->directStorage[0] != 0;
        EXPECT_GT(granted, 0u);
    }
    // The images: what reads of memory regions show, and what the device holds.
    for (uint64_t a = 0; a < kSize; ++a) {
        const bool memoryByte = ref.memory.readMode[a] == tlm_reference::MemoryMode ||
                                ref.memory.writeMode[a] == tlm_reference::MemoryMode;
        if (memoryByte) {
            pv::MemoryPage* page = bench.slave->findPage(a);
            const uint8_t mine = page != nullptr ? *page->readSourceAt(a & 0xFFF)
                                                 : bench.slave->fillStorage()[a & 0xFFF];
            ASSERT_EQ(mine, ref.memory.bytes[a]) << "memory image at " << std::hex << a;
        }
        ASSERT_EQ(deviceBytes[a], ref.memory.deviceBytes[a]) << "device image at " << std::hex << a;
    }
}

TEST(TlmDifferential, RandomTrafficWithoutDirectMemory) { differentialRun(false, 24); }

TEST(TlmDifferential, RandomTrafficWithDirectMemory) { differentialRun(true, 2424); }

} // namespace
