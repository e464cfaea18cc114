#include "window/frmMain.h"

#include "IdentWord.h"
#include "window/CommandButton.h"
#include "window/EntryBox.h"
#include "window/FailureBox.h"
#include "window/FormLayout.h"
#include "window/FormScale.h"
#include "window/OutputBox.h"
#include "window/PortList.h"
#include "window/PresetSequence.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTextCursor>

#include <exception>
#include <thread>
#include <utility>

namespace kestrow {

namespace {

const QString kOpenPort = QStringLiteral("Open Port");
const QString kClosePort = QStringLiteral("Close Port");
const QString kFraming = QStringLiteral(",N,8,1");
const QString kOpenWord = QStringLiteral(" Open - ");
const QString kCloseWord = QStringLiteral(" Close - ");
constexpr qint16 kRtsCts = 2;
constexpr qint16 kPortCount = 19;
constexpr std::array kBaudRates{"4800", "9600", "19200", "38400", "57600", "115200"};
constexpr int kDefaultBaudIndex = 5;
constexpr int kPanelFrame = QFrame::Panel | QFrame::Sunken;
constexpr std::chrono::milliseconds kClockTick{1000};

// The operating system's blocking pause. The preset sequence wants the
// window's thread held, so that nothing else runs between its commands.
void Sleep(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

// Names the control after the form; createControls places it once the
// font has decided the form's scale.
template <typename W> W* named(W* widget, const form::Control& c)
{
    widget->setObjectName(c.objectName());
    return widget;
}

// The port list's entries, COM1 to COM19, and the baud-rate list's.
QStringList portNames()
{
    QStringList ports;
    for (qint16 n = 1; n <= kPortCount; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    return ports;
}

QStringList baudTexts()
{
    QStringList bauds;
    for (const char* rate : kBaudRates)
        bauds << QString::fromLatin1(rate);
    return bauds;
}

QString textOf(const form::Control& c)
{
    return QString::fromLatin1(c.text.data(), qsizetype(c.text.size()));
}

// The locale's short time format without its seconds, if it has any (the C
// locale's does): "HH:mm:ss" gives "HH:mm", "h:mm:ss AP" gives "h:mm AP".
QString minuteFormat(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype from = format.indexOf(u's');
    if (from < 0)
        return format;
    qsizetype to = from;
    while (to < format.size() && format.at(to) == u's')
        ++to;
    // The separator before the seconds goes with them.
    if (from > 0 && !QStringView(u"Hhm").contains(format.at(from - 1)))
        --from;
    return format.remove(from, to - from);
}

// The program's own icon, for the task bar. 48 px is all a task bar draws;
// an installed program's larger icons come with its desktop entry. Read as
// PNG by name: decoding the 256 px icon too and probing every image format
// cost about a tenth of start-up.
QIcon programIcon()
{
    return QIcon(QPixmap(QStringLiteral(":/icons/kestrow-48.png"), "PNG"));
}

} // namespace

frmMain::frmMain(std::unique_ptr<MSComm> comm, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      MSComm1(comm ? std::move(comm) : std::make_unique<MSComm>())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(programIcon());
    // Wayland desktops take the task bar's icon from the desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrow"));
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    MSComm1->setParent(nullptr); // owned by the unique_ptr, not by Qt

    tmrDTR.setObjectName(QStringLiteral("tmrDTR"));
    tmrDTR.setParent(this); // a member, so it leaves the children before ~QObject
    tmrDTR.setInterval(kResetPulse);
    // A coarse timer may fire up to 5% early, which would cut the pulse short.
    tmrDTR.setTimerType(Qt::PreciseTimer);

    createControls();
    connectHandlers();
    Form_Load();

    cmbBaud->setFocus();
}

frmMain::~frmMain() = default; // MSComm's destructor releases an open port

void frmMain::showEvent(QShowEvent* event)
{
    // Centred once, when the frame's size is known.
    if (!m_centred) {
        m_centred = true;
        if (const QScreen* where = screen())
            move(where->availableGeometry().center() - frameGeometry().center() + pos());
    }
    QWidget::showEvent(event);
}

myStackR& frmMain::ReadStack()
{
    if (!m_readStack)
        m_readStack = std::make_unique<myStackR>();
    return *m_readStack;
}

void frmMain::createControls()
{
    Frame1 = named(new QGroupBox(this), form::control("Frame1"));
    Frame1->setTitle(textOf(form::control("Frame1")));
    Label3 = named(new QLabel(textOf(form::control("Label3")), Frame1), form::control("Label3"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmbPortName =
        named(new PortList([this]() -> const PortMap& { return MSComm1->portMap(); }, Frame1),
              form::control("cmbPortName"));
    Label4 = named(new QLabel(textOf(form::control("Label4")), Frame1), form::control("Label4"));
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmbBaud = named(new QComboBox(Frame1), form::control("cmbBaud"));
    // A screen reader names a list after the label that is its buddy.
    Label3->setBuddy(cmbPortName);
    Label4->setBuddy(cmbBaud);
    cmdSwitchPort = named(new CommandButton(textOf(form::control("cmdSwitchPort")), Frame1),
                          form::control("cmdSwitchPort"));
    cmdSwitchPort->setToolTip(QStringLiteral("Open/Close Serial Port"));

    Frame2 = named(new QGroupBox(this), form::control("Frame2"));
    txtInput = named(new EntryBox(Frame2), form::control("txtInput"));
    txtInput->setAccessibleName(QStringLiteral("Command line"));
    cmdDF =
        named(new CommandButton(textOf(form::control("cmdDF")), Frame2), form::control("cmdDF"));
    cmdDF->setEnabled(false);
    txtData = named(new OutputBox(Frame2), form::control("txtData"));
    txtData->setAccessibleName(QStringLiteral("Modem output"));
    cmdReset = named(new CommandButton(textOf(form::control("cmdReset")), Frame2),
                     form::control("cmdReset"));
    cmdReset->raise();              // it overlaps the output box and must stay clickable
    txtData->keepClearOf(cmdReset); // the newest output never stands under HReset

    StatusBar = named(new QStatusBar(this), form::control("StatusBar"));
    StatusBar->setSizeGripEnabled(false);

    // Not auto-default: Enter in the entry box sends the line and presses
    // no button. A focused button takes Enter itself (CommandButton).
    for (QPushButton* button : {cmdSwitchPort, cmdDF, cmdReset})
        button->setAutoDefault(false);

    fitFormToFont();

    // Focus runs in tab-index order; frames, labels and the bar take none.
    QWidget::setTabOrder(cmbBaud, cmdSwitchPort);
    QWidget::setTabOrder(cmdSwitchPort, cmbPortName);
    QWidget::setTabOrder(cmbPortName, cmdDF);
    QWidget::setTabOrder(cmdDF, txtData);
    QWidget::setTabOrder(txtData, txtInput);
    QWidget::setTabOrder(txtInput, cmdReset);
}

void frmMain::fitFormToFont()
{
    // The form was drawn for a narrow dialog font; the font in use scales it
    // until every text it can show fits whole (FormScale.h).
    const QStringList ports = portNames();
    const QStringList bauds = baudTexts();
    // Stand-ins for the panels Form_Load adds, framed as they are.
    std::array<QLabel, 3> panels{QLabel(StatusBar), QLabel(StatusBar), QLabel(StatusBar)};
    for (QLabel& panel : panels)
        panel.setFrameStyle(kPanelFrame);
    const QFontMetricsF panelFont(panels[0].font());
    // A port state text is as wide as its parts: the widest port and rate
    // make the widest one. Measuring all 228 would add 0.6 ms to start-up.
    const QString widestPort = form::widestOf(panelFont, ports);
    const QString widestBaud = form::widestOf(panelFont, bauds);
    QStringList states;
    for (const QString& word : {kOpenWord, kCloseWord})
        states << widestPort + word + widestBaud + kFraming;
    // The clock panels as refreshClockPanels writes them, this year.
    const QStringList dates = form::widestDates(panelFont, QLocale(), QDate::currentDate().year());
    const QStringList times = form::widestTimes(panelFont, QLocale());
    const std::array<form::Holds, 12> holds{{
        {Frame1, form::control("Frame1").twips(), {Frame1->title()}},
        {Label3, form::control("Label3").twips(), {Label3->text()}},
        {Label4, form::control("Label4").twips(), {Label4->text()}},
        {cmbPortName, form::control("cmbPortName").twips(), ports},
        {cmbBaud, form::control("cmbBaud").twips(), bauds},
        {cmdSwitchPort, form::control("cmdSwitchPort").twips(), {kOpenPort, kClosePort}},
        {txtInput, form::control("txtInput").twips(), {QString()}},
        {cmdDF, form::control("cmdDF").twips(), {cmdDF->text()}},
        {cmdReset, form::control("cmdReset").twips(), {cmdReset->text()}},
        {&panels[0], form::panelTwips(0), states},
        {&panels[1], form::panelTwips(1), dates},
        {&panels[2], form::panelTwips(2), times},
    }};
    m_formScale = form::fittingScale(form::fontScale(font()), holds);
    setFixedSize(form::clientSize(m_formScale));
    for (const form::Control& c : form::kControls)
        findChild<QWidget*>(c.objectName())->setGeometry(c.rect(m_formScale));
}

void frmMain::connectHandlers()
{
    connect(cmdSwitchPort, &QPushButton::clicked, this, &frmMain::cmdSwitchPort_Click);
    connect(cmdDF, &QPushButton::clicked, this, &frmMain::cmdDF_Click);
    connect(cmdReset, &QPushButton::clicked, this, &frmMain::cmdReset_Click);
    connect(MSComm1.get(), &MSComm::OnComm, this, &frmMain::MSComm1_OnComm);
    connect(MSComm1.get(), &MSComm::PortLost, this, &frmMain::MSComm1_PortLost);
    connect(txtInput, &EntryBox::KeyDown, this, &frmMain::txtInput_KeyDown);
    connect(txtData, &QPlainTextEdit::textChanged, this, &frmMain::txtData_Change);
    connect(txtData, &OutputBox::DblClick, this, &frmMain::txtData_DblClick);
    connect(&tmrDTR, &QTimer::timeout, this, &frmMain::tmrDTR_Timer);
    connect(&m_clock, &QTimer::timeout, this, &frmMain::refreshClockPanels);
}

void frmMain::Form_Load()
{
    cmbPortName->clear();
    cmbPortName->addItems(portNames());
    cmbPortName->setCurrentIndex(0);

    cmbBaud->clear();
    cmbBaud->addItems(baudTexts());
    cmbBaud->setCurrentIndex(kDefaultBaudIndex);

    // The bar is new, so it holds no panel to remove first.
    m_statePanel = new QLabel(StatusBar);
    m_datePanel = new QLabel(StatusBar);
    m_timePanel = new QLabel(StatusBar);
    std::size_t index = 0;
    for (QLabel* panel : {m_statePanel, m_datePanel, m_timePanel}) {
        panel->setObjectName(QStringLiteral("Panel%1").arg(index + 1));
        panel->setFrameStyle(kPanelFrame);
        // Where fitFormToFont measured it, and as high as the bar.
        QRect place = form::scaled(form::panelTwips(index), m_formScale);
        place.setHeight(StatusBar->height());
        panel->setGeometry(place);
        panel->setAlignment(Qt::AlignCenter);
        panel->show();
        ++index;
    }
    refreshClockPanels();
    m_clock.start(kClockTick);
}

void frmMain::refreshClockPanels()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    // QLabel tells a screen reader of a new text only, not of the same again.
    m_datePanel->setText(locale.toString(now.date(), QLocale::ShortFormat));
    m_timePanel->setText(locale.toString(now.time(), QLocale::ShortFormat));
    // A screen reader is told of every change to a label's name, which is
    // its text unless it has a name of its own. The time panel is named to
    // the minute, so that a locale that shows seconds does not announce one
    // every second.
    const QString minute = locale.toString(now.time(), minuteFormat(locale));
    if (m_timePanel->accessibleName() != minute)
        m_timePanel->setAccessibleName(minute);
}

template <typename Body, typename OnFailure>
void frmMain::runShowingFailure(Body&& body, OnFailure&& onFailure)
{
    // Nothing may leave a handler by exception: Qt's event loop cannot carry it.
    try {
        body();
    } catch (const CommError& error) {
        onFailure(error);
    } catch (const std::exception& error) {
        onFailure(CommError(-1, QString::fromLocal8Bit(error.what())));
    } catch (...) {
        onFailure(CommError(-1, QStringLiteral("An unknown failure.")));
    }
}

template <typename Body> void frmMain::runShowingFailure(Body&& body)
{
    // The component closes its port on a fault it meets inside a call; the
    // window follows once the user has read why.
    runShowingFailure(std::forward<Body>(body), [this](const CommError& error) {
        showFailure(error);
        if (!MSComm1->PortOpen())
            showClosedState();
    });
}

void frmMain::showFailure(const CommError& why)
{
    m_failureBoxes.append(why);
    // A box is up, and this came from the loop it runs: it waits its turn.
    if (m_failureBoxes.size() > 1)
        return;
    while (!m_failureBoxes.isEmpty()) {
        showFailureBox(this, m_failureBoxes.constFirst());
        m_failureBoxes.removeFirst();
    }
}

void frmMain::showClosedState()
{
    cmbPortName->setEnabled(true);
    cmbBaud->setEnabled(true);
    cmdSwitchPort->setText(kOpenPort);
    cmdDF->setEnabled(false);
    showPortState(kCloseWord);
}

void frmMain::showPortState(const QString& word)
{
    m_statePanel->setText(cmbPortName->currentText() + word + MSComm1->Settings());
    // Which device COMn turned out to be, for a user with several modems.
    const QString device = MSComm1->openedDevice();
    m_statePanel->setToolTip(device.isEmpty() ? QString() : QStringLiteral("Device: ") + device);
}

void frmMain::cmdSwitchPort_Click()
{
    // The port button's own failure path: the box, then only the two lists
    // enabled again; nothing else is undone.
    const auto failurePath = [this](const CommError& error) {
        showFailure(error);
        cmbPortName->setEnabled(true);
        cmbBaud->setEnabled(true);
    };
    runShowingFailure(
        [this] {
            if (cmdSwitchPort->text() == kOpenPort) {
                MSComm1->setCommPort(static_cast<qint16>(cmbPortName->currentIndex() + 1));
                MSComm1->setHandshaking(kRtsCts);
                MSComm1->setSettings(cmbBaud->currentText() + kFraming);
                MSComm1->setRThreshold(1);
                MSComm1->setInputLen(0);
                MSComm1->setPortOpen(true);
                cmbPortName->setEnabled(false);
                cmbBaud->setEnabled(false);
                cmdSwitchPort->setText(kClosePort);
                cmdDF->setEnabled(true);
                showPortState(kOpenWord);
            } else {
                MSComm1->setPortOpen(false);
                showClosedState();
            }
        },
        failurePath);
}

void frmMain::cmdDF_Click()
{
    runShowingFailure([this] {
        if (!MSComm1->PortOpen())
            return;
        // The run holds the thread for 2.2 s; nothing else shows that it is busy.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        for (const std::string_view command : kPresetCommands) {
            MSComm1->setOutput(QString::fromLatin1(command.data(), qsizetype(command.size())) +
                               QLatin1Char('\r'));
            Sleep(kPresetPause);
        }
    });
}

void frmMain::MSComm1_OnComm()
{
    runShowingFailure([this] {
        if (MSComm1->CommEvent() != comEvReceive)
            return;
        const QString chunk = MSComm1->Input();
        appendToReadStack(chunk);
        // What was received is shown even when the reply to it fails. A
        // chunk that shows as nothing changes no text, and still leaves the
        // caret after the last character.
        const auto show = qScopeGuard([this, &chunk] {
            if (!txtData->appendReceived(chunk))
                txtData_Change();
        });
        WatchForConnect();
    });
}

void frmMain::appendToReadStack(const QString& chunk)
{
    ReadStack().Append(chunk);
    m_connectWatch.append(chunk);
    m_readStackLength += chunk.size();
    // One trim per kReadStackKeep characters received: O(1) per character.
    if (m_readStackLength > kReadStackLimit) {
        ReadStack().ShiftLeft(qint32(m_readStackLength - kReadStackKeep + 1));
        m_readStackLength = kReadStackKeep;
    }
}

void frmMain::MSComm1_PortLost(const CommError& why)
{
    showClosedState();
    showFailure(why);
}

void frmMain::WatchForConnect()
{
    // The watch has seen every chunk ReadStack has, so it answers for the
    // whole buffer without reading it.
    if (!m_connectWatch.found())
        return;
    if (!MSComm1->PortOpen())
        return;
    MSComm1->setOutput(QString::fromLatin1(kIdentWord));
    ReadStack().Flush();
    m_readStackLength = 0;
    m_connectWatch.reset();
}

void frmMain::txtInput_KeyDown(qint16 KeyCode, qint16 Shift)
{
    Q_UNUSED(Shift); // Enter counts with any modifier held
    if (txtInput->text().isEmpty() || KeyCode != vbKeyReturn)
        return;
    runShowingFailure([this] {
        if (!MSComm1->PortOpen())
            return;
        MSComm1->setOutput(txtInput->text() + QLatin1Char('\r'));
        txtInput->clear();
    });
}

void frmMain::txtData_Change()
{
    QTextCursor caret = txtData->textCursor();
    // Text received at the end carries a caret that stood there along.
    if (!caret.hasSelection() && caret.atEnd()) {
        txtData->showEnd();
        return;
    }
    caret.movePosition(QTextCursor::End);
    txtData->setTextCursor(caret);
}

void frmMain::txtData_DblClick()
{
    txtData->clear();
}

void frmMain::cmdReset_Click()
{
    // A click during a pulse restarts the count: the pulse ends 1500 ms after
    // the last click, so a reset asked for is never cut short.
    runShowingFailure([this] {
        MSComm1->setDTREnable(true);
        tmrDTR.start();
    });
}

void frmMain::tmrDTR_Timer()
{
    runShowingFailure([this] {
        tmrDTR.stop();
        MSComm1->setDTREnable(false);
    });
}

} // namespace kestrow
