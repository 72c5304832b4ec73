#include "io/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "io/streams.h"
#include "support/files.h"
#include "support/process.h"
#include "support/stop.h"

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
      {"", "Bad file name or number"},         {dir / "A*.TXT", "Bad file name"},
      {dir / "A?.TXT", "Bad file name"},       {dir / "NOWHERE/A.TXT", "Path not found"},
      {dir / "PLAIN/A.TXT", "Path not found"}, {dir / std::string(300, 'n'), "Bad file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StopOf([&] { ResolvePath(c.name); }).message, c.stop);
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
      {"outside code page 437", GivenName("\xe6\x97\xa5\xe6\x9c\xac.txt"), "\xe6\x97\xa5\xe6\x9c\xac.txt"},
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
  EXPECT_EQ(StopOf([&] { ResolvePath(GivenName(dir / "what?.txt")); }).message, "Bad file name");
  EXPECT_EQ(StopOf([&] { ResolvePath(GivenName("")); }).message, "Bad file name or number");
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
  EXPECT_EQ(StopOf([&] { FileHasData(dir / "folder"); }).message, "Path/File access error");
  EXPECT_EQ(StopOf([&] { FileHasData(dir / "NO/FILE"); }).message, "Path not found");
}

// A block device's size is not in its status: it counts as holding data.
TEST(FileHasData, BlockDeviceHoldsData) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    if (!entry.is_block_file(ec)) continue;
    EXPECT_TRUE(FileHasData(entry.path().string())) << entry.path();
    return;
  }
  GTEST_SKIP() << "no block device in /dev";
}

TEST(OpenReader, FailuresAndNoFileCreated) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_EQ(StopOf([&] { OpenReader(dir / "folder"); }).message, "Path/File access error");
  EXPECT_EQ(StopOf([&] { OpenReader(dir / "GONE.TXT"); }).message, "File not found");
  EXPECT_EQ(StopOf([&] { OpenReader(dir / "NO/GONE.TXT"); }).message, "Path not found");
  EXPECT_EQ(StopOf([&] { OpenReader(""); }).message, "Bad file name or number");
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
  for (const std::string& name : {dir / "IN.TXT", dir / "hard.txt", dir / "SOFT.TXT", dir / "sub/../in.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StopOf([&] { CreateWriter(name, &reader); }).message, "File already open");
    EXPECT_EQ(ReadFile(input), "keep me\r\n");
  }
  // Without the input open it is just another file: the name gets a new, empty file, and
  // the other name of the old one keeps its content.
  CloseReader(reader);
  LineWriter writer = CreateWriter(dir / "hard.txt", &reader);
  CloseWriter(writer);
  EXPECT_EQ(ReadFile(dir / "hard.txt"), "");
  EXPECT_EQ(ReadFile(input), "keep me\r\n");
}

TEST(CreateWriter, CreatesUnderTheNameAsGivenAndEmptiesOldFiles) {
  TempDir dir;
  dir.File("old.hw", "old content");
  {
    LineWriter writer = CreateWriter(dir / "OLD.HW");
    WriteLine(writer, "new");
    CloseWriter(writer);
  }
  EXPECT_EQ(ReadFile(dir / "old.hw"), "new\r\n");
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
  EXPECT_EQ(StopOf([&] { CreateWriter(dir / "folder"); }).message, "Path/File access error");
  EXPECT_EQ(StopOf([&] { CreateWriter(dir / "NO/NEW.HW"); }).message, "Path not found");
  EXPECT_EQ(StopOf([&] { CreateWriter(dir / "NEW?.HW"); }).message, "Bad file name");
}

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The one new file in `directory` that the output `name` is written to ("" when there is
// none).
std::string Temporary(const std::string& directory, const std::string& name) {
  std::string found;
  for (const std::string& entry : Names(directory)) {
    if (entry.rfind("." + name + ".scrivlet-", 0) == 0) {
      EXPECT_EQ(found, "") << "two new files";
      EXPECT_EQ(entry.size(), name.size() + 17) << entry;
      found = entry;
    }
  }
  return found;
}

// A regular output is written as a new file beside it, renamed over the name at the close:
// until then the old file keeps its content.
TEST(CreateWriter, WritesANewFileAndRenamesItAtTheClose) {
  TempDir dir;
  const std::string path = dir.File("out.hw", "old content\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(chown(path.c_str(), geteuid() == 0 ? 65534 : geteuid(), getegid()), 0);
  struct stat old {};
  ASSERT_EQ(stat(path.c_str(), &old), 0);
  LineWriter writer = CreateWriter(dir / "OUT.HW");
  WriteLine(writer, Bytes(kStreamBlock, 'n'));  // past the buffer: written to the new file
  const std::string temporary = Temporary(dir.path, "out.hw");
  ASSERT_NE(temporary, "");
  EXPECT_EQ(ReadFile(path), "old content\r\n");
  EXPECT_GE(fs::file_size(dir / temporary), kStreamBlock);
  CloseWriter(writer);
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"out.hw"});
  EXPECT_EQ(ReadFile(path), Bytes(kStreamBlock, 'n') + "\r\n");
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
  EXPECT_NE(now.st_ino, old.st_ino);

  // A new file: named at the close, with the mode any new file gets.
  const mode_t mask = umask(027);
  {
    LineWriter fresh = CreateWriter(dir / "NEW.HW");
    WriteLine(fresh, "new");
    EXPECT_FALSE(fs::exists(dir / "NEW.HW"));
    CloseWriter(fresh);
  }
  umask(mask);
  EXPECT_EQ(ReadFile(dir / "NEW.HW"), "new\r\n");
  EXPECT_EQ(fs::status(dir / "NEW.HW").permissions(), fs::perms(0640));
}

