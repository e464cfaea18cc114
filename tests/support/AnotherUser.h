// This test program started again as another user: nobody, with no groups,
// when the test runs as root, who may open any device; this user
// otherwise. It runs from a copy in a folder of its own, since the build
// may lie where nobody may go.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace kestrow::test {

class AnotherUser
{
public:
    AnotherUser();
    bool isReady() const { return m_ready; }
    void start(QProcess& process, const QStringList& args) const;

private:
    QTemporaryDir m_bin;
    QString m_self;
    bool m_ready = false;
};

} // namespace kestrow::test
