/*
 * Keeps one template cue per cue type in an ordered dictionary, filled up front by resetToDefaults
 * or type by type on first lookup. Each entry is a map whose "default" value is the cue, keyed by
 * the lower-cased type that a sample cue reports. Decoding checks the archived keys against their
 * values, moves a legacy key to its present name, then marks the cues as templates. Lookups by
 * type need a workspace to be set first; without one they log an error and create nothing.
 */
#include "cues/CueTemplates.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/ControlCues.h"
#include "cues/DevampCue.h"
#include "cues/GroupCue.h"
#include "cues/LoadCue.h"
#include "cues/MemoCue.h"
#include "cues/ResetCue.h"
#include "cues/ScriptCue.h"
#include "cues/TargetCue.h"
#include "cues/WaitCue.h"
#include "log/TLog.h"

#include <QHash>
#include <QUuid>

namespace {

const QString kDefaultKey = QStringLiteral("default");
const QString kDictionaryKey = QStringLiteral("dictionary");
const QString kArrayKey = QStringLiteral("array");
const QString kLegacyTextKey = QStringLiteral("titles");
const QString kTextKey = QStringLiteral("text");

// A null type is no type; as empty text it finds nothing without tripping the
// dictionary's null-key errors.
QString typeKey(const QString& type)
{
    // Lower-casing makes "Memo" and "memo" reach the same entry, since keys are stored in lower
    // case.
    return type.isNull() ? QString(QLatin1String("")) : type.toLower();
}

void logMissingWorkspace()
{
    TLog::error(QStringLiteral("Error: Cue Template Collection did not have a workspace."));
}

// Gives null for a value that is not a map, so callers can pass a raw entry without checking its
// shape first.
CuePtr defaultCueOf(const QVariant& entry)
{
    if (entry.metaType() != QMetaType::fromType<QVariantMap>()) {
        return nullptr;
    }
    return orvObjectCast<Cue>(entry.toMap().value(kDefaultKey));
}

} // namespace

// The classes a template can be made of must be known before anyone looks them up;
// classes register on first use, so the ones of this build are touched here.
void registerBuiltInCueClasses()
{
    // The initializer of a function-local static runs once, so later calls cost only a check and
    // every entry point that needs the classes can call this freely.
    static const bool registered = [] {
        Cue::cueClassName<GroupCue>();
        Cue::cueClassName<StartCue>();
        Cue::cueClassName<StopCue>();
        Cue::cueClassName<PauseCue>();
        Cue::cueClassName<LoadCue>();
        Cue::cueClassName<ResetCue>();
        Cue::cueClassName<DevampCue>();
        Cue::cueClassName<GotoCue>();
        Cue::cueClassName<TargetCue>();
        Cue::cueClassName<ArmCue>();
        Cue::cueClassName<DisarmCue>();
        Cue::cueClassName<WaitCue>();
        Cue::cueClassName<MemoCue>();
        Cue::cueClassName<ScriptCue>();
        return true;
    }();
    (void)registered;
}

CueTemplateCollection::CueTemplateCollection()
{
    orvArchiveClassName<CueTemplateCollection>();
}

// --- Cue classes -------------------------------------------------------------------------

const QStringList& CueTemplateCollection::allCueClassNames()
{
    // This order is what allCueClasses returns and so the order in which resetToDefaults fills the
    // collection; moving a name here moves its template. Names absent from
    // registerBuiltInCueClasses stay listed, because an archive may mention them.
    static const QStringList names = {
        QStringLiteral("GroupCue"),    QStringLiteral("AudioCue"),    QStringLiteral("MicCue"),
        QStringLiteral("VideoCue"),    QStringLiteral("CameraCue"),   QStringLiteral("TextCue"),
        QStringLiteral("LightCue"),    QStringLiteral("FadeCue"),     QStringLiteral("NetworkCue"),
        QStringLiteral("MIDICue"),     QStringLiteral("MIDIFileCue"), QStringLiteral("TimecodeCue"),
        QStringLiteral("StartCue"),    QStringLiteral("StopCue"),     QStringLiteral("PauseCue"),
        QStringLiteral("LoadCue"),     QStringLiteral("ResetCue"),    QStringLiteral("DevampCue"),
        QStringLiteral("GotoCue"),     QStringLiteral("TargetCue"),   QStringLiteral("ArmCue"),
        QStringLiteral("DisarmCue"),   QStringLiteral("WaitCue"),     QStringLiteral("MemoCue"),
        QStringLiteral("ScriptCue"),
    };
    return names;
}

