#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/runstop.h"
#include "io/files.h"
#include "io/streams.h"
#include "support/temp_files.h"

namespace fs = std::filesystem;

namespace {

// Sets one environment variable for the life of the object.
struct EnvSetting {
  std::string name;
  std::optional<std::string> old;
  EnvSetting(const char* variable, const char* value) : name(variable) {
    if (const char* v = std::getenv(variable)) old = v;
    setenv(variable, value, 1);
  }
  ~EnvSetting() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

TEST(ResolvePath, FindsNamesWithoutRegardToCase) {
  TempDir dir;
  fs::create_directory(dir / "Sub");
  dir.File("Sub/letter.txt", "x");
  dir.File("Sub/A.TXT", "1");
  dir.File("Sub/a.txt", "2");
  dir.File("Sub/a.Txt", "3");
  struct {
    std::string name, path;
  } cases[] = {
      {"SUB/LETTER.TXT", "Sub/letter.txt"},
      {"sub/Letter.Txt", "Sub/letter.txt"},
      {"Sub/a.txt", "Sub/a.txt"},          // an exact match first
      {"SUB/a.TXT", "Sub/A.TXT"},          // otherwise the first in byte order
      {"SUB/LETTER.HW", "Sub/LETTER.HW"},  // a new file keeps its name as given
      {"SUB/./../sub/letter.txt", "Sub/./../Sub/letter.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePath(dir / c.name), dir / c.path);
  }
}

TEST(ResolvePath, RefusesBadNamesAndMissingDirectories) {
  TempDir dir;
  dir.File("plain", "x");
  struct {
    std::string name, stop;
  } cases[] = {
      {"", "Bad file name or number"},
      {dir / "A*.TXT", "Bad file name"},
      {dir / "A?.TXT", "Bad file name"},
      {dir / "NOWHERE/A.TXT", "Path not found"},
      {dir / "PLAIN/A.TXT", "Path not found"},
      {dir / std::string(300, 'n'), "Bad file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StopOf([&] { ResolvePath(c.name); }), c.stop);
  }
}

TEST(ResolvePath, TranslatesCodePageNamesOnUtf8Locales) {
  TempDir dir;
  dir.File("caf\xc3\xa9.txt", "x");  // UTF-8 e-acute
  {
    EnvSetting locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(ResolvePath(dir / "CAF\x82.TXT"), dir / "caf\xc3\xa9.txt");
  }
  {
    EnvSetting locale("LC_ALL", "C");
    EXPECT_EQ(ResolvePath(dir / "CAF\x82.TXT"), dir / "CAF\x82.TXT");
  }
}

// A name is looked up as written, then as shown, then without regard to case; a new file
// takes the shown spelling (directories found as for an existing file).
TEST(ResolvePath, NamesAsWrittenFirst) {
  EnvSetting locale("LC_ALL", "C.UTF-8");
  TempDir dir;
  dir.File("letter.txt", "lower");
  dir.File("LETTER.TXT", "upper");
  dir.File("only.txt", "x");
  dir.File("raw\xe9.txt", "not UTF-8");
  dir.File("\xe6\x97\xa5\xe6\x9c\xac.txt", "outside the code page");
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "SUB");
  fs::create_directory(dir / "Docs");
  struct {
    const char* what;
    FileName name;
    std::string path;
  } cases[] = {
      {"given in lower case", GivenName("letter.txt"), "letter.txt"},
      {"given in capitals", GivenName("LETTER.TXT"), "LETTER.TXT"},
      {"given in mixed case: as shown", GivenName("Letter.Txt"), "LETTER.TXT"},
      {"typed in lower case", TypedName("letter.txt"), "letter.txt"},
      {"typed in mixed case, only one spelling", TypedName("Only.TXT"), "only.txt"},
      {"a byte that is not UTF-8", GivenName("raw\xe9.txt"), "raw\xe9.txt"},
      {"outside code page 437", GivenName("\xe6\x97\xa5\xe6\x9c\xac.txt"),
       "\xe6\x97\xa5\xe6\x9c\xac.txt"},
      {"typed code page 437 letter", TypedName("CAF\x82.TXT"), "CAF\xc3\xa9.TXT"},
      {"a new file takes the shown spelling", GivenName("new.hw"), "NEW.HW"},
      {"in the directory as written", GivenName("sub/new.hw"), "sub/NEW.HW"},
      {"in the directory as shown", GivenName("Sub/new.hw"), "SUB/NEW.HW"},
      {"in the directory found without regard to case", GivenName("DOCS/new.hw"), "Docs/NEW.HW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileName name = c.name;
    name.written = dir / name.written;
    name.shown = dir / name.shown;
    EXPECT_EQ(ResolvePath(name), dir / c.path);
  }
  // A wildcard that the user wrote is refused; a character the screen shows as '?' is not.
  EXPECT_EQ(StopOf([&] { ResolvePath(GivenName(dir / "what?.txt")); }), "Bad file name");
  EXPECT_EQ(StopOf([&] { ResolvePath(GivenName("")); }), "Bad file name or number");
}

TEST(FileHasData, OnlyLooks) {
  TempDir dir;
  dir.File("empty", "");
  dir.File("full", "\x1a");
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(FileHasData(dir / "MISSING"));
  EXPECT_FALSE(fs::exists(dir / "MISSING"));
  EXPECT_FALSE(FileHasData(dir / "EMPTY"));
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_TRUE(FileHasData(dir / "FULL"));
  EXPECT_FALSE(FileHasData("/dev/null"));
  EXPECT_EQ(StopOf([&] { FileHasData(dir / "folder"); }), "Path/File access error");
  EXPECT_EQ(StopOf([&] { FileHasData(dir / "NO/FILE"); }), "Path not found");
}

TEST(OpenReader, FailuresAndNoFileCreated) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_EQ(StopOf([&] { OpenReader(dir / "folder"); }), "Path/File access error");
  EXPECT_EQ(StopOf([&] { OpenReader(dir / "GONE.TXT"); }), "File not found");
  EXPECT_EQ(StopOf([&] { OpenReader(dir / "NO/GONE.TXT"); }), "Path not found");
  EXPECT_EQ(StopOf([&] { OpenReader(""); }), "Bad file name or number");
  EXPECT_FALSE(fs::exists(dir / "GONE.TXT"));

  dir.File("letter.txt", "hello\r\n");
  LineReader reader = OpenReader(dir / "LETTER.TXT");
  EXPECT_EQ(ReadLine(reader), "hello");
}

TEST(CreateWriter, RefusesTheOpenInputWhateverPathNamesIt) {
  TempDir dir;
  const std::string input = dir.File("in.txt", "keep me\r\n");
  fs::create_directory(dir / "sub");
  fs::create_hard_link(input, dir / "hard.txt");
  fs::create_symlink(input, dir / "soft.txt");
  LineReader reader = OpenReader(input);
  for (const std::string& name :
       {dir / "IN.TXT", dir / "hard.txt", dir / "SOFT.TXT", dir / "sub/../in.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StopOf([&] { CreateWriter(name, &reader); }), "File already open");
    EXPECT_EQ(Contents(input), "keep me\r\n");
  }
  // Without the input open it is just another file.
  CloseReader(reader);
  LineWriter writer = CreateWriter(dir / "hard.txt", &reader);
  CloseWriter(writer);
  EXPECT_EQ(Contents(input), "");
}

TEST(CreateWriter, CreatesUnderTheNameAsGivenAndEmptiesOldFiles) {
  TempDir dir;
  dir.File("old.hw", "old content");
  {
    LineWriter writer = CreateWriter(dir / "OLD.HW");
    WriteLine(writer, "new");
    CloseWriter(writer);
  }
  EXPECT_EQ(Contents(dir / "old.hw"), "new\r\n");
  EXPECT_FALSE(fs::exists(dir / "OLD.HW"));
  {
    LineWriter writer = CreateWriter(dir / "NEW.HW");
    CloseWriter(writer);
  }
  EXPECT_TRUE(fs::exists(dir / "NEW.HW"));
  EXPECT_EQ(fs::file_size(dir / "NEW.HW"), 0u);
  {
    LineWriter writer = CreateWriter("/dev/null");
    WriteLine(writer, "gone");
    CloseWriter(writer);
  }
  fs::create_directory(dir / "folder");
  EXPECT_EQ(StopOf([&] { CreateWriter(dir / "folder"); }), "Path/File access error");
  EXPECT_EQ(StopOf([&] { CreateWriter(dir / "NO/NEW.HW"); }), "Path not found");
  EXPECT_EQ(StopOf([&] { CreateWriter(dir / "NEW?.HW"); }), "Bad file name");
}

TEST(FileError, MessageForEachCause) {
  struct {
    int errnoValue;
    std::string stop;
  } cases[] = {
      {ENOENT, "File not found"},       {ENOTDIR, "Path not found"},
      {EACCES, "Path/File access error"}, {EPERM, "Path/File access error"},
      {EISDIR, "Path/File access error"}, {EROFS, "Path/File access error"},
      {ETXTBSY, "Permission denied"},   {EBUSY, "Permission denied"},
      {EMFILE, "Too many files"},       {ENFILE, "Too many files"},
      {ENOSPC, "Too many files"},       {EDQUOT, "Too many files"},
      {EFBIG, "Disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(StopOf([&] { FileError(c.errnoValue); }), c.stop);
  }
}

}  // namespace
