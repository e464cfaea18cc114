// ConnectWatch: does the receive buffer hold the connect report?
//
// found(text) answers exactly as text.contains("CONNECT") would, but looks
// only at what was appended since the previous call (plus the report's length
// less one, for a report split across appends), so a buffer that grows for
// hours costs O(new text) per call. reset() after the buffer is emptied. A
// text shorter than the one seen before is searched again from its start.
#pragma once

#include <QString>

namespace kestrow {

class ConnectWatch
{
public:
    explicit ConnectWatch(QString report = QStringLiteral("CONNECT"));

    bool found(const QString& text);
    void reset();

    const QString& report() const { return m_report; }

private:
    QString m_report;
    qsizetype m_searched = 0; // characters of the text known not to end a report
};

} // namespace kestrow
