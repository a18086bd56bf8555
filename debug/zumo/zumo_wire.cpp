#include "debug/zumo/zumo_wire.h"

#include <algorithm>
#include <cstring>

namespace rezoza {

const uint8_t* WireIn::take(size_t n)
{
    if (failed_ || n > remaining()) {
        fail();
        return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    return at;
}

bool WireIn::copy(void* to, size_t n)
{
    const uint8_t* from = take(n);
    if (!from)
        return false;
    if (n)
        std::memcpy(to, from, n);
    return true;
}

const char* WireIn::zeroTerminated(size_t max, size_t* length)
{
    if (failed_)
        return nullptr;
    const size_t window = std::min(max, remaining());
    const void* zero = window ? std::memchr(p_, 0, window) : nullptr;
    if (!zero) {
        fail();
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(p_);
    *length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p_);
    p_ += *length + 1;
    return text;
}

WireOut::WireOut(size_t reserve, bool wrapperRoom) : front_(wrapperRoom ? kZumoWrapperRoom : 0)
{
    buffer_.reserve(reserve + front_);
    buffer_.resize(front_);
}

uint8_t* WireOut::grow(size_t n)
{
    const size_t at = buffer_.size();
    buffer_.resize(at + n);
    return buffer_.data() + at;
}

void WireOut::patchU32(size_t offset, uint32_t value)
{
    uint8_t* p = data() + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

const char** ZumoSymbolStore::keep(std::vector<std::string>&& names)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Map nodes never move, so the texts of the key stay where the table points.
    auto kept = tables_.emplace(std::move(names), std::vector<const char*>());
    std::vector<const char*>& table = kept.first->second;
    if (kept.second)
        for (const std::string& n : kept.first->first)
            table.push_back(n.c_str());
    return table.data();
}

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool ParsePacketHeader(const uint8_t* packet, size_t size, uint32_t peerVersion, ZumoPacketHeader* h)
{
    *h = ZumoPacketHeader();
    if (size < 8)
        return false;
    h->kind = le32(packet);
    size_t at = 4;
    if (h->kind == ZUMO_PACKET_SEQUENCED && peerVersion > 0x70000) {
        if (size < 16)
            return false;
        h->sequenced = true;
        h->sequence = le32(packet + 4);
        h->kind = le32(packet + 8);
        at = 12;
    }
    h->type = le32(packet + at);
    h->size = at + 4;
    return true;
}

} // namespace rezoza

using namespace rezoza;

// ---------------------------------------------------------------- primitives

ZumoWire::ZumoWire()
{
    BuildCallTypeNames();
}

ZumoWire::~ZumoWire()
{
    delete callTypeNames_;
    delete callbackTypeNames_;
}

void ZumoWire::SetVersion(uint32_t version)
{
    version_.store(version, std::memory_order_relaxed);
}

bool ZumoWire::ReadU8(WireIn& in, uint8_t& v)
{
    const uint8_t* p = in.take(1);
    v = p ? p[0] : 0;
    return p != nullptr;
}

bool ZumoWire::ReadU16(WireIn& in, uint16_t& v)
{
    const uint8_t* p = in.take(2);
    v = p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
    return p != nullptr;
}

bool ZumoWire::ReadU32(WireIn& in, uint32_t& v)
{
    const uint8_t* p = in.take(4);
    v = p ? le32(p) : 0;
    return p != nullptr;
}

bool ZumoWire::ReadU64(WireIn& in, uint64_t& v)
{
    const uint8_t* p = in.take(8);
    v = p ? uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32 : 0;
    return p != nullptr;
}

bool ZumoWire::ReadBool(WireIn& in, uint8_t& v)
{
    uint8_t b;
    const bool ok = ReadU8(in, b);
    v = b ? 1 : 0;
    return ok;
}

bool ZumoWire::ReadAddressValue(WireIn& in, uint64_t& v) const
{
    if (AddressSize() == 8)
        return ReadU64(in, v);
    uint32_t low;
    const bool ok = ReadU32(in, low);
    v = low;
    return ok;
}

bool ZumoWire::ReadText(WireIn& in, char* to, size_t capacity)
{
    size_t n = 0;
    const char* text = in.zeroTerminated(capacity, &n);
    if (!text) {
        if (capacity)
            to[0] = 0;
        return false;
    }
    std::memcpy(to, text, n + 1);
    return true;
}

bool ZumoWire::ReadLimitedText(WireIn& in, char* to, size_t limit)
{
    size_t n = 0;
    const char* text = in.zeroTerminated(in.remaining(), &n);
    if (!text) {
        to[0] = 0;
        return false;
    }
    n = std::min(n, limit);
    std::memcpy(to, text, n);
    to[n] = 0;
    return true;
}

bool ZumoWire::ReadLimitedText(WireIn& in, std::string& to, size_t limit)
{
    size_t n = 0;
    const char* text = in.zeroTerminated(in.remaining(), &n);
    to.assign(text ? text : "", text ? std::min(n, limit) : 0);
    return text != nullptr;
}

bool ZumoWire::ReadCountedString(WireIn& in, std::string& to)
{
    uint32_t n = 0;
    to.clear();
    if (!ReadU32(in, n))
        return false;
    if (n == 0 || n > in.remaining()) {
        in.fail();
        return false;
    }
    const uint8_t* p = in.take(n);
    if (p[n - 1] != 0) {
        in.fail();
        return false;
    }
    to.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n - 1));
    return true;
}

