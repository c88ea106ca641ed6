#pragma once

#include <QComboBox>

// The inspectors' pop-up button: shows a disabled "(mixed)" entry at the top while the
// selected objects disagree. The entry is the item whose data under mixedTagRole is
// mixedValueTag; it can never be chosen.
class TovraPopUpButton : public QComboBox {
    Q_OBJECT
public:
    static constexpr int mixedValueTag = -53535353;
    static constexpr int tagRole = Qt::UserRole + 53;

    explicit TovraPopUpButton(QWidget* parent = nullptr);

    // The item's tag (its data under tagRole), 0 when none was given.
    static int tagOfItem(const QComboBox* box, int index);
    void setItemTag(int index, int tag);
    int indexOfTag(int tag) const;
    // Selects the first item with that tag; answers whether there was one.
    bool selectItemWithTag(int tag);

    bool hasMixedValues() const { return mixedValueItemIndex() >= 0; }
    // On: a "(mixed)" entry at the top, selected. Off: the entry removed; the caller then
    // selects the real value. The value already in effect only selects by tag again.
    void setHasMixedValues(bool mixed);
    // The index of the "(mixed)" entry, or -1.
    int mixedValueItemIndex() const { return indexOfTag(mixedValueTag); }
    // Whether an item may be chosen: never the "(mixed)" entry.
    bool validateItem(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
