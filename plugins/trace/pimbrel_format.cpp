// The description language of the "ArchMsg" sources (DISPLAY, PRIMARY KEY and TAGS lines, and
// placeholders with bit selectors and alternatives), its compiled form, and one message per event.
#include "plugins/trace/pimbrel.h"

#include <cstdlib>
#include <cstring>

namespace pimbrel {

KeyCompare* makeSupplementalComparator(KeyCompare* primary);

// ---------------------------------------------------------------- output buffer

OutputBuffer::~OutputBuffer()
{
    if (data_ != inline_)
        std::free(data_);
}

void OutputBuffer::append(const char* data, size_t n)
{
    if (length_ + n >= capacity_) {
        size_t c = capacity_;
        while (c <= length_ + n)
            c *= 2;
        char* grown = static_cast<char*>(std::malloc(c));
        if (!grown)
            std::abort();
        std::memcpy(grown, data_, length_);
        if (data_ != inline_)
            std::free(data_);
        data_ = grown;
        capacity_ = c;
    }
    std::memcpy(data_ + length_, data, n);
    length_ += n;
}

// ---------------------------------------------------------------- description

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

const char kHex[] = "0123456789abcdef";

uint64_t readValue(const uint8_t* at, uint32_t size)
{
    uint64_t v = 0;
    std::memcpy(&v, at, size < 8 ? size : 8);  // little-endian host
    return v;
}

uint16_t countBefore(const uint8_t* record, uint64_t offset)
{
    uint16_t n = 0;
    if (offset >= 2)
        std::memcpy(&n, record + offset - 2, 2);
    return n;
}

void appendHex(OutputBuffer& out, uint64_t v, uint32_t digits)
{
    char text[16];
    for (uint32_t i = 0; i < digits; ++i)
        text[digits - 1 - i] = kHex[(v >> (4 * i)) & 0xF];
    out.append(text, digits);
}

void appendDecimal(OutputBuffer& out, uint64_t v)
{
    char text[24];
    int n = 0;
    do {
        text[23 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    out.append(text + 24 - n, static_cast<size_t>(n));
}

// Bytes from the highest address down, two digits each.
void appendBytesHex(OutputBuffer& out, const uint8_t* at, uint32_t n)
{
    for (uint32_t i = n; i-- > 0;) {
        const char d[2] = {kHex[at[i] >> 4], kHex[at[i] & 0xF]};
        out.append(d, 2);
    }
}

void renderDecimal(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    appendDecimal(out, readValue(r + s.offset, s.width));
}

void renderVariableHex(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    const uint16_t n = countBefore(r, s.offset);
    out.append("0x", 2);
    appendBytesHex(out, r + s.offset, n);
    out.append(':');
    appendDecimal(out, n);
}

void renderOddHex(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    appendBytesHex(out, r + s.offset, s.width);
}

void renderBool(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    const uint8_t b = r[s.offset];
    if (b == 0 || b == 1) {
        out.append(b ? 'Y' : 'N');
    } else {
        out.append('?');
        appendDecimal(out, b);
    }
}

void renderEnum(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    // Only the field's own bytes are read: a narrow field may end the record.
    const uint32_t value = static_cast<uint32_t>(readValue(r + s.offset, s.width < 4 ? s.width : 4));
    auto it = s.enumNames.find(value);
    if (it != s.enumNames.end()) {
        out.append(it->second);
    } else {
        out.append('?');
        appendDecimal(out, value);
    }
}

void renderString(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    const char* text = reinterpret_cast<const char*>(r + s.offset);
    size_t n;
    if (s.width == 0) {
        const uint16_t count = countBefore(r, s.offset);
        n = count ? count - 1u : 0u;
    } else {
        n = strnlen(text, s.width);  // a fixed-size text ends at its first zero byte
    }
    out.append('"');
    out.append(text, n);
    out.append('"');
}

void renderSelection(const EventFormatter::Step& s, OutputBuffer& out, const uint8_t* r)
{
    const uint64_t value = readValue(r + s.offset, s.width);
    uint64_t index = value;
    if (!s.selectors.empty()) {
        index = 0;
        for (const EventFormatter::Selector& sel : s.selectors) {
            uint64_t part;
            if (sel.shift >= 0)
                part = sel.shift < 64 ? value >> sel.shift : 0;
            else
                part = -sel.shift < 64 ? value << -sel.shift : 0;
            index |= part & sel.mask;
        }
    }
    if (index < s.alternatives.size()) {
        out.append(s.alternatives[index]);
    } else if (!s.alternatives.empty() && s.alternatives.back().empty()) {
        // an empty last alternative: nothing for the values beyond the list
    } else {
        out.append("0x", 2);
        appendHex(out, index, 2 * s.width);
    }
}

} // namespace

void BuildEventFormat(const std::string& text, SourceInfo& info)
{
    info.description.clear();
    info.hasDisplay = info.hasPrimaryKey = false;
    info.display.clear();
    info.primaryKey.clear();
    info.tags.clear();
    std::string accumulator;
    unsigned displays = 0, primaryKeys = 0;
    bool inDisplay = false;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (startsWith(line, "DISPLAY ")) {
            ++displays;
            accumulator = line.substr(8);
            inDisplay = true;
        } else if (startsWith(line, "PRIMARY KEY ")) {
            ++primaryKeys;
            info.primaryKey = line.substr(12);
            info.hasPrimaryKey = true;
            inDisplay = false;
        } else if (startsWith(line, "TAGS ")) {
            size_t i = 5;
            while (i < line.size()) {
                const size_t blank = line.find(' ', i);
                const std::string word = line.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
                if (!word.empty())
                    info.tags.insert(word);
                if (blank == std::string::npos)
                    break;
                i = blank + 1;
            }
            inDisplay = false;
        } else if (inDisplay) {
            if (line.empty())
                inDisplay = false;
            else
                accumulator += "\n" + line;
        } else {
            if (!info.description.empty())
                info.description += '\n';
            info.description += line;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const size_t first = accumulator.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos) {
        info.hasDisplay = true;
        info.display = accumulator.substr(first);
    }
    info.formatProblem.clear();
    if (displays > 1 || primaryKeys > 1)
        info.formatProblem = "Found more than one DISPLAY (" + std::to_string(displays) + ") and/or PRIMARY KEY (" +
                             std::to_string(primaryKeys) + ") fields.";
}

// ---------------------------------------------------------------- formatter

void EventFormatter::addVariable(Step step)
{
    step.position = -1;
    segments_.push_back(current_);
    current_.clear();
    steps_.push_back(std::move(step));
}

void EventFormatter::AddFieldStep(uint64_t offset, const Xolt::v1::EventFieldType* field, bool hexadecimal)
{
    Step step{-1, field->GetSize(), offset, nullptr, {}, {}, {}};
    const uint32_t type = field->GetType();
    const uint32_t size = field->GetSize();
    if (type == Xolt::v1::Unsigned || type == Xolt::v1::Signed || (type == Xolt::v1::Enum && hexadecimal)) {
        if (size == 1 || size == 2 || size == 4 || size == 8) {
            if (decimal) {
                step.render = renderDecimal;
                addVariable(step);
            } else {
                // The digits are written in place into the literal at every event.
                current_ += "0x";
                step.position = static_cast<int64_t>(current_.size());
                current_.append(2 * size, '0');
                steps_.push_back(step);
            }
        } else if (size == 0) {
            step.render = renderVariableHex;
            addVariable(step);
        } else {
            current_ += "0x";
            step.render = renderOddHex;
            addVariable(step);
            current_ += ":" + std::to_string(size);
        }
    } else if (type == Xolt::v1::Bool) {
        step.render = renderBool;
        addVariable(step);
    } else if (type == Xolt::v1::Enum) {
        for (uint32_t i = 0; i < field->GetNumEnumElements(); ++i) {
            const Xolt::v1::EnumElement e = field->GetEnumElement(i);
            step.enumNames[e.value] = e.name ? e.name : "";
        }
        if (size >= 1 && size <= 3)
            for (auto it = step.enumNames.begin(); it != step.enumNames.end();)
                it = (it->first >> (8 * size)) ? step.enumNames.erase(it) : std::next(it);
        step.render = renderEnum;
        addVariable(step);
    } else if (type == Xolt::v1::String) {
        step.render = renderString;
        addVariable(step);
    } else {
        current_ += "Yet unsupported type.";
    }
}

void EventFormatter::AddSelectionStep(uint64_t offset, uint32_t size, std::vector<Selector> selectors,
                                      std::vector<std::string> alternatives)
{
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return;
    Step step{-1, size, offset, renderSelection, std::move(alternatives), std::move(selectors), {}};
    addVariable(std::move(step));
}

void EventFormatter::finish()
{
    segments_.push_back(current_);
    current_.clear();
}

void EventFormatter::Format(OutputBuffer& out, const uint8_t* record)
{
    size_t cursor = 0;
    for (const Step& s : steps_) {
        if (s.position >= 0) {
            std::string& seg = segments_[cursor];
            const uint64_t v = readValue(record + s.offset, s.width);
            // An 8-byte value prints its high half first, which the digit order does anyway.
            char* at = &seg[static_cast<size_t>(s.position)];
            for (uint32_t i = 0; i < 2 * s.width; ++i)
                at[2 * s.width - 1 - i] = kHex[(v >> (4 * i)) & 0xF];
        } else {
            const std::string& seg = segments_[cursor++];
            out.append(seg);
            s.render(s, out, record);
        }
    }
    if (cursor < segments_.size())
        out.append(segments_[cursor]);
}

namespace {

// One placeholder from just after "%{"; returns the position after its "}" (or the end).
size_t compilePlaceholder(const std::string& d, size_t i, SourceInfo& info, EventFormatter& f)
{
    enum Mode { Name, Range, Low, Options, Alternatives } mode = Name;
    std::string name;
    std::vector<EventFormatter::Selector> selectors;
    std::vector<std::string> alternatives;
    size_t altStart = 0;
    uint32_t high = 0, low = 0;
    bool hex = false, dec = false;
    auto addSelector = [&](uint32_t h, uint32_t l) {
        // A selector reaching past bit 63, or with its bounds the wrong way round, selects
        // nothing.
        const uint32_t width = (h >= l && h < 64) ? h - l + 1 : 0;
        const uint64_t mask = width >= 64 ? ~0ull : (1ull << width) - 1;
        for (EventFormatter::Selector& s : selectors) {
            s.shift -= static_cast<int>(width);
            s.mask = width >= 64 ? 0 : s.mask << width;
        }
        selectors.push_back({width ? static_cast<int>(l) : 64, mask});
    };
    for (; i < d.size(); ++i) {
        const char c = d[i];
        if (c == '}') {
            ++i;
            break;
        }
        switch (mode) {
        case Name:
            if (c == '(') {
                mode = Alternatives;
                altStart = i + 1;
            } else if (c == ':') {
                mode = Options;
            } else if (c == '[') {
                mode = Range;
                high = 0;
            } else {
                name += c;
            }
            break;
        case Range:
            if (c >= '0' && c <= '9') {
                high = high * 10 + static_cast<uint32_t>(c - '0');
            } else if (c == '.' || c == ']') {
                addSelector(high, high);
                high = 0;
                if (c == ']')
                    mode = Name;
            } else if (c == ':') {
                mode = Low;
                low = 0;
            }
            break;
        case Low:
            if (c >= '0' && c <= '9') {
                low = low * 10 + static_cast<uint32_t>(c - '0');
            } else if (c == '.' || c == ']') {
                addSelector(high, low);
                high = 0;
                mode = c == '.' ? Range : Name;
            }
            break;
        case Options:
            if (c == '(') {
                mode = Alternatives;
                altStart = i + 1;
            } else if (c == 'd') {
                dec = true;
            } else if (c == 'x') {
                hex = true;
            }
            break;
        case Alternatives:
            if (c == '|' || c == ')') {
                alternatives.push_back(d.substr(altStart, i - altStart));
                altStart = i + 1;
                if (c == ')')
                    mode = Options;
            }
            break;
        }
        // Digit overflow in a bit number only makes a selector that selects nothing.
        if (high > 1000000)
            high = 1000000;
        if (low > 1000000)
            low = 1000000;
    }
    const int32_t index = info.eventClass->GetFieldIndex(name.c_str());
    if (index < 0)
        return i;
    const Xolt::v1::EventFieldType* field = info.eventClass->GetField(static_cast<uint32_t>(index));
    if (!field)
        return i;
    const uint64_t offset = info.eventClass->GetFieldOffset(static_cast<uint32_t>(index));
    if (!selectors.empty() || !alternatives.empty()) {
        f.AddSelectionStep(offset, field->GetSize(), std::move(selectors), std::move(alternatives));
    } else {
        f.decimal = dec;
        f.AddFieldStep(offset, field, hex);
        f.decimal = false;
    }
    return i;
}

} // namespace

EventFormatter* CompileEventFormatter(SourceInfo& s)
{
    EventFormatter* f = new EventFormatter();
    const bool supplemental = s.eventName.find('#') != std::string::npos;
    const std::string indentation = supplemental ? "    " : "";
    if (supplemental) {
        f->appendLiteral(indentation);
    } else {
        const std::string name = s.traceSource->GetName();
        const std::string rest = name.size() > 8 ? name.substr(8) : std::string();
        f->appendLiteral(rest.substr(0, rest.find('.')) + ": " + s.relativePath + s.eventName + ": ");
    }
    if (s.hasDisplay) {
        const std::string& d = s.display;
        for (size_t i = 0; i < d.size();) {
            const char c = d[i];
            const char n = i + 1 < d.size() ? d[i + 1] : '\0';
            if (c == '\n' && n == '\n')
                break;
            if (c == '%' && n == '{') {
                i = compilePlaceholder(d, i + 2, s, *f);
                continue;
            }
            f->appendLiteral(c);
            if (c == '\n')
                f->appendLiteral(indentation);
            ++i;
        }
    } else {
        f->appendLiteral(s.description);
        for (uint32_t i = 0; i < s.eventClass->GetNumFields(); ++i) {
            const Xolt::v1::EventFieldType* field = s.eventClass->GetField(i);
            if (!field)
                continue;
            f->appendLiteral(' ');
            f->appendLiteral(field->GetName());
            f->appendLiteral('=');
            f->AddFieldStep(s.eventClass->GetFieldOffset(i), field, false);
        }
    }
    f->appendLiteral('\n');
    f->finish();

    if (supplemental) {
        const std::string primaryName = s.sourceName.substr(0, s.sourceName.find('#'));
        for (const SourceInfo& p : s.owner->registeredSources())
            if (p.componentName == s.componentName && p.sourceName == primaryName) {
                s.keyCompare = makeSupplementalComparator(p.keyCompare);
                break;
            }
    } else {
        const std::string key = s.hasPrimaryKey ? s.primaryKey : "KEY";
        s.CreateKeyCompare(s.eventClass->GetFieldIndex(key.c_str()));
    }
    return f;
}

void OnEvent(void* userData, const Xolt::v1::EventClass*, const uint8_t* record)
{
    SourceInfo& s = *static_cast<SourceInfo*>(userData);
    Pimbrel& owner = *s.owner;
    if (owner.silenced_)
        return;
    if (!s.formatter)
        s.formatter.reset(CompileEventFormatter(s));
    if (s.keyCompare && s.keyCompare->IsRepeat(record))
        return;
    owner.buffer_.clear();
    s.formatter->Format(owner.buffer_, record);
    owner.writeMessage();
    if (owner.exitOnFirstOutput_) {
        owner.silenced_ = true;
        if (owner.runControl_) {
            owner.runControl_->RequestExit(1, owner.name_.c_str());
        } else {
            // A loader that offers no way to end the run: the process ends here, as documented.
            std::fflush(nullptr);
            std::exit(1);
        }
    }
}

} // namespace pimbrel
