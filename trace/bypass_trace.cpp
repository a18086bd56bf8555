/*
 * Turns trace events into text lines, one per event, for a process-wide consumer on standard error
 * or for consumers on other streams. The switch is decided first, by a call or by the environment,
 * and the consumer is built when first asked for. Registering a source prepares its field labels;
 * each field write then appends to one shared line, and the end of the record sends that line out.
 * Because the line is shared by all sources of a consumer, an event must be ended before the next
 * one begins.
 */
#include "trace/bypass_trace.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "trace/event_source_base.h"
#include "trace/trace_environment.h"

namespace mn {

namespace {
// Starts undecided, with the format still to be taken from the environment.
bypass_settings settings = {0, true, 0};

// Deleted at process exit; every source registered with it is gone by then.
std::unique_ptr<BypassTraceConsumer>& processConsumer()
{
    // A function-local static exists as soon as the first caller needs it, even during static
    // initialisation of another source file.
    static std::unique_ptr<BypassTraceConsumer> consumer;
    return consumer;
}
} // namespace

bypass_settings& getBypassSettings() { return settings; }

bool bypassTraceEnabled()
{
    // Any nonzero number means on. The answer is stored as 1 or 2, so later changes of the
    // variable have no effect.
    if (settings.decision == 0)
        settings.decision = trace_env::readNumber("KY_TRACE_BYPASS", 0) != 0 ? 1 : 2;
    return settings.decision == 1;
}

BypassTraceConsumer* getBypassTraceConsumer()
{
    std::unique_ptr<BypassTraceConsumer>& consumer = processConsumer();
    // The format is copied into the consumer when it is created, so changing the settings
    // afterwards does not alter what it prints.
    if (!consumer) {
        if (settings.readFormatFromEnvironment) {
            settings.format =
                static_cast<uint32_t>(trace_env::readNumber("KY_TRACE_BYPASS_FORMAT", long(settings.format)));
        }
        kt::ostream_bypass_options_t options;
        // With this off, the destructor leaves the source pointers untouched at process exit.
        options.detachSources = false;
        options.format = settings.format;
        consumer.reset(kt::createOstreamBypassTraceConsumer(&std::cerr, options));
    }
    return consumer.get();
}

void enableBypassTrace(uint32_t format)
{
    // A decision of 1 keeps bypassTraceEnabled from reading the environment, and the cleared flag
    // below does the same for the format. Call this before the consumer is first fetched, or the
    // format comes too late.
    settings.decision = 1;
    settings.format = format;
    settings.readFormatFromEnvironment = false;
}

} // namespace mn

namespace kt {

namespace {

class impl_t : public OstreamBypassTraceConsumer
{
public:
    // Per-source state behind the opaque handle: allocated in registerSource, deleted in
    // unregisterSource. The labels are built once so that an event only has to append them.
    struct source_handle_t
    {
        explicit source_handle_t(mn::EventSourceBase* s) : source(s) {}
        mn::EventSourceBase* source;
        bool noFields = true;
        std::string name;
        std::vector<std::string> labels;
        // Bit i is set when field i has enumeration names; filled in format 1 only.
        uint64_t enumMask = 0;
    };

    impl_t(std::ostream* stream, const ostream_bypass_options_t& options)
        : stream_(stream), detachSources_(options.detachSources), format_(options.format),
          prefix_(options.prefix)
    {
        showHidden_ = mn::trace_env::readNumber("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", 0) != 0;
    }

    ~impl_t() override
    {
        if (detachSources_) {
            // Takes the last element afresh each round because detaching is expected to shrink the
            // list through unregisterSource; an iterator would not survive that.
            while (!sources_.empty())
                sources_.back()->setBypassConsumer(nullptr, nullptr, false);
        }
    }

    void attachSource(mn::EventSourceBase* source) override
    {
        if (!source)
            return;
        // Both parts are needed: a source that was attached but not yet registered has this
        // consumer and a null handle.
        if (source->getBypassConsumer() == this && source->getBypassHandle())
            return; // already announced here
        // The null handle marks the source as not announced; registerSource supplies the real one.
        // Listing it now lets the destructor detach it even if it never gets that far.
        source->setBypassConsumer(this, nullptr, false);
        addToList(source);
    }

    void attachHiddenSource(mn::EventSourceBase* source) override
    {
        if (showHidden_)
            attachSource(source);
    }

