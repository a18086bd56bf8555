// Received words of any content, taken as a request an instance is asked to serve and as the
// response a waiting call stores: parsing either succeeds or fails with the library's own
// exceptions and reads no word beyond those received; a stored response is exactly the words
// received, and one whose head does not count them is refused without being kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_resource.h"

using namespace vantor::r0main;

namespace {

void serve(const uint64_t* p, std::size_t n) {
    VantorReceivedRequest request;
    try {
        request.parse(p, n);
        uint64_t id = 0;
        std::string text;
        request.getOptionalArg(VantorU64JsonKey("instId"), id);
        request.getOptionalArg(VantorU64JsonKey("prefix"), text);
    } catch (const VantorErrorException&) {
    }
}

template <class T>
void decode(VantorCallContext& call) {
    T out;
    try {
        VantorClient::decodeResult(call, out);
    } catch (const VantorErrorException&) {
    }
}

void store(const uint64_t* p, std::size_t n) {
    VantorCallContext call;
    VantorErrorCode rc = VantorClient::storeResponse(call, p, n);
    if (rc != E_ok) {
        if (call.response) std::abort();
        return;
    }
    if (!call.response || call.response->size() != n || std::memcmp(call.response->data(), p, n * 8) != 0)
        std::abort();
    try {
        call.readResponse();
    } catch (const VantorErrorException&) {
        return;
    }
    if (call.errorCode != E_ok) return;
    decode<std::vector<InstanceInfo>>(call);
    decode<VantorValueMap>(call);
    decode<ResourceReadResult>(call);
    std::vector<ResourceInfo> list;
    ResourceInfoListTarget target{false, &list};
    try {
        VantorClient::decodeResult(call, target);
    } catch (const VantorErrorException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the words received, so a read past them is caught.
    std::vector<uint64_t> words(size / 8);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 8);
    serve(words.data(), words.size());
    store(words.data(), words.size());
    return 0;
}
