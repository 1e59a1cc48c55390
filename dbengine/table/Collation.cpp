#include "dbengine/table/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace dbengine {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr unsigned kFirstLead = 0x81, kLastLead = 0xFE;
constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xFE;
constexpr unsigned kTrailCount = kLastTrail - kFirstTrail + 1;

// Code page 936 as one lookup per character: the double-byte characters and the
// single bytes above ASCII, each taken once from the platform's converter.
class TCp936Table {
 public:
  TCp936Table() {
    for (unsigned b = 0; b < 0x80; ++b) FUnit[b] = static_cast<char16_t>(b);
    for (unsigned b = 0x80; b <= 0xFF; ++b) FUnit[b] = Decode({static_cast<char>(b)});
    for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
      for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        FPair[(lead - kFirstLead) * kTrailCount + (trail - kFirstTrail)] = Decode(pair);
      }
    }
  }

  // Where the first character that differs between two texts starts: both
  // are read from the start, as DecodeInto reads them, over the characters
  // they share. A lead byte whose partner differs, or is missing in one
  // text, ends the walk before it.
  static size_t CommonStart(std::string_view a, std::string_view b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && x[i] == y[i]) {
      if (x[i] - kFirstLead <= kLastLead - kFirstLead) {
        if (i + 1 >= common || x[i + 1] != y[i + 1]) break;
        i += x[i + 1] - kFirstTrail < kTrailCount ? 2 : 1;
      } else {
        ++i;
      }
    }
    return i;
  }

  // The first character of a non-empty text, as DecodeInto gives it.
  char16_t DecodeFirst(std::string_view text) const {
    char16_t unit[2];
    DecodeInto(text.substr(0, 2), unit);
    return unit[0];
  }

  // Writes at most text.size() units to out; answers how many. Runs of
  // two-byte characters go through a loop of their own: within a run the
  // next place is known before the table answers, so the lookups overlap.
  size_t DecodeInto(std::string_view text, char16_t* out) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t used = 0;
    size_t i = 0;
    while (i + 1 < n) {
      // A pair the code page leaves unmapped is still one character (U+FFFD).
      while (i + 1 < n && p[i] - kFirstLead <= kLastLead - kFirstLead &&
             p[i + 1] - kFirstTrail < kTrailCount) {
        out[used++] = FPair[(p[i] - kFirstLead) * kTrailCount + (p[i + 1] - kFirstTrail)];
        i += 2;
      }
      // A byte that starts no character stands alone.
      while (i + 1 < n && (p[i] < 0x80 || p[i] > kLastLead || p[i] == 0x80 ||
                           p[i + 1] - kFirstTrail >= kTrailCount)) {
        out[used++] = FUnit[p[i]];
        ++i;
      }
    }
    if (i < n) out[used++] = FUnit[p[i]];
    return used;
  }

 private:
  // One character when the bytes are exactly one BMP character, else U+FFFD.
  static char16_t Decode(const std::string& bytes) {
    const std::u16string wide = platform::AnsiToWide(bytes);
    return wide.size() == 1 ? wide[0] : kReplacement;
  }

  // Every byte standing alone: ASCII as itself, the rest as the code page reads it.
  std::array<char16_t, 256> FUnit{};
  std::array<char16_t, (kLastLead - kFirstLead + 1) * kTrailCount> FPair{};
};

const TCp936Table& Cp936Table() {
  static const TCp936Table table;
  return table;
}

bool IsPrintableAscii(unsigned c) {
  return c >= 0x20 && c <= 0x7E;
}

int Sign(UCollationResult r) {
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Texts up to this many bytes are decoded on the stack; longer ones on the heap.
constexpr size_t kStackText = 256;

// A decoded text: on the stack when it is short.
class TDecoded {
 public:
  TDecoded(const TCp936Table& table, std::string_view text) {
    char16_t* out = FLocal;
    if (text.size() > kStackText) {
      FHeap.resize(text.size());
      out = FHeap.data();
    }
    FView = std::u16string_view(out, table.DecodeInto(text, out));
  }
  std::u16string_view View() const { return FView; }

 private:
  char16_t FLocal[kStackText];
  std::u16string FHeap;
  std::u16string_view FView;
};

}  // namespace

