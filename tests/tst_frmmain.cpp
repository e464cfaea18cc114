// The window: its form, its start-up state and the port button, with the
// serial component opening real pseudo-terminals.

#include "Rig.h"
#include "serial/MSComm.h"
#include "window/EntryBox.h"
#include "window/OutputBox.h"
#include "window/frmMain.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

using kestrow::CommError;
using kestrow::frmMain;
using kestrow::MSComm;
using kestrow::test::PtyModem;
using kestrow::test::RecordingComm;
using kestrow::test::Rig;

namespace {

// What the component itself reports for a failure, to hold the box against.
template <typename Body> QString failureText(Body&& body)
{
    // Runs `body` and turns a CommError it throws into the text the window's box is held against,
    // "Error:<number>.<description>". For example, CommError(-5, "refused. no retry: ask again")
    // gives "Error:-5.refused. no retry: ask again". Any other exception passes through to the
    // caller.
    try {
        body();
    } catch (const CommError& error) {
        return QStringLiteral("Error:%1.%2").arg(error.number()).arg(error.description());
    }
    // An empty string means the body completed without a CommError; portIsFree relies on this.
    return {};
}

// Port, handshaking and settings are all set before setPortOpen(true), so the open is made with
// them rather than with whatever the component held before.
void openWith(MSComm& comm, qint16 port, const QString& settings)
{
    comm.setCommPort(port);
    comm.setHandshaking(2);
    comm.setSettings(settings);
    comm.setPortOpen(true);
}

// The port counts as free when a second, separate component on the same directory can open it at
// 9600,N,8,1 without throwing. While the window holds the port, this probe's open fails.
bool portIsFree(const QString& dir, qint16 port)
{
    MSComm probe(dir);
    return failureText([&] { openWith(probe, port, QStringLiteral("9600,N,8,1")); }).isEmpty();
}

// Refuses to open with a failure no device gives, once armed.
class RefusingComm : public RecordingComm
{
public:
    using RecordingComm::RecordingComm;
    // Only opening is refused, and only once `armed` is set. Closing, and opening while unarmed,
    // go to RecordingComm unchanged.
    void setPortOpen(bool open) override
    {
        if (open && armed)
            throw CommError(-5, QStringLiteral("refused. no retry: ask again"));
        RecordingComm::setPortOpen(open);
    }
    // False at first, so the rig's preliminary open and close in openFailureIsReported succeed.
    // The arrange step sets it just before the click that must fail.
    bool armed = false;
};

// Sets up one cause of a failed open: chooses the port and baud rate and
// returns the box text the click must show. What it hands to `keep` lives
// until the click is done.
using Arrange = std::function<QString(Rig& rig, std::shared_ptr<void>& keep)>;

} // namespace

// Registered as metatypes so both can be test data columns read back with QFETCH in
// openFailureIsReported.
Q_DECLARE_METATYPE(Rig::MakeComm)
Q_DECLARE_METATYPE(Arrange)

class tst_frmMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void controlsFollowTheForm_data();
    void controlsFollowTheForm();
    void windowIsFixedCentredAndCaptioned();
    void resetButtonIsAboveTheOutputBox();
    void focusRunsInTabIndexOrder_data();
    void focusRunsInTabIndexOrder();
    void stateAfterLoad();
    void statusPanels();
    void screenReadersHearWhatEachControlIs_data();
    void screenReadersHearWhatEachControlIs();
    void clockTicksLeaveTheTimePanelsNameAlone();
    void windowCarriesTheProjectIcon();
    void windowNamesItsDesktopEntry();

    void portButtonOpensAndCloses_data();
    void portButtonOpensAndCloses();
    void reopenUsesTheCurrentSelections();
    void openFailureIsReported_data();
    void openFailureIsReported();
    void destroyingTheWindowReleasesThePort();

private:
    // The application font as it was at start; cleanupTestCase puts it back after initTestCase
    // narrows it.
    QFont m_font;
};

void tst_frmMain::initTestCase()
{
    // A font the form fits as drawn, so that it is drawn at 15 twips a
    // pixel; how it scales to wider fonts is tst_form's.
    m_font = QApplication::font();
    // A copy of the current font, so the family stays and only the size becomes 9 pixels.
    QFont narrow = m_font;
    narrow.setPixelSize(9);
    QApplication::setFont(narrow);
}

void tst_frmMain::cleanupTestCase()
{
    QApplication::setFont(m_font);
}

