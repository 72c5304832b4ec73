/*
 * Generates test input from fixed tables and fixed-seed random numbers, so the same arguments
 * (and, for prose, the same source texts) give the same bytes on each run. Made-up text flows from
 * the weighted word list through a word source and a line wrapper into a file buffer that is
 * emptied in blocks. Prose is instead cut from existing files, wrapped again and repeated in
 * shuffled rounds. The other writers turn out empty lines or convert line ends. Three shared rule
 * tables feed both the ini text and the directly built rule set, so the two forms stay in step
 * only while both functions read the same tables.
 */
#include "corpus.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Common English words, most frequent first; the draw favours the front (Zipf-like).
const char* const kWords[] = {
    "the",     "of",         "and",     "to",       "a",       "in",        "is",      "that",      "it",
    "was",     "for",        "on",      "as",       "with",    "he",        "be",      "at",        "by",
    "his",     "this",       "had",     "not",      "are",     "but",       "from",    "or",        "have",
    "an",      "they",       "which",   "one",      "you",     "were",      "her",     "all",       "she",
    "there",   "would",      "their",   "we",       "him",     "been",      "has",     "when",      "who",
    "will",    "more",       "no",      "if",       "out",     "so",        "said",    "what",      "up",
    "its",     "about",      "into",    "than",     "them",    "can",       "only",    "other",     "new",
    "some",    "could",      "time",    "these",    "two",     "may",       "then",    "do",        "first",
    "any",     "my",         "now",     "such",     "like",    "our",       "over",    "man",       "me",
    "even",    "most",       "made",    "after",    "also",    "did",       "many",    "before",    "must",
    "through", "back",       "years",   "where",    "much",    "your",      "way",     "well",      "down",
    "should",  "because",    "each",    "just",     "those",   "people",    "how",     "too",       "little",
    "state",   "good",       "very",    "make",     "world",   "still",     "own",     "see",       "men",
    "work",    "long",       "get",     "here",     "between", "both",      "life",    "being",     "under",
    "never",   "day",        "same",    "another",  "know",    "while",     "last",    "might",     "us",
    "great",   "old",        "year",    "off",      "come",    "since",     "against", "go",        "came",
    "right",   "used",       "take",    "three",    "office",  "different", "find",    "field",     "fifty",
    "flower",  "floor",      "coffee",  "effect",   "offer",   "official",  "suffer",  "affair",    "staff",
    "stuff",   "fly",        "flat",    "fling",    "flight",  "fill",      "final",   "fire",      "fish",
    "fit",     "beneficial", "chair",   "church",   "child",   "check",     "rich",    "much",      "such",
    "each",    "teach",      "watch",   "think",    "thought", "though",    "through", "other",     "mother",
    "father",  "brother",    "weather", "whether",  "rather",  "together",  "nothing", "something", "anything",
    "should",  "shall",      "short",   "shoe",     "wish",    "fresh",     "street",  "stone",     "story",
    "study",   "best",       "first",   "last",     "most",    "must",      "just",    "book",      "look",
    "good",    "food",       "room",    "soon",     "moon",    "letter",    "better",  "matter",    "little",
    "bottom",  "sitting",    "getting", "quick",    "black",   "back",      "luck",    "stick",     "knock",
    "clock",   "garden",     "evening", "morning",  "window",  "question",  "answer",  "because",   "between",
    "running", "writing",    "reading", "speaking", "general", "perhaps",   "however", "always",
};
// Some words stand in the list twice, such as "much" and "such"; each place has its own weight, so
// the chances of the two add up.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// A xorshift generator. The state must not be 0, because shifts and XORs of 0 give 0 for ever.
// Each instance starts from the same constant, so two of them yield the same sequence until one is
// drawn from more often.
struct Rng {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::uint64_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Cumulative Zipf weights, scaled to 2^32.
std::vector<std::uint64_t> ZipfTable() {
  std::vector<double> w(kWordCount);
  double sum = 0;
  // The weight is 1 / (place + 2) counted from 0: the first word gets 1/2, the second 1/3, the
  // third 1/4. Starting at 2 rather than 1 keeps the first word from dominating as much.
  for (std::size_t i = 0; i < kWordCount; ++i) sum += w[i] = 1.0 / (static_cast<double>(i) + 2.0);
  std::vector<std::uint64_t> table(kWordCount);
  double run = 0;
  for (std::size_t i = 0; i < kWordCount; ++i) {
    run += w[i];
    // Each entry is the upper end of its word's slice of 0 to 2^32, and the width of the slice is
    // the word's chance. The entries must rise for the binary search in WordSource to work.
    table[i] = static_cast<std::uint64_t>(run / sum * 4294967296.0);
  }
  // Rounding could leave the last sum a little off; this closes the range at exactly 2^32, above
  // any 32-bit draw.
  table.back() = 4294967296ull;
  return table;
}

struct Ligature {
  const char* text;
  int code;
};

struct Equivalence {
  char base;
  std::vector<int> alternatives;
};

struct Preference {
  const char* pattern;
  std::vector<int> codes;
};

// Built once, on the first call, and then shared by HandwritingIni and HandwritingRules. Codes are
// handed out in sequence: a gets 150 and 151, b gets 152 to 154, c gets 155 to 158, d gets 159 to
// 163, and e starts again with two.
const std::vector<Equivalence>& Equivalences() {
  static const std::vector<Equivalence> table = [] {
    std::vector<Equivalence> t;
    int next = 150;
    const char* letters = "abcdefghijklmnopqrstuvwxyzAEIT";
    for (int i = 0; letters[i]; ++i) {
      Equivalence e{letters[i], {}};
      const int count = 2 + i % 4;  // 2 to 5 alternates
      for (int k = 0; k < count; ++k) {
        e.alternatives.push_back(next);
        // Keeps the codes within 150 to 254. The present 30 letters take 103 codes and end at 252,
        // so the wrap comes into play only if letters or alternates are added; codes would then be
        // shared between letters.
        next = next == 254 ? 150 : next + 1;
      }
      t.push_back(e);
    }
    return t;
  }();
  return table;
}

// Each row needs as many codes as its pattern has characters. In these rows a code is the
// character's own value or its negative: "er" gives 101 for e and -114 for r.
const std::vector<Preference>& Preferences() {
  static const std::vector<Preference> table = {
      {" a", {32, -97}},        {" i", {32, -105}},  {" w", {32, 119}},   {" o", {32, -111}},   {" be", {32, -98, 101}},
      {" wh", {32, 119, -104}}, {"er", {101, -114}}, {"re", {-114, 101}}, {"in", {105, -110}},  {"ng", {-110, -103}},
      {"ed", {101, -100}},      {"an", {-97, 110}},  {"on", {111, -110}}, {"ou", {-111, -117}}, {"es", {101, -115}},
      {"nd", {110, -100}},      {"at", {-97, 116}},  {"ll", {-108, 108}}, {"ee", {101, -101}},  {"y ", {-121, 32}},
  };
  return table;
}

}  // namespace

