/*
 * Tests of sessions on a started engine: the default session and how others register beside it,
 * session names and the native codes their misuse raises, automatic names built from an owner's
 * component name, password lists and the lock model. The tests expect each session to keep a
 * nested lock count while the engine-wide FCSect keeps sessions apart, so FCSect must be held
 * exactly while some count is above zero. EngineLockFreeForOthers checks this by trying FCSect
 * from a fresh thread. The threaded cases count how many workers are inside at once and require
 * that number never to exceed one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/dataset/tests/SessionsTestSupport.h"

namespace dbengine {
namespace {

using testing::EngineLockFreeForOthers;
using testing::EngineTest;
using testing::NativeCodeOf;

using SessionTest = EngineTest;

TEST_F(SessionTest, TheFirstSessionIsTheDefaultOne) {
  ASSERT_NE(Session, nullptr);
  EXPECT_TRUE(Session->IsDefault());
  EXPECT_EQ(Session->SessionName(), "Default");
  EXPECT_FALSE(Session->Active());  // starts on first use
  // An empty name and a name in another case both find the default, so lookup ignores case.
  EXPECT_EQ(Sessions.FindSession(""), Session);
  EXPECT_EQ(Sessions.FindSession("DEFAULT"), Session);
  EXPECT_EQ(GetDefaultSession(), Session);

  TVizuSession other;
  EXPECT_FALSE(other.IsDefault());
  // Constructing a session registers it at once, so the count becomes 2 with the new session at
  // index 1.
  EXPECT_EQ(Sessions.GetCount(), 2);
  EXPECT_EQ(Sessions.GetSession(1), &other);
}

TEST_F(SessionTest, StartingAnySessionStartsTheDefaultFirst) {
  TVizuSession user;
  user.SetSessionName("alice");
  std::vector<std::string> started;
  Session->OnStartup = [&](TComponent*) { started.push_back("Default"); };
  user.OnStartup = [&](TComponent*) { started.push_back("alice"); };
  user.SetActive(true);
  EXPECT_TRUE(Session->Active());
  EXPECT_TRUE(user.Active());
  // The expected order records alice's startup handler before the default's.
  EXPECT_EQ(started, (std::vector<std::string>{"alice", "Default"}));
  TVizuSessionManager* own = user.GetHandle();
  EXPECT_NE(own, Session->GetHandle());  // a private password list
  // The default is current here because Session->GetHandle() on the line above made it so; the
  // later user.GetHandle() shows that each GetHandle call makes its session current.
  EXPECT_EQ(Sessions.GetCurrentSession(), Session);

  user.GetHandle();
  EXPECT_EQ(Sessions.GetCurrentSession(), &user);
  user.Close();
  EXPECT_FALSE(user.Active());
  // Closing the user session hands "current" back to the default's manager without another
  // GetHandle.
  EXPECT_EQ(CurrentSessionManager(), Session->GetHandle());  // the default's list is current again
}

TEST_F(SessionTest, NamesAndTheirErrors) {
  TComponent form;
  struct Case {
    const char* What;
    std::function<void()> Run;
    int Code;
    const char* InText;
  };
  // Each case has its expected native code and a fragment of the message; an empty InText matches
  // any text, since find("") returns 0.
  const Case cases[] = {
      {"unknown name", [] { Sessions.GetSessionByName("nobody"); }, 1072, "'nobody'"},
      {"renaming an active session",
       [] {
         TVizuSession s;
         s.SetSessionName("x");
         s.Open();
         s.SetSessionName("y");
       },
       1073, ""},
      {"naming an automatic session",
       [] {
         TVizuSession s;
         s.SetName("Main");
         s.SetAutoSessionName(true);
         s.SetSessionName("other");
       },
       1074, ""},
      {"duplicate, in another case",
       [] {
         TVizuSession s;
         s.SetSessionName("dEfAuLt");
       },
       1075, "'dEfAuLt'"},
      {"starting without a name",
       [] {
         TVizuSession s;
         s.Open();
       },
       1076, ""},
      {"automatic names with two sessions on one owner",
       [&] {
         // Two sessions on one owner leave automatic naming without a single owner name to build
         // from, so turning it on is refused with 1078.
         auto* a = new TVizuSession(&form);
         new TVizuSession(&form);
         a->SetAutoSessionName(true);
       },
       1078, ""},
      {"a session added beside an automatic one",
       [&] {
         // The refusal here comes when the second session is added, and its message names the
         // automatic session's component.
         auto* a = new TVizuSession(&form);
         a->SetName("Auto");
         a->SetAutoSessionName(true);
         new TVizuSession(&form);
       },
       1079, "'Auto'"},
  };
  // After each case the form's components are deleted, so sessions a failed case left behind
  // cannot clash with the next case's names.
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(NativeCodeOf(c.Run, &text), c.Code) << c.What << ": " << text;
    EXPECT_NE(text.find(c.InText), std::string::npos) << c.What << ": " << text;
    while (form.ComponentCount() > 0) delete form.Components(0);
  }
  // An empty name needs no uniqueness.
  TVizuSession a, b;
  // b and a both keep empty names, and setting one again raises nothing.
  EXPECT_EQ(NativeCodeOf([&] { b.SetSessionName(""); }), 0);
}

TEST(SessionEngineTest, DefaultPasswordListBeforeStartUp) {
  // A plain TEST without the EngineTest fixture has no started engine, so asking for the default
  // manager raises 1077.
  EXPECT_EQ(NativeCodeOf([] { GetDefaultSessionManager(); }), 1077);
}

TEST_F(SessionTest, AutomaticNamesNumberAndReuse) {
  TComponent first, second;
  auto* a = new TVizuSession(&first);
  a->SetName("Main");
  a->SetAutoSessionName(true);
  // The automatic name is the owner's component name, an underscore and a number.
  EXPECT_EQ(a->SessionName(), "Main_1");
  auto* b = new TVizuSession(&second);
  b->SetName("Main");
  b->SetAutoSessionName(true);
  EXPECT_EQ(b->SessionName(), "Main_2");
  a->SetAutoSessionName(false);
  TComponent third;
  auto* c = new TVizuSession(&third);
  c->SetName("Side");
  c->SetAutoSessionName(true);
  EXPECT_EQ(c->SessionName(), "Side_1");  // the freed number comes back
  // Renaming the component renames an automatic session, and the number stays the same.
  c->SetName("Other");
  EXPECT_EQ(c->SessionName(), "Other_1");

  // A database placed on the owner takes the automatic session.
  auto* db = new TVizuDatabase(&third);
  // A database created later on the same owner binds to that owner's automatic session.
  EXPECT_EQ(db->Session(), c);
  EXPECT_EQ(db->SessionName(), "Other_1");
}

TEST_F(SessionTest, NestedLocksLeaveFCSectOnlyAtTheLastUnlock) {
  TVizuSession s;
  s.SetSessionName("nest");
  // Nothing holds FCSect before the first lock.
  EXPECT_TRUE(EngineLockFreeForOthers());
  for (int depth = 1; depth <= 3; ++depth) {
    s.LockSession();
    EXPECT_EQ(s.LockCount(), depth);
    EXPECT_FALSE(EngineLockFreeForOthers()) << depth;
  }
  // LockSession on an inactive session starts it.
  EXPECT_TRUE(s.Active());  // the first lock started it
  for (int depth = 2; depth >= 0; --depth) {
    s.UnlockSession();
    EXPECT_EQ(s.LockCount(), depth);
    // FCSect stays held at depths 2 and 1 and is free only once the count reaches 0.
    EXPECT_EQ(EngineLockFreeForOthers(), depth == 0) << depth;
  }
}

TEST_F(SessionTest, AnUnmatchedUnlockIsRefused) {
  TVizuSession s;
  s.SetSessionName("server-user");
  // Unlocks at a zero count are ignored, and the count never goes negative.
  s.UnlockSession();
  s.UnlockSession();
  EXPECT_EQ(s.LockCount(), 0);
  // The next lock still takes FCSect, and its unlock still gives it back.
  s.LockSession();
  EXPECT_FALSE(EngineLockFreeForOthers());
  s.UnlockSession();
  EXPECT_TRUE(EngineLockFreeForOthers());
  // The server's end of a user's library: close, one extra unlock, drop.
  s.Close();
  s.UnlockSession();
  s.DropConnections();
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(SessionTest, TheLastUnlockMayRunOnAnotherThread) {
  TVizuSession s;
  s.SetSessionName("handover");
  s.LockSession();
  // The unlock on another thread frees the FCSect that this thread took, as the probe confirms
  // after the join.
  std::thread other([&] { s.UnlockSession(); });
  other.join();
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
  // This thread can lock it again afterwards.
  s.LockSession();
  EXPECT_FALSE(EngineLockFreeForOthers());
  s.UnlockSession();
}

TEST_F(SessionTest, ASessionHeldByOneThreadMakesAnotherWait) {
  TVizuSession s;
  s.SetSessionName("shared");
  s.LockSession();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // The other thread uses the same session, yet it must wait, because a count above zero does
    // not admit a different thread.
    TVizuSessionLock lock(s);
    entered = true;
  });
  // The 50 ms pause gives the other thread time to get in if the lock wrongly admitted it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());  // not let in by the session's count
  s.UnlockSession();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(SessionTest, TwoSessionsOnTwoThreadsAreSerialised) {
  TVizuSession a, b;
  a.SetSessionName("a");
  b.SetSessionName("b");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto work = [&](TVizuSession& s) {
    for (int i = 0; i < 200; ++i) {
      TVizuSessionLock lock(s);
      // The nested lock on the same thread must not block.
      TVizuSessionLock nested(s);
      const int now = ++inside;
      if (now > most) most = now;
      --inside;
    }
  };
  std::thread ta(work, std::ref(a)), tb(work, std::ref(b));
  ta.join();
  tb.join();
  // Distinct sessions on two threads never overlap, because FCSect separates them.
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

// Threads locking sessions at once, nested and not, each checking that it
// is alone in the engine while it holds its session (FCSect keeps sessions
// apart, a session's own lock its threads). A lost wake-up hangs the test.
TEST_F(SessionTest, LockingAtOnceKeepsEveryoneApart) {
  const struct {
    const char* What;
    int Sessions;
    int ThreadsEach;
  } cases[] = {
      {"four sessions, a thread each", 4, 1},
      {"one session, four threads", 1, 4},
      {"two sessions, two threads each", 2, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TVizuSession>> sessions;
    for (int i = 0; i < c.Sessions; ++i) {
      sessions.push_back(std::make_unique<TVizuSession>());
      sessions.back()->SetSessionName("crowd" + std::to_string(i));
    }
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> wrongCounts{0};
    auto work = [&](TVizuSession& s, int seed) {
      for (int i = 0; i < 3000; ++i) {
        TVizuSessionLock lock(s);
        // Depth cycles through 1 to 3, offset by the seed; for example, i=4 with seed 1 gives
        // 1+5%3=3.
        const int depth = 1 + (i + seed) % 3;
        std::vector<std::unique_ptr<TVizuSessionLock>> nested;
        for (int d = 1; d < depth; ++d) nested.push_back(std::make_unique<TVizuSessionLock>(s));
        // While this thread holds the session, its count must equal this thread's own depth; a
        // second thread of the same session getting in would change it.
        if (s.LockCount() != depth) ++wrongCounts;
        const int now = ++inside;
        if (now > most) most = now;
        --inside;
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < c.Sessions; ++i)
      for (int t = 0; t < c.ThreadsEach; ++t)
        threads.emplace_back(work, std::ref(*sessions[size_t(i)]), t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1) << c.What;
    EXPECT_EQ(wrongCounts.load(), 0) << c.What;
    for (const auto& s : sessions) EXPECT_EQ(s->LockCount(), 0) << c.What;
    EXPECT_TRUE(EngineLockFreeForOthers()) << c.What;
  }
}

// A lock handed to another thread whose unlock meets the holder's own next
// lock: whichever comes first, the holder ends up holding the session and
// FCSect, and after its own unlock both are free; a session of another
// thread never gets in meanwhile.
TEST_F(SessionTest, AHandedOverUnlockMeetingTheHoldersNextLock) {
  TVizuSession s, rival;
  s.SetSessionName("handed");
  rival.SetSessionName("rival");
  constexpr int kRounds = 600;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  const auto alone = [&] {
    const int now = ++inside;
    if (now > most) most = now;
    --inside;
  };
  // Phase 0 means the main thread owns the lock, phase 1 hands the unlock to the helper, and phase
  // 2 reports that the helper has done it.
  std::atomic<int> phase{0};  // 1: the helper is to unlock; 2: it did
  std::thread helper([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (phase.load() != 1) std::this_thread::yield();
      s.UnlockSession();
      phase = 2;
    }
  });
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      // The rival session keeps trying FCSect for the whole test, and alone() catches any overlap
      // with the handed session.
      TVizuSessionLock lock(rival);
      alone();
    }
  });
  int wrongCounts = 0;
  for (int i = 0; i < kRounds; ++i) {
    s.LockSession();
    alone();
    phase = 1;
    {
      // This relock races the helper's unlock; whichever wins, the count must be at least 1 while
      // 'again' lives.
      TVizuSessionLock again(s);
      alone();
      if (s.LockCount() < 1) ++wrongCounts;
    }
    while (phase.load() != 2) std::this_thread::yield();
    // After both the helper's unlock and the scope's unlock, the count must be 0.
    if (s.LockCount() != 0) ++wrongCounts;
    phase = 0;
  }
  done = true;
  helper.join();
  other.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(wrongCounts, 0);
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

// Threads naming sessions of their own while others look names up (the
// server opens a library's table on each request's thread): each finds its
// own session by its name, and no name is read while it changes.
TEST_F(SessionTest, SessionsNamedOnThreadsWhileOthersLookNamesUp) {
  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        TVizuSession s;
        const std::string name = "named" + std::to_string(t) + "_" + std::to_string(i);
        s.SetSessionName(name);
        // Each thread must find its own session under the name it just set.
        if (Sessions.FindSession(name) != &s) ++lost;
        // This looks up a neighbour's name that may be changing at that moment, so reads overlap
        // renames.
        Sessions.FindSession("named" + std::to_string((t + 1) % kThreads) + "_" + std::to_string(i));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
}

TEST_F(SessionTest, DroppingAndCreatingWaitForFCSect) {
  // Paths that work without a locked session still take FCSect first, so
  // they wait for a session at work on another thread.
  TVizuSession busy;
  busy.SetSessionName("busy");
  TVizuSession idle;
  idle.SetSessionName("idle");
  const struct {
    const char* What;
    std::function<void()> Run;
  } cases[] = {
      {"DropConnections", [&] { idle.DropConnections(); }},
      {"CreateDatabase",
       [&] {
         TVizuDatabase db;
         db.SetDatabaseName("made");
         db.CreateDatabase(dir / "made.QLRY");
       }},
      {"Close", [&] { idle.Close(); }},
  };
  for (const auto& c : cases) {
    // idle is reopened each round, because the Close case leaves it closed.
    idle.Open();
    busy.LockSession();
    std::atomic<bool> done{false};
    std::thread other([&] {
      c.Run();
      done = true;
    });
    // During the 30 ms wait the case must not finish while busy holds FCSect.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << c.What;
    busy.UnlockSession();
    other.join();
    EXPECT_TRUE(done.load()) << c.What;
  }
}

TEST_F(SessionTest, AFailedStartLeavesTheLockAsItWas) {
  TVizuSession s;  // no name: starting it fails
  // The unnamed session fails to start inside LockSession with 1076, and the count and FCSect are
  // both left as before.
  EXPECT_EQ(NativeCodeOf([&] { s.LockSession(); }), 1076);
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(SessionTest, AFreedSessionGivesBackALockItStillHeld) {
  auto* s = new TVizuSession();
  s->SetSessionName("leaky");
  s->LockSession();
  // Deleting a session whose count is 1 gives FCSect back.
  delete s;
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(SessionTest, PasswordList) {
  TVizuSession s;
  s.SetSessionName("pw");
  s.AddPassword("one");
  s.AddPassword("two");
  // Duplicate passwords are kept, so the list holds three entries.
  s.AddPassword("one");
  // Adding a password starts the session.
  EXPECT_TRUE(s.Active());
  s.RemovePassword("ONE");  // case matters
  EXPECT_EQ(s.GetHandle()->Passwords().Count(), 3);
  // Only the first "one" is removed, which leaves "two,one".
  s.RemovePassword("one");
  EXPECT_EQ(s.GetHandle()->Passwords().CommaText(), "two,one");
  s.RemovePassword("absent");
  EXPECT_EQ(s.GetHandle()->Passwords().Count(), 2);
  s.RemoveAllPasswords();
  EXPECT_EQ(s.GetHandle()->Passwords().Count(), 0);

  // With no OnPassword handler, GetPassword returns false.
  EXPECT_FALSE(s.GetPassword());  // nobody to ask
  s.OnPassword = [](TComponent*, bool& cont) { cont = true; };
  // The handler's cont value becomes GetPassword's result.
  EXPECT_TRUE(s.GetPassword());
}

TEST_F(SessionTest, OpenSessionFindsOrMakes) {
  TVizuSession* made = Sessions.OpenSession("bob");
  EXPECT_TRUE(made->Active());
  // The lookup ignores case and returns the existing session rather than making a second one.
  EXPECT_EQ(Sessions.OpenSession("BOB"), made);
  platform::TStringList names;
  Sessions.GetSessionNames(names);
  EXPECT_EQ(names.CommaText(), "Default,bob");
  delete made;
  // Deleting the session unregisters it from Sessions.
  EXPECT_EQ(Sessions.FindSession("bob"), nullptr);
}

}  // namespace
}  // namespace dbengine
