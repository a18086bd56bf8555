#include "framework/component/component.h"

#include "framework/host/environment.h"
#include "framework/params/number_ranges.h"
#include "framework/text/printf_helper.h"

#include <cstdlib>
#include <iomanip>
#include <algorithm>
#include <iostream>
#include <sstream>

namespace mn {

namespace {

// The one behaviour of "$extra_control_port"; both sides use this name.
const char* const kPortsBehaviourName = "getPublishedPortsForDiscovery";

std::string instanceNameOf(const std::string& constructionName)
{
    size_t colon = constructionName.rfind(':');
    return colon == std::string::npos ? constructionName : constructionName.substr(colon + 1);
}

std::string pathOf(const std::string& constructionName)
{
    std::string path = constructionName;
    size_t colon = path.rfind(':');
    if (colon != std::string::npos)
        path[colon] = '.';
    return path;
}

// The tool side of "$extra_control_port": connectors of one protocol connect like to like.
class master_port_t : public Port
{
public:
    master_port_t()
    {
        addBehaviour(kPortsBehaviourName, &publishedPorts);
    }
    SlaveConnector<const PublishedPortMap*()> publishedPorts;
};

} // namespace

void Component::stream_t::writeText(const char* text)
{
    if (!*text)
        return;
    copy_ = text;
    owner_.message(copy_, severity_);
}

Component::internal_t::slave_port_t::slave_port_t()
{
    addBehaviour(kPortsBehaviourName, &publishedPorts);
}

Component::internal_t::internal_t(Component& owner) : owner(owner)
{
    port.publishedPorts.setLocal(true);
    port.publishedPorts.template bindBehaviour<&internal_t::portsForDiscovery>(this);
}

const PublishedPortMap* Component::internal_t::portsForDiscovery()
{
    if (!isEnvironmentVariableSet("KY_ENABLE_PORT_DISCOVERY"))
        return nullptr;
    owner.makeDeferredPorts();
    return &owner.ports_;
}

Component::Component(const std::string& constructionName, SimulationContext* context)
    : NodeImplWithBase<ComponentBase>(instanceNameOf(constructionName)),
      path_(pathOf(constructionName)),
      context_(context),
      internalControl_(control_),
      internal_(*this)
{
    control_.populateZumoMap.setLocal(true);
    publishPort("$control", &control_);
    publishPort("$extra_control_port", &internal_.port);
}

Component::~Component()
{
    std::vector<ComponentBase*> children;
    children.swap(children_);
    for (ComponentBase* child : children)
        delete child;
    for (auto& s : streams_)
        s.reset();
    internal_.port.disconnectAll();
}

Component::stream_t& Component::stream(int severity)
{
    std::unique_ptr<stream_t>& s = streams_[severity + 2];
    if (!s)
        s.reset(new stream_t(*this, severity));
    return *s;
}

std::string Component::getTypeName() const { return readableTypeName(typeid(*this)); }

std::string Component::getFullName() const { return path_; }

std::string Component::indexedName(const std::string& name, uint32_t index) const
{
    return name + "[" + std::to_string(index) + "]";
}

Port* Component::lookupPort(const std::string& name)
{
    auto it = ports_.find(name);
    return it == ports_.end() ? nullptr : it->second;
}

Port* Component::lookupPortIndexed(const std::string& name, int index)
{
    return lookupPort(indexedName(name, static_cast<uint32_t>(index)));
}

Port* Component::findPort(const std::string& name)
{
    if (Port* p = lookupPort(name))
        return p;
    std::cout << "findPort() failed for '" << name << "' in " << getFullName() << " (" << getTypeName()
              << ")" << std::endl;
    std::cout << "Published ports are:" << std::endl;
    makeDeferredPorts();
    for (auto& entry : ports_)
        std::cout << "\t" << entry.first << "\t" << entry.second->getTypeName() << std::endl;
    return getProcessNullPort();
}

Port* Component::findPortIndexed(const std::string& name, int index)
{
    return findPort(indexedName(name, static_cast<uint32_t>(index)));
}

bool Component::publishPort(const std::string& name, Port* port)
{
    if (ports_.count(name) != 0)
        std::cout << "publishPeerPort(" << name << ", " << port->getFullName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!"
                  << std::endl;
    ports_.emplace(name, port);
    port->setName(name);
    port->setParent(this);
    return true;
}

bool Component::publishPortIndexed(const std::string& name, Port* port, uint32_t index)
{
    return publishPort(indexedName(name, index), port);
}

Port* Component::unpublishPort(const std::string& name)
{
    auto it = ports_.find(name);
    if (it == ports_.end())
        return nullptr;
    Port* port = it->second;
    ports_.erase(it);
    return port;
}

bool Component::unpublishPort(Port* port)
{
    for (auto it = ports_.begin(); it != ports_.end(); ++it)
        if (it->second == port) {
            ports_.erase(it);
            return true;
        }
    return false;
}

void Component::unpublishPortIndexed(const std::string& name, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        ports_.erase(indexedName(name, i));
}

void Component::addZumoTarget(const std::string& name, rezoza::CAInterface* target)
{
    std::string key = name.empty() ? getName() : getName() + "." + name;
    zumoTargets_.emplace(key, target);
}

rezoza::CAInterface* Component::removeZumoTarget(const std::string& name)
{
    std::string key = name.empty() ? getName() : getName() + "." + name;
    auto it = zumoTargets_.find(key);
    if (it == zumoTargets_.end())
        return nullptr;
    rezoza::CAInterface* target = it->second;
    zumoTargets_.erase(it);
    return target;
}

void Component::addChild(ComponentBase* child)
{
    children_.push_back(child);
    child->setParent(this);
    internalControl_.get().connect(child->findPort("$control"));
}

void Component::removeChild(ComponentBase* child)
{
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    Port* control = child->lookupPort("$control");
    if (control)
        internalControl_.get().disconnectFromPort(control);
}

void Component::populateZumoMap(ZumoTargetMap& map, const std::string& prefix)
{
    for (const auto& e : zumoTargets_)
        map.emplace(prefix + e.first, e.second);
    // An inner port never made has nothing connected: nothing answers.
    MNControlProtocol* inner = internalControl_.ifMade();
    if (inner != nullptr && !inner->populateZumoMap.isUnbound()) {
        std::string childPrefix = getName().empty() ? prefix : prefix + getName() + ".";
        inner->populateZumoMap(map, childPrefix);
    }
}

void Component::message(const std::string& text, int severity)
{
    if (!control_.message.isUnbound()) {
        control_.message(text, severity);
        return;
    }
    if (severity == -2) {
        std::cout << "FATAL ERROR: " << text << std::endl;
        std::abort();
    }
    if (severity == -1)
        countUnroutedError();
    std::cout << messageSeverityPrefix(severity) << text << std::endl;
}

void Component::messagef(int severity, const char* format, ...)
{
    kt::KtPrintfHelper helper;
    va_list args;
    va_start(args, format);
    std::string text = helper.vprintf(format, args);
    va_end(args);
    message(text, severity);
}

namespace {

// An indexed name's base (up to and including its first '['), or false.
bool indexOf(const std::string& name, std::string& base, uint32_t& index)
{
    size_t open = name.find('[');
    if (open == std::string::npos || open == 0 || open + 1 >= name.size())
        return false;
    const char* digits = name.c_str() + open + 1;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, 10);
    if (end == digits || *end != ']' || v >= 4096)
        return false;
    base = name.substr(0, open + 1);
    index = static_cast<uint32_t>(v);
    return true;
}

struct PortGroup
{
    bool open = false;
    std::string base;
    std::string protocol;
    std::vector<bool> bits;
};

void writeLine(std::ostream& out, const std::string& name, const std::string& protocol)
{
    out << "    " << std::setw(40) << name << " : " << protocol << "\n";
}

void closeGroup(std::ostream& out, PortGroup& group)
{
    if (!group.open)
        return;
    std::ostringstream ranges;
    BitRangePrinter printer(ranges, static_cast<uint32_t>(group.bits.size()));
    for (size_t i = group.bits.size(); i-- > 0;)
        printer.step(group.bits[i]);
    writeLine(out, group.base + ranges.str() + "]", group.protocol);
    group = PortGroup();
}

} // namespace

