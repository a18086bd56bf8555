#include "bus/bus_decoder.h"

#include "bus/dvm_node.h"

#include <algorithm>
#include <sstream>

namespace pv {

namespace {

constexpr uint64_t kAllOnes = ~0ull;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? kAllOnes : a + b; }

// More than this many copies of a window are announced as one range: an aliased small window
// over a huge range would otherwise take billions of calls.
constexpr uint64_t kMaxAnnouncedCopies = 64;

} // namespace

// Mapping.

BusDecoder::BusMapping::BusMapping(BusDecoder* decoder, uint64_t b, uint64_t e, uint64_t windowBase,
                                   uint64_t windowSize)
    : Bus(0), owner(decoder), upstream(&decoder->upstream), begin(b), end(e), base(windowBase), size(windowSize)
{
    setParent(decoder);
    busMapChanged.bindBehaviour<&BusMapping::busMapChangedFromSlave>(this);
    // A slave's upstream discovery and snoops reach the decoder's master unchanged.
    upstream->connectBehaviours(this, Bus::MaskDiscoverUpstream | Bus::MaskSnoop | Bus::MaskDebugSnoop);
}

BusDecoder::BusMapping::~BusMapping() = default;

// Decoder.

BusDecoder::BusDecoder(const std::string& instanceName)
    : mn::Component(instanceName, nullptr), upstream(0), adapter_(&upstream, getFullName(), this)
{
    publishPort("pvbus_m_range", &control);
    publishPort("pvbus_s", &upstream);
    upstream.doReadAccess.bindBehaviour<&BusDecoder::doReadAccess>(this);
    upstream.doWriteAccess.bindBehaviour<&BusDecoder::doWriteAccess>(this);
    upstream.discoverDownstreamChildDVMNodes.bindBehaviour<&BusDecoder::discoverDownstreamChildDVMNodes>(this);
    control.mapRange.bindBehaviour<&BusDecoder::mapRange>(this);
    control.unmapRange.bindBehaviour<&BusDecoder::unmapRange>(this);
    control.mapDefault.bindBehaviour<&BusDecoder::mapDefault>(this);
}

BusDecoder::~BusDecoder()
{
    for (size_t i = mappings_.size(); i-- > 0;)
        delete mappings_.at(i);
    mappings_.clear();
    delete default_;
    for (BusMapping* m : retired_)
        delete m;
}

std::string BusDecoder::portName(uint64_t begin, uint64_t end) const
{
    std::ostringstream name;
    name << "pvbus_m_range[" << std::hex << begin << ".." << end << "]";
    return name.str();
}

void BusDecoder::announce(uint64_t base, uint64_t size)
{
    if (!upstream.busMapChanged.isUnbound())
        upstream.busMapChanged(base, size);
}

mn::Port* BusDecoder::mapRange(uint64_t begin, uint64_t end, uint64_t remapBegin, uint64_t remapEnd)
{
    if (end == kAllOnes)
        end = kAllOnes - 1;
    if (remapEnd == kAllOnes)
        remapEnd = kAllOnes - 1;
    const uint64_t exclusiveEnd = end == 0 ? 0 : end + 1;
    const uint64_t exclusiveRemapEnd = remapEnd == 0 ? 0 : remapEnd + 1;
    uint64_t size = exclusiveRemapEnd != 0 ? exclusiveRemapEnd - remapBegin : exclusiveEnd - begin;
    const bool badWindow = exclusiveRemapEnd != 0 && exclusiveRemapEnd <= remapBegin;
    BusMapping* mapping;
    if (badWindow) {
        std::ostringstream text;
        text << getFullName() << ": mapRange(0x" << std::hex << begin << ", 0x" << end << ", 0x" << remapBegin
             << ", 0x" << remapEnd << "): the remap window is empty; nothing is mapped";
        message(text.str(), -1);
        // A port that claims no address, so the caller can still connect and unmap it.
        mapping = new BusMapping(this, begin, begin, remapBegin, 1);
    } else {
        // An empty range has no copies to divide into; its size only has to be non-zero.
        mapping = new BusMapping(this, begin, exclusiveEnd, remapBegin, size == 0 ? 1 : size);
    }
    mapping->setName(portName(begin, end));
    mappings_.push_back(mapping);
    if (!badWindow)
        announce(begin, exclusiveEnd - begin);
    return mapping;
}

mn::Port* BusDecoder::mapDefault()
{
    auto* mapping = new BusMapping(this, 0, kAllOnes, 0, kAllOnes);
    mapping->setName("pvbus_m_range[default]");
    BusMapping* previous = default_;
    default_ = mapping;
    if (previous != nullptr) {
        if (mappings_.walkDepth() > 0)
            retired_.push_back(previous);
        else
            delete previous;
    }
    announce(0, kAllOnes);
    return mapping;
}

