// Appends U64JSON values and messages to a growable word buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "debug/vantor/u64json.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorU64JsonReader;
class VantorU64JsonEncoder;

class VantorU64JsonWriter {
public:
    VantorU64JsonWriter() = default;
    VantorU64JsonWriter(const VantorU64JsonWriter& other);
    VantorU64JsonWriter(VantorU64JsonWriter&& other) noexcept;
    VantorU64JsonWriter& operator=(const VantorU64JsonWriter& other);
    VantorU64JsonWriter& operator=(VantorU64JsonWriter&& other) noexcept;
    ~VantorU64JsonWriter();

    const uint64_t* data() const { return begin_; }
    uint64_t* data() { return begin_; }
    std::size_t size() const { return std::size_t(end_ - begin_); }
    std::size_t capacity() const { return std::size_t(limit_ - begin_); }
    bool empty() const { return end_ == begin_; }
    // Sets the end back to the beginning; the storage is kept.
    void clear() { end_ = begin_; }
    // Cuts the written words back to the first n (n at most size()).
    void truncate(std::size_t n) { end_ = begin_ + n; }
    std::vector<uint64_t> toVector() const { return std::vector<uint64_t>(begin_, end_); }
    uint64_t& operator[](std::size_t i) { return begin_[i]; }
    uint64_t operator[](std::size_t i) const { return begin_[i]; }

    // Makes room for n more words: n + 2 x size + 20 words of storage.
    void grow(std::size_t n);
    void reserveMore(std::size_t n) {
        if (std::size_t(limit_ - end_) < n) grow(n);
    }

    void putWord(uint64_t w) {
        reserveMore(1);
        *end_++ = w;
    }
    void putNull() { putWord(u64json::kNull); }
    void putBool(bool b) { putWord(b ? u64json::kTrue : u64json::kFalse); }
    void putFalse() { putWord(u64json::kFalse); }
    void putTrue() { putWord(u64json::kTrue); }
    void putU64(uint64_t v) {
        reserveMore(2);
        if (v < u64json::kOneWordLimit) {
            *end_++ = v;
        } else {
            end_[0] = u64json::kU64;
            end_[1] = v;
            end_ += 2;
        }
    }
    void putS64(int64_t v) {
        reserveMore(2);
        if (v >= 0 && uint64_t(v) < u64json::kOneWordLimit) {
            *end_++ = uint64_t(v);
        } else if (v < 0 && v >= -int64_t(u64json::kOneWordLimit)) {
            *end_++ = uint64_t(v) & 0x1FFFFFFFFFFFFFFFull;
        } else {
            end_[0] = u64json::kS64;
            end_[1] = uint64_t(v);
            end_ += 2;
        }
    }
    void putS64(const int64_t* v) { putS64(*v); }
    void putDouble(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        reserveMore(2);
        end_[0] = u64json::kDouble;
        end_[1] = bits;
        end_ += 2;
    }
    void putDouble(const void* eightBytes) {
        uint64_t bits;
        std::memcpy(&bits, eightBytes, 8);
        reserveMore(2);
        end_[0] = u64json::kDouble;
        end_[1] = bits;
        end_ += 2;
    }
    void putFloat(float f) { putDouble(double(f)); }
    void putString(const char* p, std::size_t len);
    void putString(const std::string& s) { putString(s.data(), s.size()); }
    void putCString(const char* p) { putString(p, std::strlen(p)); }
    void putEncodedKey(const VantorU64JsonKey& key) { putWords(key.words(), key.wordCount()); }
    void putU64Array(const uint64_t* words, std::size_t n);
    void putU64Array(const std::vector<uint64_t>& words) { putU64Array(words.data(), words.size()); }
    void putByteArray(const uint8_t* data, std::size_t len);
    void putByteArray(const std::vector<uint8_t>& bytes) { putByteArray(bytes.data(), bytes.size()); }
    void putValue(const VantorValue& value);
    void putWords(const uint64_t* p, std::size_t n) {
        if (n == 0) return;
        reserveMore(n);
        std::memcpy(end_, p, n * 8);
        end_ += n;
    }
    // Copies the complete value that begins at p; its size comes from its head word, so p must
    // point at a value already known to be complete.
    void putValueCopy(const uint64_t* p);
    void putObject(const VantorValueMap& members);

