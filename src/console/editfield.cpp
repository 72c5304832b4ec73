#include "console/editfield.h"

#include <algorithm>

#include "common/runstop.h"
#include "console/keys.h"

namespace {

constexpr std::int16_t kBackspace = 8, kEnter = 13, kEsc = 27;
constexpr std::int16_t kLeft = -75, kRight = -77, kCtrlLeft = -115, kCtrlRight = -116, kHome = -71, kEnd = -79,
                       kIns = -82, kDel = -83;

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

// One field while it runs: its place on the screen, its cells, the cursor's cell and the
// cell shown in the field's first column (1 unless the field scrolls).
struct Field {
  Console& console;
  std::int16_t row, column;
  int width;         // cells on the screen
  Bytes buffer;      // every cell of the text, blank where nothing was typed
  int position = 1;  // the cursor's cell
  int first = 1;     // the cell in the field's first column
};

int LastShown(const Field& f) { return f.first + f.width - 1; }

// Cells `from`..`to` of the buffer (none when `to` < `from`).
Bytes Cells(const Bytes& buffer, int from, int to) {
  if (to < from) return {};
  return buffer.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

// The screen column of a cell (the column before the field for the cell before `first`).
std::int16_t ColumnOf(const Field& f, int cell) { return static_cast<std::int16_t>(f.column + cell - f.first); }

// The window's first cell that keeps `position` in view, moved as little as can be.
int FirstToShow(const Field& f) {
  if (f.position < f.first) return std::max(f.position, 1);
  if (f.position > LastShown(f)) return f.position - f.width + 1;
  return f.first;
}

// Scrolls the window to the cursor, redrawing the field when it moved.
void ScrollToCursor(Field& f) {
  const int first = FirstToShow(f);
  if (first == f.first) return;
  f.first = first;
  LocateColumn(f.console, f.column);
  PutText(f.console, Cells(f.buffer, f.first, LastShown(f)));
}

// Acts on one key after the first-key step (the table of the field's keys).
void HandleKey(Field& f, bool& insertMode, std::int16_t key) {
  Console& console = f.console;
  Bytes& buffer = f.buffer;
  int& position = f.position;
  if (key == kBackspace) {
    --position;
    LocateColumn(console, ColumnOf(f, position));
    if (position > 0) {
      if (insertMode) {
        PullLeft(buffer, position);
      } else {
        buffer[position - 1] = kBlank;
      }
      // Left of the window the scroll redraws the field instead.
      if (position >= f.first) PutText(console, Cells(buffer, position, LastShown(f)));
    }
  } else if (key >= 32 && key <= 254) {
    const char typed = static_cast<char>(key);
    if (insertMode) {
      buffer.insert(buffer.begin() + (position - 1), typed);
      buffer.pop_back();
      PutText(console, Cells(buffer, position, LastShown(f)));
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
    PutText(console, Cells(buffer, position, LastShown(f)));
  }
}

}  // namespace

void EditField(Console& console, bool& insertMode, std::int16_t highlight, Bytes& text, std::int16_t row,
               std::int16_t column, std::int16_t rightEdge, std::int16_t& key, std::int16_t exitKey,
               std::size_t capacity) {
  const int width = rightEdge - column + 1;
  if (width < 1) RunError("Illegal function call");
  const bool scrolls = capacity > static_cast<std::size_t>(width);
  // A field that scrolls has room for its whole text, however long.
  const std::size_t cells = scrolls ? std::max(capacity, text.size()) : static_cast<std::size_t>(width);

  Field f{console, row, column, width, Bytes(cells, kBlank)};
  const std::size_t kept = std::min(text.size(), cells);
  f.buffer.replace(0, kept, text, 0, kept);
  if (highlight != 0) {
    f.position = EndPosition(f.buffer);
    f.first = FirstToShow(f);
  }
  // The default as it is shown: only the part that lies inside the field, so that a text
  // longer than the field neither runs onto the next row nor moves the field there.
  const Bytes shownDefault = Cells(text.substr(0, kept), f.first, std::min<int>(LastShown(f), kept));

  MoveCursor(console, row, column);
  SetCursorShape(console, true, 6, 7);
  PutText(console, Cells(f.buffer, f.first, LastShown(f)));
  LocateColumn(console, column);
  if (highlight != 0) {
    SetColours(console, 0, 7);
    PutText(console, shownDefault);
    SetColours(console, 7, 0);
  } else {
    f.position = std::clamp(CursorColumn(console) - column + 1, 1, width);
  }

  bool firstKey = true;
  for (;;) {
    LocateColumn(console, ColumnOf(f, f.position));
    key = WaitKey(console);
    if (firstKey && highlight != 0) {
      LocateColumn(console, column);
      if (key >= 32 && key <= 254) {
        ClearWindow(console, row, row, column, 80);
        PutText(console, Bytes(static_cast<std::size_t>(80 - column), kBlank));
        LocateColumn(console, column);
        f.position = 1;
        f.first = 1;
        f.buffer.assign(f.buffer.size(), kBlank);
      } else {
        SetColours(console, 7, 0);
        PutText(console, shownDefault);
        // Del reprints from the cursor: put it back on its cell, which the reprint left
        // only when the default ends before the field's last cell without blanks.
        if (key == kDel) LocateColumn(console, ColumnOf(f, f.position));
      }
    }
    firstKey = false;

    // Backspace acts before the keys that end the field (an `exitKey` of 8 included).
    if (key != kBackspace && (key == kEnter || key == kEsc || key == exitKey)) break;
    HandleKey(f, insertMode, key);
    if (f.position < 1) break;
    if (f.position > static_cast<int>(cells)) {
      if (!scrolls) break;
      f.position = static_cast<int>(cells);
      console.platform->Bell();
    }
    ScrollToCursor(f);
  }
  text = TrimRight(f.buffer);
}
