// Section placement and packet output of ObjectLoader, and the helpers its traces use.

#include "loaders/object_loader.h"

#include "framework/registry/run_end_request.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/zero_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

class GlobMatcher {
public:
    GlobMatcher(const std::string& pattern, const std::string& text)
        : pattern_(pattern), text_(text), memo_((pattern.size() + 1) * (text.size() + 1), 0) {}

    // Memoised so that patterns with many stars stay polynomial; the first error still ends
    // the match exactly where the recursive definition reaches it.
    bool match(size_t p, size_t t) {
        char& slot = memo_[p * (text_.size() + 1) + t];
        if (slot) {
            return slot == 2;
        }
        bool result = compute(p, t);
        slot = result ? 2 : 1;
        return result;
    }

private:
    bool compute(size_t p, size_t t) {
        bool textEmpty = t >= text_.size();
        if (p >= pattern_.size()) {
            return textEmpty;
        }
        unsigned char c = static_cast<unsigned char>(pattern_[p]);
        switch (c) {
        case '*':
            if (match(p + 1, t)) {
                return true;
            }
            return !textEmpty && match(p, t + 1);
        case '?':
            return !textEmpty && match(p + 1, t + 1);
        case '[':
            return textEmpty ? false : matchSet(p, t);
        case '\\':
            if (p + 1 >= pattern_.size()) {
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            }
            if (textEmpty || pattern_[p + 1] != text_[t]) {
                return false;
            }
            return match(p + 2, t + 1);
        default:
            if (textEmpty || pattern_[p] != text_[t]) {
                return false;
            }
            return match(p + 1, t + 1);
        }
    }

    bool matchSet(size_t open, size_t t) {
        bool member[256] = {};
        bool negated = false;
        bool rangeOpen = false;
        for (size_t k = open + 1; k < pattern_.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(pattern_[k]);
            size_t position = k - open;
            bool leading = position == 1 || (position == 2 && negated);
            if (c == '!' && position == 1) {
                negated = true;
            } else if ((c == '-' || c == ']') && leading) {
                member[c] = true;
            } else if (c == '-') {
                rangeOpen = true;
            } else if (c == ']') {
                if (rangeOpen) {
                    member[static_cast<unsigned char>('-')] = true;
                }
                bool isMember = member[static_cast<unsigned char>(text_[t])];
                if (isMember == negated) {
                    return false;
                }
                return match(k + 1, t + 1);
            } else if (rangeOpen) {
                unsigned start = static_cast<unsigned char>(pattern_[k - 2]);
                for (unsigned v = start; v <= c; ++v) {
                    member[v] = true;
                }
                rangeOpen = false;
            } else {
                member[c] = true;
            }
        }
        throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
    }

    const std::string& pattern_;
    const std::string& text_;
    std::vector<char> memo_;
};

}  // namespace

bool GlobStyleMatch(const std::string& pattern, const std::string& text) {
    GlobMatcher matcher(pattern, text);
    return matcher.match(0, 0);
}

std::string formatHexLine(const unsigned char* data, uint64_t length) {
    size_t shown = static_cast<size_t>(std::min<uint64_t>(length, 16));
    std::string text;
    char digits[4];
    for (size_t i = 0; i < shown; ++i) {
        snprintf(digits, sizeof digits, "%02X", data[i]);
        text += digits;
        if (i + 1 < shown) {
            text += (i == 3 || i == 7 || i == 11) ? "  " : " ";
        }
    }
    if (length > 16) {
        text += " ...";
    }
    text += " :";
    for (size_t i = 0; i < shown; ++i) {
        text += isprint(data[i]) ? static_cast<char>(data[i]) : '.';
    }
    if (length > 16) {
        text += " ...";
    }
    return text;
}

const AddressSpaceDescription* ObjectLoader::placeSection(const char* sectionName, int32_t flags,
                                                          int32_t type) {
    if (!sectionName) {
        return nullptr;
    }
    std::string name = sectionName;
    auto cached = placementCache_.find(name);
    if (cached != placementCache_.end()) {
        return cached->second;
    }
    const MemoryConfiguration& config = *configuration_;
    for (uint32_t i = 0; i < config.sectionRuleCount; ++i) {
        const SectionRule& rule = config.sectionRules[i];
        if (!GlobStyleMatch(rule.pattern, name)) {
            continue;
        }
        if (rule.ignore == 0) {
            const AddressSpaceDescription* space = &config.addressSpaces[rule.addressSpace];
            if (verbose_ & 0x1) {
                printf("ObjectLoader: explicitly loading section '%s' into address space '%s' (due "
                       "to memory.conf)\n",
                       sectionName, space->name);
            }
            placementCache_[name] = space;
            return space;
        }
        if (verbose_ & 0x1) {
            printf("ObjectLoader: explicitly ignoring section '%s' (due to memory.conf)\n",
                   sectionName);
        }
        placementCache_[name] = nullptr;
        return nullptr;
    }
    for (uint32_t i = 0; i < config.addressSpaceCount; ++i) {
        const AddressSpaceDescription* space = &config.addressSpaces[i];
        if (space->name && name == space->name) {
            if (verbose_ & 0x1) {
                printf("ObjectLoader: implicitly loading section '%s' into address space '%s' "
                       "(since name of section == name of address space)\n",
                       sectionName, space->name);
            }
            placementCache_[name] = space;
            return space;
        }
    }
    if (flags & 0x2) {
        if (verbose_ & 0x1) {
            printf("ObjectLoader: implicitly loading section '%s' into default address space '%s' "
                   "(because alloc bit is set)\n",
                   sectionName, defaultAddressSpace_->name);
        }
        placementCache_[name] = defaultAddressSpace_;
        return defaultAddressSpace_;
    }
    if (verbose_ & 0x1) {
        printf("ObjectLoader: implicitly ignoring data and symbols from section '%s' (since alloc "
               "bit not set and since it is not explicitly loaded)\n",
               sectionName);
    }
    placementCache_[name] = nullptr;
    return nullptr;
}

