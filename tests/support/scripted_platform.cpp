/*
 * Keys queued at the back of one deque are handed out from its front, while the last screen shown
 * is kept for tests to read by row and column, both counted from 1.
 */
#include "support/scripted_platform.h"

void ScriptedPlatform::Type(const Bytes& text) {
  for (char c : text) keys.push_back(KeyString(1, c));
}

void ScriptedPlatform::Press(int scanCode) {
  KeyString k(2, '\0');
  k[1] = static_cast<char>(scanCode);
  keys.push_back(k);
}

bool ScriptedPlatform::NextKey(bool wait, KeyString& key) {
  key.clear();
  // True with an empty key means that no key is waiting; false means that the source has ended.
  if (keys.empty()) return !(wait || !stdinConsole);
  key = keys.front();
  keys.pop_front();
  return true;
}

void ScriptedPlatform::Show(const Screen& screen) {
  ++shows;
  shown = screen;
}

Bytes RowText(const Screen& screen, int row) {
  Bytes text;
  for (int c = 1; c <= kColumns; ++c) {
    text.push_back(static_cast<char>(screen.cells[(row - 1) * kColumns + (c - 1)].character));
  }
  return text;
}

int AttributeAt(const Screen& screen, int row, int column) {
  return screen.cells[(row - 1) * kColumns + (column - 1)].attribute;
}
