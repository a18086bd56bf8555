#include "loaders/in_file_loader.h"

#include <cctype>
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
    std::vector<char> buffer(16384);
    int lineNumber = 1;
    bool defined = false;
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), file)) {
        size_t length = strlen(buffer.data());
        while (length > 0 && isBlank(buffer[length - 1])) {
            buffer[--length] = '\0';
        }
        try {
            if (defineSymbolFromLine(buffer.data(), sectionName, fileName, receiver, verbose,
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
    }
    if (!file->eof()) {
        reportFileError("fgets");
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
    if (fileSize(file) < 3) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    file->rewind();
    uint32_t blockAddress = 0;
    std::vector<unsigned char> block;
    bool recognised = false;
    int lineNumber = 0;
    std::vector<char> buffer(1344);
    auto deliver = [&] {
        if (!block.empty()) {
            receiver->putRawData(section.c_str(), blockAddress, block.size(), block.data(), 7, 1);
            block.clear();
        }
    };
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), file)) {
        ++lineNumber;
        const char* line = buffer.data();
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
            unsigned long long address = strtoull(line + 1, &end, 16);
            if (end == line + 1) {
                reportInFileError("invalid address after '@'", fileName, lineNumber, recognised);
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
    }
    if (!file->eof()) {
        reportFileError("fgets");
    }
    if (!recognised) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    deliver();
}
