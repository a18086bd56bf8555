#include "debug/zumo/zumo_proxies.h"

#include <algorithm>
#include <vector>

#include "framework/params/parameter_filter.h"

using namespace rezoza;

ZumoReturn_t ZumoParameterProxy::ZumoGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                   uint32_t* actualNumOfParams, ZumoParameterInfo_t* params)
{
    const ZumoReturn_t s = target_->ZumoGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
    if (s != ZUMO_STATUS_OK || !filter_ || filter_->empty() || !actualNumOfParams || !params)
        return s;
    std::vector<ZumoParameterInfo_t> shown;
    filter_->filterParameterInfos(params, *actualNumOfParams, std::string(), shown);
    // Never more than the target wrote, so the caller's array is large enough.
    const size_t n = std::min<size_t>(shown.size(), *actualNumOfParams);
    for (size_t i = 0; i < n; ++i)
        params[i] = shown[i];
    *actualNumOfParams = static_cast<uint32_t>(n);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoParameterProxy::ZumoSetParameters(uint32_t parameterCount, ZumoParameterValue_t* parameters,
                                                   ZumoFactoryErrorMessage_t* error)
{
    if (filter_ && parameters)
        for (uint32_t i = 0; i < parameterCount; ++i)
            filter_->clampValueById(parameters[i]);
    return target_->ZumoSetParameters(parameterCount, parameters, error);
}
