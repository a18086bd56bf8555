// The memory protection engine (pv::PVMemoryProtectionEngine): models memory encryption per
// encryption context (address space, MECID). Memory always holds the bytes as the owner of
// their 4 KiB page sees them; a read in another context sees them XORed with both contexts'
// keys, and a write in another context takes the page over, re-encrypting its old contents
// (block size 1) or filling it by the corruption strategy (block size 4096).
#pragma once

#include "bus/bus_port.h"
#include "bus/mapper_control.h"
#include "bus/master/channel_handler.h"
#include "bus/protection/page_ownership.h"
#include "bus/protection/protection_traces.h"
#include "bus/pvbusmaster.h"
#include "bus/transaction_attribute_transform.h"
#include "framework/component/zumo_target_info.h"
#include "debug/zumo/zumo_trace_stub.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/params/params.h"
#include "framework/component/scheduler_access.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pv {

class PVMemoryProtectionEngine;

// Answers a read whose context does not own its page: the data as the owner's key encrypted
// it and the reader's key decrypted it, without a direct-memory grant. Writes never come here.
class MismatchedECTransactionIntermediary : public RemapTransactionIntermediary
{
public:
    explicit MismatchedECTransactionIntermediary(PVMemoryProtectionEngine& engine) : engine_(engine) {}
    Tx_Result read(Tx_Result* result, uint64_t address, bus_access_t* record,
                   RemapContextTransactionGenerator* generator) override;
    Tx_Result write(Tx_Result* result, uint64_t address, bus_access_t* record,
                    RemapContextTransactionGenerator* generator) override;

private:
    PVMemoryProtectionEngine& engine_;
};

class PVMemoryProtectionEngine : public mn::Component
{
public:
    // Default keys of the Secure, Non-secure, Root and Realm address spaces.
    static constexpr uint8_t kDefaultKeys[4] = {0x3C, 0xA5, 0x69, 0xC3};
    // The corruption generator's initial 48-bit state.
    static constexpr uint64_t kGeneratorSeed = 0x1234ABCD330Eull;

    PVMemoryProtectionEngine(const std::string& instanceName, mn::SimulationContext* context,
                             const mn::Params& params);
    ~PVMemoryProtectionEngine() override;

    uint32_t remap(RemapRequest& request);
    void reset(int level);

    EncryptionContext contextOf(const MemoryAttributes& attributes);
    // Spaces 4 to 7 have no key parameter: they use the key of their low two bits (SA and NA6
    // the Secure and Root keys, NSP and NA7 the Non-secure and Realm keys).
    uint8_t keyOf(const EncryptionContext& context) const;
    EC_RemapDecisionGroup* changePageOwner(uint64_t page, const EncryptionContext& old, const EncryptionContext& next,
                                           const MemoryAttributes& attributes);
    // The 4096 bytes that strategy 2 writes into every corrupted page.
    void corruptionBytes(uint8_t* out) const;

    bool enabled() const { return enable_; }
    // Which memory an access of the address space at the page reaches behind the engine; 0
    // unless told otherwise. Pages of different memories are different pages, each with an
    // owner of its own: a space whose accesses reach a memory of their own never meets another
    // space's page there.
    using MemoryOf = std::function<int64_t(uint32_t space, uint64_t page)>;
    void setMemoryOf(MemoryOf memoryOf) { memoryOf_ = std::move(memoryOf); }
    // The owners of the pages of the memory the space reaches at the page.
    PageOwnershipMap& pages(uint32_t space = 0, uint64_t page = 0);
    TraceHandler* traces() { return traces_.get(); }
    uint64_t blockSize() const { return blockSize_; }
    int32_t corruptionStrategy() const { return corruption_; }
    uint64_t resetGeneration() const { return resetGeneration_; }
    PageStatus_t status() const { return status_; }

    Bus pvbus_m;
    Bus pvbus_s;

private:
    PVBusMapperControl mapperControl_;
    mn::Component* mapper_ = nullptr; // a child
    pvbusmaster_t busMaster_;
    bool enable_ = false;
    PageOwnershipMap pages_; // memory 0
    std::map<int64_t, std::unique_ptr<PageOwnershipMap>> otherMemories_;
    MemoryOf memoryOf_;
    uint8_t keys_[4] = {0, 0, 0, 0};
    std::unique_ptr<MismatchedECTransactionIntermediary> mismatch_;
    uint64_t resetGeneration_ = 0;
    std::vector<std::pair<int, std::string>> pending_; // (severity, text) printed at the next reset
    mn::SchedulerInterface* scheduler_ = nullptr;
    std::unique_ptr<kt::ZumoTraceStub> debug_;
    std::unique_ptr<TraceHandler> traces_;
    std::unique_ptr<mn::v1_scheduler::ThreadSignal> pageSignal_;
    PageStatus_t status_ = PageReady;
    uint64_t blockSize_ = 4096;
    int32_t corruption_ = 0;
    uint64_t generatorState_ = kGeneratorSeed;
    bool ignoreMecid_ = false;
    uint8_t lowTable_[256] = {};
    uint8_t highTable_[256] = {};
    TransactionAttributeTransform transform_;
};

class PVMemoryProtectionEngineFactory : public mn::KTComponentFactory
{
public:
    class PVMemoryProtectionEngineTargetInfo : public ::BasicTargetInfo
    {
    public:
        void describe() override;
    };

    PVMemoryProtectionEngineFactory();
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
    static PVMemoryProtectionEngineTargetInfo& description();
};

// A new factory of the memory protection engine; released by the caller.
mn::ComponentFactory* PVMemoryProtectionEngine_GetFactory();

} // namespace pv
