// ConnectWatch: does the receive buffer hold the connect report?
//
// found(text) answers exactly as text.contains("CONNECT") would, but looks
// only at what was appended since the previous call (plus the report's length
// less one, for a report split across appends), so a buffer that grows for
// hours costs O(new text) per call, at any length. A report once found keeps
// being found until reset(), which the owner calls after emptying the
// buffer; an unanswered report must be answered by a later call. A text
// shorter than the one seen before is searched again from its start.
#pragma once

#include <QString>
#include <QStringView>

namespace kestrow {

class ConnectWatch
{
public:
    explicit ConnectWatch(QString report = QStringLiteral("CONNECT"));

    bool found(QStringView text);
    void reset();

    const QString& report() const { return m_report; }

private:
    QString m_report;
    qsizetype m_seen = 0; // length of the text at the previous call
    qsizetype m_from = 0; // no report starts before this index
};

} // namespace kestrow
