// The function table of an instance: function name to handler and function information, the
// proxy table, and the dispatch of received requests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstance;

class VantorFunctionDecoder {
public:
    class FunctionMapEntry {
    public:
        // FunctionInfo given as JSON text; a text that does not read is logged under logName.
        FunctionMapEntry(const std::string& functionName, const std::string& functionInfoJson,
                         const std::string& logName);
        // FunctionInfo given as the U64JSON words of an object, copied.
        FunctionMapEntry(const uint64_t* words, std::size_t count);
        // FunctionInfo read once for the process and shared by every entry that names it; the
        // value outlives the entry.
        explicit FunctionMapEntry(const VantorValue* sharedInfo) : shared_(sharedInfo) {}
        virtual ~FunctionMapEntry() {}
        virtual void call(VantorReceivedRequest& request) = 0;

        const VantorValue& functionInfo() const { return shared_ ? *shared_ : own_; }

    private:
        VantorValue own_;
        const VantorValue* shared_ = nullptr;
    };

    template <class T>
    class FunctionMapEntryFunctionoid : public FunctionMapEntry {
    public:
        using Handler = void (T::*)(VantorReceivedRequest&);
        FunctionMapEntryFunctionoid(const std::string& name, const std::string& infoJson, const std::string& logName,
                                    T* target, Handler handler)
            : FunctionMapEntry(name, infoJson, logName), target_(target), handler_(handler) {}
        FunctionMapEntryFunctionoid(const uint64_t* words, std::size_t count, T* target, Handler handler)
            : FunctionMapEntry(words, count), target_(target), handler_(handler) {}
        FunctionMapEntryFunctionoid(const VantorValue* sharedInfo, T* target, Handler handler)
            : FunctionMapEntry(sharedInfo), target_(target), handler_(handler) {}
        void call(VantorReceivedRequest& request) override { (target_->*handler_)(request); }

    private:
        T* target_;
        Handler handler_;
    };

    explicit VantorFunctionDecoder(VantorInstance* instance);
    VantorFunctionDecoder(const VantorFunctionDecoder&) = delete;
    VantorFunctionDecoder& operator=(const VantorFunctionDecoder&) = delete;

    // Raises VantorInternalError "VantorFunctionDecoder::registerFunction(<name>): function is
    // already registered" for a name already in the table, which is then unchanged.
    template <class T>
    void registerFunction(T* target, const std::string& name, void (T::*handler)(VantorReceivedRequest&),
                          const std::string& functionInfoJson, const std::string& logName = std::string()) {
        checkNotRegistered(name);
        std::unique_ptr<FunctionMapEntry> entry(
            new FunctionMapEntryFunctionoid<T>(name, functionInfoJson, logName, target, handler));
        functions_[name] = std::move(entry);
    }
    // As above, for a FunctionInfo text of static storage that every instance registers: the text
    // is read once for the process (see sharedFunctionInfo).
    template <class T>
    void registerFunction(T* target, const std::string& name, void (T::*handler)(VantorReceivedRequest&),
                          const VantorValue* sharedInfo) {
        checkNotRegistered(name);
        functions_[name].reset(new FunctionMapEntryFunctionoid<T>(sharedInfo, target, handler));
    }
    // The FunctionInfo of a JSON text, read on the first call for that text and kept for the
    // process; a text that does not read is logged under logName and gives an empty value.
    static const VantorValue* sharedFunctionInfo(const std::string& functionName, const std::string& functionInfoJson,
                                                 const std::string& logName);
    void registerEntry(const std::string& name, std::unique_ptr<FunctionMapEntry> entry);
    // False when no function of that name is registered.
    bool unregisterFunction(const std::string& name);
    bool hasFunction(const std::string& name) const { return functions_.count(name) != 0; }
    const std::map<std::string, std::unique_ptr<FunctionMapEntry>>& functions() const { return functions_; }
    const std::map<std::string, uint64_t>& proxies() const { return proxies_; }

    // Serves one request: the function's handler answers it; an unknown function and an error
    // raised by the handler are answered here, so a request expecting a response gets one.
    void vantorHandleRequest(VantorReceivedRequest& request);
    // Passes the request on to the proxy target, whose response goes straight to the caller.
    void callProxiedFunction(VantorReceivedRequest& request);

    VantorLogger& logger() { return logger_; }

private:
    void checkNotRegistered(const std::string& name) const;
    void handleGetFunctionInfo(VantorReceivedRequest& request);
    void handleRegisterProxyFunction(VantorReceivedRequest& request);
    void handleUnregisterProxyFunction(VantorReceivedRequest& request);
    void answerError(VantorReceivedRequest& request, const VantorErrorException& e);

    VantorInstance* instance_;
    VantorLogger logger_;
    std::map<std::string, std::unique_ptr<FunctionMapEntry>> functions_;
    std::map<std::string, uint64_t> proxies_;
};

}  // namespace r0main
}  // namespace vantor
