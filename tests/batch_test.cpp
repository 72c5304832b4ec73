#include "driver/batch.h"

#include <gtest/gtest.h>

namespace {

// The last path component's extension, from its last dot (a leading dot does not count),
// becomes hw in the case of the name.
TEST(BatchOutputName, ReplacesTheLastComponentsExtension) {
  struct Case {
    const char* name;
    const char* output;
  };
  const Case cases[] = {
      {"letter.txt", "letter.hw"},   {"LETTER.TXT", "LETTER.HW"},   {"Letter.Txt", "Letter.hw"},
      {"README", "README.HW"},       {"notes", "notes.hw"},         {"old.note.txt", "old.note.hw"},
      {"note.", "note.hw"},          {".profile", ".profile.hw"},   {"dir.d/notes", "dir.d/notes.hw"},
      {"../text.doc", "../text.hw"}, {"a/B.C/D.TXT", "a/B.C/D.HW"}, {"2024.txt", "2024.hw"},
      {"2024", "2024.hw"},           {"/tmp/x.y.z", "/tmp/x.y.hw"}, {"dir/.hidden", "dir/.hidden.hw"},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchOutputName(c.name), c.output) << c.name;
}

}  // namespace
