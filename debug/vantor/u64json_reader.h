// Walks U64JSON data with bounds checks and turns it into native values. No length field is
// trusted beyond the words the reader was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "debug/vantor/u64json.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorU64JsonArrayReader;
class VantorU64JsonObjectReader;
class VantorU64JsonRequestReader;
class VantorU64JsonResponseReader;

class VantorU64JsonReader {
public:
    VantorU64JsonReader() = default;
    VantorU64JsonReader(const uint64_t* begin, const uint64_t* end) : cur_(begin), end_(end) {}
    VantorU64JsonReader(const uint64_t* begin, std::size_t count) : cur_(begin), end_(begin + count) {}
    explicit VantorU64JsonReader(const std::vector<uint64_t>& words)
        : cur_(words.data()), end_(words.data() + words.size()) {}
    // A reader over the Array, Object or Message value's words; other kinds raise.
    explicit VantorU64JsonReader(const VantorValue& value) { init(value); }
    void init(const VantorValue& value);
    // A reader over the single value at p; its size comes from its head word.
    static VantorU64JsonReader single(const uint64_t* p);

    const uint64_t* cur() const { return cur_; }
    const uint64_t* end() const { return end_; }
    void setCur(const uint64_t* p) { cur_ = p; }
    void setEnd(const uint64_t* p) { end_ = p; }
    std::size_t remaining() const { return cur_ < end_ ? std::size_t(end_ - cur_) : 0; }
    bool atEnd() const { return cur_ >= end_; }

    // Destination instance of a message (word 2), 0 when it holds no message.
    static uint64_t messageTargetInstance(const uint64_t* words, std::size_t count);

    // A reader over the value at cur, without moving this one.
    VantorU64JsonReader valueReader() const;
    // Size of the value at cur; "Out of data." at end. Arrays and objects with T below 2 are
    // reported malformed, so nothing that skips by size can stall.
    uint64_t valueSize() const;
    int peekType() const;
    void skipValue();

    void readNull();
    bool readBool();
    uint64_t readNumberU64();
    int64_t readNumberS64();
    double readNumberDouble();
    std::string readString(bool memberName = false);
    void readString(std::string& out, bool memberName = false);
    void readByteArray(std::vector<uint8_t>& out);
    void readU64Array(std::vector<uint64_t>& out);
    void readValue(VantorValue& out);
    VantorValue readValue() {
        VantorValue v;
        readValue(v);
        return v;
    }

    VantorU64JsonArrayReader openArray();
    VantorU64JsonObjectReader openObject();
    VantorU64JsonRequestReader openRequest();
    VantorU64JsonResponseReader openResponse();

    [[noreturn]] static void throwOutOfData();

private:
    friend class VantorU64JsonContainerReader;
    friend class VantorU64JsonArrayReader;
    friend class VantorU64JsonObjectReader;
    friend class VantorU64JsonRequestReader;
    friend class VantorU64JsonResponseReader;
    const uint64_t* openContainer(bool object);

    const uint64_t* cur_ = nullptr;
    const uint64_t* end_ = nullptr;
};

// An open array or object: while open, the reader's end is the container's end; closing (or
// destroying) the scope moves the reader to that end and gives it back its own end.
class VantorU64JsonContainerReader {
public:
    VantorU64JsonContainerReader(const VantorU64JsonContainerReader&) = delete;
    VantorU64JsonContainerReader& operator=(const VantorU64JsonContainerReader&) = delete;
    ~VantorU64JsonContainerReader() { close(); }

    uint64_t count() const { return count_; }
    const uint64_t* start() const { return start_; }
    const uint64_t* containerEnd() const { return end_; }
    bool atEnd() const { return reader_ == nullptr || reader_->cur_ >= end_; }
    VantorU64JsonReader& reader() { return *reader_; }
    void close() {
        if (reader_) {
            reader_->cur_ = end_;
            reader_->end_ = outerEnd_;
            reader_ = nullptr;
        }
    }

protected:
    VantorU64JsonContainerReader() = default;
    VantorU64JsonContainerReader(VantorU64JsonReader& r, const uint64_t* head, uint64_t total)
        : reader_(&r), count_(head[1]), end_(head + total), start_(head + 2), outerEnd_(r.end_) {
        r.cur_ = start_;
        r.end_ = end_;
    }
    VantorU64JsonContainerReader(VantorU64JsonContainerReader&& o) noexcept
        : reader_(o.reader_), count_(o.count_), end_(o.end_), start_(o.start_), outerEnd_(o.outerEnd_) {
        o.reader_ = nullptr;
    }

