// BLOB compression speed and ratio: clFastest, clDefault and clMax beside
// gzip -1, bzip2 -9 and xz -6 run on the same bytes in the same run, for mixed
// Chinese (code page 936) and English text and for binary data. Ends with the
// verdicts on the goal: clDefault compresses text better than xz -6 at no less
// than the speed of bzip2 -9.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/storage/compression/Etblcompress.h"
#include "platform/CodePage.h"

// Handed to posix_spawnp in RunTool, so each tool runs with this process's environment.
extern char** environ;

namespace {

using namespace dbengine;
using Bytes = std::string;

// ---------------------------------------------------------------- test data

// Common words, most frequent first: the Zipf rank is the place in the list.
const char* const kChineseWords[] = {
    "的",   "是",   "在",   "了",     "和",     "有",   "我们",   "一个",   "中国",   "这个",
    "他们", "可以", "没有", "自己",   "时候",   "已经", "发展",   "工作",   "问题",   "因为",
    "所以", "但是", "如果", "还是",   "社会",   "国家", "经济",   "文化",   "历史",   "研究",
    "学习", "学生", "老师", "学校",   "大学",   "教育", "科学",   "技术",   "公司",   "市场",
    "企业", "管理", "政府", "人民",   "生活",   "世界", "城市",   "农村",   "地方",   "朋友",
    "家庭", "孩子", "父母", "身体",   "健康",   "医院", "医生",   "时间",   "今天",   "明天",
    "昨天", "现在", "以后", "以前",   "开始",   "结束", "进行",   "完成",   "需要",   "希望",
    "认为", "知道", "觉得", "发现",   "出现",   "表示", "提出",   "成为",   "关系",   "方面",
    "情况", "条件", "过程", "结果",   "原因",   "目的", "方法",   "方式",   "能力",   "水平",
    "质量", "数量", "价格", "成本",   "收入",   "资金", "投资",   "银行",   "贷款",   "利率",
    "增长", "下降", "提高", "降低",   "增加",   "减少", "重要",   "主要",   "基本",   "一般",
    "特别", "非常", "比较", "更加",   "最后",   "首先", "其次",   "同时",   "然后",   "或者",
    "而且", "并且", "虽然", "不过",   "只是",   "就是", "也是",   "都是",   "还有",   "这些",
    "那些", "什么", "怎么", "为什么", "哪里",   "这里", "那里",   "文件",   "数据",   "系统",
    "程序", "软件", "网络", "电脑",   "手机",   "信息", "资料",   "图书",   "图书馆", "文档",
    "目录", "索引", "记录", "字段",   "表格",   "内容", "标题",   "作者",   "出版",   "出版社",
    "版本", "页面", "章节", "文章",   "报告",   "杂志", "报纸",   "新闻",   "消息",   "通知",
    "会议", "讨论", "决定", "计划",   "项目",   "任务", "目标",   "政策",   "法律",   "规定",
    "制度", "改革", "开放", "建设",   "环境",   "保护", "资源",   "能源",   "交通",   "道路",
    "汽车", "火车", "飞机", "旅游",   "北京",   "上海", "广州",   "深圳",   "天津",   "南京",
    "杭州", "武汉", "成都", "西安",   "长江",   "黄河", "山东",   "河南",   "江苏",   "浙江",
    "广东", "语言", "文字", "汉字",   "词语",   "句子", "意思",   "故事",   "小说",   "诗歌",
    "音乐", "电影", "艺术", "体育",   "比赛",   "运动", "音乐会", "博物馆", "传统",   "现代",
    "未来", "过去", "美丽", "重要性", "可能性", "必要", "一定",   "应该",   "必须",   "能够",
    "愿意", "喜欢", "帮助", "支持",   "反对",   "同意", "选择",   "准备",   "参加",   "组织",
    "成立", "建立", "设计", "制造",   "生产",   "销售", "服务",   "客户",   "用户",   "产品",
    "商品", "价值", "利益", "风险",   "安全",   "保密", "密码",   "权限",   "服务器", "客户端",
    "连接", "请求", "回答", "错误",   "成功",   "失败", "正常",   "春天",   "夏天",   "秋天",
    "冬天", "早上", "中午", "晚上",   "东西",   "南北", "左右",   "上下"};

// In MakeText the place in this list is the Zipf rank, as for the Chinese words; MakeBinary
// instead picks from it uniformly, as record names of at most nine letters.
const char* const kEnglishWords[] = {
    "the",    "of",        "and",      "to",       "a",         "in",        "is",        "it",
    "you",    "that",      "he",       "was",      "for",       "on",        "are",       "with",
    "as",     "I",         "his",      "they",     "be",        "at",        "one",       "have",
    "this",   "from",      "or",       "had",      "by",        "not",       "word",      "but",
    "what",   "some",      "we",       "can",      "out",       "other",     "were",      "all",
    "there",  "when",      "up",       "use",      "your",      "how",       "said",      "an",
    "each",   "she",       "which",    "do",       "their",     "time",      "if",        "will",
    "way",    "about",     "many",     "then",     "them",      "write",     "would",     "like",
    "so",     "these",     "her",      "long",     "make",      "thing",     "see",       "him",
    "two",    "has",       "look",     "more",     "day",       "could",     "go",        "come",
    "did",    "number",    "sound",    "no",       "most",      "people",    "my",        "over",
    "know",   "water",     "than",     "call",     "first",     "who",       "may",       "down",
    "side",   "been",      "now",      "find",     "any",       "new",       "work",      "part",
    "take",   "get",       "place",    "made",     "live",      "where",     "after",     "back",
    "little", "only",      "round",    "man",      "year",      "came",      "show",      "every",
    "good",   "me",        "give",     "our",      "under",     "name",      "very",      "through",
    "just",   "form",      "sentence", "great",    "think",     "say",       "help",      "low",
    "line",   "differ",    "turn",     "cause",    "much",      "mean",      "before",    "move",
    "right",  "boy",       "old",      "too",      "same",      "tell",      "does",      "set",
    "three",  "want",      "air",      "well",     "also",      "play",      "small",     "end",
    "put",    "home",      "read",     "hand",     "port",      "large",     "spell",     "add",
    "even",   "land",      "here",     "must",     "big",       "high",      "such",      "follow",
    "act",    "why",       "ask",      "men",      "change",    "went",      "light",     "kind",
    "off",    "need",      "house",    "picture",  "try",       "us",        "again",     "animal",
    "point",  "mother",    "world",    "near",     "build",     "self",      "earth",     "father",
    "head",   "stand",     "own",      "page",     "should",    "country",   "found",     "answer",
    "school", "grow",      "study",    "still",    "learn",     "plant",     "cover",     "food",
    "sun",    "four",      "between",  "state",    "keep",      "eye",       "never",     "last",
    "let",    "thought",   "city",     "tree",     "cross",     "farm",      "hard",      "start",
    "might",  "story",     "saw",      "far",      "sea",       "draw",      "left",      "late",
    "run",    "library",   "document", "server",   "client",    "table",     "index",     "record",
    "field",  "database",  "session",  "password", "container", "volume",    "catalogue", "author",
    "title",  "publisher", "edition",  "chapter",  "section",   "reference", "archive",   "request",
    "reply",  "network"};

// Draws ranks 0..n-1 with probability proportional to 1 / (rank + 1).
class Zipf {
 public:
  // Builds a running sum of 1/(k+1) and then divides by the total. Example for n = 3: the sums 1,
  // 1.5 and 1.833 become 0.545, 0.818 and 1.0. The total divided by itself is exactly 1.0, so the
  // last entry is always 1.0.
  explicit Zipf(size_t n) : FCdf(n) {
    double sum = 0;
    // The chained assignment stores the running sum after adding rank i's weight.
    for (size_t i = 0; i < n; ++i) FCdf[i] = sum += 1.0 / double(i + 1);
    for (double& c : FCdf) c /= sum;
  }
  size_t operator()(std::mt19937_64& rng) const {
    // Keeps the top 53 bits of the draw and scales them by 2^-53, giving a uniform u in [0, 1)
    // that never reaches 1.
    const double u = double(rng() >> 11) * 0x1.0p-53;
    // Picks the first rank whose cumulative share is at least u. With the n = 3 table, u = 0.6
    // gives rank 1. Because u < 1 and the last entry is 1.0, the result stays below n.
    return size_t(std::lower_bound(FCdf.begin(), FCdf.end(), u) - FCdf.begin());
  }

