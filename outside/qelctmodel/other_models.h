// The interrupt distributor, debug access port, debug ROM table and cross-trigger stand-ins.
#pragma once

#include "bus/mapper/pv_bus_mapper.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "framework/connect/clock_ports.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "outside/qelctmodel/model_ports.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelct {

// Serves its 64 KiB register window at reg-base and passes every other access, debug and
// direct-memory requests included, unchanged to "pvbus_filtermiss_m". Interrupts are
// level-sensitive; shared ones go to core 0, private ones to their own core.
class Distributor : public mn::Component, public pv::pvbusslave_t::device_if, public pv::pvbusmaster_t::device_if
{
public:
    static constexpr uint32_t kSpiLines = 988;
    static constexpr uint32_t kCores = 4;

    Distributor(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Distributor() override;

    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override;
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
    void aceSnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}

private:
    uint32_t route(pv::RemapRequest& request);
    void spiInput(int32_t line, mn::Signal::State state);
    void ppiInput(int32_t index, mn::Signal::State state);
    void resetInput(mn::Signal::State state);
    void reset(int level);
    uint32_t acknowledge(int32_t core);
    void endOfInterrupt(int32_t core, uint32_t id);
    uint32_t highestPending(uint32_t core) const;
    // What each core (or the one core) is to take told to it again: a line, or an interrupt's
    // end, changes what one core takes alone.
    void update();
    void updateCore(uint32_t core);

    uint64_t regBase_;
    uint32_t spiCount_;
    pv::PVBusMapperBase* mapper_ = nullptr;
    pv::PVBusMapperControl control_;
    pv::pvbusslave_t registers_;
    pv::pvbusmaster_t pvbus_m_;
    mn::Signal poReset_, reset_;
    std::array<RedistributorPort, kCores> redistributors_;
    std::array<mn::Signal, kCores> wakeRequest_;
    std::unique_ptr<mn::Signal[]> inputs_; // ppi_in_0..3 (15 each), then spi_in
    bool enabled_ = false;
    std::vector<bool> level_, enable_, active_; // by interrupt number, 16 private ones per core first
};

class DebugAccessPort : public mn::Component
{
public:
    DebugAccessPort(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

private:
    mn::ClockSignal clock_;
    pv::pvbusmaster_t ap_[2];
};

// A 4 KiB read-only table: entry i at offset 4i (a non-zero offset is marked present), the
// identification words at the top of the page.
class DebugRom : public mn::Component, public pv::pvbusslave_t::device_if
{
public:
    DebugRom(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }

private:
    uint32_t word(uint32_t offset) const;

    uint32_t entries_[32] = {};
    uint32_t partNumber_, revision_, manufacturerRevision_, customerModified_;
    pv::pvbusslave_t pvbus_s_;
};

class CrossTrigger : public mn::Component
{
public:
    CrossTrigger(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

private:
    void drop(uint32_t) {}
    std::array<CrossTriggerPort, 4> cti_;
};

} // namespace qelct
