// Received U64JSON words through every reading path: typed reads, member lookups, request and
// response readers, text output, message summaries and error-call texts. Nothing may read past
// the words given, loop forever or fail other than with the library's own exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_logger.h"

using namespace vantor::r0main;

static void walk(VantorU64JsonReader r, unsigned depth) {
    while (!r.atEnd()) {
        int kind = r.peekType();
        if (depth < 64 && (kind == VantorValue::Array || kind == VantorValue::Object)) {
            if (kind == VantorValue::Array) {
                VantorU64JsonArrayReader a = r.openArray();
                VantorU64JsonReader inner(r.cur(), a.containerEnd());
                walk(inner, depth + 1);
            } else {
                VantorU64JsonObjectReader o = r.openObject();
                o.findMember(VantorU64JsonKey("instId"));
                std::string name;
                VantorValue v;
                while (o.readNextMember(name, v)) {
                }
            }
            continue;
        }
        const uint64_t* before = r.cur();
        VantorValue v;
        r.readValue(v);
        // A value that reads writes back to words that read and write again unchanged (the kind
        // may move: a non-negative signed number below 2^60 reads back as unsigned).
        VantorU64JsonWriter w;
        w.putValue(v);
        VantorU64JsonReader back(w.data(), w.size());
        VantorValue again = back.readValue();
        VantorU64JsonWriter w2;
        w2.putValue(again);
        if (!back.atEnd() || w.toVector() != w2.toVector()) std::abort();
        (void)v.toString();
        (void)before;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint64_t> words(size / 8);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 8);
    const uint64_t* p = words.data();
    std::size_t n = words.size();

    for (int f = Compact; f <= IndentedAnnotated; ++f) (void)u64JsonToString(p, n, f);

    try {
        walk(VantorU64JsonReader(p, n), 0);
    } catch (const VantorErrorException&) {
    }
    try {
        VantorU64JsonReader r(p, n);
        VantorU64JsonRequestReader req = r.openRequest();
        (void)req.paramsToText();
        std::string name;
        VantorValue v;
        while (req.params().readNextMember(name, v)) {
        }
    } catch (const VantorErrorException&) {
    }
    try {
        VantorU64JsonReader r(p, n);
        VantorU64JsonResponseReader res = r.openResponse();
        if (res.isError()) {
            int32_t code;
            std::string message;
            if (res.getError(code, message)) (void)res.getErrorData().readValue();
        } else {
            (void)res.getResult().readValue();
        }
    } catch (const VantorErrorException&) {
    }
    if (n) {
        VantorLogger log("fuzz");
        try {
            (void)log.messageToString(p, n);
        } catch (const VantorErrorException&) {
        }
        VantorErrorExceptionRequest e(E_timeout, "m", "", words, "a", "b");
        (void)e.what();
        (void)e.toString();
        try {
            VantorU64JsonWriter out;
            retargetRequest(out, p, n, 9);
        } catch (const VantorErrorException&) {
        }
        try {
            VantorU64JsonReader r(p, n);
            VantorU64JsonWriter out;
            uint64_t value = 1;
            setMemberAtPath(out, r, "a.b", &value, 1);
        } catch (const VantorErrorException&) {
        }
    }
    return 0;
}
