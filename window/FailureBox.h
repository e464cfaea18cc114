// The window's one way of showing a failure: a modal box with the text
// "Error:" + number + "." + description, no icon, one OK button, and the
// caption "Kestrow".
#pragma once

#include "serial/CommError.h"

#include <QString>

class QWidget;

namespace kestrow {

inline constexpr char kCaption[] = "Kestrow";

QString failureMessage(const CommError& error);
void showFailureBox(QWidget* parent, const CommError& error);

} // namespace kestrow
