// The form at the fonts and styles desktops use: every text shows whole in
// its control, as the control draws it; the layout keeps the places and
// proportions it was drawn with; a font that fits the form as drawn leaves
// it as drawn; a font or style changed while the window runs fits it again,
// as if it had been built so, and so does a change of screen or of its dots
// per inch; Enter on a focused button.
//
// CTest runs this at the screen scale factors 1, 1.5 and 2 as well: the
// form lives in logical pixels, and so must every check here.

#include "Rig.h"
#include "window/EntryBox.h"
#include "window/FormLayout.h"
#include "window/OutputBox.h"
#include "window/frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>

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
    for (const char* size : {"8pt", "9pt", "10pt", "11pt", "12pt", "13pt"})
        QTest::newRow(size) << QString::fromLatin1(size);
}

// The control as it draws itself, without the controls inside it, in
// device pixels.
QImage drawingOf(QWidget& control)
{
    const qreal ratio = control.devicePixelRatioF();
    QImage image(control.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    control.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// Where a control's drawing of a text differs from its drawing of nothing
// in the same place; `blank` gets the latter.
QRect inkOf(QWidget& control, const std::function<void(bool)>& show, QImage* blank = nullptr)
{
    show(false);
    const QImage without = drawingOf(control);
    show(true);
    const QImage with = drawingOf(control);
    QRect ink;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                ink |= QRect(x, y, 1, 1);
    if (blank)
        *blank = without;
    return ink;
}

// Makes the control show `text`, or with `false` nothing in its place: a
// list by its entry, a frame by its title's colour, so that the frame is
// drawn the same either way.
std::function<void(bool)> shower(QWidget& control, const QString& text)
{
    if (auto* list = qobject_cast<QComboBox*>(&control))
        return [list, index = list->findText(text)](bool on) {
            list->setCurrentIndex(on ? index : -1);
        };
    if (auto* frame = qobject_cast<QGroupBox*>(&control))
        return [frame, text, palette = frame->palette()](bool on) {
            QPalette drawn = palette;
            if (!on)
                drawn.setColor(QPalette::WindowText, Qt::transparent);
            frame->setPalette(drawn);
            frame->setTitle(text);
        };
    if (auto* label = qobject_cast<QLabel*>(&control))
        return [label, text](bool on) { label->setText(on ? text : QString()); };
    if (auto* button = qobject_cast<QAbstractButton*>(&control))
        return [button, text](bool on) { button->setText(on ? text : QString()); };
    auto* entry = qobject_cast<QLineEdit*>(&control);
    Q_ASSERT(entry);
    return [entry, text](bool on) { entry->setText(on ? text : QString()); };
}

// Empty if the control, where the form put it, draws `text` whole: as much
// of it as with room to spare (give or take a device pixel of rounding), and
// none of it across an edge of its frame, bevel or arrow, which the empty
// control would show as a change of colour along a row.
QString notWhole(QWidget& control, const QString& text)
{
    const auto show = shower(control, text);
    // What the control shows now, to show again afterwards.
    const QString was = [&control] {
        if (auto* list = qobject_cast<QComboBox*>(&control))
            return list->currentText();
        if (auto* frame = qobject_cast<QGroupBox*>(&control))
            return frame->title();
        if (auto* label = qobject_cast<QLabel*>(&control))
            return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(&control))
            return button->text();
        return qobject_cast<QLineEdit*>(&control)->text();
    }();
    QImage blank;
    const QRect drawn = inkOf(control, show, &blank);
    const QRect placed = control.geometry();
    control.resize(placed.size() * 3);
    const QRect roomy = inkOf(control, show);
    control.setGeometry(placed);
    shower(control, was)(true);

    const QString where = QStringLiteral("%1 \"%2\"").arg(control.objectName(), text);
    if (drawn.width() < roomy.width() - 1 || drawn.height() < roomy.height() - 1 || roomy.isEmpty())
        return QStringLiteral("%1: %2x%3 device px of %4x%5")
            .arg(where)
            .arg(drawn.width())
            .arg(drawn.height())
            .arg(roomy.width())
            .arg(roomy.height());
    for (int y = drawn.top(); y <= drawn.bottom(); ++y)
        for (int x = drawn.left(); x < drawn.right(); ++x)
            if (blank.pixel(x, y) != blank.pixel(x + 1, y))
                return QStringLiteral("%1: across an edge at %2,%3").arg(where).arg(x).arg(y);
    return {};
}

// The `count` texts that `control`'s font draws widest.
QStringList widest(const QWidget& control, QStringList texts, qsizetype count = 3)
{
    const QFontMetricsF metrics(control.font());
    std::ranges::stable_sort(texts, std::greater<>(), [&metrics](const QString& text) {
        return metrics.horizontalAdvance(text);
    });
    return texts.mid(0, count);
}

// Every text the window can show, with the control it shows in: the
// captions, each list entry, each port state, and the dates and times of
// the clock panels (those of a whole year and day that the font draws
// widest), and a typed line with the font's tallest letters.
QStringList textsNotWhole(frmMain& window)
{
    const auto control = [&window](const char* name) {
        return window.findChild<QWidget*>(QLatin1String(name));
    };
    const QLocale locale;
    QStringList ports, states, dates, times;
    for (int port = 1; port <= 19; ++port)
        ports << QStringLiteral("COM%1").arg(port);
    const QStringList bauds{"4800", "9600", "19200", "38400", "57600", "115200"};
    for (const QString& port : ports)
        for (const char* word : {" Open - ", " Close - "})
            for (const QString& baud : bauds)
                states << port + QLatin1String(word) + baud + QStringLiteral(",N,8,1");
    const int year = QDate::currentDate().year();
    for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1))
        dates << locale.toString(day, QLocale::ShortFormat);
    for (int minute = 0; minute < 24 * 60; ++minute)
        times << locale.toString(QTime(minute / 60, minute % 60), QLocale::ShortFormat);

    const QList<std::pair<QWidget*, QStringList>> shows{
        {control("Frame1"), {QStringLiteral("Port Setting")}},
        {control("Label3"), {QStringLiteral("COM No.: ")}},
        {control("Label4"), {QStringLiteral("Baud Rate: ")}},
        {control("cmbPortName"), ports},
        {control("cmbBaud"), bauds},
        {control("cmdSwitchPort"), {QStringLiteral("Open Port"), QStringLiteral("Close Port")}},
        {control("cmdDF"), {QStringLiteral("Settings")}},
        {control("cmdReset"), {QStringLiteral("HReset")}},
        {control("txtInput"), {QStringLiteral("ATQ0 |gjpqy")}},
        {control("Panel1"), widest(*control("Panel1"), states)},
        {control("Panel2"), widest(*control("Panel2"), dates)},
        {control("Panel3"), widest(*control("Panel3"), times)},
    };
    QStringList failures;
    for (const auto& [shownIn, texts] : shows)
        for (const QString& text : texts)
            if (const QString failure = notWhole(*shownIn, text); !failure.isEmpty())
                failures << failure;
    return failures;
}

