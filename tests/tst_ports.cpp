// Which device each COM number opens, and which are present, in the test's
// own device and sysfs folders: ptys stand in for ttyUSB and ttyACM, plain
// files for nodes that only need to exist.

#include "OpenComm.h"
#include "PtyModem.h"
#include "serial/MSComm.h"
#include "window/frmMain.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using kestrow::CommError;
using kestrow::MSComm;
using kestrow::PortMap;
using kestrow::test::failureOf;
using kestrow::test::openAt;
using kestrow::test::PtyModem;

namespace {

// A device folder and a sysfs folder; nodes are made on request.
struct Desk
{
    // Each Desk owns three temporary folders that are removed when it goes out of scope, so every
    // row and test starts with empty device and sysfs folders.
    QTemporaryDir dev;
    QTemporaryDir sys;
    // The links PtyModem makes are kept out of dev, so the only entries PortMap finds in dev are
    // the names a test publishes there.
    QTemporaryDir far; // where the ptys' own links go

    PortMap map() const { return PortMap(dev.path(), sys.path()); }
    QString path(const QString& name) const { return dev.path() + QLatin1Char('/') + name; }

    bool node(const QString& name) const
    {
        // Opening for writing creates an empty file; the QFile closes it on return, and false
        // means the file could not be made.
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly);
    }
    bool link(const QString& name, const QString& target) const
    {
        // QFile::link(target, linkName) makes a symlink at dev/name; the target need not exist,
        // which the dangling-alias rows depend on.
        return QFile::link(target, path(name));
    }
    // What the kernel says of a ttyS: 0 when no port is behind it.
    bool uart(const QString& name, int type) const
    {
        // mkpath also creates the missing parents class and tty under the sysfs folder.
        if (!QDir().mkpath(sys.path() + QStringLiteral("/class/tty/") + name))
            return false;
        QFile file(sys.path() + QStringLiteral("/class/tty/") + name + QStringLiteral("/type"));
        // The type is written as decimal text with a newline, so uart("ttyS0", 4) leaves "4\n" in
        // class/tty/ttyS0/type.
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(type) + '\n') > 0;
    }
    // A pty published under the given name, as a USB modem would be.
    std::unique_ptr<PtyModem> modem(const QString& name, int number)
    {
        auto modem = std::make_unique<PtyModem>(far.path(), number);
        // On a failed link the new modem is destroyed here and null is returned; every caller
        // checks for null before going on.
        if (!link(name, modem->slavePath()))
            return nullptr;
        return modem;
    }
};

using Setup = std::function<bool(Desk&)>;

} // namespace

// Registering Setup lets addColumn and QFETCH carry a lambda through the data table.
Q_DECLARE_METATYPE(Setup)

class tst_Ports : public QObject
{
    Q_OBJECT

private slots:
    void tableMapsEachPort_data();
    void tableMapsEachPort();
    void opensUsbAcmAndAliasBeyondTheTable();
    void missingDeviceListsThosePresent_data();
    void missingDeviceListsThosePresent();
    void portListMarksThosePresent();
};

void tst_Ports::tableMapsEachPort_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<qint16>("port");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("present");

    // Creates nothing and reports success, for rows that expect an empty device folder.
    const auto none = Setup([](Desk&) { return true; });
    // The rows trace the table: COM1–4 are ttyS0–3, COM5–12 are ttyUSB0–7 and COM13–19 are
    // ttyACM0–6, so COM12 gives 12 − 5 = 7, ttyUSB7.
    QTest::newRow("COM1: ttyS0 with a port behind it")
        << Setup([](Desk& d) { return d.node("ttyS0") && d.uart("ttyS0", 4); }) << qint16(1)
        << "ttyS0" << true;
    // The node exists, but a sysfs type of 0 makes the port count as absent.
    QTest::newRow("COM4: ttyS3 the kernel made for no port")
        << Setup([](Desk& d) { return d.node("ttyS3") && d.uart("ttyS3", 0); }) << qint16(4)
        << "ttyS3" << false;
    // With no sysfs entry for the tty, the node alone is enough to count as present.
    QTest::newRow("COM1: ttyS0 with no sysfs to ask")
        << Setup([](Desk& d) { return d.node("ttyS0"); }) << qint16(1) << "ttyS0" << true;
    QTest::newRow("COM2: no node") << none << qint16(2) << "ttyS1" << false;
    QTest::newRow("COM5: the first USB adapter")
        << Setup([](Desk& d) { return d.node("ttyUSB0"); }) << qint16(5) << "ttyUSB0" << true;
    QTest::newRow("COM12: the eighth USB adapter")
        << Setup([](Desk& d) { return d.node("ttyUSB7"); }) << qint16(12) << "ttyUSB7" << true;
    // The path comes from the table even when its node is missing, so COM6 still names ttyUSB1.
    QTest::newRow("COM6: ttyUSB1 unplugged")
        << Setup([](Desk& d) { return d.node("ttyUSB0"); }) << qint16(6) << "ttyUSB1" << false;
    QTest::newRow("COM13: the first ACM modem")
        << Setup([](Desk& d) { return d.node("ttyACM0"); }) << qint16(13) << "ttyACM0" << true;
    QTest::newRow("COM19: the seventh ACM modem")
        << Setup([](Desk& d) { return d.node("ttyACM6"); }) << qint16(19) << "ttyACM6" << true;
    // A comN entry in dev replaces the table's device, even when that device exists.
    QTest::newRow("an alias wins over the table")
        << Setup([](Desk& d) { return d.node("ttyUSB0") && d.node("com5"); }) << qint16(5) << "com5"
        << true;
    QTest::newRow("a dangling alias still wins") << Setup([](Desk& d) {
        return d.node("ttyACM0") && d.link("com13", d.path(QStringLiteral("ttyACM3")));
    }) << qint16(13) << "com13" << false;
    // Presence follows the alias to ttyS2, whose sysfs type of 0 makes it absent.
    QTest::newRow("an alias onto a ttyS with no port behind it") << Setup([](Desk& d) {
        return d.node("ttyS2") && d.uart("ttyS2", 0) &&
               d.link("com9", d.path(QStringLiteral("ttyS2")));
    }) << qint16(9) << "com9" << false;
    // The table stops at COM19, so COM20 can only name dev/com20, present or not.
    QTest::newRow("COM20: only an alias can name it") << none << qint16(20) << "com20" << false;
}

