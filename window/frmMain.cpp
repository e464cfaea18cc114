#include "window/frmMain.h"

#include "IdentWord.h"
#include "window/CommandButton.h"
#include "window/EntryBox.h"
#include "window/FailureBox.h"
#include "window/FormLayout.h"
#include "window/OutputBox.h"
#include "window/PortList.h"
#include "window/PresetSequence.h"
#include "window/StatusPanels.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTextCursor>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace kestrow {

namespace {

const QString kOpenPort = QStringLiteral("Open Port");
const QString kClosePort = QStringLiteral("Close Port");
const QString kOpenWord = QStringLiteral(" Open - ");
const QString kCloseWord = QStringLiteral(" Close - ");
constexpr qint16 kPortCount = 19;
constexpr std::array kBaudRates{"4800", "9600", "19200", "38400", "57600", "115200"};
constexpr int kDefaultBaudIndex = 5;

// The operating system's blocking pause. The preset sequence wants the
// window's thread held, so that nothing else runs between its commands.
void Sleep(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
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

// The text of `texts` that `metrics` draws widest.
QString widestOf(const QFontMetricsF& metrics, const QStringList& texts)
{
    return *std::ranges::max_element(
        texts, {}, [&metrics](const QString& text) { return metrics.horizontalAdvance(text); });
}

// What `step` throws, or nothing: for a handler that must finish its work
// before it shows a failure.
template <typename Step> std::exception_ptr failureOf(Step&& step)
{
    try {
        step();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// The program's own icon, for the task bar. 48 px is all a task bar draws;
// an installed program's larger icons come with its desktop entry. Read as
// PNG by name, since decoding the 256 px icon too and probing every image
// format slowed start-up.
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
    // Sized before it is shown, with the lists filled.
    m_form->activate();

    cmbBaud->setFocus();
}

frmMain::~frmMain() = default; // MSComm's destructor releases an open port

void frmMain::showEvent(QShowEvent* event)
{
    // Centred once, when the frame's size is known.
    if (!m_shown) {
        m_shown = true;
        m_form->followScreen(windowHandle());
        if (const QScreen* where = screen())
            move(where->availableGeometry().center() - frameGeometry().center() + pos());
    }
    QWidget::showEvent(event);
}

ReceiveBuffer& frmMain::received()
{
    if (!m_received)
        m_received = std::make_unique<ReceiveBuffer>();
    return *m_received;
}

void frmMain::createControls()
{
    // The form's table names and captions each control, puts it inside its
    // frame and at its place, and gives it its turn for the focus.
    m_form = new FormLayout(this);
    Frame1 = m_form->add(new QGroupBox, form::control("Frame1"));
    Label3 = m_form->add(new QLabel, form::control("Label3"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmbPortName =
        m_form->add(new PortList([this]() -> const PortMap& { return MSComm1->portMap(); }),
                    form::control("cmbPortName"), portNames);
    Label4 = m_form->add(new QLabel, form::control("Label4"));
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmbBaud = m_form->add(new QComboBox, form::control("cmbBaud"), baudTexts);
    // A screen reader names a list after the label that is its buddy.
    Label3->setBuddy(cmbPortName);
    Label4->setBuddy(cmbBaud);
    cmdSwitchPort = m_form->add(new CommandButton, form::control("cmdSwitchPort"), [] {
        return QStringList{kOpenPort, kClosePort};
    });
    cmdSwitchPort->setToolTip(QStringLiteral("Open/Close Serial Port"));

    Frame2 = m_form->add(new QGroupBox, form::control("Frame2"));
    txtInput = m_form->add(new EntryBox, form::control("txtInput"));
    txtInput->setAccessibleName(QStringLiteral("Command line"));
    cmdDF = m_form->add(new CommandButton, form::control("cmdDF"));
    cmdDF->setEnabled(false);
    txtData = m_form->add(new OutputBox, form::control("txtData"));
    txtData->setAccessibleName(QStringLiteral("Modem output"));
    cmdReset = m_form->add(new CommandButton, form::control("cmdReset"));
    cmdReset->raise(); // it overlaps the output box and must stay clickable
    // The newest output never stands under HReset, at any scale.
    connect(m_form, &FormLayout::placed, txtData, [this] {
        txtData->keepClearAtBottom(txtData->geometry().bottom() + 1 - cmdReset->y());
    });

    StatusBar = m_form->add(new QStatusBar, form::control("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    m_panels = new StatusPanels(StatusBar);
    // The widest port state: the widest port and rate side by side.
    m_panels->addTo(*m_form, [this] {
        const QFontMetricsF metrics(StatusBar->font());
        return QStringList{widestOf(metrics, portNames()) +
                           widestOf(metrics, {kOpenWord, kCloseWord}) +
                           widestOf(metrics, baudTexts()) + comFraming};
    });

    // Not auto-default: Enter in the entry box sends the line and presses
    // no button. A focused button takes Enter itself (CommandButton).
    for (QPushButton* button : {cmdSwitchPort, cmdDF, cmdReset})
        button->setAutoDefault(false);

    m_form->chainFocusInTabOrder();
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
}

void frmMain::Form_Load()
{
    cmbPortName->clear();
    cmbPortName->addItems(portNames());
    cmbPortName->setCurrentIndex(0);

    cmbBaud->clear();
    cmbBaud->addItems(baudTexts());
    cmbBaud->setCurrentIndex(kDefaultBaudIndex);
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
    showPortState(false);
}

void frmMain::showPortState(bool open)
{
    // With the device COMn turned out to be, for a user with several modems.
    m_panels->showPortState(cmbPortName->currentText() + (open ? kOpenWord : kCloseWord) +
                                MSComm1->Settings(),
                            MSComm1->openedDevice());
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
                MSComm1->setHandshaking(comRTS);
                MSComm1->setSettings(cmbBaud->currentText() + comFraming);
                MSComm1->setRThreshold(1);
                MSComm1->setInputLen(0);
                MSComm1->setPortOpen(true);
                cmbPortName->setEnabled(false);
                cmbBaud->setEnabled(false);
                cmdSwitchPort->setText(kClosePort);
                cmdDF->setEnabled(true);
                showPortState(true);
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
        received().append(chunk);
        // What was received is shown even when the reply to it fails, and
        // before the failure's box.
        const std::exception_ptr replyFailure = failureOf([this] { WatchForConnect(); });
        // A chunk that shows as nothing changes no text, and still leaves
        // the caret after the last character.
        if (!txtData->appendReceived(chunk))
            txtData_Change();
        if (replyFailure)
            std::rethrow_exception(replyFailure);
    });
}

void frmMain::MSComm1_PortLost(const CommError& why)
{
    showClosedState();
    showFailure(why);
}

void frmMain::WatchForConnect()
{
    // A report found while the port is closed waits for the next receive
    // event that finds it open.
    if (!received().connectWaiting() || !MSComm1->PortOpen())
        return;
    MSComm1->setOutput(QString::fromLatin1(kIdentWord));
    received().flush();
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
        txtInput->lineSent();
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
