// The sprite node: defaults, child order and ownership, live walks, ID
// paths, forgetting a leaving child, companions, locking and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "platform/clock.h"

namespace MirelGL {
namespace mgl_sprite_tree_test {

// A sprite that counts its deletion, records notifications and posted
// updates, and can be copied.
class Probe : public MGLSprite {
 public:
  // A null counter means the deletion is not counted. The priority is set while the probe has no
  // parent, so no list is reordered.
  explicit Probe(const char16_t* id = u"", int32_t priority = 0, int* deleted = nullptr) : m_pDeleted(deleted) {
    SetID(id);
    ChangePriority(priority);
  }
  // The counter belongs to the test and must outlive the probe. Copies share it, so deleting an
  // original and its copy counts 2.
  ~Probe() override {
    if (m_pDeleted) ++*m_pDeleted;
  }
  // Carries over the ID, the priority and the counter, but neither children nor recorded events.
  // The link to the source lets a test tell a copy from the original.
  MGLObject* Duplicate() override {
    auto* copy = new Probe(GetID().GetString(), GetPriority(), m_pDeleted);
    copy->copyOf = this;
    return copy;
  }
  // The flags become part of the entry, so flags of 0 are recorded as "leave0".
  void OnMouseLeave(uint64_t flags) override { events.push_back("leave" + std::to_string(flags)); }
  // Unlike the two mouse notifications, this one is passed on to the base class after it is
  // recorded.
  void OnKillKeyFocus() override {
    events.push_back("kill");
    MGLSprite::OnKillKeyFocus();
  }
  void OnReleaseMouseCapture() override { events.push_back("release"); }
  // A null rectangle is recorded as "all"; the call then goes on to the base class, so the probe
  // still updates like a plain sprite.
  void PostUpdate(const MGLImageRect* rect) override {
    posts.push_back(rect ? "rect" : "all");
    MGLSprite::PostUpdate(rect);
  }

  std::vector<std::string> events;
  std::vector<std::string> posts;
  Probe* copyOf = nullptr;

