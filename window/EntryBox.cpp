#include "window/EntryBox.h"

#include <QKeyEvent>

namespace kestrow {

qint16 EntryBox::keyCodeOf(int qtKey)
{
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        return vbKeyReturn;
    // Printable keys keep their ASCII code; the rest carry no code a handler uses.
    return qtKey >= 0x20 && qtKey <= 0x7E ? static_cast<qint16>(qtKey) : qint16(0);
}

qint16 EntryBox::shiftStateOf(Qt::KeyboardModifiers modifiers)
{
    qint16 state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= 1;
    if (modifiers & Qt::ControlModifier)
        state |= 2;
    if (modifiers & Qt::AltModifier)
        state |= 4;
    return state;
}

void EntryBox::keyPressEvent(QKeyEvent* event)
{
    emit KeyDown(keyCodeOf(event->key()), shiftStateOf(event->modifiers()));
    QLineEdit::keyPressEvent(event);
}

} // namespace kestrow
