#include "buffer/ReceiveBuffer.h"

namespace kestrow {

void ReceiveBuffer::append(const QString& chunk)
{
    ReadStack.Append(chunk);
    m_watch.append(chunk);
    m_length += chunk.size();
    // One trim per kKeep characters received: O(1) per character.
    if (m_length > kLimit) {
        ReadStack.ShiftLeft(qint32(m_length - kKeep + 1));
        m_length = kKeep;
    }
}

void ReceiveBuffer::flush()
{
    ReadStack.Flush();
    m_length = 0;
    m_watch.reset();
}

} // namespace kestrow