// A symbolic link is written through: its target is replaced, the link stays.
TEST(CreateWriter, WritesThroughSymbolicLinks) {
  TempDir dir;
  fs::create_directory(dir / "real");
  dir.File("real/target.txt", "old\r\n");
  fs::create_symlink("real/target.txt", dir / "link.txt");
  fs::create_symlink("link.txt", dir / "chain.txt");
  fs::create_symlink("real/missing.txt", dir / "dangling.txt");
  for (const char* name : {"link.txt", "chain.txt"}) {
    SCOPED_TRACE(name);
    LineWriter writer = CreateWriter(dir / name);
    WriteLine(writer, name);
    EXPECT_NE(Temporary(dir / "real", "target.txt"), "");
    EXPECT_EQ(Names(dir / "real").size(), 2u);
    CloseWriter(writer);
    EXPECT_EQ(ReadFile(dir / "real/target.txt"), std::string(name) + "\r\n");
  }
  {
    LineWriter writer = CreateWriter(dir / "dangling.txt");
    CloseWriter(writer);
  }
  EXPECT_TRUE(fs::exists(dir / "real/missing.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "chain.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
  EXPECT_EQ(Names(dir / "real"), (std::vector<std::string>{"missing.txt", "target.txt"}));
}

// What is not a regular file is written directly, as before: a FIFO here.
// A FIFO, and a pipe named through /proc/self/fd (as /dev/stdout names one), are written
// as they are.
TEST(CreateWriter, WritesAFifoOrAPipeDirectly) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  int fifo[2] = {open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK), -1};
  ASSERT_GE(fifo[0], 0);
  int piped[2] = {-1, -1};
  ASSERT_EQ(pipe(piped), 0);
  const struct {
    std::string path;
    int reader;
  } cases[] = {{dir / "pipe", fifo[0]}, {"/proc/self/fd/" + std::to_string(piped[1]), piped[0]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    {
      LineWriter writer = CreateWriter(c.path);
      EXPECT_EQ(writer.temporary, "");
      WriteLine(writer, "through");
      CloseWriter(writer);
    }
    char bytes[16] = {};
    EXPECT_EQ(read(c.reader, bytes, sizeof bytes), 9);
    EXPECT_EQ(std::string(bytes, 9), "through\r\n");
  }
  for (const int fd : {fifo[0], piped[0], piped[1]}) close(fd);
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"pipe"});
}

