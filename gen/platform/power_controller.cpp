/*
 * Models a power controller: words written to five registers, and standby, wake and system reset
 * inputs, change a status word per core and switch the cores through reset lines, P-Channels or
 * policy units on a utility bus. buildCoreTable() runs at init and ties affinities to status words
 * and port numbers; status_ and affinities_ share one index throughout. Register writes end in
 * setCoreState(), requestClusterOff() or a pending bit that setStandby() completes later. System
 * reset changes, and core requests to policy units that come from register writes, are carried out
 * in timer callbacks.
 */
#include "gen/platform/power_controller.h"

#include "bus/master/random_context_transaction_generator.h"
#include "gen/platform/port_wiring.h"
#include "trace/component_trace.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// The two lowest bits keep the present level of the wake and standby inputs. The status register
// and the status trace show only the top byte of a status word, so software does not see them.
const uint32_t kWakeRequest = 0x1;
const uint32_t kStandby = 0x2;
// The reason field, bits 24 to 26, includes bit 26, which is also the power-off pending bit below.
// Clearing kReasonBits therefore withdraws a pending power-off too, as completePowerOff() and
// setCoreState() do.
const uint32_t kReasonBits = 0x07000000;
const uint32_t kPowerOffPending = 0x04000000;
const uint32_t kClusterOffPending = 0x08000000;
const uint32_t kWakeupEnabled = 0x10000000;
const uint32_t kCoreOn = 0x20000000;
const uint32_t kCoreGroupOn = 0x40000000;

// Offsets on a cluster's utility bus. The core offset repeats every 1 MiB by the core's position
// in its cluster, and the matching status word lies 8 bytes above either policy word.
const uint32_t kClusterPolicy = 0x30000;
const uint32_t kCorePolicy = 0x80000;

const char* const kRegisterNames[] = {"PWRC_PROCESSOR_OFF", "PWRC_PROCESSOR_ON", "PWRC_CLUSTER_OFF", "PWRC_WAKEUP",
                                      "PWRC_SYS_STATUS"};

uint32_t byteAt(uint32_t value, uint32_t level) { return (value >> (8 * level)) & 0xFF; }

} // namespace

// ---------------------------------------------------------------- the affinity list

uint64_t Component_Base_PowerController::parseAffinityList(const std::string& text, std::vector<uint32_t>& values,
                                                            std::vector<uint32_t>* masks)
{
    uint32_t item = 0, mask = 0, octet = 0, octetValue = 0;
    bool started = false;
    const size_t n = text.size();
    // The loop runs one step past the text so that its end closes the last item as a comma would.
    // An item with fewer than four octets, an empty text included, fails there.
    for (size_t j = 0; j <= n; ++j) {
        const bool end = j == n;
        const char c = end ? '\0' : text[j];
        if (!end && c >= '0' && c <= '9') {
            octetValue = octetValue * 10 + static_cast<uint32_t>(c - '0');
            if (octetValue > 255)
                return j;
            started = true;
            continue;
        }
        // A wildcard fills its octet in the mask and leaves the value 0, so "0.0.0.*" gives value
        // 0 and mask 0xFF.
        if (!end && c == '*') {
            if (started)
                return j;
            // The guard keeps the shift in range, since 3 - octet would wrap with octet at 4. The
            // surplus octet is refused when its separator or the end is reached.
            if (octet <= 3)
                mask |= 0xFFu << (8 * (3 - octet));
            started = true;
            continue;
        }
        if (!end && c == ' ')
            continue;
        if (started) {
            if (octet == 4)
                return j;
            item |= octetValue << (8 * (3 - octet));
            ++octet;
            octetValue = 0;
            started = false;
            if (c == '.')
                continue;
        }
        if (!end && c != ',')
            return j;
        if (octet != 4)
            return j;
        values.push_back(item);
        // Without a mask list wildcards are not allowed: the CPU affinities must name their cores
        // exactly, and an item with a '*' fails at its end.
        if (masks)
            masks->push_back(mask);
        else if (mask != 0)
            return j;
        item = mask = 0;
        octet = 0;
        if (end)
            return kWholeText;
    }
    return kWholeText;
}

// ---------------------------------------------------------------- construction

Component_Base_PowerController::Component_Base_PowerController(const char* instanceName,
                                                                 mn::SimulationContext* context,
                                                                 const mn::Params& params)
    : GeneratedComponent(Base_PowerController_description, instanceName, context, params)
{
    device_.setName("device");
    device_.setParent(this);
    construct(true);
}

Component_Base_PowerController::~Component_Base_PowerController() { releaseTraceSources(); }

void Component_Base_PowerController::releaseTraceSources()
{
    // Once the component trace has taken the sources over they are its to delete, and only the
    // pointers are dropped here.
    if (ownsTraceSources_) {
        delete registerReadTrace_;
        delete registerWriteTrace_;
        delete statusTrace_;
        delete inputTrace_;
        delete outputTrace_;
    }
    registerReadTrace_ = registerWriteTrace_ = nullptr;
    statusTrace_ = nullptr;
    inputTrace_ = outputTrace_ = nullptr;
    ownsTraceSources_ = true;
}

mn::ZumoBase* Component_Base_PowerController::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_Base_PowerController_Zumo(this, engine);
}

