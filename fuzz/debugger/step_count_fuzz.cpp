// The step count field of the main window's tool bar: whatever is typed, a count is at least 1
// and is the whole text's value, and what is selected as bad lies inside the text.
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    int start = -2, length = -2;
    const uint64_t n = ParseStepCount(text, &start, &length);
    if (n == 0) {
        if (start < 0 || length < 0 || start + length > text.size())
            std::abort();
        return 0;
    }
    if (start != -1 || length != -1 || n > uint64_t(INT64_MAX))
        std::abort();
    const std::string latin = text.toLatin1().toStdString();
    char* end = nullptr;
    bool overflow = false;
    const int64_t value = QoStrToS64(latin.c_str(), &end, 0, &overflow);
    if (overflow || value < 1 || uint64_t(value) != n || end != latin.c_str() + latin.size())
        std::abort();
    return 0;
}
