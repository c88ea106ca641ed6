#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <vector>

class TovraWarning;
using TovraWarningPtr = std::shared_ptr<TovraWarning>;

// What every object that raises warnings answers: cues, patches, settings panes. The
// warning holds its source weakly, so this library needs nothing of the sources' own.
class TovraWarningSource {
public:
    virtual ~TovraWarningSource() = default;

    // Stable and unique in the source's workspace (a cue's unique ID).
    virtual QString warningSourceID() const = 0;
    // Sets the texts and, where the source wants, the icon name and user info. Called
    // once per warning, the first time its texts or icon are read.
    virtual void fillInDetailsForWarning(TovraWarning& warning) = 0;
    // What the warnings list shows as the warning's source (a cue: number and name).
    virtual QString warningSourceNameForWarning(const TovraWarning& warning) const = 0;
};

// One problem a source reports. Sources make their warnings by copying a template that
// holds the source and category, then set code, user info and parent on each copy.
//
// The texts are filled in lazily: the first read of a text or the icon name sets the
// icon name from the category and asks the source; a warning nobody filled in reads
// "Unhandled warning." / "Code N" and says so in the log.
//
// Made and read on the main thread; the child set takes a lock of its own because a
// child may be released wherever its last owner lets go of it.
class TovraWarning : public std::enable_shared_from_this<TovraWarning> {
public:
    static TovraWarningPtr create() { return TovraWarningPtr(new TovraWarning()); }
    TovraWarning(const TovraWarning&) = delete;
    TovraWarning& operator=(const TovraWarning&) = delete;
    ~TovraWarning();

    // An independent warning with the same fields, parent included (it becomes one more
    // child of that parent). The children are not copied.
    TovraWarningPtr copy() const;

    std::shared_ptr<TovraWarningSource> source() const { return m_source.lock(); }
    // Also takes the source's warningSourceID (empty for none).
    void setSource(const std::weak_ptr<TovraWarningSource>& source);
    QString sourceID() const { return m_sourceID; }
    // The source's name for this warning; empty once the source is gone.
    QString sourceName() const;

    // 1 to 3 broken, 4 warned, 5 flagged, 9 performance, 12 settings configuration.
    unsigned category() const { return m_category; }
    void setCategory(unsigned category) { m_category = category; }
    unsigned code() const { return m_code; }
    void setCode(unsigned code) { m_code = code; }
    // Where the problem is fixed: an inspector pane name or a help key.
    QVariant userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariant& info) { m_userInfo = info; }

    // Held strongly. Setting one adds this warning to the parent's children; clearing it
    // takes it out of the former parent's.
    TovraWarningPtr parentWarning() const { return m_parentWarning; }
    void setParentWarning(const TovraWarningPtr& parent);
    // The children still alive.
    QList<TovraWarningPtr> childWarnings() const;

    // Lazy: the first read of any of them fills all in.
    QString simpleDescription();
    QString detailDescription();
    QString iconName();
    QString docsID();
    void setSimpleDescription(const QString& text) { m_simpleDescription = text; }
    void setDetailDescription(const QString& text) { m_detailDescription = text; }
    void setIconName(const QString& name) { m_iconName = name; }
    void setDocsID(const QString& identifier) { m_docsID = identifier; }

    // "<TovraWarning 0x… - category, code: N, source: ID, description: …>", without
    // filling anything in.
    QString description() const;
    // The icon of a category: "status-broken", "status-warned", "status-flagged", or empty.
    static QString iconNameForCategory(unsigned category);

private:
    TovraWarning() = default;
    void fillInDetails();
    void addChild(const TovraWarningPtr& child);
    void removeChild(const TovraWarning* child);

    std::weak_ptr<TovraWarningSource> m_source;
    QString m_sourceID;
    unsigned m_category = 0;
    unsigned m_code = 0;
    QVariant m_userInfo;
    TovraWarningPtr m_parentWarning;
    QString m_simpleDescription;
    QString m_detailDescription;
    QString m_iconName;
    QString m_docsID;
    bool m_filledIn = false;

    mutable std::mutex m_childLock;
    std::vector<std::weak_ptr<TovraWarning>> m_children;
};

Q_DECLARE_METATYPE(TovraWarningPtr)
