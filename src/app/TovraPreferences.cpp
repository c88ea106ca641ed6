#include "app/Tovra.h"

#include "osc/OrvOSCEncryptKeyStore.h"

void Tovra::resetPreferencesIfAsked()
{
    // A key pair an earlier build left in the preferences is moved first, so that
    // neither a reset nor a backup of the preferences ever sees it.
    OrvOSCEncryptKeyStore secrets(m_secretsDirectory);
    secrets.migrateFromSettings(*m_settings);

    // Without a keyboard of its own (headless) no keys are held: nothing happens. The
    // application's factory defaults are none, so a reset leaves no key of its own.
    OrvPreferencesResetUserInterface noKeysHeld;
    OrvPreferencesResetUserInterface& userInterface = m_preferencesResetInterface ? *m_preferencesResetInterface : noKeysHeld;
    OrvPreferencesReset::runWithDataSource(nullptr, true, *m_settings, userInterface);

    // A backup saved by an earlier build may have carried one back in.
    secrets.migrateFromSettings(*m_settings);
}