// Each row gives the parent's object name, the control's place in twips and the text it must show.
// The row tag is the control's object name, because the test looks the control up by it.
void tst_frmMain::controlsFollowTheForm_data()
{
    QTest::addColumn<QString>("inside");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("Frame1")        << "frmMain" << QRect( 120,    0, 5915,  735) << "Port Setting";
    QTest::newRow("Label3")        << "Frame1"  << QRect( 240,  300,  735,  255) << "COM No.: ";
    QTest::newRow("cmbPortName")   << "Frame1"  << QRect(1080,  240, 1000,  315) << "";
    QTest::newRow("Label4")        << "Frame1"  << QRect(2280,  300,  855,  255) << "Baud Rate: ";
    QTest::newRow("cmbBaud")       << "Frame1"  << QRect(3120,  240, 1280,  315) << "";
    QTest::newRow("cmdSwitchPort") << "Frame1"  << QRect(4680,  240,  975,  315) << "Open Port";
    QTest::newRow("Frame2")        << "frmMain" << QRect( 120,  720, 5915, 3975) << "";
    QTest::newRow("txtInput")      << "Frame2"  << QRect( 120,  240, 4335,  405) << "";
    QTest::newRow("cmdDF")         << "Frame2"  << QRect(4680,  240,  975,  315) << "Settings";
    // With cmdReset's row, both rects lie inside Frame2, and cmdReset's rect lies wholly inside
    // this one; resetButtonIsAboveTheOutputBox depends on that overlap.
    QTest::newRow("txtData")       << "Frame2"  << QRect( 120,  720, 5650, 3015) << "";
    QTest::newRow("cmdReset")      << "Frame2"  << QRect(4320, 3240,  975,  315) << "HReset";
    // Spans the full 6165-twip width and ends at 4725 + 270 = 4995 twips, the bottom of the client
    // area.
    QTest::newRow("StatusBar")     << "frmMain" << QRect(   0, 4725, 6165,  270) << "";
    // clang-format on
}

void tst_frmMain::controlsFollowTheForm()
{
    QFETCH(QString, inside);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    // The data tag doubles as the object name, so a row tag that differs from the control's name
    // fails at QVERIFY(widget).
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));

    // Frames and labels have no accessor of their own: the form names them.
    const QWidget* widget = rig.window().findChild<QWidget*>(name);
    QVERIFY(widget);
    // Top-level controls must sit directly in the window, whose object name is "frmMain"; the
    // others must sit in their frame.
    QCOMPARE(widget->parentWidget()->objectName(), inside);
    // 15 twips to a pixel, rounded. For example, Label3's 240,300,735,255 becomes 16,20,49,17, and
    // cmbBaud's width of 1280 becomes 85 (85.33 rounded).
    const auto px = [](int t) { return qRound(t / 15.0); };
    const QRect form(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height()));
    QCOMPARE(widget->geometry(), form);

    // Lists and the status bar match none of these branches, so `shown` stays empty for them,
    // which matches their empty text column.
    QString shown;
    if (const auto* box = qobject_cast<const QGroupBox*>(widget))
        shown = box->title();
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        shown = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        shown = button->text();
    else if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        shown = line->text();
    else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        shown = edit->toPlainText();
    QCOMPARE(shown, text);
    // Only the horizontal bits are compared, so a label may have any vertical alignment as long as
    // it is right-aligned.
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    QVERIFY(widget->isVisible());
    // cmdDF is the only control that starts disabled; every other control is enabled.
    QCOMPARE(widget->isEnabled(), name != QLatin1String("cmdDF"));
    // cmdSwitchPort is the only control with a tooltip; every other control has none.
    QCOMPARE(widget->toolTip(), name == QLatin1String("cmdSwitchPort")
                                    ? QStringLiteral("Open/Close Serial Port")
                                    : QString());
}