void ObjectLoader::traceRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                                const unsigned char* data) {
    if ((verbose_ & 0x10) && (size || baseAddress || data)) {
        printf("ObjectLoader::putRawData(sectionName=%s, baseAddress=0x%08llX, size=0x%08llX, "
               "...);\n",
               sectionName ? sectionName : "(NULL)", static_cast<unsigned long long>(baseAddress),
               static_cast<unsigned long long>(size));
    }
    if ((verbose_ & 0x40) && data) {
        for (uint64_t offset = 0; offset < size; offset += 16) {
            if (offset >= 256) {
                printf("ObjectLoader: %016llX: ... (up to including %016llX)\n",
                       static_cast<unsigned long long>(baseAddress + offset),
                       static_cast<unsigned long long>(baseAddress + size - 1));
                break;
            }
            printf("ObjectLoader: %016llX: %s\n",
                   static_cast<unsigned long long>(baseAddress + offset),
                   formatHexLine(data + offset, std::min<uint64_t>(16, size - offset)).c_str());
        }
    }
}

void ObjectLoader::putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                              const unsigned char* data, int32_t flags, int32_t type) {
    traceRawData(sectionName, baseAddress, size, data);
    const AddressSpaceDescription* space = placeSection(sectionName, flags, type);
    if (!space || !data) {
        return;
    }
    if (receiver_ && size != 0) {
        receiver_->checkPlacement(space->id, baseAddress & addressMask(space), size);
    }
    deliverPackets(space, baseAddress, size, data, false, flags, type);
}

void ObjectLoader::checkPlacement(const char* sectionName, uint64_t baseAddress, uint64_t size,
                                  int32_t flags, int32_t type) {
    const AddressSpaceDescription* space = placeSection(sectionName, flags, type);
    if (space && receiver_ && size != 0) {
        receiver_->checkPlacement(space->id, baseAddress & addressMask(space), size);
    }
}

void ObjectLoader::deliverPackets(const AddressSpaceDescription* space, uint64_t baseAddress,
                                  uint64_t size, const unsigned char* data, bool repeated,
                                  int32_t flags, int32_t type) {
    uint64_t unit;
    uint64_t step;
    uint64_t considered;
    if (putPacketChunks_) {
        unit = step = kChunkBytes;
        considered = size;
    } else {
        unit = std::max<uint32_t>(space->mauBytes, 1);
        step = space->addressStep;
        considered = size >= unit ? size - (unit - 1) : 0;
    }
    uint64_t mask = addressMask(space);
    uint64_t address = baseAddress;
    for (uint64_t offset = 0; offset < considered;) {
        if (mn::runEndRequested()) {
            throw ObjectLoadInterrupted();
        }
        uint64_t count = putPacketChunks_ ? std::min(unit, size - offset) : unit;
        uint64_t cut = address & mask;
        const unsigned char* bytes = repeated ? data : data + offset;
        if (verbose_ & 0x20) {
            printf("ObjectLoader: putPacket(id=%d, address=%08llX, data=%s, mauBytes=%08X, "
                   "flags=%d, type=%d);\n",
                   static_cast<int>(space->id), static_cast<unsigned long long>(cut),
                   formatHexLine(bytes, count).c_str(), static_cast<unsigned>(count), flags, type);
        }
        if (receiver_) {
            receiver_->putPacket(space->id, cut, bytes, static_cast<uint32_t>(count), flags, type);
        }
        offset += count;
        address += putPacketChunks_ ? count : step;
    }
}

void ObjectLoaderRawInterface::putZeroFill(const char* sectionName, uint64_t baseAddress,
                                           uint64_t size, int32_t flags, int32_t type) {
    ZeroBuffer zeroes;
    if (!zeroes.allocate(size)) {
        char text[96];
        snprintf(text, sizeof text, "cannot allocate 0x%llx bytes of zero-filled memory",
                 static_cast<unsigned long long>(size));
        throw ObjectLoaderError(text, -1);
    }
    putRawData(sectionName, baseAddress, size, zeroes.get(), flags, type);
}

