// The form at the fonts desktops use: every text fits its control whole, the
// layout keeps the places and proportions it was drawn with, a font that
// fits the form as drawn leaves it as drawn; Enter on a focused button; the
// port list names each port's device.
//
// CTest runs this at the screen scale factors 1, 1.5 and 2 as well: the
// form lives in logical pixels, and so must every check here.

#include "Rig.h"
#include "window/EntryBox.h"
#include "window/FormLayout.h"
#include "window/frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <cmath>

using kestrow::frmMain;
using kestrow::test::Rig;
namespace form = kestrow::form;

namespace {

// A font by points ("9pt") or by pixels ("9px"), of the family in use.
QFont fontOf(const QString& size)
{
    QFont font = QApplication::font();
    const int value = size.chopped(2).toInt();
    if (size.endsWith(QLatin1String("px")))
        font.setPixelSize(value);
    else
        font.setPointSize(value);
    return font;
}

void addDesktopFonts()
{
    QTest::addColumn<QString>("size");
    for (const char* size : {"8pt", "9pt", "10pt", "11pt", "12pt"})
        QTest::newRow(size) << QString::fromLatin1(size);
}

int widthOf(const QWidget& widget, const QString& text)
{
    return int(std::ceil(QFontMetricsF(widget.font()).horizontalAdvance(text)));
}

int heightOf(const QWidget& widget)
{
    return int(std::ceil(QFontMetricsF(widget.font()).height()));
}

// Where each kind of control draws its text, as the style says.
QRect listField(const QComboBox& list)
{
    QStyleOptionComboBox option;
    option.initFrom(&list);
    option.editable = false;
    option.frame = list.hasFrame();
    option.subControls = QStyle::SC_All;
    // The style draws the entry one pixel in from the field's sides.
    return list.style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &list)
        .adjusted(1, 0, -1, 0);
}

QRect buttonContents(const QPushButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

QRect entryContents(const QLineEdit& entry)
{
    QStyleOptionFrame option;
    option.initFrom(&entry);
    option.lineWidth = entry.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &entry);
    // A line edit keeps one pixel above and below its text inside that.
    return entry.style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, &entry)
        .adjusted(0, 1, 0, -1);
}

QRect frameCaption(const QGroupBox& frame)
{
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return frame.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                         &frame);
}

// Every text a clock panel can show this year, as the window formats it.
QStringList datesOfTheYear()
{
    const QLocale locale;
    QStringList dates;
    const int year = QDate::currentDate().year();
    for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1))
        dates << locale.toString(day, QLocale::ShortFormat);
    return dates;
}

QStringList timesOfTheDay()
{
    const QLocale locale;
    QStringList times;
    for (int minute = 0; minute < 24 * 60; ++minute)
        times << locale.toString(QTime(minute / 60, minute % 60), QLocale::ShortFormat);
    return times;
}

// The texts that do not fit `room` pixels across, with their widths.
QStringList tooWide(const QWidget& widget, const QStringList& texts, int room)
{
    QStringList wide;
    for (const QString& text : texts)
        if (widthOf(widget, text) > room)
            wide << QStringLiteral("\"%1\" %2 px > %3 px")
                        .arg(text)
                        .arg(widthOf(widget, text))
                        .arg(room);
    return wide;
}

} // namespace

class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyTextFitsItsControl_data() { addDesktopFonts(); }
    void everyTextFitsItsControl();
    void layoutStaysAsDrawn_data() { addDesktopFonts(); }
    void layoutStaysAsDrawn();
    void fontThatFitsLeavesTheFormAsDrawn_data();
    void fontThatFitsLeavesTheFormAsDrawn();

    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void enterInTheEntryBoxPressesNoButton();

private:
    QFont m_font;
};

void tst_Form::initTestCase()
{
    m_font = QApplication::font();
    // A run that is meant to be at a screen scale must really be at it.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        const double wanted = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        QCOMPARE(qApp->devicePixelRatio(), wanted);
    }
}

void tst_Form::cleanup()
{
    QApplication::setFont(m_font);
}