 private:
  // Cumulative probabilities by rank, normalized so the last one is 1.0.
  std::vector<double> FCdf;
};

// Paragraphs of sentences, most of them Chinese with full-width punctuation,
// some English; now and then a number. Deterministic from the seed.
Bytes MakeText(size_t size, uint64_t seed) {
  std::vector<Bytes> chinese, english;
  // Each Chinese word is converted to code page 936 once, before generation, so the output is ANSI
  // bytes, not UTF-8.
  for (const char* w : kChineseWords) chinese.push_back(platform::Utf8ToAnsi(w));
  for (const char* w : kEnglishWords) english.push_back(w);
  // Full-width punctuation is converted the same way, so it is double-byte in the output too.
  const Bytes comma = platform::Utf8ToAnsi("，"), stop = platform::Utf8ToAnsi("。");
  const Bytes pause = platform::Utf8ToAnsi("、"), quoteOpen = platform::Utf8ToAnsi("“"),
              quoteClose = platform::Utf8ToAnsi("”");
  Zipf zc(chinese.size()), ze(english.size());
  std::mt19937_64 rng(seed);
  // True with a probability of about percent in 100.
  auto chance = [&](unsigned percent) { return rng() % 100 < percent; };
  Bytes text;
  text.reserve(size + 1024);
  // Whole paragraphs are appended until the target is reached. The overshoot is cut off at the end
  // of the function.
  while (text.size() < size) {
    // Each paragraph has 2 to 8 sentences.
    const unsigned sentences = 2 + unsigned(rng() % 7);
    for (unsigned s = 0; s < sentences; ++s) {
      // About 70% of sentences are Chinese, with 1 to 3 clauses of 3 to 11 words each.
      if (chance(70)) {
        const unsigned clauses = 1 + unsigned(rng() % 3);
        for (unsigned c = 0; c < clauses; ++c) {
          const unsigned words = 3 + unsigned(rng() % 9);
          for (unsigned w = 0; w < words; ++w) {
            // The number goes before the word rather than replacing it, so digits sit directly
            // against Chinese characters.
            if (chance(3)) text += std::to_string(rng() % 10000);
            if (chance(2)) {
              text += quoteOpen + chinese[zc(rng)] + quoteClose;
            } else {
              text += chinese[zc(rng)];
              if (chance(4)) text += pause;
            }
          }
          // A comma separates the clauses and a full stop follows the last one.
          text += c + 1 < clauses ? comma : stop;
        }
      } else {
        // An English sentence has 4 to 15 words.
        const unsigned words = 4 + unsigned(rng() % 12);
        for (unsigned w = 0; w < words; ++w) {
          Bytes word = english[ze(rng)];
          // Capitalizes the first word. The uint8_t cast keeps toupper's argument in its valid
          // range. If the next line turns the word into a number, the capital is lost.
          if (w == 0) word[0] = char(std::toupper(uint8_t(word[0])));
          if (chance(3)) word = std::to_string(rng() % 2000);
          text += word;
          // The last word gets ". ", so the next sentence starts after a space. Other words are
          // followed by ", " about 8% of the time, otherwise by " ".
          text += w + 1 < words ? (chance(8) ? ", " : " ") : ". ";
        }
      }
    }
    // Each paragraph ends with CRLF.
    text += "\r\n";
  }
  // Trims to exactly size bytes. This may cut through a double-byte character or a CRLF at the
  // very end.
  text.resize(size);
  return text;
}

// Table-like records (ids counting up, dates, prices, short names, zero
// padding) interleaved with runs of noise, as a mix of stored rows and
// already-compressed pictures would look.
Bytes MakeBinary(size_t size, uint64_t seed) {
  // The fixed seed makes the bytes identical on every run, so ratios can be compared between runs.
  std::mt19937_64 rng(seed);
  Bytes data;
  data.reserve(size + 4096);
  uint32_t id = 1000;
  double date = 45000.0;
  auto put = [&](const void* p, size_t n) { data.append(static_cast<const char*>(p), n); };
  while (data.size() < size) {
    // One block in five is noise made of raw generator output. The rest are runs of records.
    if (rng() % 5 == 0) {
      const size_t n = 256 + rng() % 8192;
      // Noise comes in whole 8-byte words, so a block is n rounded up to a multiple of 8. For
      // example, n = 300 gives 38 words, or 304 bytes.
      for (size_t i = 0; i < n; i += 8) {
        const uint64_t r = rng();
        put(&r, 8);
      }
      continue;
    }
    // 8 to 71 records of 64 bytes each.
    const unsigned records = 8 + unsigned(rng() % 64);
    for (unsigned r = 0; r < records; ++r) {
      // The record is zero-initialized, so bytes 22–23 and every byte after the name stay zero as
      // padding.
      char record[64] = {};
      // Ids rise by 1 to 3 per record, so neighbouring records differ in only a few bytes.
      id += 1 + uint32_t(rng() % 3);
      // Advances the day count by 0 to 99 minutes, each minute being 1/1440 of a day.
      date += double(rng() % 100) / 1440.0;
      // Prices run from 0.00 to 999.99 in steps of one hundredth.
      const double price = double(rng() % 100000) / 100.0;
      const uint16_t flags = uint16_t(rng() % 4 == 0 ? 0x0101 : 0x0001);
      std::memcpy(record, &id, 4);
      std::memcpy(record + 4, &date, 8);
      std::memcpy(record + 12, &price, 8);
      std::memcpy(record + 20, &flags, 2);
      // The divisor is the number of entries in kEnglishWords.
      const char* name = kEnglishWords[rng() % (sizeof kEnglishWords / sizeof *kEnglishWords)];
      // No word is longer than 9 letters, so the copy always ends in a zero byte within the 20
      // allowed.
      std::strncpy(record + 24, name, 20);
      put(record, sizeof record);
    }
  }
  // Cuts the last block or record to fit the requested size.
  data.resize(size);
  return data;
}

// ---------------------------------------------------------------- measuring

struct Figures {
  // Size of the compressed data in bytes.
  size_t Stored = 0;
  double CompressSeconds = 0;
  double DecompressSeconds = 0;
  // Set only when the round trip gives back exactly the input.
  bool Ok = false;
};

// CPU seconds of this process. The coder runs on the calling thread and the tools are timed by
// their own CPU use, so other load on the machine hardly moves a figure.
double CpuNow() {
  // Counts CPU time of all threads of the process, so this only works because nothing else of ours
  // runs while the coder is timed.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One repetition: compress, decompress, compare.
Figures MeasureOurs(const Bytes& plain, TCompressionLevel level) {
  // An early return leaves Ok false, so a compression failure is shown as "failed".
  Figures f;
  char* stored = nullptr;
  int storedSize = 0;
  double t0 = CpuNow();
  // The coder hands back a buffer it allocated, through stored and storedSize. This function
  // releases it with std::free.
  if (!vzCompressBuffer(plain.data(), int(plain.size()), stored, storedSize, level)) return f;
  f.CompressSeconds = CpuNow() - t0;
  char* restored = nullptr;
  // The decompressor is given the plain length beforehand. The size it reports back is checked
  // against that length below.
  int restoredSize = int(plain.size());
  t0 = CpuNow();
  const bool ok = vzDecompressBuffer(stored, storedSize, restored, restoredSize, level);
  f.DecompressSeconds = CpuNow() - t0;
  f.Stored = size_t(storedSize);
  // A run counts only if decoding succeeded, the length matches and every byte matches.
  f.Ok = ok && restoredSize == int(plain.size()) &&
         std::memcmp(restored, plain.data(), plain.size()) == 0;
  std::free(stored);
  std::free(restored);
  return f;
}

// Runs a tool with an argument vector, feeding input on its standard input
// from a thread of ours and collecting its standard output. Answers the
// tool's CPU seconds (user and system), or nothing when it failed.
std::optional<double> RunTool(const std::vector<std::string>& argv, const Bytes& input,
                              Bytes& output) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting any pipe end. The dup2 copies made below do not
  // carry the flag, so the child's stdin and stdout survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the tool name in args[0].
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The parent closes the child's ends. Otherwise the read loop below would never see end of file,
  // because the parent would still hold the write end of the output pipe.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  // Input is written from a separate thread while this thread drains the output. Writing all of
  // the input first would block once the tool filled its output pipe and waited for us to read.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      // An interrupted write is retried. Any other error, such as EPIPE after the tool quits, ends
      // the input early.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(in[1]);
  });
  output.clear();
  char buf[1 << 16];
  for (;;) {
    // Reads until end of file, which comes once the tool exits or closes its stdout.
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, size_t(n));
  }
  ::close(out[0]);
  // The writer has to finish before the return, because it refers to input and in[1].
  writer.join();
  int status = 0;
  rusage usage{};
  // wait4 both reaps the child and returns its resource usage. It is retried only when
  // interrupted.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // A nonzero exit or a signal makes the run fail, even if output was produced.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Compresses to stdout with the given level, then decompresses that stream. Stored is the full
