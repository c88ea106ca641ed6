#pragma once

#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"

#include <QVariant>

#include <vector>

class OSCAccessSettings;

// The workspace-level methods that belong to remote control itself: "connect" with a
// passcode, "listen" and "ignore" for playback events, and the client's "eventFormat".
// The workspace's method table includes these entries and hands their requests here.
namespace TovraWorkspaceOSCMethods {
// "connect" (action, anyone), "listen" and "ignore" (actions, view), "eventFormat"
// (read and write, view); none of them makes undo steps.
std::vector<TovraOSCMethodPtr> methods();
bool isRemoteControlKey(const QString& key);

// "ok:view|edit|control" and its shorter forms by the passcode entry's rights, "ok:" for
// an entry without view, "badpass" for an unknown passcode; the error status without a
// client or a workspace ID, or with an argument that is no passcode; "denied" when the
// host tries too soon after a failed attempt.
QVariant connect(const TovraOSCMethodParams& params, const OSCAccessSettings* settings, const QString& workspaceID);
// The address parts after the key choose the events; the error status for a bad form.
QVariant listen(const TovraOSCMethodParams& params, const QString& workspaceID, bool listening);
// The raw text of the client's event format, or the empty string.
QVariant eventFormat(const TovraOSCMethodParams& params);
// A string: empty clears the format; one that does not parse fails.
bool setEventFormat(const TovraOSCMethodParams& params);
}  // namespace TovraWorkspaceOSCMethods
