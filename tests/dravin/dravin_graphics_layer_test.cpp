// Graphics layers: styles, eased and relative moves driven by sprite time,
// cross-fades, layer paths and the stored forms with hostile key counts.
#include "common/dravin/dravin_graphics_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image_decoder.h"
#include "dravin/dravin_test_support.h"
#include "support/memory_file.h"
#include "support/test_data.h"

namespace dravin_graphics_layer_test {

using DravinGL::DGLGraphicsLayer;
using Layer = DGLGraphicsLayer;
using MirelGL::MGLObject;
using MirelGL::MGLSprite;

// Writes through WriteObject, the form ReadObject can rebuild an object from. Tests of a single
// record call WriteData and ReadData on an existing object instead.
std::vector<uint8_t> Stored(MGLObject* object) {
  test_support::MemoryFile file;
  EXPECT_EQ(MGLObject::WriteObject(object, &file), 0);
  return file.Contents();
}

// The object returned is new and belongs to the caller; the tests put it straight into a
// unique_ptr.
MGLObject* ReadBack(const std::vector<uint8_t>& bytes) {
  test_support::MemoryFile file(bytes);
  return MGLObject::ReadObject(&file);
}

// Widens byte by byte, which gives the right UTF-16 only for ASCII paths.
std::u16string WidePath(const std::string& relative) {
  const std::string p = TestDataPath(relative).string();
  return std::u16string(p.begin(), p.end());
}

TEST(GraphicsLayer, ANewLayerHasTheDefaultStyleAndIsMadeByName) {
  Layer layer;
  const Layer::LayerStyle& s = layer.GetLayerStyle();
  EXPECT_EQ((std::vector<int32_t>{s.reserved, s.type, s.priority, s.width, s.height, s.xOffset, s.yOffset, s.xPivot,
                                  s.yPivot}),
            (std::vector<int32_t>{0, 0, 0, 1280, 720, 0, 0, 0, 0}));
  EXPECT_FALSE(layer.KeepsParameters());
  // Stored objects are made again by these names, so the nested move action must be registered
  // under its full name just as the layer is.
  for (const char16_t* name : {u"DravinGL::DGLGraphicsLayer", u"DravinGL::DGLGraphicsLayer::LayerMoveAction"}) {
    std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(name));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(name), dravin_test::Wide(made->GetClassName()));
  }
}

TEST(GraphicsLayer, AStyleMovesByTheOffsetChangeAndSetsThePivot) {
  Layer layer;
  layer.SetPosition(10, 20);
  Layer::LayerStyle style;
  style.xOffset = 100;
  style.yOffset = -5;
  style.xPivot = 7;
  style.yPivot = 9;
  // From (10, 20) the offsets 100 and -5 give (110, 15). The pivot becomes the centre and does not
  // shift a layer's position.
  layer.SetLayerStyle(style);
  EXPECT_EQ(layer.GetPosition2D().x, 110);
  EXPECT_EQ(layer.GetPosition2D().y, 15);
  EXPECT_EQ(layer.GetCenterPosition().x, 7);
  EXPECT_EQ(layer.GetCenterPosition().y, 9);
  style.xOffset = 40;
  // Only the change of offset is applied: 110 + (40 - 100) = 50. Adding the whole offset again
  // would give 150, and a layer would drift each time its style was set.
  layer.SetLayerStyle(style);
  EXPECT_EQ(layer.GetPosition2D().x, 50);
  // A plain sprite: position + (pivot - old centre) + offset.
  MGLSprite sprite;
  sprite.SetPosition(1, 2);
  // The style still carries yOffset -5 from above. A plain sprite keeps no earlier style to
  // compare with, so the whole offset is added, giving (48, 6).
  Layer::ApplyStyleToSprite(&sprite, style);
  EXPECT_EQ(sprite.GetPosition2D().x, 1 + 7 + 40);
  EXPECT_EQ(sprite.GetPosition2D().y, 2 + 9 - 5);
}