// Ends that are not whole: the new file goes, the old one keeps its content.
TEST(CreateWriter, AFailedOutputLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.File("out.hw", "old\r\n");
  {
    LineWriter writer = CreateWriter(path);  // dropped without a close
    WriteLine(writer, "lost");
  }
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"out.hw"});
  EXPECT_EQ(ReadFile(path), "old\r\n");
  {
    LineWriter writer = CreateWriter(path);
    WriteLine(writer, "half");
    writer.failed = true;  // as a write that the file did not take leaves it
    EXPECT_EQ(StopOf([&] { CloseWriter(writer); }).message, "Disk full");
    EXPECT_EQ(writer.fd, -1);
  }
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"out.hw"});
  EXPECT_EQ(ReadFile(path), "old\r\n");
  {
    // A rename that fails: the name became a directory with something in it.
    LineWriter writer = CreateWriter(dir / "gone.hw");
    fs::create_directory(dir / "gone.hw");
    dir.File("gone.hw/inside", "");
    EXPECT_EQ(StopOf([&] { CloseWriter(writer); }).message, "Path/File access error");
    EXPECT_EQ(writer.fd, -1);
  }
  EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"gone.hw", "out.hw"}));
  {
    // A rename into a directory that is gone: "Path not found", and the stop names the
    // output, as every failure of the writer does.
    fs::create_directory(dir / "sub");
    LineWriter writer = CreateWriter(dir / "sub/out.hw");
    WriteLine(writer, "new");
    fs::remove_all(dir / "sub");
    try {
      CloseWriter(writer);
      ADD_FAILURE() << "the rename into a removed directory succeeded";
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.message, "Path not found");
      EXPECT_EQ(stop.detail, dir / "sub/out.hw");
      EXPECT_EQ(stop.reason, std::strerror(ENOENT));
      EXPECT_EQ(stop.note, "");  // nothing is left: the new file went with its directory
    }
  }
}

