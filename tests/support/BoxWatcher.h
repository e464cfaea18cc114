// BoxWatcher: answers the window's modal message boxes as a user would.
//
// While it lives, it looks for an open QMessageBox every few milliseconds,
// records what the box showed and presses its OK button. The window's
// handler, blocked in the box, then goes on as after a real click. seen()
// lets a test wait for a box, or show that none comes, without sleeping.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace kestrow::test {

struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*>::size_type buttonCount = 0;
    bool okOnly = false;
};

class BoxWatcher : public QObject
{
    Q_OBJECT

public:
    explicit BoxWatcher(QObject* parent = nullptr);

    const QList<SeenBox>& boxes() const { return m_boxes; }
    QStringList texts() const;

signals:
    void seen();

private:
    void poll();

    QTimer m_timer;
    QList<SeenBox> m_boxes;
};

} // namespace kestrow::test
