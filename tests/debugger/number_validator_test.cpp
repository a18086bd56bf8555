// Typed 64-bit numbers: the validator's verdicts and the conversion, against the C library's
// own conversions where the two syntaxes agree, and overflow refused where they do not.
#include "GUI/utils/qo_u64_validator.h"

#include <QString>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace {

using State = QValidator::State;

// Feeds typed numbers to the validator and to the conversion function and checks that the two
// agree on what is a complete number. Texts whose syntax the C library shares are judged by
// strtoull and strtoll at run time; binary digits, size suffixes and unfinished input are judged
// by a table of expected verdicts. Invalid means that further typing cannot help, Intermediate
// that it still may, and the conversion reports success for neither. This helper validates a
// private copy with the cursor at its end, because validation may rewrite both the text and the
// position.
State Validate(const QoU64Validator& validator, const char* text)
{
    QString s = QString::fromLatin1(text);
    int pos = static_cast<int>(s.size());
    return validator.validate(s, pos);
}

// Texts in the syntax both share: decimal, "0x" hexadecimal and "0" octal, with a sign.
const char* const sharedSyntax[] = {
    "0", "1", "17", "017", "0777", "0x10", "0XfF", "4294967296", "9223372036854775807",
    "9223372036854775808", "18446744073709551615", "18446744073709551616", "99999999999999999999",
    "0xFFFFFFFFFFFFFFFF", "0x10000000000000000", "01777777777777777777777", "02000000000000000000000",
    "-1", "-9223372036854775808", "-9223372036854775809", "-18446744073709551615",
    "-18446744073709551616", "  42  ", "+5",
};

TEST(NumberValidatorTest, UnsignedAgreesWithStrtoull)
{
    QoU64Validator validator(nullptr);
    for (const char* text : sharedSyntax) {
        // The C library sets errno on overflow but does not clear it on success, so a stale value
        // would look like an overflow.
        errno = 0;
        char* end = nullptr;
        // Base 0 lets the prefix choose the base, so "017" is 15 and "0x10" is 16. A minus sign
        // wraps: "-1" gives 18446744073709551615 without an overflow, while
        // "-18446744073709551616" is out of range.
        const unsigned long long expected = std::strtoull(text, &end, 0);
        const bool overflow = errno == ERANGE;
        SCOPED_TRACE(text);
        EXPECT_EQ(Validate(validator, text), overflow ? QValidator::Invalid : QValidator::Acceptable);
        bool ok = false;
        // Trimmed here because the table holds "  42  ", which the validator is given with its
        // spaces.
        const uint64_t value = StringToU64(QString::fromLatin1(text).trimmed(), &ok);
        EXPECT_EQ(ok, !overflow);
        // After an overflow the result carries no meaning, so just the flag is compared.
        if (!overflow) {
            EXPECT_EQ(value, expected);
        }
    }
}

TEST(NumberValidatorTest, SignedAgreesWithStrtoll)
{
    QoU64Validator validator(nullptr, "signed", true);
    for (const char* text : sharedSyntax) {
        // Decides the expected verdict by errno alone. The limits are uneven:
        // "-9223372036854775808" fits, while the same digits without the sign are one too many.
        errno = 0;
        (void)std::strtoll(text, nullptr, 0);
        SCOPED_TRACE(text);
        // Beyond the signed range counts as too large whichever its sign: typing more digits
        // can never bring it back.
        EXPECT_EQ(Validate(validator, text), errno == ERANGE ? QValidator::Invalid : QValidator::Acceptable);
    }
}

