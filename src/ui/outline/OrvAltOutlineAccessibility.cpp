/*
 * Presents an outline view and its rows to assistive technology as a tree with tree items. Once
 * install() has registered the factory, Qt gets a tree interface for an OrvAltOutlineView, and
 * that interface takes its children from the view's accessibilityRows(). Row elements hold the
 * view and the entry weakly, so their queries look at what is still alive and otherwise answer
 * null, empty or invalid.
 */
#include "ui/outline/OrvAltOutlineAccessibility.h"

#include "ui/outline/OrvAltOutlineView.h"

#include <QWidget>

OrvAltOutlineRowAccessibilityElement::OrvAltOutlineRowAccessibilityElement(OrvAltOutlineView* view,
                                                                           std::weak_ptr<OrvAltOutlineViewEntry> entry)
    : m_view(view), m_entry(std::move(entry))
{
}

bool OrvAltOutlineRowAccessibilityElement::isValid() const { return m_view != nullptr && !m_entry.expired(); }

QWindow* OrvAltOutlineRowAccessibilityElement::window() const
{
    return m_view != nullptr ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* OrvAltOutlineRowAccessibilityElement::parent() const
{
    return m_view != nullptr ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString OrvAltOutlineRowAccessibilityElement::text(QAccessible::Text type) const
{
    const auto shown = m_entry.lock();
    if (type != QAccessible::Name || m_view == nullptr || !shown || m_view->rowView() == nullptr) {
        return {};
    }
    return m_view->rowView()->accessibilityLabelForEntry(shown.get());
}

QRect OrvAltOutlineRowAccessibilityElement::rect() const
{
    const auto shown = m_entry.lock();
    // An entry under a collapsed ancestor has index -1. Without this test it would report an empty
    // rectangle at the view's own corner.
    if (m_view == nullptr || !shown || shown->index() < 0) {
        return {};
    }
    const QRect local = m_view->rectOfIndex(shown->index()).toRect();
    return {m_view->mapToGlobal(local.topLeft()), local.size()};
}

QAccessible::State OrvAltOutlineRowAccessibilityElement::state() const
{
    QAccessible::State state;
    const auto shown = m_entry.lock();
    if (!shown) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    state.multiSelectable = m_view != nullptr && m_view->allowsMultipleSelection();
    state.selected = shown->selected();
    state.expandable = shown->children().has_value();
    // A leaf can carry the expanded flag as well, so both states also ask for children: a leaf
    // reports neither expanded nor collapsed.
    state.expanded = shown->children().has_value() && shown->expanded();
    state.collapsed = shown->children().has_value() && !shown->expanded();
    state.invisible = shown->index() < 0;
    return state;
}

OrvAltOutlineViewAccessibility::OrvAltOutlineViewAccessibility(OrvAltOutlineView* view)
    : QAccessibleWidget(view, QAccessible::Tree)
{
}

OrvAltOutlineView* OrvAltOutlineViewAccessibility::view() const { return static_cast<OrvAltOutlineView*>(widget()); }

int OrvAltOutlineViewAccessibility::childCount() const { return static_cast<int>(view()->accessibilityRows().size()); }

QAccessibleInterface* OrvAltOutlineViewAccessibility::child(int index) const
{
    const auto& rows = view()->accessibilityRows();
    return index >= 0 && index < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(index)] : nullptr;
}

int OrvAltOutlineViewAccessibility::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* row = dynamic_cast<const OrvAltOutlineRowAccessibilityElement*>(child);
    const auto shown = row != nullptr ? row->entry() : nullptr;
    // The list behind child() follows the row model, so an entry's index is its position there; a
    // hidden entry answers -1 through the same index.
    return shown ? static_cast<int>(shown->index()) : -1;
}

QAccessibleInterface* OrvAltOutlineViewAccessibility::childAt(int x, int y) const
{
    const QPoint local = view()->mapFromGlobal(QPoint(x, y));
    if (!view()->rect().contains(local)) {
        return nullptr;
    }
    // indexForPoint() has no upper bound, so a point below the last row gives an index past the
    // end, which child() turns into null.
    return child(static_cast<int>(view()->indexForPoint(local)));
}

QString OrvAltOutlineViewAccessibility::text(QAccessible::Text type) const
{
    return type == QAccessible::Name ? view()->name() : QAccessibleWidget::text(type);
}

void OrvAltOutlineViewAccessibility::install()
{
    // The initialiser of a static local runs once, so repeated calls register no second factory.
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* outline = qobject_cast<OrvAltOutlineView*>(object)) {
                return new OrvAltOutlineViewAccessibility(outline);
            }
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}
