// Writes the seed archives of the warning-archive fuzzer: a lone warning, a warning
// with structured user info, and two children sharing one parent, as the primary
// machine sends them in its "warnings" collection.
//     tovra-warningseeds <folder>
#include "core/OrvKeyedArchiver.h"
#include "log/warnings/TovraWarning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Archives root in memory first, then writes the bytes to a file of that name in the folder,
// replacing the content of an existing one.
bool write(const QDir& folder, const QString& name, const QVariant& root)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(root, &ok);
    QFile file(folder.filePath(name));
    // The order matters: opening truncates, so a failed archive must stop here before an existing
    // seed is emptied. A short write counts as failure too.
    if (!ok || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

TovraWarningPtr warning(unsigned category, unsigned code)
{
    TovraWarningPtr made = TovraWarning::create();
    made->setCategory(category);
    made->setCode(code);
    return made;
}

// QVariant remembers the exact type it was given, so the pointer is converted to OrvCodingPtr
// before it is stored.
QVariant one(const TovraWarningPtr& made)
{
    return QVariant::fromValue(OrvCodingPtr(made));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovra-warningseeds <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "could not make %s\n", argv[1]);
        return 1;
    }

    const TovraWarningPtr lone = warning(1, 78);
    lone->setSimpleDescription(QStringLiteral("File target cannot be found."));
    lone->setDetailDescription(QStringLiteral("Assign a target file which is compatible with Audio cues."));

    const TovraWarningPtr withInfo = warning(2, 3);
    // The list mixes a string with a number, so its elements differ in type.
    withInfo->setUserInfo(QVariantMap{{QStringLiteral("InspectorPane"), QStringLiteral("cue.basics")},
                                      {QStringLiteral("MissingFontNames"), QVariantList{QStringLiteral("Futura"), 12}}});

    // Both children get this same pointer, and the parent is not in the root list itself, only
    // reachable through them.
    const TovraWarningPtr parent = warning(1, 9);
    parent->setSimpleDescription(QStringLiteral("File target(s) missing or broken."));
    const TovraWarningPtr first = warning(1, 78);
    first->setParentWarning(parent);
    const TovraWarningPtr second = warning(1, 79);
    second->setParentWarning(parent);
    // A bare integer here, where withInfo has a map.
    second->setUserInfo(42);

    // Stops at the first failure: if user-info fails, lone stays on disk, parent-and-children is
    // not tried and the exit code is 1.
    const bool written = write(folder, QStringLiteral("lone"), one(lone))
        && write(folder, QStringLiteral("user-info"), one(withInfo))
        && write(folder, QStringLiteral("parent-and-children"), QVariantList{one(first), one(second)});
    return written ? 0 : 1;
}