    // Requests and notifications around a params object that starts with "instId".
    static VantorU64JsonEncoder beginRequest(VantorU64JsonWriter& buffer, const char* method, uint64_t instId);
    static VantorU64JsonEncoder beginRequest(VantorU64JsonWriter& buffer, const std::string& method,
                                             uint64_t instId);
    static VantorU64JsonEncoder beginRequest(VantorU64JsonWriter& buffer, const VantorU64JsonKey& method,
                                             uint64_t instId);

    class ObjectScope;
    class ArrayScope;
    class MessageScope;

private:
    uint64_t* begin_ = nullptr;
    uint64_t* end_ = nullptr;
    uint64_t* limit_ = nullptr;
};

// Writes one whole value of a type the library exchanges: numbers, strings, word and byte lists,
// keys as string values, VantorValue, lists (arrays) and string-keyed maps (objects, in key
// order) of any of these, and records through their toU64Json encoder (found by argument lookup).
template <class T>
void putTypedValue(VantorU64JsonWriter& w, const T& v);

namespace u64json_detail {
template <class List>
void putList(VantorU64JsonWriter& w, const List& list);
template <class Map>
void putMap(VantorU64JsonWriter& w, const Map& map);
}  // namespace u64json_detail

template <class T>
void putTypedValue(VantorU64JsonWriter& w, const T& v) {
    if constexpr (std::is_same<T, bool>::value) {
        w.putBool(v);
    } else if constexpr (std::is_integral<T>::value) {
        if constexpr (std::is_signed<T>::value)
            w.putS64(int64_t(v));
        else
            w.putU64(uint64_t(v));
    } else if constexpr (std::is_same<T, float>::value) {
        w.putFloat(v);
    } else if constexpr (std::is_same<T, double>::value) {
        w.putDouble(v);
    } else if constexpr (std::is_convertible<const T&, const char*>::value) {
        w.putCString(v);
    } else if constexpr (std::is_same<T, std::string>::value) {
        w.putString(v);
    } else if constexpr (std::is_same<T, std::vector<uint64_t>>::value) {
        w.putU64Array(v);
    } else if constexpr (std::is_same<T, std::vector<uint8_t>>::value) {
        w.putByteArray(v);
    } else if constexpr (std::is_same<T, VantorU64JsonKey>::value) {
        w.putEncodedKey(v);
    } else if constexpr (std::is_same<T, VantorValue>::value) {
        w.putValue(v);
    } else if constexpr (std::is_same<T, VantorValueMap>::value) {
        w.putObject(v);
    } else if constexpr (u64json_detail::IsVector<T>::value) {
        u64json_detail::putList(w, v);
    } else if constexpr (u64json_detail::IsStringMap<T>::value) {
        u64json_detail::putMap(w, v);
    } else {
        toU64Json(w, v);
    }
}

// Open array or object: a placeholder head word and a count, filled in when closed.
class VantorU64JsonContainerScope {
public:
    VantorU64JsonContainerScope() = default;
    VantorU64JsonContainerScope(const VantorU64JsonContainerScope&) = delete;
    VantorU64JsonContainerScope& operator=(const VantorU64JsonContainerScope&) = delete;

    bool attached() const { return buffer_ != nullptr; }
    std::size_t headIndex() const { return head_; }
    VantorU64JsonWriter* buffer() const { return buffer_; }
    uint64_t count() const { return buffer_ ? (*buffer_)[head_ + 1] : 0; }
    void incrementCount() { ++(*buffer_)[head_ + 1]; }

protected:
    VantorU64JsonContainerScope(VantorU64JsonWriter& w, uint64_t kind) : buffer_(&w), kind_(kind) {
        w.reserveMore(2);
        head_ = w.size();
        w.putWord(u64json::kPlaceholder);
        w.putWord(0);
    }
    VantorU64JsonContainerScope(VantorU64JsonWriter* w, std::size_t head, uint64_t kind)
        : buffer_(w), head_(head), kind_(kind) {}
    void moveFrom(VantorU64JsonContainerScope& o) {
        buffer_ = o.buffer_;
        head_ = o.head_;
        kind_ = o.kind_;
        o.buffer_ = nullptr;
    }
    void closeScope() {
        if (buffer_ && buffer_->data()) (*buffer_)[head_] = kind_ | uint64_t(buffer_->size() - head_);
    }