void tst_Form::everyTextFitsItsControl()
{
    QFETCH(QString, size);
    QApplication::setFont(fontOf(size));
    // The longest panel text: a two-digit port, six-digit rate, closed.
    Rig rig(19);
    QVERIFY(rig.open(19, QStringLiteral("115200")));
    QCOMPARE(rig.cmdSwitchPort()->text(), QStringLiteral("Close Port"));
    rig.clickPortButton();
    QCOMPARE(rig.Panel1()->text(), QStringLiteral("COM19 Close - 115200,N,8,1"));
    const frmMain& window = rig.window();

    for (const char* name : {"Label3", "Label4"}) {
        const auto* label = window.findChild<QLabel*>(QLatin1String(name));
        QVERIFY2(widthOf(*label, label->text()) <= label->contentsRect().width(), name);
        QVERIFY2(heightOf(*label) <= label->contentsRect().height(), name);
    }

    const auto* frame = window.findChild<QGroupBox*>(QStringLiteral("Frame1"));
    QVERIFY(frame->rect().contains(frameCaption(*frame)));

    for (QComboBox* list : {rig.cmbPortName(), rig.cmbBaud()}) {
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
            entries << list->itemText(i);
        QVERIFY(entries.contains(QStringLiteral("COM19")) ||
                entries.contains(QStringLiteral("115200")));
        const QRect field = listField(*list);
        const QStringList wide = tooWide(*list, entries, field.width());
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(QStringLiteral(", "))));
        QVERIFY(heightOf(*list) <= field.height());
    }

    const QList<std::pair<QPushButton*, QStringList>> buttons{
        {rig.cmdSwitchPort(), {QStringLiteral("Open Port"), QStringLiteral("Close Port")}},
        {rig.cmdDF(), {QStringLiteral("Settings")}},
        {rig.cmdReset(), {QStringLiteral("HReset")}},
    };
    for (const auto& [button, captions] : buttons) {
        const QRect contents = buttonContents(*button);
        const QStringList wide = tooWide(*button, captions, contents.width());
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(QStringLiteral(", "))));
        QVERIFY(heightOf(*button) <= contents.height());
    }

    QVERIFY(heightOf(*rig.txtInput()) <= entryContents(*rig.txtInput()).height());

    const QList<std::pair<QLabel*, QStringList>> panels{
        {rig.Panel1(), {rig.Panel1()->text()}},
        {rig.Panel2(), datesOfTheYear() << rig.Panel2()->text()},
        {rig.Panel3(), timesOfTheDay() << rig.Panel3()->text()},
    };
    for (const auto& [panel, texts] : panels) {
        const QStringList wide = tooWide(*panel, texts, panel->contentsRect().width());
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(QStringLiteral(", "))));
        QVERIFY(heightOf(*panel) <= panel->contentsRect().height());
    }
}

void tst_Form::layoutStaysAsDrawn()
{
    QFETCH(QString, size);
    QApplication::setFont(fontOf(size));
    const QTemporaryDir dir;
    const frmMain window(std::make_unique<kestrow::MSComm>(dir.path()));

    // One factor for both directions: the client area keeps its proportions.
    const QSize client = window.size();
    QVERIFY(client.width() >= 411 && client.height() >= 333);
    QVERIFY2(std::abs(client.height() - client.width() * 4995.0 / 6165.0) <= 1.0,
             qPrintable(QStringLiteral("%1 x %2").arg(client.width()).arg(client.height())));
    const double perTwip = client.width() / 6165.0;

    // Every control where the form puts it, at that factor, to the pixel.
    std::vector<std::pair<const QWidget*, QRect>> placed;
    for (const form::Control& c : form::kControls) {
        const auto* widget =
            window.findChild<QWidget*>(QLatin1String(c.name.data(), c.name.size()));
        QVERIFY(widget);
        const QRect at = widget->geometry();
        const QRectF want(c.left * perTwip, c.top * perTwip, c.width * perTwip, c.height * perTwip);
        QVERIFY2(std::abs(at.left() - want.left()) <= 1.0 &&
                     std::abs(at.top() - want.top()) <= 1.0 &&
                     std::abs(at.x() + at.width() - want.right()) <= 1.0 &&
                     std::abs(at.y() + at.height() - want.bottom()) <= 1.0,
                 c.name.data());
        placed.emplace_back(widget, c.twips());
    }
    const auto* bar = window.findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    for (std::size_t n = 0; n < form::kPanelWidths.size(); ++n) {
        const auto* panel = bar->findChild<QLabel*>(QStringLiteral("Panel%1").arg(n + 1));
        const QRect twips = form::panelTwips(n);
        QVERIFY(std::abs(panel->x() - twips.left() * perTwip) <= 1.5);
        QVERIFY(std::abs(panel->width() - twips.width() * perTwip) <= 1.5);
        QCOMPARE(panel->y(), 0);
        QCOMPARE(panel->height(), bar->height());
        placed.emplace_back(panel, twips);
    }

    // Controls side by side stay apart; those the form draws overlapping
    // (the frames and Label4 with cmbBaud by a twips line, HReset over the
    // output box) overlap no more than drawn.
    for (std::size_t a = 0; a < placed.size(); ++a) {
        for (std::size_t b = a + 1; b < placed.size(); ++b) {
            const auto& [first, firstTwips] = placed[a];
            const auto& [second, secondTwips] = placed[b];
            if (first->parentWidget() != second->parentWidget())
                continue;
            const QRect drawn = firstTwips & secondTwips;
            const QRect shown = first->geometry() & second->geometry();
            const QString pair = first->objectName() + QLatin1Char('/') + second->objectName();
            QVERIFY2(drawn.isEmpty() == shown.isEmpty(), qPrintable(pair));
            if (!drawn.isEmpty())
                QVERIFY2(shown.width() <= drawn.width() * perTwip + 1 &&
                             shown.height() <= drawn.height() * perTwip + 1,
                         qPrintable(pair));
        }
    }
}

