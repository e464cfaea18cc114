#include "buffer/myStackR.h"

#include <cmath>
#include <optional>

namespace kestrow {

namespace {

constexpr qint16 kLargestPosition = std::numeric_limits<qint16>::max();

// 0-based index (negative: not found) to the 1-based position callers see.
// Saturating keeps a late hit a hit instead of wrapping it to 0 or below.
qint16 position(qsizetype index)
{
    if (index < 0)
        return 0;
    return qint16(qMin<qsizetype>(index + 1, kLargestPosition));
}

// Restricting the text to ASCII before Qt parses it keeps the accepted forms
// to plain decimal notation; Qt alone would also take "inf", "nan" and the
// Unicode minus sign.
std::optional<double> numberIn(const QString& text)
{
    const QString number = text.trimmed();
    if (number.isEmpty())
        return std::nullopt;
    for (const QChar c : number) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.' ||
                           u == u'e' || u == u'E';
        if (!plain)
            return std::nullopt;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Exact halves go to the even neighbour whatever the floating-point
// environment's rounding mode happens to be.
double roundHalfEven(double value)
{
    if (std::fabs(value - std::trunc(value)) == 0.5)
        return 2.0 * std::round(value / 2.0);
    return std::round(value);
}

} // namespace

bool myStackR::IsBusy() const
{
    const QString word = sBusy.trimmed();
    if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (const auto number = numberIn(sBusy))
        return *number != 0.0;
    return false;
}

void myStackR::Append(const QString& sData)
{
    sStack += sData;
}

void myStackR::ShiftLeft(qint32 iNumChar)
{
    if (iNumChar <= 1)
        return;
    if (iNumChar > sStack.size())
        sStack.clear();
    else
        sStack.remove(0, iNumChar - 1);
}

void myStackR::ShiftLeft(double iNumChar)
{
    if (std::isnan(iNumChar))
        return;
    const double n = roundHalfEven(iNumChar);
    if (n < double(std::numeric_limits<qint32>::min()) ||
        n > double(std::numeric_limits<qint32>::max()))
        return;
    ShiftLeft(static_cast<qint32>(n));
}

void myStackR::ShiftLeft(const QString& iNumChar)
{
    if (const auto number = numberIn(iNumChar))
        ShiftLeft(*number);
}

bool myStackR::IsFront(const QString& sHeader) const
{
    // Qt answers false for an empty prefix of a null text.
    return sHeader.isEmpty() || sStack.startsWith(sHeader);
}

qint16 myStackR::FindString(const QString& sFind) const
{
    if (sStack.isEmpty())
        return 0;
    return position(sStack.indexOf(sFind));
}

qint16 myStackR::RevFindString(const QString& sFind) const
{
    if (sStack.isEmpty())
        return 0;
    // Qt places the empty text after the last character, one past the
    // positions a search can report.
    if (sFind.isEmpty())
        return position(sStack.size() - 1);
    if (sFind.size() > sStack.size())
        return 0;
    // Qt 6.4's default start lets a one-character search text match the
    // terminating NUL after the last character, so "\0" would be found one
    // past the end of a buffer without any. Start at the last place a match
    // can begin instead.
    return position(sStack.lastIndexOf(sFind, sStack.size() - sFind.size()));
}

QString myStackR::ReturnString(qint16 iStart, const QString& iLength) const
{
    if (iStart < 1 || sStack.size() < iStart)
        return {};
    const auto number = numberIn(iLength);
    if (!number)
        return {};
    const double m = roundHalfEven(*number);
    const qsizetype remaining = sStack.size() - iStart + 1;
    if (m < 0.0 || double(remaining) < m)
        return {};
    return sStack.sliced(iStart - 1, qsizetype(m));
}

QStringList myStackR::SplitStack(const QString& sDelimiter) const
{
    if (sStack.isEmpty())
        return {};
    if (sDelimiter.isEmpty())
        return {sStack};
    return sStack.split(sDelimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

qint16 myStackR::StackLength() const
{
    return qint16(qMin<qsizetype>(sStack.size(), kLargestPosition));
}

void myStackR::Flush()
{
    sStack.clear();
}

QString myStackR::StackData() const
{
    return sStack;
}

qint16 myStackR::FindStartEndString(const QString& sStartFind, const QString& sEndFind) const
{
    if (sStack.isEmpty())
        return 0;
    const qsizetype start = sStack.indexOf(sStartFind);
    if (start < 0)
        return 0;
    // The end search begins one character into the start text, not after it.
    if (!sEndFind.isEmpty() && sStack.indexOf(sEndFind, start + 1) < 0)
        return 0;
    return position(start);
}

} // namespace kestrow