// Every control's place, and the window's size.
QStringList placesOf(const frmMain& window)
{
    QStringList places{QStringLiteral("window %1x%2").arg(window.width()).arg(window.height())};
    QStringList names{"Panel1", "Panel2", "Panel3"};
    for (const form::Control& c : form::kControls)
        names << c.objectName();
    for (const QString& name : names) {
        const QRect at = window.findChild<QWidget*>(name)->geometry();
        places << QStringLiteral("%1 %2,%3 %4x%5")
                      .arg(name)
                      .arg(at.x())
                      .arg(at.y())
                      .arg(at.width())
                      .arg(at.height());
    }
    return places;
}

} // namespace

class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyTextShowsWhole_data() { addDesktopFonts(); }
    void everyTextShowsWhole();
    void layoutStaysAsDrawn_data() { addDesktopFonts(); }
    void layoutStaysAsDrawn();
    void fontThatFitsLeavesTheFormAsDrawn_data();
    void fontThatFitsLeavesTheFormAsDrawn();
    void changeWhileRunningFitsAgain_data();
    void changeWhileRunningFitsAgain();
    void screenChangeFitsAgain_data();
    void screenChangeFitsAgain();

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
    qApp->setStyleSheet(QString());
}

void tst_Form::everyTextShowsWhole()
{
    QFETCH(QString, size);
    QApplication::setFont(fontOf(size));
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    const QStringList failures = textsNotWhole(rig.window());
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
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

void tst_Form::changeWhileRunningFitsAgain_data()
{
    // A font, or a style sheet that the desktop sets for every program.
    QTest::addColumn<QString>("font");
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("desktop font, 9 pt to 13 pt") << "desktop"
                                                 << "";
    QTest::newRow("window font, 9 pt to 13 pt") << "window"
                                                << "";
    QTest::newRow("wider buttons") << ""
                                   << "QPushButton { padding: 0 24px; }";
    QTest::newRow("wider lists") << ""
                                 << "QComboBox { padding: 0 24px; }";
}

void tst_Form::changeWhileRunningFitsAgain()
{
    QFETCH(QString, font);
    QFETCH(QString, styleSheet);
    const QFont from = fontOf(QStringLiteral("9pt"));
    const QFont to = font.isEmpty() ? from : fontOf(QStringLiteral("13pt"));
    QApplication::setFont(from);
    Rig rig;
    frmMain& window = rig.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList before = placesOf(window);

    if (font == QLatin1String("window"))
        window.setFont(to);
    else
        QApplication::setFont(to);
    qApp->setStyleSheet(styleSheet);
    QVERIFY(rig.settle());

    // Placed as a window built in the new font and style places it.
    QApplication::setFont(to);
    const QTemporaryDir dir;
    const frmMain built(std::make_unique<kestrow::MSComm>(dir.path()));
    const QStringList after = placesOf(window);
    QCOMPARE(after, placesOf(built));
    const QStringList failures = textsNotWhole(window);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    QVERIFY(after != before);
    // The newest output still stands clear of HReset.
    const QWidget* view = rig.txtData()->viewport();
    QCOMPARE(view->mapTo(&window, QPoint(0, view->height())).y(),
             rig.cmdReset()->mapTo(&window, QPoint()).y());
}

void tst_Form::screenChangeFitsAgain_data()
{
    QTest::addColumn<bool>("anotherScreen");
    QTest::newRow("another screen") << true;
    QTest::newRow("new dots per inch") << false;
}

void tst_Form::screenChangeFitsAgain()
{
    // The offscreen platform has one screen, whose dots per inch never
    // change, so the test says what a platform would. What the change does
    // to the fonts stands in a larger font on one list, which nothing else
    // tells the form of.
    QFETCH(bool, anotherScreen);
    Rig rig;
    frmMain& window = rig.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize before = window.size();
    QFont larger = rig.cmbBaud()->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    rig.cmbBaud()->setFont(larger);
    QVERIFY(rig.settle());
    QCOMPARE(window.size(), before);

    QScreen* screen = window.screen();
    if (anotherScreen)
        emit window.windowHandle()->screenChanged(screen);
    else
        emit screen->logicalDotsPerInchChanged(screen->logicalDotsPerInch());
    QVERIFY(rig.settle());
    QVERIFY(window.width() > before.width());
    QCOMPARE(notWhole(*rig.cmbBaud(), QStringLiteral("115200")), QString());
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
