#include "framework/text/json_value.h"

#include <cmath>
#include <cstring>

namespace mn {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Integral doubles at or above 2^63 do not fit a signed conversion; split off 2^63 first.
uint64_t integralToU64(double ip) {
    if (ip >= kTwo63) return static_cast<uint64_t>(ip - kTwo63) + (uint64_t(1) << 63);
    return static_cast<uint64_t>(ip);
}

std::string widthName(bool isSigned, unsigned bytes) {
    return std::string(isSigned ? "" : "u") + "int" + std::to_string(8 * bytes);
}

// Levels of containers that copy and release take on the call stack; deeper ones wait on a
// list on the heap, so a value of any depth is walked in bounded stack.
constexpr unsigned kStackLevels = 64;

inline bool isContainer(JSONValue::Kind k) { return k == JSONValue::Object || k == JSONValue::Array; }

}  // namespace

struct JSONValueWalk {
    using Kind = JSONValue::Kind;
    using Payload = JSONValue::Payload;
    using Detached = std::pair<Kind, Payload>;
    using CopyJob = std::pair<JSONValue*, const JSONValue*>;

    // Frees a container detached from its value. Child containers are detached before the
    // container is deleted, so the standard destructors never recurse.
    static void destroy(Kind kind, Payload payload) noexcept {
        std::vector<Detached> pending;
        destroyLevel(kind, payload, 0, pending);
        while (!pending.empty()) {
            Detached d = pending.back();
            pending.pop_back();
            destroyLevel(d.first, d.second, 0, pending);
        }
    }

    static void destroyLevel(Kind kind, Payload payload, unsigned level, std::vector<Detached>& pending) noexcept {
        auto detach = [&](JSONValue& child) {
            if (!isContainer(child.kind_)) return;
            Detached d(child.kind_, child.u_);
            child.kind_ = JSONValue::Null;
            child.u_.bits = 0;
            if (level + 1 < kStackLevels) {
                destroyLevel(d.first, d.second, level + 1, pending);
                return;
            }
            try {
                pending.push_back(d);
            } catch (...) {
                // Out of memory for the list: carry on down the stack, as plain recursion would.
                destroyLevel(d.first, d.second, level + 1, pending);
            }
        };
        if (kind == JSONValue::Object) {
            for (auto& m : *payload.o) detach(m.second);
            delete payload.o;
        } else {
            for (JSONValue& e : *payload.a) detach(e);
            delete payload.a;
        }
    }

    // Makes dst (Null on entry) a deep copy of src. Every container is owned by the tree as soon
    // as it exists, so an allocation failure part-way leaves a tree that frees cleanly.
    static void copy(JSONValue& dst, const JSONValue& src) {
        std::vector<CopyJob> pending;
        copyLevel(dst, src, 0, pending);
        while (!pending.empty()) {
            CopyJob job = pending.back();
            pending.pop_back();
            copyLevel(*job.first, *job.second, 0, pending);
        }
    }

    static void copyLevel(JSONValue& dst, const JSONValue& src, unsigned level, std::vector<CopyJob>& pending) {
        auto child = [&](JSONValue& d, const JSONValue& s) {
            if (isContainer(s.kind_) && level + 1 >= kStackLevels)
                pending.emplace_back(&d, &s);
            else
                copyLevel(d, s, level + 1, pending);
        };
        switch (src.kind_) {
        case JSONValue::String:
            dst.u_.s = new std::string(*src.u_.s);
            dst.kind_ = JSONValue::String;
            break;
        case JSONValue::Object: {
            auto* members = new JSONValue::ObjectMap();
            dst.u_.o = members;
            dst.kind_ = JSONValue::Object;
            for (const auto& m : *src.u_.o) {
                auto it = members->emplace_hint(members->end(), m.first, JSONValue());
                child(it->second, m.second);
            }
            break;
        }
        case JSONValue::Array: {
            auto* elements = new JSONValue::ArrayVector(src.u_.a->size());
            dst.u_.a = elements;
            dst.kind_ = JSONValue::Array;
            for (size_t i = 0; i < elements->size(); ++i) child((*elements)[i], (*src.u_.a)[i]);
            break;
        }
        default:
            dst.u_ = src.u_;
            dst.kind_ = src.kind_;
            break;
        }
    }

