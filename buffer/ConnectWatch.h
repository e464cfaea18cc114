// ConnectWatch: has the receive buffer held the connect report?
//
// The owner hands it each chunk it appends to the buffer, and calls reset()
// when it empties the buffer. found() then answers exactly as a search of
// the whole buffer would, at any length: the watch keeps only the last
// characters seen (the report's length less one, for a report split across
// chunks), so each chunk costs O(chunk) however long the buffer has grown,
// and it never reads the buffer itself.
//
// A report once seen stays found until reset(): a report that arrives while
// it cannot be answered (the port is closed) must be answered by the first
// later call that can, and the buffer still holds it until then.
#pragma once

#include <QString>
#include <QStringView>

namespace kestrow {

class ConnectWatch
{
public:
    explicit ConnectWatch(QString report = QStringLiteral("CONNECT"));

    void append(QStringView chunk);
    bool found() const { return m_found; }
    void reset();

private:
    QString m_report;
    QString m_tail; // the last characters appended, fewer than the report
    bool m_found = false;
};

} // namespace kestrow
