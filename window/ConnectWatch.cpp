#include "window/ConnectWatch.h"

namespace kestrow {

ConnectWatch::ConnectWatch(QString report) : m_report(std::move(report)) {}

bool ConnectWatch::found(const QString& text)
{
    if (text.size() < m_searched)
        m_searched = 0;
    const qsizetype from = qMax<qsizetype>(0, m_searched - (m_report.size() - 1));
    const bool hit = text.indexOf(m_report, from) >= 0;
    m_searched = text.size();
    return hit;
}

void ConnectWatch::reset()
{
    m_searched = 0;
}

} // namespace kestrow
