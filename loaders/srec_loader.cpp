#include "loaders/srec_loader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void trimWhitespace(std::string& text) {
    size_t end = text.size();
    while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    size_t start = 0;
    while (start < end && isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    text = text.substr(start, end - start);
}

unsigned char parseHexByte(char high, char low) {
    int h = hexValue(high);
    int l = hexValue(low);
    if (h < 0 || l < 0) {
        throw ObjectLoaderError(std::string("illegal char in hex constant '") + high + low + "'",
                                -1);
    }
    return static_cast<unsigned char>(h * 16 + l);
}

bool parseBoolText(const char* value) {
    static const char* const kTrue[] = {"1",  "t",   "T",   "y",  "Y",    "yes",  "Yes",
                                        "YES", "on", "On", "ON", "true", "True", "TRUE"};
    for (const char* t : kTrue) {
        if (strcmp(value, t) == 0) {
            return true;
        }
    }
    return false;
}

std::string makeUniqueSectionName(std::set<std::string>& names, const std::string& base) {
    for (uint64_t n = 0; n <= 4294967294ull; ++n) {
        std::string candidate = base + std::to_string(n);
        if (names.insert(candidate).second) {
            return candidate;
        }
    }
    return "last_section_of_too_many_sections";
}

std::string sectionNameFromFileName(const char* fileName) {
    std::string name = fileName ? fileName : "";
    size_t slash = name.rfind('/');
    size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > componentStart) {
        return name.substr(dot);
    }
    return ".hex";
}

bool parseLRecord(const std::string& line, uint64_t& address, std::string& fileName,
                  int32_t& lineNumber) {
    const char* p = line.c_str() + 1;
    char* end = nullptr;
    address = strtoull(p, &end, 16);
    p = end;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    const char* colon = strchr(p, ':');
    fileName.assign(p, colon ? static_cast<size_t>(colon - p) : strlen(p));
    p = colon ? colon + 1 : p + strlen(p);
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    lineNumber = static_cast<int32_t>(strtol(p, nullptr, 10));
    return true;
}

void deliverLRecord(const std::string& line, ObjectLoaderRawInterface* receiver, const std::string& section,
                    const char* fileName, int lineNumber, const char* formatText) {
    uint64_t address;
    std::string sourceFile;
    int32_t sourceLine;
    if (parseLRecord(line, address, sourceFile, sourceLine)) {
        receiver->putSourceReference(address, section.c_str(), sourceFile.c_str(), sourceLine);
    } else {
        printf("%s:%d: warning: malformatted L-Record in %s file\n", fileName, lineNumber, formatText);
    }
}

bool nextTextLine(TextLineReader& reader, std::string& line, int& lineNumber, bool recognised,
                  const char* format, const char* notRecognisedText) {
    TextLineReader::Result result = reader.next(line);
    if (result == TextLineReader::End) {
        return false;
    }
    ++lineNumber;
    if (result == TextLineReader::Line) {
        return true;
    }
    if (!recognised) {
        throw ObjectLoaderErrorFormatNotRecognized(notRecognisedText);
    }
    char text[160];
    if (result == TextLineReader::Binary) {
        if (reader.restIsPadding()) {
            return !line.empty();
        }
        snprintf(text, sizeof text, "binary data (byte 0x%02X at offset 0x%llx) in %s file",
                 reader.binaryByte(), static_cast<unsigned long long>(reader.binaryOffset()),
                 format);
    } else {
        snprintf(text, sizeof text, "line longer than %zu characters in %s file",
                 line.size(), format);
    }
    throw ObjectLoaderError(text, lineNumber);
}

void ObjectLoaderFormatSpecificLoaderSRecType::setLoaderParameter(const char* parameterName,
                                                                  const char* value) {
    std::string name = parameterName;
    if (name == "newSectionOnS0") {
        newSectionOnS0 = parseBoolText(value);
    } else if (name == "sectionNameInS0") {
        sectionNameInS0 = parseBoolText(value);
    } else if (name == "newSectionOnS5") {
        newSectionOnS5 = parseBoolText(value);
    } else if (name == "newSectionOnS789") {
        newSectionOnS789 = parseBoolText(value);
    } else {
        throw ObjectLoaderError(std::string("format specific loader '") + getName() +
                                    "': unknown loader parameter '" + parameterName + "'",
                                -1);
    }
}