// The extended attributes of a replaced file are kept, its ACL among them; and the new
// file does not keep one the old file lacks (here the directory's default ACL).
TEST(CreateWriter, KeepsExtendedAttributesAndAcls) {
  TempDir dir;
  const std::string path = dir.File("out.hw", "old\r\n");
  if (setxattr(path.c_str(), "user.tag", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the file system takes no user attributes: " << std::strerror(errno);
  }
  // An ACL as the system stores it: version 2, then tag, permissions and id of each entry.
  const auto acl = [](std::vector<std::array<std::uint32_t, 3>> entries) {
    std::string bytes(4 + 8 * entries.size(), '\0');
    const std::uint32_t version = 2;
    std::memcpy(bytes.data(), &version, 4);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::uint16_t tagAndPerm[2] = {static_cast<std::uint16_t>(entries[k][0]),
                                           static_cast<std::uint16_t>(entries[k][1])};
      std::memcpy(bytes.data() + 4 + 8 * k, tagAndPerm, 4);
      std::memcpy(bytes.data() + 8 + 8 * k, &entries[k][2], 4);
    }
    return bytes;
  };
  constexpr std::uint32_t kAny = 0xFFFFFFFF;
  // Owner rw, user 65534 r, group r, mask r, others nothing.
  const std::string access =
      acl({{0x01, 6, kAny}, {0x02, 4, 65534}, {0x04, 4, kAny}, {0x10, 4, kAny}, {0x20, 0, kAny}});
  const bool acls = setxattr(path.c_str(), "system.posix_acl_access", access.data(), access.size(), 0) == 0;
  const auto attribute = [](const std::string& file, const char* name) {
    std::string value(256, '\0');
    const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return size < 0 ? std::string("<none>") : value;
  };
  const std::string aclBefore = attribute(path, "system.posix_acl_access");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    LineWriter writer = CreateWriter(path);
    ASSERT_NE(writer.temporary, "");
    WriteLine(writer, "new");
    CloseWriter(writer);
  }
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_EQ(attribute(path, "user.tag"), "kept");
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  if (!acls) GTEST_SKIP() << "the file system takes no ACLs: " << std::strerror(errno);
  EXPECT_EQ(attribute(path, "system.posix_acl_access"), aclBefore);

  // Under a directory with a default ACL a new file gets an ACL of its own: the old file
  // had none, so the output has none.
  fs::create_directory(dir / "sub");
  const std::string inherited =
      acl({{0x01, 6, kAny}, {0x02, 6, 65534}, {0x04, 4, kAny}, {0x10, 6, kAny}, {0x20, 4, kAny}});
  ASSERT_EQ(setxattr((dir / "sub").c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
  const std::string plain = dir.File("sub/out.hw", "old\r\n");
  ASSERT_EQ(removexattr(plain.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(chmod(plain.c_str(), 0604), 0);
  {
    LineWriter writer = CreateWriter(plain);
    WriteLine(writer, "new");
    CloseWriter(writer);
  }
  EXPECT_EQ(ReadFile(plain), "new\r\n");
  EXPECT_EQ(attribute(plain, "system.posix_acl_access"), "<none>");
  EXPECT_EQ(fs::status(plain).permissions(), fs::perms(0604));
}

// A long name: the new file's name is shortened to fit in the directory.
TEST(CreateWriter, NewFileNameOfALongName) {
  EXPECT_EQ(TemporaryName("dir/a.txt", "Ab3xYz"), "dir/.a.txt.scrivlet-Ab3xYz");
  EXPECT_EQ(TemporaryName("a", "Ab3xYz"), ".a.scrivlet-Ab3xYz");
  EXPECT_EQ(TemporaryName("/d/" + std::string(255, 'n'), "Ab3xYz"),
            "/d/." + std::string(238, 'n') + ".scrivlet-Ab3xYz");
  TempDir dir;
  const std::string name(255, 'L');
  dir.File(name, "old");
  LineWriter writer = CreateWriter(dir / name);
  WriteLine(writer, "new");
  CloseWriter(writer);
  EXPECT_EQ(ReadFile(dir / name), "new\r\n");
}

// A file mounted over a name cannot be renamed over: it is written in place.
TEST(CreateWriter, WritesAMountedFileInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  TempDir dir;
  const std::string source = dir.File("source.hw", "old\r\n");
  const std::string mounted = dir.File("mounted.hw", "");
  if (mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts do not work here: " << std::strerror(errno);
  }
  std::string stop;
  {
    LineWriter writer = CreateWriter(mounted);
    EXPECT_EQ(writer.temporary, "");
    WriteLine(writer, "new");
    stop = StopOf([&] { CloseWriter(writer); }).message;
  }
  umount2(mounted.c_str(), MNT_DETACH);
  EXPECT_EQ(stop, "");
  EXPECT_EQ(ReadFile(source), "new\r\n");
}

// Where the new file cannot be made or cannot keep the owner, an existing file that may be
// written is written in place, as before (checked as an unprivileged user).
TEST(CreateWriter, WritesInPlaceWhereItCannotReplace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  fs::create_directory(dir / "locked");
  const std::string locked = dir.File("locked/theirs.hw", "old\r\n");
  const std::string foreign = dir.File("foreign.hw", "old\r\n");
  ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
  ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);  // root's, but anyone may write it
  struct stat before[2]{};
  ASSERT_EQ(stat(locked.c_str(), &before[0]), 0);
  ASSERT_EQ(stat(foreign.c_str(), &before[1]), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!BecomeNobody()) _exit(3);
    for (const std::string& path : {locked, foreign}) {
      try {
        LineWriter writer = CreateWriter(path);
        if (!writer.temporary.empty()) _exit(4);
        WriteLine(writer, "new");
        CloseWriter(writer);
      } catch (const RunStop&) {
        _exit(5);
      }
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become an unprivileged user";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string paths[] = {locked, foreign};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(paths[k]);
    EXPECT_EQ(ReadFile(paths[k]), "new\r\n");
    struct stat after {};
    ASSERT_EQ(stat(paths[k].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before[k].st_ino);
    EXPECT_EQ(after.st_uid, before[k].st_uid);
  }
  chmod((dir / "locked").c_str(), 0755);
}

TEST(FileError, MessageForEachCause) {
  struct {
    int errnoValue;
    std::string stop;
  } cases[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Path not found"},
      {EACCES, "Path/File access error"},
      {EPERM, "Path/File access error"},
      {EISDIR, "Path/File access error"},
      {EROFS, "Path/File access error"},
      {ETXTBSY, "Permission denied"},
      {EBUSY, "Permission denied"},
      {EMFILE, "Too many files"},
      {ENFILE, "Too many files"},
      {ENOSPC, "Too many files"},
      {EDQUOT, "Too many files"},
      {EFBIG, "Disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(StopOf([&] { FileError(c.errnoValue); }).message, c.stop);
  }
}

}  // namespace

// A file of no name is made in $TMPDIR, or in /tmp when that is unset or no directory:
// nothing of it shows in the directory, and what is written to it reads back.
TEST(UnnamedFile, MadeInTmpdirOrTmpWithoutAName) {
  TempDir dir;
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  for (const std::string& tmpdir : {dir.path, dir / "missing", std::string()}) {
    SCOPED_TRACE(tmpdir);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    UnnamedFile file;
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.directory, tmpdir == dir.path ? dir.path : "/tmp");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    ASSERT_EQ(::pwrite(file.fd, "abc", 3, 0), 3);
    char back[4] = {};
    ASSERT_EQ(::pread(file.fd, back, 3, 0), 3);
    EXPECT_STREQ(back, "abc");
    EXPECT_NE(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  if (before != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

namespace {

// The exact variants take a path as it stands: no other spelling of it is looked for, and
// its bytes need no translation; the input is still refused as the output.
TEST(ExactPaths, OpenAndCreateTheNameAsItStands) {
  TempDir dir;
  dir.File("LETTER.TXT", "upper\r\n");
  dir.File("wild*?.txt", "wild\r\n");
  EXPECT_EQ(StopOf([&] { OpenReaderAt(dir / "letter.txt", "letter.txt"); }).message, "File not found");
  LineReader wild = OpenReaderAt(dir / "wild*?.txt", "wild*?.txt");
  EXPECT_EQ(ReadLine(wild), "wild");

  dir.File("OUT.HW", "keep");
  LineWriter writer = CreateWriterAt(dir / "out.hw", "out.hw", &wild);
  WriteLine(writer, "new");
  CloseWriter(writer);
  EXPECT_EQ(ReadFile(dir / "out.hw"), "new\r\n");
  EXPECT_EQ(ReadFile(dir / "OUT.HW"), "keep");
  EXPECT_EQ(StopOf([&] { CreateWriterAt(dir / "wild*?.txt", "wild*?.txt", &wild); }).message, "File already open");
  EXPECT_EQ(ReadFile(dir / "wild*?.txt"), "wild\r\n");
}

// A writer given an open file (standard output redirected with >> or after other output)
// goes on from where the file stands: never written at places, which count from 0, and
// never cut back.
TEST(WriterOn, WritesAnOpenFileInOrderFromWhereItStands) {
  TempDir dir;
  const std::string path = dir.File("out.txt", "before\r\n");
  for (const int flags : {O_WRONLY | O_APPEND, O_WRONLY}) {
    SCOPED_TRACE(flags);
    const int fd = ::open(path.c_str(), flags);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 0, SEEK_END);
    {
      LineWriter writer = WriterOn(fd, "standard output");
      std::uint64_t base = 0;
      EXPECT_FALSE(BeginWritingAt(writer, base));
      WriteLine(writer, "one");
      EXPECT_FALSE(CutWriterBack(writer, 0));
      CloseWriter(writer);
    }
    // The descriptor given stays open.
    EXPECT_EQ(::write(fd, "x\r\n", 3), 3);
    ::close(fd);
  }
  EXPECT_EQ(ReadFile(path), "before\r\none\r\nx\r\none\r\nx\r\n");
}

// A reader given an open descriptor reads it as a stream from where it stands: a pipe here.
TEST(ReaderOn, ReadsAPipeFromWhereItStands) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "a\r\nb", 4), 4);
  ::close(ends[1]);
  {
    LineReader reader = ReaderOn(ends[0], "standard input");
    EXPECT_EQ(ReadLine(reader), "a");
    EXPECT_EQ(ReadLine(reader), "b");
    EXPECT_TRUE(AtEnd(reader));
  }
  EXPECT_NE(::fcntl(ends[0], F_GETFD), -1);  // still open
  ::close(ends[0]);
}

// A pipe the line loop reads or writes holds 1 MiB where the system allows that much, so
// that a chunk goes through in one read or write; a larger pipe is left as it is.
TEST(ReaderOn, WidensAPipeItReadsOrWrites) {
  std::ifstream limit("/proc/sys/fs/pipe-max-size");
  long most = 0;
  if (!(limit >> most) || most < (1 << 20)) GTEST_SKIP() << "pipes may not hold 1 MiB here";
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read" : "written");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    if (reading) {
      LineReader reader = ReaderOn(ends[0], "standard input");
    } else {
      LineWriter writer = WriterOn(ends[1], "standard output");
    }
    EXPECT_EQ(::fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
    if (::fcntl(ends[0], F_SETPIPE_SZ, 2 << 20) >= 0) {  // where the system allows more
      LineReader reader = ReaderOn(ends[0], "standard input");
      EXPECT_EQ(::fcntl(ends[0], F_GETPIPE_SZ), 2 << 20);
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace
