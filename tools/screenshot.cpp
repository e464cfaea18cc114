// Renders the README's pictures of the window: the real window, its port open
// on a pseudo-terminal whose far end answers like a modem, after one run of
// the preset sequence; in the desktop's font, or at a given point size.
// scripts/screenshot.sh builds and runs it.
#include "Rig.h"
#include "window/frmMain.h"

#include <QApplication>
#include <QFont>
#include <QPushButton>

#include <chrono>
#include <cstdio>

namespace {

// Echoes while echo is on and answers OK, as an AT modem does.
class ModemAnswers
{
public:
    QByteArray operator()(const QByteArray& line)
    {
        QByteArray reply;
        if (m_echo)
            reply += line + "\r";
        if (line == "ATE0")
            m_echo = false;
        else if (line == "ATE1")
            m_echo = true;
        reply += line == "AT+WGPRS=0,1" ? "\r\nERROR\r\n" : "\r\nOK\r\n";
        return reply;
    }

private:
    bool m_echo = true;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [POINT-SIZE]\n", argv[0]);
        return 2;
    }
    if (argc == 3) {
        bool ok = false;
        const int points = QString::fromLocal8Bit(argv[2]).toInt(&ok);
        if (!ok || points <= 0) {
            std::fprintf(stderr, "not a point size: %s\n", argv[2]);
            return 2;
        }
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
    }
    kestrow::test::Rig rig;
    rig.modem().setResponder(ModemAnswers{});
    rig.open(QStringLiteral("115200"));
    rig.cmdDF()->click();
    rig.waitUntil([&] { return rig.shown().count(QStringLiteral("OK")) >= 21; },
                  std::chrono::seconds(5));
    rig.settle();

    if (!rig.window().grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
