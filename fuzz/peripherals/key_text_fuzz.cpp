// Key parameter texts in both forms, at both key sizes: a byte stream that parses reads back as
// the same digits, and a word form that parses gives one word per piece.
#include "peripherals/security/key_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (unsigned bits : {128u, 256u}) {
        std::vector<uint32_t> words;
        if (RootKeyStorage_NS::parseKeyByteStream(text, bits, words)) {
            std::string back;
            for (size_t i = words.size(); i-- > 0;)
                for (int b = 0; b < 4; ++b) {
                    char x[4];
                    std::snprintf(x, sizeof x, "%02x", (words[i] >> (8 * b)) & 0xFF);
                    back += x;
                }
            std::string lower = text;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (back != lower)
                std::abort();
        }
        if (RootKeyStorage_NS::parseKeyWords(text, bits, words) && words.size() != bits / 32)
            std::abort();
    }
    return 0;
}
