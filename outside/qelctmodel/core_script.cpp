/*
 * Turns script text into per-core command lists, or stops at the first fault with a message.
 * parseScript takes the text line by line: splitWords cuts a line into words, and a LineReader
 * holds them with a cursor that the Parser methods move forward as they take words. A 'core N'
 * line selects the section that later commands are appended to, so it has to come before them. A
 * Parser method that returns false has left its message in error_, and parseScript puts the line
 * number in front of it. The result is built aside and handed over once the whole text has parsed.
 */
#include "outside/qelctmodel/core_script.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace qelct {

namespace {

// One line's words and the index of the next one not yet taken. peek() checks no bounds, so done()
// must be known to be false before it is called.
struct LineReader
{
    std::vector<std::string> words;
    size_t next = 0;
    bool done() const { return next >= words.size(); }
    const std::string& peek() const { return words[next]; }
};

// Splits on blanks; a double-quoted word keeps its blanks; '#' outside quotes ends the line.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#')
            break;
        if (c == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                error = "missing closing quote";
                return false;
            }
            // The quotes stay on the word: print tells a text from a bare word by them, and
            // number() refuses a quoted number because of them.
            words.push_back(line.substr(i, end - i + 1));
            i = end + 1;
            continue;
        }
        size_t end = i;
        // A '#' also ends a bare word: "wait 5#x" gives "wait" and "5", then the outer loop meets
        // the '#' and stops.
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '#')
            ++end;
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

