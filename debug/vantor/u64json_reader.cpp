#include "debug/vantor/u64json_reader.h"

#include <cmath>
#include <cstring>

#include "debug/vantor/u64json_text.h"

namespace vantor {
namespace r0main {

using namespace u64json;

namespace {
double bitsToDouble(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
}
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
}  // namespace

void VantorU64JsonReader::throwOutOfData() { throw VantorErrorU64JsonEncodingError("Out of data."); }

void VantorU64JsonReader::init(const VantorValue& value) {
    if (value.type() != VantorValue::Array && value.type() != VantorValue::Object && value.type() != VantorValue::Message)
        throw VantorInternalError(
            "VantorU64JsonReader::init(VantorValue&) called for type other than array, object or message.");
    std::size_t n = 0;
    cur_ = value.getU64JsonDataForObjectOrArray(n);
    end_ = cur_ + n;
}

VantorU64JsonReader VantorU64JsonReader::single(const uint64_t* p) {
    return VantorU64JsonReader(p, p + valueSizeFromHead(p[0]));
}

uint64_t VantorU64JsonReader::messageTargetInstance(const uint64_t* words, std::size_t count) {
    if (!words || count < 3 || topNibble(words[0]) != 0xE) return 0;
    return words[2];
}

uint64_t VantorU64JsonReader::valueSize() const {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    uint64_t n = valueSizeFromHead(h);
    if (n == 0) {
        // Only arrays and objects can claim fewer words than their head and count.
        throw VantorErrorU64JsonEncodingError(topNibble(h) == 0xA ? "Malformatted array." : "Malformatted object.");
    }
    return n;
}

VantorU64JsonReader VantorU64JsonReader::valueReader() const {
    uint64_t n = valueSize();
    if (n > remaining()) throwOutOfData();
    return VantorU64JsonReader(cur_, cur_ + n);
}

int VantorU64JsonReader::peekType() const {
    if (atEnd()) throwOutOfData();
    int kind = valueKindFromHead(*cur_);
    if (kind == VantorValue::Object && isByteArrayObject(cur_, end_)) return VantorValue::ByteArray;
    return kind;
}

void VantorU64JsonReader::skipValue() {
    uint64_t n = valueSize();
    if (n > remaining()) {
        cur_ = end_;
        throwOutOfData();
    }
    cur_ += n;
}

void VantorU64JsonReader::readNull() {
    if (atEnd()) throwOutOfData();
    if (*cur_ != kNull) throw VantorErrorTypeMismatch("Got non-Null value when expecting Null.");
    ++cur_;
}

bool VantorU64JsonReader::readBool() {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    bool b;
    if (h == 0 || h == kFalse)
        b = false;
    else if (h == 1 || h == kTrue)
        b = true;
    else
        throw VantorErrorTypeMismatch("Cannot convert value to bool.");
    ++cur_;
    return b;
}

uint64_t VantorU64JsonReader::readNumberU64() {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    unsigned n = topNibble(h);
    if (n == 0x0 || n == 0xF) {
        ++cur_;
        return h;
    }
    if (n == 0x1) throw VantorErrorTypeMismatch("Cannot convert negative number to NumberU64.");
    switch (topByte(h)) {
    case 0xC0:
    case 0xC1:
    case 0xCA: {
        if (remaining() < 2) throwOutOfData();
        uint64_t v = cur_[1];
        if (topByte(h) == 0xC1 && int64_t(v) < 0)
            throw VantorErrorTypeMismatch("Cannot convert negative number to NumberU64.");
        if (topByte(h) == 0xCA) {
            double x = bitsToDouble(v);
            // NaN fails both comparisons, so it is refused here rather than converted.
            if (!(x >= 0.0 && x < kTwo64))
                throw VantorErrorTypeMismatch("Double out of range when converting to NumberU64.");
            v = x >= kTwo63 ? uint64_t(x - kTwo63) + (uint64_t(1) << 63) : uint64_t(x);
        }
        cur_ += 2;
        return v;
    }
    case 0xCE: ++cur_; return 0;
    case 0xCF: ++cur_; return 1;
    default: throw VantorErrorTypeMismatch("Cannot convert non-numeric type to Number.");
    }
}

int64_t VantorU64JsonReader::readNumberS64() {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    unsigned n = topNibble(h);
    if (n == 0x0) {
        ++cur_;
        return int64_t(h);
    }
    if (n == 0x1) {
        ++cur_;
        return int64_t(h | 0xF000000000000000ull);
    }
    switch (topByte(h)) {
    case 0xC0:
    case 0xC1:
    case 0xCA: {
        if (remaining() < 2) throwOutOfData();
        uint64_t v = cur_[1];
        int64_t r = int64_t(v);
        if (topByte(h) == 0xC0 && (v >> 63))
            throw VantorErrorTypeMismatch("Cannot convert high positive number to NumberS64.");
        if (topByte(h) == 0xCA) {
            double x = bitsToDouble(v);
            if (!(x >= -kTwo63 && x < kTwo63))
                throw VantorErrorTypeMismatch("Double out of range when converting to NumberS64.");
            r = int64_t(x);
        }
        cur_ += 2;
        return r;
    }
    case 0xCE: ++cur_; return 0;
    case 0xCF: ++cur_; return 1;
    default: throw VantorErrorTypeMismatch("Cannot convert non-numeric type or high positive number to NumberS64.");
    }
}

double VantorU64JsonReader::readNumberDouble() {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    unsigned n = topNibble(h);
    if (n == 0x0 || n == 0xF) {
        ++cur_;
        return double(h);
    }
    if (n == 0x1) {
        ++cur_;
        return double(int64_t(h | 0xF000000000000000ull));
    }
    switch (topByte(h)) {
    case 0xC0:
    case 0xC1:
    case 0xCA: {
        if (remaining() < 2) throwOutOfData();
        uint64_t v = cur_[1];
        cur_ += 2;
        if (topByte(h) == 0xC0) return double(v);
        if (topByte(h) == 0xC1) return double(int64_t(v));
        return bitsToDouble(v);
    }
    case 0xCE: ++cur_; return 0.0;
    case 0xCF: ++cur_; return 1.0;
    default: throw VantorErrorTypeMismatch("Cannot convert non-numeric type to double.");
    }
}

void VantorU64JsonReader::readString(std::string& out, bool memberName) {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    if (isShortString(h)) {
        std::size_t len = std::size_t(h & 0xFF);
        std::size_t n = len / 8 + 1;
        if (n > remaining()) throwOutOfData();
        out.assign(reinterpret_cast<const char*>(cur_) + 1, len);
        cur_ += n;
        return;
    }
    if (topByte(h) == 0xCC) {
        uint64_t len = h & kLow56;
        uint64_t n = wordsForBytes(len);
        if (n >= remaining()) throwOutOfData();
        out.assign(reinterpret_cast<const char*>(cur_ + 1), std::size_t(len));
        cur_ += n + 1;
        return;
    }
    if (memberName) throw VantorErrorU64JsonEncodingError("Member name is not a string.");
    throw VantorErrorTypeMismatch("Value is not a string.");
}

std::string VantorU64JsonReader::readString(bool memberName) {
    std::string s;
    readString(s, memberName);
    return s;
}

static std::string kindNameAt(const VantorU64JsonReader& r) {
    try {
        return VantorValue::typeName(valueKindFromHead(*r.cur()));
    } catch (const VantorErrorException&) {
        return VantorValue::typeName(-1);
    }
}

void VantorU64JsonReader::readByteArray(std::vector<uint8_t>& out) {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    unsigned b = topByte(h);
    if (b == 0x80) {
        uint64_t n = h & kLow56;
        if (n >= remaining()) throwOutOfData();
        const uint8_t* p = reinterpret_cast<const uint8_t*>(cur_ + 1);
        out.assign(p, p + n * 8);
        cur_ += n + 1;
        return;
    }
    if (b == 0xA0) {
        std::vector<uint64_t> words;
        readU64Array(words);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(words.data());
        out.assign(p, p + words.size() * 8);
        return;
    }
    const uint64_t* bytesHead = nullptr;
    std::size_t total = 0;
    if (b == 0xB0) {
        if (!isByteArrayObject(cur_, end_)) {
            if ((h & kLow56) > remaining()) throwOutOfData();
            throw VantorErrorTypeMismatch("Expected ByteArray but got Object.");
        }
        bytesHead = cur_ + 4;
        total = 4;
    } else if (b == 0xCB) {
        bytesHead = cur_;
    } else {
        throw VantorErrorTypeMismatch("Expected ByteArray but got " + kindNameAt(*this) + ".");
    }
    uint64_t len = *bytesHead & kLow56;
    uint64_t n = wordsForBytes(len);
    if (n >= uint64_t(end_ - bytesHead)) throwOutOfData();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytesHead + 1);
    out.assign(p, p + len);
    cur_ += total + n + 1;
}

void VantorU64JsonReader::readU64Array(std::vector<uint64_t>& out) {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    unsigned b = topByte(h);
    if (b == 0x80) {
        uint64_t n = h & kLow56;
        if (n >= remaining()) throwOutOfData();
        out.assign(cur_ + 1, cur_ + 1 + n);
        cur_ += n + 1;
        return;
    }
    if (b == 0xA0) {
        const uint64_t* head = cur_;
        VantorU64JsonArrayReader arr = openArray();
        std::vector<uint64_t> words;
        words.reserve(std::size_t(arr.count() < remaining() ? arr.count() : remaining()));
        try {
            while (!arr.atEnd()) words.push_back(readNumberU64());
        } catch (const VantorErrorTypeMismatch&) {
            arr.close();
            cur_ = head;
            throw;
        }
        out.swap(words);
        return;
    }
    if (b == 0xB0 || b == 0xCB) {
        const uint64_t* bytesHead;
        std::size_t total;
        if (b == 0xB0) {
            if (!isByteArrayObject(cur_, end_)) {
                if ((h & kLow56) > remaining()) throwOutOfData();
                throw VantorErrorTypeMismatch("Expected an array of uint64_t but got Object.");
            }
            bytesHead = cur_ + 4;
            total = 4;
        } else {
            bytesHead = cur_;
            total = 0;
        }
        uint64_t len = *bytesHead & kLow56;
        if (len % 8) throw VantorErrorTypeMismatch("Expecting array of uint64_t and got ByteArray with unaligned size.");
        uint64_t n = len / 8;
        if (n >= uint64_t(end_ - bytesHead)) throwOutOfData();
        out.assign(bytesHead + 1, bytesHead + 1 + n);
        cur_ += total + n + 1;
        return;
    }
    throw VantorErrorTypeMismatch("Expected an array of uint64_t but got " + kindNameAt(*this) + ".");
}

void VantorU64JsonReader::readValue(VantorValue& out) {
    switch (peekType()) {
    case VantorValue::Null:
        readNull();
        out.reset();
        break;
    case VantorValue::Boolean: out.setBool(readBool()); break;
    case VantorValue::NumberU64: out.setU64(readNumberU64()); break;
    case VantorValue::NumberS64: out.setS64(readNumberS64()); break;
    case VantorValue::NumberDouble: out.setDouble(readNumberDouble()); break;
    case VantorValue::String: {
        std::string s;
        readString(s);
        out.setString(s);
        break;
    }
    case VantorValue::ByteArray: {
        std::vector<uint8_t> bytes;
        readByteArray(bytes);
        out.setByteArray(bytes);
        break;
    }
    case VantorValue::U64Array: {
        std::vector<uint64_t> words;
        readU64Array(words);
        out.setU64Array(words);
        break;
    }
    default: {
        const uint64_t* start = cur_;
        skipValue();
        out.setU64JsonDataForObjectOrArray(start, std::size_t(cur_ - start));
        break;
    }
    }
}

const uint64_t* VantorU64JsonReader::openContainer(bool object) {
    if (atEnd()) throwOutOfData();
    uint64_t h = *cur_;
    if (topNibble(h) != (object ? 0xBu : 0xAu)) throw VantorErrorTypeMismatch(object ? "Expected object." : "Expected array.");
    if (remaining() < 2) throwOutOfData();
    uint64_t t = h & kLow60;
    if (t > remaining())
        throw VantorErrorU64JsonEncodingError(object ? "Object length exceeds data length." : "Array length exceeds data length.");
    if (t < 2) throw VantorErrorU64JsonEncodingError(object ? "Malformatted object." : "Malformatted array.");
    return cur_;
}

VantorU64JsonArrayReader VantorU64JsonReader::openArray() {
    const uint64_t* head = openContainer(false);
    return VantorU64JsonArrayReader(*this, head, *head & kLow60);
}

VantorU64JsonObjectReader VantorU64JsonReader::openObject() {
    const uint64_t* head = openContainer(true);
    return VantorU64JsonObjectReader(*this, head, *head & kLow60);
}

VantorU64JsonRequestReader VantorU64JsonReader::openRequest() {
    if (remaining() < 4) throwOutOfData();
    uint64_t h = *cur_;
    if (topByte(h) != 0xE0 && topByte(h) != 0xE1) throw VantorErrorTypeMismatch("Expected request.");
    if (((h >> 48) & 0xFF) != 0x20) throw VantorErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    uint64_t t = h & kLow48;
    if (t > remaining()) throw VantorErrorU64JsonEncodingError("Request length exceeds data length.");
    if (t <= 3) throw VantorErrorU64JsonEncodingError("Malformatted request.");
    ++cur_;
    return VantorU64JsonRequestReader(*this, cur_ - 1 + t);
}

VantorU64JsonRequestReader::VantorU64JsonRequestReader(VantorU64JsonReader& r, const uint64_t* messageEnd)
    : reader_(&r), outerEnd_(r.end_) {
    idPos_ = r.cur_;
    notification_ = topByte(r.cur_[-1]) == 0xE1;
    messageEnd_ = messageEnd < r.end_ ? messageEnd : r.end_;
    r.end_ = messageEnd_;
    try {
        if (r.remaining() < 2) VantorU64JsonReader::throwOutOfData();
        r.cur_ += 2;
        r.readString(method_);
        paramsPos_ = r.cur_;
        params_ = r.openObject();
    } catch (...) {
        r.end_ = outerEnd_;
        reader_ = nullptr;
        throw;
    }
}

VantorU64JsonResponseReader VantorU64JsonReader::openResponse() {
    if (remaining() < 5) throwOutOfData();
    uint64_t h = *cur_;
    if (topByte(h) != 0xE2) throw VantorErrorTypeMismatch("Expected response.");
    if (((h >> 48) & 0xFF) != 0x20) throw VantorErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    uint64_t t = h & kLow48;
    if (t > remaining()) throw VantorErrorU64JsonEncodingError("Response length exceeds data length.");
    if (t <= 4) throw VantorErrorU64JsonEncodingError("Malformatted response.");
    const uint64_t* head = cur_;
    cur_ = head + 1;
    return VantorU64JsonResponseReader(*this, head + 1, head + t);
}

// ---- objects ----

VantorU64JsonObjectReader& VantorU64JsonObjectReader::operator=(VantorU64JsonObjectReader&& o) noexcept {
    if (this != &o) {
        close();
        reader_ = o.reader_;
        count_ = o.count_;
        end_ = o.end_;
        start_ = o.start_;
        outerEnd_ = o.outerEnd_;
        o.reader_ = nullptr;
    }
    return *this;
}

namespace {
// Words of a number or short string from its head word alone; 0 for every other kind.
inline uint64_t scalarSize(uint64_t h) {
    unsigned n = topNibble(h);
    if (n <= 1 || n == 0xF) return 1;
    if (n <= 7) return (h & 0xFF) / 8 + 1;
    return 0;
}
}  // namespace

bool VantorU64JsonObjectReader::findMember(const VantorU64JsonKey& key) {
    VantorU64JsonReader& r = *reader_;
    r.cur_ = start_;
    while (r.cur_ < end_) {
        if (key.matches(r.cur_, end_)) {
            r.cur_ += key.wordCount();
            return true;
        }
        // Names and most values are numbers or short strings: step over them without the
        // general size rules, which also raise for what does not fit.
        for (int i = 0; i < 2; ++i) {
            uint64_t n = r.cur_ < end_ ? scalarSize(*r.cur_) : 0;
            if (n != 0 && n <= uint64_t(end_ - r.cur_))
                r.cur_ += n;
            else
                r.skipValue();
        }
    }
    return false;
}

bool VantorU64JsonObjectReader::readNextMember(std::string& name, VantorValue& value) {
    if (atEnd()) return false;
    VantorU64JsonReader& r = *reader_;
    r.readString(name, true);
    try {
        r.readValue(value);
    } catch (VantorErrorTypeMismatch& e) {
        e.addMemberContext(name);
        throw;
    }
    return true;
}

// ---- requests and responses ----

VantorU64JsonRequestReader::VantorU64JsonRequestReader(VantorU64JsonRequestReader&& o) noexcept
    : reader_(o.reader_),
      outerEnd_(o.outerEnd_),
      method_(std::move(o.method_)),
      params_(std::move(o.params_)),
      paramsPos_(o.paramsPos_),
      messageEnd_(o.messageEnd_),
      idPos_(o.idPos_),
      notification_(o.notification_) {
    o.reader_ = nullptr;
}

VantorU64JsonRequestReader::~VantorU64JsonRequestReader() {
    params_.close();
    if (reader_) {
        reader_->cur_ = messageEnd_;
        reader_->end_ = outerEnd_;
    }
}

uint64_t VantorU64JsonRequestReader::getRequestId() const {
    if (notification_) throw VantorInternalError("Tried to read request id from a notification");
    return *idPos_;
}

std::string VantorU64JsonRequestReader::paramsToText() const {
    if (!paramsPos_ || paramsPos_ >= messageEnd_) VantorU64JsonReader::throwOutOfData();
    uint64_t n = valueSizeFromHead(*paramsPos_);
    if (n == 0 || n > uint64_t(messageEnd_ - paramsPos_)) VantorU64JsonReader::throwOutOfData();
    std::string text = u64JsonToString(paramsPos_, std::size_t(n), Annotated);
    if (text.size() < 2) return std::string();
    return text.substr(1, text.size() - 2);
}

bool VantorU64JsonResponseReader::getError(int32_t& code, std::string& message) {
    if (!isError()) throw VantorInternalError("Tried to read error from a non-error response");
    code = errorCode();
    VantorU64JsonReader& r = *reader_;
    const uint64_t* outer = r.end_;
    r.cur_ = idPos_ + 3;
    r.end_ = messageEnd_;
    try {
        r.readString(message);
    } catch (...) {
        r.end_ = outer;
        throw;
    }
    r.end_ = outer;
    return r.cur_ < messageEnd_;
}

VantorU64JsonReader VantorU64JsonResponseReader::getErrorData() {
    if (!isError()) throw VantorInternalError("Tried to read error data from a non-error response");
    VantorU64JsonReader r(idPos_ + 3, messageEnd_);
    r.skipValue();
    VantorU64JsonReader v = r.valueReader();
    reader_->cur_ = r.cur_;
    return v;
}

VantorU64JsonReader VantorU64JsonResponseReader::getResult() {
    if (isError()) throw VantorInternalError("Tried to read result from an error response");
    VantorU64JsonReader r(idPos_ + 3, messageEnd_);
    VantorU64JsonReader v = r.valueReader();
    reader_->cur_ = r.cur_;
    return v;
}

}  // namespace r0main
}  // namespace vantor
