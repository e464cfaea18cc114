/*
 * Maps received text chunk by chunk: plain runs are copied whole, CR and LF become line breaks and
 * other characters a hex tag, with m_afterCr carried between chunks.
 */
#include "window/DisplayMapper.h"

namespace kestrow {

namespace {

// Shown as they are: almost every byte of a stream, so they are copied in runs.
bool isPlain(char16_t u)
{
    return (u >= 0x20 && u < 0x7F) || (u > 0xA0 && u != 0xAD) || u == u'\t';
}

} // namespace

QString DisplayMapper::map(QStringView chunk)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    QString out;
    out.reserve(chunk.size());
    const QChar* const end = chunk.data() + chunk.size();
    for (const QChar* at = chunk.data(); at != end;) {
        const QChar* run = at;
        while (at != end && isPlain(at->unicode()))
            ++at;
        if (at != run) {
            out.append(run, at - run);
            m_afterCr = false;
            continue;
        }
        const char16_t u = at++->unicode();
        // A CR shows its break at once; further CRs and a following LF add none, so CR CR LF gives
        // one '\n'.
        if (u == u'\r') {
            if (!m_afterCr)
                out += QLatin1Char('\n');
            m_afterCr = true;
        } else if (u == u'\n') {
            if (!m_afterCr)
                out += QLatin1Char('\n');
            m_afterCr = false;
        } else {
            // Only characters up to 0xAD reach this branch, so two digits suffice: 0x1B shows as
            // <1B>.
            const QChar hex[] = {u'<', kHex[u >> 4], kHex[u & 0xF], u'>'};
            out.append(hex, 4);
            m_afterCr = false;
        }
    }
    return out;
}

} // namespace kestrow
