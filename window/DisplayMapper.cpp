#include "window/DisplayMapper.h"

namespace kestrow {

QString DisplayMapper::map(QStringView chunk)
{
    QString out;
    out.reserve(chunk.size());
    for (const QChar c : chunk) {
        const char16_t u = c.unicode();
        if (u == u'\r') {
            if (!m_afterCr)
                out += QLatin1Char('\n');
            m_afterCr = true;
            continue;
        }
        if (u == u'\n') {
            if (!m_afterCr)
                out += QLatin1Char('\n');
            m_afterCr = false;
            continue;
        }
        m_afterCr = false;
        if (u == u'\t')
            out += c;
        else if (u < 0x20)
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            out += QChar(char16_t(0x2421));
        else
            out += c;
    }
    return out;
}

} // namespace kestrow