void BusDecoder::unmapRange(mn::Port* port)
{
    BusMapping* mapping = nullptr;
    if (port != nullptr && port == default_) {
        mapping = default_;
        default_ = nullptr;
    } else {
        for (size_t i = 0; i < mappings_.size(); ++i)
            if (mappings_.at(i) != nullptr && mappings_.at(i) == port) {
                mapping = mappings_.at(i);
                mappings_.eraseAt(i);
                break;
            }
    }
    if (mapping == nullptr) {
        message(getFullName() + ": unmapRange: the port is not mapped by this decoder", -1);
        return;
    }
    if (mapping->end > mapping->begin)
        announce(mapping->begin, mapping->end - mapping->begin);
    // A walk may still be inside this mapping's behaviours: it goes when the walk ends.
    if (mappings_.walkDepth() > 0)
        retired_.push_back(mapping);
    else
        delete mapping;
}

void BusDecoder::endWalk()
{
    mappings_.endWalk();
    if (mappings_.walkDepth() == 0 && !retired_.empty()) {
        std::vector<BusMapping*> retired;
        retired.swap(retired_);
        for (BusMapping* m : retired)
            delete m;
    }
}

BusDecoder::BusMapping* BusDecoder::lookup(uint64_t address, long& index)
{
    for (size_t i = mappings_.size(); i-- > 0;) {
        BusMapping* m = mappings_.at(i);
        if (m != nullptr && m->contains(address)) {
            index = static_cast<long>(i);
            return m;
        }
    }
    index = -1;
    return default_ != nullptr && default_->contains(address) ? default_ : nullptr;
}

Tx_Result BusDecoder::doReadAccess(DownstreamRequest<AccessRead>* request)
{
    if (checkBusFanOut(&node)) {
        discover();
        return Tx_Result::OK;
    }
    return route(request, readAborter_);
}

Tx_Result BusDecoder::doWriteAccess(DownstreamRequest<AccessWrite>* request) { return route(request, writeAborter_); }

template <class A>
Tx_Result BusDecoder::route(DownstreamRequest<A>* request, AbortingDownStreamRequestEndpoint<A>& aborter)
{
    Channel<A>* channel = request->channel;
    const MemoryAttributes& attributes = channel->attributes;
    auto abort = [&]() {
        aborter.attachChannel(channel);
        return aborter.terminate(request);
    };
    if (attributes.isNonAddressRouted()) {
        if (attributes.payloadKind() == PayloadNone)
            message(getFullName() +
                        ": received a request that is marked as not being routed based on the address\n"
                        "field of the transaction.  However, this component routes based on address.\n"
                        "Typically this indicates a topological error where the bus has been connect to somewhere\n"
                        "it shouldn't have.",
                    -2);
        return abort();
    }
    const uint64_t x = request->address;
    beginWalk();
    long index;
    BusMapping* m = lookup(x, index);
    if (m == nullptr) {
        // The window is the part of the page around x that no range claims.
        uint64_t lo = x & ~0xFFFull;
        uint64_t hi = x | 0xFFF;
        for (size_t i = 0; i < mappings_.size(); ++i) {
            const BusMapping* r = mappings_.at(i);
            if (r == nullptr || r->end <= r->begin)
                continue;
            if (r->end - 1 < x)
                lo = std::max(lo, r->end);
            else if (r->begin > x)
                hi = std::min(hi, r->begin - 1);
        }
        endWalk();
        channel->narrowWindow(lo, hi, lo);
        return abort();
    }
    // The window of x: its page, within the range and the copy of the remap window holding x,
    // less the ranges mapped after this one.
    const uint64_t page = x & ~0xFFFull;
    const uint64_t copyStart = m->copyStart(x);
    const uint64_t copyLast = saturatingAdd(copyStart, m->size - 1);
    uint64_t lo = std::max(page, copyStart); // a copy never starts before the range
    uint64_t hi = std::min(std::min(page | 0xFFF, m->end - 1), copyLast);
    for (size_t i = index < 0 ? 0 : static_cast<size_t>(index) + 1; i < mappings_.size(); ++i) {
        const BusMapping* r = mappings_.at(i);
        if (r == nullptr || r->end <= r->begin || r->begin > hi || r->end - 1 < lo)
            continue;
        if (r->end - 1 < x)
            lo = std::max(lo, r->end);
        else if (r->begin > x)
            hi = std::min(hi, r->begin - 1);
    }
    const uint64_t target = m->translate(lo);
    channel->narrowWindow(lo, hi, target);
    request->address = target + (x - lo);
    Tx_Result result;
    if constexpr (A::isRead)
        result = m->doReadAccess(request);
    else
        result = m->doWriteAccess(request);
    endWalk();
    return result;
}

