// U64JSON and JSON text throughput: a memory-read response as the interface carries it, and
// 1 MB and 10 MB JSON documents; JSON text reading beside nlohmann-json and text output beside
// RapidJSON's writer on the same text.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_resource.h"

using namespace vantor::r0main;

namespace {

// Both amounts are for a single iteration: the counter flag and the product below scale them by
// the iteration count. Call it after the timing loop, when that count is final. A words value of 0
// leaves words/s out of the report, as the benchmarks of other libraries do.
void setRates(benchmark::State& state, double words, double bytes) {
    // words/s counts U64JSON words; bytes_per_second the bytes of the input or output text (or of
    // the words where no text is involved).
    if (words > 0) state.counters["words/s"] = benchmark::Counter(words, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
}

// These keys are made once at start-up and shared by the encoder and the decoder, so making them
// is not part of the timed loops.
const VantorU64JsonKey kData("data");
const VantorU64JsonKey kMemSpace("memSpaceId");
const VantorU64JsonKey kAddress("address");

// A memory_read response: {"data": bytes, "memSpaceId": 0, "address": a}.
void encodeMemoryRead(VantorU64JsonWriter& w, const std::vector<uint8_t>& bytes) {
    // Starting from an emptied writer lets the caller reuse one writer for many messages, and
    // w.size() is then the length of the last message alone.
    w.clear();
    VantorU64JsonWriter::MessageScope ms(w, 5);
    // The two scopes are destroyed in reverse order when the function returns, so the result
    // object ends before the message around it. The words must therefore be read only after the
    // return, as both callers do. The request id is 5 * 4294967296 + 77 = 21474836557.
    ms.setRequestId((uint64_t(5) << 32) | 77);
    VantorU64JsonWriter::ObjectScope result(ms.beginResult());
    result.addMember(kData).putByteArray(bytes.data(), bytes.size());
    result.addMember(kMemSpace).putU64(0);
    result.addMember(kAddress).putU64(0x80001000);
}

void BM_MemoryReadResponseEncode(benchmark::State& state) {
    std::vector<uint8_t> bytes(std::size_t(state.range(0)), 0xA5);
    VantorU64JsonWriter w;
    // One encoding ahead of the loop gives the word count. The same bytes are encoded in each
    // pass, so the count holds for all of them.
    encodeMemoryRead(w, bytes);
    std::size_t words = w.size();
    for (auto _ : state) {
        encodeMemoryRead(w, bytes);
        benchmark::DoNotOptimize(w.data());
    }
    // A word is a uint64_t, hence 8 bytes for each.
    setRates(state, double(words), double(words * 8));
}
BENCHMARK(BM_MemoryReadResponseEncode)->Arg(256)->Arg(4096);

void BM_MemoryReadResponseDecode(benchmark::State& state) {
    std::vector<uint8_t> bytes(std::size_t(state.range(0)), 0xA5);
    VantorU64JsonWriter w;
    encodeMemoryRead(w, bytes);
    // The vector outlives the passes, so its storage can be reused and the loop need not allocate
    // it anew for each response.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // Each pass unwraps the message from the outside in: the response, its result, then the
        // object whose members are read by key. memSpaceId, written between the two members read
        // here, is left unread.
        VantorU64JsonReader r(w.data(), w.size());
        VantorU64JsonResponseReader res = r.openResponse();
        VantorU64JsonReader result = res.getResult();
        VantorU64JsonObjectReader obj = result.openObject();
        obj.readMember(kData, out);
        uint64_t address = 0;
        obj.readMember(kAddress, address);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(address);
    }
    setRates(state, double(w.size()), double(w.size() * 8));
}
BENCHMARK(BM_MemoryReadResponseDecode)->Arg(256)->Arg(4096);

// Resource descriptions with big and small integers, doubles, escaped strings and nested
// arrays, about 1 MB or 10 MB of text.
std::string makeDocument(std::size_t bytes) {
    std::string s = "{\"resources\":[";
    // The loop ends on the size of the text and not on a record count, so code that needs the
    // number of records has to get it from the document, as BM_LargeDocumentEncode does.
    for (int i = 0; s.size() < bytes; ++i) {
        if (i) s += ",";
        // The reset value is the largest unsigned 64-bit integer, which a reader going through a
        // signed integer or a double would not keep exactly. The offset is a minus sign before i *
        // 4: record 3 has -12 and record 0 has -0. Quotes and the tab are written as escapes, so
        // the reader must decode each description.
        s += "{\"rscId\":" + std::to_string(i) + ",\"name\":\"R" + std::to_string(i) +
             "\",\"description\":\"Control register \\\"" + std::to_string(i) +
             "\\\" of the\\tinterrupt controller\",\"bitWidth\":32,\"reset\":18446744073709551615,"
             "\"offset\":-" + std::to_string(i * 4) + ",\"scale\":0.125,\"readOnly\":false,"
             "\"fields\":[{\"name\":\"EN\",\"lsb\":0,\"width\":1},{\"name\":\"MODE\",\"lsb\":1,\"width\":3}],"
             "\"tags\":[1,2,3,4]}";
    }
    s += "]}";
    return s;
}

const std::string& document(int megabytes = 1) {
    // Both sizes are built at the first call and kept, and an argument other than 10 selects the 1
    // MB text. Callers reach this ahead of their timing loops.
    static const std::string one = makeDocument(1000000);
    static const std::string ten = makeDocument(10000000);
    return megabytes == 10 ? ten : one;
}

void BM_JsonTextRead_Vantor(benchmark::State& state) {
    const std::string& doc = document();
    VantorU64JsonWriter w;
    for (auto _ : state) {
        // Each pass starts from an emptied writer, so w.size() after the loop is the length of one
        // document.
        w.clear();
        jsonTextToU64Json(doc, w);
        benchmark::DoNotOptimize(w.data());
    }
    // The words are those produced, while the bytes are those of the text consumed.
    setRates(state, double(w.size()), double(doc.size()));
}
BENCHMARK(BM_JsonTextRead_Vantor)->Unit(benchmark::kMillisecond);

void BM_JsonTextRead_Nlohmann(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        // The tree is built and destroyed within the pass, so both are timed.
        nlohmann::json j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
    }
    setRates(state, 0, double(doc.size()));
}
BENCHMARK(BM_JsonTextRead_Nlohmann)->Unit(benchmark::kMillisecond);

