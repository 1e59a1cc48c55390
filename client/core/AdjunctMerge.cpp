#include "client/core/AdjunctMerge.h"

#include <map>
#include <set>

#include "client/core/AdjunctContainer.h"
#include "client/core/ClientTexts.h"
#include "client/core/Protocol.h"

namespace client {
namespace {

struct TEntry {
  TAdjunctInfo Info;
  std::string Data;
  AnsiString Sig;  // name, type and the bytes' stamp
};

std::map<int, TEntry> Entries(const TAdjunctContainer& c) {
  std::map<int, TEntry> out;
  for (const TAdjunctInfo& info : c.List()) {
    TEntry e;
    e.Info = info;
    c.ReadData(info.Number, e.Data);
    e.Sig = info.Name + "\n" + info.TypeText + "\n" + BodyStamp(e.Data);
    out.emplace(info.Number, std::move(e));
  }
  return out;
}

std::set<AnsiString> SigsOf(const std::map<int, TEntry>& entries) {
  std::set<AnsiString> out;
  for (const auto& [n, e] : entries) out.insert(e.Sig);
  return out;
}

// What one user did to an entry of the base. Numbers alone do not tell it:
// taking a file back, or deleting it and adding it again, gives the same
// name and bytes a new number, and that is no change at all.
enum class TMove { kKept, kChanged, kDeleted };
struct TFate {
  TMove Move = TMove::kDeleted;
  const TEntry* Now = nullptr;  // the changed entry
};

// Kept: the user still has the base's name, type and bytes (under any
// number). Changed: the entry of the same number now differs (renamed), or
// an entry the base did not have took its name in any letter case (new
// bytes, or added again under another case). Deleted: neither. Each entry
// of the user's container stands for at most one base entry.
std::map<int, TFate> Fates(const std::map<int, TEntry>& base, const std::map<int, TEntry>& side,
                           const std::set<AnsiString>& baseSigs) {
  const std::set<AnsiString> sideSigs = SigsOf(side);
  std::map<int, TFate> out;
  std::set<int> claimed;
  for (const auto& [n, b] : base)
    if (sideSigs.count(b.Sig)) out[n].Move = TMove::kKept;
  const auto claim = [&](int n, const TEntry& e) {
    out[n] = TFate{TMove::kChanged, &e};
    claimed.insert(e.Info.Number);
  };
  for (const auto& [n, b] : base) {
    if (out.count(n)) continue;
    const auto same = side.find(n);
    if (same != side.end() && !baseSigs.count(same->second.Sig)) claim(n, same->second);
  }
  for (const auto& [n, b] : base) {
    if (out.count(n)) continue;
    for (const auto& [sn, e] : side) {
      if (base.count(sn) || claimed.count(sn) || baseSigs.count(e.Sig)) continue;
      if (SameAdjunctName(e.Info.Name, b.Info.Name)) {
        claim(n, e);
        break;
      }
    }
    if (!out.count(n)) out[n].Move = TMove::kDeleted;
  }
  return out;
}

// The same file: type and bytes, and the name in any letter case.
bool SameFile(const TEntry& a, const TEntry& b) {
  return a.Info.TypeText == b.Info.TypeText && a.Data == b.Data &&
         SameAdjunctName(a.Info.Name, b.Info.Name);
}

AnsiString Names(const std::vector<AnsiString>& names) {
  AnsiString out;
  for (const AnsiString& n : names) out += (out.empty() ? "" : A("、")) + A("“") + n + A("”");
  return out;
}

}  // namespace

bool MergeAdjuncts(const std::string* base, const std::string& mine, const std::string& theirs,
                   std::string& merged, TAdjunctMergeReport& report) {
  report = TAdjunctMergeReport();
  const std::map<int, TEntry> b =
      base ? Entries(TAdjunctContainer(*base)) : std::map<int, TEntry>();
  const std::map<int, TEntry> m = Entries(TAdjunctContainer(mine));
  const std::map<int, TEntry> t = Entries(TAdjunctContainer(theirs));
  const std::set<AnsiString> baseSigs = SigsOf(b);
  const std::map<int, TFate> mineFate = Fates(b, m, baseSigs);
  const std::map<int, TFate> theirFate = Fates(b, t, baseSigs);

  for (const auto& [n, e] : t)
    if (!baseSigs.count(e.Sig)) report.TheirsKept.push_back(e.Info.Name);

  // The server's container loses only entries that one user deleted or
  // replaced and the other left as they were; everything else of theirs
  // stays, and what this user changed or added is put in afterwards, so
  // that a name given up by a removal is free again.
  std::set<int> removals;
  std::set<int> mineTaken;  // entries of mine that stand for a base entry
  struct TAddition {
    const TEntry* Entry;
    std::vector<AnsiString>* Into;
  };
  std::vector<TAddition> additions;
  const auto theirCopy = [&t](const TEntry& old) {
    for (const auto& [n, e] : t)
      if (e.Sig == old.Sig) return n;
    return 0;
  };
  for (const auto& [n, old] : b) {
    const TFate& mf = mineFate.at(n);
    const TFate& tf = theirFate.at(n);
    if (mf.Now) mineTaken.insert(mf.Now->Info.Number);
    switch (mf.Move) {
      case TMove::kKept:
        if (tf.Move == TMove::kDeleted) report.TheirsDeleted.push_back(old.Info.Name);
        break;
      case TMove::kDeleted:
        if (tf.Move == TMove::kKept) {
          removals.insert(theirCopy(old));
          report.MineDeleted.push_back(old.Info.Name);
        } else if (tf.Move == TMove::kChanged) {
          report.DeleteRefused.push_back(tf.Now->Info.Name);
        }
        break;
      case TMove::kChanged:
        if (tf.Move == TMove::kKept) {
          removals.insert(theirCopy(old));
          additions.push_back({mf.Now, &report.MineAdded});
        } else if (tf.Move == TMove::kDeleted) {
          additions.push_back({mf.Now, &report.MineAdded});
        } else if (tf.Now->Sig != mf.Now->Sig) {
          additions.push_back({mf.Now, &report.BothChanged});
        }
        break;
    }
  }
  for (const auto& [n, e] : m)
    if (!mineTaken.count(n) && !baseSigs.count(e.Sig)) additions.push_back({&e, &report.MineAdded});

  TAdjunctContainer result(theirs);
  std::vector<const TEntry*> present;  // the result's entries, for doubles
  for (const auto& [n, e] : t)
    if (!removals.count(n)) present.push_back(&e);
  for (int n : removals)
    if (n == 0 || !result.Remove(n)) return false;
  for (const TAddition& a : additions) {
    // A file the server has already (the other user made the same change)
    // is not added twice.
    bool there = false;
    for (const TEntry* p : present) there = there || SameFile(*p, *a.Entry);
    if (there) continue;
    AnsiString stored;
    if (result.Add(a.Entry->Info.Name, a.Entry->Data, a.Entry->Info.IsPageFile(), &stored) == 0)
      return false;
    a.Into->push_back(stored);
    present.push_back(a.Entry);
  }
  merged = result.Text();
  return true;
}

AnsiString AdjunctMergeText(const AnsiString& title, const TAdjunctMergeReport& r, bool saved) {
  AnsiString text =
      A("标题“") + title + A("”的附件在您取得以后已被其他用户修改并保存到服务器上。\n") +
      (saved ? A("双方的附件已合并后保存，没有丢失任何附件：")
             : A("双方的附件已合并，没有丢失任何附件，合并的结果在您保存时更新到服务器："));
  if (!r.TheirsKept.empty()) text += A("\n\n其他用户添加或修改的附件保留：") + Names(r.TheirsKept);
  if (!r.MineAdded.empty()) text += A("\n\n您添加或修改的附件已加入：") + Names(r.MineAdded);
  if (!r.MineDeleted.empty()) text += A("\n\n您删除的附件已删除：") + Names(r.MineDeleted);
  if (!r.DeleteRefused.empty())
    text += A("\n\n您删除的、但其他用户修改过的附件仍然保留：") + Names(r.DeleteRefused);
  if (!r.BothChanged.empty())
    text += A("\n\n双方都修改过的附件两份都保留，您的一份名为：") + Names(r.BothChanged);
  if (!r.TheirsDeleted.empty())
    text += A("\n\n其他用户删除的附件（您没有修改过）已删除：") + Names(r.TheirsDeleted);
  return text;
}

// ---- node information ----

namespace {

template <typename Fn>
void EachField(Fn&& fn) {
  fn("标题", &TInfoFields::Title);
  fn("密码", &TInfoFields::PassWord);
  fn("图标", &TInfoFields::NodeIcon);
  fn("标签", &TInfoFields::Tag);
  fn("书签", &TInfoFields::BookMarks);
  fn("权限", &TInfoFields::OpenRights);
  fn("备用字段1", &TInfoFields::KeepField1);
  fn("备用字段2", &TInfoFields::KeepField2);
  fn("备用字段3", &TInfoFields::KeepField3);
  fn("备用字段4", &TInfoFields::KeepField4);
}

}  // namespace

TInfoFields InfoFieldsOf(const __TreeNodeInfo& info) {
  TInfoFields f;
  f.Style = info.Style;
  f.Title = info.Title;
  f.PassWord = info.PassWord;
  f.NodeIcon = info.NodeIcon;
  f.Tag = info.Tag;
  f.BookMarks = info.BookMarks;
  f.OpenRights = info.OpenRights;
  f.KeepField1 = info.KeepField1;
  f.KeepField2 = info.KeepField2;
  f.KeepField3 = info.KeepField3;
  f.KeepField4 = info.KeepField4;
  return f;
}

void SetInfoFields(__TreeNodeInfo& info, const TInfoFields& f) {
  info.Style = f.Style;
  info.Title = f.Title;
  info.PassWord = f.PassWord;
  info.NodeIcon = f.NodeIcon;
  info.Tag = f.Tag;
  info.BookMarks = f.BookMarks;
  info.OpenRights = f.OpenRights;
  info.KeepField1 = f.KeepField1;
  info.KeepField2 = f.KeepField2;
  info.KeepField3 = f.KeepField3;
  info.KeepField4 = f.KeepField4;
}

void OverlayInfoChanges(const TInfoFields& base, const __TreeNodeInfo& mine, __TreeNodeInfo& now,
                        std::vector<AnsiString>* bothChanged) {
  const TInfoFields m = InfoFieldsOf(mine);
  TInfoFields out = InfoFieldsOf(now);
  const TInfoFields theirs = out;
  if (m.Style != base.Style) out.Style = m.Style;
  EachField([&](const char* name, AnsiString TInfoFields::*field) {
    if (m.*field == base.*field) return;
    if (theirs.*field != base.*field && theirs.*field != m.*field && bothChanged)
      bothChanged->push_back(A(name));
    out.*field = m.*field;
  });
  SetInfoFields(now, out);
}

bool InfoFieldsFromPayload(const std::string& payload, __TreeNodeInfo& into) {
  const TServerReply doc = TServerReply::FromText(payload);
  if (!doc.Arrived || !doc.HasRoot) return false;
  TInfoFields f;
  try {
    f.Style = std::stoi(doc.Field("NodeStyle", "1"));
  } catch (...) {
    f.Style = 1;
  }
  f.Title = doc.Field("NodeTitle");
  f.PassWord = doc.Field("NodePassWord");
  f.NodeIcon = doc.Field("NodeIcon");
  f.Tag = doc.Field("NodeTag");
  f.BookMarks = doc.Field("NodeBookMarks");
  f.OpenRights = doc.Field("NodeOpenRights");
  f.KeepField1 = doc.Field("NodeKeepField1");
  f.KeepField2 = doc.Field("NodeKeepField2");
  f.KeepField3 = doc.Field("NodeKeepField3");
  f.KeepField4 = doc.Field("NodeKeepField4");
  SetInfoFields(into, f);
  into.TID = doc.Field("NodeTID", into.TID);
  return true;
}

}  // namespace client
