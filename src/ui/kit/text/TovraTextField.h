#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class OrvAudioUtilities;
class OrvUndoManager;
class QMenu;

// Asked for the contextual menu of a field or text view; answers the menu to show (the
// proposed one, changed or not, or another).
class TovraUserInterfaceItemDelegate {
public:
    virtual ~TovraUserInterfaceItemDelegate() = default;
    virtual QMenu* tovraUserInterfaceItem(QWidget* item, QMenu* menu, const QPoint& position) = 0;
};

// Registers the one "Typing" undo step that brings a field's or text view's mixed state
// back, after dropping the owner's earlier steps of it. Nothing without an undo manager or
// while its registration is off.
void tovraRegisterMixedValuesUndo(OrvUndoManager* manager, const void* owner, std::function<void()> restore);

// The inspector text field on the dark interface. Besides its look it can show "(mixed)"
// while the objects inspected disagree, sending no action then; the user's first edit
// leaves that state with one undo step named "Typing" on the workspace's undo stack,
// which brings the mixed state back.
//
// Editing: Return and Enter commit (the action is sent), leaving the field after a change
// (Tab, a click elsewhere) commits too, Escape puts back the text the edit started from.
class TovraTextField : public QLineEdit {
    Q_OBJECT
public:
    // The kind of value edited; the inspector turns it into a help identifier.
    enum ValueType : unsigned {
        StringValue = 0,
        DurationValue = 1,
        TimeValue = 2,
        IntegerValue = 3,
        FloatValue = 4,
        DecibelValue = 5,
        CueNumberValue = 6,
    };
    // "string", "duration", ..., "cue-number"; empty for an unknown type.
    static QString helpSuffixForValueType(unsigned valueType);
    static QString mixedPlaceholder() { return QStringLiteral("(mixed)"); }

    explicit TovraTextField(QWidget* parent = nullptr);
    ~TovraTextField() override;

    // The workspace's level conversions, held weakly; with none set a default one (each
    // read a new one).
    std::shared_ptr<OrvAudioUtilities> utilities() const;
    void setUtilities(const std::weak_ptr<OrvAudioUtilities>& utilities) { m_utilities = utilities; }

    // The undo stack the "Typing" step goes on: the workspace's. Not owned; its owner
    // outlives the field or sets none first. None: leaving the mixed state is not undoable.
    OrvUndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(OrvUndoManager* manager) { m_undoManager = manager; }

    bool hasMixedValues() const { return m_hasMixedValues; }
    virtual void setHasMixedValues(bool mixed);
    // One undo step, "Typing", that brings the current placeholder and the mixed state back.
    void prepareUndoToRestoreHasMixedValues();

    int insetX() const { return m_insetX; }
    void setInsetX(int inset);
    int insetY() const { return m_insetY; }
    void setInsetY(int inset);
    unsigned valueType() const { return m_valueType; }
    void setValueType(unsigned valueType) { m_valueType = valueType; }
    QString fieldLabel() const { return m_fieldLabel; }
    void setFieldLabel(const QString& label) { m_fieldLabel = label; }
    QObject* representedObject() const { return m_representedObject; }
    void setRepresentedObject(QObject* object) { m_representedObject = object; }
    bool isBeingEdited() const { return hasFocus() && !isReadOnly(); }
    // Read-only fields draw only their text.
    bool isEditable() const { return !isReadOnly(); }
    void setEditable(bool editable);

    void setItemDelegate(TovraUserInterfaceItemDelegate* delegate) { m_itemDelegate = delegate; }

    // Sends the action (actionTriggered), except while mixed; answers whether it was sent.
    virtual bool sendAction();
    // The text the current edit started from, put back by Escape.
    QString committedText() const { return m_committedText; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void actionTriggered();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the frame and fill; subclasses replace it.
    virtual void drawTextField(QPainter& painter);
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A click with the Control key of the original keyboard (Meta here) alone opens the
    // contextual menu, as a right click does.
    void mousePressEvent(QMouseEvent* event) override;
    // Clears the mixed state with its undo step, for the keys that start an edit of the
    // empty text (delete and backspace).
    void leaveMixedStateByTyping();
    void applyInsets();

private:
    void userEdited();

    std::weak_ptr<OrvAudioUtilities> m_utilities;
    OrvUndoManager* m_undoManager = nullptr;
    TovraUserInterfaceItemDelegate* m_itemDelegate = nullptr;
    QPointer<QObject> m_representedObject;
    bool m_hasMixedValues = false;
    int m_insetX = 3;
    int m_insetY = 3;
    unsigned m_valueType = StringValue;
    QString m_fieldLabel;
    QString m_committedText;
};
