// Seeded random traffic where the device behind the slave, in the middle of accesses, changes
// regions and storage, grants and revokes, resets, changes the bus map and issues accesses of
// its own through the same master: nothing may crash or touch freed memory (the sanitizers
// watch), and memory that no region change touched keeps what was written.
#include "endpoint_test_support.h"

#include "bus/master/random_context_transaction_generator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Reentrancy, DeviceCallbacksReshapeTheSlaveMidAccess)
{
    std::mt19937_64 rng(777);
    bus_test::MasterAndSlave bench(0, 3);
    bench.makeMemory(0, 0x8000);
    bench.slave->setAccess(0x8000, 0x10000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    // A stable region no callback touches, to check data survives everything else.
    const uint64_t stable = 0x10000;
    bench.slave->setAccess(stable, stable + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    std::vector<uint8_t> provided(0x4000, 0x3C);
    pv::TransactionGenerator* g = bench.generator();
    pv::TransactionGenerator* nested = bench.generator();
    std::unique_ptr<pv::RandomContextTransactionGenerator> direct(bench.control.createRandomContextTransactionGenerator());
    direct->enableDirectAccess();
    // One beat at a time in the short form, as a core's loads and stores come.
    std::unique_ptr<pv::RandomContextTransactionGenerator> oneBeat(bench.control.createRandomContextTransactionGenerator());
    bus_test::RangeObserver observer;
    g->setBusMasterObserver(&observer);
    mn::Signal resetLine;
    resetLine.connect(bench.slave->findPort("reset"));

    int depth = 0;
    bench.device.hook = [&](uint64_t, bool) {
        if (depth > 2)
            return;
        ++depth;
        const uint64_t lo = rng() % 0x8000;
        const uint64_t hi = lo + 1 + rng() % 0x1800;
        switch (rng() % 9) {
        case 0: bench.slave->setAccess(lo, hi, pv::ACCESSTYPE_READ, static_cast<pv::accessMode>(rng() % 4)); break;
        case 1: bench.slave->setAccess(lo, hi, pv::ACCESSTYPE_WRITE, static_cast<pv::accessMode>(rng() % 4)); break;
        case 2: {
            const uint64_t at = rng() % 0x4000;
            const uint64_t top = at + 1 + rng() % (0x4000 - at);
            bench.slave->provideStorage(at, top, provided.data(), pv::StorageProvision::ReadWrite, 0, 0);
            break;
        }
        case 3: bench.slave->pvbus_s.busMapChanged(lo, hi - lo); break;
        case 4: resetLine.setValue(mn::Signal::State(0)); break;
        case 5: bench.control.reset(); break;
        case 6: bench.device.port.revokePrefetch(nullptr, mn::range_t<uint64_t>{lo, hi}); break;
        case 7: {
            uint32_t v = 0;
            nested->read32(rng() % 0x10000 & ~uint64_t(3), &v);
            break;
        }
        default: {
            const uint32_t v = static_cast<uint32_t>(rng());
            nested->write32(rng() % 0x10000 & ~uint64_t(3), &v);
            break;
        }
        }
        --depth;
    };

    std::vector<uint8_t> shadow(0x1000, 0);
    uint8_t buffer[64];
    for (int step = 0; step < 1500; ++step) {
        const int32_t log2 = static_cast<int32_t>(rng() % 4);
        // 0: beats through the transaction generator, 1: a context with direct access on, 2: one
        // beat in the short form.
        const int form = static_cast<int>(rng() % 3);
        const uint32_t beats = form == 2 ? 1 : 1 + static_cast<uint32_t>(rng() % 4);
        const bool toStable = rng() % 5 == 0;
        uint64_t address = toStable ? stable + rng() % 0x1000 : rng() % 0x10000;
        const uint64_t length = uint64_t(beats) << log2;
        if (toStable && address + length > stable + 0x1000)
            address = stable + 0x1000 - length;
        for (uint64_t i = 0; i < length; ++i)
            buffer[i] = static_cast<uint8_t>(rng());
        const bool isRead = rng() & 1;
        bool ok;
        if (form == 0) {
            ok = isRead ? g->readBeats(address, buffer, log2, beats, false, nullptr)
                        : g->writeBeats(address, buffer, log2, beats, false, nullptr);
        } else if (form == 2) {
            const pv::MemoryAttributes a;
            ok = (isRead ? oneBeat->readBeat(&a, address, buffer, static_cast<uint32_t>(log2))
                         : oneBeat->writeBeat(&a, address, buffer, static_cast<uint32_t>(log2))) == pv::Tx_Result::OK;
        } else {
            pv::transaction_context_t context;
            context.log2BeatSize = log2;
            context.beats = beats;
            context.data = buffer;
            pv::MemoryAttributes a;
            pv::access_head_t head;
            ok = (isRead ? direct->read(&a, &head, address, &context) : direct->write(&a, &head, address, &context)) ==
                 pv::Tx_Result::OK;
        }
        if (toStable) {
            const uint64_t offset = address - stable;
            if (isRead && ok)
                ASSERT_EQ(0, std::memcmp(buffer, &shadow[offset], length)) << "step " << step;
            else if (!isRead && ok)
                std::memcpy(&shadow[offset], buffer, length);
        }
    }
    g->setBusMasterObserver(nullptr);
}

} // namespace
