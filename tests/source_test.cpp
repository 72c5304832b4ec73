#include "io/source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "support/fake_file.h"
#include "support/stop.h"

namespace {

// Reads the source on until `want` bytes are there or it ends.
void ReadUpTo(InputSource& source, std::vector<unsigned char>& bytes, std::size_t& length, std::size_t want,
              std::size_t& returns) {
  if (bytes.size() < want) bytes.resize(want);
  while (length < want && !source.ended) ReadSource(source, bytes, length, want, returns, [] {});
}

std::string Text(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t length) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The message of the stop kept in `failure`, "" when there is none.
std::string MessageOf(const std::exception_ptr& failure) {
  return StopOf([&] {
           if (failure) std::rethrow_exception(failure);
         })
      .message;
}

// The bytes held by the reader come first, then the file's, up to a Ctrl-Z; the CRs among
// them are counted. From a file or a pipe, in reads of a few bytes or many.
TEST(InputSource, ReadsOnAfterTheReadersBytesUpToACtrlZ) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"ab\rcd\x1a"
       "ef\r",
       "ab\rcd"},
      {"\x1a", ""},
      {std::string(5000, 'x') + "\r\r" + std::string(3000, 'y'),
       std::string(5000, 'x') + "\r\r" + std::string(3000, 'y')},
  };
  for (const auto& c : cases) {
    for (const bool regular : {true, false}) {
      for (const std::size_t most : {std::size_t{3}, std::size_t{1000}}) {
        for (const bool held : {false, true}) {
          SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 12)) + (regular ? "" : ", a pipe") + ", " +
                       std::to_string(most) + " bytes a read" + (held ? ", held" : ""));
          auto [file, fake] = MakeFakeFile(c.text, regular);
          fake->mostPerRead = most;
          LineReader reader = ReaderOn(std::move(file));
          if (held) AtEnd(reader);  // the reader holds its first read's bytes
          InputSource source;
          std::vector<unsigned char> bytes;
          EXPECT_EQ(StartSource(source, reader, bytes), 0u);
          std::size_t length = bytes.size(),
                      returns = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
          ReadUpTo(source, bytes, length, c.text.size() + 10, returns);
          EXPECT_TRUE(source.ended);
          EXPECT_FALSE(source.failure);
          EXPECT_EQ(Text(bytes, 0, length), c.bytes);
          EXPECT_EQ(returns, static_cast<std::size_t>(std::count(c.bytes.begin(), c.bytes.end(), '\r')));
        }
      }
    }
  }
}

// A stretch read twice: the second reading gives its bytes again, from the file or, from a
// pipe, from the spool and then the pipe on; a file changed meanwhile (a byte of the
// stretch overwritten, or cut short inside it) is told by the end of the second reading,
// and a read that failed the first time fails again at the same byte.
TEST(InputSource, AStretchReadTwiceGivesItsBytesAgainOrTellsTheChange) {
  const std::string stretch = std::string(3000, 's') + "t";
  const std::string text = stretch + "\r\nafter\r\n";
  struct Case {
    const char* what;
    bool regular;
    std::function<void(FakeFile&)> change;  // once the first reading reached the stretch's end
    std::uint64_t failAt;
    bool same;
    std::string stop;
  };
  const Case cases[] = {
      {"unchanged", true, nullptr, UINT64_MAX, true, ""},
      {"a pipe", false, nullptr, UINT64_MAX, true, ""},
      {"a byte overwritten", true, [](FakeFile& f) { f.bytes[1234] = 'q'; }, UINT64_MAX, false, kInputChanged},
      {"cut short", true, [](FakeFile& f) { f.bytes.resize(2000); }, UINT64_MAX, false, kInputChanged},
      {"a pipe that fails", false, nullptr, 2500, true, "Path/File access error"},
  };
  for (const Case& c : cases) {
    for (const std::size_t most : {std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(most) + " bytes a read");
      auto [file, fake] = MakeFakeFile(text, c.regular);
      fake->mostPerRead = most;
      fake->failAt = c.failAt;
      fake->changeAt = stretch.size();
      fake->change = c.change;
      LineReader reader = ReaderOn(std::move(file));
      InputSource source;
      std::vector<unsigned char> bytes;
      StartSource(source, reader, bytes);
      std::size_t length = 0, returns = 0;
      ReadUpTo(source, bytes, length, 10, returns);
      ASSERT_EQ(BeginFirstReading(source, 0, LineState::kBetween, bytes.data(), length, 0), Kept::kKept);
      ReadUpTo(source, bytes, length, stretch.size(), returns);
      const std::size_t first = std::min(length, stretch.size());
      AddToReading(source, bytes.data(), first);
      EXPECT_EQ(MessageOf(source.failure), c.failAt == UINT64_MAX ? "" : c.stop) << "the first reading";
      BeginSecondReading(source, first);

      std::vector<unsigned char> again;
      std::size_t length2 = 0;
      ReadUpTo(source, again, length2, text.size() + 10, returns);
      const bool found = length2 >= first;
      AddToReading(source, again.data(), std::min(length2, first));
      if (c.failAt == UINT64_MAX) {
        EXPECT_EQ(EndSecondReading(source, std::min<std::uint64_t>(length2, first), found), c.same);
        if (c.same) {
          EXPECT_EQ(Text(again, 0, length2), text);
        }
      } else {
        EXPECT_EQ(Text(again, 0, length2), text.substr(0, c.failAt)) << "the bytes before the failure, again";
      }
      EXPECT_EQ(MessageOf(source.failure), c.stop);
    }
  }
}

}  // namespace