// The order matters to whoever replaces one text after another: "ffi" and "ffl" must come before
// "ff", or their first two letters would already be gone. The size 12 has to agree with the
// declaration in the header.
const LigatureText kHandwritingLigatures[12] = {
    {"ffi", 128}, {"ffl", 129}, {"ff", 130}, {"fi", 131}, {"fl", 132}, {"th", 133},
    {"ch", 134},  {"ck", 135},  {"st", 136}, {"sh", 137}, {"oo", 138}, {"tt", 139},
};

namespace {

// English-like words one after another: capitals after a full stop, a comma now and then.
struct WordSource {
  std::vector<std::uint64_t> zipf = ZipfTable();
  Rng rng;
  // Carried from one call to the next, so a sentence may run on across lines and across calls of
  // AppendLines that share the source.
  bool sentenceStart = true;
  std::string Next() {
    // The upper 32 bits of the draw, to match the scale of the table.
    const std::uint64_t u = rng.Next() >> 32;
    std::size_t lo = 0, hi = kWordCount - 1;
    // Finds the first entry greater than u. A draw equal to an entry belongs to the next word,
    // since each slice excludes its upper end.
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (zipf[mid] > u)
        hi = mid;
      else
        lo = mid + 1;
    }
    std::string word = kWords[lo];
    // Plain letter arithmetic, which relies on each word in the list starting with a lowercase
    // ASCII letter.
    if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    sentenceStart = false;
    const std::uint64_t r = rng.Next() % 100;
    // Of 100 values, 0 to 6 give a full stop and 7 to 11 a comma, so a sentence has about 14 words
    // on average.
    if (r < 7) {
      word += '.';
      sentenceStart = true;
    } else if (r < 12) {
      word += ',';
    }
    return word;
  }
};

