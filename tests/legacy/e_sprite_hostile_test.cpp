// Sprite trees and parameters a hostile caller hands the sprites: cycles,
// a child in two servers, children removed while the server draws, values
// at the ends of their ranges and images made again at another size.
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "legacy/sprite/e_shape_sprite.h"
#include "legacy/sprite/zgl_channel_tables.h"
#include "system/s_system.h"
#include "system/s_thread.h"
#include "tests/legacy/e_sprite_test_support.h"

namespace e_sprite_hostile_test {

// Builds small server trees, feeds them wrong parents, deletions in mid-draw and extreme numbers,
// and checks that the tree and the pixels stay consistent. Many tests share one scheme: a black
// server gets a child, the whole image is redrawn, and ExpectDrawnInside compares the drawn pixels
// with the rectangle the child reports. ActingSprite changes the tree from within a drawing pass,
// while ComposeEveryKind renders one scene with different thread counts for comparison. The
// processor count is shared by the whole process, so tests that set it also put it back.
class SpriteHostileTest : public SpriteTest {};

// A sprite that runs an action from its PrepareDraw, once.
class ActingSprite : public EImageSprite {
 public:
  // The action ends up in a plain function pointer, so a lambda passed here must capture nothing;
  // data it needs has to come from the sprite or from a static.
  template <typename F>
  explicit ActingSprite(F f) : m_action(f) {}
  void PrepareDraw() override {
    EImageSprite::PrepareDraw();
    if (m_action) {
      // The pointer is copied and cleared before the call because the action may delete this
      // sprite. No member may be touched after it returns, and a later PrepareDraw finds null and
      // does nothing more.
      auto action = m_action;
      m_action = nullptr;
      action(this);
    }
  }
  void (*m_action)(ActingSprite*) = nullptr;
};

EImageSprite* ShownChild(ESpriteServer& server, int32_t priority, int32_t x, int32_t y, uint32_t seed) {
  EImageSprite* s = new EImageSprite;
  // The fatal ASSERT macros need a function that returns void; a helper that returns a pointer has
  // to use EXPECT.
  EXPECT_NE(s->CreateImage(kRgb, 8, 8, 32, 0), nullptr);
  FillPattern(s->GetInfo(), 0xFF, seed);
  s->SetSpritePosition(x, y);
  server.AddSprite(priority, s);
  s->Show(true);
  return s;
}

// A server made of images of its own, shown.
ESpriteServer* ShownServer() {
  ESpriteServer* s = new ESpriteServer;
  EXPECT_NE(s->CreateImage(kRgb, 16, 16, 32, 0), nullptr);
  s->Show(true);
  return s;
}

TEST_F(SpriteHostileTest, AnAncestorIsNotTakenAsAChild) {
  // root > middle > leaf; each asked to take an ancestor (or itself).
  ESpriteServer root;
  ASSERT_NE(root.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
  ESpriteServer* middle = ShownServer();
  ESpriteServer* leaf = ShownServer();
  root.AddSprite(0, middle);
  middle->AddSprite(0, leaf);
  // The offers cover a grandparent, a direct parent twice and the sprite itself. Taking any of
  // them would close a loop of parents, and a walk up from leaf would never end.
  const struct {
    ESpriteServer* taker;
    ESprite* offered;
  } cases[] = {{leaf, &root}, {leaf, middle}, {middle, &root}, {leaf, leaf}};
  for (const auto& c : cases) {
    c.taker->AddSprite(7, c.offered);
    // FindSprite gives the index of a child, or a negative number when the sprite is not among the
    // children.
    EXPECT_LT(c.taker->FindSprite(c.offered), 0);
  }
  EXPECT_EQ(root.GetParent(), nullptr);
  EXPECT_EQ(middle->GetParent(), &root);
  EXPECT_EQ(leaf->GetParent(), middle);
  // Invalidation climbs to the root and stops.
  leaf->Invalidate(nullptr);
  EXPECT_EQ(root.GetDirtyState(), 1u);
}

TEST_F(SpriteHostileTest, ASpriteAddedToASecondServerLeavesTheFirst) {
  ESpriteServer first, second;
  ASSERT_NE(first.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
  ASSERT_NE(second.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
  EImageSprite* s = ShownChild(first, 3, 4, 4, 1);
  // The update clears what adding the child had marked, so the dirty state checked below can only
  // come from the child's departure.
  first.UpdateImage();
  second.AddSprite(5, s);
  // A sprite left in both lists would be deleted twice, once by each server.
  EXPECT_EQ(first.GetSpriteCount(), 0u);
  EXPECT_EQ(second.FindSprite(s), 0);
  EXPECT_EQ(s->GetParent(), &second);
  EXPECT_EQ(s->GetPriority(), 5);
  EXPECT_EQ(first.GetDirtyState(), 1u) << "the first server redraws where it was";
  // Each server deletes only its own children at its end.
}

// What a child's PrepareDraw does to the server that is drawing it.
enum class Removal { kFrontSibling, kItself, kAllDeleted, kAllRemoved, kFrontRemoved };

TEST_F(SpriteHostileTest, ChildrenRemovedFromAPrepareDrawWhileTheServerDraws) {
  // The lambda below cannot capture the loop variable, since ActingSprite keeps a bare function
  // pointer; a static can be read without a capture.
  static Removal removal;
  for (Removal r : {Removal::kFrontSibling, Removal::kItself, Removal::kAllDeleted, Removal::kAllRemoved,
                    Removal::kFrontRemoved}) {
    removal = r;
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
    server.SetBackground(0xFF000000, true);
    // Children are kept by rising priority and drawn from the highest down. Priority 0 therefore
    // puts this one at index 0, where the actions look for it, and its turn comes after the action
    // of the rear child at 5 has run.
    EImageSprite* front = ShownChild(server, 0, 2, 2, 1);  // drawn after the rear one
    ActingSprite* rear = new ActingSprite([](ActingSprite* self) {
      ESpriteServer* parent = self->GetParent();
      switch (removal) {
        case Removal::kFrontSibling: parent->DeleteSprite(parent->GetSpriteAt(0)); break;
        case Removal::kItself: parent->DeleteSprite(self); break;
        case Removal::kAllDeleted: parent->DeleteAllSprites(); break;
        case Removal::kAllRemoved: parent->RemoveAllSprites(); break;
        case Removal::kFrontRemoved: parent->RemoveSprite(parent->GetSpriteAt(0)); break;
      }
    });
    ASSERT_NE(rear->CreateImage(kRgb, 8, 8, 32, 0), nullptr);
    FillPixels(rear->GetInfo(), 0xFF00FF00);
    rear->SetSpritePosition(20, 20);
    server.AddSprite(5, rear);
    rear->Show(true);
    server.Invalidate(nullptr);
    server.UpdateImage();
    const bool frontGone = r != Removal::kItself;
    const bool rearGone = r == Removal::kItself || r == Removal::kAllDeleted || r == Removal::kAllRemoved;
    // Deleting or removing only the front child leaves 1, the rear one deleting itself leaves 1,
    // and the two cases that clear the list leave 0.
    EXPECT_EQ(server.GetSpriteCount(), (frontGone ? 0u : 1u) + (rearGone ? 0u : 1u)) << static_cast<int>(r);
    // The front child covers 2..9 both ways, so (4, 4) shows the background exactly when that
    // child was gone before its turn.
    EXPECT_EQ(PixelAt(server.GetInfo(), 4, 4) == 0xFF000000u, frontGone) << "a removed child is not drawn";
    // What a removal invalidated is drawn on the next update: no trace of
    // the child drawn in the pass that removed it.
    server.UpdateImage();
    EXPECT_EQ(server.GetDirtyState(), 0u);
    if (r == Removal::kItself) {
      // The rear child covered 20..27 both ways. Nothing but its own deletion can have asked for
      // this area to be redrawn.
      EXPECT_EQ(PixelAt(server.GetInfo(), 22, 22), 0xFF000000u);
    }
    // Removing a sprite, unlike deleting it, hands it back to the caller. In the other cases the
    // server has deleted these sprites or still owns them, and a delete here would free them
    // twice.
    if (r == Removal::kAllRemoved) delete rear;
    if (r == Removal::kAllRemoved || r == Removal::kFrontRemoved) delete front;
  }
}

TEST_F(SpriteHostileTest, ADeletedChildIsNotDrawnByTheParallelPreparation) {
  const uint32_t cpus = MSystem::g_cpuLogicalCount;
  MSystem::g_cpuLogicalCount = 1;  // one thread: the deletion is the tree owner's
  {
    // The inner block ends the server's life before the processor count is put back.
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
    ZGL_SPRITE_PARAM p;
    // The parameters are read, changed and written back as a whole so that only the parallel flag
    // differs from the defaults.
    server.GetParameters(p);
    p.flags |= ZGL_SPRITE_PARALLEL;
    server.SetParameters(p);
    ShownChild(server, 0, 2, 2, 1);
    ActingSprite* rear = new ActingSprite([](ActingSprite* self) {
      self->GetParent()->DeleteSprite(self->GetParent()->GetSpriteAt(0));
    });
    ASSERT_NE(rear->CreateImage(kRgb, 8, 8, 32, 0), nullptr);
    server.AddSprite(5, rear);
    rear->Show(true);
    server.Invalidate(nullptr);
    server.UpdateImage();
    EXPECT_EQ(server.GetSpriteCount(), 1u);
    // No background is set and the rear image is never filled, so 0 means that the pattern of the
    // deleted child did not reach the image.
    EXPECT_EQ(PixelAt(server.GetInfo(), 4, 4), 0u);
  }
  MSystem::g_cpuLogicalCount = cpus;
}

// Every pixel that differs from the background lies in the rectangle.
void ExpectDrawnInside(const ZGL_IMAGE_INFO* image, uint32_t background, const ZGL_RECT& r, const char* what) {
  // The edges count as inside, and an empty rectangle, with right below left, contains no pixel,
  // so any drawing then fails. The check goes one way: a rectangle larger than the drawing passes,
  // and so does drawing nothing. Counting first gives one message per image instead of one per
  // pixel.
  int32_t outside = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      if (PixelAt(image, x, y) != background && !(x >= r.left && x <= r.right && y >= r.top && y <= r.bottom))
        ++outside;
  EXPECT_EQ(outside, 0) << what << " drawn outside " << r;
}

TEST_F(SpriteHostileTest, WildTransformValuesKeepTheRectangleAroundTheDrawing) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    // A pointer to member lets one table aim its value at different float fields of the parameter
    // block.
    float ZGL_SPRITE_PARAM::*field;
    float value;
  } cases[] = {
      {"scale NaN", &ZGL_SPRITE_PARAM::scaleX, nan},     {"scale inf", &ZGL_SPRITE_PARAM::scaleX, inf},
      {"scale -inf", &ZGL_SPRITE_PARAM::scaleY, -inf},   {"scale 1e30", &ZGL_SPRITE_PARAM::scaleX, 1e30f},
      {"scale -1e30", &ZGL_SPRITE_PARAM::scaleY, -1e30f}, {"scale 1e6", &ZGL_SPRITE_PARAM::scaleX, 1e6f},
      {"scale 0", &ZGL_SPRITE_PARAM::scaleX, 0.0f},      {"scale -1", &ZGL_SPRITE_PARAM::scaleX, -1.0f},
      {"angle NaN", &ZGL_SPRITE_PARAM::angle, nan},      {"angle inf", &ZGL_SPRITE_PARAM::angle, inf},
      {"angle 1e30", &ZGL_SPRITE_PARAM::angle, 1e30f},   {"axis NaN", &ZGL_SPRITE_PARAM::axisAngle, nan},
      {"axis 0", &ZGL_SPRITE_PARAM::axisAngle, 0.0f},    {"axis 1e30", &ZGL_SPRITE_PARAM::axisAngle, 1e30f},
  };
  for (const auto& c : cases) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 40, 40, 32, 0), nullptr);
    server.SetBackground(0xFF000000, true);
    EImageSprite* s = ShownChild(server, 0, 0, 0, 3);
    ZGL_SPRITE_PARAM p;
    s->GetParameters(p);
    p.x = p.y = 20;
    p.hotX = 3;
    p.hotY = 2;
    // The tested field is written last, over otherwise ordinary parameters. C++ leaves the
    // conversion of NaN or of a float too large for the integer type undefined, so a value such as
    // 1e30 has to be caught before it becomes a coordinate.
    p.*(c.field) = c.value;
    s->SetParameters(p);
    server.Invalidate(nullptr);
    server.UpdateImage();
    ZGL_RECT r;
    s->GetRectangle(r);
    ExpectDrawnInside(server.GetInfo(), 0xFF000000u, r, c.what);
  }
}

