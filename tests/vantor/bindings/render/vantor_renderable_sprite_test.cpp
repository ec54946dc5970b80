// RenderableSprite: a script class's frame steps and painting run before
// the sprite's own, whatever the script does (missing methods, throwing
// ones), with the eye being painted; invisible children get no frame step;
// and the script object may go while another thread paints the tree.
#include <atomic>
#include <thread>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "vantor/bindings/render/vantor_renderable_sprite.h"

namespace VantorCompilerTest {
namespace vantor_renderable_sprite_test {

using MirelGL::MGLSprite;

// Counts its frame steps and paints.
class CountingChild : public MGLSprite {
 public:
  void OnBeginPaint() override {
    begun++;
    MGLSprite::OnBeginPaint();
  }
  void OnEndPaint() override {
    ended++;
    MGLSprite::OnEndPaint();
  }
  void Paint(MirelGL::MGLPaintContextInterface* context, const Virtual3DParam* parent3D, int32_t eye) override {
    painted++;
    MGLSprite::Paint(context, parent3D, eye);
  }
  // Atomic because the threaded test increments these from its painter thread.
  std::atomic<int> begun{0}, ended{0}, painted{0};
};

// counts() packs four numbers into one long: prepared in millions, finished in ten-thousands,
// renders in hundreds, and eye + 10 at the bottom. The 10 keeps a mono eye of -1 from borrowing
// from renders: three frames ending in mono give 3030309, not 3030299. The fields stay apart only
// while finished and renders are below 100.
constexpr char16_t kPainters[] =
    u"class Painter extends Quillon4.RenderableSprite { public long prepared; public long finished;\n"
    u"  public long renders; public long eye; public long view;\n"
    u"  public void onPrepareFrame() { prepared++; }\n"
    u"  public long onFinishFrame() { finished++; return 5; }\n"
    u"  public void onRender(Quillon4.RenderContext rc, int e) { renders++; eye = e; view = rc.currentParallaxView(); } }\n"
    u"class Plain extends Quillon4.RenderableSprite { }\n"
    u"class Throwing extends Quillon4.RenderableSprite { public long renders;\n"
    u"  public void onPrepareFrame() { Object o = null; o.toString(); }\n"
    u"  public void onRender(Quillon4.RenderContext rc, int e) { renders++; Object o = null; o.toString(); } }\n"
    u"Quillon4.RenderableSprite s;\n"
    u"long make(long kind) { if (kind == 0) s = new Painter(); else if (kind == 1) s = new Plain(); else s = new Throwing();\n"
    u"  keep(s); return 0; }\n"
    u"long counts() { Painter p = (Painter)s; return p.prepared * 1000000 + p.finished * 10000 + p.renders * 100 + p.eye + 10; }\n"
    u"long view() { Painter p = (Painter)s; return p.view; }\n"
    u"long thrown() { Throwing t = (Throwing)s; return t.renders; }\n"
    u"long drop() { s = null; return 0; }\n";

class RenderableScript : public RenderScript {
 protected:
  void TearDown() override {
    delete m_root;
    delete m_child;
    m_root = nullptr;
    m_child = nullptr;
    RenderScript::TearDown();
  }
  // The script object's sprite under a root of the test, with a counting
  // child of its own.
  MGLSprite* Build(int64_t kind) {
    // Kind 0 makes a Painter, 1 a Plain and any other value a Throwing.
    Value(u"make", kind);
    MGLSprite* sprite = KeptEngine<MGLSprite>();
    EXPECT_NE(sprite, nullptr);
    EXPECT_NE(dynamic_cast<Vantor::LRenderableSprite*>(sprite), nullptr);
    // Lets go of the fixture's own hold, so that the script variable s is what keeps the object
    // and drop() can end it.
    Kept().Reset();
    m_root = new MGLSprite;
    m_child = new CountingChild;
    m_root->AddChild(sprite);
    sprite->AddChild(m_child);
    return sprite;
  }
  // Needs MakeRenderer() and Build() first. The begin and end steps are called on the root alone
  // and reach the script sprite and the counting child through the tree.
  void Frame(int32_t eye) {
    m_root->OnBeginPaint();
    m_root->PaintChildren(PaintPartOfRenderer(), eye);
    m_root->OnEndPaint();
  }
  MirelGL::MGLPaintContextInterface* PaintPartOfRenderer() {
    return static_cast<MirelGL::MGLPaintContextInterface*>(Objects().renderer);
  }
  MGLSprite* m_root = nullptr;
  CountingChild* m_child = nullptr;
};

TEST_F(RenderableScript, TheScriptRunsFirstWithTheEyeAndTheChildrenArePaintedAfter) {
  MakeRenderer();
  Script(kPainters);
  Build(0);
  // Stereo: left eye 1, right eye 0; mono -1.
  Frame(1);
  // 1010111: one prepare, one finish, one render, and eye 1 stored as 11.
  EXPECT_EQ(Value(u"counts"), 1 * 1000000 + 1 * 10000 + 1 * 100 + 1 + 10);
  Frame(0);
  EXPECT_EQ(Value(u"counts"), 2 * 1000000 + 2 * 10000 + 2 * 100 + 0 + 10);
  Frame(-1);
  EXPECT_EQ(Value(u"counts"), 3 * 1000000 + 3 * 10000 + 3 * 100 - 1 + 10);
  EXPECT_EQ(Value(u"view"), -1) << "the context object works in onRender";
  EXPECT_EQ(m_child->begun.load(), 3);
  EXPECT_EQ(m_child->ended.load(), 3);
  EXPECT_EQ(m_child->painted.load(), 3);
  // An invisible child gets neither frame steps nor paints.
  m_child->SetVisible(false);
  Frame(-1);
  EXPECT_EQ(m_child->begun.load(), 3);
  EXPECT_EQ(m_child->painted.load(), 3);
  Value(u"drop");
  EXPECT_EQ(m_root->GetChildCount(), 0u) << "the sprite went with its script object";
}

TEST_F(RenderableScript, MissingOrThrowingMethodsLeaveAPlainSprite) {
  MakeRenderer();
  Script(kPainters);
  // Kind 1 defines none of the methods; kind 2 throws in onPrepareFrame and onRender. The child's
  // counts must come out the same for both.
  for (int64_t kind : {1, 2}) {
    Build(kind);
    Frame(-1);
    Frame(0);
    EXPECT_EQ(m_child->begun.load(), 2) << kind;
    EXPECT_EQ(m_child->ended.load(), 2) << kind;
    EXPECT_EQ(m_child->painted.load(), 2) << kind;
    if (kind == 2) {
      // renders++ stands before the throwing call, so 2 means onRender was entered again in the
      // second frame after throwing in the first.
      EXPECT_EQ(Value(u"thrown"), 2);
    }
    Value(u"drop");
    delete m_root;
    delete m_child;
    // Build() overwrites both pointers for the next kind, and after the last one TearDown()
    // deletes them again, which is harmless only on null.
    m_root = nullptr;
    m_child = nullptr;
  }
}

TEST_F(RenderableScript, TheScriptObjectGoesWhileAnotherThreadPaints) {
  MakeRenderer();
  Script(kPainters);
  Build(0);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread painter([&] {
    while (!stop.load()) {
      // Only this thread advances frames, so the eye alternates: mono on even counts, right eye on
      // odd ones.
      Frame(frames.load() % 2 ? 0 : -1);
      frames++;
    }
  });
  while (frames.load() < 20) std::this_thread::yield();
  // Nothing here synchronises with the painter, so the drop can land at any point of a frame.
  Value(u"drop");
  // Read after the drop: at most the first of the next 20 counted frames began before it, and the
  // others paint the tree without the sprite.
  const int after = frames.load();
  while (frames.load() < after + 20) std::this_thread::yield();
  stop = true;
  // The lambda uses this function's locals by reference and m_root, which TearDown() deletes, so
  // the thread must end first.
  painter.join();
  EXPECT_EQ(m_root->GetChildCount(), 0u);
}

}  // namespace
}  // namespace VantorCompilerTest