    void registerSource(mn::EventSourceBase* source) override
    {
        source_handle_t* h = new source_handle_t(source);
        // Without a stream the source still gets a handle, but no labels are built, since the
        // write methods return early.
        if (!stream_) {
            source->setBypassConsumer(this, h, false);
            addToList(source);
            return;
        }
        source->setBypassConsumer(this, h, true);
        addToList(source);
        const uint32_t n = source->GetNumFields();
        h->noFields = n == 0;
        h->name = source->fullName();
        // Done before the labels are built, so they and writeBytes both use the shortened name.
        if (format_ == 1)
            mn::trace_env::eraseAll(h->name, "<UNKNOWN COMPONENT>.");
        if (n == 0) {
            // No field write will ever print this label, so endRecord does it for sources without
            // fields.
            h->labels.push_back(prefix_ + h->name + ": ");
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const Xolt::v1::EventFieldType* f = source->GetField(i);
            // Only the first label carries the source name. With an empty prefix, source "top.sw"
            // and fields "addr" and "id" give "top.sw: addr: " and " id: ".
            h->labels.push_back((i == 0 ? prefix_ + h->name + ": " : std::string(" ")) + f->GetName() + ": ");
            if (format_ == 1 && f->GetNumEnumElements() != 0)
                h->enumMask |= uint64_t(1) << (i % 64);
        }
    }

    void unregisterSource(mn::EventSourceBase* source, void* handle) override
    {
        auto it = std::find(sources_.begin(), sources_.end(), source);
        // Overwrites the entry with the last one and drops the tail, which avoids shifting but
        // does not keep the list's order.
        if (it != sources_.end()) {
            *it = sources_.back();
            sources_.pop_back();
        }
        delete static_cast<source_handle_t*>(handle);
    }

    // A line is put together here and reaches the stream in one write when it ends, so no other
    // writer of the same file (a message from another thread, the signal watcher's) can land in
    // the middle of it, and a run interrupted between two events leaves whole lines behind.
    void writePointer(void* handle, uint32_t index, const void* value) override
    {
        if (!stream_)
            return;
        // A temporary stream formats the pointer, so flags set on the output stream cannot change
        // its look.
        std::ostringstream text;
        text << value;
        line_ += label(handle, index);
        line_ += text.str();
    }

    void writeString(void* handle, uint32_t index, const char* value) override
    {
        if (!stream_)
            return;
        line_ += label(handle, index);
        line_ += value ? value : "";
    }

    void writeBytes(void* handle, uint32_t index, const void* data, size_t length) override
    {
        if (!stream_)
            return;
        source_handle_t* h = static_cast<source_handle_t*>(handle);
        // The length goes between field name and colon, so the prepared label does not fit and
        // field 0 writes the source name itself. Bytes 0a ff 03 in field "data" of "top.sw" print
        // as "top.sw: data[3]: 0a:ff:03".
        if (index == 0) {
            line_ += prefix_;
            line_ += h->name;
            line_ += ':';
        }
        const Xolt::v1::EventFieldType* f = h->source->GetField(index);
        line_ += ' ';
        line_ += f ? f->GetName() : "";
        line_ += '[';
        line_ += std::to_string(length);
        line_ += "]: ";
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The given length is already in the line; null data only suppresses the bytes.
        if (!bytes)
            length = 0;
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < length; ++i) {
            char text[3] = {digits[bytes[i] >> 4], digits[bytes[i] & 15], ':'};
            // Three characters include the separating colon; the last byte takes two and so has
            // none.
            line_.append(text, i + 1 < length ? 3 : 2);
        }
    }

