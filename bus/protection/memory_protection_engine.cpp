/*
 * Models memory encryption by tracking which encryption context (address space code and MECID)
 * owns each 4 KiB page. An internal mapper asks remap() about requests. The first context to touch
 * a page claims it, a matching context passes straight through, a mismatched read goes through an
 * intermediary that alters the data, and a mismatched write first moves the page to the new owner
 * with changePageOwner(). Memory holds data as its owner reads it, so keys matter only as
 * differences. status_, pageSignal_ and resetGeneration_ coordinate requests that overlap a page
 * rewrite or a reset.
 */
#include "bus/protection/memory_protection_engine.h"

#include "bus/mapper/pv_bus_mapper.h"
#include "bus/page_transfer.h"
#include "trace/component_trace.h"

#include <cstring>
#include <iostream>

namespace pv {

namespace {

const char* const kDescription =
    "Encrypt memory transactions for each encryption context with an independent key to prevent mismatch access.";
const char* const kPublishedAttributes =
    "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS";
// Used when params does not carry the attribute parameter. Unlike the default that describe()
// declares, this text also gives MECID a field.
const char* const kFallbackAttributes = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, "
                                        "ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1], "
                                        "ExtendedID[36:21]=MECID";

constexpr uint64_t kLcgMultiplier = 0x5DEECE66Dull;
constexpr uint64_t kLcgMask = (uint64_t(1) << 48) - 1;

} // namespace

// Before C++17 a static constexpr array that is indexed at run time, as in the constructor's key
// loop, needs this definition to link.
constexpr uint8_t PVMemoryProtectionEngine::kDefaultKeys[4];

void PVMemoryProtectionEngineFactory::PVMemoryProtectionEngineTargetInfo::describe()
{
    setPeripheral("PVMemoryProtectionEngine", kDescription, nullptr);
    addBoolParameter("enable", false, false, "Enables the Memory Protection Engine.");
    addIntParameter("block_size_in_bytes", 1, 4096, 4096, false,
                    "Encryption block size, supported sizes are 1 or 4096.");
    addIntParameter("secure_pas_enc_key", 0, 255, PVMemoryProtectionEngine::kDefaultKeys[0], false,
                    "Secure PAS encryption key.");
    addIntParameter("non_secure_pas_enc_key", 0, 255, PVMemoryProtectionEngine::kDefaultKeys[1], false,
                    "Non-secure PAS encryption key.");
    addIntParameter("root_pas_enc_key", 0, 255, PVMemoryProtectionEngine::kDefaultKeys[2], false,
                    "Root PAS encryption key.");
    addIntParameter("realm_pas_enc_key", 0, 255, PVMemoryProtectionEngine::kDefaultKeys[3], false,
                    "Realm PAS encryption key.");
    addIntParameter("corruption_strategy", 0, 2, 0, false,
                    "Corruption strategy (0 - fill with constants per-old-encryption-context, 1 - fill with "
                    "constants per-new-encryption-context, 2 - random data).");
    addBoolParameter("ignore_mecid", false, false, "Ignore MECID during encryption key calculation");
    addStringParameter("output_attributes_parameter_of_core", kPublishedAttributes, false,
                       "Encoding of various attributes on the bus.");
}

PVMemoryProtectionEngineFactory::PVMemoryProtectionEngineTargetInfo& PVMemoryProtectionEngineFactory::description()
{
    static PVMemoryProtectionEngineTargetInfo* info = [] {
        auto* d = new PVMemoryProtectionEngineTargetInfo(); // lives to exit
        d->getFactoryEntry();
        return d;
    }();
    return *info;
}

PVMemoryProtectionEngineFactory::PVMemoryProtectionEngineFactory() { addEntry(*description().getFactoryEntry(), ""); }

mn::ComponentBase* PVMemoryProtectionEngineFactory::instantiate(const std::string& instanceName,
                                                                mn::SimulationContext* context,
                                                                const mn::Params& params)
{
    return new PVMemoryProtectionEngine(instanceName, context, params);
}

mn::ComponentFactory* PVMemoryProtectionEngine_GetFactory() { return new PVMemoryProtectionEngineFactory(); }

PVMemoryProtectionEngine::PVMemoryProtectionEngine(const std::string& instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
    : mn::Component(instanceName, context), pvbus_m(0), pvbus_s(0)
{
    bool enable = false;
    mn::ParameterLookup(params, "enable").getBool(enable);
    enable_ = enable;
    scheduler_ = mn::obtainSchedulerInterface(context, "PVMemoryProtectionEngine", instanceName.c_str());

    mn::ComponentFactory* factory = PVBusMapper_GetFactory();
    mapper_ = static_cast<mn::Component*>(factory->instantiate(getFullName() + ":mapper", context, mn::Params()));
    factory->release();
    addChild(mapper_);
    pvbus_s.connect(mapper_->findPort("pvbus_s"));
    mapper_->findPortIndexed("pvbus_m", 0)->connect(&pvbus_m);
    mapper_->findPort("control")->connect(&mapperControl_);
    busMaster_.initDefault(0, "mpe_bus_manager", this, nullptr);
    // The engine's own page accesses enter at the output, behind the mapper. Sent through pvbus_s
    // they would come back to remap() and wait for the very rewrite they belong to.
    busMaster_.connect(&pvbus_m);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    mapperControl_.remap.bindBehaviour<&PVMemoryProtectionEngine::remap>(this);
    controlPort().reset.bindBehaviour<&PVMemoryProtectionEngine::reset>(this);

    // A disabled engine reads none of these settings and creates neither signal nor intermediary;
    // remap() and reset() return before they would need them.
    if (enable_) {
        static const char* const keyNames[4] = {"secure_pas_enc_key", "non_secure_pas_enc_key", "root_pas_enc_key",
                                                "realm_pas_enc_key"};
        for (int i = 0; i < 4; ++i)
            keys_[i] = static_cast<uint8_t>(mn::getIntParameter(params, keyNames[i], kDefaultKeys[i]));
        uint64_t block = 4096;
        mn::ParameterLookup(params, "block_size_in_bytes").getU64(block);
        // The declared range lets through any value from 1 to 4096, so a size such as 64 ends up
        // here and becomes 1. The warning is queued because reset() is what prints it.
        if (block != 1 && block != 4096) {
            pending_.emplace_back(
                0, getFullName() + ": unsupported encryption block size, configuring encryption_block_size to 1.");
            block = 1;
        }
        blockSize_ = block;
        const int64_t strategy = mn::getIntParameter(params, "corruption_strategy", 0);
        if (strategy < 0 || strategy > 2) {
            pending_.emplace_back(-1, getFullName() + ": corruption_strategy " + std::to_string(strategy) +
                                          " is outside 0..2; using 0.");
            corruption_ = 0;
        } else {
            corruption_ = static_cast<int32_t>(strategy);
        }
        if (scheduler_ != nullptr)
            pageSignal_.reset(scheduler_->createThreadSignal("MPE"));
        ignoreMecid_ = mn::getParameterBool(params, "ignore_mecid", false);
        transform_.parse(mn::getParameterText(params, "output_attributes_parameter_of_core", kFallbackAttributes),
                         "Error while processing parameter \"output_attributes\"",
                         "Correct format is output_attributes=\"ExtendedID[62:55]=MPAM_PMG, "
                         "ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1], "
                         "UserFlags[31:16]=MECID\".",
                         true);
        if (!transform_.isValid())
            transform_.printErrors(std::cerr);
        transform_.printWarnings(std::cerr);
        // Fixed permutations of 0..255 (odd multipliers), so every MECID byte moves the key.
        for (unsigned i = 0; i < 256; ++i) {
            // With ignore_mecid both tables are zero and the key depends on the address space
            // alone. Otherwise entries wrap at 256: lowTable_[2] is 347 - 256 = 91 and
            // highTable_[1] is 154.
            lowTable_[i] = ignoreMecid_ ? 0 : static_cast<uint8_t>(i * 167 + 13);
            highTable_[i] = ignoreMecid_ ? 0 : static_cast<uint8_t>(i * 53 + 101);
        }
        mismatch_.reset(new MismatchedECTransactionIntermediary(*this));
    }

    debug_.reset(new kt::ZumoTraceStub(context, "PVMemoryProtectionEngine", getFullName().c_str(), this));
    debug_->setTargetInfo(*PVMemoryProtectionEngineFactory::description().getFactoryEntry(), params);
    // Created after debug_, whose component trace the sources are registered with, and also for a
    // disabled engine.
    traces_.reset(new TraceHandler(ignoreMecid_));
    traces_->registerSources(&debug_->getComponentTrace());
}

PVMemoryProtectionEngine::~PVMemoryProtectionEngine() = default;

// Ownership belongs to the memory behind an address, not to the address space. Spaces for which
// memoryOf_ gives the same number share a map and can therefore mismatch on a page; different
// numbers keep separate owners. Without memoryOf_, or for number 0, the common pages_ is used.
// Other maps are created on first use.
PageOwnershipMap& PVMemoryProtectionEngine::pages(uint32_t space, uint64_t page)
{
    const int64_t memory = memoryOf_ ? memoryOf_(space, page) : 0;
    if (memory == 0)
        return pages_;
    std::unique_ptr<PageOwnershipMap>& map = otherMemories_[memory];
    if (!map)
        map.reset(new PageOwnershipMap());
    return *map;
}

EncryptionContext PVMemoryProtectionEngine::contextOf(const MemoryAttributes& attributes)
{
    EncryptionContext c;
    c.pas = static_cast<uint8_t>(attributes.addressSpaceCode());
    c.mecid = transform_.mecidOf(attributes);
    return c;
}

// The sum is cut to 8 bits. Base key 10 with MECID 0x0102 gives 10 + 154 + 91 = 255. The mask
// makes codes 4 and 5 share the base keys of 0 and 1. Different contexts can get equal keys, so
// equal keys do not mean the same owner. The MECID must fit 16 bits to stay inside highTable_.
uint8_t PVMemoryProtectionEngine::keyOf(const EncryptionContext& c) const
{
    return static_cast<uint8_t>(keys_[c.pas & 3] + highTable_[c.mecid >> 8] + lowTable_[c.mecid & 0xFF]);
}

void PVMemoryProtectionEngine::corruptionBytes(uint8_t* out) const
{
    // Works on a copy of the state, so calls made with the same generatorState_ fill the page with
    // the same bytes. Each byte takes bits 17 to 24 of the state, which then advances once more
    // before the next byte.
    uint64_t x = generatorState_;
    for (unsigned i = 0; i < 4096; ++i) {
        x = (x * kLcgMultiplier + 0xB) & kLcgMask;
        out[i] = static_cast<uint8_t>(x >> 17);
        x = (x * kLcgMultiplier + 0xB) & kLcgMask;
    }
}

// Gives the page to the next context and makes its contents fit the new key. The bus accesses can
// let other requests or a reset run, so status_ is set before them. If a reset came in between,
// reset_exception leaves early; reset() has by then already set PageReady and woken the waiters.
EC_RemapDecisionGroup* PVMemoryProtectionEngine::changePageOwner(uint64_t page, const EncryptionContext& old,
                                                                 const EncryptionContext& next,
                                                                 const MemoryAttributes& attributes)
{
    const uint8_t oldKey = keyOf(old), newKey = keyOf(next);
    EC_RemapDecisionGroup* group = pages(next.pas, page).claim(page, next);
    status_ = PageEncrypting;
    // With equal keys the stored bytes already read correctly for the new owner, so only the
    // ownership changes.
    if (newKey != oldKey) {
        // The rewrite is the engine's own plain access: no exclusive, tag or payload rides on it.
        MemoryAttributes plain = attributes;
        plain.flags &= ~(MemoryAttributes::kExclusive | (1u << 25));
        plain.setPayloadKind(PayloadNone);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[4096]);
        bool write = true;
        const uint64_t generation = resetGeneration_;
        // With whole-page blocks the old contents are lost to the new owner, so the page is filled
        // without being read first. Strategy 0 fills with the old owner's space code and 1 with
        // the new one's: a page going from space 1 to space 3 gets 0x01 or 0x03 bytes.
        if (blockSize_ == 4096) {
            if (corruption_ == 2)
                corruptionBytes(buffer.get());
            else
                std::memset(buffer.get(), corruption_ == 0 ? old.pas : next.pas, 4096);
        } else {
            const Tx_Result r = transferPage(busMaster_, true, page, buffer.get(), plain);
            if (generation != resetGeneration_)
                throw reset_exception();
            // Turns data stored for the old key into what the new owner would have read before the
            // change. With keys 0x30 and 0x35 the difference is 0x05, so a stored 0x41 becomes
            // 0x44, the value a mismatched read had returned for it.
            const uint8_t x = static_cast<uint8_t>(newKey ^ oldKey);
            for (unsigned i = 0; i < 4096; ++i)
                buffer[i] ^= x;
            // Without a successful read there are no page contents to convert, so nothing is
            // written back.
            write = r == Tx_Result::OK;
        }
        if (write) {
            transferPage(busMaster_, false, page, buffer.get(), plain);
            if (generation != resetGeneration_)
                throw reset_exception();
        }
    }
    status_ = PageReady;
    if (pageSignal_)
        pageSignal_->notify();
    return group;
}

uint32_t PVMemoryProtectionEngine::remap(RemapRequest& request)
{
    // Every route keeps the direct-memory grants of the memory behind: the page's decision
    // group takes them back when the page changes owner, and a read through the mismatch
    // intermediary withdraws its own.
    request.setSecondDecisionFlag();
    if (!enable_) {
        request.declareBlockIndependent();
        return 0;
    }
    const MemoryAttributes none;
    try {
        for (;;) {
            const MemoryAttributes& attributes = request.getAttributes() != nullptr ? *request.getAttributes() : none;
            const EncryptionContext context = contextOf(attributes);
            const uint64_t page = request.getAddress() & ~uint64_t(0xFFF);
            PageOwnershipMap& owners = pages(context.pas, page);
            EC_RemapDecisionGroup* group = owners.find(page);
            // status_ covers the whole engine, so a rewrite of one page holds up requests for any
            // page. After waking, the loop starts again because the owner looked up before the
            // wait may have changed. Without a scheduler there is no signal and no waiting.
            if (status_ == PageEncrypting && pageSignal_) {
                traces_->pageStatus(page, status_);
                const uint64_t generation = resetGeneration_;
                scheduler_->wait(pageSignal_.get());
                if (generation != resetGeneration_)
                    throw reset_exception();
                continue;
            }
            const bool isRead = request.isReadRequest();
            // The first access, read or write, claims the page without touching its contents.
            if (group == nullptr) {
                traces_->ownershipUpdate(page, EncryptionContext(), context);
                request.addRemapDecisionGroup(owners.claim(page, context));
                return 0;
            }
            if (group->encryptionContext == context) {
                request.addRemapDecisionGroup(group);
                traces_->match(page, context, isRead);
                return 0;
            }
            // A copy, because changePageOwner() still needs the old context after claim() has
            // given the page away.
            const EncryptionContext owner = group->encryptionContext;
            traces_->mismatch(page, owner, context, isRead);
            // A read leaves the owner in place and only has its data altered on the way back. A
            // write changes the owner before it is let through, so the bytes it does not cover are
            // already converted when it lands.
            if (isRead) {
                request.intermediary = mismatch_.get();
                request.addRemapDecisionGroup(group);
            } else {
                request.addRemapDecisionGroup(changePageOwner(page, owner, context, attributes));
            }
            return 0;
        }
    } catch (const reset_exception&) {
        return request.completeOnReset();
    }
}

void PVMemoryProtectionEngine::reset(int)
{
    if (!enable_)
        return;
    // Raised before the notify below, so that a request woken from its wait sees a new number and
    // completes as reset. The ownership maps are left as they are.
    ++resetGeneration_;
    for (const auto& warning : pending_)
        message(warning.second, warning.first);
    pending_.clear();
    status_ = PageReady;
    if (pageSignal_)
        pageSignal_->notify();
}

// Performs the real access first, then changes the returned bytes in place by the difference
// between the reader's key and the owner's. A failed access returns its result with the data
// untouched. With no owner on record, or with equal keys, the data passes unchanged.
Tx_Result MismatchedECTransactionIntermediary::read(Tx_Result* result, uint64_t address, bus_access_t* record,
                                                    RemapContextTransactionGenerator* generator)
{
    Tx_Result r(Tx_Result::ABORT);
    r = generator->access(&r, address, record, false);
    if (r != Tx_Result::OK) {
        if (result != nullptr)
            *result = r;
        return r;
    }
    const EncryptionContext reader = engine_.contextOf(generator->attributes);
    const EC_RemapDecisionGroup* owner = engine_.pages(reader.pas, address & ~uint64_t(0xFFF)).find(address);
    const uint8_t readerKey = engine_.keyOf(reader);
    const uint8_t ownerKey = owner != nullptr ? engine_.keyOf(owner->encryptionContext) : readerKey;
    if (readerKey != ownerKey) {
        const uint8_t x = static_cast<uint8_t>(readerKey ^ ownerKey);
        uint8_t* data = record->firstBeatData();
        const uint64_t n = record->totalBytes();
        if (data != nullptr)
            for (uint64_t i = 0; i < n; ++i)
                data[i] ^= x;
    }
    // No direct grant may let the master around the engine later.
    record->readGrant = nullptr;
    record->writeGrant = nullptr;
    record->readGranted = 0;
    record->writeGranted = 0;
    // A first above the last makes the granted range empty.
    record->grantFirst = 1;
    record->grantLast = 0;
    if (result != nullptr)
        *result = r;
    return r;
}

// remap() installs this intermediary for reads only; a mismatched write changes the page's owner
// and goes straight to memory. A write that does arrive here is refused.
Tx_Result MismatchedECTransactionIntermediary::write(Tx_Result* result, uint64_t, bus_access_t*,
                                                     RemapContextTransactionGenerator*)
{
    const Tx_Result r(Tx_Result::ABORT);
    if (result != nullptr)
        *result = r;
    return r;
}

} // namespace pv