void tst_frmMain::windowIsFixedCentredAndCaptioned()
{
    Rig rig;
    frmMain& window = rig.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrow"));
    const QSize client(411, 333); // 6165 x 4995 twips
    QCOMPARE(window.size(), client);
    QCOMPARE(window.minimumSize(), client);
    QCOMPARE(window.maximumSize(), client);
    const Qt::WindowFlags flags = window.windowFlags();
    // Minimising and closing stay available, but maximising does not, in keeping with the fixed
    // size checked above.
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);

    // Centred with its frame, to within rounding.
    const QPoint offCentre =
        window.frameGeometry().center() - window.screen()->availableGeometry().center();
    // A tolerance of one pixel on each axis absorbs the half-pixel left over when the free space
    // is odd.
    QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));

    // Neither the user nor the window's own layout moves anything.
    const QRect data = rig.txtData()->geometry();
    // The minimum and maximum sizes both equal the client size, so this request must leave the
    // window, and the output box inside it, unchanged.
    window.resize(800, 600);
    QVERIFY(rig.settle());
    QCOMPARE(window.size(), client);
    QCOMPARE(rig.txtData()->geometry(), data);
}

void tst_frmMain::resetButtonIsAboveTheOutputBox()
{
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    QPushButton* reset = rig.cmdReset();
    // Both controls are children of Frame2, so their geometries share coordinates. At 15 twips a
    // pixel, cmdReset (288,216 65x21) lies wholly inside txtData (8,48 377x201), so the overlap is
    // the button's whole rect.
    const QRect overlap = reset->geometry() & rig.txtData()->geometry();
    QVERIFY(!overlap.isEmpty());

    // childAt returns the topmost child at a point, so this proves the button is stacked above the
    // output box there.
    QCOMPARE(reset->parentWidget()->childAt(overlap.center()), reset);
    // And a click there reaches it, as the window routes it.
    const QPoint inWindow = reset->parentWidget()->mapTo(&rig.window(), overlap.center());
    QWidget* target = rig.window().childAt(inWindow);
    QCOMPARE(target, reset);
    bool clicked = false;
    QObject::connect(reset, &QPushButton::clicked, [&] { clicked = true; });
    // The window point is mapped back into the target's own coordinates, because mouseClick takes
    // a position relative to the widget it clicks.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&rig.window(), inWindow));
    QVERIFY(clicked);
}

// Each list gives the focus after each Tab press, starting from cmbBaud. With Settings enabled,
// the eighth press wraps back to cmdSwitchPort, which shows that the chain is a closed cycle.
void tst_frmMain::focusRunsInTabIndexOrder_data()
{
    QTest::addColumn<bool>("settingsEnabled");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("at start, Settings disabled and skipped")
        << false << QStringList{"cmdSwitchPort", "cmbPortName", "txtData",
                                "txtInput",      "cmdReset",    "cmbBaud"};
    QTest::newRow("Settings enabled")
        << true << QStringList{"cmdSwitchPort", "cmbPortName", "cmdDF",   "txtData",
                               "txtInput",      "cmdReset",    "cmbBaud", "cmdSwitchPort"};
}

void tst_frmMain::focusRunsInTabIndexOrder()
{
    QFETCH(bool, settingsEnabled);
    QFETCH(QStringList, order);
    Rig rig;
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    // Focus arrives through events after activation, so it is polled for rather than read once.
    QTRY_VERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmbBaud"));
    rig.cmdDF()->setEnabled(settingsEnabled);

    QStringList seen;
    for (qsizetype i = 0; i < order.size(); ++i) {
        // Each press goes to whichever widget holds focus now, so each step starts where the
        // previous one left off.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, order);
}

void tst_frmMain::stateAfterLoad()
{
    Rig rig;

    QStringList ports;
    for (int n = 1; n <= 19; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    const QStringList bauds{"4800", "9600", "19200", "38400", "57600", "115200"};
    // The same three checks apply to both lists: their entries in order, the entry selected at
    // load, and that neither list is editable.
    for (const auto& [list, entries, selected] :
         {std::tuple{rig.cmbPortName(), ports, QStringLiteral("COM1")},
          std::tuple{rig.cmbBaud(), bauds, QStringLiteral("115200")}}) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, entries);
        QCOMPARE(list->currentText(), selected);
        QVERIFY(!list->isEditable()); // only the listed entries can be chosen
    }

    QVERIFY(rig.showsClosed());
    QVERIFY(rig.cmdReset()->isEnabled());
    QVERIFY(rig.txtInput()->text().isEmpty());
    QVERIFY(rig.txtData()->toPlainText().isEmpty());
    QVERIFY(rig.Panel1()->text().isEmpty());
    QVERIFY(!rig.comm().PortOpen());
}