struct TvzCollation::TImpl {
  std::unique_ptr<icu::Collator> CaseSensitive;
  std::unique_ptr<icu::Collator> IgnoreCase;
  const TCp936Table* Cp936 = &Cp936Table();
  // Characters before which a compare may not start when the texts agree up
  // to there (one bit per BMP character): those that may join the character
  // before them into one element - the non-first characters of the
  // collator's contractions and prefix mappings, combining marks (also
  // after normalisation) and conjoining Hangul jamo. ICU keeps such a set of
  // its own for the same purpose; this one is built from its public data.
  std::vector<uint64_t> JoinsBefore = std::vector<uint64_t>(0x10000 / 64, 0);
  // Texts that begin alike may be compared from where they differ.
  bool SkipsEqualStart = false;

  void MarkJoinsBefore(UChar32 c) {
    if (c >= 0 && c < 0x10000) JoinsBefore[static_cast<size_t>(c) / 64] |= uint64_t{1} << (c % 64);
  }
  bool JoinsBeforeChar(char16_t c) const { return (JoinsBefore[c / 64] >> (c % 64)) & 1u; }

  int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Collator& c = ignoreCase ? *IgnoreCase : *CaseSensitive;
    const UCollationResult r = c.compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size()), status);
    if (U_FAILURE(status))
      throw platform::Exception("Text compare failed: " + std::string(u_errorName(status)));
    return Sign(r);
  }

  std::string Key(std::u16string_view text, bool ignoreCase) const {
    const icu::Collator& c = ignoreCase ? *IgnoreCase : *CaseSensitive;
    std::string key(32, '\0');
    for (;;) {
      const int32_t n = c.getSortKey(text.data(), static_cast<int32_t>(text.size()),
                                     reinterpret_cast<uint8_t*>(key.data()),
                                     static_cast<int32_t>(key.size()));
      if (n <= 0) throw platform::Exception("Text compare failed: no sort key");
      if (static_cast<std::size_t>(n) <= key.size()) {
        key.resize(static_cast<std::size_t>(n));
        return key;
      }
      key.assign(static_cast<std::size_t>(n), '\0');
    }
  }
};

const TvzCollation& TvzCollation::Instance() {
  // Built once and kept for the life of the process: threads that still
  // compare while the process ends must not meet a destroyed collator.
  static const TvzCollation* instance = new TvzCollation();
  return *instance;
}

