// Snoops that a component below sends up through the engine. The engine answers for everything
// above it: a line it does not hold is passed on to the snoop-target ports (there is no requesting
// port) and their merged answer is composed into the snooper's response word and flags.
#include "cache/gcache.h"
#include <vector>

namespace cache {

namespace {

constexpr uint8_t kData = 0x01;
constexpr uint8_t kError = 0x02;
constexpr uint8_t kDirty = 0x04;
constexpr uint8_t kShared = 0x08;
constexpr uint8_t kUnique = 0x10;

void answer(ACE::SnoopRequest& s, uint32_t word, uint8_t flags)
{
    s.response = word;
    s.setResponseFlags(flags);
}

// Widens a range to whole lines: with a line mask of 0x3F, 0x1010 to 0x1017 becomes 0x1000 to
// 0x103F. An empty range, hi below lo, comes back unchanged, because rounding could turn it into a
// full line.
ns_addr_range_t whole_line_range(ns_addr_range_t r, uint64_t lineMask)
{
    if (r.hi < r.lo)
        return r;
    r.lo &= ~lineMask;
    // The physical mask keeps this OR from setting bits above the physical address.
    r.hi |= lineMask & kPhysicalAddressMask;
    return r;
}

bool is_read_snoop(ACE::ace_operation_t op)
{
    return op == ACE::ReadOnce || op == ACE::ReadClean || op == ACE::ReadShared || op == ACE::ReadNotSharedDirty;
}

} // namespace

// Sends op to the ports above and leaves their merged answer in up for the caller to read. The
// domain and causing operation are taken from the snooper's own request, after the fill.
void gcache_engine::pass_snoop_up(request_t& r, upstream_snoop_t& up, ACE::ace_operation_t op, uint8_t* data,
                                  const ns_addr_range_t& range, bool debug, pv::Tx_Result& result)
{
    const ACE::SnoopRequest& in = *r.snoop();
    fill_snoop_request(r, op, data, range, up, nullptr, 0);
    up.request.domain = in.domain;
    up.request.causingOperation = in.causingOperation;
    up.requester_port = kNoPort;
    // Set before the targets are chosen: with no port to ask, the snoop ends as OK.
    result = pv::Tx_Result::OK;
    if (!select_snoop_targets(up))
        return;
    result = debug ? issue_debug_snoop(up) : issue_snoop(up);
}

pv::Tx_Result gcache_engine::snoop_from_below(ACE::SnoopRequest& in)
{
    request_t r;
    build_request(r, form_snoop, &in, kNoPort);
    r.operation = in.operation;
    r.range = access_range_for_request(r);
    // A reversed range is kept as the snooper gave it, so that whole_line_range can recognise it
    // as empty.
    const ns_addr_range_t requested = in.last < in.first ? ns_addr_range_t{in.first, in.last} : r.range;
    const ns_addr_range_t line = whole_line_range(requested, geometry_.line_mask);

    // The engine's own copy: read snoops and cleans of a held line are not answered from it yet.
    if (in.last >= in.first && lookup_line(in.first) != kNoEntry) {
        if (!reported_held_snoop_) {
            reported_held_snoop_ = true;
            std::ostream& out = error_stream();
            out << name_ << ": a snoop from below reached a line this cache holds; answered with an error";
            end_diagnostic(out);
        }
        answer(in, 0, kError);
        return pv::Tx_Result::ABORT;
    }

    upstream_snoop_t up;
    pv::Tx_Result result = pv::Tx_Result::OK;
    const uint8_t domain = in.domain;
    switch (in.operation) {
    case ACE::ReadOnce:
    case ACE::ReadClean:
    case ACE::ReadShared:
    case ACE::ReadNotSharedDirty:
    case ACE::DebugRead: {
        const bool debug = in.operation == ACE::DebugRead;
        if (!debug) {
            switch (in.operation) {
            case ACE::ReadOnce: ++stats_.snoop_read_once; break;
            case ACE::ReadClean: ++stats_.snoop_read_clean; break;
            case ACE::ReadShared: ++stats_.snoop_read_shared; break;
            default: ++stats_.snoop_read_not_shared_dirty; break;
            }
        }
        // A debug read outside domains 1 and 2 succeeds without data and asks no port.
        if (debug && domain != 1 && domain != 2) {
            answer(in, 0, 0);
            return pv::Tx_Result::OK;
        }
        pass_snoop_up(r, up, in.operation, in.data, requested, debug, result);
        const uint8_t f = up.crresp();
        if ((f & kError) != 0 || !result.isOK()) {
            // The failure travels in the ABORT result; of the flags, just shared and unique
            // survive.
            answer(in, 0, f & (kShared | kUnique));
            return pv::Tx_Result::ABORT;
        }
        if ((f & kData) != 0) {
            count_read_from_snoop(kNoPort, requested);
            answer(in, 0, (f & (kDirty | kShared | kUnique)) | kData);
            return pv::Tx_Result::OK;
        }
        // With no data to hand over, dirty and unique are dropped: 0x18 from above is answered as
        // 0x08.
        answer(in, 0, (f & kShared) != 0 ? kShared : 0);
        return pv::Tx_Result::OK;
    }
    case ACE::MakeInvalid: {
        ++stats_.snoop_make_invalid;
        // A scratch line for whatever the ports return; the snooper's own data pointer is not
        // handed up.
        std::vector<uint8_t> buffer(geometry_.line_length);
        pass_snoop_up(r, up, ACE::MakeInvalid, buffer.data(), line, false, result);
        answer(in, 0, up.crresp() & kUnique);
        return pv::Tx_Result::OK;
    }
    case ACE::ReadUnique:
    case ACE::CleanShared:
    case ACE::CleanInvalid: {
        if (in.operation == ACE::ReadUnique)
            ++stats_.snoop_read_unique;
        pass_snoop_up(r, up, in.operation, in.data, line, false, result);
        const uint8_t f = up.crresp();
        // CleanShared reports the line as shared whatever the ports said, and the other two never
        // do: 0x1D from above becomes 0x15 for ReadUnique and stays 0x1D for CleanShared. This is
        // also the one path that passes on the ports' response word; the others answer 0.
        const uint8_t flags = (f & (kData | kUnique | kDirty)) | (in.operation == ACE::CleanShared ? kShared : 0);
        answer(in, up.response_word(), flags);
        return result;
    }
    default: break;
    }
    // Any other operation is refused without asking a port.
    answer(in, 0, kError);
    return pv::Tx_Result::ABORT;
}

} // namespace cache
