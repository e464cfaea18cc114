// CommandButton: a push button that Enter presses when it has the focus, as
// Space does, the way buttons behave on the desktop the form comes from.
//
// The window's buttons are not auto-default, so that Enter in the entry box
// sends the line and presses nothing; this button takes Enter only when the
// focus is on it. Return and keypad Enter click it once per press: a held
// key repeats nothing, since a click can start a 2.2 s preset run.
#pragma once

#include <QPushButton>

namespace kestrow {

class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kestrow
