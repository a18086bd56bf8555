// Information records decoded from received data. Byte 0 picks the record (its top bit: the rest
// is JSON text rather than words). Decoding either succeeds or fails with the library's own
// exceptions, and what decodes writes words that decode and write again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_services.h"

using namespace vantor::r0main;

namespace {

template <class T>
std::vector<uint64_t> encode(const T& record) {
    VantorU64JsonWriter w;
    putTypedValue(w, record);
    return w.toVector();
}

// The second read stands outside the try block: the words were just written by the library itself,
// so an exception there leaves the function and ends the run as a failure.
template <class T>
void roundTrip(const uint64_t* p, std::size_t n) {
    T record;
    try {
        VantorU64JsonReader r(p, n);
        readTypedValue(r, record);
        // Words left over after the record are accepted here; the read-back further down must use
        // up its words exactly.
        if (r.cur() > p + n) std::abort();
    } catch (const VantorErrorException&) {
        return;
    }
    std::vector<uint64_t> first = encode(record);
    T again;
    VantorU64JsonReader back(first);
    readTypedValue(back, again);
    // Records are compared by their encoded words, so the record types need no comparison operator
    // of their own.
    if (!back.atEnd() || encode(again) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    unsigned kind = data[0] & 0x7F;
    std::vector<uint64_t> words;
    // The low seven bits still pick the record: 0x83 gives kind 3 read from JSON text, 0x03 the
    // same kind read from raw words.
    if (data[0] & 0x80) {
        VantorU64JsonWriter w;
        try {
            jsonTextToU64Json(std::string(reinterpret_cast<const char*>(data + 1), size - 1), w);
        } catch (const VantorErrorException&) {
            return 0;
        }
        words = w.toVector();
    } else {
        // Bytes that do not fill a word are dropped: size 20 leaves 19 bytes after the first, so
        // two words are kept and three bytes ignored.
        words.resize((size - 1) / 8);
        if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 8);
    }
    const uint64_t* p = words.data();
    std::size_t n = words.size();
    // Kinds run from 0 to 127 and wrap, so 14 selects case 0 again; remainder 13 falls to the
    // default. A new case needs the divisor raised with it.
    switch (kind % 14) {
    case 0: roundTrip<std::vector<ResourceInfo>>(p, n); break;
    case 1: roundTrip<ResourceGroupInfo>(p, n); break;
    case 2: roundTrip<EventSourceInfo>(p, n); break;
    case 3: roundTrip<std::vector<FieldInfo>>(p, n); break;
    case 4: roundTrip<std::map<std::string, OptionInfo>>(p, n); break;
    case 5: roundTrip<MemorySpaceInfo>(p, n); break;
    case 6: roundTrip<std::vector<InstanceInfo>>(p, n); break;
    case 7: roundTrip<EventBufferInfo>(p, n); break;
    case 8: roundTrip<std::vector<EventStreamInfo>>(p, n); break;
    case 9: roundTrip<EventCounterMode>(p, n); break;
    case 10: roundTrip<ResourceReadResult>(p, n); break;
    case 11: roundTrip<CppInterfacePointer>(p, n); break;
    case 12: roundTrip<std::vector<EnumElementInfo>>(p, n); break;
    default: roundTrip<ResourceRegisterInfo>(p, n); break;
    }
    return 0;
}
