#include "client/core/AdjunctMerge.h"

#include <map>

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

AnsiString Names(const std::vector<AnsiString>& names) {
  AnsiString out;
  for (const AnsiString& n : names) out += (out.empty() ? "" : A("、")) + A("“") + n + A("”");
  return out;
}

}  // namespace

bool MergeAdjuncts(const std::string* base, const std::string& mine, const std::string& theirs,
                   std::string& merged, TAdjunctMergeReport& report) {
  report = TAdjunctMergeReport();
  const std::map<int, TEntry> b = base ? Entries(TAdjunctContainer(*base)) : std::map<int, TEntry>();
  const std::map<int, TEntry> m = Entries(TAdjunctContainer(mine));
  const std::map<int, TEntry> t = Entries(TAdjunctContainer(theirs));
  TAdjunctContainer result(theirs);

  for (const auto& [n, e] : t) {
    const auto was = b.find(n);
    if (was == b.end() || was->second.Sig != e.Sig) report.TheirsKept.push_back(e.Info.Name);
  }
  const auto addMine = [&result](const TEntry& e, std::vector<AnsiString>& into) {
    AnsiString stored;
    if (result.Add(e.Info.Name, e.Data, e.Info.IsPageFile(), &stored) == 0) return false;
    into.push_back(stored);
    return true;
  };
  for (const auto& [n, old] : b) {
    const auto mi = m.find(n);
    const auto ti = t.find(n);
    const bool mineSame = mi != m.end() && mi->second.Sig == old.Sig;
    const bool theirsSame = ti != t.end() && ti->second.Sig == old.Sig;
    if (mineSame) continue;
    if (mi == m.end()) {
      // Deleted here: it goes only when the other user left it alone.
      if (theirsSame) {
        if (!result.Remove(n)) return false;
        report.MineDeleted.push_back(old.Info.Name);
      } else if (ti != t.end()) {
        report.DeleteRefused.push_back(ti->second.Info.Name);
      }
      continue;
    }
    if (ti != t.end() && ti->second.Sig == mi->second.Sig) continue;  // the same change
    if (theirsSame) {
      if (!result.Remove(n)) return false;
      if (!addMine(mi->second, report.MineAdded)) return false;
    } else if (ti == t.end()) {
      if (!addMine(mi->second, report.MineAdded)) return false;
    } else {
      if (!addMine(mi->second, report.BothChanged)) return false;
    }
  }
  for (const auto& [n, e] : m) {
    if (b.count(n)) continue;
    // Added here; one the server has already (the same name, type and
    // bytes) is not added twice.
    bool there = false;
    for (const auto& [tn, te] : t) there = there || te.Sig == e.Sig;
    if (!there && !addMine(e, report.MineAdded)) return false;
  }
  merged = result.Text();
  return true;
}

AnsiString AdjunctMergeText(const AnsiString& title, const TAdjunctMergeReport& r) {
  AnsiString text = A("标题“") + title +
                    A("”的附件在您取得以后已被其他用户修改并保存到服务器上。\n"
                      "双方的附件已合并后保存，没有丢失任何附件：");
  if (!r.TheirsKept.empty()) text += A("\n\n其他用户添加或修改的附件保留：") + Names(r.TheirsKept);
  if (!r.MineAdded.empty()) text += A("\n\n您添加或修改的附件已加入：") + Names(r.MineAdded);
  if (!r.MineDeleted.empty()) text += A("\n\n您删除的附件已删除：") + Names(r.MineDeleted);
  if (!r.DeleteRefused.empty())
    text += A("\n\n您删除的、但其他用户修改过的附件仍然保留：") + Names(r.DeleteRefused);
  if (!r.BothChanged.empty())
    text += A("\n\n双方都修改过的附件两份都保留，您的一份名为：") + Names(r.BothChanged);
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
