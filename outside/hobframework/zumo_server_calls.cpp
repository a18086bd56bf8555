/*
 * Turns one request into one answer: a table filled at compile time leads from the call's number
 * to the function that serves it. That function takes the arguments from the frame in wire order,
 * checks that they came whole, calls the target, its disassembler or the server's context, and
 * writes the answer in the order the client reads it. Calls that merely pass their parameters on
 * are generated from the adapter method's type and a role for each parameter; calls with a layout
 * of their own have a function each. What one call needs travels in a Served on the stack, so
 * nothing is remembered here between calls.
 */
#include "outside/hobframework/zumo_server_calls.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "debug/zumo/zumo_layer.h"

namespace hob {

using namespace rezoza;
using W = ZumoWire;

namespace {

// What one answer may hold; larger requests are cut to it (lists) or refused (blocks).
constexpr uint64_t kMaxAnswerBytes = 16u << 20;
// Caps the text buffer of serveError, whose size the client chooses.
constexpr uint32_t kMaxErrorText = 65536;

// The limit counts the entry's size in memory, not its size on the wire. With entries of 64 bytes,
// 16777216 / 64 leaves at most 262144, so a request for 4000000 is cut to 262144 and one for 10
// stays 10.
template <class T>
uint32_t clampCount(uint32_t desired)
{
    return static_cast<uint32_t>(std::min<uint64_t>(desired, kMaxAnswerBytes / sizeof(T)));
}

// One call being served. Every read of its arguments stays in the frame, and the target is
// called only when they were read whole and nothing follows them.
struct Served
{
    ZumoWire& codec;
    WireIn& in;
    // Null when the connection has no target; callable() turns that into a status, and code that
    // does not go through callable() must test it.
    Zumo* target;
    // Whether the call came over the broker channel. The simulation calls refuse to work without
    // it.
    bool broker;
    zumo_call_context& ctx;
    // The answer is built up by appending, so the order of the writes in each serve function is
    // the order on the wire.
    WireOut& out;
    uint32_t type;
    // Cleared by a call that gets no answer at all; serve_zumo_call turns it into its outcome.
    bool answered = true;

