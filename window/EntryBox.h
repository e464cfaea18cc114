// EntryBox: the entry box txtInput, a QLineEdit that reports key presses as
// KeyDown(keyCode, shift) before handling them. Return and keypad Enter both
// report keyCode 13; the modifier bits are 1 Shift, 2 Ctrl, 4 Alt.
#pragma once

#include <QLineEdit>

namespace kestrow {

inline constexpr qint16 vbKeyReturn = 13;

class EntryBox : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

    static qint16 keyCodeOf(int qtKey);
    static qint16 shiftStateOf(Qt::KeyboardModifiers modifiers);

signals:
    void KeyDown(qint16 keyCode, qint16 shift);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kestrow