bool ZumoWire::ReadBytes(WireIn& in, void* to, size_t n)
{
    return in.copy(to, n);
}

bool ZumoWire::ReadU32FromV6(WireIn& in, uint32_t& v) const
{
    v = 0;
    return GetVersion() >= 0x60000 ? ReadU32(in, v) : in.ok();
}

bool ZumoWire::ReadU32FromV7(WireIn& in, uint32_t& v) const
{
    v = 0;
    return GetVersion() >= 0x70000 ? ReadU32(in, v) : in.ok();
}

bool ZumoWire::Read(WireIn& in, bool& v) const
{
    uint8_t b = 0;
    ReadU8(in, b);
    v = b != 0;
    return in.ok();
}

bool ZumoWire::Read(WireIn& in, int8_t& v) const
{
    uint8_t b = 0;
    ReadU8(in, b);
    v = static_cast<int8_t>(b);
    return in.ok();
}

void ZumoWire::WriteU8(WireOut& out, uint8_t v)
{
    *out.grow(1) = v;
}

void ZumoWire::WriteU16(WireOut& out, uint16_t v)
{
    uint8_t* p = out.grow(2);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void ZumoWire::WriteU32(WireOut& out, uint32_t v)
{
    uint8_t* p = out.grow(4);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void ZumoWire::WriteU64(WireOut& out, uint64_t v)
{
    uint8_t* p = out.grow(8);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void ZumoWire::WriteAddressValue(WireOut& out, uint64_t v) const
{
    if (AddressSize() == 8)
        WriteU64(out, v);
    else
        WriteU32(out, static_cast<uint32_t>(v));
}

void ZumoWire::WriteLimitedText(WireOut& out, const char* text, size_t capacity)
{
    const size_t n = text && capacity ? strnlen(text, capacity - 1) : 0;
    uint8_t* p = out.grow(n + 1);
    if (n)
        std::memcpy(p, text, n);
    p[n] = 0;
}

void ZumoWire::WriteCountedString(WireOut& out, const char* text)
{
    const size_t n = text ? std::strlen(text) : 0;
    WriteU32(out, static_cast<uint32_t>(n + 1));
    uint8_t* p = out.grow(n + 1);
    if (n)
        std::memcpy(p, text, n);
    p[n] = 0;
}

void ZumoWire::WriteCountedString(WireOut& out, const std::string& text)
{
    WriteCountedString(out, text.c_str());
}

void ZumoWire::WriteBytes(WireOut& out, const void* bytes, size_t n)
{
    if (n)
        out.put(bytes, n);
}

void ZumoWire::WriteU32FromV6(WireOut& out, uint32_t v) const
{
    if (GetVersion() >= 0x60000)
        WriteU32(out, v);
}

// ---------------------------------------------------------------- records
//
// Each record's fields are listed once, in a template over the direction: the reader and the
// writer below offer the same operations, so an encoding cannot differ between the two.

namespace {

struct RecordReader
{
    ZumoWire& w;
    WireIn& in;
    uint32_t v() const { return w.GetVersion(); }
    size_t nameLimit() const { return w.NameLimit(); }
    void u8(uint8_t& x) { ZumoWire::ReadU8(in, x); }
    void u16(uint16_t& x) { ZumoWire::ReadU16(in, x); }
    void u32(uint32_t& x) { ZumoWire::ReadU32(in, x); }
    void i32(int32_t& x)
    {
        uint32_t t;
        ZumoWire::ReadU32(in, t);
        x = static_cast<int32_t>(t);
    }
    void u64(uint64_t& x) { ZumoWire::ReadU64(in, x); }
    void boolean(uint8_t& x) { ZumoWire::ReadBool(in, x); }
    void addr(uint64_t& x) { w.ReadAddressValue(in, x); }
    void addr(int64_t& x)
    {
        uint64_t t;
        w.ReadAddressValue(in, t);
        x = static_cast<int64_t>(t);
    }
    // capacity is at most the field's size.
    void text(char* field, size_t capacity) { ZumoWire::ReadText(in, field, capacity); }
    void raw(void* field, size_t n) { ZumoWire::ReadBytes(in, field, n); }
    void filler(size_t n) { in.take(n); }
    void byteOfU32(uint32_t& x)
    {
        uint8_t b;
        ZumoWire::ReadU8(in, b);
        x = b;
    }
    // A raw text field must end within itself.
    void terminate(char* field, size_t size) { field[size - 1] = 0; }
};

struct RecordWriter
{
    const ZumoWire& w;
    WireOut& out;
    uint32_t v() const { return w.GetVersion(); }
    size_t nameLimit() const { return w.NameLimit(); }
    void u8(const uint8_t& x) { ZumoWire::WriteU8(out, x); }
    void u16(const uint16_t& x) { ZumoWire::WriteU16(out, x); }
    void u32(const uint32_t& x) { ZumoWire::WriteU32(out, x); }
    void i32(const int32_t& x) { ZumoWire::WriteU32(out, static_cast<uint32_t>(x)); }
    void u64(const uint64_t& x) { ZumoWire::WriteU64(out, x); }
    void boolean(const uint8_t& x) { ZumoWire::WriteU8(out, x); }
    void addr(const uint64_t& x) { w.WriteAddressValue(out, x); }
    void addr(const int64_t& x) { w.WriteAddressValue(out, static_cast<uint64_t>(x)); }
    void text(const char* field, size_t capacity) { ZumoWire::WriteLimitedText(out, field, capacity); }
    void raw(const void* field, size_t n) { ZumoWire::WriteBytes(out, field, n); }
    void filler(size_t n) { std::memset(out.grow(n), 0xFF, n); }
    void byteOfU32(const uint32_t& x) { ZumoWire::WriteU8(out, static_cast<uint8_t>(x)); }
    void terminate(const char*, size_t) {}
};

// Name texts are cut to the codec's limit, never beyond the field.
template <class IO, class F> void nameText(IO& io, F& field)
{
    io.text(field, std::min(io.nameLimit(), sizeof field));
}

template <class IO, class L> void ioLocation(IO& io, L& r)
{
    io.u32(r.spaceId);
    io.addr(r.addr);
}

template <class IO, class A> void ioAddress(IO& io, A& r)
{
    io.u32(r.overlay);
    ioLocation(io, r.location);
}

template <class IO, class C> void ioBptCondition(IO& io, C& c)
{
    io.u32(c.conditionOperator);
    io.addr(c.comparisonValue);
    io.u32(c.threadID);
    io.u32(c.ignoreCount);
    if (io.v() >= 0x70000)
        io.u32(c.bitwidth);
}

template <class IO, class B> void ioBptRequest(IO& io, B& r)
{
    ioAddress(io, r.address);
    if (io.v() < 0x60000) {
        io.u32(r.enabled);
        io.raw(r.conditions, 256);
        io.terminate(r.conditions, sizeof r.conditions);
        if (io.v() > 0x20000) {
            io.u32(r.type);
            io.u32(r.regNumber);
            io.u32(r.temporary);
        }
        return;
    }
    io.addr(r.sizeOfAddressRange);
    io.u32(r.enabled);
    io.raw(r.conditions, sizeof r.conditions);
    io.terminate(r.conditions, sizeof r.conditions);
    io.boolean(r.useFormalCondition);
    ioBptCondition(io, r.formalCondition);
    io.u32(r.type);
    io.u32(r.regNumber);
    io.u32(r.temporary);
    io.u8(r.triggerType);
    io.u32(r.continueExecution);
}

template <class IO, class B> void ioBptDescription(IO& io, B& r)
{
    io.u32(r.bptNumber);
    ioBptRequest(io, r.bptInfo);
}

template <class IO, class C> void ioCacheInfo(IO& io, C& r)
{
    if (io.v() == 0x20000)
        return;
    io.u16(r.cacheLineSize);
    io.u16(r.cacheTagBits);
    io.u16(r.associativity);
    io.boolean(r.writeThrough);
}

template <class IO, class E> void ioException(IO& io, E& r)
{
    io.u32(r.number);
    nameText(io, r.name);
    ioLocation(io, r.vector);
}

template <class IO, class M> void ioNumberedName(IO& io, M& r)
{
    io.u32(r.number);
    nameText(io, r.name);
}

template <class IO, class F> void ioFactoryError(IO& io, F& r)
{
    if (io.v() < 0x60000)
        return;
    io.i32(r.errorCode);
    io.u32(r.erroneousParameterId);
    io.text(r.message, sizeof r.message);
    io.i32(r.severity);
}

template <class IO, class B> void ioMemBlockInfo(IO& io, B& r)
{
    nameText(io, r.name);
    io.text(r.description, sizeof r.description);
    io.u16(r.id);
    io.u16(r.parentID);
    io.addr(r.startAddr);
    io.addr(r.endAddr);
    io.u32(r.cyclesToAccess);
    io.u32(r.readWrite);
    if (io.v() >= 0x60000) {
        for (auto& m : r.supportedMultiplesOfMAU)
            io.u32(m);
        io.u8(r.endianness);
        io.u8(r.invariance);
    }
}

template <class IO, class S> void ioMemSpaceInfo(IO& io, S& r)
{
    nameText(io, r.name);
    io.text(r.description, sizeof r.description);
    io.u32(r.memSpaceId);
    io.u32(r.bitsPerMau);
    io.addr(r.maxAddress);
    io.u32(r.nrMemBlocks);
    io.u32(r.isProgramMemory);
    if (io.v() > 0x20000) {
        io.u64(r.minAddress);
        io.u32(r.isVirtualMemory);
        if (io.v() <= 0x30000)
            io.byteOfU32(r.isCache);
        else
            io.u32(r.isCache);
    }
    if (io.v() >= 0x60000) {
        io.u8(r.endianness);
        io.u8(r.invariance);
    }
    if (io.v() >= 0x70000) {
        io.i32(r.dwarfMemSpaceId);
        io.u32(r.canonicalMemoryNumber);
    }
}

template <class IO, class P> void ioParameterInfo(IO& io, P& r)
{
    if (io.v() < 0x60000)
        return;
    io.u32(r.id);
    nameText(io, r.name);
    io.u32(r.dataType);
    io.text(r.description, sizeof r.description);
    io.u32(r.isRunTime);
    io.addr(r.minValue);
    io.addr(r.maxValue);
    io.addr(r.defaultValue);
    io.text(r.defaultString, sizeof r.defaultString);
}

template <class IO, class P> void ioParameterValue(IO& io, P& r)
{
    if (io.v() < 0x60000)
        return;
    io.u32(r.parameterID);
    io.u32(r.dataType);
    io.addr(r.intValue);
    io.text(r.stringValue, sizeof r.stringValue);
}

template <class IO, class P> void ioPipeStage(IO& io, P& r)
{
    if (io.v() < 0x60000) {
        nameText(io, r.name);
        io.u32(r.reserved);
        return;
    }
    io.u32(r.id);
    nameText(io, r.name);
    io.u32(r.reserved);
    io.u32(r.contentInfoRegisterId);
}

template <class IO, class P> void ioPipeStageField(IO& io, P& r)
{
    if (io.v() < 0x60000)
        return;
    io.u32(r.pipeStageId);
    io.u32(r.registerId);
}

template <class IO, class G> void ioRegGroup(IO& io, G& r)
{
    io.u32(r.groupID);
    io.text(r.description, sizeof r.description);
    io.u32(r.numRegsInGroup);
    if (io.v() > 0x20000) {
        nameText(io, r.name);
        io.boolean(r.isPseudoRegister);
    }
}

// The part of a register description around its symbol list.
template <class IO, class R> void ioRegInfoHead(IO& io, R& r)
{
    nameText(io, r.name);
    io.text(r.description, sizeof r.description);
    io.u32(r.regNumber);
    io.u32(r.bitsWide);
    io.u32(r.hasSideEffects);
    io.u32(r.details.type);
    if (r.details.type == ZUMO_REGTYPE_Compound)
        io.u32(r.details.count);
    if (io.v() > 0x20000)
        io.u32(r.display);
}

template <class IO, class R> void ioRegInfoTail(IO& io, R& r)
{
    if (io.v() > 0x20000 && r.display == ZUMO_REGTYPE_FLOAT && io.v() >= 0x60000)
        nameText(io, r.fpFormat);
    if (io.v() >= 0x60000) {
        io.u32(r.lsbOffset);
        io.i32(r.dwarfIndex);
        io.boolean(r.isProfiled);
        io.boolean(r.isPipeStageField);
        io.u32(r.threadID);
        io.u32(r.attribute);
    }
    if (io.v() >= 0x70000)
        io.u32(r.canonicalRegisterNumber);
}

template <class IO, class R> void ioReg(IO& io, R& r)
{
    io.u32(r.regNumber);
    io.raw(r.bytes, sizeof r.bytes);
    if (io.v() >= 0x60000)
        io.u16(r.offset128);
    if (io.v() > 0x20000)
        io.boolean(r.isUndefined);
    if (io.v() >= 0x60000)
        io.u32(r.attribute);
}

template <class IO, class F> void ioTargetFeatures(IO& io, F& r)
{
    nameText(io, r.targetName);
    nameText(io, r.targetVersion);
    io.u32(r.nrBreakpointsAvailable);
    io.u8(r.fOverlaySupportAvailable);
    io.u8(r.fProfilingAvailable);
    if (io.v() == 0x20000 || io.v() == 0x30000)
        io.filler(32);
    io.u32(r.nrResetLevels);
    io.u32(r.nrExecModes);
    io.u32(r.nrExceptions);
    io.u32(r.nrMemSpaces);
    io.u32(r.nrRegisterGroups);
    io.u32(r.nrPipeStages);
    io.u32(r.nPCRegNum);
    if (io.v() < 0x60000)
        return;
    io.u16(r.handledBreakpoints);
    io.u32(r.nrOfHWThreads);
    if (io.v() < 0x70000)
        return;
    io.boolean(r.nExtendedTargetFeaturesRegNumValid);
    io.u32(r.nExtendedTargetFeaturesRegNum);
    io.text(r.canonicalRegisterDescription, sizeof r.canonicalRegisterDescription);
    io.text(r.canonicalMemoryDescription, sizeof r.canonicalMemoryDescription);
    io.u8(r.canCompleteMultipleInstructionsPerCycle);
}

template <class IO, class T> void ioTargetInfo(IO& io, T& r)
{
    io.u32(r.id);
    nameText(io, r.targetName);
    nameText(io, r.instanceName);
    io.text(r.version, sizeof r.version);
    io.text(r.description, sizeof r.description);
    nameText(io, r.componentType);
    io.u32(r.numberOfParameters);
    io.boolean(r.executesSoftware);
    io.u32(r.isHardwareModel);
    nameText(io, r.systemName);
    io.u32(r.systemID);
    io.text(r.systemDescription, sizeof r.systemDescription);
    if (io.v() >= 0x70000)
        io.boolean(r.canRunInBackground);
}

template <class IO, class S> void ioProfileSetup(IO& io, S& r)
{
    io.u32(r.selector);
    io.u32(r.kind);
    io.u32(r.flags);
    io.addr(r.startAddress);
    io.addr(r.endAddress);
}

template <class IO, class A> void ioProfileRegAccess(IO& io, A& r)
{
    if (io.v() < 0x60000)
        return;
    io.u32(r.regNumber);
    io.addr(r.reads);
    io.addr(r.writes);
}

template <class IO, class A> void ioProfileMemAccess(IO& io, A& r)
{
    if (io.v() < 0x60000)
        return;
    io.u64(r.address);
    io.addr(r.reads);
    io.addr(r.writes);
}

template <class IO, class E> void ioProfileExecution(IO& io, E& r)
{
    io.u32(r.count);
    io.u32(r.value);
}

template <class IO, class R> void ioProfileInstructionResult(IO& io, R& r)
{
    if (io.v() < 0x60000)
        return;
    io.u32(r.id);
    io.text(r.name, sizeof r.name);
    io.text(r.description, sizeof r.description);
    io.addr(r.frequency);
}

template <class IO, class T> void ioProfileTraceEntry(IO& io, T& r)
{
    io.u32(r.kind);
    if (r.kind == 0) {
        io.u32(r.value);
        io.addr(r.address);
    } else if (r.kind == 1) {
        io.u32(r.value);
    }
}

template <class T> bool readRecord(ZumoWire& w, WireIn& in, T& r, void (*fields)(RecordReader&, T&))
{
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    RecordReader io{w, in};
    fields(io, r);
    return in.ok();
}

template <class T> void writeRecord(const ZumoWire& w, WireOut& out, const T& r,
                                    void (*fields)(RecordWriter&, const T&))
{
    RecordWriter io{w, out};
    fields(io, r);
}

} // namespace

#define ZUMO_WIRE_RECORD(Name, Type, fn)                                                                          \
    bool ZumoWire::Read##Name(WireIn& in, Type& r) const                                                         \
    {                                                                                                            \
        return readRecord<Type>(const_cast<ZumoWire&>(*this), in, r, &fn<RecordReader, Type>);                   \
    }                                                                                                            \
    void ZumoWire::Write##Name(WireOut& out, const Type& r) const                                                \
    {                                                                                                            \
        writeRecord<Type>(*this, out, r, &fn<RecordWriter, const Type>);                                         \
    }

ZUMO_WIRE_RECORD(Location, ZumoLocation_t, ioLocation)
ZUMO_WIRE_RECORD(Address, ZumoAddress_t, ioAddress)
ZUMO_WIRE_RECORD(BptRequest, ZumoBptRequest_t, ioBptRequest)
ZUMO_WIRE_RECORD(BptDescription, ZumoBptDescription_t, ioBptDescription)
ZUMO_WIRE_RECORD(CacheInfo, ZumoCacheInfo_t, ioCacheInfo)
ZUMO_WIRE_RECORD(Exception, ZumoException_t, ioException)
ZUMO_WIRE_RECORD(ExecMode, ZumoExecMode_t, ioNumberedName)
ZUMO_WIRE_RECORD(ResetLevel, ZumoResetLevel_t, ioNumberedName)
ZUMO_WIRE_RECORD(FactoryErrorMessage, ZumoFactoryErrorMessage_t, ioFactoryError)
ZUMO_WIRE_RECORD(MemBlockInfo, ZumoMemBlockInfo_t, ioMemBlockInfo)
ZUMO_WIRE_RECORD(MemSpaceInfo, ZumoMemSpaceInfo_t, ioMemSpaceInfo)
ZUMO_WIRE_RECORD(ParameterInfo, ZumoParameterInfo_t, ioParameterInfo)
ZUMO_WIRE_RECORD(ParameterValue, ZumoParameterValue_t, ioParameterValue)
ZUMO_WIRE_RECORD(PipeStage, ZumoPipeStage_t, ioPipeStage)
ZUMO_WIRE_RECORD(PipeStageField, ZumoPipeStageField_t, ioPipeStageField)
ZUMO_WIRE_RECORD(RegGroup, ZumoRegGroup_t, ioRegGroup)
ZUMO_WIRE_RECORD(Reg, ZumoReg_t, ioReg)
ZUMO_WIRE_RECORD(TargetFeatures, ZumoTargetFeatures_t, ioTargetFeatures)
ZUMO_WIRE_RECORD(TargetInfo, ZumoTargetInfo_t, ioTargetInfo)
ZUMO_WIRE_RECORD(ProfileSetup, ZumoProfileSetup_t, ioProfileSetup)
ZUMO_WIRE_RECORD(ProfileRegAccess, ZumoProfileRegAccess_t, ioProfileRegAccess)
ZUMO_WIRE_RECORD(ProfileMemAccess, ZumoProfileMemAccess_t, ioProfileMemAccess)
ZUMO_WIRE_RECORD(ProfileExecution, ZumoProfileExecution_t, ioProfileExecution)
ZUMO_WIRE_RECORD(ProfileInstructionResult, ZumoProfileInstructionResult_t, ioProfileInstructionResult)
ZUMO_WIRE_RECORD(ProfileTraceEntry, ZumoProfileTraceEntry_t, ioProfileTraceEntry)

#undef ZUMO_WIRE_RECORD

bool ZumoWire::ReadRegInfo(WireIn& in, ZumoRegInfo_t& r)
{
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    RecordReader io{*this, in};
    ioRegInfoHead(io, r);
    if (GetVersion() > 0x20000 && r.display == ZUMO_REGTYPE_SYMBOL) {
        uint32_t n = 0;
        ReadU32(in, n);
        // Each name takes a byte at least: a count beyond the frame cannot be honest.
        if (n > kZumoMaxSymbols || n > in.remaining()) {
            in.fail();
            return false;
        }
        std::vector<std::string> names(n);
        for (std::string& s : names)
            if (!ReadLimitedText(in, s, in.remaining()))
                return false;
        r.symbols.numSymbols = n;
        r.symbols.symbols = n ? symbols_.keep(std::move(names)) : nullptr;
    }
    ioRegInfoTail(io, r);
    return in.ok();
}

void ZumoWire::WriteRegInfo(WireOut& out, const ZumoRegInfo_t& r) const
{
    RecordWriter io{*this, out};
    ioRegInfoHead(io, r);
    if (GetVersion() > 0x20000 && r.display == ZUMO_REGTYPE_SYMBOL) {
        WriteU32(out, r.symbols.numSymbols);
        for (uint32_t i = 0; i < r.symbols.numSymbols; ++i) {
            const char* s = r.symbols.symbols ? r.symbols.symbols[i] : nullptr;
            const size_t n = s ? std::strlen(s) : 0;
            WriteBytes(out, s, n);
            WriteU8(out, 0);
        }
    }
    ioRegInfoTail(io, r);
}

size_t ZumoWire::BptRequestSize() const
{
    WireOut out;
    ZumoBptRequest_t r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    WriteBptRequest(out, r);
    return out.size();
}

// ---------------------------------------------------------------- names

namespace {

struct NumberedName
{
    uint32_t number;
    const char* name;
};

const NumberedName kCallTypeNames[] = {
    {0, "QODI_XFACE_ADDREF"},
    {1, "QODI_XFACE_RELEASE"},
    {2, "QODI_XFACE_GETFEATURES"},
    {3, "QODI_XFACE_GETERROR"},
    {4, "QODI_XFACE_ADDCALLBACK"},
    {5, "QODI_XFACE_REMOVECALLBACK"},
    {6, "QODI_XFACE_BYPASS"},
    {7, "QODI_BPT_GETLIST"},
    {8, "QODI_BPT_SET"},
    {9, "QODI_BPT_CLEAR"},
    {10, "QODI_BPT_CONFIGURE"},
    {11, "QODI_EXEC_GETMODES"},
    {12, "QODI_EXEC_GETRESETLEVELS"},
    {13, "QODI_EXEC_SETMODE"},
    {14, "QODI_EXEC_GETMODE"},
    {15, "QODI_EXEC_SINGLESTEP"},
    {16, "QODI_EXEC_RESET"},
    {17, "QODI_EXEC_CONTINUE"},
    {18, "QODI_EXEC_STOP"},
    {19, "QODI_EXEC_GETEXCEPTIONS"},
    {20, "QODI_EXEC_ASSERTEXCEPTION"},
    {21, "QODI_EXEC_GETPIPESTAGES"},
    {22, "QODI_MEM_GETSPACES"},
    {23, "QODI_MEM_GETBLOCKS"},
    {24, "QODI_MEM_WRITE"},
    {25, "QODI_MEM_READ"},
    {26, "QODI_MEM_GETOVERLAYS"},
    {27, "QODI_REG_GETGROUPS"},
    {28, "QODI_REG_GETMAP"},
    {29, "QODI_REG_GETCOMPOUND"},
    {30, "QODI_REG_WRITE"},
    {31, "QODI_REG_READ"},
    {32, "QODI_PROFILE_SETUP"},
    {33, "QODI_PROFILE_CONTROL"},
    {34, "QODI_PROFILE_TRACECONTROL"},
    {35, "QODI_PROFILE_GETEXECUTION"},
    {36, "QODI_PROFILE_GETMEMORY"},
    {37, "QODI_PROFILE_GETTRACE"},
    {98, "QODI_CACHE_GETINFO"},
    {99, "QODI_CACHE_READ"},
    {100, "QODI_CACHE_WRITE"},
    {102, "QODI_GET_PARAMETERS"},
    {103, "QODI_SET_PARAMETERS"},
    {104, "QODI_SEMI_HOSTING_GET_INPUT_CHANNELS"},
    {105, "QODI_SEMI_HOSTING_SEND_INPUT"},
    {106, "QODI_CONSOLE_GET_CHANNELS"},
    {107, "QODI_CONSOLE_NOTIFY_INPUT"},
    {108, "QODI_EXEC_TO"},
    {109, "QODI_EXEC_WHILE"},
    {110, "QODI_EXEC_GET_PIPE_STAGE_FIELDS"},
    {111, "QODI_EXEC_SET_APPLICATION"},
    {112, "QODI_EXEC_SET_APPLICATION_PARAMETERS"},
    {113, "QODI_EXEC_GET_INSTRUCTION_COUNT"},
    {114, "QODI_EXEC_GET_CYCLE_COUNT"},
    {115, "QODI_GET_PC"},
    {116, "QODI_GET_PC2"},
    {117, "QODI_VIRTUAL_TO_PHYSICAL"},
    {118, "QODI_PHYSICAL_TO_VIRTUAL"},
    {119, "QODI_PROFILE_GET_REG_ACCESSES"},
    {120, "QODI_PROFILE_SET_REG_ACCESSES"},
    {121, "QODI_PROFILE_GET_MEM_ACCESSES"},
    {122, "QODI_PROFILE_SET_MEM_ACCESSES"},
    {123, "QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY"},
    {124, "QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY"},
    {125, "QODI_GET_NUMBER_OF_INSTRUCTIONS"},
    {126, "QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY"},
    {127, "QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {128, "QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {129, "QODI_GET_DISASSEMBLER"},
    {138, "ZUMO_BPT_READ"},
    {139, "ZUMO_EXEC_GET_LOADED_APPLICATIONS"},
    {140, "ZUMO_EXEC_LOAD_APPLICATION"},
    {141, "ZUMO_EXEC_UNLOAD_APPLICATION"},
    {142, "ZUMO_GET_COMMITED_PCS"},
    {143, "ZUMO_GET_PARAMETER_INFO"},
    {144, "ZUMO_GET_PARAMETER_VALUES"},
    {145, "ZUMO_GET_TARGET_INFO"},
    {146, "ZUMO_ZumoRegisterProfileResourceAccess"},
    {147, "ZumoUnregisterProfileResourceAccess"},
    {148, "ZumoProfileRegisterCallBack"},
    {149, "ZumoProfileUnregisterCallBack"},
    {150, "ZUMOPROFILINGCBS_profileResourceAccess"},
    {151, "ZUMOPROFILINGCBS_profileRegisterHazard"},
    {152, "ZUMODISASM_GetType"},
    {153, "ZUMODISASM_GetModeCount"},
    {154, "ZUMODISASM_GetModeNames"},
    {155, "ZUMODISASM_GetCurrentMode"},
    {156, "ZUMODISASM_GetSourceReferenceForAddress"},
    {157, "ZUMODISASM_GetAddressForSourceReference"},
    {158, "ZUMODISASM_GetDisassembly"},
    {159, "ZUMODISASM_GetInstructionType"},
    {160, "ZDI_XFACE_CONNECT"},
    {161, "ZUMO_SHUTDOWN"},
    {162, "ZumoBroker_GetSimulationInfos"},
    {163, "ZumoBroker_SelectSimulation"},
    {164, "ZumoSimulation_GetTargetInfos"},
    {165, "ZumoSimulation_Release"},
    {166, "ZumoErrorCallback_Error"},
    {167, "ZumoSimulationCallback_simMessage"},
    {168, "ZumoSimulationCallback_simShutdown"},
    {169, "ZumoSimulationCallback_simKilled"},
    {170, "ZumoSimulationFactory_GetParameterInfos"},
    {171, "ZumoSimulationFactory_Instantiate"},
};
static_assert(sizeof kCallTypeNames / sizeof kCallTypeNames[0] == 103, "103 call types");

const NumberedName kCallbackTypeNames[] = {
    {0, "ZUMO_CB_AppliOpen"},
    {1, "ZUMO_CB_AppliInput"},
    {2, "ZUMO_CB_AppliOutput"},
    {3, "ZUMO_CB_AppliClose"},
    {4, "ZUMO_CB_String"},
    {5, "ZUMO_CB_ModeChange"},
    {6, "ZUMO_CB_Reset"},
    {7, "ZUMO_CB_CycleTick"},
    {8, "ZUMO_CB_KillInterface"},
    {9, "ZUMO_CB_Bypass"},
    {10, "ZUMO_CB_LookupSymbol"},
    {11, "ZUMO_CB_DisasmNotifyModeChange"},
    {12, "ZUMO_CB_DisasmNotifyFileChange"},
    {13, "ZUMO_CB_Refresh"},
    {14, "ZUMO_CB_ProfileResourceAccess"},
    {15, "ZUMO_CB_ProfileRegisterHazard"},
};
static_assert(sizeof kCallbackTypeNames / sizeof kCallbackTypeNames[0] == 16, "16 callback types");

} // namespace

void ZumoWire::BuildCallTypeNames()
{
    delete callTypeNames_;
    delete callbackTypeNames_;
    callTypeNames_ = new std::map<uint32_t, const char*>();
    callbackTypeNames_ = new std::map<uint32_t, const char*>();
    for (const NumberedName& n : kCallTypeNames)
        callTypeNames_->emplace(n.number, n.name);
    for (const NumberedName& n : kCallbackTypeNames)
        callbackTypeNames_->emplace(n.number, n.name);
}

const char* ZumoWire::CallTypeName(uint32_t kind, uint32_t type) const
{
    const std::map<uint32_t, const char*>* table = nullptr;
    if (kind == ZUMO_PACKET_CALL)
        table = callTypeNames_;
    else if (kind == ZUMO_PACKET_CALLBACK || kind == ZUMO_PACKET_CALLBACK_ANSWER)
        table = callbackTypeNames_;
    else
        return "Unknown Call Type";
    auto it = table->find(type);
    return it == table->end() ? "Unknown Call" : it->second;
}

const char* ZumoWire::PacketName(const uint8_t* packet, size_t size) const
{
    if (size < 8)
        return "Unknown Call Type";
    uint32_t first = le32(packet);
    if (first == ZUMO_PACKET_SEQUENCED) {
        if (size < 16)
            return "Unknown Call Type";
        return CallTypeName(le32(packet + 8), le32(packet + 12));
    }
    return CallTypeName(first, le32(packet + 4));
}