 private:
  int* m_pDeleted;
};

// Lists the child IDs from index 0 upward, parted by spaces, with "-" for an empty entry. Each
// UTF-16 unit is narrowed to one char, so it suits ASCII IDs only.
std::string Order(MGLSprite& parent) {
  std::string out;
  for (uint32_t i = 0; i < parent.GetChildCount(); ++i) {
    MGLSprite* child = parent.GetChildAt(i);
    if (!out.empty()) out += ' ';
    out += child ? std::string(child->GetID().GetString(), child->GetID().GetString() + child->GetID().GetLength())
                 : "-";
  }
  return out;
}

TEST(SpriteNode, Defaults) {
  MGLSprite s;
  const MGLSprite::Parameter& p = s.GetParameter();
  EXPECT_EQ(p.nFlags, 16u);
  EXPECT_EQ(p.vZoom.x, 1.0);
  EXPECT_EQ(p.vZoom.y, 1.0);
  EXPECT_EQ(p.xyCross, 90.0);
  EXPECT_EQ(p.nTransparency, 0);
  EXPECT_EQ(p.pVertices, nullptr);
  EXPECT_EQ(s.GetStartParameter().nFlags, 16u);
  EXPECT_TRUE(s.IsVisible());
  EXPECT_TRUE(s.IsEnabled());
  EXPECT_EQ(s.GetPriority(), 0);
  EXPECT_TRUE(s.GetID().IsEmpty());
  EXPECT_EQ(s.GetUIFlag(), 0u);
  EXPECT_EQ(s.GetClickableRect(), MGLImageRect(0, 0, 0, 0));
  EXPECT_EQ(s.GetParent(), nullptr);
  EXPECT_EQ(s.GetDrawer(), nullptr);
  EXPECT_EQ(s.GetSyncLock(), MSystem::g_mutexGlobal);
  EXPECT_STREQ(s.GetScriptBaseName(), "Sprite");
  EXPECT_STREQ(s.GetScriptClassName(), "Quillon4.Sprite");
  EXPECT_STREQ(s.GetClassName(), "MirelGL::MGLSprite");
  // Begins non-empty, so that GetText is seen to clear the string and not merely to leave it
  // alone.
  MSystem::SString text(u"x");
  EXPECT_TRUE(s.GetText(&text));
  EXPECT_TRUE(text.IsEmpty());
  // The class-wide draw flags are read by every constructor.
  MGLSprite::s_nDefaultDrawFlags = 0x30;
  MGLSprite t;
  // Put back at once, because the value is shared by sprites made later; t keeps the 0x30 it read
  // while being constructed.
  MGLSprite::s_nDefaultDrawFlags = 16;
  EXPECT_EQ(t.GetParameter().nFlags, 0x30u);
}

// Lower priorities come first. Among equals the place depends on the search, not on age: with six
// equal children, each new one lands at index n / 2 of the n already there, that is 0, 1, 1, 2, 2,
// which gives c1 c3 c5 c4 c2 c0. Code must not count on equal children standing in the order they
// were added.
TEST(SpriteNode, ChildrenStandInPriorityOrder) {
  struct Case {
    std::vector<int32_t> priorities;  // child i gets the ID "c<i>"
    std::string order;
  } cases[] = {
      {{3, 1, 2}, "c1 c2 c0"},
      {{3, 1, 2, 2}, "c1 c3 c2 c0"},  // before the equal child
      {{0, 0, 0, 0, 0, 0}, "c1 c3 c5 c4 c2 c0"},
      {{5, 4, 3, 2, 1}, "c4 c3 c2 c1 c0"},
      {{1, 2, 3, 4, 5}, "c0 c1 c2 c3 c4"},
      {{-1, 7, -3, 7, 0, 2}, "c2 c0 c4 c5 c3 c1"},
  };
  for (const Case& c : cases) {
    MGLSprite parent;
    std::vector<std::unique_ptr<Probe>> children;
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      // The ID has one digit, so a case can hold up to ten children.
      const std::u16string id = u"c" + std::u16string(1, char16_t(u'0' + i));
      children.emplace_back(new Probe(id.c_str(), c.priorities[i]));
      parent.AddChild(children.back().get());
    }
    EXPECT_EQ(Order(parent), c.order);
    // The parent only refers to these children. Clearing the list parts them before the vector,
    // which is destroyed first, deletes them.
    parent.ClearChildren();
  }
}

TEST(SpriteNode, AddingMovesAndIgnoresRepeats) {
  Probe a(u"a"), b(u"b"), child(u"x");
  a.AddChild(&child);
  // Forgets the repaint of the first add, so an empty list below proves that the ignored adds post
  // nothing.
  a.posts.clear();
  a.AddChild(&child);  // already there: nothing
  a.AddChild(nullptr);
  a.AddChild(&a);
  EXPECT_EQ(a.GetChildCount(), 1u);
  EXPECT_TRUE(a.posts.empty());
  b.AddChild(&child);  // moves
  EXPECT_EQ(a.GetChildCount(), 0u);
  EXPECT_EQ(b.GetChildCount(), 1u);
  EXPECT_EQ(child.GetParent(), &b);
  EXPECT_FALSE(b.IsOwnedChild(&child));
  EXPECT_EQ(b.posts, (std::vector<std::string>{"all"}));
  EXPECT_EQ(b.IndexOfChild(&child), 0);
  EXPECT_EQ(a.IndexOfChild(&child), -1);
  // An index equal to the count gives null.
  EXPECT_EQ(b.GetChildAt(1), nullptr);
}

// A sprite never takes itself or an ancestor as a child, by either add: the
// tree stays a tree and walks over it end.
TEST(SpriteNode, AnAncestorIsNeverAddedAsAChild) {
  for (bool duplicate : {false, true}) {
    SCOPED_TRACE(duplicate ? "AddChildDuplicate" : "AddChild");
    Probe a(u"a"), b(u"b"), c(u"c"), d(u"d");
    a.AddChild(&b);
    b.AddChild(&c);
    c.AddChild(&d);
    a.posts.clear();
    // The chain is a, b, c, d, and d is offered itself and then each ancestor up to the root. Both
    // kinds of candidate matter for the duplicating add: c and b have parents and would otherwise
    // be copied, while a has none and would otherwise be taken over.
    for (Probe* ancestor : {&d, &c, &b, &a}) {
      if (duplicate)
        d.AddChildDuplicate(ancestor);
      else
        d.AddChild(ancestor);
    }
    // Neither an ancestor nor a copy of one was added, and no repaint was posted for the refused
    // adds.
    EXPECT_EQ(d.GetChildCount(), 0u);
    EXPECT_TRUE(d.posts.empty());
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(b.GetParent(), &a);
    EXPECT_EQ(c.GetParent(), &b);
    EXPECT_EQ(d.GetParent(), &c);
    // The two-sprite cycle of the report: refused, and the tree still walks.
    Probe x(u"x"), y(u"y");
    x.AddChild(&y);
    if (duplicate)
      y.AddChildDuplicate(&x);
    else
      y.AddChild(&x);
    EXPECT_EQ(y.GetChildCount(), 0u);
    EXPECT_EQ(x.GetParent(), nullptr);
    // Walking the path from the root still reaches d, so the refusals left the links of the chain
    // intact.
    EXPECT_EQ(a.FindSpriteByID(u"b\\c\\d"), &d);
    // A sibling or a descendant's sibling is no ancestor: it is taken.
    Probe e(u"e");
    b.AddChild(&e);
    // Moves e from b to d. Its old parent b is an ancestor of d, but e is not, so the move is
    // allowed.
    d.AddChild(&e);
    EXPECT_EQ(e.GetParent(), &d);
    d.ClearChildren();
    c.ClearChildren();
    b.ClearChildren();
    a.ClearChildren();
    x.ClearChildren();
  }
}

// Two threads adding two sprites to each other: one add wins, never both.
TEST(SpriteNode, SpritesAddingEachOtherOnTwoThreadsMakeNoCycle) {
  // Whether the two adds collide depends on timing, so the race is run many times.
  for (int round = 0; round < 200; ++round) {
    MGLSprite a, b;
    std::atomic<int> ready{0};
    // Each thread announces itself and then spins until both have arrived, which brings the two
    // AddChild calls as close together as possible.
    auto add = [&ready](MGLSprite* parent, MGLSprite* child) {
      ++ready;
      while (ready.load() < 2) {
      }
      parent->AddChild(child);
    };
    std::thread one(add, &a, &b);
    std::thread two(add, &b, &a);
    one.join();
    two.join();
    ASSERT_FALSE(a.GetParent() == &b && b.GetParent() == &a) << round;
    // Whichever add comes first makes its parent an ancestor of the other sprite, so the second is
    // refused and exactly one link exists.
    EXPECT_EQ(a.GetChildCount() + b.GetChildCount(), 1u);
    // Either side may have won, so both lists are cleared before the sprites are destroyed.
    a.ClearChildren();
    b.ClearChildren();
  }
}

TEST(SpriteNode, DuplicateAddsACopyAndOwnsIt) {
  int deleted = 0;
  Probe a(u"a"), b(u"b");
  // A raw pointer, because ownership changes on the way: the test holds it while a merely refers
  // to it, b owns it for a time, and the test deletes it at the end.
  auto* child = new Probe(u"x", 4, &deleted);
  a.AddChild(child);
  b.AddChildDuplicate(child);  // has another parent: a copy goes to b
  EXPECT_EQ(child->GetParent(), &a);
  ASSERT_EQ(b.GetChildCount(), 1u);
  auto* copy = static_cast<Probe*>(b.GetChildAt(0));
  EXPECT_EQ(copy->copyOf, child);
  EXPECT_EQ(copy->GetParent(), &b);
  EXPECT_TRUE(b.IsOwnedChild(copy));
  EXPECT_TRUE(b.RemoveChild(copy));  // owned: deleted
  EXPECT_EQ(deleted, 1);
  // A child without parent is taken over itself.
  a.DetachChild(child);
  b.AddChildDuplicate(child);
  EXPECT_EQ(b.GetChildAt(0), child);
  EXPECT_TRUE(b.IsOwnedChild(child));
  // Detached, an owned child is the caller's again, undeleted.
  EXPECT_EQ(b.DetachChild(child), child);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(child->GetParent(), nullptr);
  // Once detached it is no longer b's child, so a second detach gives null and a removal gives
  // false; neither touches the sprite.
  EXPECT_EQ(b.DetachChild(child), nullptr);
  EXPECT_FALSE(b.RemoveChild(child));
  // A copy that is no sprite is destroyed and nothing is added.
  class NotASprite : public MGLObject {
   public:
    explicit NotASprite(int* d) : d(d) {}
    ~NotASprite() override { ++*d; }
    int* d;
  };
  class BadCopy : public Probe {
   public:
    explicit BadCopy(int* d) : Probe(u"bad"), d(d) {}
    // Gives back an object that cannot be cast to a sprite. Its counter shows whether the adding
    // sprite disposed of it.
    MGLObject* Duplicate() override { return new NotASprite(d); }
    int* d;
  };
  int destroyed = 0;
  BadCopy bad(&destroyed);
  // The sprite needs a parent first: without one, AddChildDuplicate would take over the sprite
  // itself and never ask for a copy.
  a.AddChild(&bad);
  b.AddChildDuplicate(&bad);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(b.GetChildCount(), 0u);
  // The base sprite copies itself: the copy is added.
  MGLSprite plain;
  // Given a parent for the same reason, so that the base class has to make a copy.
  a.AddChild(&plain);
  b.AddChildDuplicate(&plain);
  ASSERT_EQ(b.GetChildCount(), 1u);
  EXPECT_NE(b.GetChildAt(0), &plain);
  a.ClearChildren();
  // No list holds the child any more, so the test must delete it. The count of 2 is the copy
  // removed from b plus this one.
  delete child;
  EXPECT_EQ(deleted, 2);
}

TEST(SpriteNode, RemoveDeletesOnlyOwnedChildren) {
  int deleted = 0;
  Probe parent;
  Probe referred(u"r", 0, &deleted);
  parent.AddChild(&referred);
  EXPECT_TRUE(parent.RemoveChild(&referred));
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(referred.GetParent(), nullptr);
  // These probes have no parent, so the parent takes over the very objects and no copies disturb
  // the count.
  parent.AddChildDuplicate(new Probe(u"o1", 0, &deleted));
  parent.AddChildDuplicate(new Probe(u"o2", 0, &deleted));
  parent.AddChild(&referred);
  // ClearChildren hands the owned children out; RemoveAllChildren deletes.
  auto* o1 = parent.FindSpriteByID(u"o1");
  // The pointers are fetched before the list is cleared; afterwards the parent no longer knows the
  // two probes, and nobody else could delete them.
  auto* o2 = parent.FindSpriteByID(u"o2");
  parent.ClearChildren();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(parent.GetChildCount(), 0u);
  EXPECT_EQ(o1->GetParent(), nullptr);
  EXPECT_EQ(referred.GetParent(), nullptr);
  // Adding them again hands ownership back, so RemoveAllChildren deletes exactly these two and
  // merely lets go of the referred one.
  parent.AddChildDuplicate(o1);
  parent.AddChildDuplicate(o2);
  parent.AddChild(&referred);
  parent.RemoveAllChildren();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(referred.GetParent(), nullptr);
  // Children the parent owns die with it.
  {
    Probe owner;
    owner.AddChildDuplicate(new Probe(u"o3", 0, &deleted));
    owner.AddChild(&referred);
  }
  // Only o3 dies with its owner. The referred probe survives with a null parent, not with a
  // pointer to the destroyed sprite.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(referred.GetParent(), nullptr);
}

TEST(SpriteNode, ChangePriorityKeepsOwnership) {
  Probe parent;
  auto* owned = new Probe(u"o", 1);
  Probe referred(u"r", 2);
  Probe other(u"z", 3);
  parent.AddChildDuplicate(owned);
  parent.AddChild(&referred);
  parent.AddChild(&other);
  EXPECT_EQ(Order(parent), "o r z");
  // From priority 1 to 5 the child passes r (2) and z (3). The list entry moves together with its
  // ownership mark, so an owned child stays owned and a referred one stays referred.
  owned->ChangePriority(5);
  EXPECT_EQ(Order(parent), "r z o");
  EXPECT_TRUE(parent.IsOwnedChild(owned));
  referred.ChangePriority(9);
  EXPECT_EQ(Order(parent), "z o r");
  EXPECT_FALSE(parent.IsOwnedChild(&referred));
  // Going through the ID path reorders just as the direct call does: z at 7 now stands between o
  // at 5 and r at 9.
  EXPECT_TRUE(parent.ChangeSpritePriority(u"z", 7));
  EXPECT_EQ(Order(parent), "o z r");
  EXPECT_EQ(parent.GetSpritePriority(u"z"), 7);
  MGLSprite lone;
  lone.ChangePriority(-4);
  EXPECT_EQ(lone.GetPriority(), -4);
  parent.RemoveAllChildren();
}

TEST(SpriteNode, FindByIDPath) {
  MGLSprite root;
  // The priorities 0, 1 and 2 fix the list order a, a2, unnamed, so the lookup of the doubled ID
  // has one definite answer.
  Probe a(u"a"), b(u"b"), a2(u"a", 1), deep(u"b"), unnamed(u"", 2);
  root.AddChild(&a);
  root.AddChild(&a2);  // same ID, later in the list
  root.AddChild(&unnamed);
  a.AddChild(&b);
  a2.AddChild(&deep);
  struct Case {
    const char16_t* path;
    MGLSprite* found;
  } cases[] = {
      {nullptr, &root}, {u"", &root}, {u"a\\b", &b}, {u"a\\", &a},   {u"x", nullptr},
      {u"a\\x", nullptr}, {u"A", nullptr}, {u"ab", nullptr}, {u"a\\b\\", &b},
  };
  // A null or empty path names the sprite it is asked of, and one trailing backslash changes
  // nothing. IDs are matched whole and by case: "A" and "ab" find nothing although "a" exists. A
  // path whose last part is missing gives null, not the deepest sprite reached.
  for (const Case& c : cases) EXPECT_EQ(root.FindSpriteByID(c.path), c.found) << (c.path ? "path" : "null");
  // The first child in list order with the ID wins; an empty segment
  // names a child without ID.
  EXPECT_EQ(root.FindSpriteByID(u"a"), &a);
  // A lone backslash is an empty segment followed by a separator, so it looks for a child without
  // an ID, unlike the empty path, which gives the root.
  EXPECT_EQ(root.FindSpriteByID(u"\\"), &unnamed);
  root.ClearChildren();
  a.ClearChildren();
  a2.ClearChildren();
}

TEST(SpriteNode, OperationsByPath) {
  MGLSprite root;
  Probe a(u"a"), b(u"b");
  root.AddChild(&a);
  a.AddChild(&b);
  EXPECT_TRUE(root.IsSpriteVisible(u"a\\b"));
  EXPECT_TRUE(root.SetSpriteVisible(u"a\\b", false));
  EXPECT_FALSE(b.IsVisible());
  EXPECT_FALSE(root.IsSpriteVisible(u"a\\b"));
  EXPECT_TRUE(root.SetSpriteTransparency(u"a", 128));
  EXPECT_EQ(root.GetSpriteTransparency(u"a"), 128);
  EXPECT_TRUE(root.SetSpriteEnable(u"a\\b", false));
  EXPECT_FALSE(root.IsSpriteEnabled(u"a\\b"));
  // The whole flag word is compared: being disabled is stored as this one UI flag, and nothing
  // else was set along with it.
  EXPECT_EQ(b.GetUIFlag(), MGLSprite::uiFlagDisabled);
  MSystem::SString text(u"old");
  EXPECT_TRUE(root.GetSpriteText(u"a", &text));
  EXPECT_TRUE(text.IsEmpty());
  // The cast gives the null a type and so picks the overload for image objects. The sprite exists,
  // but a null image is still answered with false.
  EXPECT_FALSE(root.SetSpriteImage(u"a", static_cast<MGLImageObject*>(nullptr)));
  // A path naming no sprite: false, 0 or empty, nothing changed.
  text = u"kept";
  EXPECT_FALSE(root.SetSpriteVisible(u"a\\q", true));
  EXPECT_FALSE(root.IsSpriteVisible(u"q"));
  // A missing sprite reads as priority 0, which is also an ordinary priority, so this call cannot
  // tell whether the sprite exists.
  EXPECT_EQ(root.GetSpritePriority(u"q"), 0);
  EXPECT_FALSE(root.ChangeSpritePriority(u"q", 3));
  EXPECT_FALSE(root.GetSpriteText(u"q", &text));
  // A failed lookup leaves the caller's string as it was, whereas a sprite without text empties
  // it.
  EXPECT_EQ(text.Compare(u"kept"), 0);
  // The path is found here, but a plain sprite has neither a scroll position nor a check state, so
  // the answers are 0 and false.
  EXPECT_EQ(root.GetSpriteScrollPos(u"a", 1), 0);
  EXPECT_FALSE(root.IsSpriteButtonChecked(u"a"));
  root.ClearChildren();
  a.ClearChildren();
}

TEST(SpriteNode, FlagsEnableAndVisibility) {
  Probe parent, s;
  parent.AddChild(&s);
  EXPECT_EQ(s.ModifyUIFlag(0x21, 0), 0x21u);
  // The first argument is added, then the second is taken away, and the new word is returned: 0x21
  // with 0x400 is 0x421, and without 0x20 it is 0x401.
  EXPECT_EQ(s.ModifyUIFlag(0x400, 0x20), 0x401u);
  EXPECT_EQ(s.ModifyUIFlag(0x1, 0x1), 0x400u);  // clear wins
  EXPECT_TRUE(s.IsEnabled());
  // The sprite's repaints arrive at its parent, so they are counted there.
  parent.posts.clear();
  s.SetEnable(false);
  EXPECT_FALSE(s.IsEnabled());
  s.SetEnable(false);  // no change: no repaint
  EXPECT_EQ(parent.posts.size(), 1u);
  s.SetVisible(false);  // the old area only: hidden sprites post nothing
  s.SetVisible(false);
  s.SetVisible(true);  // the new area
  // Disabling, hiding and showing posted once each; the two repeated calls added nothing.
  EXPECT_EQ(parent.posts.size(), 3u);
  s.SetClickableRect(MGLImageRect(1, 2, 3, 4));
  EXPECT_EQ(s.GetClickableRect(), MGLImageRect(1, 2, 3, 4));
  parent.ClearChildren();
}

// Children c0..c4; the walk visits them and, at c2, changes the list.
enum class Change { RemoveCurrent, RemovePrevious, RemoveNext, InsertBefore, InsertAfter, RemoveAll };

TEST(SpriteNode, WalksSurviveChangesOfTheList) {
  for (bool backward : {false, true}) {
    for (Change change : {Change::RemoveCurrent, Change::RemovePrevious, Change::RemoveNext, Change::InsertBefore,
                          Change::InsertAfter, Change::RemoveAll}) {
      SCOPED_TRACE(std::to_string(int(change)) + (backward ? " backward" : " forward"));
      MGLSprite parent;
      std::vector<std::unique_ptr<Probe>> kids;
      for (int i = 0; i < 5; ++i) {
        // The priorities lie ten apart, so a sprite of priority 15 or 25 goes between two children
        // without meeting an equal one.
        kids.emplace_back(new Probe(std::u16string(1, char16_t(u'0' + i)).c_str(), i * 10));
        parent.AddChild(kids.back().get());
      }
      Probe inserted(u"n", 0);
      std::string visited;
      std::string removed;
      // The walk is open while the list changes under it. A plain index would skip or repeat
      // children: with the current child at index 2 removed, the next one forward has index 2 as
      // well.
      MGLSprite::ChildWalk walk(&parent, backward);
      while (MGLSprite* child = walk.Next()) {
        const char id = char(child->GetID().GetString()[0]);
        visited += id;
        // The list is changed just once, while child 2 is current; the rest of the walk shows the
        // effect.
        if (id != '2') continue;
        EXPECT_EQ(walk.GetCurrentIndex(), 2);
        // The neighbour visited before and the one still to come.
        Probe* before = kids[backward ? 3 : 1].get();
        Probe* after = kids[backward ? 1 : 3].get();
        switch (change) {
          case Change::RemoveCurrent:
            parent.DetachChild(child);
            // The current child has no place in the list any more, yet the walk goes on to the
            // following child.
            EXPECT_EQ(walk.GetCurrentIndex(), -1);
            break;
          case Change::RemovePrevious:
            parent.DetachChild(before);
            break;
          case Change::RemoveNext:
            parent.DetachChild(after);
            // Remembered so that the expected string leaves out the one child that went away
            // before its turn.
            removed += char(after->GetID().GetString()[0]);
            break;
          case Change::InsertBefore:  // in the list, right before the current child
            // Set before adding, because the priority decides where the child is inserted: 15 goes
            // between child 1 at 10 and child 2 at 20.
            inserted.ChangePriority(15);
            parent.AddChild(&inserted);
            // The new entry stands in front of the current child, so the current index moves from
            // 2 to 3.
            EXPECT_EQ(walk.GetCurrentIndex(), 3);
            break;
          case Change::InsertAfter:
            inserted.ChangePriority(25);
            parent.AddChild(&inserted);
            break;
          case Change::RemoveAll:
            parent.ClearChildren();
            break;
        }
      }
      std::string expected = backward ? "43210" : "01234";
      // Forward, child 3 is missing and "0124" remains; backward, child 1 is missing and "4320"
      // remains. Removing the current or the previous child takes nothing away, as both were
      // already visited.
      if (!removed.empty()) expected.erase(expected.find(removed[0]), 1);
      if (change == Change::RemoveAll) expected = backward ? "432" : "012";
      // An entry inserted between the current child and the next one is
      // visited.
      if (change == Change::InsertBefore && backward) expected = "432n10";
      // In the opposite direction the new entry lies in the part already passed, so it is not
      // visited and the plain order stays.
      if (change == Change::InsertAfter && !backward) expected = "012n34";
      EXPECT_EQ(visited, expected);
      parent.ClearChildren();
    }
  }
}

TEST(SpriteNode, UpdateAndPaintWalksLetChildrenLeave) {
  // A child that detaches itself and its next sibling during the update.
  class Leaver : public Probe {
   public:
    using Probe::Probe;
    // A sibling to detach along with the child itself, or null for none.
    MGLSprite* alsoDetach = nullptr;
    std::string* log = nullptr;
    // The parent is fetched once, since GetParent gives null after the child has detached itself.
    // The sibling goes first, then the child, and the base update runs on a sprite that is already
    // out of the tree.
    void UpdateFrame(uint32_t msec) override {
      *log += char(GetID().GetString()[0]);
      if (MGLSprite* parent = GetParent()) {
        if (alsoDetach) parent->DetachChild(alsoDetach);
        parent->DetachChild(this);
      }
      MGLSprite::UpdateFrame(msec);
    }
    // Here only the sibling leaves; the child itself stays in the list.
    void OnBeginPaint() override {
      *log += char(GetID().GetString()[0]);
      if (alsoDetach) GetParent()->DetachChild(alsoDetach);
    }
  };
  std::string log;
  MGLSprite parent;
  Leaver a(u"a", 0), b(u"b", 1), c(u"c", 2), d(u"d", 3);
  for (Leaver* l : {&a, &b, &c, &d}) {
    l->log = &log;
    parent.AddChild(l);
  }
  b.alsoDetach = &c;
  parent.UpdateFrame(10);
  // a leaves, then b takes c and itself away, so c is never updated and the walk goes straight on
  // to d.
  EXPECT_EQ(log, "abd");
  EXPECT_EQ(parent.GetChildCount(), 0u);
  for (Leaver* l : {&a, &b, &c, &d}) parent.AddChild(l);
  b.alsoDetach = &a;  // the next one, painting from the last entry
  log.clear();
  parent.OnBeginPaint();
  // Painting begins walks the list from its last entry: d, c and then b, which detaches a before
  // its turn.
  EXPECT_EQ(log, "dcb");
  parent.ClearChildren();
}

TEST(SpriteNode, ALeavingChildIsForgotten) {
  Probe parent, child(u"c");
  child.ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  parent.AddChild(&child);
  parent.SetHoverChild(2, &child);
  EXPECT_EQ(child.SetKeyFocus(), 1);  // the root answers 1
  EXPECT_EQ(parent.GetKeyFocus(), &child);
  EXPECT_TRUE(child.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  child.SetMouseCapture();
  EXPECT_EQ(parent.GetMouseCapture(), &child);
  EXPECT_EQ(parent.DetachChild(&child), &child);
  // The leaving child is told in this order: the mouse leaves, the key focus ends, the capture is
  // released.
  EXPECT_EQ(child.events, (std::vector<std::string>{"leave0", "kill", "release"}));
  // The parent's references must be dropped along with the child; they would dangle once the child
  // is deleted.
  EXPECT_EQ(parent.GetHoverChild(2), nullptr);
  EXPECT_EQ(parent.GetKeyFocus(), nullptr);
  EXPECT_EQ(parent.GetMouseCapture(), nullptr);
  EXPECT_FALSE(child.GetUIFlag() & MGLSprite::uiFlagKeyFocus);
  // ClearChildren drops them without telling the child.
  child.events.clear();
  parent.AddChild(&child);
  parent.SetHoverChild(0, &child);
  child.SetKeyFocus();
  child.SetMouseCapture();
  parent.ClearChildren();
  // The child hears nothing this time, but the three references of the parent are cleared all the
  // same.
  EXPECT_TRUE(child.events.empty());
  EXPECT_EQ(parent.GetHoverChild(0), nullptr);
  EXPECT_EQ(parent.GetKeyFocus(), nullptr);
  EXPECT_EQ(parent.GetMouseCapture(), nullptr);
}

TEST(SpriteNode, AChildDeletedElsewhereLeavesItsParent) {
  MGLSprite parent;
  auto* child = new Probe(u"c");
  Probe stays(u"s", 1);
  parent.AddChild(child);
  parent.AddChild(&stays);
  // Nothing is detached beforehand: the sprite's own destruction takes it out of the parent's list
  // and leaves the sibling there.
  delete child;
  EXPECT_EQ(Order(parent), "s");
  parent.ClearChildren();
}

// Holds the lock of every sprite on another thread for `ms`.
class OtherThreadSyncHold {
 public:
  // Returns only after the other thread has the lock, so the code after it is certain to find the
  // lock taken.
  OtherThreadSyncHold(MGLSprite* sprite, uint64_t ms) {
    m_thread = std::thread([this, sprite, ms] {
      ASSERT_EQ(sprite->LockSync(-1), 0);
      m_locked.store(true);
      platform::Sleep(static_cast<uint32_t>(ms));
      sprite->UnlockSync();
    });
    while (!m_locked.load()) std::this_thread::yield();
  }
  // Waits until the thread has slept and unlocked, so the lock is free again once the enclosing
  // block ends.
  ~OtherThreadSyncHold() { m_thread.join(); }

 private:
  std::atomic<bool> m_locked{false};
  std::thread m_thread;
};

TEST(SpriteNode, DetachSyncTimeoutWhileAnotherThreadHoldsTheLock) {
  MGLSprite parent;
  Probe child(u"c");
  parent.AddChild(&child);
  {
    OtherThreadSyncHold holder(&parent, 200);
    // The wait of 30 ms runs out during the 200 ms hold. The call answers 4 and changes nothing:
    // the child keeps its parent and can try again later.
    EXPECT_EQ(child.DetachSyncTimeout(30), 4);
    EXPECT_EQ(child.GetParent(), &parent);
  }
  EXPECT_EQ(child.DetachSyncTimeout(30), 0);
  EXPECT_EQ(child.GetParent(), nullptr);
  EXPECT_EQ(parent.GetChildCount(), 0u);
  EXPECT_EQ(child.DetachSyncTimeout(0), 0);  // no parent
}

TEST(SpriteNode, DestructionWaitsForTheLockToLeaveItsParent) {
  MGLSprite parent;
  auto* child = new Probe(u"c");
  parent.AddChild(child);
  const uint64_t start = platform::TickCount64();
  {
    OtherThreadSyncHold holder(&parent, 250);
    delete child;  // waits past its first 100 ms
  }
  EXPECT_GE(platform::TickCount64() - start, 200u);
  // Destruction did not give up when its first wait ran out; otherwise the parent would still list
  // a deleted child.
  EXPECT_EQ(parent.GetChildCount(), 0u);
}

TEST(SpriteNode, LockLevels) {
  MGLSprite s;
  EXPECT_EQ(s.LockSync(-1), 0);
  // The overload with a source position takes a second level on the same lock, so the count is 2
  // and two unlocks are due.
  EXPECT_EQ(s.LockSync(__FILE__, __LINE__, 10), 0);
  EXPECT_EQ(s.GetSyncLockCount(), 2);
  // Needs a thread of its own: this thread already owns the lock and would simply get another
  // level. With no time to wait, the other thread gets the timeout result 4.
  std::thread([&] { EXPECT_EQ(s.LockSync(0), 4); }).join();
  // The number of levels given up is the value to hand to RelockSync later to get the same depth
  // back.
  EXPECT_EQ(s.UnlockSyncAll(), 2);
  EXPECT_EQ(s.GetSyncLockCount(), 0);
  std::thread([&] {
    EXPECT_EQ(s.LockSync(0), 0);
    s.UnlockSync();
  }).join();
  EXPECT_EQ(s.RelockSync(2), 0);
  EXPECT_EQ(s.GetSyncLockCount(), 2);
  EXPECT_EQ(s.UnlockSync(), 0);
  EXPECT_EQ(s.UnlockSync(), 0);
  EXPECT_EQ(s.GetSyncLockCount(), 0);
  // A lock of its own.
  MSystem::SSharableMutex own;
  own.Create();
  s.SetSyncLock(&own);
  EXPECT_EQ(s.LockSync(-1), 0);
  // While the sprite is locked through its own mutex, another thread can take the global one at
  // once, so the two locks are independent. The release is in the same thread because that thread
  // holds the mutex.
  std::thread([&] { EXPECT_EQ(MSystem::g_mutexGlobal->Wait(0), 0), MSystem::g_mutexGlobal->Release(); }).join();
  s.UnlockSync();
  // The local mutex is declared after the sprite and so destroyed before it; the sprite must be
  // back on the global lock when its destructor runs.
  s.SetSyncLock(MSystem::g_mutexGlobal);
}

// Deletions are counted through a pointer to the test's variable, which can still be read after
// the drawer is gone; the attach count can be read only while the drawer lives.
struct CountedDrawer : MGLSpriteDrawer {
  int* deleted;
  int attached = 0;
  explicit CountedDrawer(int* d) : deleted(d) {}
  ~CountedDrawer() override { ++*deleted; }
  void OnAttach(MGLSprite*) override { ++attached; }
};

struct CountedFilter : MGLSpriteFilter {
  int* deleted;
  explicit CountedFilter(int* d) : deleted(d) {}
  ~CountedFilter() override { ++*deleted; }
};
// Has a runtime class of its own, so a search can tell it from other filters. CountedFilter
// declares none and is found under MGLSpriteFilter.
struct OtherFilter : MGLSpriteFilter {
  ZSL_DECLARE_CLASS(OtherFilter, MGLSpriteFilter)
};
ZSL_IMPLEMENT_NAMED_CLASS(OtherFilter, "Test::OtherFilter")

TEST(SpriteCompanions, DrawerIsOwned) {
  int deleted = 0;
  {
    MGLSprite s;
    auto* first = new CountedDrawer(&deleted);
    s.SetDrawer(first);
    EXPECT_EQ(first->attached, 1);
    EXPECT_EQ(s.GetDrawer(), first);
    s.SetDrawer(first);  // the same one: told again, kept
    EXPECT_EQ(first->attached, 2);
    EXPECT_EQ(deleted, 0);
    // Replacing the drawer deletes the old one, so the pointer to the first drawer must not be
    // used from here on.
    s.SetDrawer(new CountedDrawer(&deleted));
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);
}

TEST(SpriteCompanions, FiltersReferredOrOwned) {
  int deleted = 0;
  Probe parent, s;
  parent.AddChild(&s);
  auto* referred = new CountedFilter(&deleted);
  auto* owned = new CountedFilter(&deleted);
  OtherFilter other;
  parent.posts.clear();
  s.AddFilter(referred);
  s.AddOwnedFilter(owned);
  s.AddFilter(&other);
  s.AddFilter(nullptr);
  // One repaint for each filter added; the null filter is ignored and posts nothing.
  EXPECT_EQ(parent.posts.size(), 3u);
  EXPECT_EQ(s.GetFilterCount(), 3u);
  EXPECT_EQ(s.FindFilter(&OtherFilter::m_RuntimeClass), &other);
  // The position is where the search starts, and a hit moves it one past the filter found: 1, 2,
  // then 3. The last search finds nothing and leaves it at 3, the count.
  uint32_t position = 0;
  EXPECT_EQ(s.FindNextFilter(&MGLSpriteFilter::m_RuntimeClass, &position), referred);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(s.FindNextFilter(&MGLSpriteFilter::m_RuntimeClass, &position), owned);
  EXPECT_EQ(s.FindNextFilter(&OtherFilter::m_RuntimeClass, &position), &other);
  EXPECT_EQ(s.FindNextFilter(&OtherFilter::m_RuntimeClass, &position), nullptr);
  EXPECT_EQ(position, 3u);
  // A referred filter deleted elsewhere leaves an empty entry.
  delete referred;
  // The entry stays in the list but reads as null, so the count does not drop and callers that go
  // through the filters must expect null.
  EXPECT_EQ(s.GetFilterAt(0), nullptr);
  s.RemoveFilter(owned);  // owned: deleted
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(s.GetFilterCount(), 2u);
  // A filter that is the drawer too is deleted once, with the drawer.
  auto* both = new CountedFilter(&deleted);
  s.AddFilter(both);
  s.SetDrawer(both);
  // The list only refers to this filter, but the sprite owns it as its drawer. Removing it
  // therefore deletes it and clears the drawer, which would otherwise dangle.
  s.RemoveFilter(both);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(s.GetDrawer(), nullptr);
  auto* ownedBoth = new CountedFilter(&deleted);
  s.AddOwnedFilter(ownedBoth);
  s.SetDrawer(ownedBoth);
  // Owned twice here, by the list and as the drawer, and still deleted once: the count goes from 3
  // to 4.
  s.RemoveAllFilters();
  EXPECT_EQ(deleted, 4);
  EXPECT_EQ(s.GetFilterCount(), 0u);
  EXPECT_EQ(s.GetDrawer(), nullptr);
  {
    MGLSprite dying;
    auto* last = new CountedFilter(&deleted);
    dying.AddOwnedFilter(last);
    dying.SetDrawer(last);
  }
  EXPECT_EQ(deleted, 5);
  parent.ClearChildren();
}

struct Ticker : MGLSpriteTimer {
  int* deleted;
  int runs = 0;
  explicit Ticker(int* d) : deleted(d) {}
  ~Ticker() override { ++*deleted; }
  // The comma expression counts the call and answers false.
  bool OnTimer(MGLSprite*, uint32_t) override { return ++runs, false; }
};

TEST(SpriteCompanions, TimersReferredOrOwned) {
  int deleted = 0;
  MGLSprite s;
  Ticker referred(&deleted);
  auto* owned = new Ticker(&deleted);
  EXPECT_TRUE(s.AddTimer(&referred));
  // The refusal also keeps ownership unchanged. This timer is a local variable, so a sprite that
  // came to own it would delete an object that is not on the heap.
  EXPECT_FALSE(s.AddOwnedTimer(&referred));  // listed already
  EXPECT_TRUE(s.AddOwnedTimer(owned));
  EXPECT_FALSE(s.AddTimer(nullptr));
  s.UpdateFrame(5);
  EXPECT_EQ(referred.runs, 1);
  EXPECT_EQ(owned->runs, 1);
  // Both timers fit the class; the one listed first is returned.
  EXPECT_EQ(s.FindTimer(&MGLSpriteTimer::m_RuntimeClass), &referred);
  EXPECT_TRUE(s.RemoveTimer(&referred));
  EXPECT_EQ(deleted, 0);
  EXPECT_FALSE(s.RemoveTimer(&referred));
  s.RemoveAllTimers();
  // Only the owned timer was deleted; the referred one had been taken off the list undeleted.
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(s.GetTimerCount(), 0u);
  // A referred timer deleted elsewhere is skipped.
  auto* gone = new Ticker(&deleted);
  s.AddTimer(gone);
  delete gone;
  s.UpdateFrame(5);
  // The entry of the deleted timer is not offered by a search either.
  EXPECT_EQ(s.FindTimer(&MGLSpriteTimer::m_RuntimeClass), nullptr);
}

// An object that has a mouse and a key listener and hands them out.
struct ListenerOwner : MSystem::SObject {
  MGLSpriteMouseListener mouse;
  MGLSpriteKeyListener key;
  // The sprite is given the whole object and asks it for the listener it needs. Each interface is
  // answered with the matching member, and other classes go to the base.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (MGLSpriteMouseListener::IsInterfaceClass(rc)) return &mouse;
    if (MGLSpriteKeyListener::IsInterfaceClass(rc)) return &key;
    return MSystem::SObject::DynamicCast(rc);
  }
};

TEST(SpriteCompanions, ListenersDetachOnlyTheirOwn) {
  MGLSprite s;
  ListenerOwner one, two;
  s.AttachMouseListener(&one);
  s.AttachKeyListener(&one);
  EXPECT_EQ(s.GetMouseListener(), &one.mouse);
  // Detaching names the owner, so an object that is not attached cannot remove the listener of
  // another one.
  s.DetachMouseListener(&two);  // not the attached one
  EXPECT_NE(s.GetMouseListener(), nullptr);
  s.DetachMouseListener(&one);
  EXPECT_EQ(s.GetMouseListener(), nullptr);
  EXPECT_EQ(s.GetKeyListener(), &one.key);
  // A new listener takes the place of the old one without a detach in between.
  s.AttachKeyListener(&two);
  EXPECT_EQ(s.GetKeyListener(), &two.key);
  s.DetachKeyListener(&two);
  EXPECT_EQ(s.GetKeyListener(), nullptr);
}

struct CountedImager : MGLSprite::Imager {
  int* deleted;
  MGLSprite* applied = nullptr;
  explicit CountedImager(int* d) : deleted(d) {}
  ~CountedImager() override { ++*deleted; }
  void ApplyToSprite(MGLSprite* sprite) override { applied = sprite; }
};

TEST(SpriteCompanions, ImagerIsOwned) {
  int deleted = 0;
  {
    MGLSprite s;
    auto* first = new CountedImager(&deleted);
    s.SetImager(first);
    // The imager is applied to the sprite as soon as it is set, with no update needed.
    EXPECT_EQ(first->applied, &s);
    s.SetImager(new CountedImager(&deleted));
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);
}

// Counts resets; a drawer also counts attachments.
struct ResetTimer : MGLSpriteTimer {
  int* resets;
  explicit ResetTimer(int* r) : resets(r) {}
  ZSLResult Reset() override { return ++*resets, 0; }
};
// Serves as a filter and as a drawer, so one type shows both whether it was reset and whether it
// was attached again.
struct ResetFilter : MGLSpriteFilter {
  int* resets;
  int attached = 0;
  explicit ResetFilter(int* r) : resets(r) {}
  ZSLResult Reset() override { return ++*resets, 0; }
  void OnAttach(MGLSprite*) override { ++attached; }
};
struct ResetSprite : MGLSprite {
  int* resets;
  explicit ResetSprite(int* r) : resets(r) {}
  // The base call carries the reset on to the children; without it the grandchild would not be
  // reached.
  ZSLResult Reset() override {
    ++*resets;
    return MGLSprite::Reset();
  }
};

TEST(SpriteCompanions, ResetReachesCompanionsAndChildren) {
  int resets = 0;
  MGLSprite s;
  ResetTimer timer(&resets);
  ResetFilter filter(&resets);
  ResetSprite child(&resets), grandchild(&resets);
  s.AddTimer(&timer);
  s.AddFilter(&filter);
  s.AddChild(&child);
  child.AddChild(&grandchild);
  auto* drawer = new ResetFilter(&resets);
  s.SetDrawer(drawer);
  EXPECT_EQ(s.Reset(), 0);
  EXPECT_EQ(resets, 5);  // timer, filter, drawer, child, grandchild
  // A drawer that is not in the filter list is reset but not attached again, so the count is still
  // the 1 from SetDrawer.
  EXPECT_EQ(drawer->attached, 1);
  // A drawer that is one of the filters is attached again, not reset.
  s.AddFilter(drawer);
  resets = 0;
  EXPECT_EQ(s.Reset(), 0);
  // The drawer now stands in two places but is reset once, as a filter; a second reset would make
  // this 6.
  EXPECT_EQ(resets, 5);  // timer, filter, the drawer as a filter, children
  EXPECT_EQ(drawer->attached, 2);
  s.ClearChildren();
  child.ClearChildren();
}

TEST(SpriteCompanions, DrawerAndTimerAreMadeByName) {
  struct Case {
    const char16_t* name;
    const char* className;
  } cases[] = {{u"MirelGL::MGLSpriteDrawer", "MirelGL::MGLSpriteDrawer"},
               {u"MirelGL::MGLSpriteTimer", "MirelGL::MGLSpriteTimer"}};
  for (const Case& c : cases) {
    // The factory hands over a new object through its base type, which the test has to cast and
    // then delete itself.
    MGLObject* made = zsl_cast<MGLObject>(MGLObject::CreateObjectByName(c.name));
    ASSERT_NE(made, nullptr) << c.className;
    EXPECT_STREQ(made->GetClassName(), c.className);
    delete made;
  }
}

}  // namespace
}  // namespace MirelGL
