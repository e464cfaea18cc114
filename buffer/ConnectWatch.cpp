#include "buffer/ConnectWatch.h"

namespace kestrow {

ConnectWatch::ConnectWatch(QString report) : m_report(std::move(report)) {}

void ConnectWatch::append(QStringView chunk)
{
    if (m_found)
        return;
    const qsizetype keep = qMax<qsizetype>(m_report.size() - 1, 0);
    // A report that starts in what came before ends within the chunk's first
    // `keep` characters; one wholly inside the chunk is found by the second
    // search.
    QString seam = m_tail;
    seam += chunk.first(qMin(chunk.size(), keep));
    if (seam.contains(m_report) || chunk.contains(m_report)) {
        m_found = true;
        m_tail.clear();
        return;
    }
    if (chunk.size() >= keep) {
        m_tail = chunk.last(keep).toString();
    } else {
        m_tail += chunk;
        m_tail = m_tail.right(keep);
    }
}

void ConnectWatch::reset()
{
    m_tail.clear();
    m_found = false;
}

} // namespace kestrow
