// Fixtures of the memory tag and memory encryption tests: a component built by its factory
// between a master and a real memory bus slave, the messages it prints, and tagged reads and
// writes that carry a tag operation over the caller's tag bytes.
#pragma once

#include "bus/metadata/metadata_controller.h"
#include "bus/metadata/metadata_op.h"
#include "bus/slave/bus_slave.h"
#include "bus_test_support.h"
#include "endpoint_test_support.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mdtest {

using Element = pv::MetaData::MetaDataElement_t;
using GetOp = pv::MetaData::details::GetMetaDataOp_t<Element, 0, 0>;
using SetOp = pv::MetaData::details::SetMetaDataOp_t<Element, 0, 0>;

struct Messages
{
    std::vector<std::pair<int, std::string>> seen;
    void take(const std::string& text, int severity) { seen.emplace_back(severity, text); }
};

// master -> the component -> plain memory over the whole address space.
template <class Component>
struct MemoryPath
{
    bustest::Owner owner;
    Component* dut = nullptr;
    bustest::Master master;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    bus_test::RecordingDevice device;
    Messages messages;

    MemoryPath(mn::ComponentFactory* factory, const char* name, const mn::Params& params) : master(&owner)
    {
        dut = static_cast<Component*>(factory->instantiate(name, nullptr, params));
        factory->release();
        owner.addChild(dut);
        dut->controlPort().message.template bindBehaviour<&Messages::take>(&messages);
        memory.reset(new pv::BusSlave("top:mem", nullptr, 0, 6, 0, 0));
        memory->findPort("device")->connect(&device.port);
        memoryControl.connect(memory->findPort("control"));
        memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        master.adapter.connect(dut->findPort("pvbus_s"));
        dut->findPort("pvbus_m")->connect(memory->findPort("pvbus_s"));
    }
    ~MemoryPath() { memory.reset(); }

    // Memory as it stands, without the component.
    uint8_t* raw(uint64_t address) { return memory->getWriteStorage(address, nullptr); }
};

// Stands for the rest of a path behind an intermediary: answers every access itself, leaving a
// read grant over one page behind, and counts the calls.
struct AnsweringGenerator : pv::RemapContextTransactionGenerator
{
    explicit AnsweringGenerator(const pv::MemoryAttributes& a) : pv::RemapContextTransactionGenerator({}, a) {}
    pv::Tx_Result access(pv::Tx_Result* result, uint64_t, pv::bus_access_t* record, bool final) override
    {
        ++calls;
        finalSeen = final;
        record->readGrant = reinterpret_cast<const uint8_t*>(this);
        record->grantFirst = 0;
        record->grantLast = 0xFFF;
        if (result != nullptr)
            *result = answer;
        return answer;
    }
    void retain() override {}
    void release() override {}

    pv::Tx_Result answer{pv::Tx_Result::OK};
    int calls = 0;
    bool finalSeen = true;
};

inline pv::MemoryAttributes tagged(uint32_t space, bool isTagged = true, uint32_t master = 0)
{
    pv::MemoryAttributes a;
    a.setAddressSpaceCode(space);
    a.masterId = master;
    if (isTagged)
        a.flags |= pv::MetaData::kTaggedAccess;
    return a;
}

inline pv::transaction_context_t accessOf(uint64_t address, uint32_t bytes, uint8_t* data,
                                          pv::MetaData::MetaDataOpInterface* op)
{
    pv::transaction_context_t c;
    c.data = data;
    c.beats = 1;
    c.log2BeatSize = __builtin_ctz(bytes);
    c.metaDataOp = op;
    c.metaDataPosition = address % 16; // the tag bytes start at the access's first granule
    return c;
}

// A tagged read of bytes (up to 64) at address: the data and the tags of its granules.
inline pv::Tx_Result readTags(bustest::Master& master, uint64_t address, uint32_t bytes,
                              const pv::MemoryAttributes& a, std::vector<uint8_t>& tags, uint32_t* status = nullptr,
                              void* data = nullptr)
{
    tags.assign(pv::MetaData::granuleCount(address, bytes), 0xEE);
    Element element(tags.data());
    GetOp get(element);
    pv::MetaData::MetaDataMultipleOp_t<GetOp&> op(get);
    uint8_t scratch[64];
    pv::transaction_context_t c =
        accessOf(address, bytes, data != nullptr ? static_cast<uint8_t*>(data) : scratch, &op);
    pv::access_head_t head;
    const pv::Tx_Result r = master.adapter.read(&a, &head, address, &c);
    if (status != nullptr)
        *status = element.status;
    return r;
}

inline pv::Tx_Result writeTags(bustest::Master& master, uint64_t address, uint32_t bytes,
                               const pv::MemoryAttributes& a, std::vector<uint8_t> tags, uint32_t* status = nullptr)
{
    Element element(tags.data());
    SetOp set(element);
    pv::MetaData::MetaDataMultipleOp_t<SetOp&> op(set);
    uint8_t data[64] = {};
    pv::access_head_t head;
    const pv::Tx_Result r = master.adapter.write(&a, &head, address, accessOf(address, bytes, data, &op));
    if (status != nullptr)
        *status = element.status;
    return r;
}

} // namespace mdtest
