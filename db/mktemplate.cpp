// Command-line builder of the template database: mktemplate <schema.sql> <rows.tsv> <out.sqlite>.
#include "core/errors.h"
#include "db/templatebuilder.h"

#include <QCoreApplication>
#include <cstdio>

// The exit code tells the caller the outcome: 0 once the build returns, 1 when reading or building
// raises a tarno::Error, 2 for a wrong argument count.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name is args[0], so three file arguments give a size of 4.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: tarno-mktemplate <schema.sql> <rows.tsv> <out.sqlite>\n");
        return 2;
    }
    try {
        tarno::buildTemplateDatabase(tarno::readTextFile(args[1]), tarno::readTextFile(args[2]),
                                     args[3]);
    } catch (const tarno::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
