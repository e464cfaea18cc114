#include "window/frmMain.h"

#include "IdentWord.h"
#include "window/EntryBox.h"
#include "window/FailureBox.h"
#include "window/FormLayout.h"
#include "window/OutputBox.h"
#include "window/PresetSequence.h"

#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextCursor>

#include <exception>
#include <optional>
#include <thread>

namespace kestrow {

namespace {

const QString kOpenPort = QStringLiteral("Open Port");
const QString kClosePort = QStringLiteral("Close Port");
const QString kFraming = QStringLiteral(",N,8,1");
constexpr qint16 kRtsCts = 2;
constexpr qint16 kPortCount = 19;
constexpr std::array kBaudRates{"4800", "9600", "19200", "38400", "57600", "115200"};
constexpr int kDefaultBaudIndex = 5;
constexpr std::chrono::milliseconds kClockTick{1000};

// The operating system's blocking pause. The preset sequence wants the
// window's thread held, so that nothing else runs between its commands.
void Sleep(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

template <typename W> W* place(W* widget, const form::Control& c)
{
    widget->setObjectName(QString::fromLatin1(c.name.data(), qsizetype(c.name.size())));
    widget->setGeometry(c.rect());
    return widget;
}

QString textOf(const form::Control& c)
{
    return QString::fromLatin1(c.text.data(), qsizetype(c.text.size()));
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
    setFixedSize(form::clientSize());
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
    Frame1 = place(new QGroupBox(this), form::control("Frame1"));
    Frame1->setTitle(textOf(form::control("Frame1")));
    Label3 = place(new QLabel(textOf(form::control("Label3")), Frame1), form::control("Label3"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmbPortName = place(new QComboBox(Frame1), form::control("cmbPortName"));
    Label4 = place(new QLabel(textOf(form::control("Label4")), Frame1), form::control("Label4"));
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmbBaud = place(new QComboBox(Frame1), form::control("cmbBaud"));
    cmdSwitchPort = place(new QPushButton(textOf(form::control("cmdSwitchPort")), Frame1),
                          form::control("cmdSwitchPort"));
    cmdSwitchPort->setToolTip(QStringLiteral("Open/Close Serial Port"));

    Frame2 = place(new QGroupBox(this), form::control("Frame2"));
    txtInput = place(new EntryBox(Frame2), form::control("txtInput"));
    cmdDF = place(new QPushButton(textOf(form::control("cmdDF")), Frame2), form::control("cmdDF"));
    cmdDF->setEnabled(false);
    txtData = place(new OutputBox(Frame2), form::control("txtData"));
    cmdReset = place(new QPushButton(textOf(form::control("cmdReset")), Frame2),
                     form::control("cmdReset"));
    cmdReset->raise(); // it overlaps the output box and must stay clickable

    // The form was drawn for a narrow dialog font. A right-aligned label that
    // the desktop's font makes too wide grows to the left, so its text still
    // ends where the form puts it instead of losing its first letters.
    for (QLabel* label : {Label3, Label4}) {
        QRect place = label->geometry();
        const int needed = label->sizeHint().width();
        if (needed > place.width())
            place.setLeft(std::max(0, place.right() + 1 - needed));
        label->setGeometry(place);
    }

    StatusBar = place(new QStatusBar(this), form::control("StatusBar"));
    StatusBar->setSizeGripEnabled(false);

    for (QPushButton* button : {cmdSwitchPort, cmdDF, cmdReset})
        button->setAutoDefault(false);

    // Focus runs in tab-index order; frames, labels and the bar take none.
    QWidget::setTabOrder(cmbBaud, cmdSwitchPort);
    QWidget::setTabOrder(cmdSwitchPort, cmbPortName);
    QWidget::setTabOrder(cmbPortName, cmdDF);
    QWidget::setTabOrder(cmdDF, txtData);
    QWidget::setTabOrder(txtData, txtInput);
    QWidget::setTabOrder(txtInput, cmdReset);
}

void frmMain::connectHandlers()
{
    connect(cmdSwitchPort, &QPushButton::clicked, this, &frmMain::cmdSwitchPort_Click);
    connect(cmdDF, &QPushButton::clicked, this, &frmMain::cmdDF_Click);
    connect(cmdReset, &QPushButton::clicked, this, &frmMain::cmdReset_Click);
    connect(MSComm1.get(), &MSComm::OnComm, this, &frmMain::MSComm1_OnComm);
    connect(MSComm1.get(), &MSComm::DeviceLost, this, &frmMain::MSComm1_DeviceLost);
    connect(txtInput, &EntryBox::KeyDown, this, &frmMain::txtInput_KeyDown);
    connect(txtData, &QPlainTextEdit::textChanged, this, &frmMain::txtData_Change);
    connect(txtData, &OutputBox::DblClick, this, &frmMain::txtData_DblClick);
    connect(&tmrDTR, &QTimer::timeout, this, &frmMain::tmrDTR_Timer);
    connect(&m_clock, &QTimer::timeout, this, &frmMain::refreshClockPanels);
}

void frmMain::Form_Load()
{
    cmbPortName->clear();
    for (qint16 n = 1; n <= kPortCount; ++n)
        cmbPortName->addItem(QStringLiteral("COM%1").arg(n));
    cmbPortName->setCurrentIndex(0);

    cmbBaud->clear();
    for (const char* rate : kBaudRates)
        cmbBaud->addItem(QString::fromLatin1(rate));
    cmbBaud->setCurrentIndex(kDefaultBaudIndex);

    while (!m_panels.isEmpty())
        delete m_panels.takeLast().label;
    addPanel(PanelKind::Text);
    addPanel(PanelKind::Date);
    addPanel(PanelKind::Time);
    int left = 0;
    for (qsizetype i = 0; i < m_panels.size(); ++i) {
        const int width = form::pixels(form::kPanelWidths[std::size_t(i)]);
        m_panels[i].label->setGeometry(left, 0, width, StatusBar->height());
        left += width;
    }
    for (const Panel& panel : std::as_const(m_panels))
        panel.label->setAlignment(Qt::AlignCenter);
    refreshClockPanels();
    m_clock.start(kClockTick);
}

void frmMain::addPanel(PanelKind kind)
{
    auto* panel = new QLabel(StatusBar);
    panel->setObjectName(QStringLiteral("Panel%1").arg(m_panels.size() + 1));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->show();
    m_panels.append({panel, kind});
}

void frmMain::refreshClockPanels()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    for (const Panel& panel : std::as_const(m_panels)) {
        if (panel.kind == PanelKind::Date)
            panel.label->setText(locale.toString(now.date(), QLocale::ShortFormat));
        else if (panel.kind == PanelKind::Time)
            panel.label->setText(locale.toString(now.time(), QLocale::ShortFormat));
    }
}

template <typename Body, typename OnFailure>
void frmMain::atHandlerEdge(Body&& body, OnFailure&& onFailure)
{
    // Nothing may leave a handler by exception: Qt's event loop cannot carry it.
    try {
        body();
    } catch (const CommError& error) {
        onFailure(error);
    } catch (const std::exception& error) {
        onFailure(CommError(-1, QString::fromLocal8Bit(error.what())));
    }
}

template <typename Body> void frmMain::atHandlerEdge(Body&& body)
{
    atHandlerEdge(std::forward<Body>(body),
                  [this](const CommError& error) { reportFailure(error); });
}

void frmMain::reportFailure(const CommError& error)
{
    // A component that has closed its device takes the window with it, so
    // the window never shows "Close Port" for a port that is gone.
    if (!MSComm1->PortOpen() && cmdSwitchPort->text() == kClosePort)
        showClosedState();
    showFailureBox(this, error);
}

void frmMain::showClosedState()
{
    cmbPortName->setEnabled(true);
    cmbBaud->setEnabled(true);
    cmdSwitchPort->setText(kOpenPort);
    cmdDF->setEnabled(false);
    showPortState(QStringLiteral(" Close - "));
}

void frmMain::showPortState(const QString& word)
{
    m_panels.first().label->setText(cmbPortName->currentText() + word + MSComm1->Settings());
}

void frmMain::cmdSwitchPort_Click()
{
    // The port button's own failure path: the box, then only the two lists
    // enabled again; nothing else is undone.
    const auto failurePath = [this](const CommError& error) {
        showFailureBox(this, error);
        cmbPortName->setEnabled(true);
        cmbBaud->setEnabled(true);
    };
    atHandlerEdge(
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
                showPortState(QStringLiteral(" Open - "));
            } else {
                MSComm1->setPortOpen(false);
                showClosedState();
            }
        },
        failurePath);
}

void frmMain::cmdDF_Click()
{
    atHandlerEdge([this] {
        if (!MSComm1->PortOpen())
            return;
        for (const std::string_view command : kPresetCommands) {
            MSComm1->setOutput(QString::fromLatin1(command.data(), qsizetype(command.size())) +
                               QLatin1Char('\r'));
            Sleep(kPresetPause);
        }
    });
}

void frmMain::MSComm1_OnComm()
{
    atHandlerEdge([this] {
        if (MSComm1->CommEvent() != comEvReceive)
            return;
        const QString chunk = MSComm1->Input();
        ReadStack().Append(chunk);
        m_connectWatch.append(chunk);
        // What was received is shown even when the reply to it fails.
        std::optional<CommError> replyFailure;
        try {
            WatchForConnect();
        } catch (const CommError& error) {
            replyFailure = error;
        }
        txtData->appendReceived(chunk);
        if (replyFailure)
            throw *replyFailure;
    });
}

void frmMain::MSComm1_DeviceLost(const CommError& error)
{
    reportFailure(error);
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
    m_connectWatch.reset();
}

void frmMain::txtInput_KeyDown(qint16 KeyCode, qint16 Shift)
{
    Q_UNUSED(Shift); // Enter counts with any modifier held
    if (txtInput->text().isEmpty() || KeyCode != vbKeyReturn)
        return;
    atHandlerEdge([this] {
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
    atHandlerEdge([this] {
        MSComm1->setDTREnable(true);
        tmrDTR.start();
    });
}

void frmMain::tmrDTR_Timer()
{
    atHandlerEdge([this] {
        tmrDTR.stop();
        MSComm1->setDTREnable(false);
    });
}

} // namespace kestrow
