// BoxWatcher: answers the window's modal message boxes as a user would.
//
// While it lives, it sees every QMessageBox as it is shown, records what the
// box showed, and presses its OK button from the box's own event loop. The
// window's handler, blocked in the box, then goes on as after a real click.
// seen() lets a test wait for a box, or show that none comes, without
// sleeping; whileUp() lets it act while a box is still up.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace kestrow::test {

struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*>::size_type buttonCount = 0;
    bool okOnly = false;
    // Other message boxes still up when this one was shown.
    int othersUp = 0;
};

class BoxWatcher : public QObject
{
    Q_OBJECT

public:
    explicit BoxWatcher(QObject* parent = nullptr);

    // In the order the boxes were shown.
    const QList<SeenBox>& boxes() const { return m_boxes; }
    QStringList texts() const;
    // Runs for each box while it is up, from its event loop, before the
    // box is answered.
    void whileUp(std::function<void(const SeenBox& box)> action) { m_whileUp = std::move(action); }

signals:
    // A box has been answered.
    void seen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(const QPointer<QMessageBox>& box, qsizetype index);

    QList<SeenBox> m_boxes;
    std::function<void(const SeenBox& box)> m_whileUp;
};

} // namespace kestrow::test