// stream the tool writes, headers included.
Figures MeasureTool(const Bytes& plain, const std::string& tool, const std::string& level) {
  Figures f;
  Bytes stored, restored;
  // If compression fails, decompression is not attempted.
  auto c = RunTool({tool, level, "-c"}, plain, stored);
  if (!c) return f;
  auto d = RunTool({tool, "-d", "-c"}, stored, restored);
  if (!d) return f;
  f.CompressSeconds = *c;
  f.DecompressSeconds = *d;
  f.Stored = stored.size();
  // The comparison decides Ok. A tool can exit with status 0 and still fail here.
  f.Ok = restored == plain;
  return f;
}

struct Row {
  std::string Name;
  Figures F;
};

// Uses 10^6 bytes per MB. A time of zero gives infinity.
double MBps(size_t bytes, double seconds) {
  return double(bytes) / 1e6 / seconds;
}

// Ratio is plain size over stored size. For example, 4194304 plain bytes stored in 1048576 print
// as 4.000.
void PrintTable(const char* title, const Bytes& plain, const std::vector<Row>& rows) {
  std::printf("\n%s: %zu bytes\n", title, plain.size());
  std::printf("  %-12s %12s %8s %14s %14s\n", "method", "stored", "ratio", "compress MB/s",
              "decompr. MB/s");
  for (const Row& r : rows) {
    // A failed row prints only its name and "failed", with no figures.
    if (!r.F.Ok) {
      std::printf("  %-12s %12s\n", r.Name.c_str(), "failed");
      continue;
    }
    std::printf("  %-12s %12zu %8.3f %14.2f %14.2f\n", r.Name.c_str(), r.F.Stored,
                double(plain.size()) / double(r.F.Stored), MBps(plain.size(), r.F.CompressSeconds),
                MBps(plain.size(), r.F.DecompressSeconds));
  }
}

