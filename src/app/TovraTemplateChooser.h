#pragma once

#include <QString>

class Workspace;

// The template chooser window (new workspace from a template, save as template, manage
// templates). The window belongs to the user interface; the document controller keeps
// the shared ones and switches their mode.
class TovraTemplateChooser {
public:
    enum WindowMode : int { ModeNewFromTemplate = 0, ModeSaveAsTemplate = 1, ModeManageTemplates = 2 };
    virtual ~TovraTemplateChooser() = default;
    virtual int mode() const = 0;
    virtual void setMode(int mode) = 0;
    virtual void showWindow() = 0;
    // Copies the template file into the user's template folder and reports the result.
    virtual void importTemplateAtPath(const QString& path) = 0;
    // Save-as-template mode: the workspace whose archive is written.
    virtual void setDocToSave(Workspace* workspace) = 0;
};
