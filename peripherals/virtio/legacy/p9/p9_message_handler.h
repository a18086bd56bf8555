// One 9P2000.L request read from a descriptor chain and answered in it, on host files beneath the
// shared root. Seventeen message types are served; every other type is answered with error 95.
#pragma once

#include "peripherals/virtio/legacy/p9/fid_table.h"
#include "peripherals/virtio/legacy/p9/memory_stream.h"

#include <string>
#include <vector>

struct iovec;

namespace virtio_v0 {

namespace p9 {
enum : uint8_t {
    Rlerror = 7,
    Tstatfs = 8,
    Tlopen = 12,
    Tlcreate = 14,
    Trename = 20,
    Treadlink = 22,
    Tgetattr = 24,
    Tsetattr = 26,
    Treaddir = 40,
    Tfsync = 50,
    Tmkdir = 72,
    Tversion = 100,
    Tattach = 104,
    Twalk = 110,
    Tread = 116,
    Twrite = 118,
    Tclunk = 120,
    Tremove = 122,
};
} // namespace p9

class P9MessageHandler
{
public:
    P9MessageHandler(MemoryStream& stream, FidTable& fids);

    // Reads one request and writes its reply. A host failure is answered as Rlerror; a malformed
    // request (short, lying sizes, longer than its buffers, a reply that does not fit) leaves as
    // std::range_error or std::logic_error with no reply written.
    void handle();

    void onVersion();
    void onAttach();
    void onWalk();
    void onLopen();
    void onLcreate();
    void onMkdir();
    void onGetattr();
    void onSetattr();
    void onReaddir();
    void onRead();
    void onWrite();
    void onClunk();
    void onRemove();
    void onRename();
    void onStatfs();
    void onReadlink();
    void onFsync();
    void onUnsupported();

private:
    template <typename Work>
    void reply(uint8_t type, Work work);
    void openFrom(File& file, uint32_t flags);

    MemoryStream& stream;
    FidTable& fids;
    P9Request request;
    P9Response response;
    std::vector<iovec> spans;
};

// Serves the request in stream and never throws: a request that could not be answered gets
// Rlerror EIO at the start of the writable buffers when it fits there, else a used length of 0.
// Returns false with the reason in problem for such a request.
bool serveP9Request(MemoryStream& stream, FidTable& fids, std::string& problem);

} // namespace virtio_v0