// Every method once per repetition, so that all of them, the goal's pair too, meet the same
// load on the machine; the fastest repetition of each counts. A method that fails once is
// failed: a later good repetition must not hide it.
std::vector<Row> MeasureAll(const Bytes& plain, int reps) {
  // The lambdas capture plain by reference, and the order here fixes the row order. Find looks
  // rows up by these names.
  const std::vector<std::pair<std::string, std::function<Figures()>>> methods = {
      {"clFastest", [&] { return MeasureOurs(plain, clFastest); }},
      {"clDefault", [&] { return MeasureOurs(plain, clDefault); }},
      {"clMax", [&] { return MeasureOurs(plain, clMax); }},
      {"gzip -1", [&] { return MeasureTool(plain, "gzip", "-1"); }},
      {"bzip2 -9", [&] { return MeasureTool(plain, "bzip2", "-9"); }},
      {"xz -6", [&] { return MeasureTool(plain, "xz", "-6"); }}};
  std::vector<Row> rows;
  // Rows are filled with names first, so a method that fails on its first repetition still shows
  // up.
  for (const auto& m : methods) rows.push_back({m.first, {}});
  std::vector<bool> failed(methods.size(), false);
  // Methods are the inner loop, so each repetition runs all six methods back to back.
  for (int rep = 0; rep < reps; ++rep)
    for (size_t i = 0; i < methods.size(); ++i) {
      if (failed[i]) continue;
      const Figures f = methods[i].second();
      Figures& best = rows[i].F;
      // One failure marks the row failed for good. Later repetitions are skipped, so none of them
      // can set Ok again.
      failed[i] = !f.Ok;
      if (failed[i]) {
        best.Ok = false;
      } else if (rep == 0) {
        // The first good run supplies Stored. Later runs on the same bytes only lower the times.
        best = f;
      } else {
        best.CompressSeconds = std::min(best.CompressSeconds, f.CompressSeconds);
        best.DecompressSeconds = std::min(best.DecompressSeconds, f.DecompressSeconds);
      }
    }
  return rows;
}

