// Helpers shared by the instance tests: a transport of their own, calls by name with JSON text
// params (vantor_json_call.h), the result or error data as compact JSON text, and a small
// device with register events.
#pragma once

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "outside/hobframework/hob_vantor.h"
#include "tests/vantor/vantor_json_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantortest {

using namespace vantor::r0main;

// Calls method and checks its code: the result as compact JSON text on success, else the
// error message.
inline std::string callText(VantorInstance& from, uint64_t instId, const std::string& method,
                            const std::string& paramsJson, VantorErrorCode expected = E_ok)
{
    VantorCallContext ctx;
    EXPECT_EQ(callJson(from, ctx, instId, method, paramsJson), expected) << method << paramsJson;
    return expected == E_ok ? resultText(ctx) : ctx.errorMessage;
}

// An instance with one 32-bit register, CTRL, whose reads and updates raise events.
struct RegisterDevice
{
    VantorInstance inst;
    VantorRegisterReadEventEmitter<uint32_t> reads;
    VantorRegisterUpdateEventEmitter<uint32_t> updates;
    uint64_t ctrl;

    RegisterDevice(hob::vantor_transport& hub, const std::string& name) : inst(&hub, name)
    {
        VantorInstanceBuilder& b = *inst.getBuilder();
        b.beginResourceGroup("Registers", "");
        b.setRegisterReadEvent("REG_READ", &reads);
        b.setRegisterUpdateEvent("REG_UPDATE", &updates);
        ctrl = b.addRegister("CTRL", 32, "").rscId;
        b.finalizeRegisterReadEvents();
        b.finalizeRegisterUpdateEvents();
    }
};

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

// An event callback's stream id, time and fields as one line: "es3 t100 name=value ...".
inline std::string eventLine(vantor::r0main::VantorReceivedRequest& req)
{
    using namespace vantor::r0main;
    uint64_t esId = 0, time = 0;
    req.getArg(VantorU64JsonKey("esId"), esId);
    req.getArg(VantorU64JsonKey("time"), time);
    VantorValueMap fields;
    req.getArg(VantorU64JsonKey("fields"), fields);
    std::string line = "es" + std::to_string(esId) + " t" + std::to_string(time);
    for (const auto& f : fields)
        line += " " + f.first + "=" + f.second.toString();
    return line;
}

} // namespace vantortest
