#include "framework/component/mandrel_component.h"

#include "framework/component/component.h"
#include "framework/connect/sim_exec_protocol.h"
#include "framework/component/simulation_context.h"

#include <cstdarg>
#include <cstdlib>
#include <iostream>

namespace mn {

namespace {

std::string instanceNameOf(const char* constructionName)
{
    std::string n = constructionName ? constructionName : "";
    size_t colon = n.rfind(':');
    return colon == std::string::npos ? n : n.substr(colon + 1);
}

void printMessage(const std::string& text, int severity)
{
    if (severity == -1)
        countUnroutedError();
    std::cout << messageSeverityPrefix(severity) << text << std::endl;
}

} // namespace

std::shared_ptr<const PropertyMap> makePropertyMap(const MandrelProperty* properties)
{
    auto map = std::make_shared<PropertyMap>();
    for (const MandrelProperty* p = properties; p && p->key; ++p) {
        const char* value = p->value ? p->value : "";
        (*map)[p->key] = p->length ? std::string(value, p->length) : std::string(value);
    }
    return map;
}

MandrelComponent::MandrelComponent(const char* constructionName, SimulationContext* context,
                                   const Params& params, const MandrelProperty* properties)
    : MandrelComponent(constructionName, context, params, makePropertyMap(properties))
{
}

MandrelComponent::MandrelComponent(const char* constructionName, SimulationContext* context,
                                   const Params& params, std::shared_ptr<const PropertyMap> properties)
    : ComponentWithPorts(instanceNameOf(constructionName)),
      context_(context),
      params_(params),
      properties_(properties ? std::move(properties) : std::make_shared<const PropertyMap>()),
      prefix_(instanceNameOf(constructionName) + "."),
      internalControl_(control_)
{
    fullName_ = constructionName ? constructionName : "";
    size_t colon = fullName_.rfind(':');
    if (colon != std::string::npos)
        fullName_[colon] = '.';
    control_.populateZumoMap.setLocal(true);
    publishPort("$control", &control_);
}

MandrelComponent::~MandrelComponent() = default;

std::string MandrelComponent::getFullName() const { return fullName_; }

std::string MandrelComponent::getUnprefixedName() const
{
    size_t dot = fullName_.find('.');
    return dot == std::string::npos ? fullName_ : fullName_.substr(dot + 1);
}

void MandrelComponent::childAdded(ComponentBase* child) { internalControl_.get().connect(child->findPort("$control")); }

void MandrelComponent::childRemoved(ComponentBase* child)
{
    if (Port* control = child->lookupPort("$control"))
        internalControl_.get().disconnectFromPort(control);
}

void MandrelComponent::zumoMapPopulated(ZumoTargetMap& map, const std::string& prefix)
{
    // An inner port never made has nothing connected: nothing answers.
    MNControlProtocol* inner = internalControl_.ifMade();
    if (inner == nullptr || inner->populateZumoMap.isUnbound())
        return;
    inner->populateZumoMap(map, getName().empty() ? prefix : getName() + ".");
}

void MandrelComponent::deliverOrPrint(const std::string& text, int severity, bool print)
{
    if (!control_.message.isUnbound())
        control_.message(text, severity);
    else if (print && severity != -2)
        printMessage(text, severity);
}

void MandrelComponent::message(const std::string& text, int severity)
{
    bool bound = !control_.message.isUnbound();
    if (!queueing_ && bound) {
        std::vector<std::pair<std::string, int>> queued;
        queued.swap(queue_);
        for (auto& m : queued)
            if (!control_.message.isUnbound())
                control_.message(m.first, m.second);
            else
                printMessage(m.first, m.second);
        control_.message(text, severity);
        return;
    }
    if (severity == -2) {
        flushMessages(true);
        std::cout << "FATAL ERROR: " << text << std::endl;
        std::abort();
    }
    if (!queueing_) {
        // Released but nothing takes messages now: print rather than let the queue grow.
        printMessage(text, severity);
        return;
    }
    queue_.emplace_back(text, severity);
}

void MandrelComponent::releaseMessages()
{
    queueing_ = false;
    std::vector<std::pair<std::string, int>> queued;
    queued.swap(queue_);
    for (auto& m : queued) {
        if (!control_.message.isUnbound())
            control_.message(m.first, m.second);
        else
            printMessage(m.first, m.second);
    }
}

void MandrelComponent::flushMessages(bool print)
{
    if (!print && queueing_)
        return;
    std::vector<std::pair<std::string, int>> queued;
    queued.swap(queue_);
    for (auto& m : queued) {
        bool bound = !control_.message.isUnbound();
        if (bound)
            control_.message(m.first, m.second);
        if (print && m.second != -2)
            printMessage(m.first, m.second);
    }
}

void MandrelComponent::messagef(int severity, const char* format, ...)
{
    if (!printf_)
        printf_.reset(new kt::KtPrintfHelper);
    printf_->reset();
    va_list args;
    va_start(args, format);
    std::string text = printf_->vprintf(format, args);
    va_end(args);
    message(text, severity);
}

std::string MandrelComponent::getTextParameter(const Params& params, const std::string& name,
                                               const std::string& dflt)
{
    std::string v;
    return ParameterLookup(params, name).getText(v) ? v : dflt;
}

int64_t MandrelComponent::getClampedIntParameter(const Params& params, const std::string& name, int64_t dflt,
                                                 int64_t minimum, int64_t maximum)
{
    ParameterLookup lookup(params, name);
    int64_t v = dflt;
    if (lookup.exists() && !lookup.getTextRef().empty())
        v = static_cast<int64_t>(lookup.u64OrZero());
    return clampToRange(v, minimum, maximum);
}

bool MandrelComponent::getBoolParameter(const Params& params, const std::string& name, bool dflt)
{
    bool v = dflt;
    ParameterLookup(params, name).getBool(v);
    return v;
}

bool MandrelComponent::simShutdown()
{
    if (debugPort_.simShutdown.isUnbound())
        return true;
    debugPort_.simShutdown();
    return false;
}

bool MandrelComponent::zumoRefresh(uint32_t reason)
{
    if (debugPort_.zumoRefresh.isUnbound())
        return true;
    debugPort_.zumoRefresh(reason);
    return false;
}

rezoza::CAInterface* MandrelComponent::getGlobalInterfaceFromSimExec()
{
    if (!context_)
        return nullptr;
    Component* engine = context_->getSimulationEngineComponent();
    if (!engine)
        return nullptr;
    SimExecutionControlProtocolMandrel local;
    Port* simExec = engine->findPort("simExec");
    local.connect(simExec);
    rezoza::CAInterface* result = local.getGlobalInterface.isUnbound() ? nullptr : local.getGlobalInterface();
    local.disconnectFromPort(simExec);
    return result;
}

void MandrelComponent::obtainScheduler()
{
    if (scheduler_ || !context_)
        return;
    scheduler_ = findSchedulerInterface(context_);
}

} // namespace mn