// Returns nullptr when the name is missing or the method failed.
const Figures* Find(const std::vector<Row>& rows, const std::string& name) {
  for (const Row& r : rows)
    if (r.Name == name && r.F.Ok) return &r.F;
  return nullptr;
}

const char kUsage[] =
    "Usage: compression_bench [--mib N] [--reps N]\n"
    "\n"
    "BLOB compression at clFastest, clDefault and clMax beside gzip -1, bzip2 -9 and xz -6 (found\n"
    "on PATH, fed through pipes) on the same bytes: mixed Chinese (code page 936) and English\n"
    "text, and binary records with noise. Speeds are MB/s (10^6 bytes) of plain data per CPU\n"
    "second, from the fastest repetition; ratio = plain / stored. Goals (text): clDefault stores\n"
    "less than xz -6 and compresses at least at the speed of bzip2 -9. Takes about a minute\n"
    "with the defaults.\n"
    "\n"
    "  --mib N    megabytes (MiB) of each kind of data (default 4)\n"
    "  --reps N   repetitions of every measurement, the fastest counts (default 3)\n"
    "  --help     print this and exit\n";

// Reads a positive count for a flag; nothing when the text is not one.
std::optional<int> Count(const char* text) {
  // Base 10, and the whole text must be the number. "12x" stops at 'x' and is rejected, as are 0,
  // negatives and anything above 1024.
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // errno is cleared beforehand so that only strtol's own range error is seen.
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1024) return std::nullopt;
  return int(v);
}

}  // namespace

