// The graphics tags and their member forms (see dravin_graphics_processor.h).
// Every tag answers EPIC_NEXT unless it waits; a missing target, a target of
// the wrong class or a missing required attribute make it do nothing.
#include <cstdint>

#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dravin_graphics_processor.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"

namespace DravinGL {

using MirelGL::MGLSprite;

// Turns script elements into calls on the processor's screens and layers. A static handler casts
// the processor it is given, then either does the work itself or hands over to the member form of
// the same tag, which an application can call directly. Screen tags work on slot numbers checked
// by ReadScreenAttribute; layer tags first resolve a sprite through GetTargetSprite, and those
// needing layer features narrow it with AsLayer. A movement runs over several tags: layer_pre_move
// begins it, layer_add_move adds keys, layer_start_move sets it going, and layer_wait_move holds
// the script while it runs. Between tags the state lives in the screens and layers, not here.
EpicFunctionEntry* DGLGraphicsProcessor::s_pFirstEpicFunction = nullptr;

// Each entry pairs the class with a tag name whose static handler the class declares through
// DGL_GRAPHICS_TAG, so a new tag needs both the declaration and an entry here.
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, screen_init)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, screen_clone)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, screen_delete)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, screen_swap)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, screen_select)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_create)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_image)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_delete)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_exist)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_parameter)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_pre_move)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_add_move)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_start_move)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_wait_move)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_flush_move)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_add_filter)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_clear_filter)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_operate)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_freeze)
EPIC_FUNCTION_ENTRY(DGLGraphicsProcessor, layer_defrost)

namespace {

// The cast is unchecked: a handler must be called with a DGLGraphicsProcessor, as any other
// processor type would be undefined behaviour.
DGLGraphicsProcessor* Self(DGLEpicProcessor* processor) { return static_cast<DGLGraphicsProcessor*>(processor); }

// Null for a null sprite as well as for one of another class, so callers can pass the result of
// GetTargetSprite straight in and test once.
DGLGraphicsLayer* AsLayer(MGLSprite* sprite) {
  return sprite ? zsl_cast<DGLGraphicsLayer>(static_cast<ZSLObject*>(sprite)) : nullptr;
}

// Read by LayerStartMove; the null name ends the table and must stay last.
const MSystem::KEYWORD_ENTRY kLoopKeywords[] = {{u"once", DGLGraphicsLayer::loopOnce},
                                                {u"loop", DGLGraphicsLayer::loopLoop},
                                                {u"turn", DGLGraphicsLayer::loopTurn},
                                                {nullptr, 0}};

// A screen attribute: an integer; outside the slots the tag does nothing
// (IsScreenIndex traces it). Negative values are refused rather than
// taken as 0, so a script's -1 never lands on screen 0.
bool ReadScreenAttribute(DGLGraphicsProcessor* p, DGLThread* thread, DGLCode* element, const char16_t* name,
                         int64_t def, int32_t* index) {
  // Kept in 64 bits until the range check is done. Narrowed first, 4294967296 would become 0 and
  // pass as screen 0.
  const int64_t value = p->EvaluateIntegerAttribute(thread, element, name, def);
  // On false *index is left unwritten, and callers pass uninitialised variables, so they must not
  // read it then.
  if (!p->IsScreenIndex(value)) return false;
  *index = int32_t(value);
  return true;
}

}  // namespace

// ---- Screen tags ----

