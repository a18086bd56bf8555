#include "framework/component/component_base.h"

#include "framework/registry/process_registry.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

namespace mn {

namespace {
// A fixed key: the run-time type name differs between compilers.
const char kNullPortKey[] = "mn::NullPort";
NullPort* g_moduleNullPort = nullptr;
std::mutex g_nullPortLock;
} // namespace

NullPort* getProcessNullPort() {
    if (NullPort* p = g_moduleNullPort)
        return p;
    std::lock_guard<std::mutex> guard(g_nullPortLock);
    if (g_moduleNullPort != nullptr)
        return g_moduleNullPort;
    ProcessRegistry* registry = ProcessRegistry::instance();
    // Look up and add under the registry's own lock, so two modules cannot both create one.
    std::lock_guard<std::recursive_mutex> registryGuard(registry->lock);
    auto* port = static_cast<NullPort*>(registry->lookupEntry(kNullPortKey, true));
    if (port == nullptr) {
        port = new NullPort(); // never deleted: other modules may hold it
        registry->addEntry(kNullPortKey, port, ProcessRegistry::moduleOwnerTag());
    }
    g_moduleNullPort = port;
    return port;
}

ComponentWithPorts::ComponentWithPorts(const std::string& name)
    : NodeImplWithBase<ComponentBase>(name) {}

ComponentWithPorts::~ComponentWithPorts() {
    std::vector<ComponentBase*> children;
    children.swap(children_);
    for (ComponentBase* child : children)
        delete child;
}

std::string ComponentWithPorts::getTypeName() const { return readableTypeName(typeid(*this)); }

Port* ComponentWithPorts::lookupPort(const std::string& name) {
    auto it = ports_.find(name);
    return it == ports_.end() ? nullptr : it->second;
}

Port* ComponentWithPorts::lookupPortIndexed(const std::string& name, int index) {
    return lookupPort(name + "[" + std::to_string(index) + "]");
}

Port* ComponentWithPorts::findPort(const std::string& name) {
    if (Port* p = lookupPort(name))
        return p;
    std::cout << "findPort() failed for '" << name << "' in " << getFullName() << " ("
              << getTypeName() << ")" << std::endl;
    std::cout << "Published ports are:" << std::endl;
    for (auto& entry : ports_)
        std::cout << "\t" << entry.first << "\t" << entry.second->getTypeName() << std::endl;
    return getProcessNullPort();
}

Port* ComponentWithPorts::findPortIndexed(const std::string& name, int index) {
    return findPort(name + "[" + std::to_string(index) + "]");
}

const char* messageSeverityPrefix(int severity) {
    switch (severity) {
    case 0: return "WARNING: ";
    case 1: return "INFO: ";
    case 2: return "DEBUG: ";
    case -1: return "ERROR: ";
    default: return "";
    }
}

namespace {
std::atomic<uint64_t> unroutedErrors{0};
} // namespace

void countUnroutedError() { unroutedErrors.fetch_add(1); }

uint64_t unroutedErrorCount() { return unroutedErrors.load(); }

bool ComponentWithPorts::publishPort(const std::string& name, Port* port) {
    if (ports_.count(name) != 0)
        std::cout << "publishPeerPort(" << name << ", " << port->getFullName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!"
                  << std::endl;
    ports_.emplace(name, port);
    port->setName(name);
    port->setParent(this);
    return true;
}

bool ComponentWithPorts::publishPortIndexed(const std::string& name, Port* port, uint32_t index) {
    return publishPort(name + "[" + std::to_string(index) + "]", port);
}

Port* ComponentWithPorts::unpublishPort(const std::string& name) {
    auto it = ports_.find(name);
    if (it == ports_.end())
        return nullptr;
    Port* port = it->second;
    ports_.erase(it);
    return port;
}

bool ComponentWithPorts::unpublishPort(Port* port) {
    for (auto it = ports_.begin(); it != ports_.end(); ++it)
        if (it->second == port) {
            ports_.erase(it);
            return true;
        }
    return false;
}

void ComponentWithPorts::unpublishPortIndexed(const std::string& name, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        ports_.erase(name + "[" + std::to_string(i) + "]");
}

void ComponentWithPorts::addChild(ComponentBase* child) {
    children_.push_back(child);
    child->setParent(this);
    childAdded(child);
}

void ComponentWithPorts::removeChild(ComponentBase* child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    childRemoved(child);
}

std::string ComponentWithPorts::zumoKey(const std::string& name) const {
    return name.empty() ? getName() : getName() + "." + name;
}

void ComponentWithPorts::addZumoTarget(const std::string& name, rezoza::CAInterface* target) {
    zumoTargets_.emplace(zumoKey(name), target);
}

rezoza::CAInterface* ComponentWithPorts::removeZumoTarget(const std::string& name) {
    auto it = zumoTargets_.find(zumoKey(name));
    if (it == zumoTargets_.end())
        return nullptr;
    rezoza::CAInterface* target = it->second;
    zumoTargets_.erase(it);
    return target;
}

void ComponentWithPorts::populateZumoMap(ZumoTargetMap& map, const std::string& prefix) {
    for (auto& entry : zumoTargets_)
        map.emplace(prefix + entry.first, entry.second);
    zumoMapPopulated(map, prefix);
}

} // namespace mn