std::vector<uint64_t> documentWords(int megabytes = 1) {
    VantorU64JsonWriter w;
    // The words come from the text reader, so the decoding and text output benchmarks work on the
    // same content as the text reading ones.
    jsonTextToU64Json(document(megabytes), w);
    return w.toVector();
}

// The same document built directly with the writer, as an instance would build a list result.
void BM_LargeDocumentEncode(benchmark::State& state) {
    // The record keys are made ahead of the loop and used for each of the records, so their
    // construction is not timed.
    const VantorU64JsonKey kRsc("rscId"), kName("name"), kDesc("description"), kWidth("bitWidth"), kReset("reset"),
        kOffset("offset"), kScale("scale"), kRo("readOnly"), kFields("fields"), kLsb("lsb"), kFWidth("width"),
        kTags("tags");
    const std::vector<uint64_t> tags = {1, 2, 3, 4};
    std::size_t count = 0;
    std::vector<uint64_t> reference = documentWords();
    {
        VantorU64JsonReader r(reference);
        VantorU64JsonObjectReader top = r.openObject();
        // findMember leaves r at the value of the member, which is why the array is then opened
        // through r and not through top. Without this step r would not stand at the array.
        top.findMember(VantorU64JsonKey("resources"));
        VantorU64JsonArrayReader arr = r.openArray();
        // The text generator stops by size, so the record count is taken from its output. That
        // gives the encoder below as many records as the document holds.
        count = std::size_t(arr.count());
    }
    VantorU64JsonWriter w;
    for (auto _ : state) {
        w.clear();
        // Each scope is opened from its parent and has to end before the parent goes on. At the
        // end of the pass arr is destroyed before top, so the document is complete when the next
        // pass clears the writer.
        VantorU64JsonWriter::ObjectScope top(w);
        VantorU64JsonWriter::ArrayScope arr(top.addMember(VantorU64JsonKey("resources")));
        for (std::size_t i = 0; i < count; ++i) {
            VantorU64JsonWriter::ObjectScope o(arr.addElement());
            o.addMember(kRsc).putU64(i);
            o.addMember(kName).putString("R" + std::to_string(i));
            // The string holds a real quote and a real tab, the decoded form of the escapes in the
            // text document.
            o.addMember(kDesc).putString("Control register \"" + std::to_string(i) + "\" of the\tinterrupt controller");
            o.addMember(kWidth).putU64(32);
            o.addMember(kReset).putU64(~uint64_t(0));
            // The product is made signed before it is negated, so record 3 stores -12.
            o.addMember(kOffset).putS64(-int64_t(i * 4));
            o.addMember(kScale).putDouble(0.125);
            o.addMember(kRo).putBool(false);
            {
                // The braces end the array before the next member is added to o.
                VantorU64JsonWriter::ArrayScope fields(o.addMember(kFields));
                {
                    // The first field object must end before the array takes its second element,
                    // hence a block for each.
                    VantorU64JsonWriter::ObjectScope f(fields.addElement());
                    f.addMember(kName).putString("EN");
                    f.addMember(kLsb).putU64(0);
                    f.addMember(kFWidth).putU64(1);
                }
                {
                    VantorU64JsonWriter::ObjectScope f(fields.addElement());
                    f.addMember(kName).putString("MODE");
                    f.addMember(kLsb).putU64(1);
                    f.addMember(kFWidth).putU64(3);
                }
            }
            // The four tags go in with one call instead of one element at a time.
            o.addMember(kTags).putU64Array(tags);
        }
    }
    setRates(state, double(w.size()), double(w.size() * 8));
}
BENCHMARK(BM_LargeDocumentEncode)->Unit(benchmark::kMillisecond);

