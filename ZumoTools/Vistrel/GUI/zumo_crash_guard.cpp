#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"

#include "GUI/utils/verbose_messages.h"

using namespace rezoza;

const char* ZumoCrashGuard::StatusName(ZumoReturn_t status)
{
    static const char* const names[] = {
        "ZUMO_STATUS_OK",
        "ZUMO_STATUS_GeneralError",
        "ZUMO_STATUS_UnknownCommand",
        "ZUMO_STATUS_IllegalArgument",
        "ZUMO_STATUS_CmdNotSupported",
        "ZUMO_STATUS_ArgNotSupported",
        "ZUMO_STATUS_InsufficientResources",
        "ZUMO_STATUS_TargetNotResponding",
        "ZUMO_STATUS_TargetBusy",
        "ZUMO_STATUS_BufferSize",
        "ZUMO_STATUS_SecurityViolation",
        "ZUMO_STATUS_PermissionDenied",
    };
    const auto index = static_cast<uint32_t>(status);
    return index < sizeof names / sizeof names[0] ? names[index] : "Status value out of range";
}

CAInterface* ZumoCrashGuard::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return zumoLayerInterface(this, target_, ifName, minRev, actualRev);
}

template <ZumoCall C, class Forward, class Arguments>
auto ZumoCrashGuard::pass(ZumoCallTag<C>, Forward&& forward, const Arguments&)
{
    using Result = decltype(forward(*target_));
    const Result result = target_ ? forward(*target_) : zumoAnswerWithoutTarget<Result>();
    if constexpr (std::is_same_v<Result, ZumoReturn_t>)
        VerboseMessages::Message("ZUMO", "Zumo::ZumoCrashGuard::%s(..) = %s", zumoCallName(C), StatusName(result));
    return result;
}

template class rezoza::ZumoLayer<ZumoCrashGuard>;
