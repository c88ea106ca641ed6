#pragma once

#include "remote/TovraClientRecord.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

class TovraOSCHandler;
class TovraOSCMethod;
class TovraOSCWorkspace;

// The kinds an OSC argument can be of. Strings and numbers also count as Boolean.
enum class TovraOSCArgType {
    String,
    // Integers, floats and boolean numbers.
    Number,
    // Anything with a boolean reading: strings, numbers, True/False/Null/Impulse.
    Boolean,
    Blob,
    // Any of the four above.
    Wildcard,
};

// The parameters of one OSC request as it travels down the answering objects: the parts
// of its address (without the leading empty part and without a "/workspace/ID" prefix
// already consumed), the index of the part that names the method at the current level,
// its arguments, and who asks for what.
//
// A value: copies are independent. Handlers change their record in place while they
// resolve a request (advance keyIndex, rewrite parts or arguments); every actor keeps a
// copy of its own. Main thread only.
//
// Arguments are QVariants holding QString, numbers, QByteArray (blobs), OrvOSCValue
// (True, False, Null, Impulse) and, once decoded from JSON, lists and maps.
class TovraOSCMethodParams {
public:
    static constexpr qsizetype notFound = std::numeric_limits<qsizetype>::max();
    // The user-data key of the deprecation warning.
    static QString deprecatedMessageKey();

    TovraOSCMethodParams() = default;
    // One address part (the key "live" gives no part and the live flag).
    static TovraOSCMethodParams paramsWithKey(const QString& key);

    // --- Address parts ----------------------------------------------------------------
    // A trailing "live" never stays among the parts: it becomes the live flag.
    const QStringList& addressParts() const { return m_addressParts; }
    // Replaces every part and clears the live flag; a last part "live" sets it instead.
    void setAddressParts(const QStringList& parts);
    // None for notFound or an index at or beyond the count.
    std::optional<QString> addressPartAtIndex(qsizetype index) const;
    // notFound when absent.
    qsizetype indexOfAddressPart(const QString& part) const;
    // Ignored out of range; "live" put in the last place sets the flag and drops the part.
    void replaceAddressPartAtIndex(qsizetype index, const QString& part);
    // An index beyond the count appends; "live" at the end sets the flag instead.
    void insertAddressPart(const QString& part, qsizetype index);
    void addAddressPart(const QString& part);
    void removeAddressPartAtIndex(qsizetype index);
    void removeLastAddressPart();

    qsizetype keyIndex() const { return m_keyIndex; }
    void setKeyIndex(qsizetype index) { m_keyIndex = index; }

    // --- Fields -----------------------------------------------------------------------
    const QVariantList& args() const { return m_args; }
    void setArgs(const QVariantList& args) { m_args = args; }
    // The address ended in "live": the running value rather than the stored setting.
    bool live() const { return m_live; }
    void setLive(bool live) { m_live = live; }
    // Asked by the program itself: no client, no reply sent, reads only.
    bool internalQuery() const { return m_internalQuery; }
    void setInternalQuery(bool internalQuery) { m_internalQuery = internalQuery; }
    // None for an internal query.
    const TovraClientRecordPtr& clientRecord() const { return m_clientRecord; }
    void setClientRecord(TovraClientRecordPtr clientRecord) { m_clientRecord = std::move(clientRecord); }
    // Not owned: set by the server for the workspace being served, which stays open
    // while the request runs.
    TovraOSCWorkspace* workspace() const { return m_workspace; }
    void setWorkspace(TovraOSCWorkspace* workspace) { m_workspace = workspace; }
    // Attachments: the deprecation warning, the server's available workspaces.
    const QVariantMap& userData() const { return m_userData; }
    QVariantMap& userData() { return m_userData; }
    void setUserData(const QVariantMap& userData) { m_userData = userData; }

    // --- Deprecation ------------------------------------------------------------------
    // When the running build has reached the method's deprecation build, stores
    // "DEPRECATED: OSC command /KEY is deprecated as of vVERSION. It will be removed in a
    // future version. NOTES" for the part at keyIndex. Null: nothing.
    void populateDeprecated(const TovraOSCMethod* method);
    void populateDeprecated(const TovraOSCMethod* method, std::int64_t runningBuildNumber);
    // None when no warning was stored.
    std::optional<QString> deprecatedMessage() const;

    // --- Argument readers (none changes the record) -----------------------------------
    // The leading arguments that read as finite numbers: numbers as they are, strings in
    // the user's locale (a leading plus, "{", "}" and grouping commas are dropped). Stops
    // at the first argument that does not read, so the list may be shorter than args().
    QList<double> numericArgs() const;
    // The number at the index, when numericArgs() reaches it; a setter refuses the
    // request when this is none.
    std::optional<double> numericArgAtIndex(qsizetype index) const;
    // The same rounded to the nearest integer; none beyond the 64-bit range, so a huge
    // remote number is refused rather than wrapped.
    std::optional<std::int64_t> integerArgAtIndex(qsizetype index) const;
    // One argument read as numericArgs() reads each (none when it does not read), and
    // the same rounded to an integer: for arguments that stand at a fixed position.
    static std::optional<double> numberForArg(const QVariant& arg);
    static std::optional<std::int64_t> integerForArg(const QVariant& arg);
    // One string "{x, y}" (locale-independent, missing numbers 0), one map with "x" and
    // "y" (missing 0), or exactly two numeric arguments.
    std::optional<QPointF> pointArgs() const;
    // The same with "{w, h}" / "width" and "height".
    std::optional<QSizeF> sizeArgs() const;
    // The same with "{{x, y}, {w, h}}" / "x", "y", "width", "height", or four numbers.
    std::optional<QRectF> rectArgs() const;
    // None at or beyond the count.
    std::optional<QString> stringForArgAtIndex(qsizetype index, bool localized) const;
    // A string as it is; a number in the user's locale when localized (at most six
    // fraction digits, no grouping), else with a "." decimal point; anything else in its
    // default text form.
    static QString stringForArg(const QVariant& arg, bool localized);
    // The single string argument "[...]" decoded as JSON: a top-level array is the list,
    // an object a one-element list. None for any other shape or for invalid JSON.
    std::optional<QVariantList> argsFromJSONStringArg() const;

    static bool isKindOfOSCArg(const QVariant& arg, TovraOSCArgType kind);
    // Numbers: not zero. OSC values: True and Impulse. Strings: after white space, a sign
    // and leading zeros, Y, y, T, t or 1-9 first. Anything else: false.
    static bool booleanValueOfOSCArg(const QVariant& arg);
    // A number in the user's locale, written as the replies write numbers.
    static QString localizedStringForNumber(double value);
    // An integer in the user's locale (no fraction, no grouping); none otherwise.
    static std::optional<std::int64_t> oscLocalizedIntegerNumber(const QString& text);

    // --- The program asking its own objects ------------------------------------------
    // Resolve these parameters on the target and call the first actor's get, set or
    // action directly: no access check, no undo grouping. No actor: none, false, the
    // error marker.
    QVariant valueForFirstActorInTarget(const std::shared_ptr<TovraOSCHandler>& target) const;
    bool setValueForFirstActorInTarget(const std::shared_ptr<TovraOSCHandler>& target) const;
    QVariant actionResultForFirstActorInTarget(const std::shared_ptr<TovraOSCHandler>& target) const;

private:
    QStringList m_addressParts;
    qsizetype m_keyIndex = 0;
    QVariantList m_args;
    bool m_live = false;
    bool m_internalQuery = false;
    TovraClientRecordPtr m_clientRecord;
    TovraOSCWorkspace* m_workspace = nullptr;
    QVariantMap m_userData;
};