void ObjectLoader::putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size,
                               int32_t flags, int32_t type) {
    static const unsigned char kZeroes[256] = {};
    traceRawData(sectionName, baseAddress, size, kZeroes);
    const AddressSpaceDescription* space = placeSection(sectionName, flags, type);
    if (!space || !size) {
        return;
    }
    const uint64_t cut = baseAddress & addressMask(space);
    if (receiver_) {
        receiver_->checkPlacement(space->id, cut, size);
    }
    if (verbose_ & 0x20) {
        printf("ObjectLoader: putZeroFill(id=%d, address=%08llX, size=%08llX, flags=%d, "
               "type=%d);\n",
               static_cast<int>(space->id), static_cast<unsigned long long>(cut),
               static_cast<unsigned long long>(size), flags, type);
    }
    if (!receiver_ || receiver_->putZeroFill(space->id, cut, size, flags, type)) {
        return;
    }
    // The client takes packets only: they all point at one zero block of at most a packet's
    // size, which stays unwritten and so costs no resident memory.
    uint64_t block = putPacketChunks_ ? std::min<uint64_t>(size, kChunkBytes)
                                      : std::max<uint32_t>(space->mauBytes, 1);
    ZeroBuffer zeroes;
    if (!zeroes.allocate(block)) {
        throw ObjectLoaderError("cannot allocate a block of zero-filled memory", -1);
    }
    deliverPackets(space, baseAddress, size, zeroes.get(), true, flags, type);
}

void ObjectLoader::putSymbol(const char* symbolName, uint64_t address, uint64_t size,
                             const char* sectionName, int32_t binding, int32_t type) {
    if (verbose_ & 0x2) {
        size_t length = strlen(symbolName);
        std::string pad = length < 30 ? std::string(30 - length, ' ') : std::string();
        printf("ObjectLoader::putSymbol(symbolName='%s'%s, address=0x%08llX, size=%08llX, "
               "sectionName='%s', binding=0x%X, type=0x%X);\n",
               symbolName, pad.c_str(), static_cast<unsigned long long>(address),
               static_cast<unsigned long long>(size), sectionName ? sectionName : "(NULL)",
               static_cast<unsigned>(binding), static_cast<unsigned>(type));
    }
    const AddressSpaceDescription* space = placeSection(sectionName, 0, 0);
    if (!space) {
        if (sectionName && strncmp(sectionName, ".debug", 6) == 0) {
            return;
        }
        space = defaultAddressSpace_;
    }
    uint32_t id;
    if (!sectionName || !*sectionName) {
        id = 0x7FFFFFFF;
    } else {
        id = space->id;
        address &= addressMask(space);
    }
    if (receiver_) {
        receiver_->putSymbol(id, symbolName, address, size, binding, type);
    }
}

void ObjectLoader::putProgramExecutionStartAddress(uint64_t address) {
    if (verbose_ & 0x8) {
        printf("ObjectLoader::putProgramExecutionStartAddress(address=0x%08llX);\n",
               static_cast<unsigned long long>(address));
    }
    if (debugInfoRoot_) {
        debugInfoRoot_->entryAddress = address & defaultAddressMask_;
    }
    if (receiver_) {
        receiver_->putProgramExecutionStartAddress(address & defaultAddressMask_);
    }
}

void ObjectLoader::putSourceReference(uint64_t address, const char* sectionName,
                                      const char* fileName, int32_t lineNumber) {
    if (verbose_ & 0x4) {
        printf("ObjectLoader::putSourceReference(address=0x%08llX, sectionName=%s, fileName=%s, "
               "lineNumber=%d);\n",
               static_cast<unsigned long long>(address), sectionName ? sectionName : "(NULL)",
               fileName ? fileName : "(NULL)", lineNumber);
    }
    const AddressSpaceDescription* space = placeSection(sectionName, 0, 0);
    if (!space) {
        space = defaultAddressSpace_;
    }
    if (receiver_) {
        receiver_->putSourceReference(space->id, address & addressMask(space), fileName,
                                      lineNumber);
    }
}

void ObjectLoader::putSpecificObjectInfo(const char* key, const char* sectionName,
                                         const char* strValue, uint64_t numValue, void* anyValue) {
    if (verbose_ & 0x100) {
        printf("ObjectLoader::putSpecificObjectInfo(key=%s, sectionName=%s, strValue='%s', "
               "numValue=0x%08llX, anyValue=%p);\n",
               key, sectionName ? sectionName : "(NULL)", strValue ? strValue : "(NULL)",
               static_cast<unsigned long long>(numValue), anyValue);
    }
    const AddressSpaceDescription* space = placeSection(sectionName, 0, 0);
    if (!space) {
        space = defaultAddressSpace_;
    }
    if (receiver_) {
        receiver_->putSpecificObjectInfo(space->id, key, strValue, numValue, anyValue);
    }
}
