// printf-style text kept in an inline buffer unless it is long.
#ifndef FRAMEWORK_TEXT_FORMATTED_TEXT_H
#define FRAMEWORK_TEXT_FORMATTED_TEXT_H

namespace mn {

class FormattedText {
public:
    explicit FormattedText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ~FormattedText();
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    const char* c_str() const { return text_; }
    bool isInline() const { return text_ == buffer_; }

private:
    char buffer_[256];
    char* text_;
};

}  // namespace mn

#endif
