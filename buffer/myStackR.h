// myStackR: one growing text, searched, cut and split by 1-based positions.
//
//   IsBusy()                        false: sBusy is never written (see below)
//   Append(sData)                   sStack += sData
//   ShiftLeft(iNumChar = 1)         drop the first n-1 characters; n > L empties
//   IsFront(sHeader)                sStack begins with sHeader ("" -> true)
//   FindString(sFind)               first occurrence, 0 if none
//   RevFindString(sFind)            last occurrence (overlaps allowed), 0 if none
//   ReturnString(iStart, iLength)   exactly m characters from iStart, or ""
//   SplitStack(sDelimiter)          pieces between non-overlapping delimiters
//   StackLength()                   L
//   Flush()                         sStack = ""
//   StackData()                     copy of sStack
//   FindStartEndString(sS, sE)      first sS at p, then sE from p+1: p, else 0
//
// Searches compare character codes exactly and run in O(L) (Qt's indexOf
// and lastIndexOf); nothing is quadratic in the buffer's length.
//
// Nothing here bounds the text; an owner that appends for hours trims it
// (ReceiveBuffer.h keeps at most 65,534 characters). The buffer can still
// outgrow the 16-bit positions it reports, and the choices below keep every
// result defined however the caller breaks a limit:
//
//   Positions and lengths past 32767 saturate at 32767; they never wrap. A
//     text found beyond 32767 still reads as found, and StackLength() of a
//     long buffer is 32767, never 0 or negative.
//   Empty search texts. FindString("") is 1 on a non-empty buffer, 0 on an
//     empty one. RevFindString("") mirrors it: L (the last character), 0 on an
//     empty buffer. FindStartEndString(sS, "") is FindString(sS): an empty end
//     text is always found. An empty start text starts at 1, as FindString.
//   Number texts (iLength, and ShiftLeft's text form): Unicode white space
//     around an ASCII decimal number in C notation: optional sign, digits with
//     an optional point, optional exponent ("12", " -3 ", ".5", "2.5e1"). Any
//     other text, the empty one included, holds no number. Infinities, NaN
//     and numbers too large for a double hold no number either.
//   Fractions, in iNumChar and in iLength alike, round to the nearest whole
//     number, an exact half to the even neighbour: 2.5 -> 2, 3.5 -> 4.
//   ShiftLeft: n below 1 changes nothing (like n = 1). A value outside the
//     32-bit signed range after rounding, NaN, or a text holding no number
//     changes nothing either: the call is refused rather than wrapped.
//     Any integer type is accepted and checked against the same range.
//   ReturnString: iStart below 1, an iLength holding no number, and a
//     negative m all give "". An m larger than what remains gives "", however
//     large it is.
//   IsBusy: sBusy is converted as a truth value would be: "true"/"false" in
//     any case, or a number text (zero is false). Nothing writes sBusy, and
//     the empty text it holds converts to no truth value, which reads as
//     false: the buffer is never busy, every operation completes on the one
//     thread that uses it.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <concepts>
#include <utility>

namespace kestrow {

class myStackR
{
public:
    bool IsBusy() const;
    void Append(const QString& sData);
    void ShiftLeft(qint32 iNumChar = 1);
    void ShiftLeft(double iNumChar);
    void ShiftLeft(const QString& iNumChar);
    // Integers wider than int would be ambiguous between the two overloads
    // above; narrower ones promote to qint32 on their own.
    template <typename T>
    requires std::same_as<T, long> || std::same_as<T, long long> || std::same_as<T, unsigned> ||
        std::same_as<T, unsigned long> || std::same_as<T, unsigned long long>
    void ShiftLeft(T iNumChar)
    {
        if (std::in_range<qint32>(iNumChar))
            ShiftLeft(static_cast<qint32>(iNumChar));
    }
    bool IsFront(const QString& sHeader) const;
    qint16 FindString(const QString& sFind) const;
    qint16 RevFindString(const QString& sFind) const;
    QString ReturnString(qint16 iStart, const QString& iLength) const;
    QStringList SplitStack(const QString& sDelimiter) const;
    qint16 StackLength() const;
    void Flush();
    QString StackData() const;
    qint16 FindStartEndString(const QString& sStartFind, const QString& sEndFind) const;

private:
    QString sStack;
    QString sBusy;
};

} // namespace kestrow
