#include "loaders/verilog_hex_loader.h"

#include "loaders/srec_loader.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool isDigitOf(char c, int base) {
    if (base == 2) {
        return c == '0' || c == '1';
    }
    if (base == 16) {
        return isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    throw ObjectLoaderError("internal error; invalid number base.", -1);
}

// Removes comments in place; inBlock carries an open block comment from line to line.
void stripComments(std::string& line, bool& inBlock) {
    for (;;) {
        if (inBlock) {
            size_t close = line.find("*/");
            if (close == std::string::npos) {
                line.clear();
                return;
            }
            line.erase(0, close + 2);
            inBlock = false;
        }
        size_t block = line.find("/*");
        size_t rest = line.find("//");
        if (rest != std::string::npos && (block == std::string::npos || rest < block)) {
            line.erase(rest);
            return;
        }
        if (block == std::string::npos) {
            return;
        }
        size_t close = line.find("*/", block + 2);
        if (close == std::string::npos) {
            line.erase(block);
            inBlock = true;
            return;
        }
        line.erase(block, close + 2 - block);
    }
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderVerilogType::load(FileInterface* file,
                                                       ObjectLoaderRawInterface* receiver,
                                                       bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    const std::string name = getName();
    const int base = getNumberBase();
    const std::string section = sectionNameFromFileName(file->getName());
    file->rewind();
    if (file->eof()) {
        throw ObjectLoaderErrorFormatNotRecognized("Not an " + name + "file");
    }
    uint64_t wordSize = 0;
    uint64_t byteAddress = 0;
    uint64_t pendingWordAddress = 0;
    bool inBlock = false;
    bool delivered = false;
    // After the first delivered word the file is this format's: errors end the load instead
    // of letting another loader read the same file again.
    auto formatError = [&](const std::string& message) {
        if (delivered) {
            throw ObjectLoaderError(message, -1);
        }
        throw ObjectLoaderErrorFormatNotRecognized(message);
    };
    std::string line;
    while (!file->eof()) {
        getline(file, line);
        if (line.find('\0') != std::string::npos) {
            formatError("not a " + name + " file");
        }
        stripComments(line, inBlock);
        if (line.empty()) {
            continue;
        }
        std::string cleaned;
        cleaned.reserve(line.size());
        for (char c : line) {
            if (c != '_') {
                cleaned += c;
            }
        }
        size_t pos = 0;
        while (pos < cleaned.size()) {
            while (pos < cleaned.size() && isspace(static_cast<unsigned char>(cleaned[pos]))) {
                ++pos;
            }
            size_t start = pos;
            while (pos < cleaned.size() && !isspace(static_cast<unsigned char>(cleaned[pos]))) {
                ++pos;
            }
            if (start == pos) {
                break;
            }
            std::string word = cleaned.substr(start, pos - start);
            const bool isAddress = word[0] == '@';
            const int wordBase = isAddress ? 16 : base;
            std::string digits = isAddress ? word.substr(1) : word;
            bool valid = true;
            for (char c : digits) {
                if (!isDigitOf(c, wordBase)) {
                    valid = false;
                    break;
                }
            }
            // "@" alone, or a number that does not fit 64 bits, is no valid number either.
            size_t significant = digits.find_first_not_of('0');
            size_t bits = significant == std::string::npos
                              ? 0
                              : (digits.size() - significant) * (wordBase == 16 ? 4 : 1);
            if (!valid || digits.empty() || (isAddress && bits > 64)) {
                formatError(name + (isAddress ? " addresses" : " records") + " must be valid base-" +
                            std::to_string(wordBase) + " numbers.");
            }
            uint64_t value = 0;
            for (char c : digits) {
                int d = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                : (tolower(c) - 'a' + 10);
                value = value * wordBase + d;
            }
            if (isAddress) {
                if (wordSize) {
                    byteAddress = value * wordSize;
                } else {
                    pendingWordAddress = value;
                }
                continue;
            }
            uint64_t byteCount;
            if (base == 16) {
                byteCount = (digits.size() + 1) / 2;
            } else if (base == 2) {
                byteCount = (digits.size() + 1) / 8;
            } else {
                throw ObjectLoaderError(name + " internal error; invalid number base.", -1);
            }
            uint64_t address;
            if (wordSize) {
                if (byteCount != wordSize) {
                    formatError(name + ": word length changed; cannot continue.");
                }
                address = byteAddress;
            } else {
                if (byteCount > 8) {
                    formatError("Not an " + name + "file: word size too large");
                }
                if (byteCount == 0) {
                    formatError(name + " records must be valid base-" + std::to_string(base) +
                                " numbers.");
                }
                wordSize = byteCount;
                address = byteCount * pendingWordAddress;
            }
            unsigned char bytes[8];
            for (uint64_t i = 0; i < wordSize; ++i) {
                bytes[i] = static_cast<unsigned char>(value >> (8 * i));
            }
            receiver->putRawData(section.c_str(), address, wordSize, bytes, 7, 1);
            delivered = true;
            byteAddress = address + wordSize;
        }
    }
    if (!wordSize) {
        throw ObjectLoaderErrorFormatNotRecognized("Not an " + name + "file");
    }
}
