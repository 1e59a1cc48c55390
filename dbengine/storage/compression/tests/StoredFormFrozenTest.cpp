// The stored bytes of the PPM levels never change: values already in tables
// are read back by rebuilding the very model that wrote them, so the coder may
// get faster but must write the same bytes. Each case below codes an input
// from a fixed generator and compares the SHA-256 of what was stored with a
// digest taken (with python3's hashlib) from the coder as it first shipped,
// then reads the value back.
//
// The inputs cover text in several scripts and encodings, binary records,
// noise, the smallest values, every size around a slice boundary of both
// levels, and single streams at orders 2 to 16 whose model memory is small
// enough to run out and restart, once or several times.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/storage/compression/PPMCoder.h"

namespace dbengine {
namespace {

using Bytes = std::string;

// --------------------------------------------------------------- generators
// std::mt19937's sequence is fixed by the C++ standard; only its raw output is
// used (the distributions are not portable).

// Words of each script, most frequent first; a paragraph is in one script.
// clang-format off
const char* const kEnglish[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "with", "was", "on", "be",
    "by", "library", "document", "table", "index", "record", "value", "server", "client",
    "compression", "model", "context", "symbol", "reader", "writer", "page", "chapter"};
const char* const kGerman[] = {
    "der", "die", "und", "das", "ist", "nicht", "für", "über", "Größe", "Bücherei", "Schlüssel",
    "Dokument", "Straße", "Tabelle", "Wörterbuch", "Verzeichnis", "ändern", "öffnen", "später"};
const char* const kRussian[] = {
    "и", "в", "не", "на", "что", "это", "как", "библиотека", "документ", "таблица", "запись",
    "сервер", "клиент", "сжатие", "словарь", "страница", "глава", "издательство", "поиск"};
const char* const kGreek[] = {
    "και", "το", "της", "είναι", "βιβλιοθήκη", "έγγραφο", "πίνακας", "εγγραφή", "διακομιστής",
    "συμπίεση", "λεξικό", "σελίδα", "κεφάλαιο"};
const char* const kJapanese[] = {
    "の", "に", "は", "を", "た", "が", "です", "ます", "図書館", "文書", "表", "索引", "記録",
    "サーバー", "クライアント", "圧縮", "辞書", "ページ", "章", "出版社", "検索"};
const char* const kChineseUtf8[] = {
    "的", "是", "在", "了", "和", "我们", "一个", "中国", "图书馆", "文档", "数据", "系统",
    "服务器", "客户端", "压缩", "字典", "页面", "章节", "出版社", "检索", "密码", "记录"};
// Code page 936, the library's own: 的 是 在 了 和 我们 数据 文件 图书馆 系统 服务器 压缩 记录 页面.
const char* const kChineseGbk[] = {
    "\xb5\xc4", "\xca\xc7", "\xd4\xda", "\xc1\xcb", "\xba\xcd", "\xce\xd2\xc3\xc7",
    "\xca\xfd\xbe\xdd", "\xce\xc4\xbc\xfe", "\xcd\xbc\xca\xe9\xb9\xdd", "\xcf\xb5\xcd\xb3",
    "\xb7\xfe\xce\xf1\xc6\xf7", "\xd1\xb9\xcb\xf5", "\xbc\xc7\xc2\xbc", "\xd2\xb3\xc3\xe6"};
// clang-format on

struct TScript {
  const char* const* Words;
  size_t Count;
  const char* Space;  // between words
  const char* Stop;   // after a sentence
};

template <size_t N>
constexpr TScript Script(const char* const (&words)[N], const char* space, const char* stop) {
  return {words, N, space, stop};
}

const TScript kScripts[] = {
    Script(kEnglish, " ", ". "),           Script(kGerman, " ", ". "),
    Script(kRussian, " ", ". "),           Script(kGreek, " ", ". "),
    Script(kJapanese, "", "\xe3\x80\x82"), Script(kChineseUtf8, "", "\xe3\x80\x82"),
    Script(kChineseGbk, "", "\xa1\xa3"),
};

// Paragraphs of sentences, each paragraph in a script drawn from `first` to
// `last`; words skewed to the front of each list, now and then a number.
Bytes Prose(size_t n, uint32_t seed, size_t first, size_t last) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const TScript& s = kScripts[first + rng() % (last - first + 1)];
    for (unsigned sentences = 2 + rng() % 6; sentences > 0; --sentences) {
      for (unsigned words = 3 + rng() % 10; words > 0; --words) {
        const uint32_t a = rng() % s.Count, b = rng() % s.Count;
        out += s.Words[a * b / s.Count];
        if (rng() % 30 == 0) out += std::to_string(rng() % 10000);
        out += words > 1 ? s.Space : s.Stop;
      }
    }
    out += "\r\n";
  }
  out.resize(n);
  return out;
}

