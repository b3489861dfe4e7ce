// The DC-09 input's settings in the settings file, group [DC09]: Port, Address, Accounts and
// UnlistedAccounts. The window has no controls for them; both front ends read them from the
// file (the window at every Connect, the service at start) and keep them as written.
#pragma once

#include <QString>

#include "gateway/gateway_settings.h"
#include "shell/settings_store.h"

namespace gateway {

// The accounts file's name when [DC09] Accounts is absent: in the settings file's folder.
inline constexpr char kDc09AccountsFileName[] = "dc09-accounts.conf";

// Reads the four values; absent ones stay empty, except Accounts, which is resolved against
// `settings_folder` (the default file there when absent, a relative path from there).
Dc09Settings ReadDc09Settings(SettingsStore& store, const QString& settings_folder);

}  // namespace gateway