// Runs the pending keys and gives x at each of the sprite times listed.
std::vector<double> XAlongTheMove(Layer* layer, int32_t loop, const std::vector<uint32_t>& times) {
  layer->StartMove(loop, false);
  std::vector<double> xs;
  uint32_t now = 0;
  for (uint32_t t : times) {
    // UpdateFrame takes elapsed time, while the list holds absolute times. They must not decrease,
    // because the unsigned difference would wrap to a huge step. A first time of 0 gives a frame
    // of no length, which shows the start of the move.
    layer->UpdateFrame(t - now);
    now = t;
    xs.push_back(layer->GetPosition2D().x);
  }
  return xs;
}

TEST(GraphicsLayer, MovesFollowTheEasingCurveSegmentBySegment) {
  // c = (3 - E) b^2 (1 - b) + S b (1 - b)^2 + b^3: slopes 1 are linear,
  // slopes 0 give 3b^2 - 2b^3.
  const std::vector<uint32_t> times = {0, 250, 500, 600, 750, 1000};
  Layer layer;
  // BeginMove puts the layer's present state in as the first key, with no time of its own. The two
  // keys added below therefore make two segments, 0 to 100 and 100 to 200, of 500 ms each.
  layer.BeginMove(false);
  layer.AddMoveKey(100, 0, 1, 1, 0, 0, 0, 0, 500, 1, 1);
  layer.AddMoveKey(200, 0, 1, 1, 0, 0, 0, 0, 500, 0, 0);
  const std::vector<double> xs = XAlongTheMove(&layer, Layer::loopOnce, times);
  // At 600 ms the second segment is 100 of 500 ms in, so b = 0.2 and c = 3 * 0.04 - 2 * 0.008 =
  // 0.104, which gives x = 110.4 where a linear move would give 120. At 750 ms b = 0.5 and both
  // curves meet at 150.
  const double expected[] = {0, 50, 100, 100 + 100 * (3 * 0.04 - 2 * 0.008), 150, 200};
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(xs[i], expected[i], 1e-4) << times[i];
  EXPECT_EQ(layer.GetActionCount(), 0u);  // once: removed at its end
  EXPECT_FALSE(layer.IsMoving(false));
  // An absolute move leaves its last values in the layer's kept record, so they outlast the action
  // that set them. The pending keys were used up by StartMove.
  EXPECT_TRUE(layer.KeepsParameters());
  EXPECT_EQ(layer.GetLayerParameter().x, 200.0f);
  EXPECT_EQ(layer.GetMoveKeyCount(), 0u);
}

TEST(GraphicsLayer, MovesWithOddKeyTimesLoopsAndTurnsEndSoundly) {
  const struct {
    const char* what;
    int32_t loop;
    std::vector<uint32_t> keyTimes;  // keys at x = 0, 100, 200, ...
    std::vector<uint32_t> at;
    std::vector<double> x;
    uint32_t actionsLeft;
  } cases[] = {
      // The first key's time counts in the duration: past the keys the
      // last key holds, so the run ends where it should.
      {"first key timed", Layer::loopOnce, {500, 500}, {250, 600, 1000}, {50, 100, 100}, 0},
      {"loop", Layer::loopLoop, {0, 400}, {100, 400, 500}, {25, 0, 25}, 1},
      {"turn", Layer::loopTurn, {0, 400}, {300, 500, 800}, {75, 75, 0}, 1},
      // A loop of no length ends at once at its last key.
      {"loop of time 0", Layer::loopLoop, {0, 0, 0}, {0, 10}, {200, 200}, 0},
      {"turn of time 0", Layer::loopTurn, {0, 0}, {0}, {100}, 0},
  };
  for (const auto& c : cases) {
    Layer layer;
    // BeginMove is left out on purpose here: the first key added is the start of the curve, and
    // its time can be something other than 0.
    for (size_t i = 0; i < c.keyTimes.size(); ++i)
      layer.AddMoveKey(float(100 * i), 0, 1, 1, 0, 0, 0, 0, c.keyTimes[i], 1, 1);
    const std::vector<double> xs = XAlongTheMove(&layer, c.loop, c.at);
    for (size_t i = 0; i < c.at.size(); ++i) EXPECT_NEAR(xs[i], c.x[i], 1e-4) << c.what << " at " << c.at[i];
    EXPECT_EQ(layer.GetActionCount(), c.actionsLeft) << c.what;
    EXPECT_EQ(layer.IsMoving(false), false) << c.what;  // loops never count as moving
  }
}