TEST_F(SpriteHostileTest, PerspectiveAtAndBehindTheViewer) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // In these rows the depth alone decides. Zero, negative, NaN and 0.5 are hidden, while 1 and
  // infinity are shown, so the limit lies above 0.5 and at or below 1. A base depth or view
  // distance that is zero, negative or NaN does not hide a sprite whose depth is 40.
  const struct {
    float depth, baseDepth, viewDistance;
    bool visible;
  } cases[] = {
      {0.0f, 1024.0f, 40.0f, false},   {-5.0f, 1024.0f, 40.0f, false}, {0.5f, 1024.0f, 40.0f, false},
      {nan, 1024.0f, 40.0f, false},    {-inf, 1024.0f, 40.0f, false},  {inf, 1024.0f, 40.0f, true},
      {1.0f, 1024.0f, 40.0f, true},    {40.0f, 0.0f, 40.0f, true},     {40.0f, nan, 40.0f, true},
      {40.0f, -40.0f, 40.0f, true},    {40.0f, 40.0f, 0.0f, true},     {40.0f, 40.0f, -40.0f, true},
      {1e-30f, 1e30f, 1e30f, false},   {1.0f, 1e30f, 40.0f, true},
  };
  for (const auto& c : cases) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 40, 40, 32, 0), nullptr);
    server.SetBackground(0xFF000000, true);
    // The third number is the viewer's distance; the first two place the viewer at the middle of
    // the 40 x 40 image.
    const float viewPoint[3] = {20, 20, c.viewDistance};
    server.SetViewPoint(viewPoint);
    EImageSprite* s = ShownChild(server, 0, 0, 0, 3);
    ZGL_SPRITE_PARAM p;
    s->GetParameters(p);
    p.flags |= ZGL_SPRITE_PERSPECTIVE;
    p.x = 25;
    p.y = 22;
    p.hotX = p.hotY = 4;
    p.depth = c.depth;
    p.baseDepth = c.baseDepth;
    s->SetParameters(p);
    EXPECT_EQ(s->IsVisible(), c.visible) << c.depth;
    server.Invalidate(nullptr);
    server.UpdateImage();
    ZGL_RECT r;
    s->GetRectangle(r);
    ExpectDrawnInside(server.GetInfo(), 0xFF000000u, r, "perspective");
  }
}