void tst_Ports::tableMapsEachPort()
{
    QFETCH(Setup, setup);
    QFETCH(qint16, port);
    QFETCH(QString, device);
    QFETCH(bool, present);
    Desk desk;
    // A failed setup fails the row before any PortMap is built.
    QVERIFY(setup(desk));
    const PortMap map = desk.map();
    QCOMPARE(map.devicePath(port), desk.path(device));
    QCOMPARE(map.isPresent(port), present);
}

void tst_Ports::opensUsbAcmAndAliasBeyondTheTable()
{
    Desk desk;
    const std::unique_ptr<PtyModem> usb = desk.modem(QStringLiteral("ttyUSB0"), 1);
    // COM15 is 15 − 13 = 2 past COM13, so its table device is ttyACM2.
    const std::unique_ptr<PtyModem> acm = desk.modem(QStringLiteral("ttyACM2"), 2);
    // Ports the list does not offer, named by an alias alone.
    const std::unique_ptr<PtyModem> com20 = desk.modem(QStringLiteral("com20"), 3);
    const std::unique_ptr<PtyModem> com255 = desk.modem(QStringLiteral("com255"), 4);
    // Any failed link leaves a null modem, so all four are checked before one is used.
    QVERIFY(usb && acm && com20 && com255);
    MSComm comm(desk.map());
    for (const auto& [port, modem] :
         {std::pair{qint16(5), usb.get()}, std::pair{qint16(15), acm.get()},
          std::pair{qint16(20), com20.get()}, std::pair{qint16(255), com255.get()}}) {
        openAt(comm, port);
        // The test expects openedDevice to report the pty's slave path, the link's target, not the
        // name in dev.
        QCOMPARE(comm.openedDevice(), modem->slavePath());
        comm.setOutput(QStringLiteral("AT\r"));
        // QTRY_COMPARE keeps processing events until the far end has the bytes, which shows the
        // open reached that very pty.
        QTRY_COMPARE(modem->received(), QByteArray("AT\r"));
        // Each pass closes the port, so the next openAt starts from a closed component.
        comm.setPortOpen(false);
    }
}

void tst_Ports::missingDeviceListsThosePresent_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<qint16>("port");
    // With %1 for the device folder and %2, %3 for the two ptys.
    QTest::addColumn<QString>("message");

    // A default-constructed Setup is empty; the test skips it instead of calling it.
    QTest::newRow("no node at COM3")
        << Setup() << qint16(3)
        << "COM3 (%1/ttyS2): device not found. Present: COM5 (%1/ttyUSB0 \u2192 %2), "
           "COM13 (%1/ttyACM0 \u2192 %3).";
    QTest::newRow("a dangling alias names its target")
        << Setup([](Desk& d) { return d.link("com10", d.path(QStringLiteral("ttyUSB3"))); })
        << qint16(10)
        << "COM10 (%1/com10 \u2192 %1/ttyUSB3): device not found. Present: "
           "COM5 (%1/ttyUSB0 \u2192 %2), COM13 (%1/ttyACM0 \u2192 %3).";
    QTest::newRow("a ttyS with no port behind it")
        << Setup([](Desk& d) { return d.node("ttyS1") && d.uart("ttyS1", 0); }) << qint16(2)
        << "COM2 (%1/ttyS1): device not found. Present: COM5 (%1/ttyUSB0 \u2192 %2), "
           "COM13 (%1/ttyACM0 \u2192 %3).";
    // Removing both pty links leaves no device, so the message switches to its "No serial device"
    // form.
    QTest::newRow("nothing present") << Setup([](Desk& d) {
        return QFile::remove(d.path(QStringLiteral("ttyUSB0"))) &&
               QFile::remove(d.path(QStringLiteral("ttyACM0")));
    }) << qint16(1) << "COM1 (%1/ttyS0): device not found. No serial device is present.";
}

