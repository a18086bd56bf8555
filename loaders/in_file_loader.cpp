#include "loaders/in_file_loader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

const char* skipBlanks(const char* p) {
    while (*p && isBlank(*p)) {
        ++p;
    }
    return p;
}

constexpr size_t kMaxLineBytes = 128;
// Lines are read in pieces of at most these many characters; a longer line is several lines.
constexpr size_t kInPieceLimit = 1343;
constexpr size_t kSymbolPieceLimit = 16383;

std::string binaryDataText(const TextLineReader& reader) {
    char text[96];
    snprintf(text, sizeof text, "binary data (byte 0x%02X at offset 0x%llx) in a text file",
             reader.binaryByte(), static_cast<unsigned long long>(reader.binaryOffset()));
    return text;
}

}  // namespace

void reportInFileError(const std::string& message, const char* fileName, int lineNumber,
                       bool recognised) {
    if (!recognised) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    throw ObjectLoaderError(std::string(fileName) + ":" + std::to_string(lineNumber) + ": " +
                                message,
                            -1);
}

bool ObjectLoaderFormatSpecificLoaderInType::defineSymbolFromLine(
    const char* text, const std::string& sectionName, const char* fileName,
    ObjectLoaderRawInterface* receiver, bool verbose, int lineNumber) {
    const char* p = skipBlanks(text);
    if (!*p) {
        return false;
    }
    char* end = nullptr;
    unsigned long long value = strtoull(p, &end, 16);
    if (end == p || !isBlank(*end)) {
        reportInFileError("parse error in hex constant or malformatted line", fileName, lineNumber,
                          true);
    }
    p = skipBlanks(end);
    if (!*p) {
        reportInFileError("missing symbol name", fileName, lineNumber, true);
    }
    if (verbose) {
        printf("defining symbol '%s': 0x%08llX (section=%s)\n", p, value, sectionName.c_str());
    }
    receiver->putSymbol(p, value, 0, sectionName.c_str(), 0, 0);
    return true;
}

void ObjectLoaderFormatSpecificLoaderInType::loadSymbolFile(FileInterface* file,
                                                            const std::string& sectionName,
                                                            const char* fileName,
                                                            ObjectLoaderRawInterface* receiver,
                                                            bool verbose) {
    if (verbose) {
        printf("Loading symbol file '%s' ... \n", fileName);
    }
    // Lines longer than a piece are read as several lines.
    TextLineReader reader(file, kSymbolPieceLimit);
    std::string line;
    int lineNumber = 1;
    bool defined = false;
    for (;;) {
        TextLineReader::Result result = reader.next(line);
        if (result == TextLineReader::End) {
            break;
        }
        if (result == TextLineReader::Binary && !(defined && reader.restIsPadding())) {
            if (!defined) {
                throw ObjectLoaderErrorFormatNotRecognized("not a 'sym' file");
            }
            reportInFileError(binaryDataText(reader), fileName, lineNumber, true);
        }
        while (!line.empty() && isBlank(line.back())) {
            line.pop_back();
        }
        try {
            if (defineSymbolFromLine(line.c_str(), sectionName, fileName, receiver, verbose,
                                     lineNumber)) {
                defined = true;
            }
        } catch (const ObjectLoaderError&) {
            if (defined) {
                throw;
            }
            throw ObjectLoaderErrorFormatNotRecognized("not a 'sym' file");
        }
        ++lineNumber;
        if (result == TextLineReader::Binary) {
            break;  // padding ends the file
        }
    }
}

