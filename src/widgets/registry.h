// The built-in widget types. Documents made before they are registered know
// only the root type, so the program registers them at start-up.
#pragma once

// Registers the built-in widget types once; safe to call from any thread
// before the first document is made.
void registerBuiltinWidgets();
