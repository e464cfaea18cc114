/*
 * Turns a COM number into a device path, preferring a comN alias in the dev folder over the fixed
 * table, and tells which of those devices are there. devicePath is the step that deviceLabel,
 * portLabel, isPresent and kindOf all go through. For ttyS nodes, isPresent also reads sysfs.
 * present walks ports 1 to kTablePorts and labels each one found.
 */
#include "serial/PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace kestrow {

namespace {

struct TableRow
{
    qint16 first;
    qint16 last;
    const char* node; // the first port's node is <node>0
    const char* kind;
};

// The node number is the port minus the row's first port, so COM7 opens ttyUSB2 and COM13 opens
// ttyACM0.
constexpr std::array<TableRow, 3> kTable{{
    {1, 4, "ttyS", "the PC's own serial port"},
    {5, 12, "ttyUSB", "a USB serial adapter or USB modem"},
    {13, 19, "ttyACM", "a modem of the USB modem class"},
}};

// Ports outside 1 to 19, such as 0 or 20, get no row and fall back to the alias path.
const TableRow* rowOf(qint16 port)
{
    for (const TableRow& row : kTable)
        if (port >= row.first && port <= row.last)
            return &row;
    return nullptr;
}

} // namespace

PortMap::PortMap(QString devDir, QString sysDir)
    : m_devDir(std::move(devDir)), m_sysDir(std::move(sysDir))
{}

QString PortMap::aliasPath(qint16 port) const
{
    return m_devDir + QStringLiteral("/com%1").arg(port);
}

QString PortMap::devicePath(qint16 port) const
{
    const QString alias = aliasPath(port);
    const QFileInfo info(alias);
    const TableRow* row = rowOf(port);
    // exists() follows the link and is false for a dangling alias, so isSymLink is what keeps such
    // an alias chosen.
    if (info.exists() || info.isSymLink() || !row)
        return alias;
    return m_devDir + QLatin1Char('/') + QLatin1String(row->node) +
           QString::number(port - row->first);
}

QString PortMap::deviceLabel(qint16 port) const
{
    const QString path = devicePath(port);
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // A dangling alias names where it pointed: that is what is missing.
    QString target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    return QStringLiteral("%1 \u2192 %2").arg(path, target);
}

QString PortMap::portLabel(qint16 port) const
{
    return QStringLiteral("COM%1 (%2)").arg(port).arg(deviceLabel(port));
}

bool PortMap::hasSerialPortBehind(const QString& ttySName) const
{
    QFile type(m_sysDir + QStringLiteral("/class/tty/") + ttySName + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true; // no sysfs to ask: the node is all there is to go by
    bool ok = false;
    const int value = type.readAll().trimmed().toInt(&ok);
    // Content that cannot be read as a number counts as no port, the same as 0.
    return ok && value != 0;
}

bool PortMap::isPresent(qint16 port) const
{
    const QString path = devicePath(port);
    if (!QFileInfo::exists(path))
        return false;
    const QString name = QFileInfo(path).fileName();
    if (name.startsWith(QLatin1String("ttyS")))
        return hasSerialPortBehind(name);
    // An alias onto a ttyS node is asked about that node.
    const QString target = QFileInfo(QFileInfo(path).canonicalFilePath()).fileName();
    if (target.startsWith(QLatin1String("ttyS")))
        return hasSerialPortBehind(target);
    return true;
}

QString PortMap::kindOf(qint16 port) const
{
    const TableRow* row = rowOf(port);
    // When devicePath gave back the alias, the table's kind says nothing about what the port
    // really is.
    if (!row || devicePath(port) == aliasPath(port))
        return QStringLiteral("an alias");
    return QString::fromLatin1(row->kind);
}

QStringList PortMap::present() const
{
    QStringList found;
    for (qint16 port = 1; port <= kTablePorts; ++port)
        if (isPresent(port))
            found << portLabel(port);
    return found;
}

} // namespace kestrow