    VantorU64JsonReader* reader_ = nullptr;
    uint64_t count_ = 0;
    const uint64_t* end_ = nullptr;
    const uint64_t* start_ = nullptr;
    const uint64_t* outerEnd_ = nullptr;
};

class VantorU64JsonArrayReader : public VantorU64JsonContainerReader {
public:
    VantorU64JsonArrayReader(VantorU64JsonArrayReader&& o) noexcept : VantorU64JsonContainerReader(std::move(o)) {}

private:
    friend class VantorU64JsonReader;
    VantorU64JsonArrayReader(VantorU64JsonReader& r, const uint64_t* head, uint64_t total)
        : VantorU64JsonContainerReader(r, head, total) {}
};

class VantorU64JsonObjectReader : public VantorU64JsonContainerReader {
public:
    VantorU64JsonObjectReader() = default;
    VantorU64JsonObjectReader(VantorU64JsonObjectReader&& o) noexcept : VantorU64JsonContainerReader(std::move(o)) {}
    VantorU64JsonObjectReader& operator=(VantorU64JsonObjectReader&& o) noexcept;

    // Positions the reader on the first member's value whose key equals the key's words.
    bool findMember(const VantorU64JsonKey& key);

    // A required member: absent raises VantorErrorUnknownMember for the key; a value of another
    // kind raises VantorErrorTypeMismatch naming the member (see readTypedValue for the types).
    template <class T>
    void readMember(const VantorU64JsonKey& key, T& out) {
        readRequired(key, out);
    }

    // An optional member: absent, the destination gets the default and the flag false.
    template <class T, class D>
    void readOptionalMember(const VantorU64JsonKey& key, T& out, bool* present, const D& defaultValue) {
        if (!findMember(key)) {
            out = defaultValue;
            if (present) *present = false;
            return;
        }
        readPresent(key, out);
        if (present) *present = true;
    }
    // An optional member without default: absent leaves the destination unchanged.
    template <class T>
    bool readOptionalMember(const VantorU64JsonKey& key, T& out) {
        if (!findMember(key)) return false;
        readPresent(key, out);
        return true;
    }

    // The next member in order; false at the object's end.
    bool readNextMember(std::string& name, VantorValue& value);

private:
    friend class VantorU64JsonReader;
    VantorU64JsonObjectReader(VantorU64JsonReader& r, const uint64_t* head, uint64_t total)
        : VantorU64JsonContainerReader(r, head, total) {}
    template <class T>
    void readPresent(const VantorU64JsonKey& key, T& out);
    template <class T>
    void readRequired(const VantorU64JsonKey& key, T& out) {
        if (!findMember(key)) throw VantorErrorUnknownMember(key);
        readPresent(key, out);
    }
};

class VantorU64JsonRequestReader {
public:
    // No request: no reader, the method name "<invalid>", detached params.
    VantorU64JsonRequestReader() = default;
    // Over a reader standing just after a request's head word, the message ending at messageEnd
    // (limited to the reader's end); the checks of openRequest are the caller's.
    VantorU64JsonRequestReader(VantorU64JsonReader& r, const uint64_t* messageEnd);
    VantorU64JsonRequestReader(VantorU64JsonRequestReader&& o) noexcept;
    VantorU64JsonRequestReader& operator=(VantorU64JsonRequestReader&&) = delete;
    // Leaves the reader at the message's end with its own end given back.
    ~VantorU64JsonRequestReader();

    const std::string& getMethodName() const { return method_; }
    VantorU64JsonObjectReader& params() { return params_; }
    bool isNotification() const { return notification_; }
    // Raises VantorInternalError for a notification.
    uint64_t getRequestId() const;
    uint64_t getIdOrZero() const { return notification_ ? 0 : *idPos_; }
    uint64_t getCallerInstanceId() const { return notification_ ? 0 : (*idPos_ >> 32); }
    uint64_t getTargetInstanceId() const { return idPos_[1]; }
    const uint64_t* messageEnd() const { return messageEnd_; }
    // The params object after the method name in the Annotated text form without its braces.
    std::string paramsToText() const;

    // Arguments read from params, with the object reader's exceptions unchanged.
    template <class T>
    void getParam(const VantorU64JsonKey& key, T& out) {
        params_.readMember(key, out);
    }
    template <class T>
    bool getOptionalParam(const VantorU64JsonKey& key, T& out) {
        return params_.readOptionalMember(key, out);
    }

private:
    friend class VantorU64JsonReader;

