#include "bus/route_guard.h"

#include "framework/component/component.h"

#include <sstream>
#include <vector>

namespace pv {

void RouteGuard::countEntries()
{
    unsigned entries = 1;
    for (const RouteEntry* e = entry_.outer; e != nullptr; e = e->outer)
        if (e->router == entry_.router)
            ++entries;
    looped_ = entries >= kLoopEntries;
}

std::string RouteGuard::loop() const
{
    // From the router's previous entry (outermost of the loop) to this one.
    std::vector<const mn::Component*> routers;
    for (const RouteEntry* e = entry_.outer; e != nullptr; e = e->outer) {
        routers.push_back(e->router);
        if (e->router == entry_.router)
            break;
    }
    std::string text;
    for (size_t i = routers.size(); i-- > 0;)
        text += routers[i]->getFullName() + " -> ";
    return text + entry_.router->getFullName();
}

std::string RouteGuard::message(uint64_t address) const
{
    std::ostringstream text;
    text << entry_.router->getFullName() << ": an access to 0x" << std::hex << address
         << " came back to this component through the bus topology (a routing loop: " << loop()
         << "); the access is aborted";
    return text.str();
}

} // namespace pv