void ObjectLoaderFormatSpecificLoaderInType::load(FileInterface* file,
                                                  ObjectLoaderRawInterface* receiver,
                                                  bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    const char* fileName = file->getName();
    const char* dot = strrchr(fileName, '.');
    const std::string section = dot ? dot : "<none>";
    if (verbose) {
        printf("file '%s' contains section '%s'\n", fileName, section.c_str());
    }
    if (section == ".sym") {
        file->rewind();
        loadSymbolFile(file, section, fileName, receiver, verbose);
        return;
    }
    // Three bytes at least; found by reading them, not by sizing the whole file.
    file->rewind();
    char first[3];
    if (file->read(first, sizeof first) != sizeof first) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    file->rewind();
    uint32_t blockAddress = 0;
    std::vector<unsigned char> block;
    bool recognised = false;
    int lineNumber = 0;
    TextLineReader reader(file, kInPieceLimit);
    std::string text;
    auto deliver = [&] {
        if (!block.empty()) {
            receiver->putRawData(section.c_str(), blockAddress, block.size(), block.data(), 7, 1);
            block.clear();
        }
    };
    for (;;) {
        TextLineReader::Result result = reader.next(text);
        if (result == TextLineReader::End) {
            break;
        }
        ++lineNumber;
        if (result == TextLineReader::Binary) {
            // Padding after recognised data ends the file; any other binary byte is an error,
            // and before anything was recognised the file is simply not of this format.
            if (!recognised || !reader.restIsPadding()) {
                reportInFileError(binaryDataText(reader), fileName, lineNumber, recognised);
            }
            if (text.empty()) {
                break;
            }
        }
        const char* line = text.c_str();
        const char* data = line;
        if (line[0] == '#') {
            const char* word = line + 1;
            if (strncmp(word, "start", 5) == 0) {
                unsigned long long entry = strtoull(word + 5, nullptr, 16);
                receiver->putProgramExecutionStartAddress(entry);
                recognised = true;
            } else if (strncmp(word, "line", 4) == 0) {
                // Source position markers are accepted and carry no data.
            } else if (strncmp(word, "symbol", 6) == 0) {
                if (!defineSymbolFromLine(word + 6, section, fileName, receiver, verbose,
                                          lineNumber)) {
                    reportInFileError("address and symbol name missing for #symbol line", fileName,
                                      lineNumber, true);
                }
                recognised = true;
            } else {
                reportInFileError("invalid '#' directive", fileName, lineNumber, recognised);
            }
            continue;
        }
        if (line[0] == ';') {
            continue;
        }
        if (line[0] == '@') {
            char* end = nullptr;
            errno = 0;
            unsigned long long address = strtoull(line + 1, &end, 16);
            if (end == line + 1) {
                reportInFileError("invalid address after '@'", fileName, lineNumber, recognised);
            }
            if (errno == ERANGE || address > 0xFFFFFFFFull) {
                reportInFileError("address after '@' does not fit in 32 bits", fileName,
                                  lineNumber, recognised);
            }
            deliver();
            blockAddress = static_cast<uint32_t>(address);
            data = end;
        }
        const char* p = skipBlanks(data);
        if (!*p) {
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(*p))) {
            reportInFileError("malformatted line", fileName, lineNumber, recognised);
        }
        unsigned char lineBytes[kMaxLineBytes];
        size_t count = 0;
        while (*p && count < kMaxLineBytes) {
            char* end = nullptr;
            unsigned long long value = strtoull(p, &end, 16);
            size_t read = static_cast<size_t>(end - p);
            if ((read > 0 && (p[0] == '+' || p[0] == '-')) ||
                (read >= 2 && (p[1] == 'x' || p[1] == 'X'))) {
                reportInFileError(
                    "hex data should not have a leading + or - sign or have a 0x or 0X prefix.",
                    fileName, lineNumber, recognised);
            }
            if (read == 0 || read > 8) {
                reportInFileError("parse error in hex data", fileName, lineNumber, recognised);
            }
            size_t width = (read + 1) / 2;
            if (width >= 2 && count + width > kMaxLineBytes) {
                reportInFileError("Too much hex data in line", fileName, lineNumber, recognised);
            }
            for (size_t i = 0; i < width; ++i) {
                lineBytes[count++] = static_cast<unsigned char>(value >> (8 * i));
            }
            p = skipBlanks(end);
        }
        block.insert(block.end(), lineBytes, lineBytes + count);
        recognised = true;
        if (result == TextLineReader::Binary) {
            break;  // padding ends the file
        }
    }
    if (!recognised) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    deliver();
}