    VantorU64JsonReader* reader_ = nullptr;
    const uint64_t* outerEnd_ = nullptr;
    std::string method_ = "<invalid>";
    VantorU64JsonObjectReader params_;
    const uint64_t* paramsPos_ = nullptr;
    const uint64_t* messageEnd_ = nullptr;
    const uint64_t* idPos_ = nullptr;
    bool notification_ = false;
};

class VantorU64JsonResponseReader {
public:
    bool isError() const { return uint32_t(idPos_[2]) != 0; }
    int32_t errorCode() const { return int32_t(uint32_t(idPos_[2])); }
    uint64_t getRequestId() const { return idPos_[0]; }
    uint64_t getInstanceId() const { return idPos_[1]; }
    const uint64_t* messageEnd() const { return messageEnd_; }
    // Stores code and message; returns whether error data follows the message.
    bool getError(int32_t& code, std::string& message);
    VantorU64JsonReader getErrorData();
    VantorU64JsonReader getResult();

private:
    friend class VantorU64JsonReader;
    VantorU64JsonResponseReader(VantorU64JsonReader& r, const uint64_t* idPos, const uint64_t* messageEnd)
        : reader_(&r), idPos_(idPos), messageEnd_(messageEnd) {}
    VantorU64JsonReader* reader_;
    const uint64_t* idPos_;
    const uint64_t* messageEnd_;
};

// Reads one whole value of a type the library exchanges into out: numbers, booleans, strings,
// word and byte lists, VantorValue, lists (arrays: the vector is resized to the element count and
// each element decoded in place) and string-keyed maps (objects: cleared first, a repeated name
// keeps its last value) of any of these, and records through their fromU64Json decoder (found by
// argument lookup). A type mismatch inside a map value names the member.
template <class T>
void readTypedValue(VantorU64JsonReader& r, T& out);

namespace u64json_detail {
template <class List>
void readList(VantorU64JsonReader& r, List& out) {
    VantorU64JsonArrayReader a = r.openArray();
    // Every element takes at least one word: a larger count is malformed, not a reason to allocate.
    if (a.count() > r.remaining()) VantorU64JsonReader::throwOutOfData();
    out.resize(std::size_t(a.count()));
    for (std::size_t i = 0; i < out.size(); ++i) readTypedValue(r, out[i]);
}
template <class Map>
void readMap(VantorU64JsonReader& r, Map& out) {
    VantorU64JsonObjectReader o = r.openObject();
    out.clear();
    std::string name;
    while (!o.atEnd()) {
        r.readString(name, true);
        typename Map::mapped_type value{};
        try {
            readTypedValue(r, value);
        } catch (VantorErrorTypeMismatch& e) {
            e.addMemberContext(name);
            throw;
        }
        out[name] = std::move(value);
    }
}
}  // namespace u64json_detail

template <class T>
void readTypedValue(VantorU64JsonReader& r, T& out) {
    if constexpr (std::is_same<T, bool>::value) {
        out = r.readBool();
    } else if constexpr (std::is_same<T, uint64_t>::value) {
        out = r.readNumberU64();
    } else if constexpr (std::is_same<T, int64_t>::value) {
        out = r.readNumberS64();
    } else if constexpr (std::is_same<T, double>::value) {
        out = r.readNumberDouble();
    } else if constexpr (std::is_same<T, std::string>::value) {
        r.readString(out);
    } else if constexpr (std::is_same<T, std::vector<uint64_t>>::value) {
        r.readU64Array(out);
    } else if constexpr (std::is_same<T, std::vector<uint8_t>>::value) {
        r.readByteArray(out);
    } else if constexpr (std::is_same<T, VantorValue>::value) {
        r.readValue(out);
    } else if constexpr (u64json_detail::IsVector<T>::value) {
        u64json_detail::readList(r, out);
    } else if constexpr (u64json_detail::IsStringMap<T>::value) {
        u64json_detail::readMap(r, out);
    } else {
        fromU64Json(r, out);
    }
}

template <class T>
void VantorU64JsonObjectReader::readPresent(const VantorU64JsonKey& key, T& out) {
    try {
        readTypedValue(*reader_, out);
    } catch (VantorErrorTypeMismatch& e) {
        e.addMemberContext(key);
        throw;
    }
}

}  // namespace r0main
}  // namespace vantor
