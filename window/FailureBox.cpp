/*
 * Builds the failure text and shows it in a modal plain-text box that blocks until OK.
 */
#include "window/FailureBox.h"

#include <QMessageBox>

namespace kestrow {

QString failureMessage(const CommError& error)
{
    // Number 5 gives "Error:5." followed directly by the description, with no blanks.
    return QStringLiteral("Error:") + QString::number(error.number()) + QLatin1Char('.') +
           error.description();
}

void showFailureBox(QWidget* parent, const CommError& error)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kCaption), failureMessage(error),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // a device path is not markup
    box.exec();
}

} // namespace kestrow
