// frmMain: the program's only window, and every behaviour of the program as
// one of its event handlers, all on the window's thread.
//
//   Form_Load              fills the lists
//   cmdSwitchPort_Click    opens or closes the port; the caption is the state
//   cmdDF_Click            writes the modem preset sequence (blocks ~2.2 s)
//   MSComm1_OnComm         receive path: read, ReadStack, WatchForConnect, txtData
//   MSComm1_PortLost       the device vanished while no handler ran
//   txtInput_KeyDown       Enter sends the typed line with one CR
//   txtData_Change         keeps the caret after the last character
//   txtData_DblClick       empties the output box (ReadStack is kept)
//   cmdReset_Click         raises DTR and starts tmrDTR
//   tmrDTR_Timer           stops tmrDTR and drops DTR
//
// A failure of the serial component is caught at the edge of the handler that
// met it and shown in the standard box (FailureBox.h); then, if the component
// no longer has its port open, the window shows the closed state. A loss the
// component finds while no handler runs comes through PortLost instead. One
// box is up at a time: a failure met while one is up is shown after it.
#pragma once

#include "buffer/ReceiveBuffer.h"
#include "serial/MSComm.h"

#include <QList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QStatusBar;

namespace kestrow {

class EntryBox;
class FormLayout;
class OutputBox;
class StatusPanels;

inline constexpr std::chrono::milliseconds kResetPulse{1500};

class frmMain : public QWidget
{
    Q_OBJECT

public:
    // The component is the window's for its whole life; a test passes its own
    // (with a temporary device folder, or standing in for the modem lines).
    explicit frmMain(std::unique_ptr<MSComm> comm = nullptr, QWidget* parent = nullptr);
    ~frmMain() override;

    // The receive buffer, created on first use as the receive path first
    // needs it.
    const myStackR& ReadStack() { return received().stack(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void connectHandlers();

    void Form_Load();
    void cmdSwitchPort_Click();
    void cmdDF_Click();
    void MSComm1_OnComm();
    void MSComm1_PortLost(const CommError& why);
    void WatchForConnect();
    void txtInput_KeyDown(qint16 KeyCode, qint16 Shift);
    void txtData_Change();
    void txtData_DblClick();
    void cmdReset_Click();
    void tmrDTR_Timer();

    // Runs a handler's body and hands a failure that leaves it to onFailure,
    // by default the box and then the closed state if the port has gone.
    template <typename Body> void runShowingFailure(Body&& body);
    template <typename Body, typename OnFailure>
    void runShowingFailure(Body&& body, OnFailure&& onFailure);
    // The box, or after the one up now and any already waiting.
    void showFailure(const CommError& why);
    // Safe to call twice.
    void showClosedState();
    // Panel 1: the chosen port, open or closed, and the settings.
    void showPortState(bool open);
    ReceiveBuffer& received();

    std::unique_ptr<MSComm> MSComm1;
    std::unique_ptr<ReceiveBuffer> m_received;
    // Failures waiting for their box; the first is the one up, if any.
    QList<CommError> m_failureBoxes;
    QTimer tmrDTR;

    QGroupBox* Frame1 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cmbPortName = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* cmbBaud = nullptr;
    QPushButton* cmdSwitchPort = nullptr;
    QGroupBox* Frame2 = nullptr;
    EntryBox* txtInput = nullptr;
    QPushButton* cmdDF = nullptr;
    OutputBox* txtData = nullptr;
    QPushButton* cmdReset = nullptr;
    QStatusBar* StatusBar = nullptr;
    StatusPanels* m_panels = nullptr;
    FormLayout* m_form = nullptr;
    bool m_shown = false;
};

} // namespace kestrow