TEST_F(SpriteHostileTest, PositionsAndHotSpotsAtTheEndsOfTheirRange) {
  // The 16.16 block wraps positions beyond +-32767 pixels as the shift
  // does; what matters is that rectangle, drawing and mappings agree and
  // that no arithmetic overflows.
  const int32_t values[] = {INT32_MIN, INT32_MAX, 40000, -40000, 0x7FFF, -0x8000};
  for (int32_t v : values)
    for (uint32_t flags : {0u, uint32_t(ZGL_SPRITE_FIXED)}) {
      ESpriteServer server;
      ASSERT_NE(server.CreateImage(kRgb, 40, 40, 32, 0), nullptr);
      server.SetBackground(0xFF000000, true);
      EImageSprite* s = ShownChild(server, 0, 0, 0, 3);
      ZGL_SPRITE_PARAM p;
      s->GetParameters(p);
      p.flags |= flags;
      p.x = p.y = v;
      p.hotX = v;
      // Half the value gives the two axes different hot spots and cannot overflow.
      p.hotY = v / 2;
      for (float scale : {1.0f, 2.0f}) {
        p.scaleX = scale;
        s->SetParameters(p);
        server.Invalidate(nullptr);
        server.UpdateImage();
        ZGL_RECT r;
        s->GetRectangle(r);
        ExpectDrawnInside(server.GetInfo(), 0xFF000000u, r, "extreme position");
        ZGL_POINT local;
        // The results are not compared. The three calls take the mappings through the whole
        // integer range, where a build that checks for signed overflow would report one; the point
        // mapped into the sprite is fed straight back out.
        s->ParentToLocal(local, INT32_MAX, INT32_MIN);
        EImageSprite::LocalToParent(s->GetDrawParameters(), local.x, local.y);
        EImageSprite::TransformRectangle(ZGL_RECT(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), s->GetDrawParameters());
      }
    }
}

