#pragma once
// The one text order of the table engine: ICU's collation for Chinese ("zh",
// pinyin order for Han characters), case-sensitive at tertiary strength and
// case-insensitive at secondary strength (which also equates full- and
// half-width forms). Every index build, index search, record change and filter
// compares through the shared instance, so stored index orders and searches
// always agree within one build of the program. Han characters come before
// Latin letters in this order (the Chinese tailoring reorders the scripts). An
// index stored by a program with another order is found out by the order check
// (StrCompare.h) and rebuilt.
//
// ANSI texts are code page 936 bytes; they are decoded to UTF-16 through a table
// built once, so a compare allocates nothing for texts of ordinary length. Where
// printable ASCII decides a compare (the texts differ there, or are all ASCII) a
// fast path answers, from ranks derived from the collator itself at start-up;
// it gives the same signs as the collator.
//
// Thread-safety: the instance is built on first use (thread-safe) and never
// changed afterwards; ICU allows concurrent compares on a collator nobody
// modifies, so every method may be called from any thread without a lock. No
// setter is offered on purpose: a collator changed while shared would race.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dbengine {

class TvzCollation {
 public:
  // The engine's shared collation; raises platform::Exception when ICU cannot
  // provide a collator at all.
  static const TvzCollation& Instance();

  ~TvzCollation();
  TvzCollation(const TvzCollation&) = delete;
  TvzCollation& operator=(const TvzCollation&) = delete;

  // <0, 0, >0 as a sorts before, equal to or after b. Texts are whole texts
  // (a zero byte inside counts as a character).
  int CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase) const;
  int CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) const;

  // The collator's sort key of a text: two texts compare equal exactly when
  // their keys are equal. Lets a caller that compares the same characters
  // many times (the like match) ask the collator once per character.
  std::string EqualityKey(std::u16string_view text, bool ignoreCase) const;

  // Decodes code page 936 bytes to UTF-16 the way CompareAnsi sees them (one
  // unit per character; a byte that starts no valid character becomes U+FFFD).
  static void DecodeAnsi(std::string_view text, std::u16string& out);

  // An order-keeping prefix of a text, for searches that would rather not
  // compare whole texts: the primary classes of its first n characters (n at
  // most 7), each as class + 1 in one byte, first character highest, 0 for
  // the places past the text's end. When two texts give prefixes p < q, the
  // first sorts before the second, with or without regard to case; equal
  // prefixes tell nothing. False (no prefix) when one of the text's first
  // n + 1 characters is not printable ASCII, or without the fast path.
  bool PrimaryPrefix(std::string_view text, int n, uint64_t& prefix) const;
  bool PrimaryPrefix(std::u16string_view text, int n, uint64_t& prefix) const;

  // False only when the collator's ASCII order broke an assumption of the fast
  // path (then every compare goes through ICU).
  bool HasAsciiFastPath() const { return FFastPath; }
  // False only when the collator's settings keep CompareAnsi from starting
  // where two texts that begin alike part (then it decodes them whole).
  bool SkipsEqualStarts() const;

 private:
  TvzCollation();

  struct TImpl;
  // The sign, or 2 when the texts hold more than printable ASCII where it counts.
  int CompareAsciiFast(std::string_view a, std::string_view b, bool ignoreCase) const;
  int CompareAsciiFast(std::u16string_view a, std::u16string_view b, bool ignoreCase) const;
  // CompareAnsi where the ASCII ranks leave the answer to ICU.
  [[gnu::noinline]] int CompareDecoded(std::string_view a, std::string_view b,
                                       bool ignoreCase) const;
  template <class Text>
  bool PrefixOf(const Text& text, int n, uint64_t& prefix) const;

  std::unique_ptr<TImpl> FImpl;
  bool FFastPath = false;
  // Per printable ASCII character: its rank among primary classes, and its
  // rank inside its class (upper and lower case of a letter share the class).
  uint8_t FPrimary[128] = {};
  uint8_t FTertiary[128] = {};
};

}  // namespace dbengine