Bytes English(size_t n, uint32_t seed) {
  return Prose(n, seed, 0, 0);
}
Bytes Gbk(size_t n, uint32_t seed) {
  return Prose(n, seed, 6, 6);
}
Bytes Mixed(size_t n, uint32_t seed) {
  return Prose(n, seed, 0, 6);
}

// Fixed-size records (counting ids, dates, prices, names, zero padding) with
// stretches of noise between them.
Bytes Records(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t id = 1000;
  while (out.size() < n) {
    if (rng() % 6 == 0) {
      for (unsigned k = 64 + rng() % 2048; k > 0; --k) out += char(rng());
      continue;
    }
    for (unsigned r = 8 + rng() % 40; r > 0; --r) {
      char record[48] = {};
      id += 1 + rng() % 3;
      const uint32_t date = 45000 + rng() % 400, cents = rng() % 1000000;
      for (int i = 0; i < 4; ++i) {
        record[i] = char(id >> (8 * i));
        record[4 + i] = char(date >> (8 * i));
        record[8 + i] = char(cents >> (8 * i));
      }
      const std::string name = kEnglish[rng() % (sizeof kEnglish / sizeof *kEnglish)];
      name.copy(record + 16, std::min<size_t>(name.size(), 24));
      out.append(record, sizeof record);
    }
  }
  out.resize(n);
  return out;
}

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n, '\0');
  for (char& c : out) c = char(rng());
  return out;
}

// Every byte value in turn, then the same with each value repeated.
Bytes Sweep(size_t n, uint32_t) {
  Bytes out;
  for (size_t i = 0; out.size() < n; ++i) out += char(i < 512 ? i : i / 7);
  out.resize(n);
  return out;
}

Bytes Zeros(size_t n, uint32_t) {
  return Bytes(n, '\0');
}

// Text-like runs mixed with noise: a small model keeps adding contexts and
// runs out of memory.
Bytes Varied(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n)
    out += rng() % 3 ? Mixed(1000 + rng() % 5000, rng()) : Noise(300 + rng() % 1500, rng());
  out.resize(n);
  return out;
}

using TGenerator = Bytes (*)(size_t, uint32_t);

// ------------------------------------------------------------------ digests

