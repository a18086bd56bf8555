// Entry of 64-bit addresses and values in the debugger's number syntax: "0x" hexadecimal, "0b"
// binary, a leading "0" octal, else decimal with an optional k, m, g, t or p (2^10 to 2^50).
#pragma once

#include <QValidator>
#include <cstdint>

class QoU64Validator : public QValidator
{
    Q_OBJECT
public:
    QoU64Validator(QObject* parent, const char* name = nullptr, bool isSigned = false);

    void SetRange(int64_t minimum, int64_t maximum);
    void fixup(QString& text) const override;
    // Empty or a bare prefix or sign: Intermediate. Left-over characters or a magnitude beyond 64
    // bits: Invalid. Then the range: below it Intermediate, above it Invalid. Unsigned fields
    // take a negative number as its two's complement.
    State validate(QString& text, int& pos) const override;

private:
    int64_t maximum;
    int64_t minimum;
    bool isSigned;
};

// The text converted in the same syntax; *ok tells whether the whole text was used and the
// value fits in 64 bits.
uint64_t StringToU64(const QString& text, bool* ok = nullptr);
