#include "GUI/utils/qo_u64_validator.h"

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <QRegularExpression>

namespace {

// The conversion of a stripped text; answers whether every character was used.
bool Convert(const QByteArray& text, int64_t* value, bool* overflow)
{
    char* end = nullptr;
    *value = QoStrToS64(text.constData(), &end, 0, overflow);
    // A NUL inside the text ends the conversion but not the text.
    return end == text.constData() + text.size();
}

// A sign, a base prefix or both, still waiting for their digits.
bool AwaitsDigits(const QString& text)
{
    static const QRegularExpression prefixOnly(QStringLiteral("^[+-]?(0[xXbB])?$"));
    return prefixOnly.match(text).hasMatch() && text != QLatin1String("0");
}

} // namespace

QoU64Validator::QoU64Validator(QObject* parent, const char* name, bool isSigned)
    : QValidator(parent),
      maximum(isSigned ? INT64_MAX : static_cast<int64_t>(UINT64_MAX)),
      minimum(isSigned ? INT64_MIN : 0),
      isSigned(isSigned)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

void QoU64Validator::SetRange(int64_t min, int64_t max)
{
    minimum = min;
    maximum = max;
}

void QoU64Validator::fixup(QString& text) const
{
    text = text.trimmed();
}

QValidator::State QoU64Validator::validate(QString& text, int& pos) const
{
    text = text.trimmed();
    pos = std::min(pos, static_cast<int>(text.size()));
    if (text.isEmpty() || AwaitsDigits(text))
        return Intermediate;
    int64_t value = 0;
    bool overflow = false;
    if (!Convert(text.toLatin1(), &value, &overflow) || overflow)
        return Invalid;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (isSigned) {
        // A magnitude between 2^63 and 2^64 wraps into the other sign.
        if (negative ? value > 0 : value < 0)
            return Invalid;
        if (value < minimum)
            return Intermediate;
        return value > maximum ? Invalid : Acceptable;
    }
    const uint64_t u = static_cast<uint64_t>(value);
    if (u < static_cast<uint64_t>(minimum))
        return Intermediate;
    if (negative)
        return Acceptable;
    return u > static_cast<uint64_t>(maximum) ? Invalid : Acceptable;
}

uint64_t StringToU64(const QString& text, bool* ok)
{
    int64_t value = 0;
    bool overflow = false;
    const bool whole = Convert(text.toLatin1(), &value, &overflow);
    if (ok)
        *ok = whole && !overflow && !AwaitsDigits(text.trimmed());
    return static_cast<uint64_t>(value);
}