    // Depth first, in key and index order, stopping at the first difference; a pair of
    // scalars may raise as the single-value comparison does.
    static bool equal(const JSONValue& left, const JSONValue& right) {
        struct Frame {
            bool object;
            JSONValue::ObjectMap::const_iterator a, b, end;
            JSONValue::ArrayVector::const_iterator ea, eb, eend;
        };
        std::vector<Frame> open;
        const JSONValue* a = &left;
        const JSONValue* b = &right;
        for (;;) {
            if (b->kind_ == JSONValue::Object) {
                if (a->kind_ != JSONValue::Object || a->u_.o->size() != b->u_.o->size()) return false;
                open.push_back({true, a->u_.o->begin(), b->u_.o->begin(), a->u_.o->end(), {}, {}, {}});
            } else if (b->kind_ == JSONValue::Array) {
                if (a->kind_ != JSONValue::Array || a->u_.a->size() != b->u_.a->size()) return false;
                open.push_back({false, {}, {}, {}, a->u_.a->begin(), b->u_.a->begin(), a->u_.a->end()});
            } else if (!a->scalarEquals(*b)) {
                return false;
            }
            // The next pair to compare, closing finished containers.
            for (;;) {
                if (open.empty()) return true;
                Frame& f = open.back();
                if (f.object) {
                    if (f.a == f.end) {
                        open.pop_back();
                        continue;
                    }
                    if (f.a->first != f.b->first) return false;
                    a = &(f.a++)->second;
                    b = &(f.b++)->second;
                } else {
                    if (f.ea == f.eend) {
                        open.pop_back();
                        continue;
                    }
                    a = &*f.ea++;
                    b = &*f.eb++;
                }
                break;
            }
        }
    }
};

JSONValue::WrongType::WrongType(int32_t expected_, int32_t actual_)
    : SerializationException(std::string("tried to access value of type ") + typeName(actual_) + " as " +
                             typeName(expected_)),
      expected(expected_),
      actual(actual_) {}

JSONValue::OutOfRange::OutOfRange(const std::string& key)
    : SerializationException("JSON object has no key \"" + key + "\"") {}

JSONValue::OutOfRange::OutOfRange(uint64_t index, uint64_t size)
    : SerializationException("JSON array index out of range (index " + std::to_string(index) +
                             " but array size " + std::to_string(size) + ")") {}

JSONValue::Overflow::Overflow(uint64_t value, bool isSigned, unsigned bytes)
    : SerializationException("Value " + std::to_string(value) + " is too large for " + widthName(isSigned, bytes)) {}

JSONValue::Underflow::Underflow(int64_t value, bool isSigned, unsigned bytes)
    : SerializationException("Value " + std::to_string(value) + " is too small for " + widthName(isSigned, bytes)) {}

JSONValue::JSONValue(const std::string& s) : kind_(String) { u_.s = new std::string(s); }
JSONValue::JSONValue(std::string&& s) : kind_(String) { u_.s = new std::string(std::move(s)); }
JSONValue::JSONValue(const char* s) : kind_(String) { u_.s = new std::string(s ? s : ""); }

JSONValue::JSONValue(int64_t v) noexcept {
    if (v < 0) {
        kind_ = Negative;
        u_.i = v;
    } else {
        kind_ = Unsigned;
        u_.u = static_cast<uint64_t>(v);
    }
}

JSONValue::JSONValue(double d) noexcept {
    double ip = 0;
    double frac = std::isfinite(d) ? std::modf(d, &ip) : 1.0;
    if (frac == 0.0 && ip >= 0 && ip < kTwo64) {
        kind_ = Unsigned;
        u_.u = integralToU64(ip);
    } else if (frac == 0.0 && ip >= -kTwo63 && ip < 0) {
        kind_ = Negative;
        u_.i = static_cast<int64_t>(ip);
    } else {
        kind_ = Float;
        u_.d = d;
    }
}

JSONValue::JSONValue(const ObjectMap& members) : kind_(Object) { u_.o = new ObjectMap(members); }
JSONValue::JSONValue(ObjectMap&& members) : kind_(Object) { u_.o = new ObjectMap(std::move(members)); }

JSONValue::JSONValue(const JSONValue& other) : kind_(Null) {
    u_.bits = 0;
    // Built aside: a constructor that throws never runs its destructor.
    JSONValue copy;
    JSONValueWalk::copy(copy, other);
    *this = std::move(copy);
}

