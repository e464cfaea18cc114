/*
 * Copies the running test program into a temporary folder of its own and starts it from there with
 * given arguments. As root it runs under setpriv with another user and no groups; otherwise it
 * runs as the current user.
 */
#include "AnotherUser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace kestrow::test {

// Under its own name, which is what a program that names it reads.
AnotherUser::AnotherUser()
    : m_self(m_bin.path() + QLatin1Char('/') +
             QFileInfo(QCoreApplication::applicationFilePath()).fileName())
{
    // The owner gets read, write and execute; group and others get read and execute, so another
    // user can enter the folder and run the copy.
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    // Each step runs only if the one before it succeeded; any failure leaves m_ready false for
    // isReady to report.
    m_ready = m_bin.isValid() && QFile::copy(QCoreApplication::applicationFilePath(), m_self) &&
              QFile::setPermissions(m_bin.path(), everyone) &&
              QFile::setPermissions(m_self, everyone);
}

void AnotherUser::start(QProcess& process, const QStringList& args) const
{
    // Only root may change user with setpriv, so other users start the copy directly.
    if (::geteuid() == 0)
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), m_self} +
                          args);
    else
        process.start(m_self, args);
}

} // namespace kestrow::test