    VantorU64JsonWriter* buffer_ = nullptr;
    std::size_t head_ = 0;
    uint64_t kind_ = 0;
};

class VantorU64JsonWriter::ObjectScope : public VantorU64JsonContainerScope {
public:
    ObjectScope() = default;
    explicit ObjectScope(VantorU64JsonWriter& w) : VantorU64JsonContainerScope(w, u64json::kObject) {}
    ObjectScope(VantorU64JsonWriter* w, std::size_t head) : VantorU64JsonContainerScope(w, head, u64json::kObject) {}
    ObjectScope(ObjectScope&& o) noexcept { moveFrom(o); }
    ObjectScope& operator=(ObjectScope&& o) noexcept {
        if (this != &o) {
            close();
            moveFrom(o);
        }
        return *this;
    }
    ~ObjectScope() { close(); }

    void close() { closeScope(); }
    void closeAndDetach() {
        closeScope();
        buffer_ = nullptr;
    }

    // Key alone: the caller appends the value next; the count is already raised.
    VantorU64JsonWriter& addMember(const std::string& key) {
        buffer_->putString(key);
        incrementCount();
        return *buffer_;
    }
    VantorU64JsonWriter& addMember(const char* key) {
        buffer_->putCString(key);
        incrementCount();
        return *buffer_;
    }
    VantorU64JsonWriter& addMember(const VantorU64JsonKey& key) {
        buffer_->putEncodedKey(key);
        incrementCount();
        return *buffer_;
    }
    // Key and value; the member is counted only once its value is complete.
    template <class Key, class T>
    void addMember(const Key& key, const T& value) {
        putKey(key);
        putTypedValue(*buffer_, value);
        incrementCount();
    }
    template <class Key>
    void addMember(const Key& key, const uint8_t* data, std::size_t len) {
        putKey(key);
        buffer_->putByteArray(data, len);
        incrementCount();
    }
    // Writes nothing (and counts nothing) when the value is absent.
    template <class Key, class T>
    void addOptionalMember(const Key& key, const T& value, bool present) {
        if (present) addMember(key, value);
    }

private:
    void putKey(const std::string& key) { buffer_->putString(key); }
    void putKey(const char* key) { buffer_->putCString(key); }
    void putKey(const VantorU64JsonKey& key) { buffer_->putEncodedKey(key); }
};

class VantorU64JsonWriter::ArrayScope : public VantorU64JsonContainerScope {
public:
    ArrayScope() = default;
    explicit ArrayScope(VantorU64JsonWriter& w) : VantorU64JsonContainerScope(w, u64json::kArray) {}
    ArrayScope(ArrayScope&& o) noexcept { moveFrom(o); }
    ArrayScope& operator=(ArrayScope&& o) noexcept {
        if (this != &o) {
            close();
            moveFrom(o);
        }
        return *this;
    }
    ~ArrayScope() { close(); }

    void close() { closeScope(); }
    void closeAndDetach() {
        closeScope();
        buffer_ = nullptr;
    }
    // The caller appends the element next; the count is already raised.
    VantorU64JsonWriter& addElement() {
        incrementCount();
        return *buffer_;
    }
    template <class T>
    void addElement(const T& value) {
        putTypedValue(*buffer_, value);
        incrementCount();
    }
};

// An open response message: head, request id, caller instance, error code, then result or error.
class VantorU64JsonWriter::MessageScope {
public:
    MessageScope() = default;
    MessageScope(VantorU64JsonWriter& w, uint64_t callerInstance);
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;
    MessageScope(MessageScope&& o) noexcept : buffer_(o.buffer_), head_(o.head_) { o.buffer_ = nullptr; }
    MessageScope& operator=(MessageScope&& o) noexcept;
    // Closes without raising; a close that fails leaves the head word as it was.
    ~MessageScope();

