#ifndef FRAMEWORK_COMPONENT_COMPONENT_BASE_H
#define FRAMEWORK_COMPONENT_COMPONENT_BASE_H

#include "framework/connect/node.h"
#include "framework/connect/port.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rezoza {
class CAInterface;
}

namespace mn {

// The prefix a component prints before a message of severity -1 (error) to 2 (debug) when no
// message behaviour is bound; fatal messages carry their own.
const char* messageSeverityPrefix(int severity);

// Errors printed so, with nothing bound to take them (a component reporting from its constructor,
// before its parent has connected it): the run counts them as it counts every other error.
void countUnroutedError();
uint64_t unroutedErrorCount();

// A node of the component hierarchy that can be asked for its ports by name.
class ComponentBase : public Node {
public:
    virtual Port* findPortIndexed(const std::string& name, int index) = 0;
    // Never null: a missing port is reported and the process-wide null port returned.
    virtual Port* findPort(const std::string& name) = 0;
    virtual Port* lookupPortIndexed(const std::string& name, int index) = 0;
    // The published port of that name, or null; silent.
    virtual Port* lookupPort(const std::string& name) = 0;
};

// A port without behaviours that refuses every connection.
class NullPort : public Port {
public:
    bool connectTo(Connectable*) override { return false; }
    bool connectToFirst(Connectable*) override { return false; }
    bool canConnectTo(const Connectable*) const override { return false; }
};

// The one null port of the process, shared by every module through the process registry.
NullPort* getProcessNullPort();

// Component debug targets by key.
using ZumoTargetMap = std::map<std::string, rezoza::CAInterface*>;

// Published ports, owned children and component-debug targets.
class ComponentWithPorts : public NodeImplWithBase<ComponentBase> {
public:
    explicit ComponentWithPorts(const std::string& name);
    ~ComponentWithPorts() override;
    ComponentWithPorts(const ComponentWithPorts&) = delete;
    ComponentWithPorts& operator=(const ComponentWithPorts&) = delete;

    std::string getTypeName() const override;
    Port* findPortIndexed(const std::string& name, int index) override;
    Port* findPort(const std::string& name) override;
    Port* lookupPortIndexed(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;

    virtual void childAdded(ComponentBase* child) {}
    virtual void childRemoved(ComponentBase* child) {}
    virtual void zumoMapPopulated(ZumoTargetMap& map, const std::string& prefix) {}
    virtual void populateZumoMap(ZumoTargetMap& map, const std::string& prefix);

    // Publishes under the name, renames the port and adopts it. A name already taken keeps
    // its first port (the clash is reported); always true.
    bool publishPort(const std::string& name, Port* port);
    bool publishPortIndexed(const std::string& name, Port* port, uint32_t index);
    Port* unpublishPort(const std::string& name);
    bool unpublishPort(Port* port);
    void unpublishPortIndexed(const std::string& name, uint32_t count);
    const std::map<std::string, Port*>& publishedPorts() const { return ports_; }

    // Takes ownership of the child.
    void addChild(ComponentBase* child);
    // Gives up the child without deleting it.
    void removeChild(ComponentBase* child);
    const std::vector<ComponentBase*>& children() const { return children_; }

    void addZumoTarget(const std::string& name, rezoza::CAInterface* target);
    rezoza::CAInterface* removeZumoTarget(const std::string& name);
    const ZumoTargetMap& zumoTargets() const { return zumoTargets_; }

private:
    std::string zumoKey(const std::string& name) const;

    std::map<std::string, Port*> ports_; // not owned
    ZumoTargetMap zumoTargets_;          // not owned
    std::vector<ComponentBase*> children_;
};

} // namespace mn

#endif
