/*
 * Builds an indented XML log in a pending buffer and puts it out with positioned writes, one
 * element per call, turning the debug interface's values, enumerations and records into nested
 * elements. Text passes through out(), while depth_ tracks the nesting and position_ the place in
 * the file. startCall() opens a call's element, beginReturn() goes back to it for the results, and
 * writeTrailer() closes off what was written. In rewind mode that trailer is provisional: the next
 * record is written over it, so the file carries its closing tags between records. Nothing here
 * takes a lock, so callers must serialise their calls.
 */
#include "ZumoTools/Vistrel/GUI/connection/zumo_logger_xml.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Zumo2Logger {

using namespace rezoza;

namespace {

// Wall-clock time in units of 100 ns: 2 s and 500 ns give 20000005. The cast comes before the
// multiplication, so the product is formed in 64 bits whatever the width of time_t.
int64_t now100ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

std::string decimal(uint64_t v)
{
    return std::to_string(v);
}

// Lower-case digits without a "0x", zero-padded to at least width: 0x2a gives "2a" for width 0 and
// "002a" for width 4. A value with more digits than width is written in full, not cut.
std::string hexText(uint64_t v, int width = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIx64, width, v);
    return text;
}

// Names by value; beyond the list, the message and the value in hexadecimal.
std::string named(uint32_t v, std::initializer_list<const char*> names, const char* outside)
{
    // The value is the index, so a list has to be dense from 0; a name inserted in the middle
    // shifts the ones after it. With two names, 1 picks the second, while 2 gives the message
    // followed by "2", which is why the messages bring their own "0x".
    if (v < names.size())
        return *(names.begin() + v);
    return std::string(outside) + hexText(v);
}

// Names of set bits in order, a hexadecimal rest from bit `first` up; braces around two or more.
std::string bitNames(uint32_t bits, const char* prefix, std::initializer_list<const char*> names)
{
    // No set bit gives an empty text, without the prefix.
    if (bits == 0)
        return std::string();
    // Number of named bits. It is also the shift distance below, so a list must stay shorter than
    // 32 names.
    const unsigned first = static_cast<unsigned>(names.size());
    std::string text;
    unsigned i = 0;
    for (const char* n : names) {
        if (bits & (1u << i)) {
            if (!text.empty())
                text += ", ";
            text += n;
        }
        ++i;
    }
    // Bits above the names are shifted down before printing: with three names, bit 3 (value 8)
    // appears as "0x1", not "0x8".
    if (bits >> first) {
        if (!text.empty())
            text += ", ";
        text += "0x" + hexText(bits >> first);
    }
    // Clearing the lowest set bit leaves something only when at least two were set. With the names
    // READ, WRITE and MODIFY, 5 gives the prefix and "{READ, MODIFY}", 2 the prefix and "WRITE".
    // Set bits are counted, not texts, so 0x18 gives "{0x3}" in braces although it is a single
    // item.
    const bool several = (bits & (bits - 1)) != 0;
    return std::string(prefix) + (several ? "{" + text + "}" : text);
}

// Indexed by the factory error code. The size 14 is repeated in the constructor's copy loop and in
// the range test of writeFactoryError(); a new code has to change all three together with
// factoryErrorNames_.
const char* kFactoryErrorNames[14] = {
    "ZUMOFACT_ERR_OK",
    "ZUMOFACT_ERR_GENERAL",
    "ZUMOFACT_ERR_NO_MEMORY",
    "ZUMOFACT_ERR_NOT_SUPPORTED",
    "ZUMOFACT_ERR_INSTANTIATION",
    "ZUMOFACT_ERR_CONFIGURATION",
    "ZUMOFACT_ERR_BUSY",
    "ZUMOFACT_ERR_PARAM_TYPE_MISMATCH",
    "ZUMOFACT_ERR_PARAM_OUT_OF_RANGE",
    "ZUMOFACT_ERR_PARAM_INVALID_VALUE",
    "ZUMOFACT_ERR_PARAM_UNKNOWN_ID",
    "ZUMOFACT_ERR_PARAM_NOT_SETTABLE",
    "ZUMOFACT_ERR_PARAM_MISSING",
    "ZUMOFACT_ERR_INTERNAL",
};

// A comment's text as it stands, except what would end the comment or the document: "--", a
// final "-", and bytes that are not printable ASCII (as \xHH).
std::string commentText(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c <= 0x7E) {
            out += ch;
        } else {
            // Line breaks are escaped too, so a comment stays on one line of the file.
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02x", c);
            out += e;
        }
    }
    // The search restarts after each replacement because one can leave a new pair behind: "---"
    // becomes "- --" and then "- - -". Every step splits a pair, so the loop ends.
    for (size_t at; (at = out.find("--")) != std::string::npos;)
        out.replace(at, 2, "- -");
    if (!out.empty() && out.back() == '-')
        out += ' ';
    return out;
}

} // namespace

ZumoLoggerXmlGenBase::ZumoLoggerXmlGenBase(const std::string& baseName, const std::string& versionText,
                                           const std::string& instance)
    : baseName_(baseName), versionText_(versionText), instance_(instance)
{
    for (int i = 0; i < 14; ++i)
        factoryErrorNames_[i] = kFactoryErrorNames[i];
    // The run name and process id, sanitized once and kept, so the root's start tag in open() and
    // its end tag in rootTag() agree.
    rootName_ = sanitize(baseName_ + "-" + std::to_string(::getpid()));
}

// Releases the descriptor and nothing more. Pending text and the closing tags are written by
// close(), which therefore has to run first.
ZumoLoggerXmlGenBase::~ZumoLoggerXmlGenBase()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Makes an element name of arbitrary text by replacing characters one for one, so the length is
// kept: "3 regs" becomes "__regs", since a digit is not accepted in first place. Different names
// can end up equal, so an element name does not identify an object by itself.
std::string ZumoLoggerXmlGenBase::sanitize(const std::string& name)
{
    // An empty name would give the tag "<>", which is not XML; registers or memory blocks without
    // a name reach this point.
    if (name.empty())
        return "emptyIdent";
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || c == '_' || c == '-' || c == '.' || (digit && i > 0)))
            out[i] = '_';
    }
    return out;
}

