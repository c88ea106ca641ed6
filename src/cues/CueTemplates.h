#pragma once

#include "core/OrderedDictionary.h"
#include "cues/Cue.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class CueWorkspace;
class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// Registers every cue class of this build for decoding, once; the application calls it
// at launch, so cues of any class can be remade before a template was ever built.
void registerBuiltInCueClasses();

// A workspace's cue templates: one fully configured cue per cue type, whose settings
// new cues of that type copy. Keyed by the lower-cased type of each cue class, in the
// canonical order of the cue types (the order the template list and the menus of new
// cues follow); each value is a dictionary whose "default" entry holds the template.
//
// Templates are dead cues with an ID of their own, so they never play and never clash
// with a cue of the show. Copies share the template cues themselves.
//
// Main thread only.
class CueTemplateCollection : public OrderedDictionary<QString, QVariant> {
public:
    using Base = OrderedDictionary<QString, QVariant>;

    // Registers the class for archiving, so that any collection can be archived.
    CueTemplateCollection();

    // --- Cue classes ---------------------------------------------------------------------
    // The archived names of every cue type, in the canonical order.
    static const QStringList& allCueClassNames();
    // The classes of allCueClassNames this build has, in that order; types whose class is
    // not part of the build are left out.
    static QList<CueClassPtr> allCueClasses();
    // The lower-cased type of a class's cues (empty for null).
    static QString typeKeyOfClass(const CueClassPtr& cueClass);

    // --- Archive -------------------------------------------------------------------------
    static QString archiveClassName() { return QStringLiteral("CueTemplateCollection"); }
    static QStringList archiveClassChain();
    static bool supportsSecureCoding() { return true; }
    // The ordered dictionary's classes plus every cue class.
    static QSet<QString> decodingClasses();
    void encodeWithCoder(OrvKeyedArchiver& coder) const { Base::encodeWithCoder(coder); }
    static std::optional<CueTemplateCollection> initWithCoder(OrvKeyedUnarchiver& coder);

    // --- Making ----------------------------------------------------------------------------
    // Stores {"default": a new cue of the class with its defaults} under its type.
    static void addTemplateToCollection(CueTemplateCollection& collection, const CueClassPtr& cueClass);
    static CueTemplateCollection defaultCollection();
    void resetToDefaults();

    // --- Workspace -------------------------------------------------------------------------
    CueWorkspace* workspace() const { return m_workspace; }
    // A different workspace is passed on to every template.
    void setWorkspace(CueWorkspace* workspace);

    // --- Lookups ---------------------------------------------------------------------------
    // The type's dictionary (the type in any case). Without a workspace: logged, and an
    // empty dictionary; none for a type no cue class has.
    std::optional<QVariantMap> templatesForType(const QString& type);
    // The type's "default" template, with the collection's workspace; null without a
    // workspace (logged) or for an unknown type.
    CuePtr defaultTemplateOfType(const QString& type);
    CuePtr templateWithUniqueID(const QString& uniqueID) const;
    // Every template of every type, in key order, then in each type dictionary's order.
    QList<CuePtr> flattenedCueTemplates() const;

    // --- Template safety -------------------------------------------------------------------
    void makeCuesTemplateSafe();
    // A cue not yet marked gets a fresh ID and becomes a dead template; a marked one is
    // left alone, so that its ID stays stable.
    static void makeCueTemplateSafe(Cue& cue);
    // Creates the template of a lower-case type the collection lacks; an unknown type is
    // logged and creates nothing.
    void ensureDefaultCueTemplateForType(const QString& type);

private:
    // The key under which entries of older archives stood for the "text" type.
    static void moveLegacyEntries(CueTemplateCollection& collection);
    // Not owned: the workspace owns its settings and outlives them.
    CueWorkspace* m_workspace = nullptr;
};

Q_DECLARE_METATYPE(CueTemplateCollection)