TvzCollation::TvzCollation() : FImpl(std::make_unique<TImpl>()) {
  UErrorCode status = U_ZERO_ERROR;
  FImpl->CaseSensitive.reset(icu::Collator::createInstance(icu::Locale("zh"), status));
  if (U_FAILURE(status) || !FImpl->CaseSensitive) {
    throw platform::Exception("No collation for Chinese texts: " +
                              std::string(u_errorName(status)));
  }
  FImpl->CaseSensitive->setStrength(icu::Collator::TERTIARY);
  FImpl->IgnoreCase.reset(FImpl->CaseSensitive->clone());
  if (!FImpl->IgnoreCase) throw platform::Exception("No collation for Chinese texts: no memory");
  FImpl->IgnoreCase->setStrength(icu::Collator::SECONDARY);

  // The fast path holds when every printable ASCII character is one
  // non-ignorable element: texts then order by their primary classes first and
  // by the case rank inside a class second. Derive both from the collator.
  std::vector<char16_t> chars;
  for (char16_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
  auto compare = [this](char16_t x, char16_t y, bool ignoreCase) {
    return FImpl->Compare(std::u16string_view(&x, 1), std::u16string_view(&y, 1), ignoreCase);
  };
  std::stable_sort(chars.begin(), chars.end(),
                   [&](char16_t x, char16_t y) { return compare(x, y, false) < 0; });
  bool sound = true;
  int primary = 0, tertiary = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (FImpl->Compare(u"", std::u16string_view(&chars[i], 1), false) >= 0) sound = false;
    if (i > 0) {
      if (compare(chars[i - 1], chars[i], false) >= 0) sound = false;
      if (compare(chars[i - 1], chars[i], true) != 0) {
        ++primary;
        tertiary = 0;
      } else {
        ++tertiary;
      }
    }
    FPrimary[chars[i]] = static_cast<uint8_t>(primary);
    FTertiary[chars[i]] = static_cast<uint8_t>(tertiary);
  }
  // A contraction that starts with two ASCII characters would let a later
  // character change how an earlier one sorts. (The Chinese order has
  // contractions of an ASCII letter and a combining mark; the fast path leaves
  // a text to ICU where such a mark follows.)
  bool contractionsKnown = false;
  {
    icu::UnicodeSet contractions;
    ucol_getContractionsAndExpansions(FImpl->CaseSensitive->toUCollator(), contractions.toUSet(),
                                      nullptr, true, &status);
    if (U_FAILURE(status)) sound = false;
    contractionsKnown = U_SUCCESS(status);
    for (icu::UnicodeSetIterator it(contractions); it.next();) {
      if (!it.isString()) continue;
      const icu::UnicodeString& text = it.getString();
      if (text.length() >= 2 && IsPrintableAscii(text.charAt(0)) &&
          IsPrintableAscii(text.charAt(1)))
        sound = false;
      for (int32_t i = text.moveIndex32(0, 1); i < text.length(); i = text.moveIndex32(i, 1))
        FImpl->MarkJoinsBefore(text.char32At(i));
    }
  }
  FFastPath = sound;

  // Two texts that agree up to a character that joins no character before
  // it sort as their rests do: every level's weights of the common start are
  // the same on both sides. Taken only with the settings under which that
  // holds: no backward secondary weights (French, which read the rests
  // last-first), no numbers read as numbers (a number may span the place)
  // and no shifted punctuation (whose following marks it governs).
  for (UChar32 c = 0; c < 0x10000; ++c) {
    if (u_getCombiningClass(c) != 0 ||
        u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 ||
        (c >= 0x1100 && c <= 0x11FF))
      FImpl->MarkJoinsBefore(c);
  }
  UErrorCode attributes = U_ZERO_ERROR;
  bool plain = true;
  for (const icu::Collator* c : {FImpl->CaseSensitive.get(), FImpl->IgnoreCase.get()}) {
    plain = plain && c->getAttribute(UCOL_FRENCH_COLLATION, attributes) == UCOL_OFF &&
            c->getAttribute(UCOL_NUMERIC_COLLATION, attributes) == UCOL_OFF &&
            c->getAttribute(UCOL_ALTERNATE_HANDLING, attributes) == UCOL_NON_IGNORABLE;
  }
  FImpl->SkipsEqualStart = contractionsKnown && plain && U_SUCCESS(attributes);
}

TvzCollation::~TvzCollation() = default;

bool TvzCollation::SkipsEqualStarts() const {
  return FImpl->SkipsEqualStart;
}

void TvzCollation::DecodeAnsi(std::string_view text, std::u16string& out) {
  out.resize(text.size());
  out.resize(Cp936Table().DecodeInto(text, out.data()));
}

namespace {

// Answer of the fast path when a text holds more than printable ASCII.
constexpr int kUndecided = 2;

// One pass over both texts. A primary difference between two ASCII
// characters followed by ASCII decides at once: no contraction of the collator
// starts with two ASCII characters (checked at start-up), so nothing after it
// can change the order. Otherwise the first
// case difference decides, once both texts turned out equal in primaries.
template <class Text>
int CompareByRanks(const Text& a, const Text& b, bool ignoreCase, const uint8_t* primary,
                   const uint8_t* tertiary) {
  const size_t n = std::min(a.size(), b.size());
  int caseOrder = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    const unsigned x = static_cast<unsigned>(a[i]), y = static_cast<unsigned>(b[i]);
    if (!IsPrintableAscii(x) || !IsPrintableAscii(y)) return kUndecided;
    if (x == y) continue;
    if (primary[x] != primary[y]) {
      // A combining mark after either may form one element with it.
      const bool plainNext = (i + 1 >= a.size() || IsPrintableAscii(a[i + 1])) &&
                             (i + 1 >= b.size() || IsPrintableAscii(b[i + 1]));
      if (!plainNext) return kUndecided;
      return primary[x] < primary[y] ? -1 : 1;
    }
    if (caseOrder == 0) caseOrder = tertiary[x] < tertiary[y] ? -1 : 1;
  }
  // The longer text sorts after, unless its rest may hold ignorable characters.
  const Text& longer = a.size() > b.size() ? a : b;
  for (size_t j = i; j < longer.size(); ++j)
    if (!IsPrintableAscii(static_cast<unsigned>(longer[j]))) return kUndecided;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return ignoreCase ? 0 : caseOrder;
}

}  // namespace