TEST(GraphicsLayer, RelativeMovesMultiplyZoomAndCombineTransparencyAsOpacity) {
  const struct {
    // Opacities are multiplied: 128 on 128 is 0.5 * 0.5 = 0.25 opaque, so 256 * 0.75 = 192. Values
    // outside 0 to 256 are clamped first, -40 to 0 and 400 to 256. An invisible base stays at 256
    // whatever the key says.
    int32_t base, key, expected;
  } cases[] = {{0, 128, 128}, {128, 128, 192}, {256, 0, 256}, {-40, 64, 64}, {128, 400, 256}};
  for (const auto& c : cases) {
    Layer layer;
    layer.SetZoom(1.5, 0.5);
    layer.SetTransparency(c.base);
    layer.SetPosition(10, 10);
    layer.BeginMove(true);  // the identity record
    layer.AddMoveKey(5, -5, 2, 2, 30, c.key, 9, 9, 100, 1, 1);
    layer.StartMove(Layer::loopOnce, true);
    // A relative move only modifies what is there and keeps no record, unlike the absolute moves
    // above.
    EXPECT_FALSE(layer.KeepsParameters());
    layer.UpdateFrame(100);
    EXPECT_EQ(layer.GetTransparency(), c.expected) << c.base << " " << c.key;
    // Zooms multiply, 1.5 * 2 and 0.5 * 2, while position and rotation add, 10 + 5 and 0 + 30.
    EXPECT_DOUBLE_EQ(layer.GetZoom().x, 3.0);
    EXPECT_DOUBLE_EQ(layer.GetZoom().y, 1.0);
    EXPECT_DOUBLE_EQ(layer.GetPosition2D().x, 15);
    EXPECT_DOUBLE_EQ(layer.GetRotation(), 30);
    EXPECT_EQ(layer.GetFilterParameter(), 0);  // filters are left as they are
  }
}

TEST(GraphicsLayer, RelativeMovesActOnTheAbsoluteResult) {
  Layer layer;
  layer.BeginMove(false);
  layer.AddMoveKey(0, 0, 2, 2, 0, 0, 0, 0, 100, 1, 1);
  layer.StartMove(Layer::loopOnce, false);
  layer.BeginMove(true);
  layer.AddMoveKey(0, 0, 3, 3, 0, 0, 0, 0, 100, 1, 1);
  // The loop is started after the absolute move and runs beside it. The two keep separate key
  // lists, because StartMove empties the pending keys before the second BeginMove.
  layer.StartMove(Layer::loopLoop, true);
  layer.UpdateFrame(100);  // the absolute move ends at zoom 2, the loop is at 0
  EXPECT_DOUBLE_EQ(layer.GetZoom().x, 2.0);
  layer.UpdateFrame(50);
  // The factor is applied to the kept absolute zoom on each frame, not to the zoom of the last
  // frame. Otherwise the result would build up from one frame to the next.
  EXPECT_DOUBLE_EQ(layer.GetZoom().x, 2.0 * 2.0);  // halfway from 1 to 3
}

TEST(GraphicsLayer, OneKeyStartsAtOnceWhenAbsoluteAndDoesNothingWhenRelative) {
  Layer layer;
  layer.BeginMove(true);
  layer.AddMoveKey(0, 0, 1, 1, 360, 0, 0, 0, 1000, 1, 1);
  layer.StartMove(Layer::loopLoop, false);  // a looping move that stays
  ASSERT_EQ(layer.GetActionCount(), 1u);
  layer.BeginMove(false);
  Layer::MoveKey key;
  key.param.x = 42;
  layer.GetMoveKey(0);
  // A relative move of one key has nothing to move between, so no action is added, but the pending
  // key is still dropped. Left behind, it would become the start of the next move.
  layer.StartMove(Layer::loopOnce, true);  // the start key alone, relative
  EXPECT_EQ(layer.GetMoveKeyCount(), 0u);
  EXPECT_EQ(layer.GetActionCount(), 1u);
  layer.AddMoveKey(key);
  // A single absolute key is applied inside StartMove: x is 42 with no UpdateFrame, and no action
  // is added.
  layer.StartMove(Layer::loopOnce, false);
  EXPECT_EQ(layer.GetPosition2D().x, 42);
  EXPECT_TRUE(layer.KeepsParameters());
  EXPECT_EQ(layer.GetActionCount(), 1u);  // the loop is still there
  // Later moves start from the kept record, not the sprite's moment.
  layer.SetPosition(7, 7);
  layer.BeginMove(false);
  // SetPosition moved the sprite to 7 but left the kept record alone, so the new start key still
  // has x = 42.
  EXPECT_EQ(layer.GetMoveKey(0)->param.x, 42);
}

