// JSON text to mn::JSONValue over an abstract character source. Bad input is never thrown:
// every problem is appended to errorText() as "Error: ..." with a zero-based line and column.
#ifndef FRAMEWORK_TEXT_JSON_READER_H
#define FRAMEWORK_TEXT_JSON_READER_H

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>

#include "framework/text/json_value.h"

namespace mn {

class JSONReader {
public:
    // Deeper documents fail with a clear error instead of exhausting the stack.
    static constexpr unsigned kMaxNesting = 512;

    virtual char peek() = 0;
    virtual void advance() = 0;
    virtual char get();
    virtual bool atEnd() = 0;
    virtual void error(const std::string& message) = 0;
    virtual bool readPair(std::string& key, JSONValue& value);
    virtual bool readString(std::string& out);
    virtual ~JSONReader();

    // Reads one document into target; on failure target becomes Null and false is returned.
    bool read(JSONValue& target, bool allowTrailing = false);
    std::string errorText() const { return errors_.str(); }

protected:
    // Lets the built-in sources run the grammar without a virtual call per character.
    enum class SourceKind { Virtual, Text, Stream };
    explicit JSONReader(SourceKind kind = SourceKind::Virtual) : sourceKind_(kind) {}
    void appendError(const std::string& message, uint32_t line, uint32_t column);

    std::ostringstream errors_;

private:
    template <class Src>
    friend class JSONParser;
    SourceKind sourceKind_;
    unsigned depth_ = 0;
};

// Reads a text held in memory; the text is not copied and must outlive the reader.
class JSONStringReader final : public JSONReader {
public:
    explicit JSONStringReader(const char* text);
    explicit JSONStringReader(const std::string& text);  // the whole string, NULs included
    JSONStringReader(std::string&&) = delete;  // the text would die before the reader
    JSONStringReader(const char* text, size_t length);

    char peek() override { return pos_ < end_ ? *pos_ : '\0'; }
    void advance() override {
        if (pos_ < end_) ++pos_;
    }
    bool atEnd() override { return pos_ >= end_; }
    void error(const std::string& message) override;

    uint32_t line();
    uint32_t column();

private:
    template <class Src>
    friend class JSONParser;
    friend struct TextSource;
    friend class JSONReader;
    void updatePosition();

    const char* begin_;
    const char* pos_;
    const char* end_;
    // Line and column are counted lazily, only when asked, from the last counted position.
    const char* counted_;
    uint32_t line_ = 0;
    uint32_t column_ = 0;
};

// Reads a text from an input stream, one character at a time.
class JSONStreamReader final : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& in) : JSONReader(SourceKind::Stream), in_(in) {}

    char peek() override;
    void advance() override;
    char get() override;
    bool atEnd() override { return in_.eof(); }
    void error(const std::string& message) override;

    uint32_t line() const { return line_; }
    uint32_t column() const { return column_; }

private:
    template <class Src>
    friend class JSONParser;
    friend struct StreamSource;
    friend class JSONReader;

    std::istream& in_;
    uint32_t line_ = 0;
    uint32_t column_ = 0;
};

}  // namespace mn

#endif
