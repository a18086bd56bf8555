#ifndef FRAMEWORK_TEXT_PRINTF_HELPER_H
#define FRAMEWORK_TEXT_PRINTF_HELPER_H

#include <cstdarg>
#include <cstdint>
#include <string>

namespace kt {

// printf-style formatting into a heap buffer that grows as needed. Each call appends to the
// text held so far and answers the whole text.
class KtPrintfHelper {
public:
    KtPrintfHelper();
    virtual ~KtPrintfHelper();
    KtPrintfHelper(const KtPrintfHelper&) = delete;
    KtPrintfHelper& operator=(const KtPrintfHelper&) = delete;

    const char* vprintf(const char* format, va_list args);
    const char* printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void reset();
    void reserve(uint32_t request);
    void shrink();

    const char* text() const { return buffer_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t freeSpace() const { return free_; }

    // Free space beyond which a text that still does not fit is given up.
    static constexpr uint32_t kGiveUpFreeSpace = 0x440000;

private:
    void allocate(uint32_t capacity);

    char* write_;    // end of the text written so far (or before it, see vprintf)
    uint32_t free_;  // bytes from write_ to the end of the capacity
    char* buffer_;   // owned; capacity_ + 4 guard bytes
    uint32_t capacity_;
};

// The formatted text as a string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatString(const char* format, va_list args);

} // namespace kt

#endif