TEST(GraphicsLayer, FlushingAndMovingReachChildLayersAndPlainSprites) {
  Layer parent;
  auto* child = new Layer;
  child->SetID(u"c");
  auto* plain = new MGLSprite;
  plain->SetID(u"p");
  parent.AddChildDuplicate(child);
  parent.AddChildDuplicate(plain);
  // The child's curve runs from x = 0 to x = 50 in 100 ms, and no frame is ever run, so only a
  // flush can bring it to the end.
  child->AddMoveKey(0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1);
  child->AddMoveKey(50, 0, 1, 1, 0, 0, 0, 0, 100, 1, 1);
  child->StartMove(Layer::loopOnce, false);
  EXPECT_FALSE(parent.IsMoving(false));
  EXPECT_TRUE(parent.IsMoving(true));
  // The first argument decides whether children are reached. With false the child goes on moving;
  // with true the flush passes through the tree, steps over the plain sprite, and jumps the child
  // to its last key, x = 50.
  parent.FlushMove(false, false);
  EXPECT_TRUE(parent.IsMoving(true));
  parent.FlushMove(true, false);
  EXPECT_FALSE(parent.IsMoving(true));
  EXPECT_EQ(child->GetPosition2D().x, 50);
}

TEST(GraphicsLayer, LayerPathsResolveThroughLayersAndThenByIDPaths) {
  Layer root;
  auto* a = new Layer;
  a->SetID(u"a");
  auto* b = new Layer;
  b->SetID(u"b");
  auto* s = new MGLSprite;
  s->SetID(u"s");
  auto* inner = new MGLSprite;
  inner->SetID(u"x.y");
  s->AddChildDuplicate(inner);
  a->AddChildDuplicate(b);
  a->AddChildDuplicate(s);
  root.AddChildDuplicate(a);
  // Dot and backslash both part the names, and an empty or null path is the root itself. Each name
  // is looked up among direct children only, so "b" alone is not found although it exists under
  // "a".
  const struct {
    const char16_t* path;
    MGLSprite* found;
  } cases[] = {
      {nullptr, &root}, {u"", &root},     {u"a", a},          {u"a.b", b},      {u"a.s", s},
      {u"a.s.x.y", inner},  // past a plain sprite the whole rest is one ID path
      {u"b", nullptr},  {u"a.c", nullptr}, {u"c.b", nullptr}, {u"a\\b", b},
  };
  // Compares pointers, which also shows that AddChildDuplicate stores the very object it is given.
  for (const auto& c : cases) EXPECT_EQ(Layer::FindLayer(&root, c.path), c.found);
}

// The image decoders are up around the test.
class GraphicsLayerImages : public ::testing::Test {
 protected:
  // The loads below decode a real bitmap and need the decoders. TearDown runs after the test
  // body's locals are destroyed, so layers holding images go before the decoders do.
  void SetUp() override { MirelGL::MGLImageDecoderManager::Initialize(); }
  void TearDown() override { MirelGL::MGLImageDecoderManager::Finalize(); }
};

