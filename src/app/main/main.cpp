// The program's entry. Until the workspace document exists, the main job reports the
// version and the machine's identity and exits.
#include "TovraBuildInfo.h"
#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"

#include <QCoreApplication>

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tovra"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVRA_VERSION_STRING));

    // The machine ID may take a while to find shortly after boot; the main thread keeps
    // running its event loop meanwhile and hears of the result through the hand-off.
    std::thread identify([] {
        const QString machineID = OrvEnvironment::machineID();
        OrvMainThread::post([machineID] {
            std::printf("Tovra %s\nMachine ID: %s\n", TOVRA_VERSION_STRING, machineID.toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    const int status = QCoreApplication::exec();
    identify.join();
    return status;
}