// Reads every member of every record into native values.
void BM_LargeDocumentDecode(benchmark::State& state) {
    std::vector<uint64_t> words = documentWords();
    const VantorU64JsonKey kRsc("rscId"), kName("name"), kDesc("description"), kReset("reset"), kOffset("offset"),
        kScale("scale"), kFields("fields"), kTags("tags");
    // The sum runs on over all passes and may wrap, which is well defined for an unsigned type. It
    // only gives the decoded values a use.
    uint64_t sum = 0;
    for (auto _ : state) {
        VantorU64JsonReader r(words);
        VantorU64JsonObjectReader top = r.openObject();
        top.findMember(VantorU64JsonKey("resources"));
        VantorU64JsonArrayReader arr = r.openArray();
        // The strings and the tags are shared by the records of a pass, so their storage can serve
        // from one record to the next.
        std::string name, desc;
        std::vector<uint64_t> tags;
        while (!arr.atEnd()) {
            // The array elements are opened through r, which moves along the array, while arr only
            // tells when the end is reached.
            VantorU64JsonObjectReader o = r.openObject();
            uint64_t id, reset;
            int64_t offset;
            double scale;
            o.readMember(kRsc, id);
            o.readMember(kName, name);
            o.readMember(kDesc, desc);
            o.readMember(kReset, reset);
            o.readMember(kOffset, offset);
            o.readMember(kScale, scale);
            o.readMember(kTags, tags);
            // findMember places r at the nested array and skipValue steps over it whole, so its
            // elements are not decoded. In the text, fields stands before tags but is asked for
            // after it, so the lookup cannot count on the order of the calls matching the order of
            // the text.
            o.findMember(kFields);
            r.skipValue();
            // A negative offset is converted modulo 2^64, so adding -12 takes 12 off the sum.
            sum += id + reset + uint64_t(offset) + name.size() + desc.size() + tags.size();
        }
        benchmark::DoNotOptimize(sum);
    }
    setRates(state, double(words.size()), double(words.size() * 8));
}
BENCHMARK(BM_LargeDocumentDecode)->Unit(benchmark::kMillisecond);

void BM_LargeDocumentToText_Vantor(benchmark::State& state) {
    std::vector<uint64_t> words = documentWords(int(state.range(0)));
    std::string out;
    for (auto _ : state) {
        // The string is emptied and not remade, so later passes can write into storage it already
        // has.
        out.clear();
        // The start pointer is set again for each pass; the end passed with it is one past the
        // last word.
        const uint64_t* pos = words.data();
        appendU64JsonText(out, Compact, pos, words.data() + words.size());
        benchmark::DoNotOptimize(out.data());
    }
    // The words are those read, the bytes those of the text produced by the last pass.
    setRates(state, double(words.size()), double(out.size()));
}
BENCHMARK(BM_LargeDocumentToText_Vantor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A stream over memory whose storage is kept between iterations, so the peers below and the
// stream entry pay the same for where the text goes.
class MemoryStreamBuf : public std::streambuf {
public:
    // Clearing the string drops the text but lets its storage be used again by the next pass.
    void reset() { text_.clear(); }
    std::size_t size() const { return text_.size(); }

protected:
    // Block writes are appended in one step. Returning n tells the stream that all characters were
    // taken; a smaller number would count as a failed write.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text_.append(s, std::size_t(n));
        return n;
    }
    // No put area is ever set, so each character written singly arrives here. For an end-of-file
    // argument there is nothing to append, and not_eof turns the result into another value, since
    // returning end-of-file would report a failure to the stream.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) text_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    std::string text_;
};

