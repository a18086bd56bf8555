#include "debug/vantor/vantor_function_decoder.h"

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_services.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantor {
namespace r0main {

namespace {

const char* const kGetFunctionInfoInfo =
    "{\"description\": \"Information about the functions of this instance whose names begin with the prefix.\","
    " \"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\","
    " \"type\": \"NumberU64\"}, \"prefix\": {\"description\": \"Only functions beginning with this text (all when"
    " absent).\", \"optional\": true, \"type\": \"String\"}}, \"errors\": [\"E_unknown_instance_id\"],"
    " \"retval\": {\"description\": \"Function name to function information.\", \"type\": \"Map[String]FunctionInfo\"}}";

const char* const kRegisterProxyInfo =
    "{\"description\": \"Offers a function of another instance as a function of this instance.\","
    " \"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\","
    " \"type\": \"NumberU64\"}, \"name\": {\"description\": \"Function name.\", \"type\": \"String\"},"
    " \"targetInstId\": {\"description\": \"Instance serving the function (the caller when absent).\","
    " \"optional\": true, \"type\": \"NumberU64\"}}, \"errors\": [\"E_function_already_registered\","
    " \"E_unknown_function_name\"], \"retval\": {\"description\": \"Nothing.\", \"type\": \"Null\"}}";

const char* const kUnregisterProxyInfo =
    "{\"description\": \"Removes a function registered with instance_registerProxyFunction.\","
    " \"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\","
    " \"type\": \"NumberU64\"}, \"name\": {\"description\": \"Function name.\", \"type\": \"String\"}},"
    " \"errors\": [\"E_unknown_function_name\"], \"retval\": {\"description\": \"Nothing.\", \"type\": \"Null\"}}";

// Every component's instance registers the same functions with the same texts: each text is read
// once per process, and its value is shared by the entries of the instances after it. Never
// destroyed, as entries torn down at exit may still point at it.
struct ParsedTexts {
    std::mutex mutex;
    std::unordered_map<std::string, VantorValue> values;
};

ParsedTexts& parsedTexts() {
    static ParsedTexts* texts = new ParsedTexts;
    return *texts;
}

// The text's value from the process's table, read and entered there on its first use; null when
// the text does not read (logged under logName), its words so far then in `words`.
const VantorValue* findOrParse(const std::string& functionName, const std::string& functionInfoJson,
                               const std::string& logName, VantorU64JsonWriter& words) {
    ParsedTexts& texts = parsedTexts();
    {
        std::lock_guard<std::mutex> lock(texts.mutex);
        auto it = texts.values.find(functionInfoJson);
        if (it != texts.values.end()) return &it->second;
    }
    try {
        jsonTextToU64Json(functionInfoJson, words);
    } catch (const VantorErrorException& e) {
        VantorLogger log(logName);
        log.error("Error while parsing FunctionInfo JSON for function '%s':\n%s\n", functionName.c_str(), e.what());
        return nullptr;
    }
    VantorValue value;
    VantorU64JsonReader r(words.data(), words.size());
    r.readValue(value);
    std::lock_guard<std::mutex> lock(texts.mutex);
    return &texts.values.emplace(functionInfoJson, std::move(value)).first->second;
}

}  // namespace

const VantorValue* VantorFunctionDecoder::sharedFunctionInfo(const std::string& functionName,
                                                             const std::string& functionInfoJson,
                                                             const std::string& logName) {
    static const VantorValue* const unreadable = new VantorValue;
    VantorU64JsonWriter words;
    const VantorValue* value = findOrParse(functionName, functionInfoJson, logName, words);
    return value ? value : unreadable;
}

VantorFunctionDecoder::FunctionMapEntry::FunctionMapEntry(const std::string& functionName,
                                                          const std::string& functionInfoJson,
                                                          const std::string& logName) {
    VantorU64JsonWriter words;
    shared_ = findOrParse(functionName, functionInfoJson, logName, words);
    if (!shared_) {
        VantorU64JsonReader r(words.data(), words.size());
        r.readValue(own_);
    }
}

VantorFunctionDecoder::FunctionMapEntry::FunctionMapEntry(const uint64_t* words, std::size_t count) {
    VantorU64JsonReader r(words, count);
    r.readValue(own_);
}

VantorFunctionDecoder::VantorFunctionDecoder(VantorInstance* instance)
    : instance_(instance), logger_(instance ? instance->getInstanceName() : std::string()) {
    static const VantorValue* const getInfo =
        sharedFunctionInfo("instance_getFunctionInfo", kGetFunctionInfoInfo, "VantorFunctionDecoder");
    static const VantorValue* const registerProxyInfo =
        sharedFunctionInfo("instance_registerProxyFunction", kRegisterProxyInfo, "VantorFunctionDecoder");
    static const VantorValue* const unregisterProxyInfo =
        sharedFunctionInfo("instance_unregisterProxyFunction", kUnregisterProxyInfo, "VantorFunctionDecoder");
    registerFunction(this, "instance_getFunctionInfo", &VantorFunctionDecoder::handleGetFunctionInfo, getInfo);
    registerFunction(this, "instance_registerProxyFunction", &VantorFunctionDecoder::handleRegisterProxyFunction,
                     registerProxyInfo);
    registerFunction(this, "instance_unregisterProxyFunction", &VantorFunctionDecoder::handleUnregisterProxyFunction,
                     unregisterProxyInfo);
}

void VantorFunctionDecoder::checkNotRegistered(const std::string& name) const {
    if (functions_.count(name))
        throw VantorInternalError("VantorFunctionDecoder::registerFunction(" + name + "): function is already registered");
}

void VantorFunctionDecoder::registerEntry(const std::string& name, std::unique_ptr<FunctionMapEntry> entry) {
    checkNotRegistered(name);
    functions_[name] = std::move(entry);
}

bool VantorFunctionDecoder::unregisterFunction(const std::string& name) { return functions_.erase(name) != 0; }

void VantorFunctionDecoder::answerError(VantorReceivedRequest& request, const VantorErrorException& e) {
    bool canAnswer = !request.isNotification() && request.getSender() && request.getSender()->getTransport() &&
                     !request.answered();
    if (canAnswer) {
        try {
            request.respondError(e.getErrorCode(), e.getMessage(), e.getData());
            return;
        } catch (const VantorErrorException& second) {
            // Not even the error fits: the bare code still reaches the caller.
            logger_.error("Could not send the error response: %s\n", second.what());
            request.respondError(e.getErrorCode(), "Error response could not be built.");
            return;
        }
    }
    std::string call = request.getMessage()
                           ? u64JsonToString(request.getMessage(), request.getMessageSize(), Annotated)
                           : std::string("(no message)");
    logger_.error("Caught exception in VantorFunctionDecoder::vantorHandleRequest(): %s\nCall was: %s\n", e.what(),
                  call.c_str());
}

void VantorFunctionDecoder::vantorHandleRequest(VantorReceivedRequest& request) {
    auto it = functions_.find(request.getMethodName());
    if (it == functions_.end()) {
        uint64_t id = instance_ ? instance_->getInstanceId() : VantorInstance::kNoId;
        answerError(request, VantorErrorExceptionString(E_function_not_supported_by_instance,
                                                        "VantorFunctionDecoder::vantorHandleRequest(): Function '" +
                                                            request.getMethodName() +
                                                            "' not supported by instance instId=" + std::to_string(id)));
        return;
    }
    try {
        it->second->call(request);
    } catch (const VantorErrorException& e) {
        answerError(request, e);
    } catch (const std::exception& e) {
        answerError(request, VantorInternalError(std::string("Unexpected exception: ") + e.what()));
    }
}

void VantorFunctionDecoder::handleGetFunctionInfo(VantorReceivedRequest& request) {
    std::string prefix;
    request.getOptionalArg(VantorU64JsonKey("prefix"), prefix);
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ObjectScope o(w);
        for (auto it = functions_.lower_bound(prefix); it != functions_.end(); ++it) {
            if (it->first.compare(0, prefix.size(), prefix) != 0) break;
            o.addMember(it->first).putValue(it->second->functionInfo());
        }
    }
    request.sendResponse();
}

void VantorFunctionDecoder::handleRegisterProxyFunction(VantorReceivedRequest& request) {
    std::string name;
    request.getArg(VantorU64JsonKey("name"), name);
    uint64_t target = request.getCallerInstanceId();
    request.getOptionalArg(VantorU64JsonKey("targetInstId"), target);
    if (functions_.count(name)) {
        request.respondError(E_function_already_registered,
                             "function was already registered, either as a proxy or a non-proxy function");
        return;
    }
    std::map<std::string, FunctionInfo> infos;
    VantorErrorCode rc = instance_->client().instanceGetFunctionInfo(target, infos, name);
    if (rc != E_ok) {
        request.respondError(rc, "error getting function info for proxy function");
        return;
    }
    auto found = infos.find(name);
    if (found == infos.end()) {
        request.respondError(E_unknown_function_name, "proxy function " + name + " not known in target instance");
        return;
    }
    // The handler ran a call of its own meanwhile: the name may have been taken since.
    if (functions_.count(name)) {
        request.respondError(E_function_already_registered,
                             "function was already registered, either as a proxy or a non-proxy function");
        return;
    }
    // The entry holds the target's record as this instance reads it: description, args, retval.
    VantorU64JsonWriter words;
    toU64Json(words, found->second);
    std::unique_ptr<FunctionMapEntry> entry(new FunctionMapEntryFunctionoid<VantorFunctionDecoder>(
        words.data(), words.size(), this, &VantorFunctionDecoder::callProxiedFunction));
    registerEntry(name, std::move(entry));
    proxies_[name] = target;
    request.respondVoid();
}

void VantorFunctionDecoder::handleUnregisterProxyFunction(VantorReceivedRequest& request) {
    std::string name;
    request.getArg(VantorU64JsonKey("name"), name);
    auto it = proxies_.find(name);
    if (it == proxies_.end()) {
        request.respondError(E_unknown_function_name, "function was not previously registered as proxy function");
        return;
    }
    proxies_.erase(it);
    unregisterFunction(name);
    request.respondVoid();
}

void VantorFunctionDecoder::callProxiedFunction(VantorReceivedRequest& request) {
    auto it = proxies_.find(request.getMethodName());
    if (it == proxies_.end())
        throw VantorInternalError("VantorFunctionDecoder::callProxiedFunction() called for unregistered function");
    VantorU64JsonWriter copy;
    retargetRequest(copy, request.getMessage(), request.getMessageSize(), it->second);
    // The target answers the caller; this instance sends nothing more for the request.
    request.setAnswered();
    instance_->sendMessage(copy.data());
}

}  // namespace r0main
}  // namespace vantor