TEST_F(SpriteHostileTest, ShapesAtTheEndsOfTheCoordinateRangeCoverWhatTheyDraw) {
  const ZGL_POINT wide[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {5, 5}};
  const ZGL_POINT crossed[] = {{0, 0}, {30, 30}, {30, 0}, {0, 30}, {15, INT32_MAX}};  // self-intersecting
  // The width of this rectangle, right - left + 1, is 2^32 and does not fit in 32 bits. The
  // inverted one has its left edge far beyond its right and so holds no pixel.
  const ZGL_RECT everything(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  const ZGL_RECT inverted(INT32_MAX, 0, INT32_MIN, 5);
  std::vector<std::pair<const char*, ESprite*>> shapes;
  auto ellipse = [](int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
    EEllipseSprite* e = new EEllipseSprite;
    e->SetCenter(cx, cy);
    e->SetRadius(rx, ry);
    return e;
  };
  // INT32_MIN has no positive counterpart in 32 bits, so taking the size of this radius needs a
  // wider type or a limit. In the next shape the centre plus the radius is 2^32 - 2, which does
  // not fit either.
  shapes.push_back({"ellipse of radius INT32_MIN", ellipse(16, 16, INT32_MIN, INT32_MIN)});
  shapes.push_back({"ellipse at the far corner", ellipse(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX)});
  for (const ZGL_RECT* rc : {&everything, &inverted}) {
    ERectangleSprite* r = new ERectangleSprite;
    r->SetRectangle(*rc);
    shapes.push_back({rc == &everything ? "rectangle of everything" : "inverted rectangle", r});
    EFilterSprite* f = new EFilterSprite;
    f->SetRectangle(*rc);
    f->SetChannelInversion(256, 256, 256, 0);
    shapes.push_back({rc == &everything ? "filter of everything" : "inverted filter", f});
  }
  // make_pair turns the arrays into pointers. The count has to travel beside them, and comparing
  // with wide below compares addresses.
  for (const auto& points : {std::make_pair(wide, 4u), std::make_pair(crossed, 5u)}) {
    EPolygonSprite* pg = new EPolygonSprite;
    pg->SetPolygon(points.first, points.second);
    shapes.push_back({points.first == wide ? "wide polygon" : "crossed polygon", pg});
    ELineSprite* l = new ELineSprite;
    l->SetPoints(points.first, points.second);
    shapes.push_back({points.first == wide ? "wide line" : "crossed line", l});
  }
  for (const auto& [what, shape] : shapes) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
    server.SetBackground(0xFF000000, true);
    // The server takes the shape over and deletes it when this round ends, so the pointers in the
    // vector must not be used after the loop.
    server.AddSprite(0, shape);
    shape->Show(true);
    server.Invalidate(nullptr);
    server.UpdateImage();
    ZGL_RECT r;
    shape->GetRectangle(r);
    ExpectDrawnInside(server.GetInfo(), 0xFF000000u, r, what);
  }
}

