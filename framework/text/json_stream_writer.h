// Prints a mn::JSONValue as JSON text, compactly or pretty-printed with four-space indentation.
// The text always reads back with mn::JSONReader: non-finite numbers are written as null.
#ifndef FRAMEWORK_TEXT_JSON_STREAM_WRITER_H
#define FRAMEWORK_TEXT_JSON_STREAM_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "framework/text/json_value.h"

namespace mn {

class JSONStreamWriter {
public:
    // Nested write() calls a derived writer may make; past this the stream is set bad and the
    // rest of the value is not written. The writer itself nests to any depth.
    static constexpr unsigned kMaxDerivedNesting = 1000;

    explicit JSONStreamWriter(bool hexIntegers = false, bool pretty = false);

    // Members and elements go through this, so a derived writer can change nested values.
    virtual void write(std::ostream& os, const JSONValue& value);
    virtual ~JSONStreamWriter();

    // A top-level value; an object's "component" and "version" members come first.
    void writeDocument(std::ostream& os, const JSONValue& value);

    void newlineIndent(std::ostream& os);
    void indent();
    void unindent();

    bool pretty() const { return pretty_; }
    int32_t depth() const { return depth_; }
    bool hexIntegers() const { return hexIntegers_; }
    const std::string& separator() const { return separator_; }

private:
    void emit(std::ostream& os, const JSONValue& value);
    void child(std::ostream& os, const JSONValue& value);
    void scalar(std::ostream& os, const JSONValue& value);
    void key(std::ostream& os, const std::string& text);
    void escaped(std::ostream& os, const std::string& text);
    void number(std::ostream& os, double d);
    void lineBreak(std::ostream& os);
    // Space for n more bytes at cur_ (n at most the buffer's size).
    char* room(std::ostream& os, size_t n) {
        if (static_cast<size_t>(limit_ - cur_) < n) drain(os);
        return cur_;
    }
    void put(std::ostream& os, const char* data, size_t n);
    void put(std::ostream& os, char c) { *room(os, 1) = c, ++cur_; }
    void drain(std::ostream& os);

    bool pretty_;
    int32_t depth_ = 0;
    bool hexIntegers_;
    std::string separator_;
    unsigned nesting_ = 0;  // the stream is flushed once, when the outermost write ends
    bool derived_ = false;  // set on the first write: nested values then go through write()
    // Text waiting for the stream, from buffer_ to cur_: one call into the stream per block,
    // not per token.
    std::unique_ptr<char[]> buffer_;
    char* cur_ = nullptr;
    char* limit_ = nullptr;
};

}  // namespace mn

#endif