void tst_Ports::missingDeviceListsThosePresent()
{
    QFETCH(Setup, setup);
    QFETCH(qint16, port);
    QFETCH(QString, message);
    Desk desk;
    // Both ptys exist in every row, so each message lists COM5 and COM13 unless the setup removes
    // them.
    const std::unique_ptr<PtyModem> usb = desk.modem(QStringLiteral("ttyUSB0"), 1);
    const std::unique_ptr<PtyModem> acm = desk.modem(QStringLiteral("ttyACM0"), 2);
    QVERIFY(usb && acm);
    // Calling an empty std::function would throw std::bad_function_call, hence the check.
    if (setup)
        QVERIFY(setup(desk));
    MSComm comm(desk.map());

    const std::optional<CommError> error = failureOf([&] { openAt(comm, port); });
    QVERIFY(error);
    QCOMPARE(error->number(), int(kestrow::CommErrorCode::DeviceNotFound));
    // arg fills %1, %2 and %3 in order with the device folder and the two slave paths.
    QCOMPARE(error->description(),
             message.arg(desk.dev.path(), usb->slavePath(), acm->slavePath()));
    // A failed open must leave the port closed.
    QVERIFY(!comm.PortOpen());
}

void tst_Ports::portListMarksThosePresent()
{
    Desk desk;
    const std::unique_ptr<PtyModem> usb = desk.modem(QStringLiteral("ttyUSB0"), 1);
    QVERIFY(usb);
    QVERIFY(desk.link("com3", desk.path(QStringLiteral("ttyUSB9"))));
    // Only COM1 (ttyS0, type 4) and COM5 (the pty) are expected present; COM2 has type 0 and COM3
    // is a dangling alias.
    QVERIFY(desk.node("ttyS0") && desk.uart("ttyS0", 4));
    QVERIFY(desk.node("ttyS1") && desk.uart("ttyS1", 0));
    // The window is handed the component through a unique_ptr, so the test keeps no pointer to it.
    kestrow::frmMain window(std::make_unique<MSComm>(desk.map()));
    auto* ports = window.findChild<QComboBox*>(QStringLiteral("cmbPortName"));
    QVERIFY(ports);

    const auto tip = [ports](int port) {
        // Entry index is port − 1, so COM1 is item 0.
        return ports->itemData(port - 1, Qt::ToolTipRole).toString();
    };
    const auto said = [ports](int port) {
        return ports->itemData(port - 1, Qt::AccessibleDescriptionRole).toString();
    };
    // Whether the entry's mark has anything drawn in it.
    const auto marked = [ports](int port) {
        // The icon is drawn at 16 pixels and scanned for any pixel with nonzero alpha; an empty
        // mark is fully transparent.
        const QIcon icon = ports->itemData(port - 1, Qt::DecorationRole).value<QIcon>();
        const QImage image = icon.pixmap(16).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return true;
        return false;
    };
    QVERIFY(tip(5).isEmpty()); // looked up when the list opens, not before

    ports->showPopup();
    // Every entry shows whole beside its mark.
    QVERIFY(ports->view()->viewport()->width() >= ports->view()->sizeHintForColumn(0));
    const QList<int> present{1, 5};
    // Covers every entry, COM1 to COM19, comparing each mark and its accessible description.
    for (int port = 1; port <= 19; ++port) {
        QCOMPARE(marked(port), present.contains(port));
        QCOMPARE(said(port), present.contains(port) ? "present" : "not present");
    }
    QCOMPARE(tip(1), desk.path("ttyS0") + " (the PC's own serial port): present");
    QCOMPARE(tip(2), desk.path("ttyS1") + " (the PC's own serial port): not present");
    QCOMPARE(tip(3),
             desk.path("com3") + " \u2192 " + desk.path("ttyUSB9") + " (an alias): not present");
    QCOMPARE(tip(5), desk.path("ttyUSB0") + " \u2192 " + usb->slavePath() +
                         " (a USB serial adapter or USB modem): present");
    // No ttyACM0 node exists in this test, so COM13 is absent.
    QCOMPARE(tip(13), desk.path("ttyACM0") + " (a modem of the USB modem class): not present");
    ports->hidePopup();
    // The closed list keeps its room for the text.
    QVERIFY(ports->itemData(0, Qt::DecorationRole).isNull());

    // Opened again after the modem has gone: the entry follows.
    QVERIFY(QFile::remove(desk.path("ttyUSB0")));
    ports->showPopup();
    QVERIFY(!marked(5));
    QCOMPARE(tip(5), desk.path("ttyUSB0") + " (a USB serial adapter or USB modem): not present");
    ports->hidePopup();
    // The list offers COM1 to COM19 only, so item 4 reads COM5.
    QCOMPARE(ports->count(), 19);
    QCOMPARE(ports->itemText(4), QStringLiteral("COM5"));
}

QTEST_MAIN(tst_Ports)
#include "tst_ports.moc"