TEST_F(SpriteHostileTest, PolygonsOfManyVerticesAndLinesGivenNoPoints) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  server.SetBackground(0xFF000000, true);
  // 100,000 vertices winding many times round the centre.
  std::vector<ZGL_POINT> many;
  for (int i = 0; i < 100000; ++i) {
    // The radius runs from 5 to 31 around (32, 32), which keeps the vertices within 1..63. Steps
    // of about 2.4 radians add up to some 38,000 turns, so the edges cross one another over and
    // over.
    const double a = i * 2.399963, r = 5 + (i % 27);
    many.push_back(ZGL_POINT(32 + int32_t(std::lround(r * std::cos(a))), 32 + int32_t(std::lround(r * std::sin(a)))));
  }
  EPolygonSprite* polygon = new EPolygonSprite;
  polygon->SetPolygon(many.data(), static_cast<uint32_t>(many.size()));
  polygon->SetColor(0xFF00FF00);
  server.AddSprite(1, polygon);
  polygon->Show(true);
  ELineSprite* line = new ELineSprite;
  const ZGL_POINT pts[] = {{0, 0}, {63, 63}};
  line->SetPoints(pts, 2);
  server.AddSprite(0, line);
  line->Show(true);
  // The line already holds two points and is shown, so passing null with a count of 0 has to drop
  // the old points rather than ignore the call.
  line->SetPoints(nullptr, 0);
  ZGL_RECT r;
  EXPECT_LT(line->GetRectangle(r).right, r.left) << "no points: an empty rectangle, not the old one";
  server.Invalidate(nullptr);
  server.UpdateImage();
  polygon->GetRectangle(r);
  ExpectDrawnInside(server.GetInfo(), 0xFF000000u, r, "many vertices");
  // (1, 1) lies on the old diagonal and about 44 pixels from the centre, while the polygon reaches
  // no further than about 31, so the polygon cannot colour it.
  EXPECT_EQ(PixelAt(server.GetInfo(), 1, 1), 0xFF000000u) << "the line's old points are not drawn";
}

TEST_F(SpriteHostileTest, TransparenciesOutsideTheirRange) {
  // Below 0 draws as opaque, 256 and above hides.
  const struct {
    int32_t transparency;
    bool drawn;
  } cases[] = {{INT32_MIN, true}, {-300, true}, {-1, true}, {0, true}, {256, false}, {INT32_MAX, false}};
  for (const auto& c : cases) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 16, 16, 32, 0), nullptr);
    server.SetBackground(0xFF000000, true);
    EImageSprite* image = ShownChild(server, 0, 0, 0, 1);
    FillPixels(image->GetInfo(), 0xFFFFFFFF);
    image->SetTransparency(c.transparency);
    ERectangleSprite* rect = new ERectangleSprite;
    // The image covers 0..7 and this rectangle 8..15, so they never overlap: (2, 2) tests the
    // image sprite and (10, 10) the shape.
    rect->SetRectangle(ZGL_RECT(8, 8, 15, 15));
    rect->SetColor(0xFFFFFFFF);
    rect->SetTransparency(c.transparency);
    server.AddSprite(1, rect);
    rect->Show(true);
    server.Invalidate(nullptr);
    server.UpdateImage();
    const uint32_t want = c.drawn ? 0xFFFFFFFFu : 0xFF000000u;
    EXPECT_EQ(PixelAt(server.GetInfo(), 2, 2), want) << c.transparency;
    EXPECT_EQ(PixelAt(server.GetInfo(), 10, 10), want) << c.transparency;
  }
}

