// The typed function-information record and the client call that lists it.
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

void toU64Json(VantorU64JsonWriter& w, const FunctionInfo& f) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("description").putString(f.description);
    putTypedValue(o.addMember("args"), f.args);
    toU64Json(o.addMember("retval"), f.retval);
}

void fromU64Json(VantorU64JsonReader& r, FunctionInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("description"), out.description);
    o.readMember(VantorU64JsonKey("args"), out.args);
    o.readMember(VantorU64JsonKey("retval"), out.retval);
}

void fromU64Json(VantorU64JsonReader& r, std::map<std::string, FunctionInfo>& out) { readTypedValue(r, out); }

VantorErrorCode VantorClient::instanceGetFunctionInfo(VantorCallContext& context, uint64_t instId,
                                                      std::map<std::string, FunctionInfo>& out,
                                                      const std::string& prefix) {
    if (context.beginRequest("instance_getFunctionInfo", instId) && !prefix.empty()) {
        context.encoder.params().addMember("prefix").putString(prefix);
        context.encoder.finishMessage();
    }
    if (!callAndWait(context)) return context.errorCode;
    std::map<std::string, FunctionInfo> map;
    VantorU64JsonReader r = context.result;
    fromU64Json(r, map);
    out.swap(map);
    return E_ok;
}

VantorErrorCode VantorClient::instanceGetFunctionInfo(uint64_t instId, std::map<std::string, FunctionInfo>& out,
                                                      const std::string& prefix) {
    VantorCallContext context;
    return instanceGetFunctionInfo(context, instId, out, prefix);
}

}  // namespace r0main
}  // namespace vantor
