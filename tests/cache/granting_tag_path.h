// A tag store in front of memory that lets memory's direct-access grants through: the
// intermediary of a one-to-one mapper that keeps the 4-bit tags of the granules it is told have
// storage, carries out the tag operations that reach it as a metadata controller does, and passes
// every access on to memory, grants and all (while `grants` is set). What a cache may fill lines
// of a page from the page's grant with, while tags still travel with lines of tagged pages.
#pragma once

#include "bus/far_atomic_request.h"
#include "bus/master/channel_bus_master.h"
#include "bus/master/channel_handler.h"
#include "bus/metadata/metadata_op.h"
#include "bus/metadata/tag_storage_map.h"
#include "bus/remap_request.h"

#include <cstdint>
#include <functional>

namespace cache_test {

class granting_tag_path_t : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        return pass(r, a, x, g);
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        return pass(r, a, x, g);
    }

    // The mapper's routing decision: every access through here, grants allowed while passed.
    uint32_t route(pv::RemapRequest& r)
    {
        r.intermediary = this;
        if (grants)
            r.setSecondDecisionFlag();
        return 0;
    }

    // Whether memory's grants pass (the accesses then leave them behind).
    bool grants = true;
    // Whether the granule at address, in address space `space`, has a tag kept here (none: tag
    // operations on it are not carried out, as outside a controller's storage regions).
    std::function<bool(uint32_t space, uint64_t address)> tagged = [](uint32_t, uint64_t) { return true; };
    pv::MetaData::TagStorageMap tags;

protected:
    pv::Tx_Result pass(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g)
    {
        pv::MetaData::MetaDataOpInterface* op = x->metaDataOp;
        const pv::MemoryAttributes& attributes = g->attributes;
        if (op == nullptr || !tagged(attributes.addressSpaceCode(), a))
            return g->access(r, a, x, grants);
        pv::MetaData::MetaDataAccessContext context{a, &attributes, x, &tags.getTagStorage(a)};
        const uint8_t check = op->preCheck(context);
        pv::Tx_Result done(pv::Tx_Result::ABORT);
        if (check == 1 || check == 2)
            return answer(r, done);
        if (check != 0)
            return g->access(r, a, x, grants);
        pv::UserPayloadBase* payload = x->userPayload;
        const uint32_t kind = attributes.payloadKind();
        if (kind == pv::PayloadFarAtomic && payload != nullptr && payload->payload != nullptr &&
            static_cast<far_atomic::far_atomic_request_t*>(payload->payload)->operation ==
                far_atomic::atomic_metadata_op) {
            // No data: the old value is the granule's tag byte.
            auto* request = static_cast<far_atomic::far_atomic_request_t*>(payload->payload);
            request->handled() = true;
            uint8_t old[16] = {*tags.tagAddress(a)};
            request->complete_with_loaded_value(old);
            done = pv::Tx_Result::OK;
        } else if (kind == pv::PayloadMetaData && payload != nullptr && payload->payload != nullptr) {
            auto* written = static_cast<pv::metadata_write_payload_t*>(payload->payload);
            written->performed = 1;
            written->result = pv::Tx_Result::OK;
            done = pv::Tx_Result::OK;
        } else {
            done = g->access(nullptr, a, x, grants);
        }
        return answer(r, op->applyViaDMI(context, done));
    }

private:
    static pv::Tx_Result answer(pv::Tx_Result* r, pv::Tx_Result done)
    {
        if (r != nullptr)
            *r = done;
        return done;
    }
};

} // namespace cache_test