    // The result of the read is not looked at here. A short frame is noticed later through
    // in.ok(), so a function can take its arguments in a row and check once, before it acts on
    // them.
    template <class T>
    T take()
    {
        T v{};
        codec.Read(in, v);
        return v;
    }
    uint32_t u32() { return take<uint32_t>(); }
    uint8_t u8()
    {
        uint8_t v = 0;
        W::ReadU8(in, v);
        return v;
    }
    std::string text() { return take<std::string>(); }
    // Bytes left over count as a failure too, so it may be asked only after the last argument was
    // taken.
    bool complete() const { return in.ok() && in.remaining() == 0; }
    // Whether the target may be called: 3 for arguments that do not fit, 7 without a target.
    ZumoReturn_t callable() const
    {
        // The arguments are judged before the target: a malformed request gets 3 even on a
        // connection that has no target.
        if (!complete())
            return ZUMO_STATUS_IllegalArgument;
        return target ? ZUMO_STATUS_OK : ZUMO_STATUS_TargetNotResponding;
    }
    // The status that ends most answers.
    void status(ZumoReturn_t s) { W::WriteU32(out, s); }
};

using Serve = void (*)(Served&);

// A call's number on the wire and what serves it.
struct Row
{
    uint32_t number;
    Serve serve;
};

// The value a client takes for "no answer" from a call without a status: pc 1, the address of
// overlay 1.
template <class R>
R unanswered()
{
    R r{};
    if constexpr (std::is_same_v<R, ZumoAddress_t>)
        r.overlay = 1;
    else
        r = 1;
    return r;
}

// Clears every byte, whatever values T's own initializers would give, so that an answer to a call
// that was refused, or that the target left partly unfilled, carries zeros. It suits plain
// structures, as no constructor's work survives it.
template <class T>
T zeroed()
{
    T v;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    return v;
}

// ---------------------------------------------------------------- calls by their parameters

// Where a parameter of a call travels: in the request; in the answer (the target fills it, zero
// first); in the request and again in the answer, as the target fills it (what the request held
// is not used); in the request as a text, handed to the target as null when empty.
struct In {};
struct Out {};
struct Replaced {};
struct OrNull {};

// Declared without a body: a role that does not fit a parameter's type has no specialization, and
// the row that names it does not compile.
template <class Role, class P>
struct Slot;
// For parameters passed by value. An enumeration travels as 32 bits whatever its underlying type
// is here, hence the cast instead of a read of its own size.
template <class P>
struct Slot<In, P>
{
    P value{};
    void take(Served& s)
    {
        if constexpr (std::is_enum_v<P>)
            value = static_cast<P>(s.u32());
        else
            s.codec.Read(s.in, value);
    }
    P arg() { return value; }
    void give(Served&) {}
};
// Needed beside the pointer version below, which would otherwise match const char* as a pointer to
// one character. The slot owns the string, so the pointer handed to the target stays good until
// the answer is written.
template <>
struct Slot<In, const char*>
{
    std::string value;
    void take(Served& s) { value = s.text(); }
    const char* arg() { return value.c_str(); }
    void give(Served&) {}
};
// Reads like the plain text and differs in arg() alone. Nothing is virtual: plainCall uses each
// slot by its exact type, so this arg() hides the inherited one.
template <>
struct Slot<OrNull, const char*> : Slot<In, const char*>
{
    const char* arg() { return value.empty() ? nullptr : value.c_str(); }
};
// For a structure the target takes by pointer. What the target changes in it stays here, since
// give() writes nothing.
template <class T>
struct Slot<In, T*>
{
    T value{};
    void take(Served& s) { s.codec.Read(s.in, value); }
    T* arg() { return &value; }
    void give(Served&) {}
};
// Starts at zero because give() runs even when the target was not called: the answer then has its
// usual layout, filled with zeros.
template <class T>
struct Slot<Out, T*>
{
    T value = zeroed<T>();
    void take(Served&) {}
    T* arg() { return &value; }
    void give(Served& s) { s.codec.Write(s.out, value); }
};
// The same slot for a method that takes its result by reference; just the form of the argument
// differs.
template <class T>
struct Slot<Out, T&> : Slot<Out, T*>
{
    T& arg() { return this->value; }
};
// The field must be read although its value is dropped: otherwise its bytes would remain in the
// frame and complete() would refuse the call. Clearing it afterwards keeps the client's values
// from coming back as if the target had given them.
template <class T>
struct Slot<Replaced, T*> : Slot<Out, T*>
{
    void take(Served& s)
    {
        s.codec.Read(s.in, this->value);
        this->value = zeroed<T>();
    }
};

// The parameter and result types of a call, from the member that makes it, and the slots its
// parameters take in places Roles.
template <class Member>
struct Signature;
// Matches member functions that are neither const nor noexcept, as those are parts of the type.
// Any other method leaves Signature undefined and stops the build.
template <class Interface, class R, class... P>
struct Signature<R (Interface::*)(P...)>
{
    using Result = R;
    using Parameters = std::tuple<P...>;
    // Checked against the number of roles in plain(), and used by listCall to find how many words
    // precede the list.
    static constexpr size_t count = sizeof...(P);
    // The count and result words: what an empty answer holds.
    static constexpr size_t words = (size_t(0) + ... + size_t(std::is_same_v<P, uint32_t*>));
    // Pairs the first role with the first parameter, the second with the second, and so on; both
    // packs must have the same length.
    template <class... Roles>
    using Slots = std::tuple<Slot<Roles, P>...>;
};
template <auto member>
using SignatureOf = Signature<std::remove_const_t<decltype(member)>>;

// A call whose parameters each take one place (Roles, one per parameter): its request holds the
// parameters that travel in, in their order; its answer those that travel out, then the status,
// or for a call that answers a value instead of a status, that value.
template <auto member, class... Roles>
void plainCall(Served& s)
{
    using Sig = SignatureOf<member>;
    typename Sig::template Slots<Roles...> slots;
    // The comma fold runs from left to right, which is what makes the slots read and write in the
    // order of the parameters.
    const auto each = [&slots](auto&& f) { std::apply([&](auto&... slot) { (f(slot), ...); }, slots); };
    // The arguments of one call may be evaluated in any order, so arg() must not read from the
    // frame; by now each slot holds its value.
    const auto call = [&] { return std::apply([&](auto&... slot) { return (s.target->*member)(slot.arg()...); }, slots); };
    // All slots are read before the check below, because complete() has a meaning only at the end
    // of the request.
    each([&](auto& slot) { slot.take(s); });
    if constexpr (std::is_same_v<typename Sig::Result, ZumoReturn_t>) {
        ZumoReturn_t status = s.callable();
        if (status == ZUMO_STATUS_OK)
            status = call();
        // Done whatever the status is. A client that reads the outputs before the status would
        // lose its place if a failed call left them out.
        each([&](auto& slot) { slot.give(s); });
        s.status(status);
    } else {
        auto result = unanswered<typename Sig::Result>();
        if (s.target && s.complete())
            result = call();
        each([&](auto& slot) { slot.give(s); });
        s.codec.Write(s.out, result);
    }
}

// The roles are written out in the row and the call is deduced from the tag. A method without
// parameters takes no roles, as in plain(c, QODI_EXEC_STOP).
template <class... Roles, ZumoCall C>
constexpr Row plain(ZumoCallTag<C>, uint32_t number)
{
    static_assert(sizeof...(Roles) == SignatureOf<ZumoMethod<C>::member>::count, "one place for each parameter");
    return {number, plainCall<ZumoMethod<C>::member, Roles...>};
}

// A call that lists entries: [words...][desired] → [n][n entries][status], the status before the
// entries where it says so. In the call's parameters the words come first, then the desired
// count, the count listed and the entries.
enum class StatusAt { End, BeforeEntries };

// Word is a pack of indices, one for each word before the desired count. With one such word the
// parameters are word, desired, count, entries, so the entry type is found at index 1 + 2 = 3;
// with none it is at index 2.
template <auto member, StatusAt where, size_t... Word>
void serveList(Served& s, std::index_sequence<Word...>)
{
    using Parameters = typename SignatureOf<member>::Parameters;
    using Entry = std::remove_pointer_t<std::tuple_element_t<sizeof...(Word) + 2, Parameters>>;
    // A braced list is evaluated from left to right, so the words are read in wire order; as
    // arguments of a function they could be read in any order.
    const std::array<uint32_t, sizeof...(Word)> words = {(static_cast<void>(Word), s.u32())...};
    // From here on the cut number is used for the buffer, for the target and for the bound on n,
    // so the three agree.
    const uint32_t desired = clampCount<Entry>(s.u32());
    ZumoReturn_t status = s.callable();
    std::vector<Entry> entries;
    uint32_t n = 0;
    if (status == ZUMO_STATUS_OK) {
        // Allocated after the check, so a refused request costs no buffer.
        entries.resize(desired);
        status = (s.target->*member)(words[Word]..., desired, &n, entries.data());
        // The target's count is not taken on trust: reporting 12 entries for a buffer of 10 would
        // otherwise send the loop below past its end. It is kept on a failing status too, so
        // entries the target counted still go out.
        n = std::min(n, desired);
    }
    W::WriteU32(s.out, n);
    if (where == StatusAt::BeforeEntries)
        s.status(status);
    for (uint32_t i = 0; i < n; ++i)
        s.codec.Write(s.out, entries[i]);
    if (where == StatusAt::End)
        s.status(status);
}

// The three parameters taken off are the desired count, the count listed and the entries; a method
// with five parameters therefore has two leading words.
template <auto member, StatusAt where>
void listCall(Served& s)
{
    serveList<member, where>(s, std::make_index_sequence<SignatureOf<member>::count - 3>());
}

template <StatusAt where = StatusAt::End, ZumoCall C>
constexpr Row listed(ZumoCallTag<C>, uint32_t number)
{
    return {number, listCall<ZumoMethod<C>::member, where>};
}

// This system has no profiling: each call is answered "not supported", with a zero for each
// count or result word the call has.
template <auto member>
void unsupportedCall(Served& s)
{
    // Neither the request nor the target is looked at, so the answer is the same for any arguments
    // and with or without a target. The zeros keep the layout the client reads before the status.
    for (size_t i = 0; i < SignatureOf<member>::words; ++i)
        W::WriteU32(s.out, 0);
    s.status(ZUMO_STATUS_CmdNotSupported);
}

using P = ZumoProfilingCall;
// The profiling calls' numbers. The registrations keep an object of the caller's, which cannot
// cross the connection: they have none, and the client answers them itself.
constexpr uint32_t kNoNumber = ~0u;
// Searched at compile time by unsupported(). A call marked kNoNumber is still listed, to tell it
// from one that was forgotten.
constexpr std::pair<P, uint32_t> kProfilingNumbers[] = {
    {P::ProfileSetup, QODI_PROFILE_SETUP},
    {P::ProfileControl, QODI_PROFILE_CONTROL},
    {P::ProfileTraceControl, QODI_PROFILE_TRACECONTROL},
    {P::ProfileGetExecution, QODI_PROFILE_GETEXECUTION},
    {P::ProfileGetMemory, QODI_PROFILE_GETMEMORY},
    {P::ProfileGetTrace, QODI_PROFILE_GETTRACE},
    {P::ProfileGetRegAccesses, QODI_PROFILE_GET_REG_ACCESSES},
    {P::ProfileSetRegAccesses, QODI_PROFILE_SET_REG_ACCESSES},
    {P::ProfileGetMemAccesses, QODI_PROFILE_GET_MEM_ACCESSES},
    {P::ProfileSetMemAccesses, QODI_PROFILE_SET_MEM_ACCESSES},
    {P::ProfileGetAddrExecutionFrequency, QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY},
    {P::ProfileSetAddrExecutionFrequency, QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY},
    {P::GetNumberOfInstructions, QODI_GET_NUMBER_OF_INSTRUCTIONS},
    {P::ProfileInitInstructionResultArray, QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY},
    {P::ProfileGetInstructionExecutionFrequency, QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY},
    {P::ProfileSetInstructionExecutionFrequency, QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY},
    {P::RegisterProfileResourceAccess, kNoNumber},
    {P::UnregisterProfileResourceAccess, kNoNumber},
    {P::ProfileRegisterCallBack, kNoNumber},
    {P::ProfileUnregisterCallBack, kNoNumber},
};

// Guards the last, generic entry of kInterfaceRows, which would otherwise accept any tag. With it,
// an ordinary call that lacks a row finds no match and fails to compile.
template <class Tag>
constexpr bool isProfilingTag = false;
template <P C>
constexpr bool isProfilingTag<ZumoProfilingCallTag<C>> = true;

// A profiling call missing from the numbers does not compile.
template <P C>
constexpr Row unsupported(ZumoProfilingCallTag<C>)
{
    // A call without a number gives a row with a null function, which enter() skips; the 0 in that
    // row is never entered as a number.
    for (const auto& [call, number] : kProfilingNumbers)
        if (call == C)
            return number == kNoNumber ? Row{0, nullptr} : Row{number, unsupportedCall<ZumoProfilingMethod<C>::member>};
    // The rows are built in a constant expression, where reaching a throw is a compile error; this
    // is never thrown at run time.
    throw std::logic_error("a profiling call without a number");
}

// ---------------------------------------------------------------- calls of their own

void serveError(Served& s)
{
    // The client's limit, cut to kMaxErrorText, sizes the buffer, bounds the target and bounds the
    // text sent back.
    const uint32_t max = std::min(s.u32(), kMaxErrorText);
    ZumoReturn_t status = s.callable();
    // One byte more than the target is told of, so the buffer is never empty and ends in a zero
    // even if the target fills all max bytes.
    std::vector<char> text(size_t(max) + 1, 0);
    uint32_t length = 0;
    if (status == ZUMO_STATUS_OK)
        status = s.target->ZumoXfaceGetError(max, &length, text.data());
    // Looks for the end of the text in the first max - 1 characters. With max 8 and a target that
    // fills all 8 bytes and reports length 20, kept is 7 and the length sent is 7. A max of 0 is
    // handled apart, since max - 1 would wrap around.
    const size_t kept = max ? strnlen(text.data(), max - 1) : 0;
    W::WriteU32(s.out, static_cast<uint32_t>(std::min<size_t>(length, kept)));
    W::WriteLimitedText(s.out, text.data(), max ? max : 1);
    s.status(status);
}

void serveAddCallback(Served& s)
{
    // The 16 flags are read as raw bytes and passed on whole; it is the context, not the target,
    // that keeps the registration.
    char flags[16] = {};
    W::ReadBytes(s.in, flags, 16);
    ZumoReturn_t status = s.callable();
    if (status == ZUMO_STATUS_OK)
        status = s.ctx.add_callback(s.target, flags);
    s.status(status);
}

void serveRemoveCallback(Served& s)
{
    // The request has no arguments, so callable() here also refuses one that carries any bytes.
    ZumoReturn_t status = s.callable();
    if (status == ZUMO_STATUS_OK)
        status = s.ctx.remove_callback(s.target);
    s.status(status);
}

void serveBypass(Served& s)
{
    WireIn& in = s.in;
    const uint32_t length = s.u32();
    // The length is compared with what is left before anything is taken. If it is too long, the
    // comma expression marks the input as failed and yields null, and the check below returns
    // before the pointer is used.
    const uint8_t* command = length <= in.remaining() ? in.take(length) : (in.fail(), nullptr);
    const uint32_t maxResponse = s.u32();
    // The client reads exactly maxResponse bytes; a length no answer can carry is hostile.
    if (!in.ok() || maxResponse > kMaxAnswerBytes) {
        s.status(ZUMO_STATUS_IllegalArgument);
        return;
    }
    // Ends at the first zero within the given length, or at the length if there is none, so the
    // command need not be terminated by the client.
    const std::string text(reinterpret_cast<const char*>(command),
                           strnlen(reinterpret_cast<const char*>(command), length));
    // The 13 characters include the space. announced_version() expects the length word as well, so
    // it is handed the four bytes before the command, which u32() read above. This branch needs no
    // target and sends no response bytes.
    if (text.compare(0, 13, "QODI_VERSION ") == 0) {
        // The version itself was taken when the frame arrived; only the status goes back.
        s.status(s.complete() && announced_version(command - 4, 4 + size_t(length)) ? ZUMO_STATUS_OK
                                                                                   : ZUMO_STATUS_ArgNotSupported);
        return;
    }
    ZumoReturn_t status = s.callable();
    // Zero-filled, because the whole of maxResponse goes back however little the target wrote, and
    // also when no target was called. The extra byte keeps the buffer from being empty when
    // maxResponse is 0.
    std::vector<char> response(size_t(maxResponse) + 1, 0);
    if (status == ZUMO_STATUS_OK)
        status = s.target->ZumoXfaceBypass(static_cast<uint32_t>(text.size() + 1), text.c_str(), maxResponse,
                                           response.data());
    W::WriteBytes(s.out, response.data(), maxResponse);
    s.status(status);
}

// The count's records of the request, each read by read: a count beyond most (what the frame
// could hold) cannot be honest, and fails the arguments.
template <class T, class Read>
std::vector<T> counted(Served& s, uint32_t count, size_t most, Read&& read)
{
    // Failing before the vector is made keeps a count such as 4000000000 in a short frame from
    // asking for that much memory; the vector is then empty and no record is read.
    if (count > most)
        s.in.fail();
    std::vector<T> records(s.in.ok() ? count : 0);
    for (T& r : records)
        read(r);
    return records;
}

void serveParameterValues(Served& s)
{
    const uint32_t count = s.u32();
    // The least bytes one record takes: from version 6 (0x60000) an ID and a type, before that the
    // ID alone. With 40 bytes left, up to 5 records are believed in the newer form and 10 in the
    // older.
    const size_t each = s.codec.GetVersion() >= 0x60000 ? 8 : 4;
    std::vector<ZumoParameterValue_t> values =
        counted<ZumoParameterValue_t>(s, count, s.in.remaining() / each, [&](ZumoParameterValue_t& v) {
            // Cleared first, so that the fields the request does not fill are zero when the target
            // sees them.
            v = zeroed<ZumoParameterValue_t>();
            v.parameterID = s.u32();
            s.codec.ReadU32FromV6(s.in, v.dataType);
        });
    ZumoReturn_t status = s.callable();
    uint32_t n = 0;
    if (status == ZUMO_STATUS_OK) {
        // The same array serves both ways: it goes in with the wanted IDs and comes back with the
        // values.
        status = s.target->ZumoGetParameterValues(count, &n, values.data());
        n = std::min(n, count);
    }
    W::WriteU32(s.out, n);
    for (uint32_t i = 0; i < n; ++i)
        s.codec.Write(s.out, values[i]);
    s.status(status);
}

void serveSetParameters(Served& s)
{
    const uint32_t count = s.u32();
    // The bound is a rough one that limits the allocation: with 130 bytes left it lets up to 11
    // records through. A count that is still too high is caught when the reads run out of frame.
    std::vector<ZumoParameterValue_t> values = counted<ZumoParameterValue_t>(
        s, count, s.in.remaining() / 13 + 1, [&](ZumoParameterValue_t& v) { s.codec.Read(s.in, v); });
    ZumoReturn_t status = s.callable();
    // Starts cleared and is sent in every case, ahead of the status, so the client finds an empty
    // message when nothing went wrong or the target was never called.
    std::unique_ptr<ZumoFactoryErrorMessage_t> error(new ZumoFactoryErrorMessage_t(zeroed<ZumoFactoryErrorMessage_t>()));
    if (status == ZUMO_STATUS_OK)
        status = s.target->ZumoSetParameters(count, values.data(), error.get());
    s.codec.Write(s.out, *error);
    s.status(status);
}

void serveRegisters(Served& s)
{
    // Both directions send number and value of each register, so one function serves both; they
    // part at the method called and at what goes back.
    const bool reading = s.type == QODI_REG_READ;
    const uint32_t count = s.u32();
    // 20 bytes and more per register (the oldest version's: number and value).
    std::vector<ZumoReg_t> regs =
        counted<ZumoReg_t>(s, count, s.in.remaining() / 20 + 1, [&](ZumoReg_t& r) { s.codec.Read(s.in, r); });
    // Follows the registers on the wire, so it can be found only after all of them were read.
    const int8_t side = s.take<int8_t>();
    ZumoReturn_t status = s.callable();
    uint32_t n = 0;
    if (status == ZUMO_STATUS_OK) {
        status = reading ? s.target->ZumoRegRead(count, regs.data(), &n, side)
                         : s.target->ZumoRegWrite(count, regs.data(), &n, side);
        n = std::min(n, count);
    }
    W::WriteU32(s.out, n);
    // A write answers just the count and the status; the registers go back for a read.
    if (reading)
        for (uint32_t i = 0; i < n; ++i)
            s.codec.Write(s.out, regs[i]);
    s.status(status);
}

void serveMemWrite(Served& s)
{
    WireIn& in = s.in;
    const ZumoAddress_t at = s.take<ZumoAddress_t>();
    const uint32_t units = s.u32();
    const uint32_t size = s.u32();
    // Multiplied in 64 bits, where two 32-bit factors cannot overflow. In 32 bits, 0x10000 units
    // of 0x10000 bytes would wrap to 0 and pass the length check below.
    const uint64_t bytes = uint64_t(units) * size;
    // Points into the request frame instead of copying it, so the frame must outlive the call to
    // the target.
    const uint8_t* data = bytes <= in.remaining() ? in.take(static_cast<size_t>(bytes)) : (in.fail(), nullptr);
    const int8_t side = s.take<int8_t>();
    ZumoReturn_t status = s.callable();
    uint32_t written = 0;
    if (status == ZUMO_STATUS_OK)
        status = s.target->ZumoMemWrite(at, units, size, data, &written, side);
    // The count is in units, not bytes, and never more than the client sent.
    W::WriteU32(s.out, std::min(written, units));
    s.status(status);
}

void serveMemRead(Served& s)
{
    const ZumoAddress_t at = s.take<ZumoAddress_t>();
    const uint32_t units = s.u32();
    const uint32_t size = s.u32();
    const int8_t side = s.take<int8_t>();
    ZumoReturn_t status = s.callable();
    // Multiplied in 64 bits so that the limit is tested on the true size. A block that is too
    // large is refused, not shortened as a list would be.
    const uint64_t bytes = uint64_t(units) * size;
    if (status == ZUMO_STATUS_OK && bytes > kMaxAnswerBytes)
        status = ZUMO_STATUS_BufferSize;
    // Read straight into the answer (zero-filled by growing it), then cut to what was read.
    WireOut& out = s.out;
    // The count stands before the data but is known after the read, so its place is remembered and
    // a zero put there. If no read takes place, that zero is the right count.
    const size_t countAt = out.size();
    W::WriteU32(out, 0);
    uint32_t n = 0;
    if (status == ZUMO_STATUS_OK) {
        // The pointer is into the answer's own buffer; nothing may be appended until the target
        // has returned, and it is not used after the resize below.
        uint8_t* data = out.grow(static_cast<size_t>(bytes));
        status = s.target->ZumoMemRead(at, units, size, data, &n, side);
        n = std::min(n, units);
        // Cuts the answer after the count word and the units really read. For 8 units of 4 bytes,
        // 32 bytes were added; if 5 units were read, 4 + 20 bytes stay from countAt on. front() is
        // added because the buffer has bytes ahead of the answer that size() does not count.
        out.buffer().resize(out.front() + countAt + 4 + size_t(n) * size);
        out.patchU32(countAt, n);
    }
    s.status(status);
}

// A cache read or write: the space's line size, from the target, gives the layout of the data.
void serveCache(Served& s)
{
    WireIn& in = s.in;
    WireOut& out = s.out;
    const bool writing = s.type == QODI_CACHE_WRITE;
    const ZumoLocation_t at = s.take<ZumoLocation_t>();
    const uint32_t lines = s.u32();
    ZumoCacheInfo_t info{};
    // Asked in the middle of the reading, as the line size tells how many data bytes follow; hence
    // the test of in.ok() and not of complete(). Without a target the status stays OK for now and
    // callable() decides further down.
    ZumoReturn_t status = s.target && in.ok() ? s.target->ZumoGetCacheInfo(at.spaceId, &info) : ZUMO_STATUS_OK;
    const uint64_t bytes = uint64_t(lines) * info.cacheLineSize;
    // Without the line size the rest of a write cannot be taken apart, so the answer ends here. A
    // read has no data in its request and goes on, keeping the status.
    if (writing && status != ZUMO_STATUS_OK) {
        W::WriteU32(out, 0);
        s.status(status);
        return;
    }
    const uint8_t* data = nullptr;
    const uint8_t* flags = nullptr;
    if (writing) {
        data = bytes <= in.remaining() ? in.take(static_cast<size_t>(bytes)) : (in.fail(), nullptr);
        // Three bytes for each line follow the data: tag, dirty, valid.
        flags = uint64_t(lines) * 3 <= in.remaining() ? in.take(size_t(lines) * 3) : (in.fail(), nullptr);
    }
    // Travels as a 32-bit word here, unlike the single byte of the memory and register calls.
    const int8_t side = static_cast<int8_t>(s.u32());
    // A failure from ZumoGetCacheInfo is kept and not overwritten by the check of the arguments.
    if (status == ZUMO_STATUS_OK)
        status = s.callable();
    if (status == ZUMO_STATUS_OK && bytes > kMaxAnswerBytes)
        status = ZUMO_STATUS_BufferSize;
    uint32_t n = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> tags;
    // Plain arrays, because the target takes pointers to bool and std::vector<bool> has none to
    // give. They are made with at least one element and start as false.
    std::unique_ptr<bool[]> dirty, valid;
    if (status == ZUMO_STATUS_OK) {
        tags.assign(lines, 0);
        dirty.reset(new bool[lines ? lines : 1]());
        valid.reset(new bool[lines ? lines : 1]());
        if (writing) {
            for (uint32_t i = 0; i < lines; ++i) {
                tags[i] = flags[3 * i];
                dirty[i] = flags[3 * i + 1] != 0;
                valid[i] = flags[3 * i + 2] != 0;
            }
            status = s.target->ZumoCacheWrite(at, lines, data, tags.data(), dirty.get(), valid.get(), &n, side);
        } else {
            buffer.assign(static_cast<size_t>(bytes), 0);
            status = s.target->ZumoCacheRead(at, lines, buffer.data(), tags.data(), dirty.get(), valid.get(), &n, side);
        }
        n = std::min(n, lines);
    }
    W::WriteU32(out, n);
    if (!writing) {
        // The answer to a read mirrors a write's request: the data of all lines first, then three
        // bytes for each. If the target was not called, n is 0 and nothing is written from the
        // empty buffer.
        W::WriteBytes(out, buffer.data(), size_t(n) * info.cacheLineSize);
        for (uint32_t i = 0; i < n; ++i) {
            W::WriteU8(out, tags[i]);
            W::WriteU8(out, dirty[i] ? 1 : 0);
            W::WriteU8(out, valid[i] ? 1 : 0);
        }
    }
    s.status(status);
}

void serveLoadedApplications(Served& s)
{
    const uint32_t start = s.u32();
    uint32_t desired = s.u32();
    const uint32_t nameLength = s.u32();
    const uint32_t paramLength = s.u32();
    ZumoReturn_t status = s.callable();
    // The bytes one application takes in the answer. With 256 for each of the two texts, 16777216
    // / 512 cuts the request to 32768 applications. When both lengths are 0 there is nothing to
    // divide by and the count stays as asked.
    const uint64_t each = uint64_t(nameLength) + paramLength;
    if (each)
        desired = static_cast<uint32_t>(std::min<uint64_t>(desired, kMaxAnswerBytes / each));
    uint32_t n = 0;
    std::vector<char> names, params;
    if (status == ZUMO_STATUS_OK) {
        // Fixed-width fields laid end to end: the name of application i starts at i * nameLength.
        // The byte added keeps data() usable when the product is 0.
        names.assign(size_t(desired) * nameLength + 1, 0);
        params.assign(size_t(desired) * paramLength + 1, 0);
        status = s.target->ZumoExecGetLoadedApplications(start, desired, &n, names.data(), nameLength, params.data(),
                                                          paramLength);
        n = std::min(n, desired);
    }
    W::WriteU32(s.out, n);
    // All the names go out before all the parameters, not in pairs, each field in its full width.
    W::WriteBytes(s.out, names.data(), size_t(n) * nameLength);
    W::WriteBytes(s.out, params.data(), size_t(n) * paramLength);
    s.status(status);
}

void serveGetDisassembler(Served& s)
{
    const ZumoReturn_t status = s.callable();
    // The disassembler itself cannot cross the connection, so the answer just tells whether there
    // is one; the client's later calls name it by their own numbers.
    W::WriteU8(s.out, status == ZUMO_STATUS_OK && s.target->ZumoGetDisassembler() ? 1 : 0);
    s.status(status);
}

// The calls outside the component debug interface: the reference count, the console, the end of
// the connection.
void serveReference(Served& s)
{
    const ZumoReturn_t status = s.callable();
    // The count is kept by the server's context, not by the target. A refused call answers 0 and
    // leaves the count alone.
    W::WriteU16(s.out, status == ZUMO_STATUS_OK ? s.ctx.reference(s.type == QODI_XFACE_ADDREF ? 1 : -1) : 0);
    s.status(status);
}

void serveConsoleInput(Served& s)
{
    // The value is not used, but must be taken for complete() to hold.
    s.u32();
    const ZumoReturn_t status = s.callable();
    if (status == ZUMO_STATUS_OK)
        s.ctx.console_input_notified();
    s.status(status);
}

void serveShutdown(Served& s)
{
    // The low byte alone decides: 0x01 sets the flag, 0x100 does not.
    const uint32_t flag = s.u32();
    if (s.complete())
        s.ctx.shutdown((flag & 0xFF) != 0);
    // Set even when the request was malformed, so this call never gets an answer, not even an
    // error.
    s.answered = false;
}

// ---------------------------------------------------------------- the disassembler

// Collects what a disassembler reports during one call.
class DisassemblyCollector : public ZumoDisassemblerCB
{
public:
    // The limit holds for modes and for instructions, each on its own. Reports beyond it are
    // dropped without telling the disassembler, so a target that ignores the number asked for
    // cannot swell the answer.
    explicit DisassemblyCollector(uint32_t limit) : limit_(limit) {}
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        // Known by one name and by revision 0; anything else gets null and leaves actualRev
        // untouched. No reference is counted, as the collector lives on the stack of the function
        // that serves the call.
        if (!ifName || minRev != 0 || std::strcmp(ifName, "rezoza.ZumoDisassemblerCB2") != 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    void ReceiveModeName(uint32_t mode, const char* name) override
    {
        if (modes.size() < limit_)
            modes.emplace_back(mode, name ? name : "");
    }
    void ReceiveSourceReference(ZumoLocation_t address, const char* file, uint32_t line) override
    {
        // A later report replaces an earlier one. sourceSeen tells a reported address from the
        // zero it starts with.
        sourceSeen = true;
        sourceAddress = address;
        sourceFile = file ? file : "";
        sourceLine = line;
    }
    void ReceiveDisassembly(ZumoLocation_t address, const char* opcodes, const char* text) override
    {
        // Null texts become empty ones, since a std::string cannot be made from null.
        if (instructions.size() < limit_)
            instructions.push_back({address, opcodes ? opcodes : "", text ? text : ""});
    }

    struct Instruction
    {
        ZumoLocation_t address;
        std::string opcodes, text;
    };
    std::vector<std::pair<uint32_t, std::string>> modes;
    std::vector<Instruction> instructions;
    bool sourceSeen = false;
    ZumoLocation_t sourceAddress{};
    std::string sourceFile;
    uint32_t sourceLine = 0;

private:
    uint32_t limit_;
};

// The target's disassembler once the arguments are read, or null.
ZumoDisassembler* disassemblerOf(Served& s)
{
    // Must come after the last take(): while arguments are unread it gives null and the call would
    // answer as if there were no disassembler. The target is asked each time, so no pointer is
    // held between calls.
    return s.target && s.complete() ? s.target->ZumoGetDisassembler() : nullptr;
}

// The type, the mode count and the current mode; a call that cannot be made answers type 0, or
// the mode all ones.
void serveDisassemblerNumber(Served& s)
{
    ZumoDisassembler* d = disassemblerOf(s);
    // These answers have no status, so the value itself tells of failure: 0 for the type, all ones
    // for the mode count and the current mode.
    uint32_t v = s.type == ZUMODISASM_GetType ? 0 : 0xFFFFFFFFu;
    if (d)
        v = s.type == ZUMODISASM_GetType       ? d->GetType()
            : s.type == ZUMODISASM_GetModeCount ? d->GetModeCount()
                                                : d->GetCurrentMode();
    W::WriteU32(s.out, v);
}

void serveModeNames(Served& s)
{
    ZumoDisassembler* d = disassemblerOf(s);
    // At most 4096 modes are kept. Without a disassembler the list stays empty and the count sent
    // is 0.
    DisassemblyCollector c(4096);
    if (d)
        d->GetModeNames(&c);
    W::WriteU32(s.out, static_cast<uint32_t>(c.modes.size()));
    for (auto& m : c.modes) {
        W::WriteU32(s.out, m.first);
        W::WriteCountedString(s.out, m.second);
    }
}

void serveSourceReference(Served& s)
{
    const ZumoLocation_t at = s.take<ZumoLocation_t>();
    ZumoDisassembler* d = disassemblerOf(s);
    DisassemblyCollector c(1);
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (d)
        status = d->GetSourceReferenceForAddress(&c, at);
    s.codec.WriteLocation(s.out, c.sourceSeen ? c.sourceAddress : at);
    W::WriteCountedString(s.out, c.sourceFile);
    W::WriteU32(s.out, c.sourceLine);
    W::WriteU32(s.out, status);
}

void serveAddressForSource(Served& s)
{
    const std::string file = s.text();
    const uint32_t line = s.u32();
    ZumoDisassembler* d = disassemblerOf(s);
    ZumoLocation_t at{};
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (d)
        status = d->GetAddressForSourceReference(file.c_str(), line, &at);
    s.codec.WriteLocation(s.out, at);
    W::WriteU32(s.out, status);
}

void serveDisassembly(Served& s)
{
    const ZumoLocation_t at = s.take<ZumoLocation_t>();
    const uint32_t mode = s.u32();
    // One number bounds both the request to the disassembler and the collector, whatever the
    // client asks for.
    const uint32_t desired = std::min<uint32_t>(s.u32(), 65536);
    ZumoDisassembler* d = disassemblerOf(s);
    DisassemblyCollector c(desired);
    // Starts at the address asked for, so a client that goes on from the returned address stays
    // where it was if the call fails.
    ZumoLocation_t next = at;
    uint32_t status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (d)
        status = d->GetDisassembly(&c, at, &next, mode, desired);
    // Counts what was collected, not what was asked for, so it matches the entries that follow.
    W::WriteU32(s.out, static_cast<uint32_t>(c.instructions.size()));
    for (auto& i : c.instructions) {
        s.codec.WriteLocation(s.out, i.address);
        W::WriteCountedString(s.out, i.opcodes);
        W::WriteCountedString(s.out, i.text);
    }
    s.codec.WriteLocation(s.out, next);
    W::WriteU32(s.out, status);
}

void serveInstructionType(Served& s)
{
    const ZumoLocation_t at = s.take<ZumoLocation_t>();
    ZumoDisassembler* d = disassemblerOf(s);
    uint32_t kind = 0, status = ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (d)
        status = d->GetInstructionType(at, &kind);
    W::WriteU32(s.out, kind);
    W::WriteU32(s.out, status);
}

// ---------------------------------------------------------------- the broker channel

void serveSelectSimulation(Served& s)
{
    const uint32_t id = s.u32();
    const uint64_t errorHandle = s.take<uint64_t>();
    const uint64_t simulationHandle = s.take<uint64_t>();
    // The braces fix the order of the three reads, which is their order on the wire.
    uint8_t enable[3] = {s.u8(), s.u8(), s.u8()};
    // There is no status in this answer: a handle of 0 tells the client that nothing was selected,
    // be it for a bad request or the wrong channel.
    uint64_t handle = 0;
    if (s.broker && s.complete())
        handle = s.ctx.select_simulation(id, errorHandle, simulationHandle, enable);
    s.codec.WriteAddressValue(s.out, handle);
}

void serveTargetInfos(Served& s)
{
    const uint64_t handle = s.take<uint64_t>();
    const uint32_t start = s.u32();
    const uint32_t desired = s.u32();
    // callable() is not used, because the broker channel works without a target; a handle the
    // context knows takes the target's place.
    ZumoReturn_t status = s.complete() ? ZUMO_STATUS_OK : ZUMO_STATUS_IllegalArgument;
    if (status == ZUMO_STATUS_OK && !(s.broker && s.ctx.simulation_handle(handle)))
        status = ZUMO_STATUS_IllegalArgument;
    std::vector<ZumoTargetInfo_t> all;
    if (status == ZUMO_STATUS_OK)
        all = s.ctx.target_infos();
    // Testing start first keeps the subtraction from wrapping. With 5 targets, a start of 3 and 10
    // desired, 2 are sent; a start of 5 or more gives an empty list, which is no error.
    const uint32_t n = start < all.size() ? static_cast<uint32_t>(std::min<size_t>(desired, all.size() - start)) : 0;
    // Here the status comes first, then the count and the entries.
    s.status(status);
    W::WriteU32(s.out, n);
    for (uint32_t i = 0; i < n; ++i)
        s.codec.WriteTargetInfo(s.out, all[start + i]);
}

void serveReleaseSimulation(Served& s)
{
    const uint64_t handle = s.take<uint64_t>();
    const uint8_t flag = s.u8();
    const ZumoReturn_t status = s.complete() && s.broker && s.ctx.simulation_handle(handle)
                                    ? ZUMO_STATUS_OK
                                    : ZUMO_STATUS_IllegalArgument;
    // Written before the shutdown is asked for. Unlike serveShutdown, this call is answered, and a
    // refused one does not reach the context.
    s.status(status);
    if (status == ZUMO_STATUS_OK)
        s.ctx.shutdown(flag != 0);
}

void serveFactoryParameterInfos(Served& s)
{
    // The arguments are taken and dropped; the answer does not depend on them, so they are not
    // checked either.
    s.take<uint64_t>();
    s.u32();
    s.u32();
    // This server offers no factories: no handle names one.
    s.status(ZUMO_STATUS_IllegalArgument);
    W::WriteU32(s.out, 0);
}

void serveInstantiate(Served& s)
{
    // A null handle, whatever was asked: there is no factory to make a simulation with. The
    // request is not read.
    s.codec.WriteAddressValue(s.out, 0);
}

// ---------------------------------------------------------------- the rows

template <ZumoCall C>
using Tag = ZumoCallTag<C>;

// The calls of the component debug interface and of its profiling: a row for each call of the
// lists (zumo_calls.h), with the call's number and what its request and answer hold. The server
// does not compile while a call of the lists has no row.
constexpr ZumoCallTable kInterfaceRows{
    [](Tag<ZumoCall::ZumoXfaceGetFeatures> c) { return plain<Replaced>(c, QODI_XFACE_GETFEATURES); },
    [](Tag<ZumoCall::ZumoXfaceGetError>) { return Row{QODI_XFACE_GETERROR, serveError}; },
    [](Tag<ZumoCall::ZumoXfaceAddCallback>) { return Row{QODI_XFACE_ADDCALLBACK, serveAddCallback}; },
    [](Tag<ZumoCall::ZumoXfaceRemoveCallback>) { return Row{QODI_XFACE_REMOVECALLBACK, serveRemoveCallback}; },
    [](Tag<ZumoCall::ZumoXfaceBypass>) { return Row{QODI_XFACE_BYPASS, serveBypass}; },
    [](Tag<ZumoCall::ZumoGetTargetInfo> c) { return plain<Out>(c, ZUMO_GET_TARGET_INFO); },
    [](Tag<ZumoCall::ZumoGetParameters> c) { return listed(c, QODI_GET_PARAMETERS); },
    [](Tag<ZumoCall::ZumoGetParameterInfo> c) { return plain<In, Out>(c, ZUMO_GET_PARAMETER_INFO); },
    [](Tag<ZumoCall::ZumoGetParameterValues>) { return Row{ZUMO_GET_PARAMETER_VALUES, serveParameterValues}; },
    [](Tag<ZumoCall::ZumoSetParameters>) { return Row{QODI_SET_PARAMETERS, serveSetParameters}; },
    [](Tag<ZumoCall::ZumoExecGetModes> c) { return listed(c, QODI_EXEC_GETMODES); },
    [](Tag<ZumoCall::ZumoExecGetResetLevels> c) { return listed(c, QODI_EXEC_GETRESETLEVELS); },
    [](Tag<ZumoCall::ZumoExecSetMode> c) { return plain<In>(c, QODI_EXEC_SETMODE); },
    [](Tag<ZumoCall::ZumoExecGetMode> c) { return plain<Out>(c, QODI_EXEC_GETMODE); },
    [](Tag<ZumoCall::ZumoExecSingleStep> c) { return plain<In, In, In>(c, QODI_EXEC_SINGLESTEP); },
    [](Tag<ZumoCall::ZumoExecReset> c) { return plain<In>(c, QODI_EXEC_RESET); },
    [](Tag<ZumoCall::ZumoExecContinue> c) { return plain(c, QODI_EXEC_CONTINUE); },
    [](Tag<ZumoCall::ZumoExecStop> c) { return plain(c, QODI_EXEC_STOP); },
    [](Tag<ZumoCall::ZumoExecGetExceptions> c) { return listed(c, QODI_EXEC_GETEXCEPTIONS); },
    [](Tag<ZumoCall::ZumoExecAssertException> c) { return plain<In, In>(c, QODI_EXEC_ASSERTEXCEPTION); },
    [](Tag<ZumoCall::ZumoExecGetPipeStages> c) { return listed(c, QODI_EXEC_GETPIPESTAGES); },
    [](Tag<ZumoCall::ZumoExecGetPipeStageFields> c) { return listed(c, QODI_EXEC_GET_PIPE_STAGE_FIELDS); },
    [](Tag<ZumoCall::ZumoExecLoadApplication> c) {
        // The last parameter reaches the target as null if the client sent an empty text.
        return plain<In, In, In, OrNull>(c, ZUMO_EXEC_LOAD_APPLICATION);
    },
    [](Tag<ZumoCall::ZumoExecUnloadApplication> c) { return plain<In>(c, ZUMO_EXEC_UNLOAD_APPLICATION); },
    [](Tag<ZumoCall::ZumoExecGetLoadedApplications>) {
        return Row{ZUMO_EXEC_GET_LOADED_APPLICATIONS, serveLoadedApplications};
    },
    [](Tag<ZumoCall::ZumoGetInstructionCount> c) { return plain<Out>(c, QODI_EXEC_GET_INSTRUCTION_COUNT); },
    [](Tag<ZumoCall::ZumoGetCycleCount> c) { return plain<Out, In>(c, QODI_EXEC_GET_CYCLE_COUNT); },
    [](Tag<ZumoCall::ZumoRegGetGroups> c) { return listed<StatusAt::BeforeEntries>(c, QODI_REG_GETGROUPS); },
    [](Tag<ZumoCall::ZumoRegGetMap> c) { return listed<StatusAt::BeforeEntries>(c, QODI_REG_GETMAP); },
    [](Tag<ZumoCall::ZumoRegGetCompound> c) { return listed(c, QODI_REG_GETCOMPOUND); },
    [](Tag<ZumoCall::ZumoRegWrite>) { return Row{QODI_REG_WRITE, serveRegisters}; },
    [](Tag<ZumoCall::ZumoRegRead>) { return Row{QODI_REG_READ, serveRegisters}; },
    [](Tag<ZumoCall::ZumoGetPCIsVirtual> c) { return plain<Out>(c, QODI_GET_PC2); },
    [](Tag<ZumoCall::ZumoGetPC> c) { return plain(c, QODI_GET_PC); },
    [](Tag<ZumoCall::ZumoGetCommitedPCs> c) { return listed(c, ZUMO_GET_COMMITED_PCS); },
    [](Tag<ZumoCall::ZumoMemGetSpaces> c) { return listed(c, QODI_MEM_GETSPACES); },
    [](Tag<ZumoCall::ZumoMemGetBlocks> c) { return listed(c, QODI_MEM_GETBLOCKS); },
    [](Tag<ZumoCall::ZumoMemWrite>) { return Row{QODI_MEM_WRITE, serveMemWrite}; },
    [](Tag<ZumoCall::ZumoMemRead>) { return Row{QODI_MEM_READ, serveMemRead}; },
    [](Tag<ZumoCall::ZumoMemGetOverlays> c) { return listed(c, QODI_MEM_GETOVERLAYS); },
    [](Tag<ZumoCall::ZumoBptGetList> c) { return listed(c, QODI_BPT_GETLIST); },
    [](Tag<ZumoCall::ZumoBptRead> c) { return plain<In, Out>(c, ZUMO_BPT_READ); },
    [](Tag<ZumoCall::ZumoBptSet> c) { return plain<In, Out>(c, QODI_BPT_SET); },
    [](Tag<ZumoCall::ZumoBptClear> c) { return plain<In>(c, QODI_BPT_CLEAR); },
    [](Tag<ZumoCall::ZumoBptConfigure> c) { return plain<In, In>(c, QODI_BPT_CONFIGURE); },
    [](Tag<ZumoCall::ZumoGetCacheInfo> c) { return plain<In, Out>(c, QODI_CACHE_GETINFO); },
    [](Tag<ZumoCall::ZumoCacheRead>) { return Row{QODI_CACHE_READ, serveCache}; },
    [](Tag<ZumoCall::ZumoCacheWrite>) { return Row{QODI_CACHE_WRITE, serveCache}; },
    [](Tag<ZumoCall::ZumoGetDisassembler>) { return Row{QODI_GET_DISASSEMBLER, serveGetDisassembler}; },
    [](Tag<ZumoCall::ZumoVirtualToPhysical> c) { return plain<In>(c, QODI_VIRTUAL_TO_PHYSICAL); },
    [](Tag<ZumoCall::ZumoPhysicalToVirtual> c) { return plain<In>(c, QODI_PHYSICAL_TO_VIRTUAL); },

    [](auto c) -> std::enable_if_t<isProfilingTag<decltype(c)>, Row> { return unsupported(c); },
};

// The calls of a target's disassembler, and those that are not the target's.
constexpr Row kOtherRows[] = {
    {ZUMODISASM_GetType, serveDisassemblerNumber},
    {ZUMODISASM_GetModeCount, serveDisassemblerNumber},
    {ZUMODISASM_GetModeNames, serveModeNames},
    {ZUMODISASM_GetCurrentMode, serveDisassemblerNumber},
    {ZUMODISASM_GetSourceReferenceForAddress, serveSourceReference},
    {ZUMODISASM_GetAddressForSourceReference, serveAddressForSource},
    {ZUMODISASM_GetDisassembly, serveDisassembly},
    {ZUMODISASM_GetInstructionType, serveInstructionType},
    {QODI_XFACE_ADDREF, serveReference},
    {QODI_XFACE_RELEASE, serveReference},
    {QODI_CONSOLE_NOTIFY_INPUT, serveConsoleInput},
    {ZUMO_SHUTDOWN, serveShutdown},
    {ZumoBroker_SelectSimulation, serveSelectSimulation},
    {ZumoSimulation_GetTargetInfos, serveTargetInfos},
    {ZumoSimulation_Release, serveReleaseSimulation},
    {ZumoSimulationFactory_GetParameterInfos, serveFactoryParameterInfos},
    {ZumoSimulationFactory_Instantiate, serveInstantiate},
};

// Every row by its number. Two rows of one number do not compile.
constexpr size_t kNumbers = 256;
using ByNumber = std::array<Serve, kNumbers>;

constexpr void enter(ByNumber& table, Row row)
{
    // Tested before the number, since a call without one carries 0, which is not its number.
    if (!row.serve)
        return;
    // The first test also guards the index of the second. As in unsupported(), the throw turns
    // into a compile error because the table is built as a constant.
    if (row.number >= kNumbers || table[row.number])
        throw std::logic_error("two rows of one call number");
    table[row.number] = row.serve;
}

constexpr ByNumber byNumber()
{
    ByNumber table{};
// Expanded once for each call of the list. The tag's type picks the entry of kInterfaceRows, so
// the order of the rows there does not matter, and a new call needs a row but no change here.
#define KT_SERVER_ROW(id, result, name, parameters, arguments) enter(table, kInterfaceRows(Tag<ZumoCall::id>()));
#define KT_SERVER_PROFILING_ROW(id, result, name, parameters, arguments)                                              \
    enter(table, kInterfaceRows(ZumoProfilingCallTag<P::id>()));
    KT_ZUMO_CALLS(KT_SERVER_ROW)
    KT_ZUMO_PROFILING_CALLS(KT_SERVER_PROFILING_ROW)
#undef KT_SERVER_PROFILING_ROW
#undef KT_SERVER_ROW
    for (const Row& row : kOtherRows)
        enter(table, row);
    return table;
}

// Being constexpr is what forces the checks in enter() to run in the compiler; it also means the
// table is ready before any thread starts. Numbers without a row hold null.
constexpr ByNumber kByNumber = byNumber();

} // namespace

// Takes the arguments of a bypass call from their length word on and gives the version as major in
// the upper 16 bits and minor in the lower, or 0 if they announce none that can be spoken.
uint32_t announced_version(const uint8_t* args, size_t size)
{
    WireIn in(args, size);
    uint32_t length = 0;
    // 14 is the 13 characters of the prefix and at least one of the version. The length is held
    // against the frame before anything is taken.
    if (!W::ReadU32(in, length) || length < 14 || length > in.remaining())
        return 0;
    const char* text = reinterpret_cast<const char*>(in.take(length));
    if (std::strncmp(text, "QODI_VERSION ", 13) != 0)
        return 0;
    // The text in the frame need not end in a zero, which sscanf relies on; the copy has one.
    const std::string rest(text + 13, strnlen(text + 13, length - 13));
    unsigned major = 0, minor = 0;
    char tail = 0;
    // The %c is there to catch what follows the number: "6.0" converts 2 items, "6.0x" converts 3
    // and "6" just 1, so only the first passes.
    if (std::sscanf(rest.c_str(), "%u.%u%c", &major, &minor, &tail) != 2)
        return 0;
    const uint32_t v = (major << 16) | (minor & 0xFFFF);
    // The parts are tested as they were parsed, since packing loses bits: major 65539 would shift
    // into 0x30000 and look like 3.0, and minor 65536 would be masked to 0. The lowest version
    // accepted is 2.0.
    if (major > 0xFFFF || minor > 0xFFFF || v < 0x20000 || v > ZUMO_WIRE_VERSION_CURRENT)
        return 0;
    return v;
}

zumo_call_outcome serve_zumo_call(ZumoWire& codec, uint32_t type, WireIn& in, Zumo* target, bool broker,
                                  zumo_call_context& ctx, WireOut& out)
{
    Served s{codec, in, target, broker, ctx, out, type};
    // The number comes from the client, so it is tested before it is used as an index. A number
    // without a row is answered with a status alone, and its arguments are left unread.
    if (type < kNumbers && kByNumber[type])
        kByNumber[type](s);
    else
        s.status(ZUMO_STATUS_UnknownCommand);
    return s.answered ? zumo_call_outcome::answered : zumo_call_outcome::not_answered;
}

} // namespace hob
