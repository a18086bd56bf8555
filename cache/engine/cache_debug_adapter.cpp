#include "cache/engine/cache_debug_adapter.h"

#include "framework/component/system_version.h"

namespace pv {

namespace {

enum : uint32_t
{
    kStatusOk = 0,
    kStatusGeneralError = 1,
    kStatusUnknownCommand = 2,
    kStatusIllegalArgument = 3,
};

enum : uint32_t
{
    kCacheInfo = 0,
    kCacheSel = 1,
    kRetIndex = 2,
    kRetTag = 3,
    kRetPaddr = 5,
    kRetData = 6,
};

void store(void* out, uint64_t value, unsigned bytes)
{
    auto* p = static_cast<uint8_t*>(out);
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t load64(const void* in)
{
    const auto* p = static_cast<const uint8_t*>(in);
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

uint64_t bit(uint64_t v, unsigned from) { return (v >> from) & 1; }

// The space number (0..7) of an address whose bits 63, 62, 61 hold space bits 0, 1, 2.
uint64_t space_of(uint64_t a) { return bit(a, 63) | bit(a, 62) << 1 | bit(a, 61) << 2; }

} // namespace

CacheBase_Zumo::CacheBase_Zumo(const std::string& instanceName, const std::string& typeName, debug_if* cache,
                               mn::SimulationContext* context)
    : kt::ZumoInterface(instanceName.c_str(), context), instanceName_(instanceName), typeName_(typeName),
      cache_(cache)
{
}

CacheBase_Zumo::~CacheBase_Zumo() = default;

void CacheBase_Zumo::addMemoryViewer(simple_memory_viewer_if* viewer) { viewers_.push_back(viewer); }

void CacheBase_Zumo::addViewerSpace(simple_memory_viewer_if* viewer, bool secure)
{
    const uint32_t id = spaceCount_++;
    const std::string name = instanceName_ + "." + viewer->get_name() + (secure ? "-S" : "-NS");
    const std::string description = (secure ? "Secure: " : "Non-Secure: ") + viewer->get_description();
    // Not program memory, little-endian, not invariant, physical, a cache.
    AddMemorySpace(name.c_str(), description.c_str(), id, 8, 0xFFFFFFFFFFFFull, 0, 1, 0, 0, 1);
    uint32_t access = rezoza::ZUMO_MEM_WriteOnly;
    if (viewer->can_read())
        access = viewer->can_write() ? rezoza::ZUMO_MEM_ReadWrite : rezoza::ZUMO_MEM_ReadOnly;
    static const uint32_t kWidths[32] = {1, 2, 4, 8};
    mn::MemoryBlockEntry* block =
        AddMemoryBlock(id, name.c_str(), "Mem", 0xFFFF, 0, 0x1000000000000ull, 0, access, kWidths, viewer, 0, 0);
    if (spaceIsSecure_.size() <= id)
        spaceIsSecure_.resize(id + 1u, false);
    spaceIsSecure_[id] = secure;
    if (block != nullptr && viewer->can_read()) {
        block->readMaus.context = this;
        block->readMaus.function = &CacheBase_Zumo::readViewerMaus;
    }
}

AccessFuncResult CacheBase_Zumo::readViewerMaus(void* self, uint32_t spaceId, uint32_t, uint64_t offset,
                                                uint32_t count, void* buffer, bool, mn::MemoryAccessRequest* request)
{
    auto* z = static_cast<CacheBase_Zumo*>(self);
    auto* viewer = static_cast<simple_memory_viewer_if*>(request->blockUser);
    const bool secure = spaceId < z->spaceIsSecure_.size() && z->spaceIsSecure_[spaceId];
    if (request->mauCount > 1) {
        // A bulk read into the caller's bytes: as far as the view shows them, whole units only.
        const uint64_t unit = request->mausPerUnit != 0 ? request->mausPerUnit : 1;
        const uint64_t got = viewer->read_contents(offset, secure, static_cast<uint8_t*>(buffer), request->mauCount);
        request->mausDone = got - got % unit;
        return request->mausDone == request->mauCount ? kStatusOk : kStatusGeneralError;
    }
    // One unit, a 64-bit value per byte.
    std::vector<uint8_t> bytes(count);
    if (viewer->read_contents(offset, secure, bytes.data(), count) != count)
        return kStatusGeneralError;
    auto* values = static_cast<uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = bytes[i];
    return kStatusOk;
}

void CacheBase_Zumo::init(bool globalMonitorRegisters)
{
    features().targetName = typeName_.c_str();
    features().targetVersion = mn::kSystemVersionText;
    for (simple_memory_viewer_if* v : viewers_) {
        addViewerSpace(v, false);
        addViewerSpace(v, true);
    }

    lineLength_ = cache_->get_line_size();
    lineWordCount_ = lineLength_ / 8;
    selection_ = retAttributes_ = retIndex_ = retAddress_ = 0;
    maxIndex_ = uint32_t(cache_->get_number_of_entries() - 1u);
    lineWords_.assign(lineWordCount_, 0);

    if (cache_->has_content())
        declareInfoGroup();
    if (globalMonitorRegisters)
        for (uint32_t i = 0; i < cache_->get_number_of_monitors(); ++i)
            declareMonitorGroup(i);
}

void CacheBase_Zumo::declareInfoGroup()
{
    using rezoza::ZUMO_REG_READ_ONLY;
    beginRegisterGroup("INFO", {this, &CacheBase_Zumo::readInfoRegister}, {this, &CacheBase_Zumo::writeInfoRegister});
    addRegister("CACHE_INFO", kCacheInfo, 64, "Basic attributes of the cache model", ZUMO_REG_READ_ONLY);
    addField("CACHE_INFO_MAX_INDEX", 0, 60, "The maximum index of the cache model");
    addRegister("CACHE_SEL", kCacheSel, 64, "Cache Selection Register", rezoza::ZUMO_REG_READ_WRITE);
    addField("CACHE_SEL_INDEX", 0, 60, "Internal cache index");
    addSymbolicField("CACHE_SEL_METHOD", 60, 4, "Cache selection method", "ByIndex,BySetWay");
    addRegister("CACHE_RET_INDEX", kRetIndex, 64, "Returned the index of set and way", ZUMO_REG_READ_ONLY);
    addField("CACHE_RET_SET", 0, 32, "The index of set");
    addField("CACHE_RET_WAY", 32, 32, "The index of way");
    addRegister("CACHE_RET_TAG", kRetTag, 64, "Returned cache attribute register", ZUMO_REG_READ_ONLY);
    addField("CACHE_RET_LINE_SIZE", 0, 8, "Cache line size in bytes");
    addField("CACHE_RET_NS", 56, 1, "Non-secure");
    addField("CACHE_RET_PAS1", 62, 1, "PAS[1]");
    addField("CACHE_RET_NSE2", 61, 1, "PAS[2]");
    addField("CACHE_RET_SHARED", 57, 2, "Shared (NonShared, InnerShared, OuterShared)");
    addField("CACHE_RET_DIRTY", 59, 1, "Cache line dirty");
    addField("CACHE_RET_VALID", 63, 1, "Return valid bit");
    addRegister("CACHE_RET_PADDR", kRetPaddr, 64, "Returned cache PADDR", ZUMO_REG_READ_ONLY);
    for (uint32_t k = 0; k < lineWordCount_; ++k)
        addRegister("CACHE_RET_DATA_" + std::to_string(k), kRetData + k, 64, "Cache line data return",
                    ZUMO_REG_READ_ONLY);
}

void CacheBase_Zumo::declareMonitorGroup(uint32_t i)
{
    using rezoza::ZUMO_REG_READ_ONLY;
    beginRegisterGroup("GLOBAL_MONITOR_" + std::to_string(i), {this, &CacheBase_Zumo::readGlobalMonitorRegister},
                       {this, &CacheBase_Zumo::writeGlobalMonitorRegister});
    const uint32_t base = 6 * i;
    addRegister("GLOBAL_MONITOR_MANAGER_ID_64", base, 64, "Global monitor manager id 64", ZUMO_REG_READ_ONLY);
    addRegister("GLOBAL_MONITOR_STATE", base + 1, 1, "Global monitor state", ZUMO_REG_READ_ONLY);
    addSymbolicField("STATE", 0, 1, "Global monitor state", "Open,Exclusive");
    addRegister("GLOBAL_MONITOR_ADDRESS", base + 2, 64, "Global monitor address", ZUMO_REG_READ_ONLY);
    addRegister("GLOBAL_MONITOR_SECURE_STATE", base + 3, 1, "Global monitor Secure state", ZUMO_REG_READ_ONLY);
    addSymbolicField("NS", 0, 1, "Global monitor secure state", "Secure,Non Secure");
    addRegister("GLOBAL_MONITOR_EXTENT", base + 4, 11, "Global monitor extent in bytes", ZUMO_REG_READ_ONLY);
    addRegister("GLOBAL_MONITOR_PAS_STATE", base + 5, 2, "Global monitor PAS state", ZUMO_REG_READ_ONLY);
    addSymbolicField("PAS", 0, 2, "Global monitor PAS state", "Secure,Non Secure,Root,Realm");
}

AccessFuncResult CacheBase_Zumo::selectEntry(uint64_t index64)
{
    const uint32_t index = uint32_t(index64);
    retAttributes_ = 0;
    if (index >= cache_->get_number_of_entries())
        return kStatusIllegalArgument;
    retIndex_ = 0;
    retAddress_ = 0;
    lineWords_.assign(lineWordCount_, 0);

    const set_way_t sw = cache_->set_way_of_index(index);
    retIndex_ = uint64_t(sw.set) | uint64_t(sw.way) << 32;

    const entry_tag_t t = cache_->get_entry_tag(index);
    retAttributes_ = bit(t.tag, 0) << 63 | bit(t.tag, 2) << 59 | ((t.tag >> 58) & 3) << 57 | bit(t.tag, 63) << 56 |
                     bit(t.tag, 61) << 61 | bit(t.tag, 62) << 62 | (cache_->get_line_size() & 0xFF);
    retAddress_ = t.line_address;

    // Only whole words are shown: a trailing part of a line shorter than a word is left out, so
    // nothing lands beyond the data registers.
    const cache::line_view_t line = cache_->get_entry(index);
    if (line.data != nullptr)
        for (uint32_t j = 0; j < lineWordCount_ * 8; ++j)
            lineWords_[j / 8] |= uint64_t(line.data[j]) << (8 * (j % 8));
    return kStatusOk;
}

AccessFuncResult CacheBase_Zumo::selectEntryBySetWay(uint32_t set, uint32_t way)
{
    return selectEntry(cache_->index_of_set_way(set, way));
}

AccessFuncResult CacheBase_Zumo::readInfoRegister(void* self, uint32_t id, void* value, bool)
{
    auto* z = static_cast<CacheBase_Zumo*>(self);
    uint64_t v = 0;
    switch (id) {
    case kCacheInfo: v = z->maxIndex_; break;
    case kCacheSel: v = z->selection_; break;
    case kRetIndex: v = z->retIndex_; break;
    case kRetTag: v = z->retAttributes_; break;
    case kRetPaddr: v = z->retAddress_; break;
    default:
        if (id < kRetData || id - kRetData >= z->lineWordCount_)
            return kStatusGeneralError;
        v = z->lineWords_[id - kRetData];
    }
    store(value, v, 8);
    return kStatusOk;
}

AccessFuncResult CacheBase_Zumo::writeInfoRegister(void* self, uint32_t id, void* value, bool)
{
    auto* z = static_cast<CacheBase_Zumo*>(self);
    if (id != kCacheSel)
        return kStatusIllegalArgument;
    const uint64_t v = load64(value);
    z->selection_ = v;
    switch (v >> 60) {
    case 0: return z->selectEntry(v);
    case 1:
        return z->selectEntryBySetWay(uint32_t((v >> 30) & 0x3FFFFFFF), uint32_t(v & 0x3FFFFFFF));
    default: return kStatusUnknownCommand;
    }
}

AccessFuncResult CacheBase_Zumo::readGlobalMonitorRegister(void* self, uint32_t id, void* value, bool)
{
    auto* z = static_cast<CacheBase_Zumo*>(self);
    const uint32_t i = id / 6;
    switch (id % 6) {
    case 0: store(value, z->cache_->get_monitor_manager_id(i), 8); break;
    case 1: store(value, z->cache_->is_monitor_exclusive(i) ? 1 : 0, 1); break;
    case 2: store(value, z->cache_->get_monitor_address(i) & 0x00FFFFFFFFFFFFFFull, 8); break;
    case 3: store(value, bit(z->cache_->get_monitor_address(i), 63), 1); break;
    case 4: store(value, z->cache_->is_monitor_exclusive(i) ? z->lineLength_ : 0, 2); break;
    default: store(value, space_of(z->cache_->get_monitor_address(i)), 1); break;
    }
    return kStatusOk;
}

AccessFuncResult CacheBase_Zumo::writeGlobalMonitorRegister(void*, uint32_t, void*, bool)
{
    return kStatusIllegalArgument;
}

} // namespace pv
