#include "serial/WireText.h"

namespace kestrow {

QByteArray toWire(QStringView text)
{
    // QString::toLatin1() leaves characters above 0xFF unspecified, and the
    // modem must see exactly one byte per character, so map them here.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        *out++ = u <= 0xFF ? static_cast<char>(u) : '?';
    }
    return bytes;
}

QString fromWire(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace kestrow