std::string Sha256Hex(const Bytes& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

// ------------------------------------------ values at the table's two levels

struct TLevelCase {
  const char* Name;
  TCompressionLevel Level;
  TGenerator Make;
  size_t Size;
  uint32_t Seed;
  size_t StoredSize;
  const char* Sha256;
};

void PrintTo(const TLevelCase& c, std::ostream* os) {
  *os << c.Name;
}

// clang-format off
const TLevelCase kLevelCases[] = {
    {"Default_OneByte", clDefault, English, 1, 1, 14,
     "7788578430667318ccb51e8d064ba730b67ad7bd265c09fb7d17617b357b29f0"},
    {"Default_TwoBytes", clDefault, Mixed, 2, 2, 14,
     "7ff31fe60cda8a400eb1849db5967a6c0f25c371cfceae7f98db936733c72a05"},
    {"Default_English17", clDefault, English, 17, 3, 28,
     "384921740b2720c9ce25647bd2ef3dec974a606faee41bb810ca507489f74242"},
    {"Default_Gbk255", clDefault, Gbk, 255, 4, 134,
     "d79ba8c72301eeaa3fd9da1e264b00e77d482c2fe5013859993b005683788641"},
    {"Default_Mixed256", clDefault, Mixed, 256, 5, 142,
     "2f32967d7aa8029bedbb9cfbbc884fd75bedd60969ea06a7e2d5f3939431a69c"},
    {"Default_Records257", clDefault, Records, 257, 6, 99,
     "a7087a589f9fca384f2d92af3c3114e4d1feb2dfa2ce4ee3da6ee3c0a7edd2fa"},
    {"Default_Mixed4096", clDefault, Mixed, 4096, 7, 1278,
     "95092753de01adbc646dc92798da97da0e3be2c92fa09d2028ec69c14c6b3919"},
    {"Default_English100000", clDefault, English, 100000, 8, 17318,
     "47a22c3c4437c5862766e456fd42ecacd5d40a13f2d7af70337c24a90d99efc9"},
    {"Default_Gbk200000", clDefault, Gbk, 200000, 9, 38464,
     "0658d26a1f0f893003490bbf02c8f7950e2e3ad1de32e3a12c1299d3fab1d622"},
    {"Default_Mixed300000", clDefault, Mixed, 300000, 10, 38058,
     "c0e24cabcb5e9e00b2b60c8526fb8c04ac0f236381717f7489a52b6c5d0aa150"},
    {"Default_Records300000", clDefault, Records, 300000, 11, 89008,
     "67c95b051d431ff677dc48f7a5a02651dbb7bee917dc1df513e73eefc217c452"},
    {"Default_Sweep100000", clDefault, Sweep, 100000, 12, 6181,
     "96ef83239efb1f0ec20e12351d43a391d6d14bfa9b9001016be0608686eddb9e"},
    {"Default_Noise5000", clDefault, Noise, 5000, 13, 5188,
     "0d577ff2f116cf3ac202e1f8fee9a306077137b5572676473f44095af5f7c5f8"},
    {"Default_Noise300000", clDefault, Noise, 300000, 14, 309579,
     "a9fd2823c64d09dc68bd59f7711bd6b095985ecb1df029430ad457c4644dda91"},
    {"Default_Zeros1638401", clDefault, Zeros, 1638401, 15, 641,
     "d2aad73d4e0c16e7d02a3c13963100ad799b291af8412ad017bb2a065cbcf5bb"},
    {"Default_Mixed819199", clDefault, Mixed, 819199, 16, 98970,
     "799049562f280f0f5bf09b72fd07d17160b3f752734bb4893a65dbd97c8c81df"},
    {"Default_Mixed819200", clDefault, Mixed, 819200, 16, 98970,
     "5b54d3f5bd966416291f7b82e28b61d5e4ca5d266fc7059b65411ec4ab3a42a2"},
    {"Default_Mixed819201", clDefault, Mixed, 819201, 16, 98983,
     "0349ecc73e8dda86bbe2d9dd62be4b749546c5ea9b86a25544f7db778d996bb9"},
    {"Default_Varied1638401", clDefault, Varied, 1638401, 17, 379799,
     "a8cbf7497449dcd2818a324f47f4d451a55ac700f78c8e0a8d3e20de769c55ae"},
    {"Max_OneByte", clMax, English, 1, 18, 13,
     "b2f9e6fdc904d34eb500be98309695ccd058dc8154946e84ac861a99a099e07e"},
    {"Max_Mixed200000", clMax, Mixed, 200000, 19, 27463,
     "ce2307f5c67c6edd6ee6d46f59df46dbbffdc6a838e73d6ebab4249fb3289c4f"},
    {"Max_Records100000", clMax, Records, 100000, 20, 33495,
     "a238c0014d955c022453366597b70b8c56b4350ffd4e78a1bdc6c1aa2421a03d"},
    {"Max_Mixed1638399", clMax, Mixed, 1638399, 21, 204555,
     "6b7668765b7fa9cddd741e1ec68a3e4241ae3e922d13fa0a7dc0353e7cd124a0"},
    {"Max_Mixed1638400", clMax, Mixed, 1638400, 21, 204556,
     "63e740784bd5b3dfb48a1d70e2041399c24b9049e54f81f93b0e3d64c6afc767"},
    {"Max_Mixed1638401", clMax, Mixed, 1638401, 21, 204570,
     "3e215fdece5cb097fa3abcf15ef56a52506ef1a398694cb408ba05c99690fda5"},
};
// clang-format on

class StoredValueFrozen : public ::testing::TestWithParam<TLevelCase> {};

TEST_P(StoredValueFrozen, SameBytesAndReadBack) {
  const TLevelCase& c = GetParam();
  const Bytes value = c.Make(c.Size, c.Seed);
  ASSERT_EQ(value.size(), c.Size);
  char* stored = nullptr;
  int storedSize = 0;
  ASSERT_TRUE(vzCompressBuffer(value.data(), int(value.size()), stored, storedSize, c.Level));
  const Bytes form(stored, size_t(storedSize));
  std::free(stored);
  EXPECT_EQ(Sha256Hex(form), c.Sha256);
  EXPECT_EQ(form.size(), c.StoredSize);

  char* restored = nullptr;
  int restoredSize = int(value.size());
  ASSERT_TRUE(vzDecompressBuffer(form.data(), int(form.size()), restored, restoredSize, c.Level));
  const Bytes back(restored, size_t(restoredSize));
  std::free(restored);
  EXPECT_TRUE(back == value) << "the value does not read back";
}

INSTANTIATE_TEST_SUITE_P(Corpus, StoredValueFrozen, ::testing::ValuesIn(kLevelCases),
                         [](const ::testing::TestParamInfo<TLevelCase>& info) {
                           return std::string(info.param.Name);
                         });

// ------------------- single streams at other orders and small model memories

struct TStreamCase {
  const char* Name;
  int Order;
  int MemoryMB;
  TGenerator Make;
  size_t Size;
  uint32_t Seed;
  size_t StreamSize;
  const char* Sha256;
};

void PrintTo(const TStreamCase& c, std::ostream* os) {
  *os << c.Name;
}

// clang-format off
const TStreamCase kStreamCases[] = {
    {"Order2_1MB_Varied", 2, 1, Varied, 300000, 30, 102529,
     "78203c16e30a41b21ed04dcdb234877558f66d59b90b4cdee08cad31027dd3d5"},
    {"Order3_1MB_Varied", 3, 1, Varied, 400000, 31, 100645,
     "e630009c4484d9368910a862c92c508ac77ed7775082255e795cb86560c87849"},
    {"Order5_1MB_Varied", 5, 1, Varied, 300000, 32, 82237,
     "4587c61105af2c12af6e27e6f703a879e12554409621c025d29d83fb3f0739bb"},
    {"Order5_2MB_Records", 5, 2, Records, 600000, 33, 187375,
     "d0611491d1f44cdce88ad69550c0e5b159fa2c20622760cf0b23f51e0ce18d1d"},
    {"Order4_1MB_Gbk", 4, 1, Gbk, 600000, 34, 113706,
     "d55095bf9a56cde20f8e0e1c3d7cfac62181514d3363d2f53a11a853e898398c"},
    {"Order8_1MB_Records", 8, 1, Records, 300000, 35, 92772,
     "27a45fa092c0e43b1bbe3752149663cecc7a16d77e8061261890dd37a42a12ca"},
    {"Order16_1MB_Varied", 16, 1, Varied, 300000, 36, 87711,
     "48a3ae60a5f79a9a61195714edf5c954aad010433bb15eadbe759c057e88c49f"},
    {"Order16_3MB_Mixed", 16, 3, Mixed, 500000, 37, 74121,
     "20e05731e64c73724d02220d045a56adf17bb3d3591c040711dffd768c0ceb5b"},
};
// clang-format on

class StreamFrozen : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(StreamFrozen, SameBytesAndReadBack) {
  const TStreamCase& c = GetParam();
  const Bytes value = c.Make(c.Size, c.Seed);
  Bytes stream(value.size() * 2 + 64, '\0');
  const int n = PPMCompressBuffer(value.data(), unsigned(value.size()), stream.data(),
                                  unsigned(stream.size()), c.Order, c.MemoryMB);
  ASSERT_GT(n, 0);
  stream.resize(size_t(n));
  EXPECT_EQ(Sha256Hex(stream), c.Sha256);
  EXPECT_EQ(stream.size(), c.StreamSize);

  Bytes back(value.size() + 1, '\0');
  EXPECT_EQ(PPMDecompressBuffer(stream.data(), unsigned(stream.size()), back.data(),
                                unsigned(back.size())),
            int(value.size()));
  back.resize(value.size());
  EXPECT_TRUE(back == value) << "the stream does not read back";
}

INSTANTIATE_TEST_SUITE_P(Corpus, StreamFrozen, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<TStreamCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace dbengine
