// Frames of 0 to 65,568 bytes from the host bridge into the 91C111 controller's packet memory:
// each input is a run of frames, a three-byte length before each, the bytes taken from the
// input and padded with zeros. Every frame a packet can hold lands byte-exact with its byte
// count; every longer one is dropped and counted; odd-numbered frames are left in the receive
// FIFO so memory runs full, and a reset frees every page again.
#include "smsc_fuzz_rig.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Peer
{
    VirtualEthernet eth;
    Peer() { eth.sendToSlave.bindBehaviour<&Peer::frame>(this); }
    void frame(EthernetFrame*) {}
};

constexpr uint32_t kLongest = 65568;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peer peer;
    const smsc_fuzz::Run run = smsc_fuzz::startRun(peer.eth);
    SMSC& smsc = run.smsc;
    SMSCcore& core = run.core;
    MMU& mmu = run.mmu;
    std::vector<uint8_t> frame;
    size_t at = 0;
    for (uint32_t index = 0; at + 3 <= size; ++index) {
        const uint32_t length = (data[at] | data[at + 1] << 8 | data[at + 2] << 16) % (kLongest + 1);
        at += 3;
        const size_t take = std::min<size_t>(length, size - at);
        frame.assign(length, 0);
        if (take)
            std::memcpy(frame.data(), data + at, take);
        at += take;

        const uint64_t dropsBefore = smsc.oversizeDrops();
        const uint32_t freeBefore = mmu.freePages();
        const bool wasEmpty = mmu.rxEmpty();
        const bool fits = MMU::fitsPacket(length);
        static const uint8_t none[1] = {};
        EthernetFrame f(length ? frame.data() : none, static_cast<int32_t>(length));
        peer.eth.sendToMaster(&f);
        if (smsc.oversizeDrops() != dropsBefore + (fits ? 0 : 1))
            std::abort();
        if (!fits && mmu.freePages() != freeBefore)
            std::abort();
        if (fits && mmu.freePages() != freeBefore && wasEmpty) {
            // Stored at the head of the receive FIFO: check it where software reads it.
            const uint32_t n = mmu.rxHead();
            const uint32_t byteCount = mmu.packetByte(n, 2) | mmu.packetByte(n, 3) << 8;
            if (byteCount != ((length + 6) & ~1u))
                std::abort();
            for (uint32_t i = 0; i < length; ++i)
                if (mmu.packetByte(n, 4 + i) != frame[i])
                    std::abort();
        }
        if (!(index & 1)) {
            core.writeByte(smscreg::BANK, 2);
            core.writeByte(smscreg::MMU_COMMAND, 4 << 5); // remove and release
        }
    }
    smsc_fuzz::resetFreesEveryPage(run);
    return 0;
}
