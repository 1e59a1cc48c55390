// A stand-in for the utility library with the exports the foundation calls:
// a message box that records its call, and the two regular-expression
// routines over PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string lastText, lastCaption;
unsigned lastType = 0;
int calls = 0;

// The library's inline modifier -g (lazy repetitions) is PCRE2's U.
std::string Translate(std::string p) {
  std::size_t at = p.find("-g)");
  if (p.rfind("(?", 0) == 0 && at != std::string::npos) p.replace(at, 3, "U)");
  return p;
}

pcre2_code* Compile(const char* pattern) {
  int err;
  PCRE2_SIZE off;
  std::string p = Translate(pattern);
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.c_str()), p.size(), 0, &err, &off, nullptr);
}

// Replacement syntax: \x takes x literally, $n inserts group n.
std::string Expand(const std::string& repl, const std::string& in, PCRE2_SIZE* ov, int groups) {
  std::string o;
  for (std::size_t i = 0; i < repl.size(); ++i) {
    if (repl[i] == '\\' && i + 1 < repl.size()) {
      o += repl[++i];
    } else if (repl[i] == '$' && i + 1 < repl.size() && repl[i + 1] >= '0' && repl[i + 1] <= '9') {
      int g = repl[++i] - '0';
      if (g < groups) o += in.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    } else {
      o += repl[i];
    }
  }
  return o;
}
}  // namespace

EXPORT int ZMessageBox(void*, const char* text, const char* caption, unsigned type) {
  lastText = text ? text : "";
  lastCaption = caption ? caption : "";
  lastType = type;
  ++calls;
  return (type & 0x4) ? 7 : 1;
}

// For the tests: what the last box showed.
EXPORT int FakeDravikLastBox(const char** text, const char** caption, unsigned* type) {
  *text = lastText.c_str();
  *caption = lastCaption.c_str();
  *type = lastType;
  return calls;
}

EXPORT void ReplaceByRegexpr(const char* input, char* output, const char* replacement,
                             const char* pattern, int) {
  output[0] = '\0';
  pcre2_code* re = Compile(pattern);
  if (!re) return;
  std::string in = input, out;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  PCRE2_SIZE pos = 0;
  while (pos <= in.size()) {
    int rc =
        pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(in.c_str()), in.size(), pos, 0, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out += in.substr(pos, ov[0] - pos);
    out += Expand(replacement, in, ov, rc);
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    if (ov[1] == ov[0] && ov[0] < in.size()) out += in[ov[0]];
  }
  if (pos < in.size()) out += in.substr(pos);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
  std::memcpy(output, out.c_str(), out.size() + 1);
}

EXPORT void GetSubStrListByRegexpr(const char* input, char* output, const char* pattern) {
  pcre2_code* re = Compile(pattern);
  if (!re) return;
  std::string in = input, lines;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  PCRE2_SIZE pos = 0;
  while (pos < in.size()) {
    int rc =
        pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(in.c_str()), in.size(), pos, 0, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::string m = in.substr(ov[0], ov[1] - ov[0]), upper = m;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c -= 32;
    std::size_t at = upper.find("NAME=");
    std::string v = at == std::string::npos ? m : m.substr(at + 5);
    for (std::size_t k; (k = v.find("></A>")) != std::string::npos;) v.erase(k, 5);
    lines += "\"" + v + "\"\r\n";
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  pcre2_match_data_free(md);
  pcre2_code_free(re);
  if (!lines.empty()) std::memcpy(output, lines.c_str(), lines.size() + 1);
}
