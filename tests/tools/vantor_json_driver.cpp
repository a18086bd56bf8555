// Gives scripts the instance debug library's JSON text and U64JSON conversions.
//   vantor_json_driver text FORMAT     JSON text on stdin -> U64JSON -> text in FORMAT (0..4)
//   vantor_json_driver words           JSON text on stdin -> U64JSON words in hex, one line
//   vantor_json_driver literal         raw bytes on stdin -> quoted JSON string literal
//   vantor_json_driver literals        records "LENGTH\nBYTES" on stdin -> "LENGTH\nLITERAL" each
//   vantor_json_driver sample FORMAT   values built with the writer -> text in FORMAT
// A parse error prints the error on stderr and exits with 1.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_text.h"

using namespace vantor::r0main;

static std::string readStdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

static void buildSample(VantorU64JsonWriter& w) {
    VantorU64JsonWriter::ArrayScope top(w);
    {
        VantorU64JsonWriter::ObjectScope o(top.addElement());
        o.addMember("u64max", VantorValue(~uint64_t(0)));
        o.addMember("s64min", VantorValue(std::numeric_limits<int64_t>::min()));
        o.addMember("minus2p40", VantorValue(-(int64_t(1) << 40)));
        o.addMember("third", VantorValue(1.0 / 3));
        o.addMember("tiny", VantorValue(5e-324));
        o.addMember("whole", VantorValue(5.0));
        o.addMember("nan", VantorValue(std::numeric_limits<double>::quiet_NaN()));
        o.addMember("inf", VantorValue(-std::numeric_limits<double>::infinity()));
        o.addMember("text", VantorValue("q\"b\\s/\b\f\n\r\t\x01\x7f end"));
        o.addMember(std::string("key with \"quote\" and \\"), VantorValue(true));
        o.addMember("bytes", VantorValue(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5}));
        o.addMember("words", VantorValue(std::vector<uint64_t>{0, 1, ~uint64_t(0)}));
        o.addMember("null", VantorValue());
        VantorU64JsonWriter::ArrayScope empty(o.addMember("emptyArray"));
    }
    {
        VantorU64JsonEncoder req = VantorU64JsonWriter::beginRequest(top.addElement(), "resource_read", 7);
        req.addParam("rscId", VantorValue(uint64_t(1) << 62));
        req.setRequestId((uint64_t(5) << 32) | 3);
        req.finishMessage();
    }
    {
        VantorU64JsonWriter::MessageScope ms(top.addElement(), 5);
        ms.setRequestId((uint64_t(5) << 32) | 3);
        ms.setError(E_unknown_resource_id, "no such resource", VantorValue("detail"));
    }
    {
        VantorU64JsonWriter::MessageScope ms(top.addElement(), 5);
        ms.setRequestId((uint64_t(5) << 32) | 4);
        VantorU64JsonWriter::ObjectScope result(ms.beginResult());
        result.addMember("data", VantorValue(std::vector<uint64_t>{1, 2, 3}));
    }
    {
        VantorU64JsonEncoder n = VantorU64JsonWriter::beginRequest(top.addElement(), "event_notify", 9);
        n.finishMessage();
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s text FORMAT | words | literal | literals | sample FORMAT\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    int format = argc > 2 ? std::atoi(argv[2]) : Compact;
    VantorU64JsonWriter w;
    try {
        if (mode == "literal") {
            std::cout << toJsonStringLiteral(readStdin(), true);
            return 0;
        }
        if (mode == "literals") {
            // Many literals in one run: a script checking hundreds of strings pays for one
            // start-up instead of one each.
            const std::string in = readStdin();
            std::size_t at = 0;
            while (at < in.size()) {
                std::size_t eol = in.find('\n', at);
                char* end = nullptr;
                unsigned long long length =
                    eol == std::string::npos ? 0 : std::strtoull(in.c_str() + at, &end, 10);
                if (eol == std::string::npos || end != in.c_str() + eol || length > in.size() - eol - 1) {
                    std::fprintf(stderr, "bad record at byte %zu\n", at);
                    return 2;
                }
                std::string literal = toJsonStringLiteral(in.substr(eol + 1, length), true);
                std::cout << literal.size() << "\n" << literal;
                at = eol + 1 + length;
            }
            return 0;
        }
        if (mode == "sample") {
            buildSample(w);
        } else {
            jsonTextToU64Json(readStdin(), w);
        }
    } catch (const VantorErrorException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (mode == "words") {
        for (std::size_t i = 0; i < w.size(); ++i) std::printf("%s0x%016" PRIx64, i ? " " : "", w[i]);
        std::printf("\n");
        return 0;
    }
    VantorErrorCode rc = u64JsonToJsonText(format, w.data(), w.size(), std::cout);
    std::cout << "\n";
    return rc == E_ok ? 0 : 3;
}
