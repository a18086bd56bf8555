// The 9P server on a temporary tree, fed guest-shaped descriptor chains. The input is a series of
// records: a byte choosing the buffer split (low 4 bits) and the reply room (high 4 bits), a
// 16-bit length, then that many bytes of request. Every request must be answered within its
// reply buffers (or not at all), and nothing beside the shared directory may change.
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/p9_client.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace {

struct World
{
    hosttree::HostTree tree;
    std::string outside;
    World()
    {
        fill();
        outside = tree.outsideSnapshot();
    }
    // The share as every input first sees it, whatever the last one made of it.
    void fill()
    {
        hosttree::HostTree::removeAll(tree.root);
        ::mkdir(tree.root.c_str(), 0755);
        tree.dir("sub");
        tree.file("sub/file", "some contents");
        tree.file("top", "top file");
        tree.link("up", "/");
        tree.link("escape", "../outside");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    world.fill();
    p9client::Session session(world.tree.root, 0x11000 + 0x8000);
    session.replyAt = 0x11000;
    size_t at = 0;
    // A session of at most 32 requests: longer ones add time, not paths.
    for (int requests = 0; at + 3 <= size && requests < 32; ++requests) {
        uint8_t shape = data[at];
        size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        at += 3;
        p9client::Bytes request(data + at, data + at + length);
        at += length;
        uint64_t split = shape & 15;
        // Tiny buffers, but no more than 512 of them for the reply.
        uint64_t room = std::min<uint64_t>(16u << (shape >> 4), split ? split * 512 : 0x8000);
        p9client::Reply reply = session.call(request, room, split);
        size_t used = reply.bytes.size();
        if (used > room)
            std::abort();
        if (used != 0 && (used < 7 || reply.size() != used)) {
            std::fprintf(stderr, "reply of %zu bytes says %u (type %u, problem: %s)\n", used, reply.size(),
                         reply.type(), session.problem.c_str());
            std::abort();
        }
    }
    if (world.tree.outsideSnapshot() != world.outside)
        std::abort();
    return 0;
}