bool number(const std::string& word, uint64_t& value)
{
    // strtoull accepts a sign and would turn "-1" into the largest 64-bit value.
    if (word.empty() || word[0] == '-' || word[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a stale error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(word.c_str(), &end, 0);
    // The whole word has to be used up: "12x" stops at the 'x' and is refused, as is a word
    // without digits.
    return errno == 0 && end && *end == 0;
}

// A width of 1 allows values below 1 << 8, so 255 fits and 256 does not. Width 8 is answered first
// because a shift by 64 is undefined.
bool fits(uint64_t value, uint32_t width) { return width >= 8 || value < (uint64_t(1) << (8 * width)); }

// "write32" gives 4; 0 for a word that is not that command with a width.
uint32_t widthOf(const std::string& word, const char* stem)
{
    const std::string s(stem);
    if (word.compare(0, s.size(), s) != 0)
        return 0;
    // A bare "write" or "write24" gives 0 here, so command() tries its other forms and ends at
    // "unknown command".
    const std::string bits = word.substr(s.size());
    return bits == "8" ? 1 : bits == "16" ? 2 : bits == "32" ? 4 : bits == "64" ? 8 : 0;
}

class Parser
{
public:
    bool fail(const std::string& what)
    {
        error_ = what;
        return false;
    }

    bool value(LineReader& r, const char* what, uint64_t& out, uint32_t width = 8)
    {
        if (r.done())
            return fail(std::string("missing ") + what);
        const std::string& w = r.words[r.next++];
        if (!number(w, out))
            return fail(std::string("'") + w + "' is no " + what);
        if (!fits(out, width))
            return fail(std::string(what) + " '" + w + "' does not fit " + std::to_string(8 * width) + " bits");
        return true;
    }

    // The optional words after an access: security, privilege and the given keyword's number.
    bool options(LineReader& r, ScriptCommand& c, const char* keyword, uint64_t* keywordValue, uint32_t width)
    {
        // Words may come in any order and a repeated one overrides the earlier: "ns s" ends up
        // secure. With a null keyword, as for write and read, "mask" or "timeout" is refused as
        // unexpected.
        while (!r.done()) {
            const std::string w = r.words[r.next++];
            if (w == "ns")
                c.nonSecure = true;
            else if (w == "s")
                c.nonSecure = false;
            else if (w == "priv")
                c.privileged = true;
            else if (w == "user")
                c.privileged = false;
            else if (keyword && w == keyword) {
                if (!value(r, keyword, *keywordValue, width))
                    return false;
            } else
                return fail("unexpected '" + w + "'");
        }
        return true;
    }

    bool command(LineReader& r, ScriptCommand& c)
    {
        // Takes the first word unchecked: the caller must have made sure that the line has one.
        const std::string op = r.words[r.next++];
        uint32_t width;
        if ((width = widthOf(op, "write")) != 0) {
            c.op = ScriptOp::Write;
            c.width = width;
            return value(r, "address", c.address) && value(r, "value", c.value, width) &&
                   options(r, c, nullptr, nullptr, width);
        }
        if ((width = widthOf(op, "read")) != 0) {
            c.op = ScriptOp::Read;
            c.width = width;
            return value(r, "address", c.address) && options(r, c, nullptr, nullptr, width);
        }
        if ((width = widthOf(op, "expect")) != 0) {
            c.op = ScriptOp::Expect;
            c.width = width;
            if (!value(r, "address", c.address) || !value(r, "value", c.value, width) ||
                !options(r, c, "mask", &c.mask, width))
                return false;
            return true;
        }
        if ((width = widthOf(op, "poll")) != 0) {
            c.op = ScriptOp::Poll;
            c.width = width;
            // Set before the options are read, so that a given timeout replaces it; "timeout 0"
            // leaves 0, which stands for none.
            c.ticks = kDefaultPollTimeout;
            return value(r, "address", c.address) && value(r, "mask", c.mask, width) &&
                   value(r, "value", c.value, width) && options(r, c, "timeout", &c.ticks, 8);
        }
        if (op == "wait") {
            c.op = ScriptOp::Wait;
            return value(r, "tick count", c.ticks) && end(r);
        }
        if (op == "wfi") {
            c.op = ScriptOp::Wfi;
            // The interrupt is optional, so a first word "timeout" belongs to the next step. "wfi
            // 30 timeout 500" gives interrupt 30 and ticks 500; a bare "wfi" keeps -1 and 0.
            if (!r.done() && r.peek() != "timeout") {
                const std::string w = r.words[r.next++];
                uint64_t id = 0;
                if (w != "any") {
                    if (!number(w, id) || id > 1023)
                        return fail("'" + w + "' is no interrupt number (0 to 1023, or any)");
                    c.interrupt = static_cast<int64_t>(id);
                }
            }
            if (!r.done()) {
                if (r.words[r.next++] != "timeout")
                    return fail("unexpected '" + r.words[r.next - 1] + "'");
                if (!value(r, "timeout", c.ticks))
                    return false;
            }
            return end(r);
        }
        if (op == "print") {
            c.op = ScriptOp::Print;
            // A word that starts with a quote also ends with one, since splitWords refuses an open
            // quote. So "" has size 2 and gives an empty text.
            if (r.done() || r.peek().size() < 2 || r.peek()[0] != '"')
                return fail("print takes one quoted text");
            const std::string& w = r.words[r.next++];
            c.text = w.substr(1, w.size() - 2);
            return end(r);
        }
        if (op == "halt") {
            c.op = ScriptOp::Halt;
            return end(r);
        }
        return fail("unknown command '" + op + "'");
    }

    bool end(LineReader& r)
    {
        if (!r.done())
            return fail("unexpected '" + r.peek() + "'");
        return true;
    }

    const std::string& error() const { return error_; }

private:
    std::string error_;
};

} // namespace

bool parseScript(const std::string& text, Script& out, std::string& error)
{
    // Cleared first and filled at the very end, so that a failure on any line leaves no
    // half-parsed script with the caller.
    out = Script();
    Script script;
    CoreScript* current = nullptr;
    std::istringstream in(text);
    std::string line;
    uint32_t number = 0;
    Parser p;
    // Captures the line counter by reference, so the message names the line being read at the time
    // of the call.
    auto failAt = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // A printed text is handed on as C text: a NUL byte would cut it short without a word.
        if (line.find('\0') != std::string::npos)
            return failAt("the line holds a NUL byte");
        LineReader r;
        std::string splitError;
        if (!splitWords(line, r.words, splitError))
            return failAt(splitError);
        // Blank and comment lines are skipped after being counted, which keeps reported numbers
        // equal to those in the text.
        if (r.done())
            continue;
        if (r.peek() == "core") {
            ++r.next;
            uint64_t n = 0;
            if (!p.value(r, "core number", n) || !p.end(r))
                return failAt(p.error());
            // Must come before the array is indexed with n.
            if (n >= kScriptCores)
                return failAt("core " + std::to_string(n) + " does not exist (0 to 3)");
            // Points into the fixed array of the local script, so it stays valid while commands
            // are added.
            current = &script.cores[n];
            if (current->present)
                return failAt("core " + std::to_string(n) + " has a second section");
            current->present = true;
            continue;
        }
        if (!current)
            return failAt("a command before the first 'core N' line");
        ScriptCommand c;
        c.line = number;
        if (!p.command(r, c))
            return failAt(p.error());
        current->commands.push_back(std::move(c));
    }
    // Without a section no core runs and the run never ends: an empty or wrong file, not a script.
    if (!current) {
        error = "has no 'core N' section";
        return false;
    }
    out = std::move(script);
    return true;
}

} // namespace qelct