    bool attached() const { return buffer_ != nullptr; }
    std::size_t headIndex() const { return head_; }
    VantorU64JsonWriter* buffer() const { return buffer_; }

    void setRequestId(uint64_t id) { (*buffer_)[head_ + 1] = id; }
    // Drops the provisional null result and returns the buffer for the caller's result value.
    VantorU64JsonWriter& beginResult();
    void setResult(const VantorValue& value) { beginResult().putValue(value); }
    void setError(int32_t code, const std::string& message);
    void setError(int32_t code, const std::string& message, const VantorValue& data);
    // Error data given as complete U64JSON words (for example read from JSON text).
    void setError(int32_t code, const std::string& message, const uint64_t* dataWords, std::size_t dataCount);
    // Writes the head word 0xE220... OR T; raises VantorInternalError for a message too large.
    void close();
    void closeAndDetach() {
        close();
        buffer_ = nullptr;
    }

private:
    VantorU64JsonWriter* buffer_ = nullptr;
    std::size_t head_ = 0;
};

// A request or notification under construction.
class VantorU64JsonEncoder {
public:
    VantorU64JsonEncoder() = default;
    VantorU64JsonEncoder(VantorU64JsonWriter& buffer, std::size_t head)
        : buffer_(&buffer), head_(head) {}
    VantorU64JsonEncoder(VantorU64JsonEncoder&& o) noexcept
        : buffer_(o.buffer_), head_(o.head_), params_(std::move(o.params_)), notification_(o.notification_) {
        o.buffer_ = nullptr;
    }
    VantorU64JsonEncoder& operator=(VantorU64JsonEncoder&& o) noexcept;
    ~VantorU64JsonEncoder() { params_.closeAndDetach(); }

    bool attached() const { return buffer_ != nullptr; }
    bool isNotification() const { return notification_; }
    std::size_t headIndex() const { return head_; }
    VantorU64JsonWriter::ObjectScope& params() { return params_; }

    template <class Key, class T>
    void addParam(const Key& key, const T& value) {
        params_.addMember(key, value);
    }
    template <class Key>
    VantorU64JsonWriter& addParam(const Key& key) {
        return params_.addMember(key);
    }

    void setRequestId(uint64_t id);
    // Closes params and writes the head word; may be repeated after more params were added.
    void finishMessage();
    // Attaches to a request or notification that fills the buffer from word 0; anything else
    // (or a null buffer) detaches the encoder.
    void attach(VantorU64JsonWriter* buffer);

private:
    friend class VantorU64JsonWriter;
    VantorU64JsonWriter* buffer_ = nullptr;
    std::size_t head_ = 0;
    VantorU64JsonWriter::ObjectScope params_;
    bool notification_ = true;
};

namespace u64json_detail {
template <class List>
void putList(VantorU64JsonWriter& w, const List& list) {
    // The scope closes on the way out, also when an element raises.
    VantorU64JsonWriter::ArrayScope array(w);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const typename List::value_type& e = list[i];
        array.addElement(e);
    }
}
template <class Map>
void putMap(VantorU64JsonWriter& w, const Map& map) {
    VantorU64JsonWriter::ObjectScope object(w);
    for (const auto& entry : map) object.addMember(entry.first, entry.second);
}
}  // namespace u64json_detail

// Copies a request (of `available` words) for another destination instance, rewriting word 2
// and the first one-word "instId" of params. The request's length field is checked against
// the words held.
void retargetRequest(VantorU64JsonWriter& buffer, const uint64_t* request, std::size_t available, uint64_t instId);

constexpr std::size_t kMaxPathDepth = 512;
// Writes a copy of the object at the reader with the member at a dotted path replaced or added.
void setMemberAtPath(VantorU64JsonWriter& writer, VantorU64JsonReader& reader, const std::string& path,
                     const uint64_t* valueWords, std::size_t valueCount);

// Copies L bytes into ceil(L/8) words whose last word is zeroed first.
void copyBytesToWords(uint64_t* dest, const void* src, std::size_t len);
// A newly allocated copy of the complete value at p (its size from its head word).
std::vector<uint64_t> copyValue(const uint64_t* p);

}  // namespace r0main
}  // namespace vantor