    void writeUInt64(void* h, uint32_t i, uint64_t v) override { writeInteger(h, i, v); }
    // Signed values of every width are sign-extended to 64 bits, so -1 prints as "0x" and sixteen
    // f digits whatever its type.
    void writeInt64(void* h, uint32_t i, int64_t v) override { writeInteger(h, i, static_cast<uint64_t>(v)); }
    void writeULong(void* h, uint32_t i, uint32_t v) override { writeInteger(h, i, v); }
    void writeLong(void* h, uint32_t i, int32_t v) override { writeInteger(h, i, static_cast<uint64_t>(int64_t(v))); }
    void writeUInt32(void* h, uint32_t i, uint32_t v) override { writeInteger(h, i, v); }
    void writeInt32(void* h, uint32_t i, int32_t v) override { writeInteger(h, i, static_cast<uint64_t>(int64_t(v))); }
    void writeUInt16(void* h, uint32_t i, uint16_t v) override { writeInteger(h, i, v); }
    void writeInt16(void* h, uint32_t i, int16_t v) override { writeInteger(h, i, static_cast<uint64_t>(int64_t(v))); }
    void writeUInt8(void* h, uint32_t i, uint8_t v) override { writeInteger(h, i, v); }
    void writeSChar(void* h, uint32_t i, int8_t v) override { writeInteger(h, i, static_cast<uint64_t>(int64_t(v))); }
    void writeChar(void* h, uint32_t i, int8_t v) override { writeInteger(h, i, static_cast<uint64_t>(int64_t(v))); }
    void writeEnum(void* h, uint32_t i, uint64_t v, uint32_t) override { writeInteger(h, i, v); }

    void writeBool(void* handle, uint32_t index, bool value) override
    {
        if (!stream_)
            return;
        line_ += label(handle, index);
        line_ += value ? 'Y' : 'N';
    }

    void endRecord(void* handle) override
    {
        if (!stream_)
            return;
        source_handle_t* h = static_cast<source_handle_t*>(handle);
        // Sources with fields have already put their name into the line through field 0.
        if (h->noFields && !h->labels.empty())
            line_ += h->labels[0];
        line_ += '\n';
        // The stream's own formatting state is never touched: the line is text already.
        stream_->write(line_.data(), static_cast<std::streamsize>(line_.size()));
        stream_->flush();
        line_.clear();
    }

private:
    // The reference may point to lateLabel_, which the next late field overwrites, so use it
    // before asking for another label.
    const std::string& label(void* handle, uint32_t index)
    {
        source_handle_t* h = static_cast<source_handle_t*>(handle);
        if (index < h->labels.size())
            return h->labels[index];
        // A field declared after the source was announced: label it from the source.
        const Xolt::v1::EventFieldType* f = h->source->GetField(index);
        lateLabel_ = std::string(" ") + (f ? f->GetName() : "?") + ": ";
        return lateLabel_;
    }

    void writeInteger(void* handle, uint32_t index, uint64_t v)
    {
        // Formats above 1 leave out integer and enumeration fields, while strings, pointers,
        // booleans and byte arrays still print.
        if (!stream_ || format_ > 1)
            return;
        line_ += label(handle, index);
        if (format_ == 1) {
            source_handle_t* h = static_cast<source_handle_t*>(handle);
            // A known value prints as its name alone. An unknown one falls through to hex behind a
            // question mark, so 7 becomes "?0x7".
            if ((h->enumMask >> (index % 64)) & 1) {
                const Xolt::v1::EventFieldType* f = h->source->GetField(index);
                const char* name = f ? f->LookupEnumName(static_cast<uint32_t>(v)) : nullptr;
                if (name) {
                    line_ += name;
                    return;
                }
                line_ += '?';
            }
        }
        appendHex(v);
    }

    // "0x" and lower-case hex digits without leading zeros.
    void appendHex(uint64_t v)
    {
        static const char digits[] = "0123456789abcdef";
        // Room for "0x" and the 16 digits of a full 64-bit value. The text is filled from the end
        // backwards: 0x2f stores f, 2, x, 0. The loop runs at least once, so zero gives "0x0".
        char text[18];
        char* end = text + sizeof text;
        char* p = end;
        do {
            *--p = digits[v & 15];
            v >>= 4;
        } while (v);
        *--p = 'x';
        *--p = '0';
        line_.append(p, static_cast<size_t>(end - p));
    }

    void addToList(mn::EventSourceBase* source)
    {
        // A source can arrive twice, first from attachSource and then from registerSource, but is
        // listed once.
        if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
            sources_.push_back(source);
    }

    std::vector<mn::EventSourceBase*> sources_;
    std::ostream* stream_;
    bool detachSources_;
    uint32_t format_;
    std::string prefix_;
    bool showHidden_ = false;
    std::string lateLabel_;
    std::string line_; // the line being put together
};

} // namespace

// The caller owns the returned consumer and has to delete it.
OstreamBypassTraceConsumer* createOstreamBypassTraceConsumer(std::ostream* stream,
                                                             const ostream_bypass_options_t& options)
{
    return new impl_t(stream, options);
}

} // namespace kt
