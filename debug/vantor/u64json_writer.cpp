#include "debug/vantor/u64json_writer.h"

#include <cstdlib>
#include <new>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/vantor_text.h"

namespace vantor {
namespace r0main {

using namespace u64json;

VantorU64JsonWriter::VantorU64JsonWriter(const VantorU64JsonWriter& other) {
    if (other.size()) putWords(other.begin_, other.size());
}

VantorU64JsonWriter::VantorU64JsonWriter(VantorU64JsonWriter&& other) noexcept
    : begin_(other.begin_), end_(other.end_), limit_(other.limit_) {
    other.begin_ = other.end_ = other.limit_ = nullptr;
}

VantorU64JsonWriter& VantorU64JsonWriter::operator=(const VantorU64JsonWriter& other) {
    if (this != &other) {
        clear();
        if (other.size()) putWords(other.begin_, other.size());
    }
    return *this;
}

VantorU64JsonWriter& VantorU64JsonWriter::operator=(VantorU64JsonWriter&& other) noexcept {
    if (this != &other) {
        std::free(begin_);
        begin_ = other.begin_;
        end_ = other.end_;
        limit_ = other.limit_;
        other.begin_ = other.end_ = other.limit_ = nullptr;
    }
    return *this;
}

VantorU64JsonWriter::~VantorU64JsonWriter() { std::free(begin_); }

void VantorU64JsonWriter::grow(std::size_t n) {
    std::size_t used = size();
    std::size_t words = n + 2 * used + 20;
    if (words < n || words > (~std::size_t(0)) / 8) throw std::bad_alloc();
    // realloc keeps the old block (and so the words written) when it fails.
    void* p = std::realloc(begin_, words * 8);
    if (!p) throw std::bad_alloc();
    begin_ = static_cast<uint64_t*>(p);
    end_ = begin_ + used;
    limit_ = begin_ + words;
}

void copyBytesToWords(uint64_t* dest, const void* src, std::size_t len) {
    std::size_t n = wordsForBytes(len);
    if (n == 0) return;
    dest[n - 1] = 0;
    std::memcpy(dest, src, len);
}

void VantorU64JsonWriter::putString(const char* p, std::size_t len) {
    if (len < 7 || (len <= 255 && static_cast<signed char>(p[6]) >= 0x20)) {
        std::size_t n = len / 8 + 1;
        reserveMore(n);
        end_[len / 8] = 0;
        end_[0] = kShortString | len;
        // Text starts at byte 1 of the first word; byte 7 stays 0x20 for texts below 7 bytes.
        if (len) std::memcpy(reinterpret_cast<unsigned char*>(end_) + 1, p, len);
        end_ += n;
    } else {
        std::size_t n = wordsForBytes(len);
        reserveMore(n + 1);
        end_[0] = kLongString | len;
        copyBytesToWords(end_ + 1, p, len);
        end_ += n + 1;
    }
}

void VantorU64JsonWriter::putU64Array(const uint64_t* words, std::size_t n) {
    reserveMore(n + 1);
    *end_++ = kRawArray | n;
    if (n) std::memcpy(end_, words, n * 8);
    end_ += n;
}

void VantorU64JsonWriter::putByteArray(const uint8_t* data, std::size_t len) {
    std::size_t n = wordsForBytes(len);
    reserveMore(n + 5);
    end_[0] = kObject | (n + 5);
    end_[1] = 1;
    end_[2] = kByteArrayKey;
    end_[3] = kRawArray | (n + 1);
    end_[4] = kBytes | len;
    copyBytesToWords(end_ + 5, data, len);
    end_ += n + 5;
}

void VantorU64JsonWriter::putValue(const VantorValue& value) {
    switch (value.type()) {
    case VantorValue::Null: putNull(); break;
    case VantorValue::Boolean: putBool(value.scalar() != 0); break;
    case VantorValue::NumberU64: putU64(value.scalar()); break;
    case VantorValue::NumberS64: putS64(int64_t(value.scalar())); break;
    case VantorValue::NumberDouble: putDouble(value.getAsNumberDouble()); break;
    case VantorValue::String: putString(reinterpret_cast<const char*>(value.bytes()), value.byteSize()); break;
    case VantorValue::ByteArray: putByteArray(value.bytes(), value.byteSize()); break;
    case VantorValue::U64Array: {
        std::size_t n = wordsForBytes(value.byteSize());
        putU64Array(reinterpret_cast<const uint64_t*>(value.bytes()), n);
        break;
    }
    case VantorValue::Array:
    case VantorValue::Object:
    case VantorValue::Message: {
        std::size_t n = 0;
        const uint64_t* w = value.getU64JsonDataForObjectOrArray(n);
        putWords(w, n);
        break;
    }
    default: break;
    }
}

void VantorU64JsonWriter::putValueCopy(const uint64_t* p) { putWords(p, std::size_t(valueSizeFromHead(p[0]))); }

std::vector<uint64_t> copyValue(const uint64_t* p) {
    uint64_t n = valueSizeFromHead(p[0]);
    return std::vector<uint64_t>(p, p + n);
}

void VantorU64JsonWriter::putObject(const VantorValueMap& members) {
    ObjectScope scope(*this);
    for (const auto& m : members) scope.addMember(m.first, m.second);
}

// ---- requests ----

static VantorU64JsonEncoder startRequest(VantorU64JsonWriter& buffer, uint64_t instId, std::size_t& head) {
    buffer.reserveMore(3);
    head = buffer.size();
    buffer.putWord(kPlaceholder);
    buffer.putWord(0);
    buffer.putWord(instId);
    return VantorU64JsonEncoder(buffer, head);
}

static void finishStart(VantorU64JsonWriter& buffer, VantorU64JsonWriter::ObjectScope& params, uint64_t instId) {
    params = VantorU64JsonWriter::ObjectScope(buffer);
    params.close();
    params.addMember(VantorU64JsonKey("instId")).putU64(instId);
}

VantorU64JsonEncoder VantorU64JsonWriter::beginRequest(VantorU64JsonWriter& buffer, const char* method, uint64_t instId) {
    std::size_t head;
    VantorU64JsonEncoder e = startRequest(buffer, instId, head);
    buffer.putCString(method);
    finishStart(buffer, e.params_, instId);
    return e;
}

VantorU64JsonEncoder VantorU64JsonWriter::beginRequest(VantorU64JsonWriter& buffer, const std::string& method,
                                                       uint64_t instId) {
    std::size_t head;
    VantorU64JsonEncoder e = startRequest(buffer, instId, head);
    buffer.putString(method);
    finishStart(buffer, e.params_, instId);
    return e;
}

VantorU64JsonEncoder VantorU64JsonWriter::beginRequest(VantorU64JsonWriter& buffer, const VantorU64JsonKey& method,
                                                       uint64_t instId) {
    std::size_t head;
    VantorU64JsonEncoder e = startRequest(buffer, instId, head);
    buffer.putEncodedKey(method);
    finishStart(buffer, e.params_, instId);
    return e;
}

VantorU64JsonEncoder& VantorU64JsonEncoder::operator=(VantorU64JsonEncoder&& o) noexcept {
    if (this != &o) {
        params_.closeAndDetach();
        buffer_ = o.buffer_;
        head_ = o.head_;
        params_ = std::move(o.params_);
        notification_ = o.notification_;
        o.buffer_ = nullptr;
    }
    return *this;
}

void VantorU64JsonEncoder::setRequestId(uint64_t id) {
    if (!buffer_) return;
    (*buffer_)[head_ + 1] = id;
    notification_ = false;
}

void VantorU64JsonEncoder::finishMessage() {
    if (!buffer_ || !buffer_->data()) return;
    if (params_.attached()) params_.close();
    uint64_t t = buffer_->size() - head_;
    if (t > kMaxMessageWords) throw VantorInternalError("U64JSON encoding error: message too large");
    (*buffer_)[head_] = (notification_ ? kNotification : kRequest) | t;
}

void VantorU64JsonEncoder::attach(VantorU64JsonWriter* buffer) {
    params_.closeAndDetach();
    if (buffer && buffer->size() >= 6 && (topByte((*buffer)[0]) == 0xE0 || topByte((*buffer)[0]) == 0xE1)) {
        // The method's size must come from words that are there; a method running past the
        // buffer leaves the encoder detached rather than pointing params outside it.
        uint64_t methodHead = (*buffer)[3];
        if (isShortString(methodHead) || topByte(methodHead) == 0xCC) {
            uint64_t paramsIndex = 3 + valueSizeFromHead(methodHead);
            if (paramsIndex + 2 <= buffer->size()) {
                buffer_ = buffer;
                head_ = 0;
                params_ = VantorU64JsonWriter::ObjectScope(buffer, std::size_t(paramsIndex));
                notification_ = topByte((*buffer)[0]) == 0xE1;
                return;
            }
        }
    }
    buffer_ = nullptr;
    head_ = 0;
    params_ = VantorU64JsonWriter::ObjectScope();
    notification_ = true;
}

// ---- responses ----

VantorU64JsonWriter::MessageScope::MessageScope(VantorU64JsonWriter& w, uint64_t callerInstance) : buffer_(&w) {
    w.reserveMore(5);
    head_ = w.size();
    w.putWord(kPlaceholder);
    w.putWord(~uint64_t(0));
    w.putWord(callerInstance);
    w.putWord(0);
    w.putWord(kNull);
    close();
}

VantorU64JsonWriter::MessageScope& VantorU64JsonWriter::MessageScope::operator=(MessageScope&& o) noexcept {
    if (this != &o) {
        try {
            close();
        } catch (const VantorErrorException&) {
        }
        buffer_ = o.buffer_;
        head_ = o.head_;
        o.buffer_ = nullptr;
    }
    return *this;
}

VantorU64JsonWriter::MessageScope::~MessageScope() {
    try {
        close();
    } catch (const VantorErrorException&) {
    }
}

VantorU64JsonWriter& VantorU64JsonWriter::MessageScope::beginResult() {
    (*buffer_)[head_ + 3] = 0;
    buffer_->truncate(head_ + 4);
    return *buffer_;
}

void VantorU64JsonWriter::MessageScope::setError(int32_t code, const std::string& message) {
    (*buffer_)[head_ + 3] = uint64_t(int64_t(code));
    buffer_->truncate(head_ + 4);
    buffer_->putString(message);
}

void VantorU64JsonWriter::MessageScope::setError(int32_t code, const std::string& message, const VantorValue& data) {
    setError(code, message);
    buffer_->putValue(data);
}

void VantorU64JsonWriter::MessageScope::setError(int32_t code, const std::string& message, const uint64_t* dataWords,
                                                 std::size_t dataCount) {
    setError(code, message);
    buffer_->putWords(dataWords, dataCount);
}

void VantorU64JsonWriter::MessageScope::close() {
    if (!buffer_ || !buffer_->data()) return;
    uint64_t t = buffer_->size() - head_;
    if (t > kMaxMessageWords) throw VantorInternalError("U64JSON encoding error: message too large");
    (*buffer_)[head_] = kResponse | t;
}

// ---- utilities ----

void retargetRequest(VantorU64JsonWriter& buffer, const uint64_t* request, std::size_t available, uint64_t instId) {
    if (available < 4 || (topByte(request[0]) != 0xE0 && topByte(request[0]) != 0xE1))
        throw VantorErrorU64JsonEncodingError("Malformatted request.");
    uint64_t t = request[0] & kLow48;
    if (t > available) throw VantorErrorU64JsonEncodingError("Request length exceeds data length.");
    if (t < 4) throw VantorErrorU64JsonEncodingError("Malformatted request.");
    buffer.clear();
    buffer.putWords(request, std::size_t(t));
    buffer[2] = instId;
    // The params walk stays inside the copied message.
    const uint64_t* end = buffer.data() + t;
    VantorU64JsonReader r(buffer.data() + 3, end);
    try {
        r.skipValue();
        if (r.atEnd() || topByte(*r.cur()) != 0xB0) return;
        uint64_t objT = *r.cur() & kLow56;
        if (objT < 2 || objT > r.remaining()) return;
        const uint64_t* objEnd = r.cur() + objT;
        VantorU64JsonReader m(r.cur() + 2, objEnd);
        while (!m.atEnd()) {
            if (*m.cur() == kInstIdKey) {
                m.skipValue();
                if (!m.atEnd() && m.valueSize() == 1) const_cast<uint64_t&>(*m.cur()) = instId;
                return;
            }
            m.skipValue();
            m.skipValue();
        }
    } catch (const VantorErrorException&) {
        // A params object that does not walk keeps its words as they were copied.
    }
}

static std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = path.find('.', start);
        names.push_back(path.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return names;
}

static void pathStep(VantorU64JsonWriter& w, VantorU64JsonReader& r, const std::vector<std::string>& names,
                     std::size_t i, bool fresh, const uint64_t* valueWords, std::size_t valueCount) {
    if (i == names.size()) {
        if (!fresh && !r.atEnd()) r.skipValue();
        w.putWords(valueWords, valueCount);
        return;
    }
    if (!fresh && !r.atEnd() && r.peekType() == VantorValue::Object) {
        VantorU64JsonObjectReader obj = r.openObject();
        VantorU64JsonWriter::ObjectScope scope(w);
        bool found = false;
        while (!obj.atEnd()) {
            std::string name = r.readString(true);
            if (r.atEnd()) VantorU64JsonReader::throwOutOfData();
            scope.addMember(name);
            if (!found && name == names[i]) {
                found = true;
                pathStep(w, r, names, i + 1, false, valueWords, valueCount);
            } else {
                // The copied value must lie inside the data; valueReader checks that.
                VantorU64JsonReader member = r.valueReader();
                w.putWords(member.cur(), member.remaining());
                r.skipValue();
            }
        }
        if (!found) {
            scope.addMember(names[i]);
            pathStep(w, r, names, i + 1, true, valueWords, valueCount);
        }
        return;
    }
    if (!fresh && !r.atEnd()) r.skipValue();
    VantorU64JsonWriter::ObjectScope scope(w);
    scope.addMember(names[i]);
    pathStep(w, r, names, i + 1, true, valueWords, valueCount);
}

void setMemberAtPath(VantorU64JsonWriter& writer, VantorU64JsonReader& reader, const std::string& path,
                     const uint64_t* valueWords, std::size_t valueCount) {
    std::vector<std::string> names = splitPath(path);
    // Each name is one level of recursion: a path from outside must not exhaust the stack.
    if (names.size() > kMaxPathDepth)
        throw VantorErrorExceptionString(E_unsupported_argument_value, "Member path nests deeper than 512 levels.");
    pathStep(writer, reader, names, 0, false, valueWords, valueCount);
}

}  // namespace r0main
}  // namespace vantor
