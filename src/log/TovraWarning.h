#pragma once

// Warnings live with the rest of their folder; this name stays for the code that
// includes it.
#include "log/warnings/TovraWarning.h"
