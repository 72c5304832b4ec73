#include "io/openfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/files.h"

namespace {

// A descriptor taken over where it stands (standard input read in part before): its place
// 0 is there, for reads, seeks, reads at places and its size.
TEST(OpenFile, PlacesCountFromWhereTheDescriptorStood) {
  TempDir dir;
  const std::string path = dir.File("in", "skipped|abcdef");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
  const auto file = FileOfDescriptor(fd);
  char bytes[8] = {};
  EXPECT_EQ(file->Read(bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  ASSERT_TRUE(file->Seek(1));
  EXPECT_EQ(file->Read(bytes, 8), 5);
  EXPECT_EQ(std::string(bytes, 5), "bcdef");
  EXPECT_EQ(file->ReadAt(4, bytes, 8), 2);
  EXPECT_EQ(std::string(bytes, 2), "ef");
  FileStatus status;
  ASSERT_TRUE(file->Status(status));
  EXPECT_TRUE(status.regular);
  EXPECT_EQ(status.size, 6u);
}

}  // namespace
