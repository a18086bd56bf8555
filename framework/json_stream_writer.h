// Prints a mn::JSONValue as JSON text, compactly or pretty-printed with four-space indentation.
#ifndef FRAMEWORK_JSON_STREAM_WRITER_H
#define FRAMEWORK_JSON_STREAM_WRITER_H

#include <cstdint>
#include <ostream>
#include <string>

#include "framework/json_value.h"

namespace mn {

class JSONStreamWriter {
public:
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
    void writeKey(std::ostream& os, const std::string& key);

    bool pretty_;
    int32_t depth_ = 0;
    bool hexIntegers_;
    std::string separator_;
    unsigned nesting_ = 0;  // the stream is flushed once, when the outermost write ends
};

}  // namespace mn

#endif
