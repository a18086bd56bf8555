#include "loaders/intel_hex_loader.h"

#include "loaders/srec_loader.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* message) { throw ObjectLoaderError(message, -1); }

}  // namespace

void ObjectLoaderFormatSpecificLoaderHexType::load(FileInterface* file,
                                                   ObjectLoaderRawInterface* receiver,
                                                   bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    const char* fileName = file->getName();
    const std::string section = sectionNameFromFileName(fileName);
    file->rewind();
    TextLineReader reader(file, kRecordLineLimit);
    uint32_t base = 0;
    bool recognised = false;
    int lineNumber = 0;
    std::string line;
    std::vector<unsigned char> bytes;
    // Once records went out, a broken file must not be handed to another format.
    while (nextTextLine(reader, line, lineNumber, recognised, "an Intel-Hex",
                        "not an Intel Hex file")) {
        trimWhitespace(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == 'L') {
            deliverLRecord(line, receiver, section, fileName, lineNumber, "Intel-Hex formated");
            continue;
        }
        if (line.size() < 10 || line[0] != ':') {
            if (!recognised) {
                throw ObjectLoaderErrorFormatNotRecognized("not an Intel-Hex file");
            }
            printf("%s:%d: warning: ignoring line in Intel-Hex formated file:\n%s\n", fileName,
                   lineNumber, line.c_str());
            continue;
        }
        for (size_t i = 1; i < line.size(); ++i) {
            if (!isxdigit(static_cast<unsigned char>(line[i]))) {
                fail("All characters in an Intel-Hex record must be hex digits.");
            }
        }
        if (line.size() % 2 == 0) {
            if (recognised) {
                throw ObjectLoaderError("Intel-Hex records must have an even number of hex digits.",
                                        lineNumber);
            }
            throw ObjectLoaderErrorFormatNotRecognized(
                "Intel-Hex records must have an even number of hex digits.");
        }
        const size_t available = (line.size() - 1) / 2;
        bytes.resize(available);
        unsigned sum = 0;
        for (size_t i = 0; i < available; ++i) {
            bytes[i] = parseHexByte(line[1 + 2 * i], line[2 + 2 * i]);
            sum += bytes[i];
        }
        if (sum & 0xFF) {
            printf("%s:%d: warning: checksum error in Intel-Hex file, should be zero instead of "
                   "0x%02x.\n",
                   fileName, lineNumber, sum & 0xFF);
        }
        unsigned length = bytes[0];
        unsigned offset = (unsigned(bytes[1]) << 8) | bytes[2];
        unsigned type = bytes[3];
        if (length != (line.size() - 11) / 2) {
            printf("%s:%d: warning: line length and length field of Intel-Hex record differ.\n",
                   fileName, lineNumber);
        }
        // The data field may not reach beyond the line, whatever the length field claims.
        const bool complete = 4 + size_t(length) <= available;
        auto value = [&](unsigned count) {
            uint32_t v = 0;
            for (unsigned i = 0; i < count; ++i) {
                v = (v << 8) | bytes[4 + i];
            }
            return v;
        };
        switch (type) {
        case 0:
            if (!complete) {
                throw ObjectLoaderError("Intel-Hex data record is shorter than its length field.",
                                        lineNumber);
            }
            receiver->putRawData(section.c_str(), uint32_t(base + offset), length, bytes.data() + 4,
                                 7, 1);
            recognised = true;
            break;
        case 1:
            if (length != 0) {
                fail("EOF record with non empty content field in Intel-Hex file.");
            }
            return;
        case 2:
            if (length != 2 || !complete) {
                fail("Length of content in a Intel-Hex extended segment address record must be 2 "
                     "bytes.");
            }
            base = value(2) * 16;
            recognised = true;
            break;
        case 3:
            if (length != 4 || !complete) {
                fail("Length of content in a Intel-Hex start segment address record must be 4 "
                     "bytes.");
            }
            receiver->putProgramExecutionStartAddress(uint64_t(value(4) / 65536) * 16 +
                                                      value(4) % 65536);
            recognised = true;
            break;
        case 4:
            if (length != 2 || !complete) {
                fail("Length of content in a Intel-Hex extended linear address record must be 2 "
                     "bytes.");
            }
            base = value(2) * 65536;
            recognised = true;
            break;
        case 5:
            if (length != 4 || !complete) {
                fail("Length of content in a Intel-Hex start linear address record must be 4 "
                     "bytes.");
            }
            receiver->putProgramExecutionStartAddress(value(4));
            recognised = true;
            break;
        default:
            printf("%s:%d: warning: ignoring Intel-Hex record of unknown type '%02x'.\n", fileName,
                   lineNumber, type);
            break;
        }
    }
    if (!recognised) {
        throw ObjectLoaderErrorFormatNotRecognized("Not an Intel-Hex file");
    }
}
