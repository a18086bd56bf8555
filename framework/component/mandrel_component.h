// The base of generated components: names, a copy of the instantiation parameters, the
// component's properties, control ports, and a queue that holds messages until the
// component's message behaviour can take them.
#pragma once

#include "framework/component/component_base.h"
#include "framework/connect/control_protocol.h"
#include "framework/params/params.h"
#include "framework/text/printf_helper.h"
#include "framework/component/scheduler_access.h"
#include "framework/connect/zumo_protocol.h"

#include <cstdint>
#include <vector>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace mn {

class SimulationContext;

// One entry of a generated component type's property table; the table ends at a null key.
// A length of 0 means the value is NUL-terminated.
struct MandrelProperty
{
    const char* key;
    const char* value;
    uint32_t length;
};

// A component's properties by key.
using PropertyMap = std::map<std::string, std::string>;

// The properties of a table, once for every component that shares them.
std::shared_ptr<const PropertyMap> makePropertyMap(const MandrelProperty* properties);

class MandrelComponent : public ComponentWithPorts
{
public:

    MandrelComponent(const char* constructionName, SimulationContext* context, const Params& params,
                     const MandrelProperty* properties);
    // With a property map shared by every component of the type.
    MandrelComponent(const char* constructionName, SimulationContext* context, const Params& params,
                     std::shared_ptr<const PropertyMap> properties);
    ~MandrelComponent() override;

    std::string getFullName() const override;
    void childAdded(ComponentBase* child) override;
    void childRemoved(ComponentBase* child) override;
    void zumoMapPopulated(ZumoTargetMap& map, const std::string& prefix) override;

    // The full name without its first dotted part.
    std::string getUnprefixedName() const;
    // The name a sub-instance is created with: the full instance name, ':' and its own name.
    std::string childInstanceName(const std::string& subInstance) const { return fullName_ + ":" + subInstance; }
    // The local instance name, ':' and the sub-instance name.
    std::string subInstanceName(const std::string& subInstance) const { return getName() + ":" + subInstance; }

    void message(const std::string& text, int severity);
    void messagef(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Ends queueing: queued messages go to the message behaviour, or are printed when
    // nothing is bound (they are never dropped).
    void releaseMessages();
    void flushMessages(bool print);

    // Attach a component's member function to the behaviour connector of one of its ports; the
    // indexed form serves one element of a port array, the member receiving the index first.
    template <typename R, typename... A, typename C>
    static void bindPortBehaviour(ConcreteConnectorBase<R, A...>& connector, C* component, R (C::*member)(A...))
    {
        connector.bindBehaviour(component, member);
    }
    template <typename R, typename... A, typename C>
    static void bindIndexedPortBehaviour(ConcreteConnectorBase<R, A...>& connector, int32_t index, C* component,
                                         R (C::*member)(int32_t, A...))
    {
        connector.bindBehaviourWithIndex(index, component, member);
    }

    static std::string getTextParameter(const Params& params, const std::string& name, const std::string& dflt);
    static int64_t getClampedIntParameter(const Params& params, const std::string& name, int64_t dflt,
                                          int64_t minimum, int64_t maximum);
    static bool getBoolParameter(const Params& params, const std::string& name, bool dflt);

    void obtainScheduler();
    // The global interface registry, asked of the simulation engine's "simExec" port; null
    // without context, engine or answer.
    rezoza::CAInterface* getGlobalInterfaceFromSimExec();
    SchedulerInterface* getScheduler() const { return scheduler_; }
    void appendApplicationText(const std::string& text) { applicationText_ += text; }
    const std::string& getApplicationText() const { return applicationText_; }

    // Calls the behaviour of that name on the debug protocol port; true when nothing serves it.
    bool simShutdown();
    bool zumoRefresh(uint32_t reason);
    // The port through which the debug side reaches this component.
    ZumoProtocol& debugProtocolPort() { return debugPort_; }
    // Filled by the generated code; handed out as a copy to the debug side.
    std::map<std::string, std::string>& applications() { return applications_; }

    SimulationContext* getSimulationContext() const { return context_; }
    const Params& getParameters() const { return params_; }
    const PropertyMap& getProperties() const { return *properties_; }
    const std::string& getPrefix() const { return prefix_; }
    MNControlProtocol& controlPort() { return control_; }
    // Made when first asked for (see InnerControlPort).
    MNControlProtocol& internalControlPort() { return internalControl_.get(); }
    size_t queuedMessageCount() const { return queue_.size(); }

private:
    void deliverOrPrint(const std::string& text, int severity, bool print);

    SimulationContext* context_;
    Params params_;
    std::shared_ptr<const PropertyMap> properties_; // never null
    ZumoProtocol debugPort_;
    std::map<std::string, std::string> applications_;
    std::string prefix_;
    SchedulerInterface* scheduler_ = nullptr;
    std::string fullName_;
    std::string applicationText_;
    MNControlProtocol control_;
    InnerControlPort internalControl_;
    std::vector<std::pair<std::string, int>> queue_; // in arrival order
    bool queueing_ = true;
    std::unique_ptr<kt::KtPrintfHelper> printf_; // made by the first messagef
};

} // namespace mn
