// The window: its form, its start-up state and the port button, with the
// serial component opening real pseudo-terminals.

#include "BoxWatcher.h"
#include "PtyModem.h"
#include "serial/MSComm.h"
#include "window/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using kestrow::CommError;
using kestrow::frmMain;
using kestrow::MSComm;
using kestrow::test::BoxWatcher;
using kestrow::test::PtyModem;

namespace {

const QString kOpenPort = QStringLiteral("Open Port");
const QString kClosePort = QStringLiteral("Close Port");

template <typename T = QWidget> T* child(const QWidget& window, const QString& name)
{
    return window.findChild<T*>(name);
}

// What the component itself reports for a failure, to hold the box against.
template <typename Body> QString failureText(Body&& body)
{
    try {
        body();
    } catch (const CommError& error) {
        return QStringLiteral("Error:%1.%2").arg(error.number()).arg(error.description());
    }
    return {};
}

void openWith(MSComm& comm, qint16 port, const QString& settings)
{
    comm.setCommPort(port);
    comm.setHandshaking(2);
    comm.setSettings(settings);
    comm.setPortOpen(true);
}

bool portIsFree(const QString& dir, qint16 port)
{
    MSComm probe(dir);
    return failureText([&] { openWith(probe, port, QStringLiteral("9600,N,8,1")); }).isEmpty();
}

// Refuses to open with a failure no device gives, once armed.
class RefusingComm : public MSComm
{
public:
    using MSComm::MSComm;
    void setPortOpen(bool open) override
    {
        if (open && armed)
            throw CommError(-5, QStringLiteral("refused. no retry: ask again"));
        MSComm::setPortOpen(open);
    }
    bool armed = false;
};

// A shown window over a temporary device folder, and a user who answers
// every message box with OK.
class Desk
{
public:
    explicit Desk(bool refusing = false)
    {
        std::unique_ptr<MSComm> comm = refusing ? std::make_unique<RefusingComm>(dir.path())
                                                : std::make_unique<MSComm>(dir.path());
        component = comm.get();
        window.emplace(std::move(comm));
        window->show();
    }

    QComboBox* ports() const { return child<QComboBox>(*window, QStringLiteral("cmbPortName")); }
    QComboBox* bauds() const { return child<QComboBox>(*window, QStringLiteral("cmbBaud")); }
    QPushButton* portButton() const
    {
        return child<QPushButton>(*window, QStringLiteral("cmdSwitchPort"));
    }
    QPushButton* settingsButton() const
    {
        return child<QPushButton>(*window, QStringLiteral("cmdDF"));
    }
    QString panel1() const { return child<QLabel>(*window, QStringLiteral("Panel1"))->text(); }

    void choose(const QString& port, const QString& baud) const
    {
        ports()->setCurrentIndex(ports()->findText(port));
        bauds()->setCurrentIndex(bauds()->findText(baud));
    }
    void clickPortButton() const { QTest::mouseClick(portButton(), Qt::LeftButton); }

    bool showsClosed() const
    {
        return portButton()->text() == kOpenPort && ports()->isEnabled() && bauds()->isEnabled() &&
               !settingsButton()->isEnabled();
    }
    bool showsOpen() const
    {
        return portButton()->text() == kClosePort && !ports()->isEnabled() &&
               !bauds()->isEnabled() && settingsButton()->isEnabled();
    }

    QTemporaryDir dir;
    MSComm* component = nullptr;
    std::optional<frmMain> window;
    BoxWatcher user;
};

} // namespace

class tst_frmMain : public QObject
{
    Q_OBJECT

private slots:
    void controlsFollowTheForm_data();
    void controlsFollowTheForm();
    void windowIsFixedCentredAndCaptioned();
    void resetButtonIsAboveTheOutputBox();
    void focusRunsInTabIndexOrder_data();
    void focusRunsInTabIndexOrder();
    void stateAfterLoad();
    void statusPanels();

    void portButtonOpensAndCloses_data();
    void portButtonOpensAndCloses();
    void reopenUsesTheCurrentSelections();
    void openFailureIsReported_data();
    void openFailureIsReported();
    void farEndGoneShowsOneBoxAndTheClosedState();
    void destroyingTheWindowReleasesThePort();
};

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
    QTest::newRow("txtData")       << "Frame2"  << QRect( 120,  720, 5650, 3015) << "";
    QTest::newRow("cmdReset")      << "Frame2"  << QRect(4320, 3240,  975,  315) << "HReset";
    QTest::newRow("StatusBar")     << "frmMain" << QRect(   0, 4725, 6165,  270) << "";
    // clang-format on
}

