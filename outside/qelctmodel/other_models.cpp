#include "outside/qelctmodel/other_models.h"

#include "framework/params/params.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qelct {

namespace {

constexpr uint32_t kPrivatePerCore = 32; // SGIs and PPIs of one core: interrupt numbers 0 to 31
constexpr uint32_t kPpiInputs = 15;      // ppi_in_c[k] is interrupt 16 + k of core c
constexpr uint32_t kWindow = 0x10000;

void storeWord(pv::ReadTransaction& tx, uint32_t value)
{
    uint8_t bytes[8] = {};
    std::memcpy(bytes, &value, 4);
    std::memcpy(tx.getData(), bytes, std::min<uint64_t>(tx.getAccessByteWidth(), 8));
}

uint32_t loadWord(pv::WriteTransaction& tx)
{
    uint8_t bytes[8] = {};
    std::memcpy(bytes, tx.getData(), std::min<uint64_t>(tx.getAccessByteWidth(), 8));
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

} // namespace

// Interrupt numbering of the per-line vectors: core c's private interrupt k at c*32 + k, shared
// interrupt 32 + i at 4*32 + i.
static uint32_t sharedSlot(uint32_t spi) { return Distributor::kCores * kPrivatePerCore + spi; }

Distributor::Distributor(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context)
{
    regBase_ = static_cast<uint64_t>(mn::getParameterIntInRange(params, "reg-base", 0x2f000000, 0, -1));
    spiCount_ = static_cast<uint32_t>(mn::getParameterIntInRange(params, "SPI-count", 224, 0, kSpiLines));
    const uint32_t slots = kCores * kPrivatePerCore + kSpiLines;
    level_.assign(slots, false);
    enable_.assign(slots, false);
    active_.assign(slots, false);

    mn::ComponentFactory* factory = pv::PVBusMapper_GetFactory();
    mapper_ = static_cast<pv::PVBusMapperBase*>(factory->instantiate(instanceName + ".filter", context, mn::Params()));
    factory->release();
    addChild(mapper_);
    control_.remap.bindBehaviour(this, &Distributor::route);
    // The mapper asks its control port where an access goes: the mapper's side connects.
    mapper_->control.connect(&control_);
    registers_.init(context, 0, "registers", kWindow, this, this, false, pv::slave_config_t(), nullptr);
    mapper_->downstreamPort(0).connect(&registers_);
    publishPort("pvbus_s", &mapper_->pvbus_s);
    publishPort("pvbus_filtermiss_m", &mapper_->downstreamPort(1));
    publishPort("pvbus_m", &pvbus_m_);
    pvbus_m_.initDefault(0, "pvbus_m", this, this);
    poReset_.setValue.bindBehaviour(this, &Distributor::resetInput);
    reset_.setValue.bindBehaviour(this, &Distributor::resetInput);
    publishPort("po_reset", &poReset_);
    publishPort("reset", &reset_);
    // The simulation's reset (at the start and when a debugger resets the system) as well.
    controlPort().reset.bindBehaviour(this, &Distributor::reset);
    for (uint32_t c = 0; c < kCores; ++c) {
        redistributors_[c].acknowledge.bindBehaviourWithIndex(static_cast<int32_t>(c), this, &Distributor::acknowledge);
        redistributors_[c].endOfInterrupt.bindBehaviourWithIndex(static_cast<int32_t>(c), this,
                                                                 &Distributor::endOfInterrupt);
        publishPortIndexed("redistributor_m", &redistributors_[c], c);
        publishPortIndexed("wake_request", &wakeRequest_[c], c);
    }
    // Over a thousand input lines: their ports in one block rather than one allocation each.
    inputs_.reset(new mn::Signal[kCores * kPpiInputs + kSpiLines]);
    for (uint32_t c = 0; c < kCores; ++c)
        for (uint32_t k = 0; k < kPpiInputs; ++k) {
            mn::Signal& input = inputs_[c * kPpiInputs + k];
            input.setValue.bindBehaviourWithIndex(static_cast<int32_t>(c * kPpiInputs + k), this,
                                                  &Distributor::ppiInput);
            publishPortIndexed("ppi_in_" + std::to_string(c), &input, k);
        }
    for (uint32_t i = 0; i < kSpiLines; ++i) {
        mn::Signal& input = inputs_[kCores * kPpiInputs + i];
        input.setValue.bindBehaviourWithIndex(static_cast<int32_t>(i), this, &Distributor::spiInput);
        publishPortIndexed("spi_in", &input, i);
    }
}

Distributor::~Distributor() { control_.disconnectAll(); }

uint32_t Distributor::route(pv::RemapRequest& request)
{
    const uint64_t a = request.getAddress();
    if (a >= regBase_ && a - regBase_ < kWindow)
        return 0;
    // What passes on keeps its direct-memory grants.
    request.setSecondDecisionFlag();
    const uint64_t block = request.grantBlockStart();
    if (block + (pv::kGrantBlockBytes - 1) < regBase_ || block >= regBase_ + kWindow)
        request.declareBlockIndependent();
    return 1;
}

void Distributor::spiInput(int32_t line, mn::Signal::State state)
{
    // Lines at or above the configured count are not implemented.
    if (static_cast<uint32_t>(line) >= spiCount_)
        return;
    level_[sharedSlot(static_cast<uint32_t>(line))] = state == mn::Signal::Set;
    updateCore(0); // shared interrupts go to core 0 alone
}

void Distributor::ppiInput(int32_t index, mn::Signal::State state)
{
    const uint32_t core = static_cast<uint32_t>(index) / kPpiInputs;
    const uint32_t k = static_cast<uint32_t>(index) % kPpiInputs;
    level_[core * kPrivatePerCore + 16 + k] = state == mn::Signal::Set;
    updateCore(core);
}

void Distributor::resetInput(mn::Signal::State state)
{
    if (state == mn::Signal::Set)
        reset(0);
}

// Disabled, nothing enabled or active; the input levels stay as their sources drive them. A
// delivery made before is withdrawn; a distributor that was already so (at the first reset)
// tells its outputs nothing.
void Distributor::reset(int)
{
    const auto any = [](const std::vector<bool>& v) { return std::find(v.begin(), v.end(), true) != v.end(); };
    const bool changed = enabled_ || any(enable_) || any(active_);
    enabled_ = false;
    std::fill(enable_.begin(), enable_.end(), false);
    std::fill(active_.begin(), active_.end(), false);
    if (changed)
        update();
}

uint32_t Distributor::highestPending(uint32_t core) const
{
    if (!enabled_)
        return kNoInterrupt;
    for (uint32_t k = 0; k < kPrivatePerCore; ++k) {
        const uint32_t slot = core * kPrivatePerCore + k;
        if (level_[slot] && enable_[slot] && !active_[slot])
            return k;
    }
    if (core == 0)
        for (uint32_t i = 0; i < spiCount_; ++i) {
            const uint32_t slot = sharedSlot(i);
            if (level_[slot] && enable_[slot] && !active_[slot])
                return 32 + i;
        }
    return kNoInterrupt;
}

void Distributor::update()
{
    for (uint32_t c = 0; c < kCores; ++c)
        updateCore(c);
}

void Distributor::updateCore(uint32_t c)
{
    const uint32_t id = highestPending(c);
    const bool pending = id != kNoInterrupt;
    if (!wakeRequest_[c].setValue.isUnbound())
        wakeRequest_[c].setValue(pending ? mn::Signal::Set : mn::Signal::Clear);
    // A withdrawn delivery is told too, so a core's interrupt line follows the level.
    if (!redistributors_[c].deliver.isUnbound())
        redistributors_[c].deliver(id, pending);
}

uint32_t Distributor::acknowledge(int32_t core)
{
    const uint32_t id = highestPending(static_cast<uint32_t>(core));
    if (id == kNoInterrupt)
        return id;
    active_[id < 32 ? static_cast<uint32_t>(core) * kPrivatePerCore + id : sharedSlot(id - 32)] = true;
    return id;
}

void Distributor::endOfInterrupt(int32_t core, uint32_t id)
{
    if (id >= 32 + kSpiLines)
        return;
    active_[id < 32 ? static_cast<uint32_t>(core) * kPrivatePerCore + id : sharedSlot(id - 32)] = false;
    updateCore(id < 32 ? static_cast<uint32_t>(core) : 0);
}

// Registers, at offsets from reg-base: CTLR 0x0, TYPER 0x4, ISENABLER 0x100, ICENABLER 0x180,
// ISPENDR 0x200 (levels, read only); words of 32 interrupts, shared ones from word 1, the
// private ones of core 0 in word 0.
pv::Tx_Result Distributor::read(int32_t, pv::ReadTransaction tx)
{
    const uint32_t offset = static_cast<uint32_t>(tx.address & (kWindow - 1) & ~3u);
    uint32_t v = 0;
    auto bits = [&](const std::vector<bool>& vec, uint32_t word) {
        uint32_t out = 0;
        for (uint32_t b = 0; b < 32; ++b) {
            const uint32_t id = word * 32 + b;
            const uint32_t slot = id < 32 ? id : id - 32 < spiCount_ ? sharedSlot(id - 32) : UINT32_MAX;
            if (slot != UINT32_MAX && vec[slot])
                out |= 1u << b;
        }
        return out;
    };
    if (offset == 0x0)
        v = enabled_ ? 1 : 0;
    else if (offset == 0x4)
        v = (spiCount_ + 32) / 32 - 1;
    else if (offset >= 0x100 && offset < 0x200 && (offset & 0x7F) / 4 < 32)
        v = bits(enable_, (offset & 0x7F) / 4);
    else if (offset >= 0x200 && offset < 0x280)
        v = bits(level_, (offset & 0x7F) / 4);
    storeWord(tx, v);
    return pv::Tx_Result::OK;
}

pv::Tx_Result Distributor::write(int32_t, pv::WriteTransaction tx)
{
    const uint32_t offset = static_cast<uint32_t>(tx.address & (kWindow - 1) & ~3u);
    const uint32_t v = loadWord(tx);
    if (offset == 0x0) {
        enabled_ = (v & 1) != 0;
    } else if (offset >= 0x100 && offset < 0x200) {
        const bool set = offset < 0x180;
        const uint32_t word = (offset & 0x7F) / 4;
        for (uint32_t b = 0; b < 32; ++b) {
            const uint32_t id = word * 32 + b;
            if (!(v & (1u << b)) || (id >= 32 && id - 32 >= spiCount_))
                continue;
            enable_[id < 32 ? id : sharedSlot(id - 32)] = set;
        }
    }
    update();
    return pv::Tx_Result::OK;
}

DebugAccessPort::DebugAccessPort(const std::string& instanceName, mn::SimulationContext* context, const mn::Params&)
    : mn::Component(instanceName, context)
{
    publishPort("clock", &clock_);
    for (uint32_t i = 0; i < 2; ++i) {
        publishPortIndexed("ap_pvbus_m", &ap_[i], i);
        ap_[i].initDefault(static_cast<int32_t>(i), "ap_pvbus_m", this, nullptr);
    }
}

DebugRom::DebugRom(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context)
{
    for (uint32_t i = 0; i < 32; ++i)
        entries_[i] = static_cast<uint32_t>(
            mn::getParameterIntInRange(params, "entry_" + std::to_string(i), 0, 0, 0xFFFFFFFF));
    partNumber_ = static_cast<uint32_t>(mn::getParameterIntInRange(params, "part_number", 0, 0, 0xFFFFFFFF));
    revision_ = static_cast<uint32_t>(mn::getParameterIntInRange(params, "revision", 0, 0, 0xFFFFFFFF));
    manufacturerRevision_ =
        static_cast<uint32_t>(mn::getParameterIntInRange(params, "manufacturer_revision_number", 0, 0, 0xFFFFFFFF));
    customerModified_ = static_cast<uint32_t>(mn::getParameterIntInRange(params, "customer_modified", 0, 0, 0xFFFFFFFF));
    publishPort("pvbus_s", &pvbus_s_);
    pvbus_s_.init(context, 0, "pvbus_s", 0x1000, this, this, false, pv::slave_config_t(), nullptr);
}

uint32_t DebugRom::word(uint32_t offset) const
{
    if (offset < 4 * 32)
        return entries_[offset / 4] ? (entries_[offset / 4] & ~0xFFFu) | 0x3 : 0;
    switch (offset) {
    case 0xFE0: return partNumber_ & 0xFF;
    case 0xFE4: return (partNumber_ >> 8) & 0xF;
    case 0xFE8: return (revision_ & 0xF) << 4;
    case 0xFEC: return ((manufacturerRevision_ & 0xF) << 4) | (customerModified_ & 0xF);
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0x10;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return 0;
    }
}

pv::Tx_Result DebugRom::read(int32_t, pv::ReadTransaction tx)
{
    storeWord(tx, word(static_cast<uint32_t>(tx.address & 0xFFC)));
    return pv::Tx_Result::OK;
}

CrossTrigger::CrossTrigger(const std::string& instanceName, mn::SimulationContext* context, const mn::Params&)
    : mn::Component(instanceName, context)
{
    for (uint32_t c = 0; c < cti_.size(); ++c) {
        cti_[c].trigger.bindBehaviour(this, &CrossTrigger::drop);
        publishPortIndexed("cti", &cti_[c], c);
    }
}

} // namespace qelct