void Component_Base_PowerController::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    // The bus slave spans the register block, whatever was given for it.
    if (std::strcmp(description().subInstances[k].name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
}

// Clears only the five result words. The power state of the cores lives in status_, which
// applyStartupPower() and enterSystemReset() reset.
void Component_Base_PowerController::clearRegisterState()
{
    for (uint32_t& r : registers_)
        r = 0;
}

// The index bound to a handler differs by port: standbywfi and pchannel_m count physical cores,
// wakerequest counts places in the sorted affinity list, where each thread has its own, and
// standbywfil2 counts clusters.
void Component_Base_PowerController::bindPortBehaviours()
{
    for (uint32_t n = 0; n < kCorePorts; ++n) {
        const int32_t i = static_cast<int32_t>(n);
        static_cast<Signal_39*>(portObject("standbywfi", n))
            ->setValue.bindBehaviourWithIndex(i, this, &Component_Base_PowerController::onStandbyWfi);
    }
    for (uint32_t c = 0; c < kClusterPorts; ++c)
        static_cast<Signal_39*>(portObject("standbywfil2", c))
            ->setValue.bindBehaviourWithIndex(static_cast<int32_t>(c), this,
                                              &Component_Base_PowerController::onStandbyWfiL2);
    for (uint32_t p = 0; p < kCorePorts; ++p)
        static_cast<Signal_39*>(portObject("wakerequest", p))
            ->setValue.bindBehaviourWithIndex(static_cast<int32_t>(p), this,
                                              &Component_Base_PowerController::onWakeRequest);
    static_cast<Signal_39*>(portObject("system_reset_req"))
        ->setValue.bindBehaviour(this, &Component_Base_PowerController::onSystemResetRequest);
    ppuTransitionCallback_.signal.bindBehaviour(this, &Component_Base_PowerController::onPpuTransitionTimer);
    sysResetRequestCallback_.signal.bindBehaviour(this, &Component_Base_PowerController::onSystemResetRequestTimer);
    timerCallback_.signal.bindBehaviour(this, &Component_Base_PowerController::onPollTimer);
    resetCallback_.signal.bindBehaviour(this, &Component_Base_PowerController::onResetTimer);
    for (uint32_t n = 0; n < kCorePorts; ++n)
        static_cast<PChannel_39*>(portObject("pchannel_m", n))
            ->pactive.bindBehaviourWithIndex(static_cast<int32_t>(n), this, &Component_Base_PowerController::onPactive);
    // Debug accesses on the bus use the same handlers as normal ones, so a debug write to a
    // register switches cores too.
    device_.read.bindBehaviour(this, &Component_Base_PowerController::readAccess);
    device_.write.bindBehaviour(this, &Component_Base_PowerController::writeAccess);
    device_.debugRead.bindBehaviour(this, &Component_Base_PowerController::readAccess);
    device_.debugWrite.bindBehaviour(this, &Component_Base_PowerController::writeAccess);
}

void Component_Base_PowerController::connectSubInstancePorts()
{
    // The behaviours drive the three thread timers directly: each must be what it was made as.
    const char* names[] = {"timer_reset", "timer_ppu_transition", "timer_sys_reset_request"};
    Component_ClockTimerThread** kept[] = {&timerReset_, &timerPpuTransition_, &timerSysResetRequest_};
    for (int k = 0; k < 3; ++k) {
        *kept[k] = dynamic_cast<Component_ClockTimerThread*>(subInstance(names[k]));
        if (*kept[k] == nullptr)
            throw std::runtime_error(getFullName() + ": sub-instance '" + names[k] +
                                     "' is not a thread-backed clock timer");
    }
    // The rows below find these ports under "self."; one missing here makes its row fail and
    // finish() throw.
    std::map<std::string, mn::Port*> internal = {{"device", &device_},
                                                 {"timer_callback_handler", &timerCallback_},
                                                 {"timer_reset_callback_handler", &resetCallback_},
                                                 {"timer_ppu_transition_callback_handler", &ppuTransitionCallback_},
                                                 {"timer_sys_reset_request_callback_handler", &sysResetRequestCallback_},
                                                 {"timer_control", &timerControl_}};
    for (uint32_t n = 0; n < kClusterPorts; ++n)
        internal["utility_bus_control[" + std::to_string(n) + "]"] = &utilityBusControl_[n];
    PortWiring w(*this, internal);
    w.connect("self.pvbus_s", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    for (uint32_t n = 0; n < kClusterPorts; ++n) {
        const std::string k = std::to_string(n);
        w.connect("self.utility_bus_control[" + k + "]", "utility_bus" + k + ".control");
        w.connect("utility_bus" + k + ".pvbus_m", "self.utility_bus_m[" + k + "]");
    }
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.connect("masterclock.clk_out", "timer.clk_in");
    w.connect("timer_reset.timer_callback", "self.timer_reset_callback_handler");
    w.connect("masterclock.clk_out", "timer_reset.clk_in");
    w.connect("timer_ppu_transition.timer_callback", "self.timer_ppu_transition_callback_handler");
    w.connect("masterclock.clk_out", "timer_ppu_transition.clk_in");
    w.connect("timer_sys_reset_request.timer_callback", "self.timer_sys_reset_request_callback_handler");
    w.connect("masterclock.clk_out", "timer_sys_reset_request.clk_in");
    w.connect("self.timer_control", "timer.timer_control");
    w.finish();
}

std::string Component_Base_PowerController::text(uint32_t id)
{
    std::string v;
    parameter_read_string_func(id, v);
    return v;
}

// ---------------------------------------------------------------- trace sources

void Component_Base_PowerController::declareTraceSources()
{
    if (registerReadTrace_)
        return;
    registerReadTrace_ = new mn::EventSource<bool, uint32_t, bool, uint32_t>();
    registerWriteTrace_ = new mn::EventSource<bool, uint32_t, bool, uint32_t>();
    statusTrace_ = new mn::EventSource<uint32_t, uint32_t, uint32_t>();
    inputTrace_ = new mn::EventSource<uint32_t, uint32_t, bool>();
    outputTrace_ = new mn::EventSource<uint32_t, uint32_t, bool>();

    auto registerFields = [](mn::EventSourceBase& s, const char* name, const char* description, const char* data) {
        s.setName(name);
        s.setDescription(description);
        s.addField("ns", "The security state of the access", Xolt::v1::Bool, 1, 1);
        const uint32_t offset = s.addField("offset", "The offset of the register access", Xolt::v1::Unsigned, 4, 4);
        s.addField("error", "An error is being returned", Xolt::v1::Bool, 1, 1);
        s.addField("data", data, Xolt::v1::Unsigned, 4, 4);
        for (uint32_t r = 0; r < 5; ++r)
            s.addEnumElement(offset, 4 * r, kRegisterNames[r]);
    };
    registerFields(*registerReadTrace_, "PWRC_register_read", "A register read occurred",
                   "The data returned if not an error");
    registerFields(*registerWriteTrace_, "PWRC_register_write", "A register write occurred",
                   "The data written if not an error");

    statusTrace_->setName("PWRC_sys_status_update");
    statusTrace_->setDescription("SYS_STATUS register is updated");
    statusTrace_->addField("affinity", "affinity level identifier of the core which is changing", Xolt::v1::Unsigned,
                           4, 4);
    statusTrace_->addField("index", "pin index to which this core is wired", Xolt::v1::Unsigned, 4, 4);
    statusTrace_->addField("data", "new value of SYS_STATUS", Xolt::v1::Unsigned, 4, 4);

    auto signalFields = [](mn::EventSourceBase& s, const char* name, const char* description, const char* signal,
                           const std::vector<const char*>& labels) {
        s.setName(name);
        s.setDescription(description);
        const uint32_t f = s.addField("signal", signal, Xolt::v1::Unsigned, 4, 4);
        // A label's number is its place in the list, while fire() receives the enumerator itself,
        // so both must keep the same order. DBGNOPWRDWN holds place 2 although no handler here
        // fires it.
        for (uint32_t v = 0; v < labels.size(); ++v)
            s.addEnumElement(f, v, labels[v]);
        s.addField("index", "index into port array", Xolt::v1::Unsigned, 4, 4);
        s.addField("value", "whether signal is asserted or not", Xolt::v1::Bool, 1, 1);
    };
    signalFields(*inputTrace_, "PWRC_signal_input", "signal inputs", "input signal",
                 {"STANDBYWFI", "STANDBYWFIL2", "DBGNOPWRDWN", "WAKEREQUEST", "SYSTEMRESETREQ"});
    signalFields(*outputTrace_, "PWRC_signal_output", "signal outputs", "output signal",
                 {"CPUPORESET", "L2RESET", "SYSTEMRESET"});

    // The component trace takes them over when there is one; otherwise they stay ours.
    mn::ComponentTrace* trace =
        getDebugObject() ? static_cast<mn::ComponentTrace*>(getDebugObject()->ObtainInterface("mn.ComponentTrace", 0,
                                                                                              nullptr))
                         : nullptr;
    if (trace) {
        for (mn::EventSourceBase* s : std::initializer_list<mn::EventSourceBase*>{
                 registerReadTrace_, registerWriteTrace_, statusTrace_, inputTrace_, outputTrace_})
            trace->addOwnedTraceSource(s);
        ownsTraceSources_ = false;
    }
}

void Component_Base_PowerController::fireOutput(OutputSignal signal, uint32_t index, bool asserted)
{
    if (outputTrace_)
        outputTrace_->fire(signal, index, asserted);
}

void Component_Base_PowerController::fireInput(InputSignal signal, uint32_t index, bool asserted)
{
    if (inputTrace_)
        inputTrace_->fire(signal, index, asserted);
}

// Announces a status word and alters nothing, so callers must change status_[i] first.
void Component_Base_PowerController::updateStatus(uint32_t i)
{
    if (statusTrace_ && i < status_.size())
        statusTrace_->fire(affinities_[i], i, status_[i] & 0xFF000000u);
}

// ---------------------------------------------------------------- init and the core table

void Component_Base_PowerController::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    declareTraceSources();
    buildCoreTable();
}

std::vector<uint32_t> Component_Base_PowerController::selectAvailableAffinities(
    uint32_t shift, uint64_t mask, const std::vector<uint32_t>& parsed) const
{
    // Keeps the affinities whose core is set in the mask. A core is a run of list entries equal
    // above the shift: with shift 8, the list 0x000, 0x001, 0x100 forms groups 0, 0 and 1, and a
    // mask of 2 keeps 0x100 alone. The threads of a core in one run are thus kept or dropped
    // together.
    std::vector<uint32_t> out;
    uint32_t group = 0;
    for (size_t k = 0; k < parsed.size(); ++k) {
        if (k > 0 && (parsed[k] >> shift) != (parsed[k - 1] >> shift))
            ++group;
        if ((mask >> (group % 64)) & 1)
            out.push_back(parsed[k]);
    }
    return out;
}

void Component_Base_PowerController::buildCoreTable()
{
    coreTable_.clear();
    affinities_.clear();
    status_.clear();
    startup_.clear();
    wildcards_.clear();
    operatingMode_.clear();
    inClusterPosition_.clear();
    for (auto*& g : generators_)
        g = nullptr;
    useInClusterPpu_ = flag(kUseInClusterPpu);
    usePchannel_ = flag(kUsePchannel);

    std::vector<uint32_t> parsed;
    const uint64_t at = parseAffinityList(text(kCpuAffinities), parsed, nullptr);
    // After a bad list the tables stay empty and the model runs on; each affinity written to a
    // register is then answered with 0xFFFFFFFF.
    if (at != kWholeText) {
        message(getUnprefixedName() + " Failed to parse CPU-affinities parameter at position: " + std::to_string(at) +
                    "\n",
                -2);
        return;
    }
    uint64_t mask = parameterBits(kAvailableMask);
    if (flag(kLockStep)) {
        // In lock step two cores of the mask count as one, so half as many are available, numbered
        // from 0: a mask of 0xFF has 8 bits set and becomes 0x0F.
        const uint32_t n = static_cast<uint32_t>(__builtin_popcountll(mask)) / 2;
        mask = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    }
    const bool shifted = flag(kAffinityShifted);
    // With shifted affinities the lowest byte numbers the thread and the core is what remains
    // above it; otherwise the whole affinity is the core.
    const uint32_t s = shifted ? 8 : 0;
    affinities_ = selectAvailableAffinities(s, mask, parsed);

    uint32_t maxLevel0 = 0;
    for (uint32_t a : affinities_)
        maxLevel0 = std::max(maxLevel0, a & 0xFF);
    threadsPerCore_ = shifted ? maxLevel0 + 1 : 1;

    // Physical cores are numbered in ascending affinity order. Each record lives under its own
    // affinity and points at that affinity's place in the affinity list, so a list given in any
    // order powers the core it names.
    std::vector<uint32_t> sorted = parsed;
    std::sort(sorted.begin(), sorted.end());
    // One physical core per value of the affinity without its thread byte: every upper byte
    // counts, so cores of two clusters never merge into one multi-threaded core.
    auto core = [s](uint32_t a) { return a >> s; };
    // Core numbers rise with each new core value in the sorted list. With shifted affinities
    // 0x000, 0x001, 0x100 and 0x101 the core numbers are 0, 0, 1, 1 and the positions 0 to 3; two
    // entries share each core, so all four records are multi-threaded.
    uint32_t counter = 0, previous = 0, position = 0;
    for (uint32_t e : sorted) {
        if (core(e) != previous) {
            ++counter;
            previous = core(e);
        }
        uint32_t sharing = 0;
        for (uint32_t o : sorted)
            if (core(o) == core(e))
                ++sharing;
        if ((mask >> (counter % 64)) & 1) {
            auto it = std::find(affinities_.begin(), affinities_.end(), e);
            if (it != affinities_.end()) {
                const uint32_t index = static_cast<uint32_t>(it - affinities_.begin());
                coreTable_[e] = CoreRecord{counter, index, position, sharing >= 2, shifted ? (e & 0xFF) : 0};
            }
        }
        // Position counts unavailable cores too, so the number of a wakerequest port does not
        // shift when the mask leaves a core out.
        ++position;
    }

    // The cluster byte is the highest one that is nonzero in some available affinity. For 0x000,
    // 0x001, 0x100 and 0x101 without the shift, level 1 has the largest value 1, which gives two
    // clusters. When no byte qualifies there is one cluster, at the lowest level tried.
    clusterCount_ = 1;
    clusterLevel_ = shifted ? 2 : 1;
    for (uint32_t level = 3; level >= (shifted ? 2u : 1u); --level) {
        uint32_t largest = 0;
        for (uint32_t a : affinities_)
            largest = std::max(largest, byteAt(a, level));
        if (largest != 0) {
            clusterCount_ = largest + 1;
            clusterLevel_ = level;
            break;
        }
    }
    status_.assign(affinities_.size(), 0);
    // The affinity level of the clusters decides which status bits mean on. At level 1 a core is
    // bit 29 and its cluster bit 30; above that a core sets bits 29 and 30 and the cluster is bit
    // 31. Later code gets the cluster bits as allOnBits_ without coreOnBits_.
    coreOnBits_ = clusterLevel_ == 1 ? 0x20000000u : 0x60000000u;
    allOnBits_ = clusterLevel_ == 1 ? 0x60000000u : 0xE0000000u;

    const uint64_t at2 = parseAffinityList(text(kStartup), startup_, &wildcards_);
    if (at2 != kWholeText) {
        message(getUnprefixedName() + " Failed to parse poweron_startup parameter at position: " +
                    std::to_string(at2) + "\n",
                -2);
        startup_.clear();
        wildcards_.clear();
        return;
    }

    if (useInClusterPpu_) {
        for (uint32_t k = 0; k < kClusterPorts; ++k)
            if (!utilityBusControl_[k].createRandomContextTransactionGenerator.isUnbound())
                generators_[k] = utilityBusControl_[k].createRandomContextTransactionGenerator();
        uint32_t previous = 0, pos = 0;
        // The position restarts at 0 when the cluster changes along the affinity list, so
        // affinities in clusters 0, 0, 1 get positions 0, 1, 0. It selects the core's block in the
        // bus address, which needs a cluster's affinities to be adjacent in the list.
        for (uint32_t i = 0; i < affinities_.size(); ++i) {
            const uint32_t c = clusterOf(affinities_[i]);
            pos = (i == 0 || c != previous) ? 0 : pos + 1;
            inClusterPosition_[i] = pos;
            previous = c;
        }
    }
}

const Component_Base_PowerController::CoreRecord* Component_Base_PowerController::findRecord(uint32_t affinity) const
{
    auto it = coreTable_.find(affinity);
    return it == coreTable_.end() ? nullptr : &it->second;
}

int64_t Component_Base_PowerController::findByAffinity24(uint32_t w24) const
{
    // Registers carry 24 bits of affinity, so the top byte is left out of the comparison. The
    // answer indexes status_ and affinities_, or is -1 for an unknown core.
    for (const auto& e : coreTable_)
        if ((e.first & 0xFFFFFF) == w24)
            return e.second.statusIndex;
    return -1;
}

std::vector<uint32_t> Component_Base_PowerController::coresWithNumber(uint32_t coreNumber) const
{
    std::vector<uint32_t> out;
    for (const auto& e : coreTable_)
        if (e.second.coreNumber == coreNumber)
            out.push_back(e.second.statusIndex);
    return out;
}

// ---------------------------------------------------------------- outputs

Signal_39* Component_Base_PowerController::output(const char* name, uint32_t index) const
{
    // An index past the port array gives null, which outputBound() reports as not connected. Core
    // and cluster numbers come from the affinity list and can exceed the ports.
    const uint32_t limit = std::strcmp(name, "l2reset") == 0 ? kClusterPorts : std::strcmp(name, "system_reset") == 0 ? 1 : kCorePorts;
    return index < limit ? static_cast<Signal_39*>(portObject(name, index)) : nullptr;
}

bool Component_Base_PowerController::outputBound(const char* name, uint32_t index) const
{
    Signal_39* p = output(name, index);
    return p && !p->setValue.isUnbound();
}

void Component_Base_PowerController::drive(const char* name, uint32_t index, OutputSignal signal,
                                            mn::Signal::State state)
{
    // The port is used unchecked below, so callers ask outputBound() first.
    fireOutput(signal, index, state == mn::Signal::Set);
    output(name, index)->setValue(state);
}

void Component_Base_PowerController::assertL2Reset(uint32_t cluster)
{
    if (outputBound("l2reset", cluster))
        drive("l2reset", cluster, L2RESET, mn::Signal::Set);
}

// ---------------------------------------------------------------- power primitives

const Component_Base_PowerController::CoreRecord* Component_Base_PowerController::physicalCore(uint32_t i, bool on)
{
    const CoreRecord* r = i < affinities_.size() ? findRecord(affinities_[i]) : nullptr;
    if (!r || r->coreNumber == 0xFFFFFFFFu) {
        message(on ? "Invalid physical core number, not able to power-up"
                   : "Invalid physical core number, not able to power-down",
                -1);
        return nullptr;
    }
    return r;
}

PChannel_39* Component_Base_PowerController::powerChannel(uint32_t n) const
{
    PChannel_39* channel = n < kCorePorts ? static_cast<PChannel_39*>(portObject("pchannel_m", n)) : nullptr;
    // Null means the P-Channel is switched off by parameter or not connected, and callers then
    // fall back to the reset line.
    return usePchannel_ && channel && !channel->prequest.isUnbound() ? channel : nullptr;
}

void Component_Base_PowerController::driveCoreReset(uint32_t n, bool on, const char* what)
{
    // Off means reset asserted and on means reset released. A core without a connected reset port
    // is only reported; nothing tells the caller that it was not switched.
    if (outputBound("cpuporeset", n)) {
        drive("cpuporeset", n, CPUPORESET, on ? mn::Signal::Clear : mn::Signal::Set);
        return;
    }
    message(getName() + (on ? ": Cannot power on " : ": Cannot power off ") + what + " with index:" +
                std::to_string(n) + " as it is not present/connected with reset port. " +
                "Please check the supplied affinities and NUM_CORES parameter.\n",
            0);
}

void Component_Base_PowerController::powerOffCore(uint32_t i, uint32_t cluster, bool reportDenial)
{
    // Three ways in order of preference: the in-cluster policy unit, a connected P-Channel, the
    // reset line. A P-Channel answer of 0 means accepted, and only then is the operating mode
    // forgotten.
    const CoreRecord* r = physicalCore(i, false);
    if (!r)
        return;
    const uint32_t n = r->coreNumber;
    if (useInClusterPpu_) {
        requestPpuPolicy(i, 0, cluster, true);
    } else if (PChannel_39* channel = powerChannel(n)) {
        if (static_cast<uint32_t>(channel->prequest(0)) == 0)
            operatingMode_[n] = 0;
        else if (reportDenial)
            message("PChannel request to power off a thread has been denied.", 0);
    } else {
        driveCoreReset(n, false, "core");
    }
}

void Component_Base_PowerController::powerOnCore(uint32_t i, uint32_t cluster)
{
    const CoreRecord* r = physicalCore(i, true);
    if (!r)
        return;
    const uint32_t n = r->coreNumber;
    if (useInClusterPpu_) {
        requestPpuPolicy(i, 8, cluster, true);
    } else if (PChannel_39* channel = powerChannel(n)) {
        // The request carries the operating mode above the value 8 for on: mode 3, both threads,
        // gives 0x38.
        if (static_cast<uint32_t>(channel->prequest((operatingMode_[n] << 4) | 8)) != 0)
            message("PChannel request to power on a thread has been denied.", 0);
    } else {
        driveCoreReset(n, true, "core");
    }
}

// A thread's request carries the mask of the core's threads that are to be on; a refused request
// keeps the mask.
void Component_Base_PowerController::switchThread(uint32_t i, bool on)
{
    const CoreRecord* r = physicalCore(i, on);
    if (!r)
        return;
    const uint32_t n = r->coreNumber;
    PChannel_39* channel = powerChannel(n);
    if (!channel) {
        driveCoreReset(n, on, "thread");
        return;
    }
    // The thread's bit follows the parity of its status index. With mask 1, switching on index 1
    // makes mask 3 and word 0x38; switching it off again on a multi-threaded core makes mask 1 and
    // word 0x18.
    const uint32_t bit = 1u << (i & 1);
    const uint32_t mask = on ? operatingMode_[n] | bit : operatingMode_[n] & ~bit;
    const uint32_t word = on ? (mask << 4) | 8 : (uint32_t(r->multiThreaded ? 1 : 0) << 3) | (mask << 4);
    if (static_cast<uint32_t>(channel->prequest(word)) == 0)
        operatingMode_[n] = mask;
    else
        message(on ? "PChannel request to power on a thread has been denied."
                   : "PChannel request to power off a thread has been denied.",
                0);
}

// ---------------------------------------------------------------- sequences

void Component_Base_PowerController::enterSystemReset()
{
    // Status words are cleared whole, so pending, wake-enable and input level bits go too. Cores
    // are switched off before the clusters, and system_reset is asserted last.
    for (uint32_t i = 0; i < status_.size(); ++i) {
        status_[i] = 0;
        updateStatus(i);
        const CoreRecord* r = findRecord(affinities_[i]);
        if (r && r->multiThreaded)
            powerOffThread(i);
        else
            powerOffCore(i, clusterOf(affinities_[i]), true);
    }
    for (uint32_t c = 0; c < clusterCount_; ++c) {
        if (useInClusterPpu_)
            requestPpuPolicy(0, 0, c, false);
        else
            assertL2Reset(c);
    }
    if (outputBound("system_reset", 0))
        output("system_reset", 0)->setValue(mn::Signal::Set);
    fireOutput(SYSTEMRESET, 0, true);
}

void Component_Base_PowerController::applyStartupPower(uint32_t reason)
{
    // Reason 0 comes from a component reset and 1 from the release of a system reset request; it
    // lands in the status word unchanged, next to the 2 and 3 that setCoreState() stores. All
    // status words are worked out first, and the ports are then driven from them.
    const uint32_t clusterBits = allOnBits_ & ~coreOnBits_;
    for (uint32_t& w : status_)
        w = 0;
    for (uint32_t i = 0; i < status_.size(); ++i) {
        const CoreRecord* r = findRecord(affinities_[i]);
        // Without in-cluster units, a core whose reset output is not connected stays off in the
        // status, even when a startup pattern names it.
        if (!r || !(useInClusterPpu_ || outputBound("cpuporeset", r->coreNumber)))
            continue;
        for (size_t j = 0; j < startup_.size(); ++j) {
            // Both sides lose the wildcard bits, so the pattern 0.0.0.* (value 0, mask 0xFF)
            // matches affinity 0x00000001. The first match is enough.
            if ((startup_[j] & ~wildcards_[j]) != (affinities_[i] & ~wildcards_[j]))
                continue;
            status_[i] |= coreOnBits_ | (reason << 24);
            // One starting core turns its cluster on, and the cluster bits go into the words of
            // all the cluster's cores, those that stay off included.
            if (clusterBits != 0 && (status_[i] & clusterBits) != clusterBits) {
                const uint32_t c = clusterOf(affinities_[i]);
                for (uint32_t k = 0; k < status_.size(); ++k)
                    if (clusterOf(affinities_[k]) == c)
                        status_[k] |= clusterBits;
            }
            break;
        }
    }
    for (uint32_t i = 0; i < status_.size(); ++i)
        updateStatus(i);
    if (outputBound("system_reset", 0))
        output("system_reset", 0)->setValue(mn::Signal::Clear);
    fireOutput(SYSTEMRESET, 0, false);

    bool first = true;
    uint32_t previous = 0;
    for (const auto& e : coreTable_) {
        const uint32_t m = e.second.statusIndex;
        const uint32_t c = clusterOf(e.first);
        // A cluster is set up when the walk reaches its first core, before the requests for its
        // cores. They share the cluster bits, so the first one's word tells whether the cluster is
        // on.
        if (first || c != previous) {
            if ((allOnBits_ & status_[m]) != 0) {
                if (useInClusterPpu_) {
                    requestPpuPolicy(0, 8, c, false);
                } else if (outputBound("l2reset", c)) {
                    drive("l2reset", c, L2RESET, mn::Signal::Set);
                    drive("l2reset", c, L2RESET, mn::Signal::Clear);
                }
            } else if (useInClusterPpu_) {
                requestPpuPolicy(0, 0, c, false);
            } else {
                assertL2Reset(c);
            }
        }
        first = false;
        previous = c;
        const uint32_t n = e.second.coreNumber;
        // Threads only collect their bits in the core's operating mode here; the last loop then
        // sends a single request per multi-threaded core with the finished mask.
        if (status_[m] & kCoreOn) {
            if (e.second.multiThreaded)
                operatingMode_[n] |= 1u << (m & 1);
            else
                powerOnCore(m, c);
        } else {
            // A refused P-Channel power-off passes silently on a component reset (reason 0) and is
            // reported after a system reset request (reason 1).
            if (e.second.multiThreaded)
                operatingMode_[n] &= ~(1u << (m & 1));
            else
                powerOffCore(m, c, reason == 1);
        }
    }
    std::set<uint32_t> handled;
    for (const auto& e : coreTable_)
        if (e.second.multiThreaded && handled.insert(e.second.coreNumber).second)
            powerOnCore(e.second.statusIndex, clusterOf(e.first));
}

void Component_Base_PowerController::behaviour_reset(int level)
{
    // Without policy units the startup state is driven before the base class runs its reset. With
    // them it means bus writes and is left to onResetTimer(); nothing here changes status_ until
    // that runs.
    clearRegisterState();
    if (!useInClusterPpu_)
        applyStartupPower(0);
    GeneratedComponent::behaviour_reset(level);
    if (useInClusterPpu_ && timerReset_)
        timerReset_->set(0);
}

void Component_Base_PowerController::behaviour_terminate()
{
    GeneratedComponent::behaviour_terminate();
    // The component trace goes with the adapter, and the sources it took over with it.
    if (!ownsTraceSources_) {
        // Dropped without deleting, since the objects are gone; otherwise the destructor would
        // delete them a second time. With the flag true again it runs over null pointers.
        registerReadTrace_ = registerWriteTrace_ = nullptr;
        statusTrace_ = nullptr;
        inputTrace_ = outputTrace_ = nullptr;
        ownsTraceSources_ = true;
    }
}

// ---------------------------------------------------------------- registers

const GeneratedComponent::DeviceRegisterRow* Component_Base_PowerController::deviceRegisters(uint32_t& count) const
{
    // A debugger sees what a word read sees and writes as a word write does, without the traces.
    static const DeviceRegisterRow rows[] = {
        {"PPOFFR", 0x00, 32, "PWRC_PROCESSOR_OFF", 0, -1, false},
        {"PPONR", 0x04, 32, "PWRC_PROCESSOR_ON", 0, -1, false},
        {"PCOFFR", 0x08, 32, "PWRC_CLUSTER_OFF", 0, -1, false},
        {"PWKUPR", 0x0C, 32, "PWRC_WAKEUP", 0, -1, false},
        {"PSYSR", 0x10, 32, "PWRC_SYS_STATUS", 0, -1, false},
    };
    count = 5;
    return rows;
}

uint32_t Component_Base_PowerController::registerRead(uint32_t offset)
{
    return (offset & 3) == 0 && offset < 0x14 ? registers_[offset / 4] : 0;
}

pv::Tx_Result Component_Base_PowerController::readAccess(pv::ReadTransaction tx)
{
    const bool ns = tx.attributes && tx.attributes->isNonSecure();
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    uint8_t* data = tx.getData();
    // Only aligned four-byte reads succeed. Others abort without touching the buffer, and the
    // filler value goes to the trace alone.
    if (!data || tx.getAccessByteWidth() != 4 || (tx.getAddress() & 3) != 0) {
        if (registerReadTrace_)
            registerReadTrace_->fire(ns, offset, true, 0xFAFAFAFA);
        return pv::Tx_Result::ABORT;
    }
    const uint32_t v = registerRead(static_cast<uint32_t>(tx.getAddress()) & ~3u);
    for (int b = 0; b < 4; ++b)
        data[b] = static_cast<uint8_t>(v >> (8 * b));
    if (registerReadTrace_)
        registerReadTrace_->fire(ns, offset, false, v);
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component_Base_PowerController::writeAccess(pv::WriteTransaction tx)
{
    const bool ns = tx.attributes && tx.attributes->isNonSecure();
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    const uint8_t* data = tx.getData();
    const uint64_t width = tx.getAccessByteWidth();
    uint32_t word = 0;
    // The written bytes only: nothing past the access is read.
    for (uint64_t b = 0; data && b < width && b < 4; ++b)
        word |= uint32_t(data[b]) << (8 * b);
    if (!data || width != 4 || (tx.getAddress() & 3) != 0) {
        if (registerWriteTrace_)
            registerWriteTrace_->fire(ns, offset, true, word);
        return pv::Tx_Result::ABORT;
    }
    // The write takes effect before its own trace event, so the status and output events it causes
    // come ahead of it.
    writeRegister(static_cast<uint32_t>(tx.getAddress()) & ~3u, word);
    if (registerWriteTrace_)
        registerWriteTrace_->fire(ns, offset, false, word);
    return pv::Tx_Result::OK;
}

void Component_Base_PowerController::writeRegister(uint32_t offset, uint32_t word)
{
    if ((offset & 3) != 0 || offset >= 0x14)
        return;
    // A write names a core by its 24-bit affinity, and the register then holds the outcome to be
    // read back: the affinity when accepted, 0xFFFFFFFF for an unknown core, 0x00FFFFFF when the
    // core is already off (PPOFFR, PCOFFR) or already on (PPONR).
    const uint32_t w24 = word & 0xFFFFFF;
    const int64_t found = findByAffinity24(w24);
    uint32_t& reg = registers_[offset / 4];
    switch (offset) {
    case 0x0: {
        if (found < 0) {
            reg = 0xFFFFFFFF;
            return;
        }
        const uint32_t i = static_cast<uint32_t>(found);
        if ((status_[i] & kCoreOn) == 0) {
            reg = 0x00FFFFFF;
            return;
        }
        if (useInClusterPpu_) {
            // The policy unit is asked from the timer callback, and this path does not wait for
            // standby.
            queuePpuTransition(0, i, clusterOf(affinities_[i]));
        } else {
            // The core keeps running until it signals standby; setStandby() finds this bit and
            // finishes the power-off.
            status_[i] |= kPowerOffPending;
            updateStatus(i);
            // A core already in standby (parked in wfi) signals no further standby: it goes now.
            if (status_[i] & kStandby)
                completePowerOff(i);
        }
        reg = w24;
        return;
    }
    case 0x4: reg = setCoreState(word, 0); return;
    case 0x8: reg = requestClusterOff(word); return;
    case 0xC: {
        if (found < 0) {
            reg = 0xFFFFFFFF;
            return;
        }
        const uint32_t i = static_cast<uint32_t>(found);
        // Bit 31 of the word sets or clears wake-up for the core, kept as bit 28 of its status.
        // Writing 0x80000100 enables it for affinity 0x100 and reads back the same.
        status_[i] = (status_[i] & ~kWakeupEnabled) | ((word >> 31) ? kWakeupEnabled : 0);
        updateStatus(i);
        // A wake request that is already asserted gives no new signal change, so a core that is
        // off with one waiting is started here.
        if ((status_[i] & (kCoreOn | kWakeupEnabled | kWakeRequest)) == (kWakeupEnabled | kWakeRequest))
            setCoreState(affinities_[i], 1);
        reg = word & 0x80FFFFFF;
        return;
    }
    case 0x10:
        // A query, answered with a snapshot taken at the write: the core's top status byte over
        // its affinity. Core 0x1, started through PPONR by its reset line with clusters at level
        // 1, has status 0x62000000, so the read gives 0x62000001.
        reg = found < 0 ? 0xFFFFFFFF : (status_[static_cast<uint32_t>(found)] & 0xFF000000u) | w24;
        return;
    }
}

uint32_t Component_Base_PowerController::setCoreState(uint32_t value, uint32_t reason)
{
    const int64_t found = findByAffinity24(value & 0xFFFFFF);
    if (found < 0)
        return 0xFFFFFFFF;
    const uint32_t i = static_cast<uint32_t>(found);
    // Stored as 2 for a register write and 3 for a wake request. Clearing the field also removes a
    // pending power-off, so a power-on written to a core that is still waiting for standby keeps
    // it on, although the answer is 0x00FFFFFF.
    status_[i] = (status_[i] & ~kReasonBits) | ((reason + 2) << 24);
    // The core's own affinity names its cluster: the written word's top byte is not part of it.
    const uint32_t c = clusterOf(affinities_[i]);
    // A power-on calls off a requested cluster power-off for all cores of the cluster, even when
    // the named core is already on.
    for (uint32_t k = 0; k < status_.size(); ++k) {
        if (clusterOf(affinities_[k]) == c && (status_[k] & kClusterOffPending)) {
            status_[k] &= ~kClusterOffPending;
            updateStatus(k);
        }
    }
    if (status_[i] & kCoreOn)
        return 0x00FFFFFF;
    const uint32_t clusterBits = allOnBits_ & ~coreOnBits_;
    // The cluster has to be up before the core: its bits are set in all its cores' words and its
    // L2 reset is released before the core is switched.
    if ((status_[i] & clusterBits) == 0) {
        for (uint32_t k = 0; k < status_.size(); ++k)
            if (clusterOf(affinities_[k]) == c)
                status_[k] |= clusterBits;
        if (outputBound("l2reset", c))
            drive("l2reset", c, L2RESET, mn::Signal::Clear);
        if (useInClusterPpu_)
            requestPpuPolicy(i, 8, c, false);
    }
    const CoreRecord* r = findRecord(affinities_[i]);
    if (r && r->multiThreaded) {
        // The group bit belongs to the physical core, so the words of all its threads get it, also
        // those of threads that are off.
        powerOnThread(i);
        status_[i] |= coreOnBits_;
        for (const auto& e : coreTable_)
            if (e.second.coreNumber == r->coreNumber) {
                status_[e.second.statusIndex] |= kCoreGroupOn;
                updateStatus(e.second.statusIndex);
            }
    } else if (useInClusterPpu_) {
        // The on bits are not set yet; onPpuTransitionTimer() sets them after making the request.
        queuePpuTransition(8, i, c);
    } else {
        powerOnCore(i, c);
        status_[i] |= coreOnBits_;
    }
    updateStatus(i);
    return value & 0xFFFFFF;
}

uint32_t Component_Base_PowerController::requestClusterOff(uint32_t value)
{
    const int64_t found = findByAffinity24(value & 0xFFFFFF);
    if (found < 0)
        return 0xFFFFFFFF;
    const uint32_t i = static_cast<uint32_t>(found);
    if ((status_[i] & kCoreOn) == 0)
        return 0x00FFFFFF;
    const uint32_t c = clusterOf(affinities_[i]);
    const CoreRecord* named = findRecord(affinities_[i]);
    // The request marks all cores of the cluster. Without policy units, cores that are on and in
    // standby are switched off now, the rest when setStandby() sees them stop, and the cluster
    // itself when standbywfil2 is asserted.
    for (uint32_t k = 0; k < status_.size(); ++k) {
        if (clusterOf(affinities_[k]) != c)
            continue;
        if ((status_[k] & kClusterOffPending) == 0) {
            status_[k] |= kClusterOffPending;
            updateStatus(k);
        }
        if (useInClusterPpu_) {
            if (status_[k] & allOnBits_)
                queuePpuTransition(0, i, c);
            continue;
        }
        if ((status_[k] & (kCoreOn | kStandby)) != (kCoreOn | kStandby))
            continue;
        if (named && named->multiThreaded) {
            powerOffThread(k);
            status_[k] &= ~(kCoreOn | kReasonBits);
            updateStatus(k);
            const CoreRecord* rk = findRecord(affinities_[k]);
            if (rk) {
                // The group bit goes only when the last thread of the core is off.
                bool anyOn = false;
                for (const auto& e : coreTable_)
                    if (e.second.coreNumber == rk->coreNumber && (status_[e.second.statusIndex] & kCoreOn))
                        anyOn = true;
                if (!anyOn)
                    for (const auto& e : coreTable_)
                        if (e.second.coreNumber == rk->coreNumber) {
                            status_[e.second.statusIndex] &= ~kCoreGroupOn;
                            updateStatus(e.second.statusIndex);
                        }
            }
        } else {
            powerOffCore(k, c, true);
            // The cluster pending bit is left set, because onStandbyWfiL2() looks for it to finish
            // the cluster.
            status_[k] &= ~(coreOnBits_ | kReasonBits);
            updateStatus(k);
        }
    }
    return value & 0xFFFFFF;
}

// ---------------------------------------------------------------- inputs

void Component_Base_PowerController::setStandby(uint32_t i, mn::Signal::State state)
{
    if (i >= status_.size())
        return;
    const bool asserted = state == mn::Signal::Set;
    fireInput(STANDBYWFI, i, asserted);
    // Leaving standby only clears the level. No update is announced, since the status trace masks
    // this bit out.
    if (!asserted) {
        status_[i] &= ~kStandby;
        return;
    }
    status_[i] |= kStandby;
    if ((status_[i] & (kPowerOffPending | kClusterOffPending)) == 0)
        return;
    completePowerOff(i);
}

void Component_Base_PowerController::completePowerOff(uint32_t i)
{
    const CoreRecord* r = findRecord(affinities_[i]);
    if (!r || !r->multiThreaded) {
        powerOffCore(i, clusterOf(affinities_[i]), true);
        // kReasonBits covers the pending bit, so the finished request is withdrawn here too.
        status_[i] &= ~(coreOnBits_ | kReasonBits);
        updateStatus(i);
    } else {
        powerOffThread(i);
        // A thread loses only its own bit; the physical core counts as on until its last thread
        // has gone.
        status_[i] &= ~(kCoreOn | kReasonBits);
        updateStatus(i);
        const std::vector<uint32_t> siblings = coresWithNumber(r->coreNumber);
        bool anyOn = false;
        for (uint32_t k : siblings)
            anyOn = anyOn || (status_[k] & kCoreOn) != 0;
        if (!anyOn)
            for (uint32_t k : siblings) {
                status_[k] &= ~kCoreGroupOn;
                updateStatus(k);
            }
    }
    // A wake request that arrived while the core was on would otherwise be lost, since its signal
    // change has passed: the core is powered straight back on.
    if ((status_[i] & (kWakeupEnabled | kWakeRequest)) == (kWakeupEnabled | kWakeRequest))
        setCoreState(affinities_[i], 1);
}

void Component_Base_PowerController::onStandbyWfi(int32_t coreNumber, mn::Signal::State state)
{
    for (uint32_t i : coresWithNumber(static_cast<uint32_t>(coreNumber)))
        setStandby(i, state);
}

void Component_Base_PowerController::onStandbyWfiL2(int32_t cluster, mn::Signal::State state)
{
    const uint32_t c = static_cast<uint32_t>(cluster);
    fireInput(STANDBYWFIL2, c, state == mn::Signal::Set);
    if (state != mn::Signal::Set)
        return;
    bool first = true;
    for (uint32_t i = 0; i < status_.size(); ++i) {
        if (clusterOf(affinities_[i]) != c || (status_[i] & kClusterOffPending) == 0)
            continue;
        // The L2 reset is asserted once, and only if a core of the cluster has the request
        // pending; standbywfil2 on its own changes no status.
        if (first)
            assertL2Reset(c);
        first = false;
        // Clearing allOnBits_ removes the cluster bits as well, so the next power-on sees the
        // cluster as off and releases its L2 reset.
        status_[i] &= ~(allOnBits_ | kClusterOffPending);
        updateStatus(i);
    }
}

void Component_Base_PowerController::onWakeRequest(int32_t listPosition, mn::Signal::State state)
{
    for (const auto& e : coreTable_) {
        if (e.second.listPosition != static_cast<uint32_t>(listPosition))
            continue;
        const uint32_t i = e.second.statusIndex;
        const bool asserted = state == mn::Signal::Set;
        fireInput(WAKEREQUEST, static_cast<uint32_t>(listPosition), asserted);
        if (!asserted) {
            status_[i] &= ~kWakeRequest;
            updateStatus(i);
            return;
        }
        // The level is kept even when wake-up is disabled or the core is on, so that a later
        // PWKUPR write or a finished power-off can act on it.
        status_[i] |= kWakeRequest;
        updateStatus(i);
        if ((status_[i] & (kCoreOn | kWakeupEnabled)) == kWakeupEnabled)
            setCoreState(affinities_[i], 1);
        return;
    }
}

void Component_Base_PowerController::onSystemResetRequest(mn::Signal::State state)
{
    // Changes are queued and handled in the timer callback, so power is not switched inside the
    // signal call. A state the queue does not take as a change is ignored.
    if (!systemResetRequests_.pushIfChanged(static_cast<uint32_t>(state)))
        return;
    fireInput(SYSTEMRESETREQ, 0, state == mn::Signal::Set);
    if (timerSysResetRequest_)
        timerSysResetRequest_->set(0);
}

uint32_t Component_Base_PowerController::onSystemResetRequestTimer()
{
    // The queued changes are worked off in order, so an assertion and a release that wait together
    // still run both sequences. The value 0 is the asserted state, and the input is traced again
    // as it takes effect.
    while (systemResetRequests_.hasPending()) {
        const uint32_t s = systemResetRequests_.popFront();
        fireInput(SYSTEMRESETREQ, 0, s == 0);
        if (s == 0)
            enterSystemReset();
        else
            applyStartupPower(1);
    }
    return 0;
}

void Component_Base_PowerController::onPactive(int32_t coreNumber, uint32_t value)
{
    // Cores without threads read bit 0, where 1 means standby. Threads read bit 16 plus their
    // number, where 1 means running: 0x00010000 takes thread 0 out of standby and puts thread 1
    // into it.
    uint32_t b = (value & 1) == 0 ? 1 : 0;
    for (uint32_t i = 0; i < affinities_.size(); ++i) {
        const CoreRecord* r = findRecord(affinities_[i]);
        if (!r || r->coreNumber != static_cast<uint32_t>(coreNumber))
            continue;
        if (r->multiThreaded)
            b = (r->threadId <= 1 && ((value >> (16 + r->threadId)) & 1)) ? 1 : 0;
        setStandby(i, b == 0 ? mn::Signal::Set : mn::Signal::Clear);
    }
}

// ---------------------------------------------------------------- power-policy units

void Component_Base_PowerController::queuePpuTransition(uint32_t kind, uint32_t i, uint32_t cluster)
{
    // The kind is also the policy value: 8 for on and 0 for off. The bus access waits for the
    // timer instead of running inside the register write that asked for it.
    ppuQueue_.push_back(PpuTransition{kind, i, cluster});
    if (i < status_.size()) {
        status_[i] |= kPowerOffPending;
        updateStatus(i);
    }
    if (timerPpuTransition_)
        timerPpuTransition_->set(0);
}

uint32_t Component_Base_PowerController::onPpuTransitionTimer()
{
    while (!ppuQueue_.empty()) {
        const PpuTransition t = ppuQueue_.front();
        ppuQueue_.pop_front();
        if (t.statusIndex >= status_.size())
            continue;
        if (t.kind == 8) {
            powerOnCore(t.statusIndex, t.cluster);
            status_[t.statusIndex] |= coreOnBits_;
        } else {
            powerOffCore(t.statusIndex, t.cluster, true);
            status_[t.statusIndex] &= ~(coreOnBits_ | kReasonBits);
        }
        updateStatus(t.statusIndex);
    }
    return 0;
}

uint32_t Component_Base_PowerController::onResetTimer()
{
    applyStartupPower(0);
    if (timerReset_)
        timerReset_->cancel();
    return 0;
}

void Component_Base_PowerController::requestPpuPolicy(uint32_t i, uint32_t policy, uint32_t cluster, bool core)
{
    const CoreRecord* r = i < affinities_.size() ? findRecord(affinities_[i]) : nullptr;
    const uint32_t n = r ? r->coreNumber : 0xFFFFFFFFu;
    const uint32_t mode = core ? operatingMode_[n] : 0;
    uint32_t word = (policy == 8 ? 8u : 0u) | (mode << 4);
    // The core at position 2 of its cluster has its policy word at 0x280000 and its status word at
    // 0x280008.
    const uint64_t address = core ? (uint64_t(inClusterPosition_[i]) << 20) + kCorePolicy : kClusterPolicy;
    pv::RandomContextTransactionGenerator* g = cluster < kClusterPorts ? generators_[cluster] : nullptr;
    bool ok = false;
    if (g) {
        pv::MemoryAttributes attributes;
        pv::access_head_t head;
        pv::transaction_context_t context;
        context.log2BeatSize = 2;
        context.beats = 1;
        context.data = reinterpret_cast<uint8_t*>(&word);
        ok = g->write(&attributes, &head, address, &context).isOK();
    }
    // A cluster without a generator ends here as well, so nothing is left pending for a unit that
    // cannot be reached.
    if (!ok) {
        message("Request to update power/operating mode for V9 core/cluster via utility bus has been denied.", 0);
        return;
    }
    // A unit that already shows the policy needs no polling. Otherwise the wanted value is noted
    // and the poll timer started; a newer request for the same core or cluster replaces the older
    // one, so only the latest is waited for.
    if ((readPpuStatus(i, cluster, core) & 0xF) == policy)
        return;
    if (core) {
        pendingCorePolicy_[i] = policy;
        pendingCoreCluster_[i] = cluster;
    } else {
        pendingClusterPolicy_[cluster] = policy;
    }
    if (!timerControl_.set.isUnbound())
        timerControl_.set(1);
}

uint32_t Component_Base_PowerController::readPpuStatus(uint32_t i, uint32_t cluster, bool core)
{
    // The or acts as a sum here, because the position starts at bit 20, above all bits of
    // kCorePolicy + 8.
    const uint64_t address = core ? ((uint64_t(inClusterPosition_[i]) << 20) | (kCorePolicy + 8)) : kClusterPolicy + 8;
    pv::RandomContextTransactionGenerator* g = cluster < kClusterPorts ? generators_[cluster] : nullptr;
    uint32_t word = 0;
    bool ok = false;
    if (g) {
        pv::MemoryAttributes attributes;
        pv::access_head_t head;
        pv::transaction_context_t context;
        context.log2BeatSize = 2;
        context.beats = 1;
        context.data = reinterpret_cast<uint8_t*>(&word);
        ok = g->read(&attributes, &head, address, &context).isOK();
    }
    if (!ok) {
        message("Request to power on V9 core/cluster has been denied.", 0);
        return 0;
    }
    return word;
}

uint32_t Component_Base_PowerController::onPollTimer()
{
    // Polling only clears the outstanding policies and leaves status_ alone. erase() hands back
    // the next entry, so the iterator is advanced by hand only when an entry stays.
    for (auto it = pendingCorePolicy_.begin(); it != pendingCorePolicy_.end();) {
        if ((readPpuStatus(it->first, pendingCoreCluster_[it->first], true) & 0xF) == it->second)
            it = pendingCorePolicy_.erase(it);
        else
            ++it;
    }
    for (auto it = pendingClusterPolicy_.begin(); it != pendingClusterPolicy_.end();) {
        if ((readPpuStatus(0, it->first, false) & 0xF) == it->second)
            it = pendingClusterPolicy_.erase(it);
        else
            ++it;
    }
    // Returning 1 asks for another call while a unit lags behind; once both lists are empty the
    // timer is cancelled.
    if (!pendingCorePolicy_.empty() || !pendingClusterPolicy_.empty())
        return 1;
    if (!timerControl_.cancel.isUnbound())
        timerControl_.cancel();
    return 0;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