void tst_frmMain::controlsFollowTheForm()
{
    QFETCH(QString, inside);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&*desk.window));

    const QWidget* widget = child(*desk.window, name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), inside);
    const auto px = [](int t) { return qRound(t / 15.0); };
    const QRect form(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height()));
    if (qobject_cast<const QLabel*>(widget)) {
        // A label may grow to the left to fit the desktop's font; its right
        // edge, top and height stay where the form puts them.
        const QRect placed = widget->geometry();
        QCOMPARE(placed.right(), form.right());
        QCOMPARE(placed.top(), form.top());
        QCOMPARE(placed.height(), form.height());
        QVERIFY(placed.left() >= 0 && placed.left() <= form.left());
        QVERIFY(placed.width() >= static_cast<const QLabel*>(widget)->sizeHint().width() ||
                placed.left() == 0);
    } else {
        QCOMPARE(widget->geometry(), form);
    }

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
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    QVERIFY(widget->isVisible());
    QCOMPARE(widget->isEnabled(), name != QLatin1String("cmdDF"));
    QCOMPARE(widget->toolTip(), name == QLatin1String("cmdSwitchPort")
                                    ? QStringLiteral("Open/Close Serial Port")
                                    : QString());
}

void tst_frmMain::windowIsFixedCentredAndCaptioned()
{
    Desk desk;
    frmMain& window = *desk.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrow"));
    const QSize client(411, 333); // 6165 x 4995 twips
    QCOMPARE(window.size(), client);
    QCOMPARE(window.minimumSize(), client);
    QCOMPARE(window.maximumSize(), client);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);

    // Centred with its frame, to within rounding.
    const QPoint offCentre =
        window.frameGeometry().center() - window.screen()->availableGeometry().center();
    QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));

    // Neither the user nor the window's own layout moves anything.
    const QRect data = child(window, QStringLiteral("txtData"))->geometry();
    window.resize(800, 600);
    QTest::qWait(50);
    QCOMPARE(window.size(), client);
    QCOMPARE(child(window, QStringLiteral("txtData"))->geometry(), data);
}

void tst_frmMain::resetButtonIsAboveTheOutputBox()
{
    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&*desk.window));
    auto* reset = child<QPushButton>(*desk.window, QStringLiteral("cmdReset"));
    const QWidget* data = child(*desk.window, QStringLiteral("txtData"));
    const QRect overlap = reset->geometry() & data->geometry();
    QVERIFY(!overlap.isEmpty());

    QCOMPARE(reset->parentWidget()->childAt(overlap.center()), reset);
    // And a click there reaches it, as the window routes it.
    const QPoint inWindow = reset->parentWidget()->mapTo(&*desk.window, overlap.center());
    QWidget* target = desk.window->childAt(inWindow);
    QCOMPARE(target, reset);
    bool clicked = false;
    QObject::connect(reset, &QPushButton::clicked, [&] { clicked = true; });
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&*desk.window, inWindow));
    QVERIFY(clicked);
}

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
    Desk desk;
    QVERIFY(QTest::qWaitForWindowActive(&*desk.window));
    QTRY_VERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmbBaud"));
    desk.settingsButton()->setEnabled(settingsEnabled);

    QStringList seen;
    for (qsizetype i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, order);
}

void tst_frmMain::stateAfterLoad()
{
    Desk desk;
    const frmMain& window = *desk.window;

    QStringList ports;
    for (int n = 1; n <= 19; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    const QStringList bauds{"4800", "9600", "19200", "38400", "57600", "115200"};
    for (const auto& [list, entries, selected] :
         {std::tuple{desk.ports(), ports, QStringLiteral("COM1")},
          std::tuple{desk.bauds(), bauds, QStringLiteral("115200")}}) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, entries);
        QCOMPARE(list->currentText(), selected);
        QVERIFY(!list->isEditable()); // only the listed entries can be chosen
    }

    QVERIFY(desk.showsClosed());
    QVERIFY(child(window, QStringLiteral("cmdReset"))->isEnabled());
    QVERIFY(child<QLineEdit>(window, QStringLiteral("txtInput"))->text().isEmpty());
    QVERIFY(child<QPlainTextEdit>(window, QStringLiteral("txtData"))->toPlainText().isEmpty());
    QVERIFY(desk.panel1().isEmpty());
    QVERIFY(!desk.component->PortOpen());
}