void JSONValue::release() noexcept {
    Kind k = kind_;
    Payload p = u_;
    kind_ = Null;
    u_.bits = 0;
    if (k == String)
        delete p.s;
    else if (isContainer(k))
        JSONValueWalk::destroy(k, p);
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this != &other) {
        // Copy first: other may live inside this value.
        JSONValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this != &other) {
        // Detach first: other may be owned by this value's contents.
        Kind k = other.kind_;
        Payload p = other.u_;
        other.kind_ = Null;
        other.u_.bits = 0;
        release();
        kind_ = k;
        u_ = p;
    }
    return *this;
}

JSONValue JSONValue::makeObject() { return JSONValue(ObjectMap()); }

JSONValue JSONValue::makeArray(size_t count) {
    JSONValue v;
    v.u_.a = new ArrayVector(count);
    v.kind_ = Array;
    return v;
}

const char* JSONValue::typeName(int32_t kind) {
    switch (kind) {
    case String: return "string";
    case Unsigned:
    case Negative: return "integer";
    case Float: return "floating point";
    case Object: return "object";
    case Array: return "array";
    case True: return "true";
    case False: return "false";
    case Null: return "null";
    default: return "invalid";
    }
}

void JSONValue::check(Kind expected) const {
    if (kind_ != expected) throw WrongType(expected, kind_);
}

void JSONValue::checkInteger() const {
    if (kind_ != Unsigned && kind_ != Negative) throw WrongType(Unsigned, kind_);
}

bool JSONValue::isUnsigned() const {
    checkInteger();
    return kind_ == Unsigned;
}

int64_t JSONValue::signedIn(int64_t lo, int64_t hi, unsigned bytes) const {
    checkInteger();
    if (kind_ == Unsigned) {
        if (u_.u > static_cast<uint64_t>(hi)) throw Overflow(u_.u, true, bytes);
        return static_cast<int64_t>(u_.u);
    }
    if (u_.i < lo) throw Underflow(u_.i, true, bytes);
    return u_.i;
}

uint64_t JSONValue::unsignedUpTo(uint64_t hi, unsigned bytes) const {
    checkInteger();
    if (kind_ == Negative) throw Underflow(u_.i, false, bytes);
    if (u_.u > hi) throw Overflow(u_.u, false, bytes);
    return u_.u;
}

int8_t JSONValue::asI8() const { return static_cast<int8_t>(signedIn(INT8_MIN, INT8_MAX, 1)); }
int16_t JSONValue::asI16() const { return static_cast<int16_t>(signedIn(INT16_MIN, INT16_MAX, 2)); }
int32_t JSONValue::asI32() const { return static_cast<int32_t>(signedIn(INT32_MIN, INT32_MAX, 4)); }
int64_t JSONValue::asI64() const { return signedIn(INT64_MIN, INT64_MAX, 8); }
uint8_t JSONValue::asU8() const { return static_cast<uint8_t>(unsignedUpTo(UINT8_MAX, 1)); }
uint16_t JSONValue::asU16() const { return static_cast<uint16_t>(unsignedUpTo(UINT16_MAX, 2)); }
uint32_t JSONValue::asU32() const { return static_cast<uint32_t>(unsignedUpTo(UINT32_MAX, 4)); }
uint64_t JSONValue::asU64() const { return unsignedUpTo(UINT64_MAX, 8); }

double JSONValue::asDouble() const {
    if (kind_ == Float) return u_.d;
    if (kind_ == Unsigned) {
        double d = static_cast<double>(u_.u);
        if (d < kTwo64 && integralToU64(d) == u_.u) return d;
    } else if (kind_ == Negative) {
        double d = static_cast<double>(u_.i);
        if (d >= -kTwo63 && static_cast<int64_t>(d) == u_.i) return d;
    }
    throw WrongType(Float, kind_);
}

bool JSONValue::asBool() const {
    if (kind_ == True) return true;
    if (kind_ == False) return false;
    throw WrongType(True, kind_);
}

const std::string& JSONValue::asString() const {
    check(String);
    return *u_.s;
}

std::string& JSONValue::asString() {
    check(String);
    return *u_.s;
}

const JSONValue& JSONValue::at(const std::string& key) const {
    check(Object);
    auto it = u_.o->find(key);
    if (it == u_.o->end()) throw OutOfRange(key);
    return it->second;
}

JSONValue& JSONValue::at(const std::string& key) {
    return const_cast<JSONValue&>(static_cast<const JSONValue*>(this)->at(key));
}

JSONValue& JSONValue::operator[](const std::string& key) {
    check(Object);
    return (*u_.o)[key];
}