QList<CueClassPtr> CueTemplateCollection::allCueClasses()
{
    // Registration must come first, or classNamed below would not find a class that nothing has
    // used yet.
    registerBuiltInCueClasses();
    QList<CueClassPtr> classes;
    for (const QString& name : allCueClassNames()) {
        // Asked quietly first: a type this build lacks is expected, not a warning.
        if (!OrvArchiveRegistry::classNamed(name)) {
            continue;
        }
        if (CueClassPtr cueClass = Cue::cueClassWithName(name)) {
            classes.append(std::move(cueClass));
        }
    }
    return classes;
}

QString CueTemplateCollection::typeKeyOfClass(const CueClassPtr& cueClass)
{
    // A class without a create function cannot yield a sample cue, so it has no type to report.
    if (!cueClass || !cueClass->create) {
        return {};
    }
    // The type is an answer of the cues, not of the class: one sample cue per class.
    static QHash<QString, QString> cache;
    const auto found = cache.constFind(cueClass->name);
    if (found != cache.constEnd()) {
        return *found;
    }
    const CuePtr sample = cueClass->create();
    // A failed creation is cached as an empty key too, so it is not tried again.
    const QString key = sample ? sample->type().toLower() : QString();
    cache.insert(cueClass->name, key);
    return key;
}

// --- Archive -----------------------------------------------------------------------------

QStringList CueTemplateCollection::archiveClassChain()
{
    // Runs from the most derived class to the root.
    return {archiveClassName(), Base::archiveClassName(), QStringLiteral("NSObject")};
}

QSet<QString> CueTemplateCollection::decodingClasses()
{
    registerBuiltInCueClasses();
    QSet<QString> classes = Base::decodingClasses();
    classes.insert(orvArchiveClassName<CueTemplateCollection>());
    // Every listed name is allowed, including types this build has no class for; registration
    // above covers the built-in ones.
    for (const QString& name : allCueClassNames()) {
        classes.insert(name);
    }
    return classes;
}

std::optional<CueTemplateCollection> CueTemplateCollection::initWithCoder(OrvKeyedUnarchiver& coder)
{
    // Both parts are read before the error check, so a failure in either one ends the decoding
    // here with the coder's own error kept.
    const QSet<QString> allowed = decodingClasses();
    const QVariant values = coder.decodeObjectOfClasses(allowed, kDictionaryKey);
    const QVariant order = coder.decodeObjectOfClasses(allowed, kArrayKey);
    if (coder.hasError()) {
        return std::nullopt;
    }
    // Failures found from here on are about shape rather than decoding, so they are reported to
    // the coder as corruption and end the decoding in one step.
    auto refuse = [&coder](const QString& problem) -> std::optional<CueTemplateCollection> {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                            QStringLiteral("cue template collection is malformed: %1").arg(problem));
        return std::nullopt;
    };
    // An absent value is let through and counts as empty: an archive with neither part decodes to
    // an empty collection, while one with only the dictionary filled fails the count check below.
    if (values.isValid() && values.metaType() != QMetaType::fromType<QVariantMap>()) {
        return refuse(QStringLiteral("'dictionary' is not a dictionary"));
    }
    if (order.isValid() && order.metaType() != QMetaType::fromType<QVariantList>()) {
        return refuse(QStringLiteral("'array' is not a list"));
    }
    // A QVariantMap sorts by key and so cannot carry the template order; the separate key list
    // does. Three keys for two values are refused before anything is copied.
    const QVariantMap map = values.toMap();
    const QVariantList keys = order.toList();
    if (keys.size() != map.size()) {
        return refuse(QStringLiteral("'array' holds %1 keys for %2 values").arg(keys.size()).arg(map.size()));
    }
    CueTemplateCollection result;
    for (const QVariant& key : keys) {
        if (key.metaType() != QMetaType::fromType<QString>()) {
            return refuse(QStringLiteral("a key in 'array' is not a string"));
        }
        const QString text = key.toString();
        const auto found = map.constFind(text);
        if (found == map.constEnd()) {
            return refuse(QStringLiteral("the key '%1' has no value").arg(text));
        }
        // Equal counts alone would let the keys "memo", "memo" pass for a map of "memo" and
        // "wait"; this catches the second "memo".
        if (result.containsKey(text)) {
            return refuse(QStringLiteral("the key '%1' is listed twice").arg(text));
        }
        // An entry without a template cue would leave its type without one for good;
        // dropped, the type gets a fresh template on first use.
        if (!defaultCueOf(*found)) {
            TLog::error(QStringLiteral("Error: Cue Template Collection dropped an entry without a template for type %1").arg(text));
            continue;
        }
        result.setObject(*found, text);
    }
    // The legacy key is renamed before the collection is handed out, so lookups only have to know
    // the current one. The result has no workspace yet; the caller must set one before looking up
    // by type.
    moveLegacyEntries(result);
    result.makeCuesTemplateSafe();
    return result;
}

