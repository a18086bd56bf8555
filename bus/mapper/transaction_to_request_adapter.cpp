/*
 * Turns the four transaction behaviours of a bus port into requests from a private master. The
 * behaviours differ only in the direction and debug flag they pass to issue(), which builds the
 * attributes and context, sends the request and updates the caller's payload. The master is made
 * by the first access and then reused.
 */
#include "bus/mapper/transaction_to_request_adapter.h"

#include "bus/pvbusmaster.h"
#include "framework/component/component.h"

namespace pv {

TransactionToRequestAdapter::TransactionToRequestAdapter(Bus* target, const std::string& name, mn::Component* owner,
                                                         int32_t index)
    : target_(target), name_(name), owner_(owner), index_(index)
{
    // The port now refers to this object, so the target must outlive the adapter, whose destructor
    // uses it again.
    target_->read.bindBehaviour<&TransactionToRequestAdapter::read>(this);
    target_->write.bindBehaviour<&TransactionToRequestAdapter::write>(this);
    target_->debugRead.bindBehaviour<&TransactionToRequestAdapter::debugRead>(this);
    target_->debugWrite.bindBehaviour<&TransactionToRequestAdapter::debugWrite>(this);
}

TransactionToRequestAdapter::~TransactionToRequestAdapter()
{
    // Unbinding comes before the members go, so the port cannot call an adapter whose master is
    // already destroyed.
    target_->read.unbindBehaviour<&TransactionToRequestAdapter::read>(this);
    target_->write.unbindBehaviour<&TransactionToRequestAdapter::write>(this);
    target_->debugRead.unbindBehaviour<&TransactionToRequestAdapter::debugRead>(this);
    target_->debugWrite.unbindBehaviour<&TransactionToRequestAdapter::debugWrite>(this);
}

pvbusmaster_t& TransactionToRequestAdapter::master()
{
    if (!master_) {
        master_.reset(new pvbusmaster_t());
        master_->initDefault(index_, name_, owner_, nullptr);
        master_->connectBehaviours(target_, Bus::MaskDoReadAccess | Bus::MaskDoWriteAccess | 0x60);
        master_->setGeneratorSetting(1000);
    }
    return *master_;
}

Tx_Result TransactionToRequestAdapter::issue(bool isRead, uint64_t address, bus_access_t* access,
                                             const MemoryAttributes* attributes, bool debug)
{
    // Works on a copy, so the caller's attributes stay unchanged; null selects default attributes.
    MemoryAttributes attrs = attributes != nullptr ? *attributes : MemoryAttributes();
    // Cleared for debug accesses as well as plain ones.
    attrs.flags &= ~MemoryAttributes::kCacheMaintenance;
    if (debug)
        attrs.flags |= MemoryAttributes::kDebug;
    else
        attrs.flags &= ~MemoryAttributes::kDebug;
    access_head_t head;
    head.operation = ACE::Default;
    transaction_context_t context;
    // The context points at the payload's own data and response buffers. A beatLog2 of 3 with
    // beatCount 4 describes four beats of 8 bytes, 32 bytes in all.
    context.log2BeatSize = access->beatLog2;
    context.data = access->firstBeatData();
    context.beats = access->beatCount;
    context.response = access->responses;
    context.userData = access->userData;
    context.userPayload = access->userPayload;
    const Tx_Result result = isRead ? master().read(&attrs, &head, address, &context)
                                    : master().write(&attrs, &head, address, context);
    access->userData = context.userData;
    // Rewinds the data pointer and counts all beats as done whatever the result, so a caller must
    // look at the returned result to notice a failure.
    access->data = access->firstBeatData();
    access->beatsDone = access->beatCount;
    return result;
}

Tx_Result TransactionToRequestAdapter::read(ReadTransaction tx)
{
    return issue(true, tx.address, tx.access, tx.attributes, false);
}

Tx_Result TransactionToRequestAdapter::write(WriteTransaction tx)
{
    return issue(false, tx.address, tx.access, tx.attributes, false);
}

Tx_Result TransactionToRequestAdapter::debugRead(ReadTransaction tx)
{
    return issue(true, tx.address, tx.access, tx.attributes, true);
}

Tx_Result TransactionToRequestAdapter::debugWrite(WriteTransaction tx)
{
    return issue(false, tx.address, tx.access, tx.attributes, true);
}

} // namespace pv
