#include "buffer/myStackR.h"

#include <QStringEncoder>

#include <algorithm>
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

template <typename F> decltype(auto) myStackR::withText(F&& f) const
{
    if (const auto* bytes = std::get_if<QByteArray>(&sStack))
        return f(QLatin1StringView(*bytes));
    return f(QStringView(std::get<QString>(sStack)));
}

void myStackR::Append(const QString& sData)
{
    auto* bytes = std::get_if<QByteArray>(&sStack);
    if (!bytes) {
        std::get<QString>(sStack) += sData;
        return;
    }
    const bool fits =
        std::all_of(sData.cbegin(), sData.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (fits) {
        // resize() grows the block in place where it can; append() in Qt 6.4
        // copies the whole buffer whenever its capacity runs out.
        const qsizetype at = bytes->size();
        bytes->resize(at + sData.size());
        QStringEncoder latin1(QStringEncoder::Latin1);
        latin1.appendToBuffer(bytes->data() + at, sData);
        return;
    }
    QString wide = QString::fromLatin1(*bytes);
    wide += sData;
    sStack = std::move(wide);
}

void myStackR::ShiftLeft(qint32 iNumChar)
{
    if (iNumChar <= 1)
        return;
    std::visit(
        [iNumChar](auto& text) {
            if (iNumChar > text.size())
                text.clear();
            else
                text.remove(0, iNumChar - 1);
        },
        sStack);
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
    return sHeader.isEmpty() ||
           withText([&](auto text) { return text.startsWith(QStringView(sHeader)); });
}

qint16 myStackR::FindString(const QString& sFind) const
{
    return withText([&](auto text) -> qint16 {
        if (text.isEmpty())
            return 0;
        return position(text.indexOf(QStringView(sFind)));
    });
}

qint16 myStackR::RevFindString(const QString& sFind) const
{
    return withText([&](auto text) -> qint16 {
        if (text.isEmpty())
            return 0;
        // Qt places the empty text after the last character, one past the
        // positions a search can report.
        if (sFind.isEmpty())
            return position(text.size() - 1);
        if (sFind.size() > text.size())
            return 0;
        // Qt 6.4's default start lets a one-character search text match the
        // terminating NUL after the last character, so "\0" would be found
        // one past the end of a buffer without any. Start at the last place a
        // match can begin instead.
        return position(text.lastIndexOf(QStringView(sFind), text.size() - sFind.size()));
    });
}

QString myStackR::ReturnString(qint16 iStart, const QString& iLength) const
{
    return withText([&](auto text) -> QString {
        if (iStart < 1 || text.size() < iStart)
            return {};
        const auto number = numberIn(iLength);
        if (!number)
            return {};
        const double m = roundHalfEven(*number);
        const qsizetype remaining = text.size() - iStart + 1;
        if (m < 0.0 || double(remaining) < m)
            return {};
        return text.sliced(iStart - 1, qsizetype(m)).toString();
    });
}

QStringList myStackR::SplitStack(const QString& sDelimiter) const
{
    const QString stack = StackData();
    if (stack.isEmpty())
        return {};
    if (sDelimiter.isEmpty())
        return {stack};
    return stack.split(sDelimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

qint16 myStackR::StackLength() const
{
    return withText(
        [](auto text) { return qint16(qMin<qsizetype>(text.size(), kLargestPosition)); });
}

void myStackR::Flush()
{
    sStack = QByteArray();
}

QString myStackR::StackData() const
{
    if (const auto* bytes = std::get_if<QByteArray>(&sStack))
        return QString::fromLatin1(*bytes);
    return std::get<QString>(sStack);
}

qint16 myStackR::FindStartEndString(const QString& sStartFind, const QString& sEndFind) const
{
    return withText([&](auto text) -> qint16 {
        if (text.isEmpty())
            return 0;
        const qsizetype start = text.indexOf(QStringView(sStartFind));
        if (start < 0)
            return 0;
        // The end search begins one character into the start text, not after it.
        if (!sEndFind.isEmpty() && text.indexOf(QStringView(sEndFind), start + 1) < 0)
            return 0;
        return position(start);
    });
}

} // namespace kestrow
