#include "console/keydecoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

KeyString Ext(int scanCode) { return KeyString{'\0', static_cast<char>(scanCode)}; }

// Decodes all `feeds` in order, then lets the short wait run out.
std::vector<KeyString> Decode(const std::vector<Bytes>& feeds, bool utf8 = true) {
  KeyDecoder decoder;
  decoder.utf8 = utf8;
  std::deque<KeyString> keys;
  for (const Bytes& feed : feeds) FeedKeyBytes(decoder, feed, keys);
  KeyTimeout(decoder, keys);
  EXPECT_FALSE(AwaitsKeyTimeout(decoder));
  return {keys.begin(), keys.end()};
}

struct Case {
  const char* family;
  Bytes bytes;
  std::vector<KeyString> keys;
};

TEST(KeyDecoder, SequencesOfEachTerminalFamily) {
  const std::vector<Case> cases = {
      // xterm, normal and application cursor mode
      {"xterm", "\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
      {"xterm", "\x1bOA\x1bOB\x1bOC\x1bOD", {Ext(72), Ext(80), Ext(77), Ext(75)}},
      {"xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {Ext(71), Ext(79), Ext(71), Ext(79)}},
      {"xterm", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {Ext(115), Ext(116), Ext(119), Ext(117)}},
      {"xterm", "\x1b[1;2D\x1b[1;3D\x1b[1;7C", {Ext(75), Ext(155), Ext(116)}},
      {"xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(59), Ext(60), Ext(61), Ext(62)}},
      {"xterm", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {Ext(63), Ext(64), Ext(68), Ext(133), Ext(134)}},
      {"xterm", "\x1b[1;2P\x1b[15;5~\x1b[3;5~", {Ext(84), Ext(98), Ext(147)}},
      {"xterm old modifiers", "\x1b[5D\x1b[5C\x1bO5D", {Ext(115), Ext(116), Ext(115)}},
      {"keypad, application mode",
       "\x1bOw\x1bOx\x1bOy\x1bOt\x1bOv\x1bOq\x1bOr\x1bOs\x1bOp\x1bOn",
       {Ext(71), Ext(72), Ext(73), Ext(75), Ext(77), Ext(79), Ext(80), Ext(81), Ext(82), Ext(83)}},
      {"keypad, application mode", "\x1bOM\x1bOk", {"\r", "+"}},
      // VT220 editing keys and function keys
      {"vt220", "\x1b[1~\x1b[4~\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {Ext(71), Ext(79), Ext(82), Ext(83), Ext(73), Ext(81)}},
      {"vt220",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[18~\x1b[19~\x1b[20~",
       {Ext(59), Ext(60), Ext(61), Ext(62), Ext(65), Ext(66), Ext(67)}},
      // rxvt
      {"rxvt", "\x1b[7~\x1b[8~", {Ext(71), Ext(79)}},
      {"rxvt", "\x1bOd\x1bOc\x1bOa\x1bOb", {Ext(115), Ext(116), Ext(141), Ext(145)}},
      {"rxvt", "\x1b[d\x1b[c", {Ext(75), Ext(77)}},
      {"rxvt", "\x1b[7^\x1b[8^\x1b[3$\x1b[2@", {Ext(119), Ext(117), Ext(83), Ext(146)}},
      {"rxvt", "\x1b[25~\x1b[34~", {Ext(86), Ext(93)}},
      // the linux console
      {"linux", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {Ext(59), Ext(60), Ext(61), Ext(62), Ext(63)}},
      {"linux", "\x1b[G", {Ext(76)}},
      // tmux and screen
      {"tmux", "\x1b[1~\x1b[4~\x1b[1;5D\x1bOD", {Ext(71), Ext(79), Ext(115), Ext(75)}},
      // Shift+Tab
      {"xterm", "\x1b[Z", {Ext(15)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode({c.bytes}), c.keys) << c.family << ": " << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, OrdinaryKeysAndBackspace) {
  EXPECT_EQ(Decode({"aZ \r\t"}), (std::vector<KeyString>{"a", "Z", " ", "\r", "\t"}));
  EXPECT_EQ(Decode({"\x7f\x08"}), (std::vector<KeyString>{"\b", "\b"}));
  EXPECT_EQ(Decode({Bytes("x\0y", 3)}), (std::vector<KeyString>{"x", "y"}));  // no key for 0
  EXPECT_EQ(Decode({"\x03"}), (std::vector<KeyString>{"\x03"}));
}

TEST(KeyDecoder, LoneEscapeAfterTheWait) {
  KeyDecoder decoder;
  std::deque<KeyString> keys;
  FeedKeyBytes(decoder, "\x1b", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(AwaitsKeyTimeout(decoder));
  KeyTimeout(decoder, keys);
  EXPECT_EQ(keys, (std::deque<KeyString>{"\x1b"}));
  EXPECT_FALSE(AwaitsKeyTimeout(decoder));
  // Nothing pending: the wait changes nothing.
  KeyTimeout(decoder, keys);
  EXPECT_EQ(keys.size(), 1u);
}

TEST(KeyDecoder, EscapeFollowedByKeysInTheSameRead) {
  // An Esc with a byte right behind it is Alt with that byte's key: Esc Esc is Alt+Esc,
  // Esc x Alt+X, Esc and a sequence the sequence's key with Alt, Esc Enter Alt+Enter.
  EXPECT_EQ(Decode({"\x1b\x1b"}), (std::vector<KeyString>{Ext(1)}));
  EXPECT_EQ(Decode({"\x1bx"}), (std::vector<KeyString>{Ext(45)}));
  EXPECT_EQ(Decode({"\x1b\x1b[D"}), (std::vector<KeyString>{Ext(155)}));
  EXPECT_EQ(Decode({"\x1b\r"}), (std::vector<KeyString>{Ext(28)}));
  // An Esc, then its wait runs out, then a letter: the Esc key and the letter.
  KeyDecoder decoder;
  std::deque<KeyString> keys;
  FeedKeyBytes(decoder, "\x1b", keys);
  KeyTimeout(decoder, keys);
  FeedKeyBytes(decoder, "x", keys);
  EXPECT_EQ(keys, (std::deque<KeyString>{"\x1b", "x"}));
}

TEST(KeyDecoder, AltChordsGiveThePcAltCodes) {
  const struct {
    Bytes chord;
    int scanCode;
  } cases[] = {
      // the letter rows, small and capital alike
      {"q", 16},
      {"w", 17},
      {"e", 18},
      {"r", 19},
      {"t", 20},
      {"y", 21},
      {"u", 22},
      {"i", 23},
      {"o", 24},
      {"p", 25},
      {"a", 30},
      {"s", 31},
      {"d", 32},
      {"f", 33},
      {"g", 34},
      {"h", 35},
      {"j", 36},
      {"k", 37},
      {"l", 38},
      {"z", 44},
      {"x", 45},
      {"c", 46},
      {"v", 47},
      {"b", 48},
      {"n", 49},
      {"m", 50},
      {"Q", 16},
      {"M", 50},
      {"Y", 21},
      // the digit row and its shifted signs
      {"1", 120},
      {"5", 124},
      {"9", 128},
      {"0", 129},
      {"-", 130},
      {"=", 131},
      {"!", 120},
      {")", 129},
      {"_", 130},
      {"+", 131},
      // the other keys the PC has Alt codes for
      {"[", 26},
      {"]", 27},
      {";", 39},
      {"'", 40},
      {"`", 41},
      {"\\", 43},
      {",", 51},
      {".", 52},
      {"/", 53},
      {"{", 26},
      {"?", 53},
      {"\x7f", 14},
      {"\b", 14},
      {"\t", 165},
      {"\r", 28},
      {"\x1b", 1},
      // Ctrl and Alt with a letter: Alt goes first, as on the PC
      {"\x01", 30},
      {"\x18", 45},
      // a sequence after the Esc: its key with Alt
      {"\x1b[A", 152},
      {"\x1bOD", 155},
      {"\x1b[3~", 163},
      {"\x1bOP", 104},
      {"\x1b[1;5D", 115},
      {"\x1bOM", 166},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode({"\x1b" + c.chord}), (std::vector<KeyString>{Ext(c.scanCode)})) << testing::PrintToString(c.chord);
  }
  // The Esc and its byte in two reads, the second within the wait.
  EXPECT_EQ(Decode({"\x1b", "y"}), (std::vector<KeyString>{Ext(21)}));
  // Alt with the space bar is the blank, as on the PC; with a byte that has no Alt code
  // (a byte 0, a character beyond ASCII) no key at all.
  EXPECT_EQ(Decode({"\x1b k"}), (std::vector<KeyString>{" ", "k"}));
  EXPECT_EQ(Decode({Bytes("\x1b\0k", 3)}), (std::vector<KeyString>{"k"}));
  EXPECT_EQ(Decode({"\x1b\xc3\xa9k"}), (std::vector<KeyString>{"k"}));
  EXPECT_EQ(Decode({"\x1b\xe9k"}, false), (std::vector<KeyString>{"k"}));
  // Esc [ and Esc O that nothing follows within the wait are Alt+[ and Alt+O.
  EXPECT_EQ(Decode({"\x1b["}), (std::vector<KeyString>{Ext(26)}));
  EXPECT_EQ(Decode({"\x1bO"}), (std::vector<KeyString>{Ext(24)}));
  // Esc Esc and then a key that is no sequence: Alt+Esc, then that key.
  EXPECT_EQ(Decode({"\x1b\x1bk"}), (std::vector<KeyString>{Ext(1), "k"}));
}

TEST(KeyDecoder, EightBitControlsOnOtherLocales) {
  // CSI 9Bh and SS3 8Fh stand for Esc [ and Esc O where the locale is not UTF-8.
  EXPECT_EQ(Decode({"\x9b"
                    "A\x9b"
                    "1;5D\x9b"
                    "3~\x8f"
                    "P\x8f"
                    "H"},
                   false),
            (std::vector<KeyString>{Ext(72), Ext(115), Ext(83), Ext(59), Ext(71)}));
  EXPECT_EQ(Decode({"\x9b", "2", "~"}, false), (std::vector<KeyString>{Ext(82)}));
  EXPECT_EQ(Decode({"\x1b\x9b"
                    "B"},
                   false),
            (std::vector<KeyString>{Ext(160)}));  // Alt+Down
  // A lone 9Bh or 8Fh after the wait is that byte, a character of the terminal's code page.
  EXPECT_EQ(Decode({"\x9b"}, false), (std::vector<KeyString>{"\x9b"}));
  EXPECT_EQ(Decode({"\x8f"}, false), (std::vector<KeyString>{"\x8f"}));
  // On UTF-8 they are no characters and no sequences.
  EXPECT_EQ(Decode({"\x9b"
                    "A"}),
            (std::vector<KeyString>{"A"}));
}

TEST(KeyDecoder, EscapeWaitFromEscdelay) {
  const struct {
    const char* value;
    int milliseconds;
  } cases[] = {{nullptr, 100}, {"", 100},   {"25", 25},    {"0", 0},    {"250", 250},
               {"x", 100},     {"-5", 100}, {"12ms", 100}, {" 7", 100}, {"99999999999999999999", 10000}};
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeWaitMilliseconds(c.value), c.milliseconds) << (c.value ? c.value : "unset");
  }
  EXPECT_EQ(KeyDecoder{}.escapeWait, 100);
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
  EXPECT_EQ(Decode({"\x1b", "[", "1;", "5", "D"}), (std::vector<KeyString>{Ext(115)}));
  EXPECT_EQ(Decode({"a\x1b", "O", "P"}), (std::vector<KeyString>{"a", Ext(59)}));
  EXPECT_EQ(Decode({"\x1b[", "[", "A"}), (std::vector<KeyString>{Ext(59)}));
  // A split sequence is not taken as Esc while its rest may still come.
  KeyDecoder decoder;
  std::deque<KeyString> keys;
  FeedKeyBytes(decoder, "\x1b[1", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(AwaitsKeyTimeout(decoder));
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
  const std::vector<Bytes> unknown = {
      "\x1b[99~",
      "\x1b[200~",
      "\x1b[201~",
      "\x1b[?1;2c",
      "\x1b[I",
      "\x1b[O",
      "\x1b[1;5X",
      "\x1bOZ",
      "\x1b[[Z",
      "\x1b[>0;10;1c",
      "\x1b[" + Bytes(100, '1') + "~",  // overlong: dropped, nothing leaks
      "\x1b[27;5;9~",
  };
  for (const Bytes& bytes : unknown) {
    EXPECT_EQ(Decode({bytes + "k"}), (std::vector<KeyString>{"k"})) << testing::PrintToString(bytes);
  }
  // Pasted text between the paste markers comes through as keys.
  EXPECT_EQ(Decode({"\x1b[200~hi\x1b[201~"}), (std::vector<KeyString>{"h", "i"}));
  // A sequence broken off by a control byte is dropped; the byte counts.
  EXPECT_EQ(Decode({"\x1b[1;\r"}), (std::vector<KeyString>{"\r"}));
  EXPECT_EQ(Decode({"\x1b[1\x1b[D"}), (std::vector<KeyString>{Ext(75)}));
  // An unfinished sequence at the end of the wait is dropped.
  KeyDecoder decoder;
  std::deque<KeyString> keys;
  FeedKeyBytes(decoder, "\x1b[1;5", keys);
  KeyTimeout(decoder, keys);
  FeedKeyBytes(decoder, "x", keys);
  EXPECT_EQ(keys, (std::deque<KeyString>{"x"}));
}

TEST(KeyDecoder, Utf8CharactersBecomeCodePageBytes) {
  EXPECT_EQ(Decode({"\xc3\xa9\xc3\x84\xe2\x96\x91\xce\xb1"}),
            (std::vector<KeyString>{"\x82", "\x8e", "\xb0", "\xe0"}));    // é Ä ░ α
  EXPECT_EQ(Decode({"\xc3", "\xa9"}), (std::vector<KeyString>{"\x82"}));  // split read
  // Characters the code page lacks, and invalid UTF-8, give no key.
  EXPECT_EQ(Decode({"\xe2\x82\xacx"}), (std::vector<KeyString>{"x"}));      // euro sign
  EXPECT_EQ(Decode({"\xf0\x9f\x98\x80y"}), (std::vector<KeyString>{"y"}));  // emoji
  EXPECT_EQ(Decode({"\xc0\xa9\xed\xa0\x80\xff\xa9z"}), (std::vector<KeyString>{"z"}));
  EXPECT_EQ(Decode({"\xc3q"}), (std::vector<KeyString>{"q"}));  // broken off
}

TEST(KeyDecoder, OtherLocalesPassBytesThrough) {
  EXPECT_EQ(Decode({"\xe9\x82\xff"}, false), (std::vector<KeyString>{"\xe9", "\x82", "\xff"}));
}

TEST(KeyDecoder, NeverMoreKeysThanBytes) {
  // Every byte value after every prefix state: at most one key per byte, and the decoder
  // always comes back to rest.
  const std::vector<Bytes> prefixes = {"", "\x1b", "\x1b[", "\x1bO", "\x1b[[", "\x1b[1;", "\xc3", "\xe2\x96"};
  for (bool utf8 : {true, false}) {
    for (const Bytes& prefix : prefixes) {
      for (int b = 0; b < 256; ++b) {
        const Bytes bytes = prefix + static_cast<char>(b);
        EXPECT_LE(Decode({bytes}, utf8).size(), bytes.size());
      }
    }
  }
}

// Redirected input: every byte a key of its own, but LF is Enter and CR LF one Enter.
TEST(InputByteKeys, LfIsEnterAndCrLfOneEnter) {
  const std::pair<Bytes, Bytes> cases[] = {
      {"ab\n", "ab\r"},
      {"ab\r\n", "ab\r"},
      {"\n\n", "\r\r"},
      {"\r\r\n", "\r\r"},
      {"\r\n\n", "\r\r"},
      {"\n\r", "\r\r"},
      {Bytes("\0\n", 2), Bytes("\0\r", 2)},
      {"y\x1b\t", "y\x1b\t"},
  };
  for (const auto& [bytes, keys] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    InputByteKeys state;
    Bytes got;
    for (char byte : bytes) {
      KeyString key;
      if (KeyOfInputByte(state, byte, key)) {
        ASSERT_EQ(key.size(), 1u);
        got += key;
      }
    }
    EXPECT_EQ(got, keys);
  }
}

}  // namespace
