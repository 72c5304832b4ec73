/*
 * Rings, prompts, then lets ReadKeyByte show the screen and wait.
 */
#include "console/pressanykey.h"

#include "console/keys.h"

void PressAnyKey(Console& console) {
  console.platform->Bell();
  PutText(console, ". Press any key when ready.");
  ReadKeyByte(console);
}