TEST_F(SpriteHostileTest, ADirectDrawingServerAroundAShapeOfEverything) {
  ESpriteServer parent;
  ASSERT_NE(parent.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
  parent.SetBackground(0xFF000000, true);
  ESpriteServer* inner = new ESpriteServer;  // no image of its own: direct drawing
  // The offset pushes the child's edges out of range: INT32_MIN - 7 and INT32_MAX + 9 both
  // overflow 32 bits. The sums must be limited, or the rectangle would wrap and miss the parent's
  // image.
  inner->SetSpritePosition(-7, 9);
  parent.AddSprite(0, inner);
  inner->Show(true);
  ERectangleSprite* all = new ERectangleSprite;
  all->SetRectangle(ZGL_RECT(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  all->SetColor(0xFF00FF00);
  inner->AddSprite(0, all);
  all->Show(true);
  ZGL_RECT r;
  inner->GetRectangle(r);
  // Without an image the inner server takes its extent from its children, so it has to cover the
  // parent's columns 0..31.
  EXPECT_LE(r.left, 0);
  EXPECT_GE(r.right, 31);
  parent.Invalidate(nullptr);
  parent.UpdateImage();
  EXPECT_EQ(PixelAt(parent.GetInfo(), 0, 0), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(parent.GetInfo(), 31, 31), 0xFF00FF00u);
}

TEST_F(SpriteHostileTest, HidingAChildInStereoClearsBothEyes) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 100, 40, 32, 0), nullptr);
  server.SetBackground(0xFF000000, true);
  const float viewPoint[3] = {50, 20, 1000};
  server.SetViewPoint(viewPoint);
  ASSERT_EQ(server.BeginStereo(ZGL_STEREO_VIEW{1000, 30, 0, 0, 0}), 0);
  EImageSprite* child = ShownChild(server, 0, 45, 15, 1);
  FillPixels(child->GetInfo(), 0xFFFFFFFF);
  child->SetDepth(500.0f);
  server.Invalidate(nullptr);
  server.UpdateImage();
  // At depth 500 the eyes see the child 30 pixels to either side of x 45, at 15..22 and at 75..82.
  // Both views must show it first, or black pixels after hiding would prove nothing.
  ASSERT_EQ(PixelAt(server.GetInfo(), 16, 16), 0xFFFFFFFFu);
  ASSERT_EQ(PixelAt(server.GetStereoImage().GetInfo(), 76, 16), 0xFFFFFFFFu);
  child->Show(false);
  // There is no explicit Invalidate, so hiding the child has to mark its shifted place in each eye
  // and not just the unshifted rectangle.
  server.UpdateImage();
  EXPECT_EQ(PixelAt(server.GetInfo(), 16, 16), 0xFF000000u) << "first eye";
  EXPECT_EQ(PixelAt(server.GetStereoImage().GetInfo(), 76, 16), 0xFF000000u) << "second eye";
  server.EndStereo();
}

TEST_F(SpriteHostileTest, TheViewPointComesFromTheImageMade) {
  const struct {
    int32_t width, height;
    float x, y, distance;
  } cases[] = {
      {64, 48, 32, 24, 48},
      {0, -4, 0.5f, 0.5f, 1},                   // sizes below 1 make a 1 x 1 image
      {0x7FFFFFFF, 10, 0.5f, 0.5f, 1},          // refused: the view point stays
  };
  // One server serves the rows in order, as the last row depends on the one before it: the refused
  // image must leave the 0.5, 0.5, 1 of the 1 x 1 image in place.
  ESpriteServer server;
  for (const auto& c : cases) {
    // The return value is not checked because the last row is meant to fail. A 64 x 48 image puts
    // the view point at its middle, 32 and 24.
    server.CreateImage(kRgb, c.width, c.height, 32, 0);
    const float* v = server.GetViewPointRecord();
    EXPECT_EQ(v[0], c.x) << c.width;
    EXPECT_EQ(v[1], c.y) << c.width;
    EXPECT_EQ(v[2], c.distance) << c.width;
  }
}

TEST_F(SpriteHostileTest, AnImageMadeAgainAtAnotherSizeStillDraws) {
  for (bool zbuffer : {false, true})
    for (int32_t size : {16, 48}) {
      ESpriteServer server;
      ASSERT_NE(server.CreateImage(kRgb, 32, 32, 32, 0), nullptr);
      if (zbuffer) server.CreateZBuffer();
      server.SetBackground(0xFF000000, true);
      EImageSprite* child = ShownChild(server, 0, 4, 4, 1);
      FillPixels(child->GetInfo(), 0xFF00FF00);
      server.Invalidate(nullptr);
      server.UpdateImage();
      ZGL_RECT stale(10, 10, 31, 31);  // beyond the smaller image
      // This request is still waiting when the image is replaced. At size 16 it must be cut or
      // dropped before the next update, since it would otherwise reach rows and columns that no
      // longer exist.
      server.Invalidate(&stale);
      ASSERT_NE(server.CreateImage(kRgb, size, size, 32, 0), nullptr);
      server.UpdateImage();
      server.Invalidate(nullptr);
      server.UpdateImage();
      EXPECT_EQ(PixelAt(server.GetInfo(), 5, 5), 0xFF00FF00u) << size << (zbuffer ? " with" : " without") << " z-buffer";
      // The last pixel is (15, 15) or (47, 47), both clear of the child at 4..11. At 48 it also
      // lies beyond the old 32 x 32 image, so the added area has to be drawn as well.
      EXPECT_EQ(PixelAt(server.GetInfo(), size - 1, size - 1), 0xFF000000u);
      if (zbuffer) {
        ASSERT_NE(server.GetZBuffer().GetInfo(), nullptr);
        // CreateZBuffer was called just once, for the 32 x 32 image; making the image again has to
        // resize the buffer too.
        EXPECT_EQ(server.GetZBuffer().GetInfo()->width, size) << "the z-buffer follows the image";
      }
    }
}