// A file written in blocks, so that a large corpus is never held whole (the benchmark's
// children would count it in their peak memory: they begin as copies of it).
struct BlockFile {
  std::FILE* f = nullptr;
  std::string out;
  std::size_t written = 0;
  // In the initialisers `path` means the parameter, not the member, which is declared last and so
  // is set only after the file has been opened.
  explicit BlockFile(const std::string& path) : f(std::fopen(path.c_str(), "wb")), path(path) {
    if (!f) throw std::runtime_error("cannot create " + path);
  }
  // Counts the buffered bytes too, so callers can aim at a size without flushing first.
  std::size_t Size() const { return written + out.size(); }
  void Flush(bool all = false) {
    // Below 64 KiB the call does nothing unless `all` is set, so it is cheap to call after each
    // line.
    if (out.size() < (1u << 16) && !all) return;
    std::fwrite(out.data(), 1, out.size(), f);
    written += out.size();
    out.clear();
  }
  // Must be called when the writing is done: it alone forces out the rest of the buffer and
  // reports a failing close.
  void Close() {
    Flush(true);
    // The handle is cleared before the result is checked, so that the destructor does not close it
    // a second time when this throws.
    if (std::fclose(std::exchange(f, nullptr)) != 0) throw std::runtime_error("cannot write " + path);
  }
  // Covers leaving by an exception; text still in the buffer is dropped.
  ~BlockFile() {
    if (f) std::fclose(f);
  }
  std::string path;
};