int TvzCollation::CompareAsciiFast(std::string_view a, std::string_view b, bool ignoreCase) const {
  return CompareByRanks(a, b, ignoreCase, FPrimary, FTertiary);
}

int TvzCollation::CompareAsciiFast(std::u16string_view a, std::u16string_view b,
                                   bool ignoreCase) const {
  return CompareByRanks(a, b, ignoreCase, FPrimary, FTertiary);
}

// The ranks decide where two texts first differ in primary class, when the
// character after that place is printable ASCII or missing (CompareByRanks);
// a text that ends first, where the other goes on, sorts first whatever
// follows. Both hold at every place below n when the first n + 1 characters
// are printable ASCII.
template <class Text>
bool TvzCollation::PrefixOf(const Text& text, int n, uint64_t& prefix) const {
  if (!FFastPath || n < 0 || n > 7) return false;
  const size_t checked = std::min(text.size(), static_cast<size_t>(n) + 1);
  for (size_t i = 0; i < checked; ++i)
    if (!IsPrintableAscii(static_cast<unsigned>(text[i]))) return false;
  uint64_t p = 0;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const uint64_t rank = i < text.size() ? FPrimary[static_cast<unsigned>(text[i])] + 1u : 0u;
    p = p << 8 | rank;
  }
  prefix = p;
  return true;
}

bool TvzCollation::PrimaryPrefix(std::string_view text, int n, uint64_t& prefix) const {
  return PrefixOf(text, n, prefix);
}

bool TvzCollation::PrimaryPrefix(std::u16string_view text, int n, uint64_t& prefix) const {
  return PrefixOf(text, n, prefix);
}

int TvzCollation::CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase) const {
  // Equal texts first: a key search ends on the entry that equals its key,
  // and the bytes say so sooner than the ranks.
  if (a == b) return 0;
  if (FFastPath) {
    const int fast = CompareAsciiFast(a, b, ignoreCase);
    if (fast != kUndecided) return fast;
  }
  return CompareDecoded(a, b, ignoreCase);
}

// Apart from the rest of CompareAnsi, whose ASCII answers then need no room
// for the decoded texts.
int TvzCollation::CompareDecoded(std::string_view a, std::string_view b, bool ignoreCase) const {
  // Neighbouring keys of an index share long starts: the compare goes on
  // from the character where the texts part (decoded alike on both sides),
  // unless a character there may join the one before it.
  const TCp936Table& table = *FImpl->Cp936;
  if (FImpl->SkipsEqualStart) {
    const size_t start = TCp936Table::CommonStart(a, b);
    if (start > 0 &&
        (start == a.size() || !FImpl->JoinsBeforeChar(table.DecodeFirst(a.substr(start)))) &&
        (start == b.size() || !FImpl->JoinsBeforeChar(table.DecodeFirst(b.substr(start))))) {
      a.remove_prefix(start);
      b.remove_prefix(start);
      if (FFastPath) {
        const int fast = CompareAsciiFast(a, b, ignoreCase);
        if (fast != kUndecided) return fast;
      }
    }
  }
  const TDecoded left(table, a), right(table, b);
  return FImpl->Compare(left.View(), right.View(), ignoreCase);
}

std::string TvzCollation::EqualityKey(std::u16string_view text, bool ignoreCase) const {
  return FImpl->Key(text, ignoreCase);
}

int TvzCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) const {
  if (FFastPath) {
    const int fast = CompareAsciiFast(a, b, ignoreCase);
    if (fast != kUndecided) return fast;
  }
  if (a == b) return 0;
  return FImpl->Compare(a, b, ignoreCase);
}

}  // namespace dbengine
