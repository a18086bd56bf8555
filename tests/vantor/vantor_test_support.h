// Helpers shared by the instance tests: a transport of their own, calls by name with JSON text
// params, and the result or error data as compact JSON text.
#pragma once

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_instance.h"
#include "outside/hobframework/hob_vantor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Calls method and checks its code: the result as compact JSON text on success, else the
// error message.
inline std::string callText(VantorInstance& from, uint64_t instId, const std::string& method,
                            const std::string& paramsJson, VantorErrorCode expected = E_ok)
{
    VantorCallContext ctx;
    EXPECT_EQ(callJson(from, ctx, instId, method, paramsJson), expected) << method << paramsJson;
    return expected == E_ok ? resultText(ctx) : ctx.errorMessage;
}

inline std::string errorDataText(const VantorCallContext& ctx)
{
    if (!ctx.errorData.remaining())
        return std::string();
    return u64JsonToString(ctx.errorData.cur(), ctx.errorData.remaining(), Compact);
}

// The words a record (or list, map, value) writes.
template <class T>
std::vector<uint64_t> words(const T& record)
{
    VantorU64JsonWriter w;
    putTypedValue(w, record);
    return std::vector<uint64_t>(w.data(), w.data() + w.size());
}

inline std::string text(const std::vector<uint64_t>& ws)
{
    return u64JsonToString(ws.data(), ws.size(), Compact);
}

inline std::vector<uint64_t> fromJson(const std::string& json)
{
    VantorU64JsonWriter w;
    jsonTextToU64Json(json, w);
    return std::vector<uint64_t>(w.data(), w.data() + w.size());
}

// Decodes a record from its words and checks that the reader ends exactly at the value's end.
template <class T>
T decoded(const std::vector<uint64_t>& ws)
{
    T out;
    VantorU64JsonReader r(ws.data(), ws.size());
    fromU64Json(r, out);
    EXPECT_EQ(r.remaining(), 0u);
    return out;
}

template <class T>
T decodedText(const std::string& json)
{
    return decoded<T>(fromJson(json));
}

} // namespace vantortest
