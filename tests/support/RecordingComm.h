// RecordingComm: the real serial component, recording what the window takes.
//
// ReadStack is bounded and the output box has a capacity, so neither tells
// what the window received over a long stream; this does. Every double a
// test puts in the window derives from it, so the rig can wait on what the
// window has taken whatever component it runs.
#pragma once

#include "serial/MSComm.h"

#include <QString>

#include <utility>

namespace kestrow::test {

class RecordingComm : public MSComm
{
public:
    using MSComm::MSComm;

    QString Input() override
    {
        QString chunk = MSComm::Input();
        if (m_gatherTo > 0) {
            m_gathered += chunk;
            if (m_gathered.size() < m_gatherTo)
                return {};
            chunk = std::exchange(m_gathered, {});
            m_gatherTo = 0;
        }
        m_takenCount += chunk.size();
        if (m_keepText)
            m_taken += chunk;
        return chunk;
    }

    // Characters the window has taken since the component was made.
    qsizetype takenCount() const { return m_takenCount; }
    // Those characters, while kept (the default; a long bench keeps none).
    const QString& taken() const { return m_taken; }
    void keepText(bool keep) { m_keepText = keep; }

    // Holds back what arrives until at least `characters` have come, then
    // hands it all to the window in one read, as a port does whose reader
    // was held up: one chunk far larger than a pty ever gives at once.
    void takeNextInOne(qsizetype characters) { m_gatherTo = characters; }

private:
    qsizetype m_takenCount = 0;
    QString m_taken;
    bool m_keepText = true;
    qsizetype m_gatherTo = 0;
    QString m_gathered;
};

} // namespace kestrow::test