TEST_F(GraphicsLayerImages, ABufferedLayerCrossFadesThroughOneSubAndOneFadingChild) {
  Layer layer;
  Layer::LayerStyle style;
  style.type = Layer::typeBufLayer;
  style.width = 32;
  style.height = 16;
  layer.SetLayerStyle(style);
  const std::u16string image = WidePath("images/bmp_rgb24.bmp");
  // A failed load must leave the layer as it was, without an empty sub layer.
  EXPECT_NE(layer.LoadLayerImage(u"/nonexistent/none.bmp", 100), 0);
  EXPECT_EQ(layer.GetChildCount(), 0u);
  // Three loads with no time passing in between. Each turns the present sub into the fading child
  // and drops an older fading one, so there are two children, not three.
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);
  ASSERT_EQ(layer.GetChildCount(), 2u);
  Layer* sub = layer.GetSubLayer();
  Layer* fading = layer.GetFadeOutLayer();
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(fading, nullptr);
  EXPECT_EQ(Layer::FindLayer(&layer, u"@sub"), sub);
  EXPECT_EQ(Layer::FindLayer(&layer, u"$<fadeout>"), fading);
  // The new image starts invisible at 256 and fades in to 0. Its priority of 1 puts it above the
  // old image at 0.
  EXPECT_EQ(sub->GetTransparency(), 256);
  EXPECT_EQ(sub->GetPriority(), 1);
  EXPECT_EQ(fading->GetPriority(), 0);
  EXPECT_EQ(fading->GetSpriteFlags() & 0xFF000000u, 0x80000000u);
  // At 50 of 100 ms the fade is still running, so both images must be there.
  layer.UpdateFrame(50);
  EXPECT_EQ(layer.GetChildCount(), 2u);
  layer.UpdateFrame(50);  // the fade has ended: the fading child goes
  EXPECT_EQ(layer.GetChildCount(), 1u);
  EXPECT_EQ(layer.GetFadeOutLayer(), nullptr);
  EXPECT_EQ(sub->GetTransparency(), 0);
  // Plain layers load into themselves, other types take no image.
  Layer plain;
  EXPECT_EQ(plain.LoadLayerImage(image.c_str(), 100), 0);
  EXPECT_EQ(plain.GetChildCount(), 0u);
  for (int32_t type : {Layer::typeLayerSet, Layer::typeFrameBufferVram, Layer::typeFrameBufferRam,
                       Layer::typeFrameBufferCpu}) {
    Layer other;
    // Only the type changes, and the image is the one that loaded above, so the result 1 comes
    // from the layer's type and not from the file.
    style.type = type;
    other.SetLayerStyle(style);
    EXPECT_EQ(other.LoadLayerImage(image.c_str(), 0), 1) << type;
  }
}

TEST(GraphicsLayer, BufferedTypesGetABufferOfTheStyleSizeAndOthersNone) {
  const struct {
    int32_t type;
    bool buffered;
    uint64_t flag;
  } cases[] = {{Layer::typeLayer, false, 0},          {Layer::typeBufLayer, true, 0},
               {Layer::typeLayerSet, false, 0},       {Layer::typeFrameBufferVram, true, Layer::kVramBufferFlag},
               {Layer::typeFrameBufferRam, true, 0},  {Layer::typeFrameBufferCpu, true, 0}};
  for (const auto& c : cases) {
    Layer layer;
    Layer::LayerStyle style;
    style.type = c.type;
    style.width = 40;
    style.height = 30;
    layer.SetLayerStyle(style);
    // With no producer the buffered types still get a buffer; the device is optional.
    Layer::PrepareBuffer(&layer, style, nullptr);
    EXPECT_EQ(layer.IsBuffered(), c.buffered) << c.type;
    if (!c.buffered) continue;
    EXPECT_EQ(layer.GetImageSize().w, 40) << c.type;
    EXPECT_EQ(layer.GetImageSize().h, 30) << c.type;
    EXPECT_EQ(layer.GetBuffer()->GetBufferFlags() & Layer::kVramBufferFlag, c.flag) << c.type;
    // The pointer is compared, not just the size: preparing again with the same style must not
    // make a new buffer, which would lose what was painted into the old one.
    MGLSprite::Buffer* kept = layer.GetBuffer();
    Layer::PrepareBuffer(&layer, style, nullptr);
    EXPECT_EQ(layer.GetBuffer(), kept) << c.type;  // the right size stays
    // Changing to an unbuffered type has to release the buffer, so a layer can switch type in both
    // directions.
    style.type = Layer::typeLayer;
    Layer::PrepareBuffer(&layer, style, nullptr);
    EXPECT_FALSE(layer.IsBuffered()) << c.type;
  }
}

