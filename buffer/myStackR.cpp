#include "buffer/myStackR.h"

// Placeholder bodies; the full class is being written separately.
namespace kestrow {
bool myStackR::IsBusy() const { return false; }
void myStackR::Append(const QString& sData) { sStack += sData; }
void myStackR::ShiftLeft(qint32) {}
void myStackR::ShiftLeft(double) {}
void myStackR::ShiftLeft(const QString&) {}
bool myStackR::IsFront(const QString&) const { return false; }
qint16 myStackR::FindString(const QString& sFind) const
{
    const qsizetype i = sStack.indexOf(sFind);
    return i < 0 ? qint16(0) : qint16(qMin<qsizetype>(i + 1, 32767));
}
qint16 myStackR::RevFindString(const QString&) const { return 0; }
QString myStackR::ReturnString(qint16, const QString&) const { return {}; }
QStringList myStackR::SplitStack(const QString&) const { return {}; }
qint16 myStackR::StackLength() const { return qint16(qMin<qsizetype>(sStack.size(), 32767)); }
void myStackR::Flush() { sStack.clear(); }
QString myStackR::StackData() const { return sStack; }
qint16 myStackR::FindStartEndString(const QString&, const QString&) const { return 0; }
} // namespace kestrow
