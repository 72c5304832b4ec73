#include "console/editfield.h"

#include <algorithm>

#include "common/runstop.h"
#include "console/keys.h"

namespace {

constexpr std::int16_t kBackspace = 8, kEnter = 13, kEsc = 27;
constexpr std::int16_t kLeft = -75, kRight = -77, kCtrlLeft = -115, kCtrlRight = -116,
                       kHome = -71, kEnd = -79, kIns = -82, kDel = -83;

// Cells are counted from 1: cell p is buffer[p - 1].
bool Blank(const Bytes& buffer, int cell) { return buffer[cell - 1] == kBlank; }

// The cell after the last non-blank one, at most `width`; 1 for an all-blank buffer.
int EndPosition(const Bytes& buffer) {
  const int width = static_cast<int>(buffer.size());
  int m = width;
  while (m >= 1 && Blank(buffer, m)) --m;
  return std::min(m + 1, width);
}

// The start of the word at or before the cell left of `position`.
int WordLeft(const Bytes& buffer, int position) {
  const int p = position - 1;
  if (p == 0) return 1;
  int j = p;
  if (Blank(buffer, p)) {
    j = p - 1;
    while (j >= 1 && Blank(buffer, j)) --j;
  }
  int m = j;
  while (m >= 1 && !Blank(buffer, m)) --m;
  return m + 1;
}

// The start of the next word, or EndPosition when there is none.
int WordRight(const Bytes& buffer, int position) {
  const int width = static_cast<int>(buffer.size());
  int m = position;
  while (m <= width && !Blank(buffer, m)) ++m;
  int q = m;
  while (q <= width && Blank(buffer, q)) ++q;
  return q <= width ? q : EndPosition(buffer);
}

// Cells position+1..width move one cell left; the last cell becomes blank.
void PullLeft(Bytes& buffer, int position) {
  buffer.erase(static_cast<std::size_t>(position - 1), 1);
  buffer.push_back(kBlank);
}

Bytes Tail(const Bytes& buffer, int position) {
  return buffer.substr(static_cast<std::size_t>(position - 1));
}

}  // namespace

void EditField(Console& console, bool& insertMode, std::int16_t highlight, Bytes& text,
               std::int16_t row, std::int16_t column, std::int16_t rightEdge,
               std::int16_t& key, std::int16_t exitKey) {
  const int width = rightEdge - column + 1;
  if (width < 1) RunError("Illegal function call");

  Bytes buffer(static_cast<std::size_t>(width), kBlank);
  const std::size_t kept = std::min(text.size(), buffer.size());
  buffer.replace(0, kept, text, 0, kept);
  // The default as it is shown: only the part that lies inside the field, so that a text
  // longer than the field neither runs onto the next row nor moves the field there.
  const Bytes shownDefault = text.substr(0, kept);

  MoveCursor(console, row, column);
  SetCursorShape(console, true, 6, 7);
  PutText(console, buffer);
  LocateColumn(console, column);
  int position = std::clamp(CursorColumn(console) - column + 1, 1, width);
  if (highlight != 0) {
    position = EndPosition(buffer);
    SetColours(console, 0, 7);
    PutText(console, shownDefault);
    SetColours(console, 7, 0);
  }

  bool firstKey = true;
  for (;;) {
    LocateColumn(console, static_cast<std::int16_t>(column + position - 1));
    key = WaitKey(console);
    if (firstKey && highlight != 0) {
      LocateColumn(console, column);
      if (key >= 32 && key <= 254) {
        ClearWindow(console, row, row, column, 80);
        PutText(console, Bytes(static_cast<std::size_t>(80 - column), kBlank));
        LocateColumn(console, column);
        position = 1;
        buffer.assign(buffer.size(), kBlank);
      } else {
        SetColours(console, 7, 0);
        PutText(console, shownDefault);
        // Del reprints from the cursor: put it back on its cell, which the reprint left
        // only when the default ends before the field's last cell without blanks.
        if (key == kDel) LocateColumn(console, static_cast<std::int16_t>(column + position - 1));
      }
    }
    firstKey = false;

    if (key == kBackspace) {
      --position;
      LocateColumn(console, static_cast<std::int16_t>(column + position - 1));
      if (position > 0) {
        if (insertMode) {
          PullLeft(buffer, position);
        } else {
          buffer[position - 1] = kBlank;
        }
        PutText(console, Tail(buffer, position));
      }
    } else if (key == kEnter || key == kEsc || key == exitKey) {
      break;
    } else if (key >= 32 && key <= 254) {
      const char typed = static_cast<char>(key);
      if (insertMode) {
        buffer.insert(buffer.begin() + (position - 1), typed);
        buffer.pop_back();
        PutText(console, Tail(buffer, position));
      } else {
        buffer[position - 1] = typed;
        PutText(console, Bytes(1, typed));
      }
      ++position;
    } else if (key == kLeft) {
      --position;
    } else if (key == kRight) {
      ++position;
    } else if (key == kCtrlLeft) {
      position = WordLeft(buffer, position);
    } else if (key == kCtrlRight) {
      position = WordRight(buffer, position);
    } else if (key == kHome) {
      position = 1;
    } else if (key == kEnd) {
      position = EndPosition(buffer);
    } else if (key == kIns) {
      insertMode = !insertMode;
      SetCursorShape(console, true, insertMode ? 0 : 6, 7);
    } else if (key == kDel) {
      PullLeft(buffer, position);
      PutText(console, Tail(buffer, position));
    }
    if (position < 1 || position > width) break;
  }
  text = TrimRight(buffer);
}