JSONValue& JSONValue::operator[](const char* key) { return (*this)[std::string(key)]; }

bool JSONValue::hasKey(const std::string& key) const {
    check(Object);
    return u_.o->count(key) != 0;
}

bool JSONValue::hasKey(const char* key) const { return hasKey(std::string(key)); }

std::pair<JSONValue::ObjectMap::iterator, bool> JSONValue::insert(const std::string& key, const JSONValue& value) {
    check(Object);
    auto it = u_.o->find(key);
    if (it != u_.o->end()) return {it, false};
    return u_.o->emplace(key, value);
}

JSONValue::ObjectMap::const_iterator JSONValue::objectBegin() const { return asObject().begin(); }
JSONValue::ObjectMap::const_iterator JSONValue::objectEnd() const { return asObject().end(); }
JSONValue::ObjectMap::iterator JSONValue::objectBegin() { return asObject().begin(); }
JSONValue::ObjectMap::iterator JSONValue::objectEnd() { return asObject().end(); }
size_t JSONValue::objectSize() const { return asObject().size(); }

const JSONValue::ObjectMap& JSONValue::asObject() const {
    check(Object);
    return *u_.o;
}

JSONValue::ObjectMap& JSONValue::asObject() {
    check(Object);
    return *u_.o;
}

const JSONValue& JSONValue::at(size_t index) const {
    check(Array);
    if (index >= u_.a->size()) throw OutOfRange(index, u_.a->size());
    return (*u_.a)[index];
}

JSONValue& JSONValue::at(size_t index) {
    return const_cast<JSONValue&>(static_cast<const JSONValue*>(this)->at(index));
}

void JSONValue::append(const JSONValue& value) {
    check(Array);
    u_.a->push_back(value);
}

void JSONValue::append(JSONValue&& value) {
    check(Array);
    u_.a->push_back(std::move(value));
}

JSONValue::ArrayVector::const_iterator JSONValue::arrayBegin() const { return asArray().begin(); }
JSONValue::ArrayVector::const_iterator JSONValue::arrayEnd() const { return asArray().end(); }
JSONValue::ArrayVector::iterator JSONValue::arrayBegin() { return asArray().begin(); }
JSONValue::ArrayVector::iterator JSONValue::arrayEnd() { return asArray().end(); }
size_t JSONValue::arraySize() const { return asArray().size(); }

const JSONValue::ArrayVector& JSONValue::asArray() const {
    check(Array);
    return *u_.a;
}

JSONValue::ArrayVector& JSONValue::asArray() {
    check(Array);
    return *u_.a;
}

bool JSONValue::operator==(const JSONValue& other) const { return JSONValueWalk::equal(*this, other); }

// Both sides are compared by other's kind; containers are JSONValueWalk::equal's.
bool JSONValue::scalarEquals(const JSONValue& other) const {
    switch (other.kind_) {
    case String:
        check(String);
        return *u_.s == *other.u_.s;
    case Unsigned:
    case Negative:
        checkInteger();
        if (kind_ != other.kind_) return false;
        return kind_ == Unsigned ? u_.u == other.u_.u : u_.i == other.u_.i;
    case Float:
        return *this == other.u_.d;
    default:
        return kind_ == other.kind_;
    }
}

bool JSONValue::operator==(double d) const {
    if (kind_ == Float) return u_.d == d;
    if (kind_ != Unsigned && kind_ != Negative) return false;
    double ip = 0;
    if (!std::isfinite(d) || std::modf(d, &ip) != 0.0) return false;
    // The range-checking readers raise Underflow/Overflow for mixed signs.
    if (ip >= 0 && ip < kTwo64) return asU64() == integralToU64(ip);
    if (ip >= -kTwo63 && ip < 0) return asI64() == static_cast<int64_t>(ip);
    return false;
}

bool JSONValue::operator==(const char* s) const {
    return kind_ == String && s != nullptr && std::strcmp(u_.s->c_str(), s) == 0 && u_.s->size() == std::strlen(s);
}

bool JSONValue::operator==(int64_t v) const {
    if (kind_ == Negative) return u_.i == v;
    if (kind_ == Unsigned) return u_.u <= static_cast<uint64_t>(INT64_MAX) && static_cast<int64_t>(u_.u) == v;
    return false;
}

bool JSONValue::operator==(uint64_t v) const { return kind_ == Unsigned && u_.u == v; }

}  // namespace mn