void tst_frmMain::statusPanels()
{
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    const QStatusBar* bar = rig.StatusBar();

    const int widths[] = {200, 100, 100}; // 3000, 1500, 1500 twips
    const QList<QLabel*> panels{rig.Panel1(), rig.Panel2(), rig.Panel3()};
    // Each panel must start where the previous one ends: at 0, then 200, then 300.
    int left = 0;
    for (int i = 0; i < 3; ++i) {
        const QLabel* panel = panels[i];
        QCOMPARE(panel->parentWidget(), bar);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->geometry().left(), left);
        QCOMPARE(panel->width(), widths[i]);
        QCOMPARE(panel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        left += widths[i];
    }
    // Exactly three labels, so the bar holds no panel beyond these three.
    QCOMPARE(bar->findChildren<QLabel*>().size(), 3);

    QVERIFY(panels[0]->text().isEmpty());
    const QLocale locale;
    // The date and time panels are filled after start-up, so their texts are polled for rather
    // than read once.
    QTRY_COMPARE(panels[1]->text(), locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    QTRY_COMPARE(panels[2]->text(), locale.toString(QTime::currentTime(), QLocale::ShortFormat));

    // A panel keeps its width whatever it shows.
    panels[0]->setText(QString(80, QLatin1Char('W')));
    QVERIFY(rig.settle());
    QCOMPARE(panels[0]->width(), widths[0]);
    QCOMPARE(panels[1]->geometry().left(), widths[0]);
}

void tst_frmMain::screenReadersHearWhatEachControlIs_data()
{
    // A list is heard as its entry and, from its labels (its frame's title
    // among them), what it is for; the text boxes by their own name.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("heardAs");
    QTest::newRow("port list") << "cmbPortName"
                               << "COM No.: ";
    QTest::newRow("baud-rate list") << "cmbBaud"
                                    << "Baud Rate: ";
    QTest::newRow("entry box") << "txtInput"
                               << "Command line";
    QTest::newRow("output box") << "txtData"
                                << "Modem output";
}

void tst_frmMain::screenReadersHearWhatEachControlIs()
{
    QFETCH(QString, control);
    QFETCH(QString, heardAs);
    Rig rig;
    auto* widget = rig.window().findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(face);

    // Each relation comes as a pair of the labelling interface and the relation kind; only the
    // label's name is kept.
    const auto labels = face->relations(QAccessible::Label);
    QStringList heard;
    for (const auto& [label, relation] : labels)
        heard << label->text(QAccessible::Name);
    // Controls with no labelling relation fall back to their own accessible name, which is how the
    // two text boxes are heard.
    if (heard.isEmpty())
        heard << face->text(QAccessible::Name);
    QVERIFY2(heard.contains(heardAs), qPrintable(heard.join(QStringLiteral(", "))));
}

void tst_frmMain::clockTicksLeaveTheTimePanelsNameAlone()
{
    // A screen reader is told whenever a label's name changes. The C locale
    // shows the time with its seconds, so a name that followed the text
    // would change every second; the hour and minute are what is news.
    const QLocale was;
    // The scope guard restores the previous default locale even when a failed check returns from
    // the test early.
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([&was] { QLocale::setDefault(was); });
    Rig rig;
    QLabel* time = rig.Panel3();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(time);
    QVERIFY(face);

    // Two ticks of the clock, and at each what the panel shows and is named.
    QStringList shown{time->text()};
    QStringList named{face->text(QAccessible::Name)};
    // The panel is polled for up to 5000 ms, and its text and name are recorded each time the text
    // changes. Three entries mean the initial state plus two ticks.
    const bool ticked = QTest::qWaitFor(
        [&] {
            if (time->text() != shown.last()) {
                shown << time->text();
                named << face->text(QAccessible::Name);
            }
            return shown.size() >= 3;
        },
        5000);
    QVERIFY2(ticked, qPrintable(shown.join(QStringLiteral(", "))));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // In the C locale the short time is "hh:mm:ss", eight characters. The name must be its
        // first five: "14:07:09" is named "14:07".
        QCOMPARE(shown[i].size(), 8); // hh:mm:ss
        QCOMPARE(named[i], shown[i].left(5));
    }
}

