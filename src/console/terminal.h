// The real terminal behind the console: raw mode, the renderer, the key decoder.
#pragma once
#include <memory>

#include "console/platform.h"

// The platform of a real run on standard input and output. Installs the handlers that
// restore the terminal on every way out.
std::unique_ptr<Platform> MakeTerminalPlatform();