TEST_F(SpriteHostileTest, TheSecondEyeFollowsAnImageMadeAgainAtAnotherSize) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 100, 40, 32, 0), nullptr);
  server.SetBackground(0xFF000000, true);
  const float viewPoint[3] = {50, 20, 1000};
  ASSERT_EQ(server.BeginStereo(ZGL_STEREO_VIEW{1000, 30, 0, 0, 0}), 0);
  // Stereo is already on, so this call has to make the second eye's image again as well, at the
  // new width.
  ASSERT_NE(server.CreateImage(kRgb, 201, 40, 32, 0), nullptr);  // odd width
  // Making an image resets the view point to that image's middle, so the test's own view point has
  // to be set after it.
  server.SetViewPoint(viewPoint);
  EImageSprite* child = ShownChild(server, 0, 145, 15, 1);
  FillPixels(child->GetInfo(), 0xFFFFFFFF);
  child->SetDepth(500.0f);
  server.Invalidate(nullptr);
  server.UpdateImage();
  const ZGL_IMAGE_INFO* second = server.GetStereoImage().GetInfo();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->width, 201);
  EXPECT_EQ(PixelAt(server.GetInfo(), 116, 16), 0xFFFFFFFFu);  // 30 to the left
  EXPECT_EQ(PixelAt(second, 176, 16), 0xFFFFFFFFu);            // 30 to the right
  // 146 lies in the child's unshifted place, 145..152. Background there shows that the second eye
  // draws the child only at its shifted place.
  EXPECT_EQ(PixelAt(second, 146, 16), 0xFF000000u);
  server.EndStereo();
}

// An image sprite of a format: palette (keyed or not), 16, 24 or 32 bits.
EImageSprite* FormatSprite(uint32_t format, uint32_t bits, int32_t x, int32_t y, float angle) {
  EImageSprite* s = new EImageSprite;
  EXPECT_NE(s->CreateImage(format, 90, 70, bits, 0), nullptr);
  ZGL_IMAGE_INFO* image = s->GetInfo();
  // Rows are reached through the pitch, which may be larger than the bytes of a row. The value
  // depends on both byte and row, so a band drawn one row or column off would change the result.
  for (int32_t row = 0; row < image->height; ++row)
    for (int32_t i = 0; i < image->width * int32_t(bits / 8); ++i)
      image->pixels[ptrdiff_t(row) * image->pitch + i] = static_cast<uint8_t>((i * 13 + row * 7) ^ (i >> 3));
  if (image->palette) {
    // The product outgrows 24 bits at high indices, as with k = 255, which gives 0x030201F9; the
    // OR keeps the top byte at 0xFF all the same.
    for (uint32_t k = 0; k < image->paletteCount; ++k) image->palette[k] = 0xFF000000u | (0x00030507u * k);
    // Both palette sprites get a key, but only the one made with ZGL_IMAGE_KEYED is drawn as
    // keyed.
    image->key = 3;
  }
  ZGL_SPRITE_PARAM p;
  s->GetParameters(p);
  p.x = x;
  p.y = y;
  p.angle = angle;
  s->SetParameters(p);
  return s;
}

// Lines are left out: the draw engine restarts a line that enters the clip
// from above at the clip's top row, so a band boundary may move a row's run.
constexpr size_t kKinds = 10;
// The names follow the order of the children in ComposeEveryKind once the shapes are put in front;
// a change to one list must be made in the other and in kKinds.
const char* const kKindNames[kKinds] = {"rectangle", "ellipse", "polygon", "filter", "palette",
                                        "keyed palette", "16-bit", "24-bit", "32-bit alpha", "32-bit"};

