// Text <-> bytes on the serial line: one byte per 16-bit character.
//
//   toWire(text)    each character 0x00..0xFF becomes that byte; any other
//                   character becomes '?', so the byte count always equals
//                   the character count.
//   fromWire(bytes) each byte becomes the character of the same code
//                   (Latin-1), so every byte value survives a round trip.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace kestrow {

QByteArray toWire(QStringView text);
QString fromWire(const QByteArray& bytes);

} // namespace kestrow
