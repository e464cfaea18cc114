// ReceiveBuffer: the window's receive buffer ReadStack, and the one question
// the window asks of it.
//
//   append(chunk)     adds the chunk at the end of ReadStack
//   connectWaiting()  a connect report ("CONNECT") has arrived since the
//                     last flush, wherever in the chunks it stands
//   flush()           empties ReadStack and forgets the report
//   stack()           ReadStack, for reading
//
// ReadStack keeps the last kKeep characters once it holds more than kLimit:
// its positions are 16-bit, and a session that never sees a connect report
// would otherwise grow it until the process dies.
//
// connectWaiting() answers as a search of everything appended since the
// last flush would, at any length, without searching ReadStack: each chunk
// is searched once, with the few characters before it for a report split
// across chunks. So a chunk costs O(chunk) however long the buffer is, and
// a report that a trim cut away is still waiting.
#pragma once

#include "buffer/myStackR.h"

#include <QString>
#include <QStringView>

namespace kestrow {

class ReceiveBuffer
{
public:
    static constexpr qsizetype kKeep = 32767;
    static constexpr qsizetype kLimit = 2 * kKeep;

    void append(const QString& chunk);
    bool connectWaiting() const { return m_connectWaiting; }
    void flush();
    const myStackR& stack() const { return ReadStack; }

private:
    void watchForReport(QStringView chunk);

    myStackR ReadStack;
    // What ReadStack holds; its own StackLength() stops at 32767.
    qsizetype m_length = 0;
    bool m_connectWaiting = false;
    // The last characters appended, fewer than the report has.
    QString m_tail;
};

} // namespace kestrow
