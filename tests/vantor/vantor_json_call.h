// Calls between instances with their params given as JSON text, and results as compact JSON
// text: for the instance tests and for the test programs that play a debugger.
#pragma once

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_instance.h"

#include <string>

namespace vantortest {

using namespace vantor::r0main;

// Adds the members of paramsJson (a JSON object text) to the request begun in ctx.
inline void addJsonParams(VantorCallContext& ctx, const std::string& paramsJson)
{
    VantorU64JsonWriter params;
    jsonTextToU64Json(paramsJson, params);
    VantorU64JsonReader r(params.data(), params.size());
    VantorU64JsonObjectReader o = r.openObject();
    std::string name;
    VantorValue value;
    while (o.readNextMember(name, value))
        ctx.encoder.params().addMember(name).putValue(value);
    ctx.encoder.finishMessage();
}

// Calls method on instId with the members of paramsJson after "instId".
inline VantorErrorCode callJson(VantorInstance& from, VantorCallContext& ctx, uint64_t instId,
                                const std::string& method, const std::string& paramsJson = "{}")
{
    ctx.beginRequest(method, instId);
    addJsonParams(ctx, paramsJson);
    from.client().callAndWait(ctx);
    return ctx.errorCode;
}

inline std::string resultText(const VantorCallContext& ctx)
{
    return u64JsonToString(ctx.result.cur(), ctx.result.remaining(), Compact);
}

// The result as compact JSON text, or the error code's name and the message.
inline std::string answerText(VantorInstance& from, uint64_t instId, const std::string& method,
                              const std::string& paramsJson = "{}")
{
    VantorCallContext ctx;
    if (callJson(from, ctx, instId, method, paramsJson) != E_ok)
        return errorCodeToString(ctx.errorCode) + " \"" + ctx.errorMessage + "\"";
    return resultText(ctx);
}

} // namespace vantortest
