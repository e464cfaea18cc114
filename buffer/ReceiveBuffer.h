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
// would otherwise grow it until the process dies. The watch remembers a
// report that a trim cut away, so none is lost; and it has seen every chunk
// ReadStack has, so it answers without searching the buffer.
#pragma once

#include "buffer/ConnectWatch.h"
#include "buffer/myStackR.h"

namespace kestrow {

class ReceiveBuffer
{
public:
    static constexpr qsizetype kKeep = 32767;
    static constexpr qsizetype kLimit = 2 * kKeep;

    void append(const QString& chunk);
    bool connectWaiting() const { return m_watch.found(); }
    void flush();
    const myStackR& stack() const { return ReadStack; }

private:
    myStackR ReadStack;
    ConnectWatch m_watch;
    // What ReadStack holds; its own StackLength() stops at 32767.
    qsizetype m_length = 0;
};

} // namespace kestrow
