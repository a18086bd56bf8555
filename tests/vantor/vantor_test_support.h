// Helpers shared by the instance tests: a transport of their own, calls by name with JSON text
// params, and the result or error data as compact JSON text.
#pragma once

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_instance.h"
#include "outside/hobframework/hob_vantor.h"

#include <string>

namespace vantortest {

using namespace vantor::r0main;

// Calls method on instId with the members of paramsJson (a JSON object text) after "instId".
inline VantorErrorCode callJson(VantorInstance& from, VantorCallContext& ctx, uint64_t instId,
                                const std::string& method, const std::string& paramsJson = "{}")
{
    ctx.beginRequest(method, instId);
    VantorU64JsonWriter params;
    jsonTextToU64Json(paramsJson, params);
    VantorU64JsonReader r(params.data(), params.size());
    VantorU64JsonObjectReader o = r.openObject();
    std::string name;
    VantorValue value;
    while (o.readNextMember(name, value))
        ctx.encoder.params().addMember(name).putValue(value);
    ctx.encoder.finishMessage();
    from.client().callAndWait(ctx);
    return ctx.errorCode;
}

inline std::string resultText(const VantorCallContext& ctx)
{
    return u64JsonToString(ctx.result.cur(), ctx.result.remaining(), Compact);
}

inline std::string errorDataText(const VantorCallContext& ctx)
{
    if (!ctx.errorData.remaining())
        return std::string();
    return u64JsonToString(ctx.errorData.cur(), ctx.errorData.remaining(), Compact);
}

} // namespace vantortest
