/*
 * Turns the table names of a composite's wiring into port pointers and joins them, counting the
 * names that do not resolve instead of stopping at the first. Rows and windows both go through
 * port(), which asks lookup() and updates the failure and tolerance counts; finish() compares the
 * two once the rows are made. A failure is weighed against the tolerated prefixes at the moment it
 * happens, so these have to be set before the rows.
 */
#include "gen/platform/port_wiring.h"

#include "framework/component/component_base.h"
#include "gen/platform/generated_component.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

std::ostream* wiringLog = nullptr;

std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// "name[12]" -> 12; -1 without an index.
long trailingIndex(const std::string& name)
{
    if (name.empty() || name.back() != ']')
        return -1;
    const size_t open = name.rfind('[');
    if (open == std::string::npos)
        return -1;
    return std::strtol(name.c_str() + open + 1, nullptr, 10);
}

} // namespace

void setWiringLog(std::ostream* out) { wiringLog = out; }

PortWiring::PortWiring(GeneratedComponent& owner, std::map<std::string, mn::Port*> internal)
    : owner_(owner), internal_(std::move(internal))
{
}

mn::Port* PortWiring::lookup(const std::string& name, bool& failed)
{
    failed = false;
    // The first dot parts instance from port. A name without a dot is an error in the table itself
    // and throws at once instead of being counted.
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        throw std::logic_error(owner_.getFullName() + ": wiring names a port without its instance: '" + name + "'");
    const std::string instance = name.substr(0, dot);
    const std::string portName = name.substr(dot + 1);
    if (instance == "self") {
        // Internal ports are matched by their whole name, index included, and come before
        // published ones, so an internal name hides a published port of the same name.
        auto it = internal_.find(portName);
        if (it != internal_.end())
            return it->second;
        // A published array element is asked for by base and index: "utility_bus_m[3]" becomes
        // "utility_bus_m" and 3, and a name without brackets gets index 0.
        const long index = trailingIndex(portName);
        const std::string base = index < 0 ? portName : portName.substr(0, portName.rfind('['));
        if (mn::Port* p = owner_.portObject(base, index < 0 ? 0 : static_cast<uint32_t>(index)))
            return p;
        std::cout << "findPort() failed for '" << portName << "' in " << owner_.getFullName() << " (own port)"
                  << std::endl;
        failed = true;
        return mn::getProcessNullPort();
    }
    mn::ComponentBase* sub = owner_.subInstance(instance);
    if (!sub) {
        std::cout << "findPort() failed for '" << portName << "' in " << owner_.getFullName() << "." << instance
                  << " (no such sub-instance)" << std::endl;
        failed = true;
        return mn::getProcessNullPort();
    }
    mn::Port* p = sub->findPort(portName);
    // A sub-instance may answer with a null pointer or with the process's null port. Both count as
    // not found, and the caller gets the null port either way.
    failed = p == nullptr || p == mn::getProcessNullPort();
    return p ? p : mn::getProcessNullPort();
}

mn::Port* PortWiring::port(const std::string& name)
{
    bool failed = false;
    mn::Port* p = lookup(name, failed);
    if (failed) {
        ++failures_;
        const long index = trailingIndex(name);
        // One matching prefix is enough: the break keeps a failure from being tolerated twice,
        // which would make finish() overlook another one.
        for (const auto& t : tolerance_)
            if (name.compare(0, t.first.size(), t.first) == 0 && index >= 0 && static_cast<uint32_t>(index) >= t.second) {
                ++tolerated_;
                break;
            }
    }
    return p;
}

void PortWiring::connect(const std::string& from, const std::string& to)
{
    mn::Port* peer = port(to);
    mn::Port* left = port(from);
    if (wiringLog)
        *wiringLog << owner_.description().name << ": " << from << " -> " << to << "\n";
    left->connect(peer);
}

void PortWiring::connectRange(const std::string& fromArray, const std::string& toArray, uint32_t first,
                              uint32_t count)
{
    // One pair of names, rewritten in place for each index.
    std::string from = fromArray, to = toArray;
    from.reserve(fromArray.size() + 11);
    to.reserve(toArray.size() + 11);
    char index[16];
    for (uint32_t i = first; i < first + count; ++i) {
        const int n = std::snprintf(index, sizeof index, "%u]", i);
        from.replace(fromArray.size(), std::string::npos, index, static_cast<size_t>(n));
        to.replace(toArray.size(), std::string::npos, index, static_cast<size_t>(n));
        connect(from, to);
    }
}

void PortWiring::window(Builtin__AddressablePortProtocol_39& mapControl, const std::string& decoder, uint64_t start,
                        uint64_t end, uint64_t targetStart, uint64_t targetEnd, const std::string& to)
{
    mn::Port* range = port(decoder + ".pvbus_m_range");
    mapControl.connect(range);
    // mapRange is reached through the connection made just above. If it is unbound or returns no
    // output, the window counts as a failure that no prefix tolerates.
    mn::Port* output = mapControl.mapRange.isUnbound() ? nullptr : mapControl.mapRange(start, end, targetStart, targetEnd);
    mn::Port* device = port(to);
    if (wiringLog)
        *wiringLog << owner_.description().name << ": window " << decoder << " " << hex(start) << " " << hex(end)
                   << " " << hex(targetStart) << " " << hex(targetEnd) << " -> " << to << "\n";
    if (output)
        output->connect(device);
    else
        ++failures_;
    // The control port is borrowed for one window only; releasing it here leaves it free for the
    // next decoder.
    mapControl.disconnectFromPort(range);
}

void PortWiring::tolerate(const std::string& prefix, uint32_t fromIndex) { tolerance_[prefix] = fromIndex; }

void PortWiring::finish()
{
    if (tolerated_ != 0)
        std::cout << owner_.getFullName() << ": " << tolerated_
                  << " ports of absent processor cores are not published and stay unbound" << std::endl;
    if (failures_ > tolerated_)
        throw std::runtime_error(owner_.getFullName() + ": " + std::to_string(failures_ - tolerated_) +
                                 " port(s) of its wiring were not found (listed above); the platform is incomplete");
}

} // namespace Dorn_Kestr_Plxv8R_NMS
