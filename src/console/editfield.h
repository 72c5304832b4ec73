// The line-edit field.
#pragma once
#include <cstdint>

#include "console/console.h"

// Edits `text` in the cells `column`..`rightEdge` of `row`. With `highlight` nonzero the
// text is a default shown highlighted that a printable first key replaces. Ends with Enter,
// Esc, `exitKey`, or when the cursor leaves the field; `text` then holds the field without
// trailing blanks and `key` the KeyCode of the last key. `insertMode` is the run's one
// insert/overwrite flag, changed only by Ins.
//
// With a `capacity` beyond the field's width the field is a window onto a text of that
// many cells (or of the text's length, when longer), which scrolls to keep the cursor in
// view; nothing of the text is cut then.
// The cursor leaves such a field only on the left: at its last cell a key that would move
// it further rings the bell and the cursor stays there.
void EditField(Console& console, bool& insertMode, std::int16_t highlight, Bytes& text, std::int16_t row,
               std::int16_t column, std::int16_t rightEdge, std::int16_t& key, std::int16_t exitKey,
               std::size_t capacity = 0);
