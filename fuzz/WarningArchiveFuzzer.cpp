// Warnings arrive from the primary machine as archives in the "warnings" state
// collection. Whatever the bytes, decoding must end with warnings or an error, and a
// decoded warning must survive being shown (texts, help page, parent) and archived again.
#include "FuzzLog.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/warnings/TovraWarning.h"

#include <cstddef>
#include <cstdint>

namespace {

void useWarning(const std::shared_ptr<TovraWarning>& warning)
{
    if (!warning) {
        return;
    }
    (void)warning->simpleDescription();
    (void)warning->docsID();
    (void)warning->combinedDescriptionForMenu();
    (void)warning->description();
    if (const TovraWarningPtr parent = warning->parentWarning()) {
        (void)parent->childWarnings();
        (void)parent->simpleDescription();
    }
    bool ok = false;
    (void)OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(warning)), &ok);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const bool ready = [] {
        quietFuzzLog();
        return true;
    }();
    (void)ready;
    static const QSet<QString> classes = TovraWarning::archiveClasses();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    OrvError error;
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        const QVariant root = unarchiver->decodeRootObjectOfClasses(classes);
        useWarning(orvObjectCast<TovraWarning>(root));
        for (const QVariant& element : root.toList()) {
            useWarning(orvObjectCast<TovraWarning>(element));
        }
    }
    return 0;
}
