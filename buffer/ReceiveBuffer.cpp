#include "buffer/ReceiveBuffer.h"

namespace kestrow {

namespace {

const QString kReport = QStringLiteral("CONNECT");

} // namespace

void ReceiveBuffer::append(const QString& chunk)
{
    ReadStack.Append(chunk);
    watchForReport(chunk);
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
    m_connectWaiting = false;
    m_tail.clear();
}

void ReceiveBuffer::watchForReport(QStringView chunk)
{
    // A report waits until the flush that answers it: one that came while
    // the port was closed is answered by the first later call that can.
    if (m_connectWaiting)
        return;
    const qsizetype keep = kReport.size() - 1;
    // A report that starts in what came before ends within the chunk's
    // first `keep` characters; one wholly inside the chunk is found by the
    // second search.
    QString seam = m_tail;
    seam += chunk.first(qMin(chunk.size(), keep));
    if (seam.contains(kReport) || chunk.contains(kReport)) {
        m_connectWaiting = true;
        m_tail.clear();
        return;
    }
    m_tail += chunk.last(qMin(chunk.size(), keep));
    m_tail.remove(0, qMax<qsizetype>(m_tail.size() - keep, 0));
}

} // namespace kestrow
