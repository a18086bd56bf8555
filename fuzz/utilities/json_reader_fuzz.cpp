// The text and stream readers must agree, and whatever they accept must survive a round trip
// through the writer unchanged.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/text/json_reader.h"
#include "framework/text/json_stream_writer.h"

namespace {

// Readers' results are compared through this text rather than value by value, so two values count
// as equal when they render the same.
std::string render(const mn::JSONValue& v, bool pretty, bool hex) {
    std::ostringstream os;
    mn::JSONStreamWriter w(hex, pretty);
    if (pretty) {
        w.writeDocument(os, v);
    } else {
        w.write(os, v);
    }
    return os.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    mn::JSONStringReader textReader(text);
    mn::JSONValue fromText;
    bool okText = textReader.read(fromText);

    std::istringstream in(text);
    mn::JSONStreamReader streamReader(in);
    mn::JSONValue fromStream;
    bool okStream = streamReader.read(fromStream);
    // The verdicts are compared first, so from here on okText stands for both readers.
    if (okText != okStream) std::abort();
    if (!okText) {
        // A rejected text must leave the value null and give a reason; this is checked on the text
        // reader alone.
        if (!fromText.isNull() || textReader.errorText().empty()) std::abort();
        return 0;
    }
    std::string once = render(fromText, false, false);
    if (once != render(fromStream, false, false)) std::abort();
    for (bool pretty : {false, true}) {
        for (bool hex : {false, true}) {
            std::string written = render(fromText, pretty, hex);
            mn::JSONStringReader again(written);
            mn::JSONValue back;
            if (!again.read(back)) std::abort();
            // Whatever settings wrote the text, the value read back is rendered compact and
            // without hex, so all four combinations are held against the same string.
            if (render(back, false, false) != once) std::abort();
        }
    }
    return 0;
}