void tst_frmMain::statusPanels()
{
    Desk desk;
    QVERIFY(QTest::qWaitForWindowExposed(&*desk.window));
    const auto* bar = child<QStatusBar>(*desk.window, QStringLiteral("StatusBar"));
    QVERIFY(bar);

    const int widths[] = {200, 100, 100}; // 3000, 1500, 1500 twips
    int left = 0;
    QList<QLabel*> panels;
    for (int i = 0; i < 3; ++i) {
        auto* panel = child<QLabel>(*desk.window, QStringLiteral("Panel%1").arg(i + 1));
        QVERIFY(panel);
        QCOMPARE(panel->parentWidget(), bar);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->geometry().left(), left);
        QCOMPARE(panel->width(), widths[i]);
        QCOMPARE(panel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        left += widths[i];
        panels << panel;
    }
    QCOMPARE(bar->findChildren<QLabel*>().size(), 3);

    QVERIFY(panels[0]->text().isEmpty());
    const QLocale locale;
    QTRY_COMPARE(panels[1]->text(), locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    QTRY_COMPARE(panels[2]->text(), locale.toString(QTime::currentTime(), QLocale::ShortFormat));

    // A panel keeps its width whatever it shows.
    panels[0]->setText(QString(80, QLatin1Char('W')));
    QTest::qWait(20);
    QCOMPARE(panels[0]->width(), widths[0]);
    QCOMPARE(panels[1]->geometry().left(), widths[0]);
}

void tst_frmMain::portButtonOpensAndCloses_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<speed_t>("speed");
    QTest::newRow("COM3 at 9600") << "COM3" << 3 << "9600" << speed_t(B9600);
    // The number is the entry's position, so two digits work too.
    QTest::newRow("COM12 at 4800") << "COM12" << 12 << "4800" << speed_t(B4800);
    QTest::newRow("COM19 at 57600") << "COM19" << 19 << "57600" << speed_t(B57600);
    QTest::newRow("COM1 at 115200, as loaded") << "COM1" << 1 << "115200" << speed_t(B115200);
}

void tst_frmMain::portButtonOpensAndCloses()
{
    QFETCH(QString, port);
    QFETCH(int, number);
    QFETCH(QString, baud);
    QFETCH(speed_t, speed);
    Desk desk;
    PtyModem modem(desk.dir.path(), number);
    desk.choose(port, baud);

    desk.clickPortButton();
    QVERIFY(desk.user.boxes().isEmpty());
    QVERIFY(desk.showsOpen());
    QCOMPARE(desk.panel1(), port + QStringLiteral(" Open - ") + baud + QStringLiteral(",N,8,1"));
    QVERIFY(desk.component->PortOpen());
    QCOMPARE(desk.component->CommPort(), qint16(number));
    const termios line = modem.lineSettings();
    QCOMPARE(::cfgetospeed(&line), speed);
    QCOMPARE(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8 | CRTSCTS));
    QVERIFY(!portIsFree(desk.dir.path(), qint16(number)));

    desk.clickPortButton();
    QVERIFY(desk.user.boxes().isEmpty());
    QVERIFY(desk.showsClosed());
    QCOMPARE(desk.panel1(), port + QStringLiteral(" Close - ") + baud + QStringLiteral(",N,8,1"));
    QVERIFY(!desk.component->PortOpen());
    QVERIFY(portIsFree(desk.dir.path(), qint16(number)));
}

void tst_frmMain::reopenUsesTheCurrentSelections()
{
    Desk desk;
    PtyModem com3(desk.dir.path(), 3);
    PtyModem com4(desk.dir.path(), 4);
    desk.choose(QStringLiteral("COM3"), QStringLiteral("9600"));
    desk.clickPortButton();
    desk.clickPortButton();
    QCOMPARE(desk.panel1(), QStringLiteral("COM3 Close - 9600,N,8,1"));

    desk.choose(QStringLiteral("COM4"), QStringLiteral("19200"));
    desk.clickPortButton();
    QVERIFY(desk.user.boxes().isEmpty());
    QVERIFY(desk.showsOpen());
    QCOMPARE(desk.panel1(), QStringLiteral("COM4 Open - 19200,N,8,1"));
    const termios line = com4.lineSettings();
    QCOMPARE(::cfgetospeed(&line), speed_t(B19200));
    QVERIFY(!portIsFree(desk.dir.path(), 4));
    QVERIFY(portIsFree(desk.dir.path(), 3));
}