void CueTemplateCollection::moveLegacyEntries(CueTemplateCollection& collection)
{
    const qsizetype index = collection.indexOfKey(kLegacyTextKey);
    if (index < 0) {
        return;
    }
    const std::optional<QVariant> value = collection.objectForKey(kLegacyTextKey);
    collection.removeObject(kLegacyTextKey);
    // An entry already under the current key gives way to the legacy one. Both removals shorten
    // the list, hence the limit on the index: with four entries, the legacy one last at 3 and the
    // current one before it, two remain and the entry goes in at 2.
    collection.removeObject(kTextKey);
    // The entry keeps its place in the order.
    collection.insertObject(value.value_or(QVariant()), kTextKey, std::min(index, collection.count()));
}

// --- Making --------------------------------------------------------------------------------

void CueTemplateCollection::addTemplateToCollection(CueTemplateCollection& collection, const CueClassPtr& cueClass)
{
    // The new cue is stored unmarked, so a caller has to make it template safe afterwards, as
    // resetToDefaults and ensureDefaultCueTemplateForType do.
    if (!cueClass || !cueClass->create) {
        return;
    }
    const CuePtr cue = cueClass->create();
    if (!cue) {
        return;
    }
    QVariantMap entry;
    // The cue is wrapped as the general archivable pointer, the form from which defaultCueOf casts
    // it back to a cue.
    entry.insert(kDefaultKey, QVariant::fromValue(OrvCodingPtr(cue)));
    collection.setObject(entry, cue->type().toLower());
}

CueTemplateCollection CueTemplateCollection::defaultCollection()
{
    CueTemplateCollection collection;
    collection.resetToDefaults();
    return collection;
}

void CueTemplateCollection::resetToDefaults()
{
    // Drops edited templates as well. The replacements get new IDs, so an ID remembered from
    // before no longer finds a template.
    removeAllObjects();
    for (const CueClassPtr& cueClass : allCueClasses()) {
        addTemplateToCollection(*this, cueClass);
    }
    makeCuesTemplateSafe();
}

// --- Workspace -------------------------------------------------------------------------------

void CueTemplateCollection::setWorkspace(CueWorkspace* workspace)
{
    // Passing the same workspace again does nothing, even for templates added since;
    // defaultTemplateOfType catches those up when they are asked for.
    if (workspace == m_workspace) {
        return;
    }
    m_workspace = workspace;
    for (const CuePtr& cue : flattenedCueTemplates()) {
        // Marking comes before the workspace is handed over, so the cue already has its fresh ID
        // and is dead when it joins.
        makeCueTemplateSafe(*cue);
        cue->setWorkspace(workspace);
    }
}