void ObjectLoaderFormatSpecificLoaderSRecType::parseSRecord(const std::string& line,
                                                            int addressBytes, int lineNumber,
                                                            const char* fileName,
                                                            Record& record) {
    try {
        const size_t length = line.size();
        const bool symbolRecord = line[1] == '4';
        unsigned count = parseHexByte(line[2], line[3]);
        if (symbolRecord) {
            if (length < 9 || count != length - 9) {
                throw ObjectLoaderError(
                    "count field does not match length of line for S4 symbol record", lineNumber);
            }
        } else if (length != 4 + 2 * size_t(count)) {
            throw ObjectLoaderError("count field does not match length of line", lineNumber);
        }
        if (count < unsigned(addressBytes) + 1) {
            throw ObjectLoaderError("record is too short for number of address bytes and empty data",
                                    lineNumber);
        }
        unsigned sum = count;
        size_t pos = 4;
        record.address = 0;
        for (int i = 0; i < addressBytes; ++i, pos += 2) {
            unsigned char b = parseHexByte(line[pos], line[pos + 1]);
            record.address = (record.address << 8) | b;
            sum += b;
        }
        record.length = 0;
        if (symbolRecord) {
            long nameLength = static_cast<long>(length) - 15;
            for (long i = 0; i < nameLength && pos < length; ++i, ++pos) {
                record.data[record.length++] = static_cast<unsigned char>(line[pos]);
                sum += static_cast<unsigned char>(line[pos]);
            }
            if (pos < length && line[pos] == ',') {
                sum += ',';
                ++pos;
            }
        } else {
            for (unsigned i = 0; i + addressBytes + 1 < count; ++i, pos += 2) {
                unsigned char b = parseHexByte(line[pos], line[pos + 1]);
                record.data[record.length++] = b;
                sum += b;
            }
        }
        record.data[record.length] = 0;
        if (pos + 2 > length) {
            throw ObjectLoaderError("count field does not match length of line", lineNumber);
        }
        unsigned checksum = parseHexByte(line[pos], line[pos + 1]);
        if (((sum + checksum) & 0xFF) != 0xFF) {
            printf("%s:%d: warning: checksum error in S-Record (file claims 0x%02X while actual "
                   "checksum is 0x%02X)\n",
                   fileName, lineNumber, checksum, ~sum & 0xFF);
        }
    } catch (const ObjectLoaderError& error) {
        std::string message = error.what();
        if (message.rfind("illegal char", 0) == 0) {
            throw ObjectLoaderError(message, lineNumber);
        }
        throw;
    }
}

void ObjectLoaderFormatSpecificLoaderSRecType::load(FileInterface* file,
                                                    ObjectLoaderRawInterface* receiver,
                                                    bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    file->rewind();
    TextLineReader reader(file, kRecordLineLimit);
    const char* fileName = file->getName();
    std::string section = "default";
    int lineNumber = 0;
    int dataRecords = 0;
    bool recognised = false;
    std::string line;
    Record record;
    auto decode = [&](int addressBytes) {
        try {
            parseSRecord(line, addressBytes, lineNumber, fileName, record);
        } catch (const ObjectLoaderError&) {
            if (!recognised) {
                throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
            }
            throw;
        }
        recognised = true;
    };
    while (nextTextLine(reader, line, lineNumber, recognised, "an S-Record", "not an SRec file")) {
        trimWhitespace(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == 'L') {
            deliverLRecord(line, receiver, section, fileName, lineNumber, "S-Record");
            continue;
        }
        if (line.size() < 4 || line[0] != 'S') {
            if (!recognised) {
                throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
            }
            printf("%s:%d: warning: ignoring non-S-Record line:\n%s\n", fileName, lineNumber,
                   line.c_str());
            continue;
        }
        char kind = line[1];
        switch (kind) {
        case '0':
            decode(2);
            if (newSectionOnS0) {
                if (sectionNameInS0) {
                    std::string name(reinterpret_cast<const char*>(record.data));
                    static const char kPrefix[] = "QEL S-Record - MemorySpace ";
                    if (name.size() >= 27 && name.compare(0, 27, kPrefix) == 0) {
                        name.erase(0, 27);
                    }
                    section = generatedNames_.count(name)
                                  ? makeUniqueSectionName(generatedNames_, name)
                                  : name;
                } else {
                    section = makeUniqueSectionName(generatedNames_, "S0_");
                }
            }
            break;
        case '1':
        case '2':
        case '3':
            decode(kind - '0' + 1);
            receiver->putRawData(section.c_str(), record.address, record.length, record.data, 7, 1);
            ++dataRecords;
            break;
        case '4': {
            decode(4);
            int32_t type = 0;
            uint64_t size = 0;
            if (strstr("data,.data,DATA,bss,.bss,BSS", section.c_str())) {
                type = 1;
                size = 4;
            } else if (strstr("code,.code,CODE,text,.text,TEXT,prog,.prog,PROG", section.c_str())) {
                type = 2;
            }
            receiver->putSymbol(reinterpret_cast<const char*>(record.data), record.address, size,
                                section.c_str(), 1, type);
            break;
        }
        case '5':
            decode(2);
            if (record.address != uint32_t(dataRecords)) {
                printf("%s:%d: warning: number of data records (S1-3) in  S5 record (%d) does not "
                       "match actual number of data records (%d)\n",
                       fileName, lineNumber, static_cast<int>(record.address), dataRecords);
            }
            dataRecords = 0;
            if (newSectionOnS5) {
                section = makeUniqueSectionName(generatedNames_, "S5_");
            }
            break;
        case '7':
        case '8':
        case '9': {
            decode(4 - (kind - '7'));
            if (newSectionOnS789) {
                section = makeUniqueSectionName(generatedNames_, std::string("S") + kind + "_");
            }
            receiver->putProgramExecutionStartAddress(record.address);
            break;
        }
        default:
            if (!recognised) {
                throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
            }
            printf("%s:%d: warning: ignoring unknown S-Record 'S%c':\n%s\n", fileName, lineNumber,
                   isprint(static_cast<unsigned char>(kind)) ? kind : '?', line.c_str());
            continue;
        }
        if ((kind == '5' || kind >= '7') && record.length > 0) {
            printf("%s:%d: warning: ignoring %d bytes of data for S%c-Record:\n%s\n", fileName,
                   lineNumber, static_cast<int>(record.length), kind, line.c_str());
        }
    }
    if (!recognised) {
        throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
    }
}