// Flags are read in pairs of flag and count. The data is then made, both tables are measured, and
// the goal verdicts are printed last.
int main(int argc, char** argv) {
  int mib = 4;
  int reps = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An unknown flag has no target, and a known flag with no following value gets none. Either
    // case prints the usage and exits with status 2.
    int* target = flag == "--mib" ? &mib : flag == "--reps" ? &reps : nullptr;
    std::optional<int> value = target && i + 1 < argc ? Count(argv[i + 1]) : std::nullopt;
    if (!value) {
      std::fprintf(stderr, "compression_bench: bad argument '%s'\n\n%s", argv[i], kUsage);
      return 2;
    }
    *target = *value;
    // Skips over the value that was just used.
    ++i;
  }
  // A tool that exits before reading all its input must show as "failed",
  // not end the benchmark through SIGPIPE on our writer's next write (which
  // then fails with EPIPE and stops).
  ::signal(SIGPIPE, SIG_IGN);
  bench::SteadyAllocator();
  // MiB to bytes. The upper limit of 1024 gives 2^30, which still fits the int sizes that
  // MeasureOurs passes.
  const size_t size = size_t(mib) << 20;
  // Fixed seeds give the same text and binary data on every run.
  const Bytes text = MakeText(size, 20261212);
  const Bytes binary = MakeBinary(size, 4242);
  std::printf("BLOB compression, best of %d runs; speeds per CPU second, tools fed by pipes\n",
              reps);
  // Flushed so the header appears before the long measurement starts.
  std::fflush(stdout);
  const std::vector<Row> textRows = MeasureAll(text, reps);
  PrintTable("Mixed Chinese (code page 936) and English text", text, textRows);
  std::fflush(stdout);
  const std::vector<Row> binaryRows = MeasureAll(binary, reps);
  PrintTable("Binary records and noise", binary, binaryRows);

  // A method that failed counts as 0: its goal is left unjudged.
  const Figures none;
  // A missing or failed method falls back to none, whose Ok is false and whose Stored is 0.
  const Figures& ours = Find(textRows, "clDefault") ? *Find(textRows, "clDefault") : none;
  const Figures& xz = Find(textRows, "xz -6") ? *Find(textRows, "xz -6") : none;
  const Figures& bzip2 = Find(textRows, "bzip2 -9") ? *Find(textRows, "bzip2 -9") : none;
  // Takes a pointer to member so one lambda serves both the compress and the decompress times. A
  // failed method reports speed 0.
  auto speed = [&](const Figures& f, double Figures::*seconds) {
    return f.Ok ? MBps(size, f.*seconds) : 0.0;
  };
  bench::TVerdicts v(argv[0]);
  v.Info("clDefault text decompress speed / bzip2 -9", speed(ours, &Figures::DecompressSeconds),
         speed(bzip2, &Figures::DecompressSeconds));
  v.Below("clDefault text stored / xz -6 stored", double(ours.Stored), double(xz.Stored), 1.0);
  v.AtLeast("clDefault text compress speed / bzip2 -9", speed(ours, &Figures::CompressSeconds),
            speed(bzip2, &Figures::CompressSeconds), 1.0);
  v.Print();
  // The exit status depends only on whether every method in both tables ran. The verdicts above do
  // not change it.
  const bool allRan =
      std::all_of(textRows.begin(), textRows.end(), [](const Row& r) { return r.F.Ok; }) &&
      std::all_of(binaryRows.begin(), binaryRows.end(), [](const Row& r) { return r.F.Ok; });
  // Returns 1 when any method failed in either table, otherwise 0.
  return allRan ? 0 : 1;
}