int32_t DGLGraphicsProcessor::epic_screen_init(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  int32_t screen;
  if (!ReadScreenAttribute(p, thread, element, u"screen", 0, &screen)) return EPIC_NEXT;
  // An occupied slot is left as it is, and the remaining attributes are not evaluated. To build a
  // screen anew, a script has to delete the old one first.
  if (p->GetScreen(screen)) return EPIC_NEXT;
  const int32_t priority = p->ReadPriorityAttribute(thread, element);
  const bool visible = p->EvaluateBooleanAttribute(thread, element, u"visible", true);
  const MSystem::SString style = p->ExpandAttribute(thread, element, u"style");
  const int32_t type = p->ReadLayerType(element, DGLGraphicsLayer::typeFrameBufferRam);
  // A missing style attribute is passed as null, while one that is present but expands to nothing
  // is passed as an empty string, so InitScreen can tell the two apart.
  p->InitScreen(screen, priority, visible, element->GetAttribute(u"style") ? style.GetString() : nullptr, type);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_screen_clone(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  int32_t screen, source;
  if (!ReadScreenAttribute(p, thread, element, u"screen", 0, &screen)) return EPIC_NEXT;
  // Without attributes the tag copies screen 1 to screen 0; screen_swap uses the same defaults.
  if (!ReadScreenAttribute(p, thread, element, u"src_screen", 1, &source)) return EPIC_NEXT;
  // An empty source slot ends the tag before the priority is evaluated, and the destination screen
  // stays untouched.
  if (p->GetScreen(source)) p->CloneScreen(screen, source, p->ReadPriorityAttribute(thread, element));
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::ScreenDelete(DGLThread* thread, DGLCode* element) {
  int32_t screen;
  // The default is slot 0, so the tag without a screen attribute deletes screen 0.
  if (ReadScreenAttribute(this, thread, element, u"screen", 0, &screen)) DeleteScreen(screen);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::ScreenSwap(DGLThread* thread, DGLCode* element) {
  int32_t screen, source;
  // Both indices must pass before anything is swapped; if the first is refused, src_screen is not
  // evaluated at all.
  if (ReadScreenAttribute(this, thread, element, u"screen", 0, &screen) &&
      ReadScreenAttribute(this, thread, element, u"src_screen", 1, &source))
    SwapScreens(screen, source);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::ScreenSelect(DGLThread* thread, DGLCode* element) {
  int32_t screen;
  if (ReadScreenAttribute(this, thread, element, u"screen", 0, &screen)) SelectScreen(screen);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_screen_delete(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->ScreenDelete(t, e);
}
int32_t DGLGraphicsProcessor::epic_screen_swap(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->ScreenSwap(t, e);
}
int32_t DGLGraphicsProcessor::epic_screen_select(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->ScreenSelect(t, e);
}

// ---- Layer tags ----

int32_t DGLGraphicsProcessor::epic_layer_create(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  // The class name is taken as written, without the expansion that the style attribute gets.
  const MSystem::SString* className = element->GetAttribute(u"class");
  if (!className) return EPIC_NEXT;
  // Here the target is the parent that will receive the new layer. It is resolved before the layer
  // is created, so a missing parent leaves no sprite without an owner.
  MGLSprite* parent = p->GetTargetSprite(thread, element);
  if (!parent) return EPIC_NEXT;
  // -1 stands for no type given and is passed on to GetStyle, unlike screen_init, which falls back
  // to a concrete type.
  const int32_t type = p->ReadLayerType(element, -1);
  const MSystem::SString styleName = p->ExpandAttribute(thread, element, u"style");
  const LayerStyle style = p->GetStyle(element->GetAttribute(u"style") ? styleName.GetString() : nullptr, type);
  MGLSprite* sprite = p->CreateLayerObject(className->GetString(), style, thread, element);
  if (!sprite) return EPIC_NEXT;
  // The old child of that ID goes only once the new one is in place.
  MGLSprite* old = parent->FindSpriteByID(sprite->GetID().GetString());
  // The lookup for the old child has to come before this call: afterwards two children can carry
  // the same ID, and the search could return the new one.
  parent->AddChildDuplicate(sprite);
  // The search may answer with the parent itself or with a sprite deeper in the tree. Only a
  // direct child of this parent is replaced; a grandchild with the same ID stays.
  if (old && old != parent && old != sprite && old->GetParent() == parent) parent->RemoveChild(old);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_image(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  DGLGraphicsLayer* layer = AsLayer(p->GetTargetSprite(thread, element));
  if (!layer) return EPIC_NEXT;
  MSystem::SString file = p->ExpandAttribute(thread, element, u"file");
  // Looks for an extension in the last path component only. For "bg.v2/sky" the dot sets the flag
  // and the slash clears it, so the file becomes "bg.v2/sky.zri"; "sky.png" stays as it is. A dot
  // at the very end does not count as an extension.
  bool hasExtension = false;
  for (uint32_t i = 0; i < file.GetTextLength(); ++i) {
    const char16_t c = file.GetString()[i];
    if (c == u'/' || c == u'\\') hasExtension = false;
    if (c == u'.') hasExtension = i + 1 < file.GetTextLength();
  }
  if (!hasExtension) file += u".zri";
  const int64_t fade = p->EvaluateIndexAttribute(thread, element, u"fade", 0);
  // Capped because the layer takes 32 bits: a plain cast would turn 4294967296 into 0, which is
  // the value used when no fade is given.
  layer->LoadLayerImage(file.GetString(), fade > UINT32_MAX ? UINT32_MAX : uint32_t(fade));
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::LayerDelete(DGLThread* thread, DGLCode* element) {
  MGLSprite* target = GetTargetSprite(thread, element);
  // A screen can be the target too, but its slot owns it and the current screen may point at it,
  // so it is refused here; screens are deleted through DeleteScreen.
  if (!target || IsScreen(target)) return EPIC_NEXT;
  if (MGLSprite* parent = target->GetParent()) parent->RemoveChild(target);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_delete(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerDelete(t, e);
}

int32_t DGLGraphicsProcessor::epic_layer_exist(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  const MSystem::SString* result = element->GetAttribute(u"result");
  // The result names a place of the thread's instance: without a thread
  // (a caller of the handler itself) there is none.
  if (!result || !p->GetKernel() || !thread) return EPIC_NEXT;
  // The target is resolved before the result place is evaluated, and a missing target is an
  // ordinary answer here, not a reason to stop.
  const bool exists = p->GetTargetSprite(thread, element) != nullptr;
  ScriptValue value = p->GetKernel()->EvaluateValue(result->GetString(), thread->GetInstance(), true);
  // Writes -1 for true and 0 for false. A result expression that yields no usable value (kind -1)
  // is skipped.
  if (value.GetKind() != -1) value.SetInteger(exists ? -1 : 0);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::LayerParameterTag(DGLThread* thread, DGLCode* element) {
  MGLSprite* target = GetTargetSprite(thread, element);
  if (!target) return EPIC_NEXT;
  DGLGraphicsLayer* layer = AsLayer(target);
  // A DGLGraphicsLayer is read against its own style; other sprites carry none, so the processor's
  // default style serves for them.
  ApplyLayerAttributes(target, layer ? layer->GetLayerStyle() : m_defaultStyle, thread, element);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_parameter(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerParameterTag(t, e);
}

int32_t DGLGraphicsProcessor::LayerPreMove(DGLThread* thread, DGLCode* element) {
  if (DGLGraphicsLayer* layer = AsLayer(GetTargetSprite(thread, element)))
    layer->BeginMove(EvaluateBooleanAttribute(thread, element, u"offset", false));
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_pre_move(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerPreMove(t, e);
}

int32_t DGLGraphicsProcessor::epic_layer_add_move(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  DGLGraphicsLayer* layer = AsLayer(p->GetTargetSprite(thread, element));
  if (!layer) return EPIC_NEXT;
  DGLGraphicsLayer::MoveKey key;
  // The key starts from the layer's own parameter, not from the key added before it. This must
  // precede ReadParameterAttributes, as the assignment would overwrite what that call reads.
  key.param = layer->GetLayerParameter();
  p->ReadParameterAttributes(&key.param, layer->GetLayerStyle(), thread, element);
  const int64_t time = p->EvaluateIndexAttribute(thread, element, u"time", 1000);
  // Held to the 32-bit limit like the fade time of layer_image, so an oversized duration does not
  // wrap round to a short one.
  key.time = time > UINT32_MAX ? UINT32_MAX : uint32_t(time);
  key.startSlope = p->EvaluateRealAttribute(thread, element, u"v0", 1.0f);
  key.endSlope = p->EvaluateRealAttribute(thread, element, u"v1", 1.0f);
  layer->AddMoveKey(key);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::LayerStartMove(DGLThread* thread, DGLCode* element) {
  DGLGraphicsLayer* layer = AsLayer(GetTargetSprite(thread, element));
  if (!layer) return EPIC_NEXT;
  const bool relative = EvaluateBooleanAttribute(thread, element, u"offset", false);
  // The keyword is matched as written in the element; a missing attribute falls back to playing
  // once.
  const int32_t loop = int32_t(element->GetAttrKeyword(u"loop", kLoopKeywords, DGLGraphicsLayer::loopOnce));
  layer->StartMove(loop, relative);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_start_move(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerStartMove(t, e);
}

int32_t DGLGraphicsProcessor::epic_layer_wait_move(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLGraphicsProcessor* p = Self(processor);
  MGLSprite* target = p->GetTargetSprite(thread, element);
  if (!target) return EPIC_NEXT;
  DGLGraphicsLayer* layer = AsLayer(target);
  // all_layer is evaluated only for a DGLGraphicsLayer; for other sprites it has no meaning and
  // stays false.
  const bool allLayers = layer && p->EvaluateBooleanAttribute(thread, element, u"all_layer", false);
  DGLKernel* kernel = p->GetKernel();
  // Skipping needs both the thread's permission and a kernel that is skipping effects right now.
  // Without a thread or kernel the tag just checks for movement.
  if (thread && kernel && thread->IsSkipPermitted(DGL_SKIP_EFFECT) && kernel->IsSkipping(DGL_SKIP_EFFECT)) {
    // The move is flushed before the script goes on, so the following tags do not meet a layer
    // still in motion. Passing false for all moves matches layer_flush_move without all_move.
    if (layer)
      layer->FlushMove(allLayers, false);
    else
      target->FlushOnceActions();
    kernel->OnSkipped(DGL_SKIP_EFFECT);
    return EPIC_NEXT;
  }
  // Other sprites are waited for only while they have a finite action, so an endless one does not
  // hold the script forever.
  const bool moving = layer ? layer->IsMoving(allLayers) : target->HasFiniteAction();
  return moving ? EPIC_WAIT : EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::LayerFlushMove(DGLThread* thread, DGLCode* element) {
  MGLSprite* target = GetTargetSprite(thread, element);
  if (!target) return EPIC_NEXT;
  // all_move applies to every kind of target, whereas all_layer is read only for a
  // DGLGraphicsLayer. For other sprites it chooses between FlushAction and FlushOnceActions.
  const bool allMoves = EvaluateBooleanAttribute(thread, element, u"all_move", false);
  if (DGLGraphicsLayer* layer = AsLayer(target))
    layer->FlushMove(EvaluateBooleanAttribute(thread, element, u"all_layer", false), allMoves);
  else if (allMoves)
    target->FlushAction();
  else
    target->FlushOnceActions();
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_flush_move(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerFlushMove(t, e);
}

int32_t DGLGraphicsProcessor::LayerAddFilter(DGLThread* thread, DGLCode* element) {
  MGLSprite* target = GetTargetSprite(thread, element);
  // Both checks come before CreateFilter, so no filter is made that would have no sprite to own
  // it.
  if (!target || !element->GetAttribute(u"filter")) return EPIC_NEXT;
  const MSystem::SString name = ExpandAttribute(thread, element, u"filter");
  MirelGL::MGLSpriteFilter* filter = CreateFilter(name.GetString(), thread, element);
  if (!filter) return EPIC_NEXT;
  // The filter list is changed under the sprite's lock, and the update is posted only after the
  // lock is released. Nothing between lock and unlock returns early, so the pair stays balanced.
  target->LockSync(-1);
  target->AddOwnedFilter(filter);
  target->UnlockSync();
  target->PostUpdate(nullptr);
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_add_filter(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerAddFilter(t, e);
}

int32_t DGLGraphicsProcessor::LayerClearFilter(DGLThread* thread, DGLCode* element) {
  if (MGLSprite* target = GetTargetSprite(thread, element)) target->RemoveAllFilters();
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_clear_filter(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerClearFilter(t, e);
}

int32_t DGLGraphicsProcessor::LayerOperate(DGLThread* thread, DGLCode* element) {
  MGLSprite* target = GetTargetSprite(thread, element);
  if (!target || !element->GetAttribute(u"operate")) return EPIC_NEXT;
  const MSystem::SString operation = ExpandAttribute(thread, element, u"operate");
  // The answer of OperateLayer is passed on instead of a fixed EPIC_NEXT, so an overriding
  // processor can make the script wait on an operation.
  return OperateLayer(target, operation.GetString(), thread, element);
}

int32_t DGLGraphicsProcessor::epic_layer_operate(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerOperate(t, e);
}

int32_t DGLGraphicsProcessor::LayerFreeze(DGLThread* thread, DGLCode* element) {
  if (MGLSprite* target = GetTargetSprite(thread, element)) target->FreezeFrameUpdate();
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_freeze(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerFreeze(t, e);
}

int32_t DGLGraphicsProcessor::LayerDefrost(DGLThread* thread, DGLCode* element) {
  MGLSprite* target = GetTargetSprite(thread, element);
  if (!target) return EPIC_NEXT;
  // The count never goes below 0: a defrost too many would leave the
  // next freeze without effect.
  if (target->FreezeFrameUpdate() <= 0) {
    // The freeze in the condition serves to read the count, taken as its value before that call.
    // At 0 the sprite was not frozen, and this one defrost undoes the probe: 0, 1, 0.
    target->DefrostFrameUpdate();
    return EPIC_NEXT;
  }
  // Two calls are needed: one undoes the probing freeze, the other is the defrost the script asked
  // for. A count of 2 goes to 3 and then down to 1.
  target->DefrostFrameUpdate();
  target->DefrostFrameUpdate();
  return EPIC_NEXT;
}

int32_t DGLGraphicsProcessor::epic_layer_defrost(DGLEpicProcessor* p, DGLThread* t, DGLCode* e) {
  return Self(p)->LayerDefrost(t, e);
}

}  // namespace DravinGL
