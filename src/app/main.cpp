// The program's entry. Until the workspace document exists, the main job reports the
// version and the machine's identity and exits.
#include "TovraBuildInfo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tovra"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVRA_VERSION_STRING));
    std::printf("Tovra %s\n", TOVRA_VERSION_STRING);
    return 0;
}
