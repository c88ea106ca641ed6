#pragma once

#include "ui/outline/OrvAltOutlineViewEntry.h"

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

#include <memory>

class OrvAltOutlineView;

// One row of an outline view as assistive technology sees it: a tree item named by the
// row view class's label. It stands for its entry and goes invalid with it (a reload
// makes new entries, and so new elements).
class OrvAltOutlineRowAccessibilityElement : public QAccessibleInterface {
public:
    OrvAltOutlineRowAccessibilityElement(OrvAltOutlineView* view, std::weak_ptr<OrvAltOutlineViewEntry> entry);

    std::shared_ptr<OrvAltOutlineViewEntry> entry() const { return m_entry.lock(); }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;

private:
    QPointer<OrvAltOutlineView> m_view;
    std::weak_ptr<OrvAltOutlineViewEntry> m_entry;
};

// The outline view itself: a tree named by the view's name, whose children are its rows.
class OrvAltOutlineViewAccessibility : public QAccessibleWidget {
public:
    explicit OrvAltOutlineViewAccessibility(OrvAltOutlineView* view);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text type) const override;

    // Makes the outline views answer with this interface; idempotent.
    static void install();

private:
    OrvAltOutlineView* view() const;
};