void tst_Form::fontThatFitsLeavesTheFormAsDrawn_data()
{
    QTest::addColumn<QString>("size");
    QTest::newRow("9px, about the design font") << "9px";
    QTest::newRow("6px, never drawn smaller") << "6px";
}

void tst_Form::fontThatFitsLeavesTheFormAsDrawn()
{
    QFETCH(QString, size);
    QApplication::setFont(fontOf(size));
    const QTemporaryDir dir;
    const frmMain window(std::make_unique<kestrow::MSComm>(dir.path()));

    QCOMPARE(window.size(), QSize(411, 333));
    const auto px = [](int twips) { return qRound(twips / 15.0); };
    for (const form::Control& c : form::kControls) {
        const auto* widget =
            window.findChild<QWidget*>(QLatin1String(c.name.data(), c.name.size()));
        QCOMPARE(widget->geometry(), QRect(px(c.left), px(c.top), px(c.width), px(c.height)));
    }
}

void tst_Form::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    for (const char* button : {"cmdSwitchPort", "cmdDF", "cmdReset"}) {
        QTest::addRow("%s, Return", button)
            << QString::fromLatin1(button) << int(Qt::Key_Return) << Qt::KeyboardModifiers();
        QTest::addRow("%s, keypad Enter", button)
            << QString::fromLatin1(button) << int(Qt::Key_Enter)
            << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }
}

void tst_Form::enterPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Rig rig;
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    auto* pressed = rig.window().findChild<QPushButton*>(button);
    QVERIFY(!pressed->autoDefault());

    // Settings is off until the port opens: Enter on it then does nothing.
    QSignalSpy clicks(pressed, &QPushButton::clicked);
    if (button == QLatin1String("cmdDF")) {
        QVERIFY(!pressed->isEnabled());
        QTest::keyClick(pressed, Qt::Key(key), modifiers);
        QCOMPARE(clicks.count(), 0);
        QVERIFY(rig.open());
    }

    pressed->setFocus();
    QTRY_VERIFY(pressed->hasFocus());
    QTest::keyClick(pressed, Qt::Key(key), modifiers);
    QCOMPARE(clicks.count(), 1);
    // A held key repeats no click: one may start a 2.2 s run.
    QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
    QApplication::sendEvent(pressed, &repeat);
    QCOMPARE(clicks.count(), 1);
    QVERIFY(rig.boxes().isEmpty());
}

void tst_Form::enterInTheEntryBoxPressesNoButton()
{
    Rig rig;
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    QVERIFY(rig.open());
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (QPushButton* button : {rig.cmdSwitchPort(), rig.cmdDF(), rig.cmdReset()})
        spies << std::make_shared<QSignalSpy>(button, &QPushButton::clicked);

    rig.txtInput()->setFocus();
    QTRY_VERIFY(rig.txtInput()->hasFocus());
    QTest::keyClicks(rig.txtInput(), QStringLiteral("AT"));
    QTest::keyClick(rig.txtInput(), Qt::Key_Return);
    QTest::keyClick(rig.txtInput(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(rig.written(), QByteArray("AT\r"));
    for (const auto& spy : spies)
        QCOMPARE(spy->count(), 0);
}

QTEST_MAIN(tst_Form)
#include "tst_form.moc"
