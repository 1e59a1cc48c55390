#include "dbengine/table/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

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
    for (unsigned b = 0x80; b <= 0xFF; ++b) FSingle[b - 0x80] = Decode({static_cast<char>(b)});
    for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
      for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        FPair[(lead - kFirstLead) * kTrailCount + (trail - kFirstTrail)] = Decode(pair);
      }
    }
  }

  void DecodeInto(std::string_view text, std::u16string& out) const {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
      const unsigned b = p[i];
      if (b < 0x80) {
        out.push_back(static_cast<char16_t>(b));
        ++i;
        continue;
      }
      if (b >= kFirstLead && b <= kLastLead && i + 1 < n && p[i + 1] >= kFirstTrail &&
          p[i + 1] <= kLastTrail) {
        // A pair the code page leaves unmapped is still one character (U+FFFD).
        out.push_back(FPair[(b - kFirstLead) * kTrailCount + (p[i + 1] - kFirstTrail)]);
        i += 2;
        continue;
      }
      // A byte that starts no character stands alone.
      out.push_back(FSingle[b - 0x80]);
      ++i;
    }
  }

 private:
  // One character when the bytes are exactly one BMP character, else U+FFFD.
  static char16_t Decode(const std::string& bytes) {
    const std::u16string wide = platform::AnsiToWide(bytes);
    return wide.size() == 1 ? wide[0] : kReplacement;
  }

  std::array<char16_t, 128> FSingle{};
  std::vector<char16_t> FPair = std::vector<char16_t>((kLastLead - kFirstLead + 1) * kTrailCount);
};

const TCp936Table& Cp936Table() {
  static const TCp936Table table;
  return table;
}

bool IsPrintableAscii(unsigned c) {
  return c >= 0x20 && c <= 0x7E;
}

template <class Text>
bool AllPrintableAscii(const Text& text) {
  for (auto c : text)
    if (!IsPrintableAscii(static_cast<std::make_unsigned_t<decltype(c)>>(c))) return false;
  return true;
}

int Sign(UCollationResult r) {
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Compare buffers kept per thread, so decoding allocates only when a text is
// longer than any this thread has compared before.
thread_local std::u16string tLeft;
thread_local std::u16string tRight;

}  // namespace

struct TvzCollation::TImpl {
  std::unique_ptr<icu::Collator> CaseSensitive;
  std::unique_ptr<icu::Collator> IgnoreCase;

  int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Collator& c = ignoreCase ? *IgnoreCase : *CaseSensitive;
    const UCollationResult r = c.compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size()), status);
    if (U_FAILURE(status))
      throw platform::Exception("Text compare failed: " + std::string(u_errorName(status)));
    return Sign(r);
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
  FFastPath = sound;
}

TvzCollation::~TvzCollation() = default;

void TvzCollation::DecodeAnsi(std::string_view text, std::u16string& out) {
  Cp936Table().DecodeInto(text, out);
}

template <class Text>
static int CompareByRanks(const Text& a, const Text& b, bool ignoreCase, const uint8_t* primary,
                          const uint8_t* tertiary) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned x = static_cast<unsigned>(a[i]), y = static_cast<unsigned>(b[i]);
    if (primary[x] != primary[y]) return primary[x] < primary[y] ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (ignoreCase) return 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned x = static_cast<unsigned>(a[i]), y = static_cast<unsigned>(b[i]);
    if (tertiary[x] != tertiary[y]) return tertiary[x] < tertiary[y] ? -1 : 1;
  }
  return 0;
}

int TvzCollation::CompareAsciiFast(std::string_view a, std::string_view b, bool ignoreCase) const {
  return CompareByRanks(a, b, ignoreCase, FPrimary, FTertiary);
}

int TvzCollation::CompareAsciiFast(std::u16string_view a, std::u16string_view b,
                                   bool ignoreCase) const {
  return CompareByRanks(a, b, ignoreCase, FPrimary, FTertiary);
}

int TvzCollation::CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase) const {
  if (a == b) return 0;
  if (FFastPath && AllPrintableAscii(a) && AllPrintableAscii(b)) {
    return CompareAsciiFast(a, b, ignoreCase);
  }
  DecodeAnsi(a, tLeft);
  DecodeAnsi(b, tRight);
  return FImpl->Compare(tLeft, tRight, ignoreCase);
}

int TvzCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) const {
  if (a == b) return 0;
  if (FFastPath && AllPrintableAscii(a) && AllPrintableAscii(b)) {
    return CompareAsciiFast(a, b, ignoreCase);
  }
  return FImpl->Compare(a, b, ignoreCase);
}

}  // namespace dbengine