// Makes text fit for element content and, since both kinds of quote are replaced, for attribute
// values. The length is explicit, so zero bytes inside it are kept visible as \x00 instead of
// ending the text.
std::string ZumoLoggerXmlGenBase::escapeText(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                out += static_cast<char>(c);
            } else {
                // Everything outside printable ASCII becomes four visible characters, so byte 0x0a
                // is written as \x0a. UTF-8 sequences are escaped byte by byte. A backslash in the
                // input is left as it is, so the escape serves the reader and cannot be undone
                // with certainty.
                char e[8];
                std::snprintf(e, sizeof e, "\\x%02x", c);
                out += e;
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------- the file

void ZumoLoggerXmlGenBase::out(const std::string& text)
{
    // Without an open file the text is dropped here, so the writers need no check of their own
    // after a failed open(). depth_ and the call number still move on.
    if (fd_ < 0)
        return;
    // Keeps the rule that position_ equals pendingAt_ plus the size of pending_; position_ is
    // where the next character will land, before anything has been written to disk.
    pending_ += text;
    position_ += text.size();
}

// Moves the writing place, usually back onto the trailer. The flush has to come first: the pending
// text belongs to the old place and would otherwise be written at the new one. The file is not
// touched until the next flush, and old bytes beyond the new text stay until writeTrailer() cuts
// them off.
void ZumoLoggerXmlGenBase::seek(uint64_t position)
{
    flush();
    position_ = position;
    pendingAt_ = position;
}

void ZumoLoggerXmlGenBase::flush()
{
    if (fd_ < 0 || pending_.empty())
        return;
    size_t done = 0;
    while (done < pending_.size()) {
        // The offset is passed with every write, so the descriptor's own file offset plays no part
        // and a seek needs no system call. A short write continues with the rest, and an
        // interrupted one is repeated.
        const ssize_t n = ::pwrite(fd_, pending_.data() + done, pending_.size() - done, off_t(pendingAt_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // write errors are not reported; the log loses what did not go out
        done += static_cast<size_t>(n);
    }
    // Both marks move by the full buffer size even after a failed write, so later records keep the
    // offsets they were planned for. fileEnd_ is a maximum because a flush after a seek back may
    // end before the existing end of the file.
    fileEnd_ = std::max<uint64_t>(fileEnd_, pendingAt_ + pending_.size());
    pendingAt_ += pending_.size();
    pending_.clear();
}

std::string ZumoLoggerXmlGenBase::rootTag() const
{
    return "</" + rootName_ + ">\n";
}

std::string ZumoLoggerXmlGenBase::elapsed() const
{
    // The real-time clock can be set back during a run; the difference is then clamped to 0
    // instead of wrapping into a huge unsigned number.
    const int64_t d = std::max<int64_t>(0, now100ns() - startTime_);
    char text[48];
    // Seconds and microseconds from 100 ns units: d = 12345678 gives 1 and 2345678 / 10 = 234567,
    // hence "1.234567 s".
    std::snprintf(text, sizeof text, "%u.%06u s", static_cast<uint32_t>(d / 10000000),
                  static_cast<uint32_t>((d % 10000000) / 10));
    return text;
}

// Choose the mode before open(). The first trailer is written there, and only in rewind mode does
// it set trailerPosition_, on which the later seeks rely.
void ZumoLoggerXmlGenBase::setRewind(bool rewind)
{
    rewind_ = rewind;
}

// Creates the file, writes the root's start tag with the data of the run and starts the clock for
// elapsed(). A failure is reported on stderr and leaves fd_ negative; logging then runs on without
// output.
void ZumoLoggerXmlGenBase::open()
{
    callNumber_ = 0;
    depth_ = 0;
    std::string file = baseName_ + "-" + std::to_string(::getpid());
    // The instance becomes part of a file name, so a path separator or blank in it turns into '_':
    // "core/0" gives "core_0". Unlike in sanitize(), a leading digit may stay.
    if (!instance_.empty()) {
        std::string safe = instance_;
        for (char& c : safe)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
                c = '_';
        file += "-" + safe;
    }
    fileName_ = file + ".xml";
    if (fd_ >= 0)
        return;
    // Cleared so that the message below shows a system error only if the failed open() set one.
    errno = 0;
    // An existing file of the same name is emptied. O_CLOEXEC keeps the descriptor from programs
    // the process starts.
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const int error = errno;
        std::fprintf(stderr, "ZumoLogger: Unable to open logfile \"%s\".\n", fileName_.c_str());
        if (error)
            std::fprintf(stderr, "    Error given by OS: %s\n", std::strerror(error));
        std::fflush(stderr);
        return;
    }
    // All three offsets restart with the empty file; they must agree before the first out().
    position_ = pendingAt_ = fileEnd_ = 0;
    out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out("<" + rootName_ + "\n");
    // The origin of every call_time and return_time; it has to be set before the first call is
    // logged.
    startTime_ = now100ns();
    char when[64];
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    char host[256] = {};
    // One byte less than the buffer is offered to gethostname(), so the zeroed last byte ends the
    // name even if it was cut. If the call fails, "*" stands in for the name.
    const std::string hostName = ::gethostname(host, sizeof host - 1) == 0 ? escapeText(host, std::strlen(host)) : "*";
    out(std::string(" time=\"") + when + "\"\n");
    out(" ZUMO_version=\"" + versionText_ + "\"\n");
    out(" hostname=\"" + hostName + "\"\n");
    out(" OS=\"Linux\">\n");
    // The root element is open now. A depth above 1 from here on means that a call's element is
    // open, which is what beginCall() tests.
    depth_ = 1;
    writeTrailer(true, "");
}

// A second call, or one after a failed open(), does nothing. In rewind mode the final trailer is
// written over the provisional one, so that the root's end tag does not appear twice.
void ZumoLoggerXmlGenBase::close()
{
    if (fd_ < 0)
        return;
    if (rewind_)
        seek(trailerPosition_);
    writeTrailer(true, "");
    ::close(fd_);
    fd_ = -1;
}

void ZumoLoggerXmlGenBase::writeTrailer(bool rootEnd, const std::string& name)
{
    // Ends a stage of the log. With rootEnd the trailer holds only the root's end tag; otherwise
    // the end tag of the call in flight comes first. depth_ is left alone, since for the following
    // writes those elements still count as open. Without rewind mode this is just a flush.
    if (rewind_) {
        // Taken before the trailer is written: this is the place to which the next record, return
        // or comment goes back.
        trailerPosition_ = position_;
        if (rootEnd) {
            trailer_ = rootTag();
            callEndLength_ = 0;
        } else {
            // The call's provisional end and the root's: complete even if the process dies now.
            const std::string call = "    </" + sanitize(name) + ">\n";
            trailer_ = call + rootTag();
            // The length of the first line alone. beginCall() adds it to trailerPosition_ to keep
            // the call's end tag and replace only the root's.
            callEndLength_ = call.size();
        }
        out(trailer_);
    } else {
        trailer_.clear();
        callEndLength_ = 0;
    }
    flush();
    // After a seek back, the new text may be shorter than what stood there. Without the cut,
    // remains of the old trailer would follow the root's end tag. Text has to be flushed before
    // this test, as fileEnd_ is updated there.
    if (fd_ >= 0 && fileEnd_ > position_ && rewind_) {
        if (::ftruncate(fd_, off_t(position_)) == 0)
            fileEnd_ = position_;
    }
}

// Prepares the file for a new call and must run before advanceCallNumber(), because the comment
// below names the interrupted call by the current number. If a call is still in flight, for
// instance when a callback arrives during it, its element is ended first, so calls stand side by
// side under the root and do not nest.
void ZumoLoggerXmlGenBase::beginCall(const std::string& name)
{
    if (rewind_) {
        // A call in flight keeps its provisional end tag; only the root's end is replaced.
        trailerPosition_ += callEndLength_;
        callEndLength_ = 0;
        seek(trailerPosition_);
    }
    if (depth_ > 1) {
        // In rewind mode the end tag is already in the file and was just skipped, so only the
        // depth has to follow; writing it again would close the element twice.
        if (rewind_)
            --depth_;
        else
            writeTag(openCallName_, false, true);
        comment("Call " + decimal(callNumber_) + " (\"" + openCallName_ + "\") interrupted");
    }
    openCallName_ = name;
    callOpen_ = true;
}

// Goes back to the element of a call whose results are now known. number is what startCall()
// returned for it. Suppose call 5 is interrupted by call 6, which then completes: the return of 5
// finds 6 as the current number, notes the continuation and opens a second element with call_num
// 5. Results written next land in the right element either way.
std::string ZumoLoggerXmlGenBase::beginReturn(uint32_t number, const std::string& name)
{
    if (rewind_) {
        // The provisional end tag is about to be overwritten, so a later beginCall() must not skip
        // its length.
        callEndLength_ = 0;
        seek(trailerPosition_);
    }
    // The element can be continued directly only if this is the latest call and its element has
    // not been through a return yet.
    if (number != callNumber_ || !callOpen_) {
        // Another call is in flight. Its provisional end tag has just been given up by the seek,
        // or was not written at all without rewind mode, so it is written here for good.
        if (callOpen_)
            writeTag(openCallName_, false, true);
        if (number != callNumber_)
            comment("Continuing call " + decimal(number) + " (\"" + name + "\")");
        writeIndent(true);
        out("<" + sanitize(name) + " call_num=\"" + decimal(number) + "\">\n");
        ++depth_;
    }
    writeTime("return_time", true);
    // The flag covers the time between a call's start and its return; from here on the element is
    // no longer waiting for results.
    callOpen_ = false;
    // The caller gets the name back for the end tag, which must match the start tag.
    return name;
}

// Writes the time since open() as a child element or as an attribute of a start tag that is still
// unfinished; in the second case the caller has to add the ">" itself. The name is used without
// sanitize().
void ZumoLoggerXmlGenBase::writeTime(const std::string& name, bool asElement)
{
    const std::string text = elapsed();
    if (asElement) {
        writeIndent(true);
        out("<" + name + ">" + escapeText(text.data(), text.size()) + "</" + name + ">\n");
    } else {
        writeIndent(false);
        out(" " + name + "=\"" + text + "\"");
    }
}

// Four spaces per level. An opening tag stands at depth_, while an end tag stands one level less,
// because depth_ was raised by its own start tag. At depth 2 a child starts with 8 spaces; inside
// it depth_ is 3, and its end tag gets (3 - 1) * 4 = 8 again.
void ZumoLoggerXmlGenBase::writeIndent(bool opening)
{
    const uint32_t levels = opening ? depth_ : (depth_ ? depth_ - 1 : 0);
    out(std::string(size_t(levels) * 4, ' '));
}

// Start and end tags both pass through sanitize(), so a pair matches as long as the same name is
// given twice. The indent has to be written before depth_ changes. An end tag at depth 0 leaves
// the depth at 0 instead of wrapping the unsigned counter.
void ZumoLoggerXmlGenBase::writeTag(const std::string& name, bool opening, bool newline)
{
    writeIndent(opening);
    out((opening ? "<" : "</") + sanitize(name) + ">");
    if (opening)
        ++depth_;
    else if (depth_)
        --depth_;
    if (newline)
        out("\n");
}

// The fixed four spaces are the indent of a child of the root, so this expects depth_ to be 1, as
// beginCall() leaves it.
void ZumoLoggerXmlGenBase::writeCallStart(const std::string& name)
{
    out("    <" + sanitize(name) + " call_num=\"" + decimal(callNumber_) + "\"");
    writeTime("call_time", false);
    out(">\n");
    ++depth_;
}

// For an end tag on the same line as its value, hence no indent.
void ZumoLoggerXmlGenBase::writeEndTag(const std::string& name)
{
    out("</" + sanitize(name) + ">\n");
    if (depth_)
        --depth_;
}

// One element on one line, the base of the scalar writers. The text goes out as it is: anything
// that may contain markup or unprintable bytes has to come through escapeText(), as in
// writeString(), writeCString() and writeField().
void ZumoLoggerXmlGenBase::value(const std::string& name, const std::string& text)
{
    writeTag(name, true, false);
    out(text);
    writeEndTag(name);
}

void ZumoLoggerXmlGenBase::writeNull(const std::string& name)
{
    value(name, "NULL");
}

// Full 16 digits for a pointer, so 0x1000 is written as "0x0000000000001000"; zero is written as
// "NULL".
void ZumoLoggerXmlGenBase::writePointer(const std::string& name, uint64_t v)
{
    value(name, v ? "0x" + hexText(v, 16) : "NULL");
}

void ZumoLoggerXmlGenBase::advanceCallNumber()
{
    ++callNumber_;
}

// The number of the latest call started, 0 before the first. While calls interrupt each other,
// this need not be the call that is returning.
uint32_t ZumoLoggerXmlGenBase::callNumber()
{
    return callNumber_;
}

void ZumoLoggerXmlGenBase::comment(const std::string& text)
{
    // Writes at the current place, so in rewind mode the caller must have moved back over the
    // trailer first, as beginCall(), beginReturn() and writeComment() do; otherwise the comment
    // would follow the root's end tag.
    writeIndent(false);
    out("\n<!-- " + commentText(text) + " -->\n\n");
    flush();
}

// Inserts a comment between records without disturbing a call in flight: the comment takes the
// trailer's place, and the same trailer is written again behind it.
void ZumoLoggerXmlGenBase::writeComment(const std::string& text)
{
    if (rewind_)
        seek(trailerPosition_);
    comment(text);
    if (rewind_) {
        // The trailer has moved down by the comment's length. callEndLength_ stays valid because
        // trailer_ is repeated unchanged, and nothing needs cutting, since the file has only
        // grown.
        trailerPosition_ = position_;
        out(trailer_);
    }
    flush();
}

// ---------------------------------------------------------------- values

void ZumoLoggerXmlGenBase::writeUnsigned(const std::string& name, uint64_t v)
{
    value(name, decimal(v));
}

// Here and in the other writers that take a pointer to a single value, null is a legal argument
// and is logged as an element with "NULL", so it can be told from a value of 0.
void ZumoLoggerXmlGenBase::writeOptionalUnsigned(const std::string& name, const uint32_t* v)
{
    if (v)
        writeUnsigned(name, *v);
    else
        writeNull(name);
}

void ZumoLoggerXmlGenBase::writeHex(const std::string& name, uint64_t v, int width)
{
    value(name, "0x" + hexText(v, width));
}

void ZumoLoggerXmlGenBase::writeBool(const std::string& name, bool v)
{
    value(name, v ? "true" : "false");
}

void ZumoLoggerXmlGenBase::writeOptionalBool(const std::string& name, const bool* v)
{
    if (v)
        writeBool(name, *v);
    else
        writeNull(name);
}

// A null array yields one "NULL" child and an array of length 0 an empty group. count is not used
// for a null array.
void ZumoLoggerXmlGenBase::writeBoolArray(const std::string& name, const bool* values, uint32_t count)
{
    writeTag(name, true, true);
    if (!values)
        writeNull("bool_array");
    else
        for (uint32_t i = 0; i < count; ++i)
            writeBool("bool_array", values[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeString(const std::string& name, const std::string& text)
{
    value(name, escapeText(text.data(), text.size()));
}

void ZumoLoggerXmlGenBase::writeCString(const std::string& name, const char* text)
{
    if (text)
        value(name, escapeText(text, std::strlen(text)));
    else
        writeNull(name);
}

// For character arrays of fixed size inside records. The length is bounded by the array, so a name
// that fills it without a terminating zero is not read past its end.
void ZumoLoggerXmlGenBase::writeField(const std::string& name, const char* field, size_t size)
{
    value(name, escapeText(field, strnlen(field, size)));
}

// One element per byte, each named like the group. count decides the length, so zero bytes are
// logged as \x00. For null a single "string" element is written instead of the group.
void ZumoLoggerXmlGenBase::writeCharArray(const std::string& name, const char* bytes, uint32_t count)
{
    if (!bytes) {
        writeNull("string");
        return;
    }
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        value(name, escapeText(bytes + i, 1));
    writeTag(name, false, true);
}

// ---------------------------------------------------------------- enumerations

void ZumoLoggerXmlGenBase::writeStatus(const std::string& name, uint32_t s)
{
    value(name, named(s,
                      {"ZUMO_STATUS_OK", "ZUMO_STATUS_GeneralError", "ZUMO_STATUS_UnknownCommand",
                       "ZUMO_STATUS_IllegalArgument", "ZUMO_STATUS_CmdNotSupported", "ZUMO_STATUS_ArgNotSupported",
                       "ZUMO_STATUS_InsufficientResources", "ZUMO_STATUS_TargetNotResponding", "ZUMO_STATUS_TargetBusy",
                       "ZUMO_STATUS_BufferSize", "ZUMO_STATUS_SecurityViolation", "ZUMO_STATUS_PermissionDenied"},
                      "Invalid return type: 0x"));
}

void ZumoLoggerXmlGenBase::writeExecModeValue(const std::string& name, uint32_t mode)
{
    static const char* names[] = {"ZUMO_EXECMODE_Stop",  "ZUMO_EXECMODE_Run",           "ZUMO_EXECMODE_Bpt",
                                  "ZUMO_EXECMODE_Error", "ZUMO_EXECMODE_HighLevelStep", "ZUMO_EXECMODE_RunUnconditionally"};
    // The values index the table, and the test keeps them below its six entries. An unknown mode
    // is shown in decimal, unlike in most of the other enumerations: 7 gives "Unknown execution
    // mode: 7".
    value(name, mode < 6 ? names[mode] : "Unknown execution mode: " + decimal(mode));
}

void ZumoLoggerXmlGenBase::writeBptType(const std::string& name, uint32_t type)
{
    // The user-defined type is compared by its constant before the lookup; the rest of the types
    // are found by position.
    value(name, type == ZUMO_BPT_USER_DEFINED
                    ? std::string("ZUMO_BPT_USER_DEFINED")
                    : named(type,
                            {"ZUMO_BPT_PROGRAM", "ZUMO_BPT_MEMORY", "ZUMO_BPT_REGISTER", "ZUMO_BPT_INST_STEP",
                             "ZUMO_BPT_PROGRAM_RANGE", "ZUMO_BPT_EXCEPTION"},
                            "Invalid bpt type: 0x"));
}

void ZumoLoggerXmlGenBase::writeBptConditionOperator(const std::string& name, uint32_t op)
{
    value(name, named(op,
                      {"ZUMO_BPT_COND_UNCONDITIONAL", "ZUMO_BPT_COND_EQUALS", "ZUMO_BPT_COND_NOT_EQUALS",
                       "ZUMO_BPT_COND_GREATER_THAN_SIGNED", "ZUMO_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED",
                       "ZUMO_BPT_COND_LESS_THAN_SIGNED", "ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED",
                       "ZUMO_BPT_COND_GREATER_THAN_UNSIGNED", "ZUMO_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED",
                       "ZUMO_BPT_COND_LESS_THAN_UNSIGNED", "ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"},
                      "Invalid breakpoint condition operator: 0x"));
}

void ZumoLoggerXmlGenBase::writeBptConfiguration(const std::string& name, uint32_t c)
{
    value(name, named(c, {"ZUMO_BPT_Disable", "ZUMO_BPT_Enable"}, "Invalid ZumoBptConfigure value: 0x"));
}

void ZumoLoggerXmlGenBase::writeExceptionAction(const std::string& name, uint32_t a)
{
    value(name, named(a, {"ZUMO_EXCEPTION_Raise", "ZUMO_EXCEPTION_Lower", "ZUMO_EXCEPTION_Pulse"},
                      "Invalid exception action: 0x"));
}

void ZumoLoggerXmlGenBase::writeRegAccessAttribute(const std::string& name, uint32_t a)
{
    value(name, named(a,
                      {"ZUMO_REG_READ_WRITE", "ZUMO_REG_READ_ONLY", "ZUMO_REG_WRITE_ONLY", "ZUMO_REG_READ_WRITE_RESTRICTED",
                       "ZUMO_REG_READ_ONLY_RESTRICTED", "ZUMO_REG_WRITE_ONLY_RESTRICTED"},
                      "Invalid reg access attribute: 0x"));
}

void ZumoLoggerXmlGenBase::writeEndianness(const std::string& name, uint8_t e)
{
    // Any other value is padded to eight digits, so 5 gives "0x00000005".
    writeString(name, e == 0 ? "mono" : e == 1 ? "LE" : e == 2 ? "BE" : "0x" + hexText(e, 8));
}

void ZumoLoggerXmlGenBase::writeHandledBreakpoints(const std::string& name, uint16_t bits)
{
    // The names follow the order of the bits: bits 0 and 2 set (value 5) give
    // "ZUMO_TARGET_FEATURE_BPT_{PROGRAM, REGISTER}". No bit set leaves the element empty.
    writeString(name, bitNames(bits, "ZUMO_TARGET_FEATURE_BPT_",
                               {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"}));
}

void ZumoLoggerXmlGenBase::writeBptTriggerType(const std::string& name, uint32_t bits)
{
    writeString(name, bitNames(bits, "ZUMO_BPT_TRIGGER_ON_", {"READ", "WRITE", "MODIFY"}));
}

void ZumoLoggerXmlGenBase::writeParamDataType(const std::string& name, uint32_t type)
{
    value(name, named(type, {"ZUMO_PARAM_INVALID", "ZUMO_PARAM_STRING", "ZUMO_PARAM_BOOL", "ZUMO_PARAM_INT"},
                      "Invalid value data type: 0x"));
}

// Needs 16 readable bytes. They are printed from index 15 down to 0, so a little-endian value
// reads like a number, with a blank after each group of four: bytes[0] = 0x2a and zeros elsewhere
// end in "0000002a ". The last group is followed by a blank too.
void ZumoLoggerXmlGenBase::writeRegisterBytes(const std::string& name, const uint8_t* bytes)
{
    std::string text;
    for (int i = 15; i >= 0; --i) {
        text += hexText(bytes[i], 2);
        if (i % 4 == 0)
            text += ' ';
    }
    writeString(name, text);
}

void ZumoLoggerXmlGenBase::writeDisassemblerType(const std::string& name, uint32_t type)
{
    // Values 0 and 1 share one name, so the log does not tell them apart.
    static const char* names[] = {"ZUMO_DISASSEMBLER_TYPE_STANDARD", "ZUMO_DISASSEMBLER_TYPE_STANDARD",
                                  "ZUMO_DISASSEMBLER_TYPE_SOURCELEVEL", "ZUMO_DISASSEMBLER_TYPE_INTERPRETER"};
    writeString(name, type < 4 ? names[type] : "Invalid disassembler type: 0x" + hexText(type) + "\n");
}

void ZumoLoggerXmlGenBase::writeDisassemblerStatus(const std::string& name, uint32_t s)
{
    static const char* names[] = {"ZUMO_DISASSEMBLER_STATUS_OK", "ZUMO_DISASSEMBLER_STATUS_NO_INSTRUCTION",
                                  "ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS", "ZUMO_DISASSEMBLER_STATUS_ERROR"};
    // The line feed after an unknown value passes through escapeText(), so 7 ends in "0x7\x0a" in
    // the file and the element stays on one line.
    writeString(name, s < 4 ? names[s] : "Invalid disassembler status value: 0x" + hexText(s) + "\n");
}

void ZumoLoggerXmlGenBase::writeInstructionType(const std::string& name, uint32_t type)
{
    writeString(name, type == 0   ? "ZUMO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL"
                      : type == 1 ? "ZUMO_DISASSEMBLER_INSTRUCTION_TYPE_CALL"
                                  : "Invalid disassembler instruction type: 0x" + hexText(type));
}

// ---------------------------------------------------------------- records

void ZumoLoggerXmlGenBase::listNull(const std::string& group, const std::string& nullName)
{
    // A null list is logged as a group with a single "NULL" child. An empty list gives a group
    // without children, so the reader can tell the two cases apart.
    writeTag(group, true, true);
    writeNull(nullName);
    writeTag(group, false, true);
}

// Adds the space's name to its number. The name comes from a table that memorySpaceNames_ points
// to; without a table, for an unknown number or for an empty name, the fallback text is written,
// so an address can be logged before the spaces are known.
void ZumoLoggerXmlGenBase::writeAddress(const std::string& name, const ZumoLocation_t& l)
{
    writeTag(name, true, true);
    writeUnsigned("spaceId", l.spaceId);
    std::string space = "unknown memSpaceInfo";
    if (memorySpaceNames_) {
        auto it = memorySpaceNames_->find(l.spaceId);
        if (it != memorySpaceNames_->end() && !it->second.empty())
            space = it->second;
    }
    writeString("spaceName", space);
    writeHex("addr", l.addr, 16);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeCompleteAddress(const std::string& name, const ZumoAddress_t& a)
{
    writeTag(name, true, true);
    writeUnsigned("overlay", a.overlay);
    writeAddress("location", a.location);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeBptCondition(const std::string& name, const ZumoBptCondition_t& c)
{
    writeTag(name, true, true);
    writeBptConditionOperator("conditionOperator", c.conditionOperator);
    writeUnsigned("comparisonValue", c.comparisonValue);
    writeUnsigned("threadID", c.threadID);
    writeUnsigned("ignoreCount", c.ignoreCount);
    writeUnsigned("bitwidth", c.bitwidth);
    writeTag(name, false, true);
}

// The nested address has the same layout as in writeCompleteAddress(), so a reader of the log
// needs one rule for both.
void ZumoLoggerXmlGenBase::writeBptRequest(const std::string& name, const ZumoBptRequest_t* r)
{
    if (!r) {
        writeNull(name);
        return;
    }
    writeTag(name, true, true);
    writeTag("address", true, true);
    writeUnsigned("overlay", r->address.overlay);
    writeAddress("location", r->address.location);
    writeTag("address", false, true);
    writeUnsigned("sizeOfAddressRange", r->sizeOfAddressRange);
    writeUnsigned("enabled", r->enabled);
    writeField("conditions", r->conditions, sizeof r->conditions);
    writeBool("useFormalCondition", r->useFormalCondition != 0);
    writeBptCondition("formalCondition", r->formalCondition);
    writeBptType("type", r->type);
    writeUnsigned("regNumber", r->regNumber);
    writeUnsigned("temporary", r->temporary);
    // Only the low byte is interpreted; higher bits are dropped and do not show up as a
    // hexadecimal rest.
    writeBptTriggerType("triggerType", r->triggerType & 0xFF);
    writeBool("continueExecution", r->continueExecution != 0);
    writeTag(name, false, true);
}

// list must hold count entries. The same holds for the other list writers here, which read exactly
// count elements once the pointer is not null.
void ZumoLoggerXmlGenBase::writeBptList(const std::string& name, const ZumoBptDescription_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "breakpoints");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        writeTag("breakpoints", true, true);
        writeUnsigned("bptNumber", list[i].bptNumber);
        writeBptRequest("bptInfo", &list[i].bptInfo);
        writeTag("breakpoints", false, true);
    }
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeCacheInfo(const std::string& name, const ZumoCacheInfo_t* c)
{
    if (!c) {
        writeNull(name);
        return;
    }
    writeTag(name, true, true);
    writeUnsigned("cacheLineSize", c->cacheLineSize);
    writeUnsigned("cacheTagBits", c->cacheTagBits);
    writeUnsigned("associativity", c->associativity);
    writeBool("writeThrough", c->writeThrough != 0);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeExceptionList(const std::string& name, const ZumoException_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "exception");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        writeTag("exception", true, true);
        writeUnsigned("number", list[i].number);
        writeField("name", list[i].name, sizeof list[i].name);
        writeAddress("vector", list[i].vector);
        writeTag("exception", false, true);
    }
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeExecMode(const std::string& name, const ZumoExecMode_t& m)
{
    writeTag(name, true, true);
    writeExecModeValue("number", m.number);
    writeField("name", m.name, sizeof m.name);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeExecModeList(const std::string& name, const ZumoExecMode_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "execMode");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        writeExecMode("execMode", list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeOptionalExecModeValue(const std::string& name, const uint32_t* mode)
{
    if (mode)
        writeExecModeValue(name, *mode);
    else
        writeNull(name);
}

void ZumoLoggerXmlGenBase::writeFactoryError(const std::string& name, const ZumoFactoryErrorMessage_t& e)
{
    writeTag(name, true, true);
    // The cast turns a negative code into a large number, so the one comparison with 14 covers
    // both ends of the range. Code 14 gives "Invalid factory error code: 0xe".
    const uint32_t code = static_cast<uint32_t>(e.errorCode);
    writeString("errorCode", code < 14 ? factoryErrorNames_[code] : "Invalid factory error code: 0x" + hexText(code));
    writeUnsigned("erroneousParameterId", e.erroneousParameterId);
    writeField("message", e.message, sizeof e.message);
    value("severity", named(static_cast<uint32_t>(e.severity),
                            {"ZUMOFACT_SEVERITY_OK", "ZUMOFACT_SEVERITY_WARNING", "ZUMOFACT_SEVERITY_ERROR"},
                            "Invalid factory severity code: 0x"));
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeOptionalFactoryError(const std::string& name, const ZumoFactoryErrorMessage_t* e)
{
    if (e)
        writeFactoryError(name, *e);
    else
        writeNull(name);
}

void ZumoLoggerXmlGenBase::writeMemBlockInfo(const ZumoMemBlockInfo_t& b)
{
    // The block's name serves as the element name and is not repeated as a field, so it appears
    // only in its sanitized form; an empty one becomes "emptyIdent". Memory spaces, register
    // groups and registers below are handled the same way.
    const std::string name(b.name, strnlen(b.name, sizeof b.name));
    writeTag(name, true, true);
    writeField("description", b.description, sizeof b.description);
    writeUnsigned("id", b.id);
    writeUnsigned("parentID", b.parentID);
    writeHex("startAddr", b.startAddr, 16);
    writeHex("endAddr", b.endAddr, 16);
    writeUnsigned("cyclesToAccess", b.cyclesToAccess);
    value("readWrite", named(b.readWrite, {"ZUMO_MEM_ReadOnly", "ZUMO_MEM_WriteOnly", "ZUMO_MEM_ReadWrite"},
                             "Invalid mem read write: 0x"));
    writeTag("supportedMultiplesOfMAU", true, true);
    // Writes every slot of the array, including unused ones.
    for (uint32_t m : b.supportedMultiplesOfMAU)
        writeUnsigned("value", m);
    writeTag("supportedMultiplesOfMAU", false, true);
    writeEndianness("endianness", b.endianness);
    writeUnsigned("invariance", b.invariance);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeMemBlockList(const std::string& name, const ZumoMemBlockInfo_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "memBlockInfo");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        writeMemBlockInfo(list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeMemSpaceInfo(const ZumoMemSpaceInfo_t& s)
{
    const std::string name(s.name, strnlen(s.name, sizeof s.name));
    writeTag(name, true, true);
    writeField("description", s.description, sizeof s.description);
    writeUnsigned("memSpaceId", s.memSpaceId);
    writeUnsigned("bitsPerMau", s.bitsPerMau);
    writeHex("maxAddress", s.maxAddress, 16);
    writeUnsigned("nrMemBlocks", s.nrMemBlocks);
    writeUnsigned("isProgramMemory", s.isProgramMemory);
    // Written in decimal after a cast to 32 bits, whereas maxAddress is written in hexadecimal
    // with 16 digits.
    writeUnsigned("minAddress", static_cast<uint32_t>(s.minAddress));
    writeBool("isVirtualMemory", s.isVirtualMemory != 0);
    writeBool("isCache", s.isCache != 0);
    writeEndianness("endianness", s.endianness);
    writeUnsigned("invariance", s.invariance);
    // The cast decides how a negative number looks: -1 is logged as 4294967295. The same goes for
    // dwarfIndex and for the integer values of parameters.
    writeUnsigned("dwarfMemSpaceId", static_cast<uint32_t>(s.dwarfMemSpaceId));
    writeUnsigned("canonicalMemoryNumber", s.canonicalMemoryNumber);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeMemSpaceList(const std::string& name, const ZumoMemSpaceInfo_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "memSpaceInfo");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        writeMemSpaceInfo(list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeOverlayList(const std::string& name, const uint32_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "overlayId");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        writeUnsigned("overlayId", list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeParameterInfo(const std::string& name, const ZumoParameterInfo_t& p)
{
    writeTag(name, true, true);
    writeUnsigned("id", p.id);
    writeField("name", p.name, sizeof p.name);
    writeParamDataType("dataType", p.dataType);
    writeField("description", p.description, sizeof p.description);
    writeUnsigned("isRunTime", p.isRunTime);
    writeUnsigned("minValue", static_cast<uint32_t>(p.minValue));
    writeUnsigned("maxValue", static_cast<uint32_t>(p.maxValue));
    writeUnsigned("defaultValue", static_cast<uint32_t>(p.defaultValue));
    writeField("defaultString", p.defaultString, sizeof p.defaultString);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeOptionalParameterInfo(const std::string& name, const ZumoParameterInfo_t* p)
{
    if (p)
        writeParameterInfo(name, *p);
    else
        writeNull(name);
}

void ZumoLoggerXmlGenBase::writeParameterInfoList(const std::string& name, const ZumoParameterInfo_t* list,
                                                  uint32_t count)
{
    if (!list)
        return listNull(name, "param");
    writeTag(name, true, true);
    // Each element bears the name of its parameter, cut at the array's end if no zero is found.
    // "param" appears only in the null case above. The original spelling is kept in the "name"
    // child.
    for (uint32_t i = 0; i < count; ++i)
        writeParameterInfo(std::string(list[i].name, strnlen(list[i].name, sizeof list[i].name)), list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeParameterValueList(const std::string& name, const ZumoParameterValue_t* list,
                                                   uint32_t count)
{
    if (!list)
        return listNull(name, "parameterValue");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        writeTag("parameterValue", true, true);
        writeUnsigned("parameterID", list[i].parameterID);
        writeParamDataType("dataType", list[i].dataType);
        writeUnsigned("intValue", static_cast<uint32_t>(list[i].intValue));
        writeField("stringValue", list[i].stringValue, sizeof list[i].stringValue);
        writeTag("parameterValue", false, true);
    }
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writePipeStageList(const std::string& name, const ZumoPipeStage_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "pipeStages");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        writeTag("pipeStage", true, true);
        writeUnsigned("id", list[i].id);
        writeField("name", list[i].name, sizeof list[i].name);
        writeUnsigned("contentInfoRegisterId", list[i].contentInfoRegisterId);
        writeTag("pipeStage", false, true);
    }
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writePipeStageFieldList(const std::string& name, const ZumoPipeStageField_t* list,
                                                   uint32_t count)
{
    if (!list)
        return listNull(name, "pipeStageFields");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        writeTag("pipeStageField", true, true);
        writeUnsigned("pipeStageId", list[i].pipeStageId);
        writeUnsigned("registerId", list[i].registerId);
        writeTag("pipeStageField", false, true);
    }
    writeTag(name, false, true);
}

// Logs a register under its own name if registerNames_ points to a table that has one, else under
// the name passed in. The number is written in both cases, so a value can still be assigned when
// the name is missing or was changed by sanitize().
void ZumoLoggerXmlGenBase::writeRegisterValue(const std::string& name, const ZumoReg_t& r)
{
    std::string element = name;
    if (registerNames_) {
        auto it = registerNames_->find(r.regNumber);
        if (it != registerNames_->end() && !it->second.empty())
            element = it->second;
    }
    writeTag(element, true, true);
    writeUnsigned("regNumber", r.regNumber);
    writeRegisterBytes("bytes", r.bytes);
    writeUnsigned("offset128", r.offset128);
    writeBool("isUndefined", r.isUndefined != 0);
    writeRegAccessAttribute("attribute", r.attribute);
    writeTag(element, false, true);
}

void ZumoLoggerXmlGenBase::writeRegisterValueList(const std::string& name, const ZumoReg_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "reg");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        writeRegisterValue("reg", list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeRegGroupList(const std::string& name, const ZumoRegGroup_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "regGroup");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string group(list[i].name, strnlen(list[i].name, sizeof list[i].name));
        writeTag(group, true, true);
        writeUnsigned("groupID", list[i].groupID);
        writeField("description", list[i].description, sizeof list[i].description);
        writeUnsigned("numRegsInGroup", list[i].numRegsInGroup);
        writeTag(group, false, true);
    }
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeRegInfo(const ZumoRegInfo_t& r)
{
    const std::string name(r.name, strnlen(r.name, sizeof r.name));
    writeTag(name, true, true);
    writeField("description", r.description, sizeof r.description);
    writeUnsigned("regNumber", r.regNumber);
    writeUnsigned("bitsWide", r.bitsWide);
    writeUnsigned("hasSideEffects", r.hasSideEffects);
    writeTag("details", true, true);
    value("type", named(r.details.type, {"ZUMO_REGTYPE_Simple", "ZUMO_REGTYPE_Compound"}, "Invalid reg type: 0x"));
    writeUnsigned("count", r.details.count);
    writeTag("details", false, true);
    value("display", named(r.display,
                           {"ZUMO_REGTYPE_HEX", "ZUMO_REGTYPE_UINT", "ZUMO_REGTYPE_INT", "ZUMO_REGTYPE_BOOL",
                            "ZUMO_REGTYPE_FLOAT", "ZUMO_REGTYPE_SYMBOL", "ZUMO_REGTYPE_STRING", "ZUMO_REGTYPE_PC",
                            "ZUMO_REGTYPE_BIN", "ZUMO_REGTYPE_OCT"},
                           "Invalid reg display: 0x"));
    // The symbol data is looked at only for registers displayed as symbols; for others a fixed
    // sentence takes its place. The test relies on the display value alone.
    if (r.display == ZUMO_REGTYPE_SYMBOL) {
        writeTag("symbols", true, true);
        writeUnsigned("numSymbols", r.symbols.numSymbols);
        if (!r.symbols.symbols)
            writeNull("Symbols");
        writeTag("symbols", false, true);
    } else {
        writeString("symbols", "Register is not of type ZUMO_REGTYPE_SYMBOL");
    }
    writeField("fpFormat", r.fpFormat, sizeof r.fpFormat);
    writeUnsigned("lsbOffset", r.lsbOffset);
    writeUnsigned("dwarfIndex", static_cast<uint32_t>(r.dwarfIndex));
    writeBool("isProfiled", r.isProfiled != 0);
    writeBool("isPipeStageField", r.isPipeStageField != 0);
    writeUnsigned("threadID", r.threadID);
    writeRegAccessAttribute("attribute", r.attribute);
    writeUnsigned("canonicalRegisterNumber", r.canonicalRegisterNumber);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeRegInfoList(const std::string& name, const ZumoRegInfo_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "regInfo");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        writeRegInfo(list[i]);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeResetLevelList(const std::string& name, const ZumoResetLevel_t* list, uint32_t count)
{
    if (!list)
        return listNull(name, "resetLevel");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i) {
        writeTag("resetLevel", true, true);
        writeUnsigned("number", list[i].number);
        writeField("name", list[i].name, sizeof list[i].name);
        writeTag("resetLevel", false, true);
    }
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeTargetFeatures(const std::string& name, const ZumoTargetFeatures_t* f)
{
    if (!f) {
        writeNull(name);
        return;
    }
    writeTag(name, true, true);
    writeField("targetName", f->targetName, sizeof f->targetName);
    writeField("targetVersion", f->targetVersion, sizeof f->targetVersion);
    writeUnsigned("nrBreakpointsAvailable", f->nrBreakpointsAvailable);
    writeUnsigned("fOverlaySupportAvailable", f->fOverlaySupportAvailable);
    writeUnsigned("fProfilingAvailable", f->fProfilingAvailable);
    writeUnsigned("nrResetLevels", f->nrResetLevels);
    writeUnsigned("nrExecModes", f->nrExecModes);
    writeUnsigned("nrExceptions", f->nrExceptions);
    writeUnsigned("nrMemSpaces", f->nrMemSpaces);
    writeUnsigned("nrRegisterGroups", f->nrRegisterGroups);
    writeUnsigned("nrPipeStages", f->nrPipeStages);
    writeUnsigned("nPCRegNum", f->nPCRegNum);
    writeHandledBreakpoints("handledBreakpoints", f->handledBreakpoints);
    writeUnsigned("nrOfHWThreads", f->nrOfHWThreads);
    writeBool("nExtendedTargetFeaturesRegNumValid", f->nExtendedTargetFeaturesRegNumValid != 0);
    writeUnsigned("nExtendedTargetFeaturesRegNum", f->nExtendedTargetFeaturesRegNum);
    writeField("canonicalRegisterDescription", f->canonicalRegisterDescription, sizeof f->canonicalRegisterDescription);
    writeField("canonicalMemoryDescription", f->canonicalMemoryDescription, sizeof f->canonicalMemoryDescription);
    writeUnsigned("canCompleteMultipleInstructionsPerCycle", f->canCompleteMultipleInstructionsPerCycle);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeTargetInfoRecord(const std::string& name, const ZumoTargetInfo_t* info)
{
    if (!info) {
        writeNull(name);
        return;
    }
    // The fields below are read from a local copy, so the caller's record is read once.
    const ZumoTargetInfo_t t = *info;
    writeTag(name, true, true);
    writeUnsigned("id", t.id);
    writeField("targetName", t.targetName, sizeof t.targetName);
    writeField("instanceName", t.instanceName, sizeof t.instanceName);
    writeField("version", t.version, sizeof t.version);
    writeField("description", t.description, sizeof t.description);
    writeField("componentType", t.componentType, sizeof t.componentType);
    writeUnsigned("numberOfParameters", t.numberOfParameters);
    writeBool("executesSoftware", t.executesSoftware != 0);
    writeUnsigned("isHardwareModel", t.isHardwareModel);
    writeField("systemName", t.systemName, sizeof t.systemName);
    writeUnsigned("systemID", t.systemID);
    writeField("systemDescription", t.systemDescription, sizeof t.systemDescription);
    writeBool("canRunInBackground", t.canRunInBackground != 0);
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeUnsigned32Array(const std::string& name, const uint32_t* values, uint32_t count,
                                                bool hex)
{
    // A null array gives a group with a "NULL" child of the same name, while real entries are
    // called "value".
    if (!values)
        return listNull(name, name);
    writeTag(name, true, true);
    // Hexadecimal entries get the width of the type: 255 is "0x000000ff" here,
    // "0x00000000000000ff" in the 64-bit version and "0xff" in the byte version.
    for (uint32_t i = 0; i < count; ++i)
        value("value", hex ? "0x" + hexText(values[i], 8) : decimal(values[i]));
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeUnsigned64Array(const std::string& name, const uint64_t* values, uint32_t count,
                                                bool hex)
{
    // Entries, and the "NULL" of a null array, are called "int" here, unlike in the 32-bit and
    // byte versions.
    if (!values)
        return listNull(name, "int");
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        value("int", hex ? "0x" + hexText(values[i], 16) : decimal(values[i]));
    writeTag(name, false, true);
}

void ZumoLoggerXmlGenBase::writeByteArray(const std::string& name, const uint8_t* values, uint32_t count, bool hex)
{
    if (!values)
        return listNull(name, name);
    writeTag(name, true, true);
    for (uint32_t i = 0; i < count; ++i)
        value("value", hex ? "0x" + hexText(values[i], 2) : decimal(values[i]));
    writeTag(name, false, true);
}

// ---------------------------------------------------------------- run classes

void ZumoLoggerXmlGenRunBase::writeCallStart(const std::string& name)
{
    // Address 0 stands for a call without a disassembler and leaves that attribute out.
    writeCallStartWithThread(name, 0);
}

// Writes the start tag over several lines. depth_ is raised right after the indent, so the
// attribute lines, indented by writeIndent(false), begin at the level of the tag itself: at depth
// 1 the tag gets 4 spaces, and the attributes, now at depth 2, get 4 again plus the blank in front
// of their name.
void ZumoLoggerXmlGenRunBase::writeCallStartWithThread(const std::string& name, uint64_t disassemblerAddress)
{
    writeIndent(true);
    ++depth_;
    out("<" + sanitize(name) + " call_num=\"" + decimal(callNumber_) + "\"\n");
    writeTime("call_time", false);
    out("\n");
    writeIndent(false);
    // The kernel's thread number, not the pthread handle, so it can be compared with what
    // debuggers and /proc show. It is that of the thread writing the record.
    out(" threadId=\"" + decimal(static_cast<uint64_t>(::syscall(SYS_gettid))) + "\"");
    if (disassemblerAddress)
        out(" disassembler_address=\"0x" + hexText(disassemblerAddress, 16) + "\"");
    out(">\n");
}

// The order matters: beginCall() still needs the old number for an interrupted call, and
// writeCallStart() needs the new one. No trailer is written here, so in rewind mode writeTrailer()
// has to follow once the arguments are out. The result is to be kept and handed to beginReturn(),
// as other calls may have raised the number by then.
uint32_t ZumoLoggerXmlGenRunBase::startCall(const std::string& name)
{
    beginCall(name);
    advanceCallNumber();
    writeCallStart(name);
    return callNumber_;
}

} // namespace Zumo2Logger