// --- Lookups -----------------------------------------------------------------------------------

std::optional<QVariantMap> CueTemplateCollection::templatesForType(const QString& type)
{
    if (m_workspace == nullptr) {
        logMissingWorkspace();
        return QVariantMap();
    }
    const QString key = typeKey(type);
    // Creates a missing entry first, so the lookup below comes back empty only for a type that
    // could not be made.
    ensureDefaultCueTemplateForType(key);
    const std::optional<QVariant> entry = objectForKey(key);
    if (!entry || entry->metaType() != QMetaType::fromType<QVariantMap>()) {
        return std::nullopt;
    }
    return entry->toMap();
}

CuePtr CueTemplateCollection::defaultTemplateOfType(const QString& type)
{
    if (m_workspace == nullptr) {
        logMissingWorkspace();
        return nullptr;
    }
    const QString key = typeKey(type);
    ensureDefaultCueTemplateForType(key);
    const std::optional<QVariant> entry = objectForKey(key);
    const CuePtr cue = entry ? defaultCueOf(*entry) : nullptr;
    // A template made on first use has not been through setWorkspace, so it receives the workspace
    // here.
    if (cue && cue->workspace() != m_workspace) {
        cue->setWorkspace(m_workspace);
    }
    return cue;
}

CuePtr CueTemplateCollection::templateWithUniqueID(const QString& uniqueID) const
{
    // A linear search over all templates, not just the "default" ones.
    for (const CuePtr& cue : flattenedCueTemplates()) {
        if (cue->uniqueID() == uniqueID) {
            return cue;
        }
    }
    return nullptr;
}

QList<CuePtr> CueTemplateCollection::flattenedCueTemplates() const
{
    // Goes through every value of each map, so a type holding two cues contributes two; values
    // that are not cues are skipped.
    QList<CuePtr> templates;
    for (const QVariant& entry : allValues()) {
        if (entry.metaType() != QMetaType::fromType<QVariantMap>()) {
            continue;
        }
        const QVariantMap dictionary = entry.toMap();
        for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
            if (CuePtr cue = orvObjectCast<Cue>(it.value())) {
                templates.append(std::move(cue));
            }
        }
    }
    return templates;
}

// --- Template safety ---------------------------------------------------------------------------

void CueTemplateCollection::makeCuesTemplateSafe()
{
    // The values are copies, but they hold pointers to the same cues, so marking these marks the
    // stored ones. Only "default" cues are covered here; setWorkspace also reaches the others.
    for (const QVariant& entry : allValues()) {
        if (const CuePtr cue = defaultCueOf(entry)) {
            makeCueTemplateSafe(*cue);
        }
    }
}

void CueTemplateCollection::makeCueTemplateSafe(Cue& cue)
{
    if (cue.isCueTemplate()) {
        return;
    }
    cue.setUniqueID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    cue.setDead(true);
    // This mark is what makes a second call return early and leave the ID alone.
    cue.setIsCueTemplate(true);
}

void CueTemplateCollection::ensureDefaultCueTemplateForType(const QString& lowerCaseType)
{
    const QString type = lowerCaseType.isNull() ? QString(QLatin1String("")) : lowerCaseType;
    // Any stored value counts as present, whatever its shape, so an existing entry is not
    // replaced.
    if (objectForKey(type)) {
        return;
    }
    for (const CueClassPtr& cueClass : allCueClasses()) {
        // Compares against a lower-cased key, so a caller passing "Memo" would match nothing; the
        // lookups convert the type first.
        if (typeKeyOfClass(cueClass) == type) {
            addTemplateToCollection(*this, cueClass);
            // A template made on first use is as safe as the ones made up front, or it
            // would be a live cue sharing nothing with the show yet still playable.
            if (const std::optional<QVariant> entry = objectForKey(type)) {
                if (const CuePtr cue = defaultCueOf(*entry)) {
                    makeCueTemplateSafe(*cue);
                }
            }
            return;
        }
    }
    TLog::error(QStringLiteral("Error: Tried to create default cue with unknown type %1").arg(type));
}