// Writes lines of words, each of up to `longest` bytes and ended by `lineEnd`, until the
// file holds `size` bytes or more.
void AppendLines(WordSource& words, BlockFile& file, std::size_t size, const std::string& lineEnd,
                 std::size_t longest) {
  std::string line;
  // The unfinished line counts towards the size, but its line end does not, so the file can pass
  // `size` by part of a word and a line end.
  while (file.Size() + line.size() < size) {
    const std::string word = words.Next();
    // The 1 is the blank between words: with a limit of 72, a line of 68 bytes and a word of 4
    // make 73, so the word starts a new line. A word longer than the limit still gets a line to
    // itself, because an empty line is never broken.
    if (!line.empty() && line.size() + 1 + word.size() > longest) {
      file.out += line;
      file.out += lineEnd;
      file.Flush();
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  // Runs even if the loop did not: a file already at its size still gets a line end. The text
  // stays in the buffer until the caller flushes or closes.
  file.out += line;
  file.out += lineEnd;
}

}  // namespace

void WriteCorpus(const std::string& path, std::size_t size, const std::string& lineEnd, std::size_t longest) {
  WordSource words;
  BlockFile file(path);
  AppendLines(words, file, size, lineEnd, longest);
  file.Close();
}

void WriteMixedShapes(const std::string& path, std::size_t size) {
  WordSource words;
  // Separate from the generator inside `words`, so the stretch lengths do not depend on how many
  // words were drawn.
  Rng rng;
  BlockFile file(path);
  std::string& out = file.out;
  // Appends `byte` until the file holds `end` bytes.
  const auto fill = [&](std::size_t end, char byte) {
    // Adds at most 64 KiB at a time and flushes, so a long run does not pile up in memory.
    while (file.Size() < end) {
      out.append(std::min<std::size_t>(end - file.Size(), 1u << 16), byte);
      file.Flush();
    }
  };
  for (std::size_t stretch = 0; file.Size() < size; ++stretch) {
    // The length is size/64 plus a random 0 to size/16: for 64,000,000 bytes, between 1,000,000
    // and 5,000,000. Eight stretches thus take about 40/64 of a large size at most, so each shape
    // turns up at least once.
    const std::size_t end = std::min(size, file.Size() + size / 64 + rng.Next() % (size / 16 + 1));
    switch (stretch % 8) {
      case 0:  // a word a line
        AppendLines(words, file, end, "\r\n", 1);
        break;
      case 1:  // empty lines of a CR alone
        fill(end, '\r');
        break;
      case 2:  // text
        AppendLines(words, file, end, "\r\n", 72);
        break;
      case 3:  // a letter and 15 empty lines, again and again
        while (file.Size() < end) {
          out += "a\r\n";
          for (int i = 0; i < 15; ++i) out += "\r\n";
          file.Flush();
        }
        break;
      case 4:  // one long line of LF line ends
        AppendLines(words, file, end, "\n", 72);
        break;
      case 5:  // a long run of blanks in a line
        fill(end, ' ');
        // Puts text after the blanks, so that they lie inside the line rather than at its end.
        out += "end";
        break;
      case 6:  // words with bytes 0 between them
        while (file.Size() < end) {
          // Pieces of about 200 bytes, each then closed by a CR LF. The string is built by count
          // because the literal "\0" would convert to an empty string.
          AppendLines(words, file, file.Size() + 200, std::string(1, '\0'), 12);
          out += "\r\n";
        }
        break;
      case 7:  // lines ended by a CR alone
        AppendLines(words, file, end, "\r", 40);
        break;
    }
    // Separates the shapes, and also keeps the loop moving: for a size under 64 a stretch can have
    // length 0, and these two bytes still bring the file nearer its end.
    out += "\r\n";
    file.Flush();
  }
  file.Close();
}

ProseSource WriteProse(const std::string& path, std::size_t size, const std::string& folder) {
  namespace fs = std::filesystem;
  // Each text once, in name order, however many names it has.
  std::set<fs::path> texts;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    // Resolves links, so a link and its target give one path and the set keeps it once. A link
    // that leads nowhere sets `error` and is skipped.
    const fs::path real = fs::canonical(entry.path(), error);
    if (!error && fs::is_regular_file(real, error)) texts.insert(real);
  }
  ProseSource source;
  std::vector<std::vector<std::string>> paragraphs;  // the words of each
  for (const fs::path& text : texts) {
    std::ifstream in(text, std::ios::binary);
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) {
      source.bytes += line.size() + 1;
      std::istringstream split(line);
      std::size_t before = words.size();
      for (std::string word; split >> word;) words.push_back(word);
      if (words.size() == before && !words.empty()) {  // a blank line ends the paragraph
        paragraphs.push_back(std::move(words));
        words.clear();
      }
    }
    // The last paragraph of a text may have no blank line after it; without this it would be lost
    // with `words`.
    if (!words.empty()) paragraphs.push_back(std::move(words));
    ++source.files;
  }
  // Returns before the output is created. It also guards the loop below, which would never advance
  // with nothing to write.
  if (paragraphs.empty()) return source;
  std::vector<std::string> set;  // each paragraph in lines, with the blank line after it
  for (const auto& words : paragraphs) {
    std::string text, line;
    for (const std::string& word : words) {
      if (!line.empty() && line.size() + 1 + word.size() > 76) {
        text += line + "\r\n";
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    set.push_back(text + line + "\r\n\r\n");
  }
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot create " + path);
  Rng rng;
  std::vector<std::size_t> order(set.size());
  for (std::size_t written = 0; written < size;) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A Fisher-Yates shuffle: each place from the last down swaps with a random one at or before
    // it. The generator runs on between rounds, so the rounds differ from each other.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.Next() % i]);
    for (std::size_t i : order) {
      // Checked before each paragraph, so the last round may stop early, but a paragraph is never
      // cut and the file may pass `size` by part of one.
      if (written >= size) break;
      out << set[i];
      written += set[i].size();
    }
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return source;
}

void WriteWithLineFeeds(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::vector<char> block(1 << 20);
  bool returnHeld = false;  // a CR ended the block before: it goes unless an LF follows
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    std::string kept;
    // One byte more than was read, for a CR held over from the block before.
    kept.reserve(got + 1);
    for (std::size_t i = 0; i < got; ++i) {
      // A CR is held back until the next byte shows whether it belongs to a CR LF. For CR CR LF
      // the second CR releases the first, and the LF drops the second, leaving CR LF.
      if (returnHeld && block[i] != '\n') kept += '\r';
      returnHeld = block[i] == '\r';
      if (!returnHeld) kept += block[i];
    }
    out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
  }
  // A CR as the very last byte has no LF after it, so it is kept.
  if (returnHeld) out.put('\r');
  if (!out.flush()) throw std::runtime_error("cannot write " + to);
}

