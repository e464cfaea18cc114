// myStackR: one growing text with search, cut and split operations.
//
// Positions are 1-based and 16-bit signed; 0 means "not found".
// (The helper completing this class documents every choice here.)
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kestrow {

class myStackR
{
public:
    bool IsBusy() const;
    void Append(const QString& sData);
    void ShiftLeft(qint32 iNumChar = 1);
    void ShiftLeft(double iNumChar);
    void ShiftLeft(const QString& iNumChar);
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
