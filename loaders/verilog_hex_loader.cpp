#include "loaders/verilog_hex_loader.h"

#include "loaders/srec_loader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

void ObjectLoaderFormatSpecificLoaderVerilogType::setLoaderParameter(const char* parameterName,
                                                                     const char* value) {
    if (strcmp(parameterName, "bigEndianWords") == 0) {
        bigEndianWords = strtol(value, nullptr, 0) != 0;
        return;
    }
    ObjectLoaderFormatSpecificLoader::setLoaderParameter(parameterName, value);
}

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
    TextLineReader reader(file, kVerilogLineLimit);
    uint64_t wordSize = 0;
    uint64_t byteAddress = 0;
    uint64_t pendingWordAddress = 0;
    bool inBlock = false;
    bool shortWordSeen = false;  // a short word ends its run: only an address word may follow
    // A first word of this format recognises the file; from then on its errors end the load
    // instead of letting another loader read it with another meaning.
    bool recognised = false;
    auto formatError = [&](const std::string& message) {
        if (recognised) {
            throw ObjectLoaderError(message, -1);
        }
        throw ObjectLoaderErrorFormatNotRecognized(message);
    };
    const std::string notThisFormat = "not a " + name + " file";
    std::string line;
    std::vector<std::string> words;
    int lineNumber = 0;
    while (nextTextLine(reader, line, lineNumber, recognised, ("a " + name).c_str(),
                        notThisFormat.c_str())) {
        stripComments(line, inBlock);
        words.clear();
        std::string word;
        for (char c : line) {
            if (c == '_') {
                continue;
            }
            if (isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) {
                    words.push_back(word);
                    word.clear();
                }
            } else {
                word += c;
            }
        }
        if (!word.empty()) {
            words.push_back(word);
        }
        if (words.empty()) {
            continue;
        }
        // The line's syntax is checked before any of it is used: the file's first word decides
        // recognition, and a bad word later in a line leaves the line undelivered.
        for (const std::string& w : words) {
            const bool isAddress = w[0] == '@';
            const int wordBase = isAddress ? 16 : base;
            const std::string digits = isAddress ? w.substr(1) : w;
            bool valid = !digits.empty();
            for (char c : digits) {
                valid = valid && isDigitOf(c, wordBase);
            }
            if (!valid) {
                formatError(name + (isAddress ? " addresses" : " records") + " must be valid base-" +
                            std::to_string(wordBase) + " numbers.");
            }
            recognised = true;
        }
        for (const std::string& w : words) {
            const bool isAddress = w[0] == '@';
            const int wordBase = isAddress ? 16 : base;
            const std::string digits = isAddress ? w.substr(1) : w;
            size_t significant = digits.find_first_not_of('0');
            size_t bits = significant == std::string::npos
                              ? 0
                              : (digits.size() - significant) * (wordBase == 16 ? 4 : 1);
            if (isAddress && bits > 64) {
                formatError(name + " address " + w + " does not fit in 64 bits.");
            }
            uint64_t value = 0;
            for (char c : digits) {
                int d = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
                value = value * wordBase + d;
            }
            if (isAddress) {
                if (wordSize) {
                    byteAddress = value * wordSize;
                } else {
                    pendingWordAddress = value;
                }
                shortWordSeen = false;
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
                // A word shorter than the others ends a run (a section whose size is no multiple
                // of the word size); anything else is a change of word length.
                if (byteCount > wordSize || shortWordSeen || byteCount == 0) {
                    formatError(name + ": word length changed; cannot continue.");
                }
                shortWordSeen = byteCount < wordSize;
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
            for (uint64_t i = 0; i < byteCount; ++i) {
                const uint64_t shift = bigEndianWords ? byteCount - 1 - i : i;
                bytes[i] = static_cast<unsigned char>(value >> (8 * shift));
            }
            receiver->putRawData(section.c_str(), address, byteCount, bytes, 7, 1);
            byteAddress = address + byteCount;
        }
    }
    if (!wordSize) {
        throw ObjectLoaderErrorFormatNotRecognized("Not an " + name + "file");
    }
}
