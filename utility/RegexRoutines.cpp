#include "utility/RegexRoutines.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/AnsiCase.h"

namespace utility {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using Code = std::shared_ptr<const pcre2_code>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Compiled patterns, most recently used first. Compiled code is read-only
// and may be shared by threads; each match uses its own match data.
class PatternCache {
 public:
  Code Get(std::string_view pattern) {
    std::lock_guard<std::mutex> lock(m_);
    const std::string key(pattern);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    Code code = Compile(pattern);
    if (!code) return nullptr;
    order_.emplace_front(key, code);
    index_[key] = order_.begin();
    if (order_.size() > kCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return code;
  }

 private:
  static constexpr std::size_t kCapacity = 64;

  static Code Compile(std::string_view pattern) {
    std::optional<std::string> p = TranslatePattern(pattern);
    if (!p) return nullptr;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p->data()), p->size(),
                                     PCRE2_DOTALL, &error, &offset, nullptr);
    if (!code) return nullptr;
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional: matching works without it
    return Code(code, CodeDeleter());
  }

  std::mutex m_;
  std::list<std::pair<std::string, Code>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Code>>::iterator> index_;
};

PatternCache& Cache() {
  static PatternCache cache;
  return cache;
}

// Runs over every match of code in input, calling onMatch(ovector, count).
// Answers false when the engine failed (not for "no more matches").
template <typename F>
bool ForEachMatch(const Code& code, std::string_view input, F onMatch) {
  MatchData md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!md) return false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(input.data());
  PCRE2_SIZE pos = 0;
  uint32_t options = 0;
  while (pos <= input.size()) {
    int rc = pcre2_match(code.get(), subject, input.size(), pos, options, md.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (options == 0 || pos >= input.size()) return true;
      // No non-empty match where an empty one stood: step over one
      // character (two bytes for a double-byte one) and go on.
      options = 0;
      pos += (static_cast<unsigned char>(input[pos]) >= 0x81 && pos + 1 < input.size()) ? 2 : 1;
      continue;
    }
    if (rc < 0) return false;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    if (ov[1] < ov[0]) return false;  // \K in a look-ahead: not supported
    onMatch(ov, rc == 0 ? pcre2_get_ovector_count(md.get()) : static_cast<uint32_t>(rc));
    pos = ov[1];
    // After an empty match try a non-empty one at the same place first.
    options = ov[0] == ov[1] ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    if (pos == input.size() && ov[0] == ov[1]) break;
  }
  return true;
}

void AppendGroup(std::string& out, std::string_view input, const PCRE2_SIZE* ov,
                 uint32_t count, unsigned group) {
  if (group >= count || ov[2 * group] == PCRE2_UNSET) return;
  out.append(input.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]));
}

void Expand(std::string& out, std::string_view repl, std::string_view input,
            const PCRE2_SIZE* ov, uint32_t count) {
  for (std::size_t i = 0; i < repl.size(); ++i) {
    const char c = repl[i];
    if (c == '\\' && i + 1 < repl.size()) {
      const char e = repl[++i];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    } else if (c == '$' && i + 1 < repl.size() && repl[i + 1] >= '0' && repl[i + 1] <= '9') {
      AppendGroup(out, input, ov, count, static_cast<unsigned>(repl[++i] - '0'));
    } else if (c == '$' && i + 1 < repl.size() && repl[i + 1] == '&') {
      ++i;
      AppendGroup(out, input, ov, count, 0);
    } else if (c == '$' && i + 1 < repl.size() && repl[i + 1] == '{') {
      const std::size_t close = repl.find('}', i + 2);
      unsigned group = 0;
      bool digits = close != std::string_view::npos && close > i + 2 && close - i - 2 <= 4;
      for (std::size_t k = i + 2; digits && k < close; ++k) {
        if (repl[k] < '0' || repl[k] > '9') digits = false;
        else group = group * 10 + static_cast<unsigned>(repl[k] - '0');
      }
      if (!digits) {
        out += c;
        continue;
      }
      AppendGroup(out, input, ov, count, group);
      i = close;
    } else {
      out += c;
    }
  }
}

// Translates one modifier run such as "i-g" (without "(?" and the closing
// character). Answers false for a letter neither dialect knows.
bool TranslateModifiers(std::string_view mods, std::string& out) {
  std::string on, off;
  bool negate = false;
  for (char c : mods) {
    switch (c) {
      case '-':
        if (negate) return false;
        negate = true;
        break;
      case 'g':  // greedy: the opposite of PCRE2's U
        (negate ? on : off) += 'U';
        break;
      case 'r':  // Russian ranges: nothing to do for these texts
        break;
      case 'i': case 's': case 'm': case 'x': case 'U': case 'J': case 'n':
        (negate ? off : on) += c;
        break;
      default:
        return false;
    }
  }
  out += on;
  if (!off.empty()) out += "-" + off;
  return true;
}

// A name as a page writes it: blanks around it off, and one pair of quotes
// around it (a serialiser that quotes attributes) off.
std::string Unquoted(std::string s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  if (e - b >= 2 && (s[b] == '"' || s[b] == '\'') && s[e - 1] == s[b]) {
    ++b;
    --e;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::optional<std::string> TranslatePattern(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  bool inClass = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      out += c;
      if (i + 1 < p.size()) out += p[++i];
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      out += c;
      continue;
    }
    if (c == '[') {
      inClass = true;
      out += c;
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (c == '(' && i + 2 < p.size() && p[i + 1] == '?') {
      // A modifier group: "(?" letters or '-', then ')' or ':'.
      std::size_t k = i + 2;
      while (k < p.size() && ((p[k] >= 'a' && p[k] <= 'z') || p[k] == '-' || p[k] == 'U' ||
                              p[k] == 'J'))
        ++k;
      if (k > i + 2 && k < p.size() && (p[k] == ')' || p[k] == ':')) {
        std::string mods;
        if (!TranslateModifiers(p.substr(i + 2, k - i - 2), mods)) return std::nullopt;
        if (mods.empty() && p[k] == ')') {  // nothing left to set
          i = k;
          continue;
        }
        out += "(?" + mods + p[k];
        i = k;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::optional<std::string> RegexReplace(std::string_view input, std::string_view replacement,
                                        std::string_view pattern) {
  Code code = Cache().Get(pattern);
  if (!code) return std::nullopt;
  std::string out;
  out.reserve(input.size());
  std::size_t copied = 0;
  const bool ok = ForEachMatch(code, input, [&](const PCRE2_SIZE* ov, uint32_t count) {
    out.append(input.substr(copied, ov[0] - copied));
    Expand(out, replacement, input, ov, count);
    copied = ov[1];
  });
  if (!ok) return std::nullopt;
  out.append(input.substr(copied));
  return out;
}

std::string RegexMarkList(std::string_view input, std::string_view pattern) {
  Code code = Cache().Get(pattern);
  if (!code) return {};
  std::string lines;
  ForEachMatch(code, input, [&](const PCRE2_SIZE* ov, uint32_t) {
    std::string_view match = input.substr(ov[0], ov[1] - ov[0]);
    const std::size_t at = platform::FindText(match, "NAME=");
    std::string name(at == std::string_view::npos ? (match.size() > 4 ? match.substr(4) : "")
                                                  : match.substr(at + 5));
    for (std::size_t k; (k = platform::FindText(name, "></A>")) != std::string::npos;)
      name.erase(k, 5);
    name = Unquoted(name);
    lines += '"';
    lines += name;
    lines += "\"\r\n";
  });
  return lines;
}

}  // namespace utility
