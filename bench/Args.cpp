/*
 * Keeps the command-line words after the program name in one static list that each query reads, so
 * setArguments must run first; until it does, the list is empty: every section is wanted, the
 * quick form is off and no long run is asked for.
 */
#include "Args.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace kestrow::bench {

namespace {

constexpr char kQuick[] = "quick";

QList<QByteArray>& arguments()
{
    static QList<QByteArray> args;
    return args;
}

} // namespace

void setArguments(int argc, char* argv[])
{
    arguments().clear();
    for (int i = 1; i < argc; ++i)
        arguments().append(QByteArray(argv[i]));
}

bool sectionWanted(const char* name)
{
    // The form is no section: "quick" alone still runs every one.
    const QList<QByteArray>& args = arguments();
    // Counts the words other than "quick": "quick lines" gives one, so only the lines section
    // runs, while "quick" alone gives zero.
    const auto named = std::count_if(args.begin(), args.end(),
                                     [](const QByteArray& arg) { return arg != kQuick; });
    return named == 0 || args.contains(name);
}

bool quickForm()
{
    return arguments().contains(kQuick);
}

std::optional<int> longRunSize()
{
    for (const QByteArray& arg : arguments()) {
        if (arg == "long")
            return 0;
        // A size after "long=" that does not parse reads as 0, the same as plain "long".
        if (arg.startsWith("long="))
            return arg.mid(5).toInt();
    }
    return std::nullopt;
}

} // namespace kestrow::bench
