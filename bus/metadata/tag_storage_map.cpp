/*
 * Creates the tag store of a 64 MiB region on its first lookup, fills it, connects it to the
 * shared trace sources and remembers it for the inline fast path.
 */
#include "bus/metadata/tag_storage_map.h"

namespace pv {
namespace MetaData {

struct TagStorageMap::Store
{
    TagStorage storage;
    std::unique_ptr<uint8_t[]> bytes;
};

TagStorageMap::TagStorageMap() : traces_(createMetaDataTraceSources()) {}

TagStorageMap::~TagStorageMap() = default;

TagStorage& TagStorageMap::lookup(uint64_t base)
{
    auto it = stores_.find(base);
    if (it == stores_.end()) {
        std::unique_ptr<Store> store(new Store);
        store->bytes.reset(new uint8_t[kTagBytes]()); // zero unless a default source fills it
        if (defaults_ != nullptr)
            defaults_->fill(base, store->bytes.get(), store->bytes.get() + kTagBytes);
        // The inclusive end keeps the topmost region from overflowing: base 0xFFFFFFFFFC000000
        // ends at 0xFFFFFFFFFFFFFFFF.
        store->storage = TagStorage(base, base + (kRegionBytes - 1), store->bytes.get());
        store->storage.setTraceSink(traces_.get());
        it = stores_.emplace(base, std::move(store)).first;
    }
    last_ = &it->second->storage;
    return *last_;
}

} // namespace MetaData
} // namespace pv
