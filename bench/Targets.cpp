/*
 * Each verdict returns a printable tag; a miss is also appended to one static list, which misses()
 * exposes. In the quick form, timing verdicts return "not judged" and record nothing, while
 * integrity verdicts are always judged.
 */
#include "Targets.h"

#include "Args.h"

namespace kestrow::bench {

namespace {

QStringList& missList()
{
    static QStringList list;
    return list;
}

const char* judge(const QString& what, bool ok)
{
    if (ok)
        return "[on target]";
    missList().append(what);
    return "[OFF TARGET]";
}

} // namespace

const char* judgeTiming(const QString& what, bool ok)
{
    return quickForm() ? "[not judged]" : judge(what, ok);
}

const char* judgeIntegrity(const QString& what, bool ok)
{
    return judge(what, ok);
}

const QStringList& misses()
{
    return missList();
}

} // namespace kestrow::bench