void WriteEmptyLines(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; i < 32768; ++i) block += "\r\n";
  // The last block is cut to fit: 70000 bytes are one block of 65536 and 4464 more. An odd size
  // ends in a CR alone.
  for (std::size_t written = 0; written < size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string HandwritingIni(bool mayStop) {
  std::string ini = "; a handwriting font\r\n[LIGATURES]\r\n";
  for (const LigatureText& l : kHandwritingLigatures) {
    (ini += l.text) += ' ';
    (ini += std::to_string(l.code)) += "\r\n";
  }
  if (mayStop) ini += "zqz 300\r\n";
  ini += "\r\n[EQUIVALENCES]\r\n";
  for (const Equivalence& e : Equivalences()) {
    ini += e.base;
    for (int a : e.alternatives) (ini += ' ') += std::to_string(a);
    ini += "\r\n";
  }
  ini += "\r\n[PREFERENCES]\r\n";
  for (const Preference& p : Preferences()) {
    const std::string pattern = p.pattern;
    // The pattern's length comes first, as one digit, so that blanks belonging to the pattern can
    // be told from separators: " be" becomes "3 be 32 -98 101". One digit limits patterns to 9
    // characters.
    ini += static_cast<char>('0' + pattern.size());
    ini += pattern;
    for (int c : p.codes) (ini += ' ') += std::to_string(c);
    ini += "\r\n";
  }
  return ini;
}

RuleSet HandwritingRules() {
  RuleSet rules;
  for (const LigatureText& l : kHandwritingLigatures)
    rules.ligatures.push_back({l.text, static_cast<std::int16_t>(l.code)});
  for (const Equivalence& e : Equivalences()) {
    EquivalenceRule rule;
    // The letter itself is the first choice and its alternates follow, so the count is one more
    // than theirs: a gives 97, 150, 151 and a count of 3. With up to 5 alternates, `codes` needs
    // room for 6.
    rule.codes[0] = static_cast<unsigned char>(e.base);
    for (std::size_t i = 0; i < e.alternatives.size(); ++i)
      rule.codes[i + 1] = static_cast<std::int16_t>(e.alternatives[i]);
    rule.choiceCount = static_cast<std::int16_t>(e.alternatives.size() + 1);
    rules.equivalences.push_back(rule);
  }
  for (const Preference& p : Preferences()) {
    PreferenceRule rule;
    rule.pattern = p.pattern;
    for (int c : p.codes) rule.codes.push_back(static_cast<std::int16_t>(c));
    rules.preferences.push_back(rule);
    // A pattern that begins with a blank is also listed without it, as a word start. The number
    // stored counts from 1, because the size is read after the rule was added: " a" gives "a" with
    // 1, and " wh" gives "wh" with 6.
    if (rule.pattern[0] == ' ')
      rules.wordStarts.push_back({rule.pattern.substr(1), static_cast<std::int16_t>(rules.preferences.size())});
  }
  return rules;
}