TEST(NumberValidatorTest, OwnSyntaxAndPartialTexts)
{
    struct Row {
        const char* text;
        State unsignedState;
        State signedState;
        uint64_t value; // when both are Acceptable
    };
    // The suffixes multiply by powers of 1024: 4k is 4096 and p shifts by 50 bits. Since 16384 is
    // 2 to the 14th, 16384p is exactly 2 to the 64th and overflows, while 16383p still fits
    // unsigned but not signed. The two long binary rows do the same with 64 ones and with a one
    // followed by 64 zeros. A suffix is refused after hexadecimal digits, and a lone sign or
    // prefix is merely unfinished.
    const Row rows[] = {
        {"0b101", QValidator::Acceptable, QValidator::Acceptable, 5},
        {"4k", QValidator::Acceptable, QValidator::Acceptable, 4096},
        {"3M", QValidator::Acceptable, QValidator::Acceptable, 3u << 20},
        {"15p", QValidator::Acceptable, QValidator::Acceptable, 15ull << 50},
        {"16383p", QValidator::Acceptable, QValidator::Invalid, 16383ull << 50},
        {"16384p", QValidator::Invalid, QValidator::Invalid, 0},
        {"99999999999999p", QValidator::Invalid, QValidator::Invalid, 0},
        {"0b" "1111111111111111111111111111111111111111111111111111111111111111", QValidator::Acceptable,
         QValidator::Invalid, ~0ull},
        {"0b" "10000000000000000000000000000000000000000000000000000000000000000", QValidator::Invalid,
         QValidator::Invalid, 0},
        {"0x1g", QValidator::Invalid, QValidator::Invalid, 0},
        {"08", QValidator::Invalid, QValidator::Invalid, 0},
        {"4kk", QValidator::Invalid, QValidator::Invalid, 0},
        {"0x4k", QValidator::Invalid, QValidator::Invalid, 0},
        {"abc", QValidator::Invalid, QValidator::Invalid, 0},
        {"", QValidator::Intermediate, QValidator::Intermediate, 0},
        {"   ", QValidator::Intermediate, QValidator::Intermediate, 0},
        {"0x", QValidator::Intermediate, QValidator::Intermediate, 0},
        {"0B", QValidator::Intermediate, QValidator::Intermediate, 0},
        {"-", QValidator::Intermediate, QValidator::Intermediate, 0},
        {"-0x", QValidator::Intermediate, QValidator::Intermediate, 0},
    };
    QoU64Validator u(nullptr);
    QoU64Validator s(nullptr, nullptr, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Validate(u, row.text), row.unsignedState);
        EXPECT_EQ(Validate(s, row.text), row.signedState);
        bool ok = false;
        const uint64_t value = StringToU64(QString::fromLatin1(row.text), &ok);
        // Intermediate texts such as "0x" must fail to convert, exactly like Invalid ones.
        EXPECT_EQ(ok, row.unsignedState == QValidator::Acceptable);
        // Values are compared on each row the unsigned validator accepts, including 16383p, which
        // the signed one refuses.
        if (ok) {
            EXPECT_EQ(value, row.value);
        }
    }
}

TEST(NumberValidatorTest, HiddenCharactersAreRefused)
{
    QoU64Validator u(nullptr);
    // Built as QStrings because the Validate helper takes a C string, which would end at the
    // embedded zero and leave a valid "5".
    for (const QString& text : {QStringLiteral("5") + QChar(0) + QStringLiteral("99"), QStringLiteral("0x1\u0416"),
                                QStringLiteral("1\u00e9")}) {
        QString s = text;
        int pos = 0;
        EXPECT_EQ(u.validate(s, pos), QValidator::Invalid) << text.toStdString();
        // Starts as true so that the check fails if the conversion leaves the flag untouched.
        bool ok = true;
        (void)StringToU64(text, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(NumberValidatorTest, Ranges)
{
    QoU64Validator u(nullptr);
    u.SetRange(16, 255);
    // Below the minimum is unfinished rather than wrong, since another digit can still bring it
    // into range: 8 may become 80. Above the maximum, more digits do not help.
    EXPECT_EQ(Validate(u, "8"), QValidator::Intermediate);
    EXPECT_EQ(Validate(u, "16"), QValidator::Acceptable);
    EXPECT_EQ(Validate(u, "0xff"), QValidator::Acceptable);
    EXPECT_EQ(Validate(u, "256"), QValidator::Invalid);
    // A negative number means its two's complement in an unsigned field.
    EXPECT_EQ(Validate(u, "-1"), QValidator::Acceptable);

    QoU64Validator s(nullptr, nullptr, true);
    s.SetRange(-10, 10);
    // The bounds are compared as signed numbers, so -11 lies below the range and counts as
    // unfinished, while 11 lies above it and is refused.
    EXPECT_EQ(Validate(s, "-11"), QValidator::Intermediate);
    EXPECT_EQ(Validate(s, "-10"), QValidator::Acceptable);
    EXPECT_EQ(Validate(s, "11"), QValidator::Invalid);

    QString text = QStringLiteral("  0x20 ");
    // The cursor stands behind the last of the seven characters. Trimming leaves four, so the
    // position has to move back to stay inside the text.
    int pos = 7;
    EXPECT_EQ(u.validate(text, pos), QValidator::Acceptable);
    EXPECT_EQ(text, QStringLiteral("0x20"));
    EXPECT_LE(pos, 4);
}

} // namespace
