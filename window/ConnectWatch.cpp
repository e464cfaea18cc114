#include "window/ConnectWatch.h"

namespace kestrow {

ConnectWatch::ConnectWatch(QString report) : m_report(std::move(report)) {}

bool ConnectWatch::found(QStringView text)
{
    if (text.size() < m_seen)
        reset();
    m_seen = text.size();
    const qsizetype at = text.indexOf(m_report, m_from);
    if (at >= 0) {
        // Stay on the hit: if it cannot be answered now, the next call finds
        // it again at once.
        m_from = at;
        return true;
    }
    m_from = qMax(m_from, text.size() - (m_report.size() - 1));
    return false;
}

void ConnectWatch::reset()
{
    m_seen = 0;
    m_from = 0;
}

} // namespace kestrow
