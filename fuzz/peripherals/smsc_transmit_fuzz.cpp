// The 91C111 controller's transmit path as a guest drives it: each record of the input is one
// register access in the selected bank's window (offset, width 1, 2 or 4, value), a frame
// arriving from the wire, or a reset. Whatever the guest writes into a packet's status word, byte
// count, control byte and pointer, every frame that reaches the wire lies inside one packet of
// the controller's memory (its bytes are read to the last one, so a read past it is caught) and
// is no longer than a packet can hold.
#include "smsc_fuzz_rig.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Peer
{
    VirtualEthernet eth;
    uint64_t sent = 0;
    uint32_t checksum = 0;
    Peer() { eth.sendToSlave.bindBehaviour<&Peer::frame>(this); }
    void frame(EthernetFrame* f)
    {
        if (f->length < 0 || f->length > 2048)
            std::abort();
        for (int32_t i = 0; i < f->length; ++i)
            checksum = checksum * 31 + f->data[i];
        ++sent;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peer peer;
    const smsc_fuzz::Run run = smsc_fuzz::startRun(peer.eth);
    SMSCcore& core = run.core;
    const uint32_t widths[4] = {1, 2, 4, 2};
    for (size_t at = 0; at + 6 <= size; at += 6) {
        const uint8_t op = data[at];
        uint32_t value;
        std::memcpy(&value, data + at + 2, 4);
        const uint32_t offset = data[at + 1] & 15;
        switch (op >> 5) {
        case 0:
        case 1:
        case 2:
        case 3:
            core.busWrite(offset, value, widths[op & 3]);
            break;
        case 4:
        case 5: {
            uint32_t v = 0;
            core.busRead(offset, widths[op & 3], v);
            break;
        }
        case 6: {
            // A frame from the wire, so that reception and transmission share the memory.
            std::vector<uint8_t> frame(64 + (value & 0x7FF), uint8_t(value >> 16));
            EthernetFrame f(frame.data(), int32_t(frame.size()));
            peer.eth.sendToMaster(&f);
            break;
        }
        default:
            smsc_fuzz::resetFreesEveryPage(run);
            break;
        }
    }
    smsc_fuzz::resetFreesEveryPage(run);
    return 0;
}
