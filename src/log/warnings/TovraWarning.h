#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvError.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TovraWarning;
using TovraWarningPtr = std::shared_ptr<TovraWarning>;

// What every object that raises warnings answers: cues, patches, settings panes, the
// server. The warning holds its source weakly, so this library needs nothing of the
// sources' own. The remedies have empty defaults: a source without one offers no button.
class TovraWarningSource {
public:
    virtual ~TovraWarningSource() = default;

    // Stable and unique in the source's workspace (a cue's unique ID).
    virtual QString warningSourceID() const = 0;
    // What the warnings list shows as the warning's source (a cue: number and name).
    virtual QString warningSourceNameForWarning(const TovraWarning& warning) const = 0;
    // Sets the texts and, where the source wants, the icon name and user info. Called
    // once per warning, the first time its texts or icon are read.
    virtual void fillInDetailsForWarning(TovraWarning& warning) = 0;

    virtual QList<TovraWarningPtr> warnings() const { return {}; }
    virtual void performWarningAction(const TovraWarningPtr& warning) { (void)warning; }
    virtual QString nameForWarningAction(const TovraWarningPtr& warning) const
    {
        (void)warning;
        return QString();
    }
    virtual void performSecondWarningAction(const TovraWarningPtr& warning) { (void)warning; }
    // Empty when there is no second remedy for this warning.
    virtual QString nameForSecondWarningAction(const TovraWarningPtr& warning) const
    {
        (void)warning;
        return QString();
    }
};

// One problem a source reports. Sources make their warnings by copying a template that
// holds the source and category, then set code, user info and parent on each copy.
//
// The texts are filled in lazily: the first read of a text, the help identifier or the
// icon name sets the icon name from the category, the help identifier from the code and
// asks the source; a warning nobody filled in reads "Unhandled warning." / "Code N" and
// says so in the log.
//
// Archived under "category", "code", "sourceID", "parentWarning", "simpleDescription",
// "detailDescription", "docsID", "iconName" and "userInfo"; the source never travels,
// whoever decodes looks it up again by sourceID.
//
// Made and read on the main thread; the child set takes a lock of its own because a
// child may be released wherever its last owner lets go of it.
class TovraWarning : public OrvCoding, public std::enable_shared_from_this<TovraWarning> {
public:
    static TovraWarningPtr create() { return TovraWarningPtr(new TovraWarning()); }
    TovraWarning(const TovraWarning&) = delete;
    TovraWarning& operator=(const TovraWarning&) = delete;
    ~TovraWarning() override;

    // An independent warning with the same fields, parent included (it becomes one more
    // child of that parent). The children, the error and the icon are not copied.
    TovraWarningPtr copy() const;

    std::shared_ptr<TovraWarningSource> source() const { return m_source.lock(); }
    // Also takes the source's warningSourceID (empty for none).
    void setSource(const std::weak_ptr<TovraWarningSource>& source);
    QString sourceID() const { return m_sourceID; }
    // The source's name for this warning; empty once the source is gone.
    QString sourceName() const;

    // 1 broken, 2 broken through the audition settings, 4 warned, 5 flagged, 7 device,
    // 9 performance, 10 internal, 11 workspace, 12 settings configuration, 13 server,
    // 14 general settings.
    unsigned category() const { return m_category; }
    void setCategory(unsigned category) { m_category = category; }
    unsigned code() const { return m_code; }
    void setCode(unsigned code) { m_code = code; }
    // What the source needs to fix it: an inspector pane name, a dictionary, a name.
    QVariant userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariant& info) { m_userInfo = info; }
    // The underlying error where there is one (an unreadable audio file); not archived.
    const std::optional<OrvError>& error() const { return m_error; }
    void setError(std::optional<OrvError> error) { m_error = std::move(error); }

    // Held strongly. Setting one adds this warning to the parent's children; clearing it
    // takes it out of the former parent's.
    TovraWarningPtr parentWarning() const { return m_parentWarning; }
    void setParentWarning(const TovraWarningPtr& parent);
    // The children still alive; empty when none was ever added.
    QList<TovraWarningPtr> childWarnings() const;

    // Lazy: the first read of an empty one fills in; one still empty after that reads as
    // the empty text and never asks again.
    QString simpleDescription();
    QString detailDescription();
    QString iconName();
    QString docsID();
    void setSimpleDescription(const QString& text) { m_simpleDescription = text; }
    void setDetailDescription(const QString& text) { m_detailDescription = text; }
    void setIconName(const QString& name) { m_iconName = name; }
    void setDocsID(const QString& identifier) { m_docsID = identifier; }

    // "Broken Cue", "Performance", "Settings Configuration" or "(category N)".
    QString categoryDescription() const;
    static QString categoryDescription(unsigned category);
    QVariant sortableCategory() const { return QVariant::fromValue(m_category); }
    // "simple detail", or the simple description alone when the detail is empty.
    QString combinedDescriptionForMenu();

    // "<TovraWarning 0x… - category name, code: N, source: ID (ID), description: …>",
    // without filling anything in.
    QString description() const;
    // The icon of a category: "status-broken", "status-warned", "status-flagged", or empty.
    static QString iconNameForCategory(unsigned category);
    // Sets the help identifier by the code (and for a few codes by category and parent).
    static void fillInHelpForWarning(TovraWarning& warning);
    // The help identifier of a code alone; empty for codes without one.
    static QString docsIDForCode(unsigned code);

    // Same class, category, code, source, source ID and user info; texts, help, icon and
    // parent take no part. A warning without a source equals no warning.
    bool isEqual(const TovraWarning& other) const;
    std::size_t hash() const;

    static QString archiveClassName() { return QStringLiteral("TovraWarning"); }
    QString classNameForCoder() const override { return orvArchiveClassName<TovraWarning>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<TovraWarning> initWithCoder(OrvKeyedUnarchiver& coder);
    // The classes an archive of warnings may hold.
    static QSet<QString> archiveClasses();

private:
    TovraWarning() = default;
    void fillInDetails();
    void addChild(const TovraWarningPtr& child);
    void removeChild(const TovraWarning* child);
    // Fills in when the field is empty, then leaves it non-null.
    QString lazily(QString TovraWarning::*field);

    std::weak_ptr<TovraWarningSource> m_source;
    QString m_sourceID;
    unsigned m_category = 0;
    unsigned m_code = 0;
    QVariant m_userInfo;
    std::optional<OrvError> m_error;
    TovraWarningPtr m_parentWarning;
    QString m_simpleDescription;
    QString m_detailDescription;
    QString m_iconName;
    QString m_docsID;

    mutable std::mutex m_childLock;
    std::vector<std::weak_ptr<TovraWarning>> m_children;
};

Q_DECLARE_METATYPE(TovraWarningPtr)
