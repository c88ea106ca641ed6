#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <memory>

// Data that describes test cases of the OSC API: a tree of namespaces (address levels)
// and method entries, each with the requests to send and the replies to expect. Nothing
// here sends anything; the classes only build, copy, compare and describe such trees.

class OSCTestItem;
using OSCTestItemPtr = std::shared_ptr<OSCTestItem>;
class OSCTestNamespace;
using OSCTestNamespacePtr = std::shared_ptr<OSCTestNamespace>;
class OSCTestData;
using OSCTestDataPtr = std::shared_ptr<OSCTestData>;
class OSCTestVersion;
using OSCTestVersionPtr = std::shared_ptr<OSCTestVersion>;

// One node of a test tree, standing for one address part.
class OSCTestItem {
public:
    virtual ~OSCTestItem() = default;
    virtual OSCTestItemPtr copy() const = 0;
    // A copy that leaves out everything that would change state (the setters).
    virtual OSCTestItemPtr copyWithoutSetters() const = 0;
    virtual QString component() const = 0;
    virtual void setComponent(const QString& component) = 0;
    virtual QString description() const = 0;
    // Of the same class with equal components.
    virtual bool isEqual(const OSCTestItem& other) const = 0;
    // That of the component.
    std::size_t hash() const;
};

// An ordered list of items.
class OSCTestGroup {
public:
    virtual ~OSCTestGroup() = default;

    QList<OSCTestItemPtr>& theItems() { return m_items; }
    // A copy of the list (the items themselves are shared).
    QList<OSCTestItemPtr> items() const { return m_items; }

    // In order; empty when no item has the component.
    QList<OSCTestItemPtr> itemsWithComponent(const QString& component) const;
    // Appends a new item with the component and answers it.
    OSCTestDataPtr addTestData(const QString& component);
    OSCTestNamespacePtr addNamespace(const QString& component);
    // Appends a copy of each item.
    void addItems(const QList<OSCTestItemPtr>& items);
    // Every item with the component, not only the first.
    void removeItemsWithComponent(const QString& component);

    // "<OSCTestGroup items: N>"
    virtual QString description() const;

private:
    QList<OSCTestItemPtr> m_items;
};

// One namespace level of the address tree, with its children.
class OSCTestNamespace : public OSCTestGroup, public OSCTestItem {
public:
    OSCTestItemPtr copy() const override;
    // The same tree with no setters anywhere below.
    OSCTestItemPtr copyWithoutSetters() const override;
    QString component() const override { return m_component; }
    void setComponent(const QString& component) override { m_component = component; }
    // "<OSCTestNamespace "component" items: N>"
    QString description() const override;
    bool isEqual(const OSCTestItem& other) const override;

    // The format the component is put into to form the address part.
    const QString& componentFormat() const { return m_componentFormat; }
    void setComponentFormat(const QString& format) { m_componentFormat = format; }
    // The name of the class that answers the namespace.
    const QString& targetClass() const { return m_targetClass; }
    void setTargetClass(const QString& name) { m_targetClass = name; }

private:
    std::shared_ptr<OSCTestNamespace> copyWith(bool withSetters) const;

    QString m_component = QString(QLatin1String(""));
    QString m_componentFormat = QStringLiteral("%@");
    QString m_targetClass = QString(QLatin1String(""));
};

// The tests of one OSC method.
class OSCTestData : public OSCTestItem {
public:
    using Callback = std::function<void()>;

    // The flags and component copied, new lists holding the same steps, the same callbacks.
    OSCTestItemPtr copy() const override;
    // A copy without setters and without the after-setter callback.
    OSCTestItemPtr copyWithoutSetters() const override;
    QString component() const override { return m_component; }
    void setComponent(const QString& component) override { m_component = component; }
    // "<OSCTestData "component">"
    QString description() const override;
    bool isEqual(const OSCTestItem& other) const override;

    // Replies are compared by a callback rather than automatically.
    bool manualCompare() const { return m_manualCompare; }
    void setManualCompare(bool manual) { m_manualCompare = manual; }
    // Seconds; negative for none.
    double timeout() const { return m_timeout; }
    void setTimeout(double seconds) { m_timeout = seconds; }

    QList<OSCTestVersionPtr>& getters() { return m_getters; }
    QList<OSCTestVersionPtr>& setters() { return m_setters; }
    QList<OSCTestVersionPtr>& actions() { return m_actions; }
    const QList<OSCTestVersionPtr>& getters() const { return m_getters; }
    const QList<OSCTestVersionPtr>& setters() const { return m_setters; }
    const QList<OSCTestVersionPtr>& actions() const { return m_actions; }

    Callback beforeBlock, afterGetter, afterSetter, afterAction, afterBlock;

private:
    QString m_component = QString(QLatin1String(""));
    bool m_manualCompare = false;
    double m_timeout = -1.0;
    QList<OSCTestVersionPtr> m_getters;
    QList<OSCTestVersionPtr> m_setters;
    QList<OSCTestVersionPtr> m_actions;
};

// One expectation: the address part, its arguments and replies, and whether more than
// one reply is expected.
class OSCTestVersion {
public:
    // The key under which a new version expects the plain "ok" reply: three U+2209.
    static QString defaultArgsKey();

    static OSCTestVersionPtr component(const QString& component, const QVariantMap& args, bool requireMultipleReplies = false);

    const QString& componentName() const { return m_component; }
    void setComponent(const QString& component) { m_component = component; }
    const QVariantMap& args() const { return m_args; }
    void setArgs(const QVariantMap& args) { m_args = args; }
    bool requireMultipleReplies() const { return m_requireMultipleReplies; }
    void setRequireMultipleReplies(bool require) { m_requireMultipleReplies = require; }

    // "<OSCTestVersion "component" args: N>"
    QString description() const;

private:
    QString m_component = QString(QLatin1String(""));
    QVariantMap m_args = defaultArgs();
    bool m_requireMultipleReplies = false;

    static QVariantMap defaultArgs();
};