void tst_frmMain::windowCarriesTheProjectIcon()
{
    const int size = 48; // what a task bar draws
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    // What the window system is given for the task bar.
    const QIcon icon = rig.window().windowHandle()->icon();
    QVERIFY(!icon.isNull());

    // The 48-pixel image the project distributes; if it is missing, the check fails here rather
    // than at the comparison.
    const QImage drawn(QStringLiteral(KESTROW_DIST_DIR "/kestrow-%1.png").arg(size));
    QVERIFY(!drawn.isNull());
    // A pixmap holds its colours premultiplied by alpha; compared so, the
    // nearly transparent edge pixels lose nothing to rounding.
    const QImage given = icon.pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(given.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void tst_frmMain::windowNamesItsDesktopEntry()
{
    // Where a Wayland task bar finds the icon: the entry the package installs.
    QGuiApplication::setDesktopFileName({});
    Rig rig;
    QCOMPARE(QGuiApplication::desktopFileName(),
             QFileInfo(QStringLiteral(KESTROW_DIST_DIR "/kestrow.desktop")).completeBaseName());
}

void tst_frmMain::portButtonOpensAndCloses_data()
{
    QTest::addColumn<qint16>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<speed_t>("speed");
    QTest::newRow("COM3 at 9600") << qint16(3) << "9600" << speed_t(B9600);
    // The number is the entry's position, so two digits work too.
    QTest::newRow("COM12 at 4800") << qint16(12) << "4800" << speed_t(B4800);
    QTest::newRow("COM19 at 57600") << qint16(19) << "57600" << speed_t(B57600);
    QTest::newRow("COM1 at 115200, as loaded") << qint16(1) << "115200" << speed_t(B115200);
}

void tst_frmMain::portButtonOpensAndCloses()
{
    QFETCH(qint16, port);
    QFETCH(QString, baud);
    QFETCH(speed_t, speed);
    // The rig is built for this port number, and rig.modem() below is the pseudo-terminal behind
    // it.
    Rig rig(port);
    const QString name = QStringLiteral("COM%1").arg(port);
    rig.choose(port, baud);
    QCOMPARE(rig.cmbPortName()->currentText(), name);

    rig.clickPortButton();
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(rig.showsOpen());
    QCOMPARE(rig.Panel1()->text(),
             name + QStringLiteral(" Open - ") + baud + QStringLiteral(",N,8,1"));
    // Which device COMn turned out to be, links resolved.
    QCOMPARE(rig.Panel1()->toolTip(), QStringLiteral("Device: ") + rig.modem().slavePath());
    QVERIFY(rig.comm().PortOpen());
    QCOMPARE(rig.comm().CommPort(), port);
    const termios line = rig.modem().lineSettings();
    QCOMPARE(::cfgetospeed(&line), speed);
    // Only character size, parity, stop bits and hardware flow control are masked in. "N,8,1"
    // requires CS8 with no PARENB and no CSTOPB, and CRTSCTS must be set.
    QCOMPARE(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8 | CRTSCTS));
    // While the window holds the port, a second open of the same port fails.
    QVERIFY(!portIsFree(rig.dir(), port));

    rig.clickPortButton();
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(rig.showsClosed());
    QCOMPARE(rig.Panel1()->text(),
             name + QStringLiteral(" Close - ") + baud + QStringLiteral(",N,8,1"));
    QCOMPARE(rig.Panel1()->toolTip(), QString());
    QVERIFY(!rig.comm().PortOpen());
    // Once the port is closed, a fresh open succeeds again.
    QVERIFY(portIsFree(rig.dir(), port));
}

void tst_frmMain::reopenUsesTheCurrentSelections()
{
    Rig rig(3);
    // A second pseudo-terminal in the same directory, so that COM4 exists for the reopen.
    PtyModem com4(rig.dir(), 4);
    rig.choose(3, QStringLiteral("9600"));
    // Opens and then closes COM3, so the later open must take its choices from the lists as they
    // are now, not from this earlier open.
    rig.clickPortButton();
    rig.clickPortButton();
    QCOMPARE(rig.Panel1()->text(), QStringLiteral("COM3 Close - 9600,N,8,1"));

    rig.choose(4, QStringLiteral("19200"));
    rig.clickPortButton();
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(rig.showsOpen());
    QCOMPARE(rig.Panel1()->text(), QStringLiteral("COM4 Open - 19200,N,8,1"));
    QCOMPARE(rig.Panel1()->toolTip(), QStringLiteral("Device: ") + com4.slavePath());
    const termios line = com4.lineSettings();
    QCOMPARE(::cfgetospeed(&line), speed_t(B19200));
    QVERIFY(!portIsFree(rig.dir(), 4));
    // COM3 is not held, so the reopen went to COM4 only.
    QVERIFY(portIsFree(rig.dir(), 3));
}

void tst_frmMain::openFailureIsReported_data()
{
    QTest::addColumn<Rig::MakeComm>("component");
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("number");

    // No device exists for COM5. The expected text is what a fresh component reports for the same
    // open, so the box must show the component's own message.
    QTest::newRow("missing device")
        << Rig::component() << Arrange([](Rig& rig, std::shared_ptr<void>&) {
               rig.choose(5, QStringLiteral("9600"));
               MSComm same(rig.dir());
               return failureText([&] { openWith(same, 5, QStringLiteral("9600,N,8,1")); });
           })
        << 8010;
    // `holder` opens COM3 before the click and is stored in `keep`, so the port stays busy until
    // the test ends.
    QTest::newRow("busy port") << Rig::component()
                               << Arrange([](Rig& rig, std::shared_ptr<void>& keep) {
                                      auto holder = std::make_shared<MSComm>(rig.dir());
                                      openWith(*holder, 3, QStringLiteral("9600,N,8,1"));
                                      keep = holder;
                                      rig.choose(3, QStringLiteral("9600"));
                                      MSComm same(rig.dir());
                                      return failureText(
                                          [&] { openWith(same, 3, QStringLiteral("9600,N,8,1")); });
                                  })
                               << 8012;
    // "fast" is added as a list entry, so the window builds the settings "fast,N,8,1". The
    // expected text comes from setSettings alone, because that is where this input is rejected.
    QTest::newRow("malformed settings")
        << Rig::component() << Arrange([](Rig& rig, std::shared_ptr<void>&) {
               rig.cmbBaud()->addItem(QStringLiteral("fast"));
               rig.choose(3, QStringLiteral("fast"));
               MSComm same(rig.dir());
               return failureText([&] { same.setSettings(QStringLiteral("fast,N,8,1")); });
           })
        << 380;
    // Arming happens only after the rig's first open and close, which therefore still succeed.
    QTest::newRow("negative number")
        << Rig::component<RefusingComm>() << Arrange([](Rig& rig, std::shared_ptr<void>&) {
               rig.commAs<RefusingComm>().armed = true;
               rig.choose(3, QStringLiteral("9600"));
               return QStringLiteral("Error:-5.refused. no retry: ask again");
           })
        << -5;
}

void tst_frmMain::openFailureIsReported()
{
    QFETCH(Rig::MakeComm, component);
    QFETCH(Arrange, arrange);
    QFETCH(int, number);
    // The component factory comes from the row, so RefusingComm replaces the real component only
    // for its own row.
    Rig rig(3, component);
    // A port used once before, so that panel 1 has a text to keep.
    rig.choose(3, QStringLiteral("115200"));
    rig.clickPortButton();
    rig.clickPortButton();
    QVERIFY(rig.boxes().isEmpty());
    const QString panelBefore = rig.Panel1()->text();
    QCOMPARE(panelBefore, QStringLiteral("COM3 Close - 115200,N,8,1"));

    std::shared_ptr<void> keep;
    const QString expected = arrange(rig, keep);
    // Checks that the arrange step and the number column agree; with 8012, for example, the text
    // must begin "Error:8012.".
    QVERIFY2(expected.startsWith(QStringLiteral("Error:%1.").arg(number)), qPrintable(expected));

    rig.clickPortButton();
    QCOMPARE(rig.boxes().size(), 1);
    const kestrow::test::SeenBox box = rig.boxes().first();
    QCOMPARE(box.text, expected);
    QCOMPARE(box.title, QStringLiteral("Kestrow"));
    // The box carries the window's caption, no icon and only an OK button.
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.okOnly);

    QVERIFY(rig.showsClosed());
    // A failed open leaves panel 1 as it was after the last close, rather than clearing it or
    // showing the failed choice.
    QCOMPARE(rig.Panel1()->text(), panelBefore);
    QVERIFY(!rig.comm().PortOpen());
}

void tst_frmMain::destroyingTheWindowReleasesThePort()
{
    Rig rig(3);
    QVERIFY(rig.open(3));
    QVERIFY(!portIsFree(rig.dir(), 3));

    // Destroying the window must give up the port without a click, so that a new open succeeds
    // afterwards.
    rig.destroyWindow();
    QVERIFY(portIsFree(rig.dir(), 3));
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
