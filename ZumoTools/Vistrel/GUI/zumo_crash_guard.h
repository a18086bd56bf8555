// The debugger's own face of one target's component debug interface: every call the engine and
// the views make on a target passes here, is forwarded unchanged and has its status traced in
// the verbose class "ZUMO". Without a target every call answers "target not responding".
// Nothing is caught: what the target throws reaches the caller.
#pragma once

#include "debug/zumo/zumo_layer.h"

class ZumoCrashGuard : public rezoza::ZumoLayer<ZumoCrashGuard>
{
public:
    // target is not owned; deleting the guard leaves it alone.
    explicit ZumoCrashGuard(rezoza::Zumo* target) : target_(target) {}
    ~ZumoCrashGuard() override = default;
    ZumoCrashGuard(const ZumoCrashGuard&) = delete;
    ZumoCrashGuard& operator=(const ZumoCrashGuard&) = delete;

    rezoza::Zumo* Target() const { return target_; }
    // "ZUMO_STATUS_OK" and so on; "Status value out of range" outside 0 to 11.
    static const char* StatusName(rezoza::ZumoReturn_t status);

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

private:
    friend class rezoza::ZumoLayer<ZumoCrashGuard>;
    // Every call: forwarded, its status traced (the calls with one).
    template <rezoza::ZumoCall C, class Forward, class Arguments>
    auto pass(rezoza::ZumoCallTag<C>, Forward&& forward, const Arguments&);

    rezoza::Zumo* const target_;
};

extern template class rezoza::ZumoLayer<ZumoCrashGuard>;