void tst_frmMain::openFailureIsReported_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("number");
    QTest::newRow("missing device") << "missing" << 8010;
    QTest::newRow("busy port") << "busy" << 8012;
    QTest::newRow("malformed settings") << "settings" << 380;
    QTest::newRow("negative number") << "negative" << -5;
}

void tst_frmMain::openFailureIsReported()
{
    QFETCH(QString, cause);
    QFETCH(int, number);
    Desk desk(cause == QLatin1String("negative"));
    const QString dir = desk.dir.path();
    PtyModem modem(dir, 3);
    // A port used once before, so that panel 1 has a text to keep.
    desk.choose(QStringLiteral("COM3"), QStringLiteral("115200"));
    desk.clickPortButton();
    desk.clickPortButton();
    QVERIFY(desk.user.boxes().isEmpty());
    const QString panelBefore = desk.panel1();
    QCOMPARE(panelBefore, QStringLiteral("COM3 Close - 115200,N,8,1"));

    std::optional<MSComm> holder;
    QString expected;
    MSComm same(dir);
    if (cause == QLatin1String("missing")) {
        desk.choose(QStringLiteral("COM5"), QStringLiteral("9600"));
        expected = failureText([&] { openWith(same, 5, QStringLiteral("9600,N,8,1")); });
    } else if (cause == QLatin1String("busy")) {
        holder.emplace(dir);
        openWith(*holder, 3, QStringLiteral("9600,N,8,1"));
        desk.choose(QStringLiteral("COM3"), QStringLiteral("9600"));
        expected = failureText([&] { openWith(same, 3, QStringLiteral("9600,N,8,1")); });
    } else if (cause == QLatin1String("settings")) {
        desk.bauds()->addItem(QStringLiteral("fast"));
        desk.choose(QStringLiteral("COM3"), QStringLiteral("fast"));
        expected = failureText([&] { same.setSettings(QStringLiteral("fast,N,8,1")); });
    } else {
        static_cast<RefusingComm*>(desk.component)->armed = true;
        desk.choose(QStringLiteral("COM3"), QStringLiteral("9600"));
        expected = QStringLiteral("Error:-5.refused. no retry: ask again");
    }
    QVERIFY2(expected.startsWith(QStringLiteral("Error:%1.").arg(number)), qPrintable(expected));

    desk.clickPortButton();
    QCOMPARE(desk.user.boxes().size(), 1);
    const kestrow::test::SeenBox box = desk.user.boxes().first();
    QCOMPARE(box.text, expected);
    QCOMPARE(box.title, QStringLiteral("Kestrow"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.okOnly);

    QVERIFY(desk.showsClosed());
    QCOMPARE(desk.panel1(), panelBefore);
    QVERIFY(!desk.component->PortOpen());
}

void tst_frmMain::farEndGoneShowsOneBoxAndTheClosedState()
{
    Desk desk;
    PtyModem modem(desk.dir.path(), 3);
    desk.choose(QStringLiteral("COM3"), QStringLiteral("9600"));
    desk.clickPortButton();
    QVERIFY(desk.showsOpen());

    modem.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(desk.user.boxes().size(), 1, 5000);
    QTest::qWait(1000); // long enough for an error loop to show itself
    QCOMPARE(desk.user.boxes().size(), 1);

    const kestrow::test::SeenBox box = desk.user.boxes().first();
    QVERIFY2(box.text.startsWith(QStringLiteral("Error:8020.COM3 (")), qPrintable(box.text));
    QCOMPARE(box.title, QStringLiteral("Kestrow"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.okOnly);
    QVERIFY(desk.showsClosed());
    QCOMPARE(desk.panel1(), QStringLiteral("COM3 Close - 9600,N,8,1"));
    QVERIFY(!desk.component->PortOpen());
}

void tst_frmMain::destroyingTheWindowReleasesThePort()
{
    Desk desk;
    PtyModem modem(desk.dir.path(), 3);
    desk.choose(QStringLiteral("COM3"), QStringLiteral("9600"));
    desk.clickPortButton();
    QVERIFY(desk.showsOpen());
    QVERIFY(!portIsFree(desk.dir.path(), 3));

    desk.window.reset();
    QVERIFY(portIsFree(desk.dir.path(), 3));
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