// A layer with every record set and a child "@sub".
void FillLayer(Layer* layer) {
  // The values differ from the defaults and mostly from each other, so a field that is lost or
  // swapped in the stored form shows up.
  Layer::LayerStyle style;
  style.type = Layer::typeBufLayer;
  style.priority = 3;
  style.width = 64;
  style.height = 48;
  style.xOffset = 5;
  style.yPivot = 2;
  layer->SetLayerStyle(style);
  // The start key from BeginMove and the one added give a running action of two keys that lasts
  // 300 ms.
  layer->BeginMove(false);
  layer->AddMoveKey(10, 20, 2, 2, 45, 100, 1, 2, 300, 0.5f, 1.5f);
  layer->StartMove(Layer::loopTurn, false);
  // Added after StartMove, so this key stays pending. The stored form then has to carry both
  // kinds: one pending key in the layer and two in the action. The arguments count from 1 to 11 so
  // that each field is recognisable.
  layer->AddMoveKey(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  auto* sub = new Layer;
  sub->SetID(u"@sub");
  layer->AddChildDuplicate(sub);
  // Stops 100 ms into the move, so that the elapsed time has to be stored too.
  layer->UpdateFrame(100);
}

TEST(GraphicsLayer, StoredFormsRoundTripByteForByte) {
  Layer layer;
  FillLayer(&layer);
  const std::vector<uint8_t> bytes = Stored(&layer);
  std::unique_ptr<MGLObject> back(ReadBack(bytes));
  ASSERT_NE(back, nullptr);
  auto* read = zsl_cast<Layer>(back.get());
  ASSERT_NE(read, nullptr);
  // Writing the object that was read must give the same bytes, which checks the reader and the
  // writer against each other. The checks below then look at single values, since a field missed
  // by both would pass here.
  EXPECT_EQ(Stored(read), bytes);
  EXPECT_EQ(std::memcmp(&read->GetLayerStyle(), &layer.GetLayerStyle(), sizeof(Layer::LayerStyle)), 0);
  EXPECT_TRUE(read->KeepsParameters());
  EXPECT_EQ(read->GetMoveKeyCount(), 1u);
  EXPECT_EQ(read->GetMoveKey(0)->endSlope, 11.0f);
  ASSERT_NE(read->GetSubLayer(), nullptr);
  EXPECT_EQ(read->GetSubLayer()->GetID().GetString(), std::u16string(u"@sub"));
  EXPECT_EQ(read->GetFadeOutLayer(), nullptr);
  ASSERT_EQ(read->GetActionCount(), 1u);
  auto* action = zsl_cast<Layer::LayerMoveAction>(read->GetActionAt(0));
  ASSERT_NE(action, nullptr);
  // The start key and the added key; the pending third one belongs to the layer.
  EXPECT_EQ(action->GetKeys().GetLength(), 2u);
  EXPECT_EQ(action->m_flagsSet, Layer::kMoveFlagMask);
  EXPECT_EQ(action->m_msecDuration, 300u);
  EXPECT_EQ(action->m_nActionType, Layer::loopTurn);
  // The copy keeps moving like the original.
  std::unique_ptr<MGLObject> copy(layer.Duplicate());
  auto* copied = zsl_cast<Layer>(copy.get());
  ASSERT_NE(copied, nullptr);
  // Both go from 100 to 150 ms. Equal positions need the same keys, the same elapsed time and the
  // same start, all carried over by Duplicate.
  copied->UpdateFrame(50);
  layer.UpdateFrame(50);
  EXPECT_EQ(copied->GetPosition2D().x, layer.GetPosition2D().x);
  // Like the read-back layer, the copy refers to its own "@sub" (it once
  // referred to none; see CopiesAndDeletedSubLayersKeepOneSubAndEndTheirFades).
  ASSERT_NE(copied->GetSubLayer(), nullptr);
  EXPECT_EQ(copied->GetSubLayer()->GetParent(), copied);
}

// The stored layer's own records after the sprite's data: style record
// (40), flag (4), parameter record (36), key count (4), keys.
constexpr size_t kOwnRecordBytes = 40 + 4 + 36 + 4;

TEST(GraphicsLayer, KeyCountsPastTheRecordAreRefusedAndChangeNothing) {
  Layer source;  // no keys: the count is the last word
  Layer::LayerStyle style;
  style.width = 99;
  source.SetLayerStyle(style);
  test_support::MemoryFile file;
  ASSERT_EQ(source.WriteData(&file), 0);
  const std::vector<uint8_t> good = file.Contents();
  ASSERT_GE(good.size(), kOwnRecordBytes);
  // A key takes 44 bytes. One key is already too many, as none follows the count. 0x05D1745D * 44
  // is 0xFFFFFFFC, the largest product that still fits 32 bits, and the last two wrap in 32-bit
  // arithmetic, so the count has to be checked without multiplying it in that width.
  for (uint32_t count : {1u, 0x05D1745Du, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + bad.size() - 4, &count, 4);
    test_support::MemoryFile in(bad);
    Layer target;
    EXPECT_EQ(target.ReadData(&in), 1) << count;
    // The style comes before the count in the stream and holds width 99. Finding 1280 shows that
    // nothing is taken over until the whole record has been checked.
    EXPECT_EQ(target.GetLayerStyle().width, 1280) << count;
    EXPECT_EQ(target.GetMoveKeyCount(), 0u);
  }
  // A style record claiming more than the stream holds.
  std::vector<uint8_t> longStyle = good;
  const uint32_t huge = 0x40000000u;
  // The layer's own records begin with the length of the style that follows, so this overwrites
  // that length alone.
  std::memcpy(longStyle.data() + longStyle.size() - kOwnRecordBytes, &huge, 4);
  test_support::MemoryFile in(longStyle);
  Layer target;
  EXPECT_EQ(target.ReadData(&in), 1);
  EXPECT_EQ(target.GetLayerStyle().width, 1280);
  // A longer stored style has its excess skipped.
  std::vector<uint8_t> longer(good.begin(), good.end() - kOwnRecordBytes);
  const uint32_t forty = 40;
  const uint8_t* own = good.data() + good.size() - kOwnRecordBytes;
  longer.insert(longer.end(), reinterpret_cast<const uint8_t*>(&forty), reinterpret_cast<const uint8_t*>(&forty) + 4);
  // The new record has the length 40, then the 36 bytes of the style, then 4 unknown bytes. The
  // reader must step over those four; otherwise it would take them for the flag, and everything
  // after would be read 4 bytes out of place.
  longer.insert(longer.end(), own + 4, own + 40);
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  longer.insert(longer.end(), own + 40, good.data() + good.size());
  test_support::MemoryFile inLonger(longer);
  Layer skipped;
  EXPECT_EQ(skipped.ReadData(&inLonger), 0);
  EXPECT_EQ(skipped.GetLayerStyle().width, 99);
}

TEST(GraphicsLayer, MoveActionKeyCountsPastTheRecordAreRefused) {
  Layer::LayerMoveAction action;
  MSystem::SArray<Layer::MoveKey> keys;
  keys.SetLength(2);
  action.SetKeys(keys, true);
  test_support::MemoryFile file;
  ASSERT_EQ(action.WriteData(&file), 0);
  std::vector<uint8_t> bytes = file.Contents();
  // The base action takes 28 bytes, the relative word sits at 28, the key count at 32, and two
  // keys of 44 bytes start at 36, which makes 124 in all.
  ASSERT_EQ(bytes.size(), 28u + 4 + 4 + 2 * 44);
  EXPECT_EQ(bytes[28], 1u);  // relative
  {
    test_support::MemoryFile in(bytes);
    Layer::LayerMoveAction back;
    ASSERT_EQ(back.ReadData(&in), 0);
    test_support::MemoryFile again;
    back.WriteData(&again);
    EXPECT_EQ(again.Contents(), bytes);
    // A relative action has its mask in m_flagsAdd, where an absolute one, as in the round trip
    // above, has it in m_flagsSet.
    EXPECT_EQ(back.m_flagsAdd, Layer::kMoveFlagMask);
  }
  // Three is just one key more than the stream holds. 0x01000000 keys would need about 738 million
  // bytes, so the count must be checked against the stream before space is made for it.
  for (uint32_t count : {3u, 0x01000000u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data() + 32, &count, 4);
    test_support::MemoryFile in(bad);
    Layer::LayerMoveAction back;
    EXPECT_EQ(back.ReadData(&in), 1) << count;
    EXPECT_EQ(back.GetKeys().GetLength(), 0u) << count;
  }
}

TEST(GraphicsLayer, LayersAndMovesLeaveNoHeapBlocksBehind) {
  // The inner scope destroys the layer, the one read back and the copy before the blocks are
  // counted again. A child or action owned by nobody would raise the second count.
  const uint32_t before = dravin_test::UsedBlocks();
  {
    Layer layer;
    FillLayer(&layer);
    std::unique_ptr<MGLObject> back(ReadBack(Stored(&layer)));
    std::unique_ptr<MGLObject> copy(layer.Duplicate());
    layer.FlushMove(true, true);
  }
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

}  // namespace

namespace dravin_graphics_layer_test {

// A copy of a buffered layer (a cloned screen holds copies) mid cross-fade
// and after it: the copy's sub layer and fading child are its own, its
// fade ends and its next image replaces the sub instead of piling a second
// one on top; sub and fading child deleted under the layer leave it sound.
TEST_F(GraphicsLayerImages, CopiesAndDeletedSubLayersKeepOneSubAndEndTheirFades) {
  Layer layer;
  Layer::LayerStyle style;
  style.type = Layer::typeBufLayer;
  style.width = 32;
  style.height = 16;
  layer.SetLayerStyle(style);
  const std::u16string image = WidePath("images/bmp_rgb24.bmp");
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);  // mid cross-fade
  std::unique_ptr<Layer> copy(static_cast<Layer*>(layer.Duplicate()));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetChildCount(), 2u);
  EXPECT_NE(copy->GetSubLayer(), nullptr);
  // The copy must refer to its own child. A pointer copied as it stands would lead into the
  // original's tree and dangle once that is gone.
  EXPECT_NE(copy->GetSubLayer(), layer.GetSubLayer());
  EXPECT_EQ(copy->GetSubLayer(), Layer::FindLayer(copy.get(), u"@sub"));
  // The 100 ms end the fade, and one more short frame shows that the copy stays at a single child
  // afterwards. Only the copy's time runs; the original remains in the middle of its fade.
  copy->UpdateFrame(100);
  copy->UpdateFrame(1);
  EXPECT_EQ(copy->GetChildCount(), 1u);  // the copy's fade ended too
  // Here the old sub becomes the fading child, so there are two children and, after the fade, one.
  // If the copy had lost track of its sub, the old image would stay and two would be left.
  ASSERT_EQ(copy->LoadLayerImage(image.c_str(), 100), 0);
  EXPECT_EQ(copy->GetChildCount(), 2u);
  copy->UpdateFrame(100);
  copy->UpdateFrame(1);
  EXPECT_EQ(copy->GetChildCount(), 1u);
  // Deleted under the layer, sub and fading child are no longer referred to.
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);
  // The two are removed from outside, while the fade still refers to them. The layer has to forget
  // both pointers at that moment, since the frame and the load below would otherwise use deleted
  // sprites.
  ASSERT_TRUE(layer.RemoveChild(layer.GetFadeOutLayer()));
  ASSERT_TRUE(layer.RemoveChild(layer.GetSubLayer()));
  EXPECT_EQ(layer.GetSubLayer(), nullptr);
  EXPECT_EQ(layer.GetFadeOutLayer(), nullptr);
  layer.UpdateFrame(100);
  ASSERT_EQ(layer.LoadLayerImage(image.c_str(), 100), 0);
  // With no sub left there is nothing to fade out, so the new image is the only child.
  EXPECT_EQ(layer.GetChildCount(), 1u);
}

}  // namespace