// One child of every kind (or only the one of index only), composed by one
// context or by bands.
std::vector<uint32_t> ComposeEveryKind(uint32_t threads, size_t only) {
  MSystem::g_cpuLogicalCount = threads;
  ESpriteServer server;
  EXPECT_NE(server.CreateImage(kRgb, 300, 260, 32, 0), nullptr);
  server.SetBackground(0xFF405060, true);
  // A count of 0 stands for the plain path without the parallel flag, which serves as the
  // reference. A count of 1 still goes through the parallel path.
  if (threads > 0) {
    ZGL_SPRITE_PARAM p;
    server.GetParameters(p);
    p.flags |= ZGL_SPRITE_PARALLEL;
    server.SetParameters(p);
  }
  std::vector<ESprite*> kids = {
      FormatSprite(ZGL_IMAGE_PALETTED | 1, 8, 10, 10, 0.0f),
      FormatSprite(ZGL_IMAGE_PALETTED | ZGL_IMAGE_KEYED | 1, 8, 60, 30, 25.0f),
      FormatSprite(1, 16, 120, 20, 0.0f),
      FormatSprite(1, 24, 180, 40, -15.0f),
      FormatSprite(kArgb, 32, 40, 120, 40.0f),
      FormatSprite(kRgb, 32, 150, 150, 0.0f),
  };
  ERectangleSprite* rect = new ERectangleSprite;
  rect->SetRectangle(ZGL_RECT(20, 200, 280, 250));
  rect->SetColor(0xFFC08040);
  rect->SetTransparency(100);
  EEllipseSprite* ellipse = new EEllipseSprite;
  ellipse->SetCenter(150, 130);
  ellipse->SetRadius(90, -60);
  ellipse->SetColor(0xFF2080F0);
  ellipse->SetTransparency(60);
  EPolygonSprite* polygon = new EPolygonSprite;
  const ZGL_POINT star[] = {{150, 5}, {190, 250}, {10, 90}, {290, 90}, {110, 250}};
  polygon->SetPolygon(star, 5);
  polygon->SetColor(0xFF10F010);
  polygon->SetTransparency(140);
  EFilterSprite* filter = new EFilterSprite;
  filter->SetRectangle(ZGL_RECT(30, 30, 250, 240));
  // A filter changes what is already in the image, so its result depends on the order. Its
  // priority of 3 has it drawn after the image sprites at 4 to 9 and before the polygon, ellipse
  // and rectangle.
  filter->SetChannelTables(256, ZGL_CHANNEL_INVERT, -80, ZGL_CHANNEL_LEVEL, 40, ZGL_CHANNEL_OFFSET, 0,
                           ZGL_CHANNEL_OFFSET);
  // Each insert goes to the front, so the list is read backwards: the rectangle ends up at 0 and
  // the filter at 3.
  for (ESprite* k : {static_cast<ESprite*>(filter), static_cast<ESprite*>(polygon),
                     static_cast<ESprite*>(ellipse), static_cast<ESprite*>(rect)})
    kids.insert(kids.begin(), k);
  for (size_t i = 0; i < kids.size(); ++i) {
    // With only equal to kKinds every child stays. Otherwise the others are deleted here, because
    // no server has taken them over, and the chosen one keeps the priority it has in the full
    // scene.
    if (only < kKinds && i != only) {
      delete kids[i];
      continue;
    }
    server.AddSprite(static_cast<int32_t>(i), kids[i]);
    kids[i]->Show(true);
  }
  server.Invalidate(nullptr);
  server.UpdateImage();
  // The pixels are returned as a vector because the server and its image end with this function.
  return Pixels(server.GetInfo());
}

// Parked stock workers keep their blocks until released, and a loop that
// starts while the last one's workers are still parking makes new ones:
// none are parked at either end.
class SpriteBandTest : public SpriteTest {
 protected:
  void SetUp() override {
    // The count is saved before the test body runs, since ComposeEveryKind overwrites it at each
    // call and does not restore it.
    m_cpus = MSystem::g_cpuLogicalCount;
    MSystem::SThread::ReleaseStockThreads();
    SpriteTest::SetUp();
  }
  void TearDown() override {
    MSystem::g_cpuLogicalCount = m_cpus;
    MSystem::SThread::ReleaseStockThreads();
    SpriteTest::TearDown();
  }
  uint32_t m_cpus = 1;
};

TEST_F(SpriteBandTest, BandsEqualOneContextForEveryKindOfChild) {
  // The last round, with only equal to kKinds, draws all kinds together. The rounds before it draw
  // one kind each, so a failure names the kind whose bands differ.
  for (size_t only = 0; only <= kKinds; ++only) {
    const std::vector<uint32_t> single = ComposeEveryKind(0, only);
    // The comparison is exact. Bands must give the same pixels as one context, however many
    // threads the rows are divided among.
    for (uint32_t threads : {1u, 2u, 3u, 8u})
      EXPECT_TRUE(ComposeEveryKind(threads, only) == single)
          << threads << " threads, " << (only < kKinds ? kKindNames[only] : "every kind");
  }
}

}  // namespace
