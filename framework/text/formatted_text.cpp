#include "framework/text/formatted_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/text/printf_helper.h"

namespace mn {

FormattedText::FormattedText(const char* format, ...) : text_(buffer_) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer_, sizeof buffer_, format, args);
    va_end(args);
    if (n < 0 || n > 253) {
        kt::KtPrintfHelper helper;
        const char* full = helper.vprintf(format, again);
        size_t len = std::strlen(full);
        text_ = new char[len + 1];
        std::memcpy(text_, full, len + 1);
    }
    va_end(again);
}

FormattedText::~FormattedText() {
    if (text_ != buffer_) delete[] text_;
}

}  // namespace mn
