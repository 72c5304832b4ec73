// The prompt that follows every message the user has to acknowledge.
#pragma once
#include "console/console.h"

// The bell, ". Press any key when ready." at the cursor, and one key (typed-ahead keys
// answer it).
void PressAnyKey(Console& console);