void BM_LargeDocumentToText_VantorStream(benchmark::State& state) {
    std::vector<uint64_t> words = documentWords(int(state.range(0)));
    MemoryStreamBuf buf;
    // The stream keeps a pointer to buf, so buf is declared first and destroyed last. Only the
    // buffer is reset between passes; the stream object stays.
    std::ostream os(&buf);
    for (auto _ : state) {
        buf.reset();
        u64JsonToJsonText(Compact, words.data(), words.size(), os);
    }
    setRates(state, double(words.size()), double(buf.size()));
}
BENCHMARK(BM_LargeDocumentToText_VantorStream)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// RapidJSON's writer producing the same text from its document, into its own buffer.
void BM_LargeDocumentToText_RapidJson(benchmark::State& state) {
    rapidjson::Document d;
    // Parsing is done once, ahead of the loop, so the passes time only the writer walking the
    // finished tree.
    d.Parse(document(int(state.range(0))).c_str());
    if (d.HasParseError()) state.SkipWithError("RapidJSON could not parse the document");
    rapidjson::StringBuffer sb;
    for (auto _ : state) {
        sb.Clear();
        // A RapidJSON writer keeps the state of the one root value it has written, so each pass
        // takes a new writer over the emptied buffer.
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    setRates(state, 0, double(sb.GetSize()));
}
BENCHMARK(BM_LargeDocumentToText_RapidJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_LargeDocumentToText_Nlohmann(benchmark::State& state) {
    nlohmann::json j = nlohmann::json::parse(document(int(state.range(0))));
    std::string out;
    for (auto _ : state) {
        // dump returns a new string that replaces the old one, so its allocation is part of the
        // time, unlike in the benchmarks that refill one buffer.
        out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    setRates(state, 0, double(out.size()));
}
BENCHMARK(BM_LargeDocumentToText_Nlohmann)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Responses nested in the results of responses around one 1 MB array: each message level must
// add only its own few words of work, however large what it holds.
void BM_JsonTextRead_NestedMessages(benchmark::State& state) {
    int depth = int(state.range(0));
    std::string text;
    // Each level opens an object and an array. Depth 1 gives a response with id 0 whose result is
    // an array holding the large array.
    for (int i = 0; i < depth; ++i) text += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"result\":[";
    text += "[";
    // Each string takes 12 bytes with its quotes, so the array is 1200000 + 99999 commas + 2
    // brackets = 1300001 bytes.
    for (int i = 0; i < 100000; ++i) text += i ? ",\"abcdefghij\"" : "\"abcdefghij\"";
    text += "]";
    for (int i = 0; i < depth; ++i) text += "]}";
    VantorU64JsonWriter w;
    for (auto _ : state) {
        w.clear();
        jsonTextToU64Json(text, w);
        benchmark::DoNotOptimize(w.data());
    }
    setRates(state, double(w.size()), double(text.size()));
}
// Depth 0 is the bare array, the base to compare the others with. Depth 250 nests 250 * 2 + 1 =
// 501 containers, which stays below the reader's limit of 512.
BENCHMARK(BM_JsonTextRead_NestedMessages)->Arg(0)->Arg(1)->Arg(16)->Arg(250)->Unit(benchmark::kMillisecond);

// Objects nested through one member name: "params" (a message member, so every level is
// considered as a message) against an ordinary name. With the innermost {} depth 511 is the
// reader's limit of 512 levels; 1000 measures how fast a deeper request is refused.
void BM_JsonTextRead_NestedMembers(benchmark::State& state) {
    const char* name = state.range(0) ? "params" : "plain";
    int depth = int(state.range(1));
    std::string text;
    // For depth 2 and the ordinary name the text is {"plain":{"plain":{}}}, so the objects nest
    // one deeper than depth says.
    for (int i = 0; i < depth; ++i) text += std::string("{\"") + name + "\":";
    text += "{}" + std::string(std::size_t(depth), '}');
    VantorU64JsonWriter w;
    bool refused = false;
    for (auto _ : state) {
        w.clear();
        // A refusal arrives as an exception. Catching it inside the loop keeps the passes going,
        // so the time to refuse is what gets measured; exceptions of other types still end the
        // program.
        try {
            jsonTextToU64Json(text, w);
        } catch (const VantorErrorJsonParseError&) {
            refused = true;
        }
        benchmark::DoNotOptimize(w.data());
    }
    // The label tells refused runs from completed ones, for example "params, refused", as their
    // times do not mean the same.
    state.SetLabel(std::string(name) + (refused ? ", refused" : ""));
    setRates(state, 0, double(text.size()));
}
BENCHMARK(BM_JsonTextRead_NestedMembers)
    ->ArgsProduct({{0, 1}, {16, 64, 256, 511, 1000}})
    ->Unit(benchmark::kMicrosecond);

// A resource_getList result of 500 registers, each with register information, two enum
// elements and a tag, through the record encoders and decoders.
std::vector<ResourceInfo> registerList() {
    std::vector<ResourceInfo> list(500);
    for (std::size_t i = 0; i < list.size(); ++i) {
        ResourceInfo& r = list[i];
        r.rscId = i;
        r.name = "R" + std::to_string(i);
        r.cname = r.name;
        r.description = "Control register " + std::to_string(i) + " of the interrupt controller";
        r.bitWidth = 32;
        r.rwMode = "rw";
        r.enums.resize(2);
        r.enums[0].value.setU64(0);
        r.enums[0].symbol = "OFF";
        r.enums[1].value.setU64(1);
        r.enums[1].symbol = "ON";
        // Each register carries the tag, but only register 0 has it set to true.
        r.tags["isInstructionCounter"].setBool(i == 0);
        r.isRegister = true;
        r.registerInfo.hasAddressOffset = true;
        // Registers lie 4 apart, so register 3 has offset 12.
        r.registerInfo.addressOffset = i * 4;
        r.registerInfo.resetData = {0};
        r.registerInfo.breakpointSupport = "rw";
    }
    return list;
}

void BM_ResourceListEncode(benchmark::State& state) {
    // The records are built once, ahead of the loop, so only their encoding is timed.
    std::vector<ResourceInfo> list = registerList();
    VantorU64JsonWriter w;
    for (auto _ : state) {
        w.clear();
        putTypedValue(w, list);
        benchmark::DoNotOptimize(w.data());
    }
    setRates(state, double(w.size()), double(w.size() * 8));
}
BENCHMARK(BM_ResourceListEncode)->Unit(benchmark::kMicrosecond);

void BM_ResourceListDecode(benchmark::State& state) {
    VantorU64JsonWriter w;
    putTypedValue(w, registerList());
    std::vector<uint64_t> words = w.toVector();
    // The records are kept between passes, so from the second pass on the decoder writes into
    // elements that already exist.
    std::vector<ResourceInfo> out;
    for (auto _ : state) {
        VantorU64JsonReader r(words);
        readTypedValue(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    setRates(state, double(words.size()), double(words.size() * 8));
}
BENCHMARK(BM_ResourceListDecode)->Unit(benchmark::kMicrosecond);

// The same list as JSON text, parsed by nlohmann-json and read into the same records.
void BM_ResourceListDecode_NlohmannText(benchmark::State& state) {
    VantorU64JsonWriter w;
    putTypedValue(w, registerList());
    // The text is made from the encoded list itself, so both decoders read the same content.
    std::string text = u64JsonToString(w.data(), w.size(), Compact);
    std::vector<ResourceInfo> out;
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(text);
        // From the second pass on the size is already right and the records are overwritten in
        // place.
        out.resize(j.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Through a const reference operator[] does not add a missing key, and asking for one
            // is not allowed, so the text must hold each key used below.
            const nlohmann::json& e = j[i];
            ResourceInfo& r = out[i];
            r.rscId = e["rscId"].get<uint64_t>();
            r.name = e["name"].get<std::string>();
            r.cname = e["cname"].get<std::string>();
            r.description = e["description"].get<std::string>();
            r.bitWidth = e["bitWidth"].get<uint64_t>();
            r.rwMode = e["rwMode"].get<std::string>();
            const nlohmann::json& enums = e["enums"];
            r.enums.resize(enums.size());
            for (std::size_t k = 0; k < enums.size(); ++k) {
                r.enums[k].value.setU64(enums[k]["value"].get<uint64_t>());
                r.enums[k].symbol = enums[k]["symbol"].get<std::string>();
            }
            // The record may still hold tags from the previous pass, and assigning by key would
            // leave old entries in the map.
            r.tags.clear();
            for (const auto& t : e["tags"].items()) r.tags[t.key()].setBool(t.value().get<bool>());
            const nlohmann::json& g = e["registerInfo"];
            r.registerInfo.addressOffset = g["addressOffset"].get<uint64_t>();
            r.registerInfo.resetData = g["resetData"].get<std::vector<uint64_t>>();
            r.registerInfo.breakpointSupport = g["breakpointSupport"].get<std::string>();
        }
        benchmark::DoNotOptimize(out.data());
    }
    setRates(state, 0, double(text.size()));
}
BENCHMARK(BM_ResourceListDecode_NlohmannText)->Unit(benchmark::kMicrosecond);

}  // namespace

// The program links the export layer, whose SystemC library owns main.
#include "bench/vantor/bench_sc_main.h"