void BusDecoder::translateBusMapChange(BusMapping* m, uint64_t a, uint64_t n)
{
    if (upstream.busMapChanged.isUnbound() || m->end <= m->begin)
        return;
    const uint64_t windowEnd = saturatingAdd(m->base, m->size);
    const uint64_t lo = std::max(a, m->base);
    const uint64_t hi = std::min(windowEnd, saturatingAdd(a, n));
    if (lo >= hi)
        return;
    const uint64_t dlo = lo - m->base;
    const uint64_t dhi = hi - m->base;
    const bool whole = lo == m->base && hi == windowEnd;
    uint64_t S, F;
    if (whole) {
        S = m->begin;
        F = m->end;
    } else {
        const uint64_t G = m->begin + m->size * ((m->end - m->begin) / m->size);
        S = m->begin + dlo;
        F = m->end < saturatingAdd(G, dlo) ? G + dhi - m->size : std::min(saturatingAdd(G, dhi), m->end);
        if (S >= F)
            return;
    }
    // The mappings that take priority over m.
    std::vector<const BusMapping*> priority;
    beginWalk();
    long position = -1;
    for (size_t i = 0; i < mappings_.size(); ++i)
        if (mappings_.at(i) == m)
            position = static_cast<long>(i);
    for (size_t i = mappings_.size(); i-- > 0;) {
        if (m != default_ && static_cast<long>(i) <= position)
            break;
        if (mappings_.at(i) != nullptr && mappings_.at(i)->end > mappings_.at(i)->begin)
            priority.push_back(mappings_.at(i));
    }
    endWalk();

    auto announcePiece = [&](uint64_t s, uint64_t o) {
        if (whole) {
            announce(s, o - s);
            return;
        }
        const uint64_t t = m->begin + m->size * ((s - m->begin) / m->size);
        uint64_t w = t + dlo;
        const uint64_t u = m->begin + m->size * ((o - m->begin) / m->size);
        const uint64_t A = u + dhi;
        if ((A > w ? A - w : 0) / m->size > kMaxAnnouncedCopies) {
            announce(s, o - s);
            return;
        }
        if (w < s) {
            if (t + dhi >= s)
                announce(s, t + dhi - s);
            w += m->size;
        }
        if (o < A && u + dlo < o)
            announce(u + dlo, o - u - dlo);
        while (w < A) {
            announce(w, dhi - dlo);
            w += m->size;
        }
    };

    uint64_t s = S;
    for (size_t guard = 0; guard <= 2 * priority.size() + 2; ++guard) {
        uint64_t o = F;
        for (const BusMapping* r : priority)
            if (r->begin < o && s < r->end) {
                o = r->begin;
                if (s >= r->begin)
                    s = o = r->end;
            }
        if (s < o)
            announcePiece(s, std::min(o, F));
        if (o >= F)
            break;
        s = o;
    }
}

void BusDecoder::discover()
{
    uint32_t count = 0;
    beginWalk();
    for (size_t i = 0; i < mappings_.size(); ++i) {
        BusMapping* m = mappings_.at(i);
        if (m == nullptr)
            continue;
        ++count;
        if (BusLink* link = node.discoverDownstream(m, getFullName().c_str())) {
            link->first = m->begin;
            link->last = m->end;
            link->mappingBase = m->base;
        }
    }
    endWalk();
    node.ports = count;
    node.setName(getFullName(), false);
}

void BusDecoder::discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* visitor)
{
    beginWalk();
    for (size_t i = 0; i < mappings_.size(); ++i) {
        BusMapping* m = mappings_.at(i);
        if (m != nullptr && !m->discoverDownstreamChildDVMNodes.isUnbound())
            m->discoverDownstreamChildDVMNodes(visitor);
    }
    if (default_ != nullptr && !default_->discoverDownstreamChildDVMNodes.isUnbound())
        default_->discoverDownstreamChildDVMNodes(visitor);
    endWalk();
}

mn::ComponentBase* BusDecoderFactory::instantiate(const std::string& instanceName, mn::SimulationContext*,
                                                  const mn::Params&)
{
    return new BusDecoder(instanceName);
}

mn::ComponentFactory* BusDecoder_GetFactory() { return new BusDecoderFactory(); }

} // namespace pv