void dbgPrintPortsOn(ComponentBase* component, std::ostream& out)
{
    Port* target = component->findPort("$extra_control_port");
    master_port_t local;
    local.connect(target);
    out << "Ports:-\n";
    if (local.publishedPorts.isUnbound()) {
        out << "    <unable to fetch ports>\n";
    } else if (const PublishedPortMap* ports = local.publishedPorts()) {
        PortGroup group;
        for (const auto& e : *ports) {
            std::string base;
            uint32_t index = 0;
            std::string protocol = e.second->getProtocolName();
            if (indexOf(e.first, base, index)) {
                // Same base, other protocol: the name stands alone.
                if (group.open && group.base == base && group.protocol != protocol) {
                    closeGroup(out, group);
                    writeLine(out, e.first, protocol);
                    continue;
                }
                if (group.open && group.base != base)
                    closeGroup(out, group);
                if (!group.open) {
                    group.open = true;
                    group.base = base;
                    group.protocol = protocol;
                }
                if (group.bits.size() <= index)
                    group.bits.resize(index + 1, false);
                group.bits[index] = true;
            } else {
                closeGroup(out, group);
                writeLine(out, e.first, protocol);
            }
        }
        closeGroup(out, group);
    } else {
        out << "    <no enumerable ports>\n";
    }
    local.disconnectFromPort(target);
}

void printHex64(std::ostream& out, uint64_t value)
{
    std::ios::fmtflags flags = out.flags();
    std::streamsize width = out.width();
    char fill = out.fill();
    out.width(0);
    out << "0x" << std::hex << std::right << std::setw(16) << std::setfill('0') << value;
    out.flags(flags);
    out.width(width);
    out.fill(fill);
}

} // namespace mn
