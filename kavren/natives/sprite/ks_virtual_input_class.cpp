// "VirtualInput" and its nested event and command classes (rules in
// ks_virtual_input_class.h).
#include "kavren/natives/sprite/ks_virtual_input_class.h"

#include "kavren/natives/io/ks_streams.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_window_sprite_class.h"
#include "system/s_parser_error.h"
#include "system/s_xml_document.h"

namespace Kavren {

using MirelGL::MGLVirtualInput;
using Event = MirelGL::MGLVirtualInput::InputEvent;

// Wraps the engine's virtual input for scripts. Events and commands cross as plain script records:
// ReadEvent and WriteEvent convert between such a record and the engine's event by member name,
// and the method bodies call the engine in between. Engine calls that return 0 for success are
// turned into true for the script. Filters and input maps can be set one event pair at a time,
// while filters can also be loaded from a path or read from a stream holding XML. DefineMembers
// publishes the two record classes, the constants and the methods.
KS_IMPLEMENT_OWNER_CLASS(KSVirtualInputClass, RGenericNativeObjectClass, "Kavren::KSVirtualInputClass")
KS_IMPLEMENT_OWNER_CLASS(KSVirtualInputClass::InputEventClass, KSClass, "Kavren::KSVirtualInputClass::InputEventClass")
KS_IMPLEMENT_OWNER_CLASS(KSVirtualInputClass::CommandClass, KSClass, "Kavren::KSVirtualInputClass::CommandClass")

namespace {

using Args = KSContext::SArgList;
using V = MGLVirtualInput;

const KSWrapperReceiver kReceiver = {u"VirtualInput", nullptr, nullptr};
// Four floats of 4 bytes each, the least a buffer must hold for getAnalogJoyPosition.
constexpr uint32_t kVector4Bytes = 16;

using InputThis = KSWrapperThis<MGLVirtualInput, kReceiver>;

// Clears whatever exception is pending, so it belongs right after the member accesses whose errors
// are to be ignored. The context must not be null.
void DropException(KSContext* context) {
  if (context->HasException()) context->ClearException();
}

// The script event (null: the all-zero event).
Event ReadEvent(KSContext* context, KSObject* value) {
  Event event;
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return event;
  // The device type is cut to 32 bits; the next two members are passed on as they come.
  event.typeDevice = static_cast<int32_t>(context->GetIntegerMember(object, u"typeDevice", 0, nullptr));
  event.numDevice = context->GetIntegerMember(object, u"numDevice", 0, nullptr);
  event.codeKey = context->GetIntegerMember(object, u"codeKey", 0, nullptr);
  context->GetStringMember(event.strCommand, object, u"strCommand", u"", nullptr);
  DropException(context);
  return event;
}

// A null target is ignored. A script that passes null to getInputEvent therefore still gets true
// when an event was there, but never sees the event itself.
void WriteEvent(KSContext* context, KSObject* value, const Event& event) {
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return;
  context->SetIntegerMember(object, u"typeDevice", event.typeDevice);
  context->SetIntegerMember(object, u"numDevice", event.numDevice);
  context->SetIntegerMember(object, u"codeKey", event.codeKey);
  context->SetStringMember(object, u"strCommand", event.strCommand.GetString());
  DropException(context);
}

// A new "VirtualInput.InputEvent" holding the event, or null.
KSObject* NewEvent(KSContext* context, const Event& event) {
  KSObject* value = context->NewPointerByClassName(u"VirtualInput.InputEvent");
  DropException(context);
  if (value) WriteEvent(context, value, event);
  return value;
}

// Keeps the low 32 bits, so 4294967297 arrives as 1, and reads a missing argument as 0. That fits
// the "joyStick = 0" defaults written in the method rows.
int32_t Int(const Args& args, uint32_t index) { return static_cast<int32_t>(args.GetInteger64(index, 0)); }

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The engine object is created only after the receiver has been accepted, so a wrong receiver
  // leaves nothing behind to free.
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"VirtualInput");
  if (wrapper) wrapper->SetNativeObject(new MGLVirtualInput);
  return nullptr;
}

// A value that is no window sprite is passed over without raising, here and in the detach method
// below.
KS_METHOD_BODY(AttachPostListenerToWindow, InputThis, input) {
  // Every joystick the window offers.
  if (MirelGL::MGLWindowSprite* window = WindowSpriteOfValue(args.GetObject(0)))
    input->AttachPostListenerToWindow(window, 0xFFFFFFFFu);
  return nullptr;
}
KS_METHOD_BODY(DetachPostListenerToWindow, InputThis, input) {
  if (MirelGL::MGLWindowSprite* window = WindowSpriteOfValue(args.GetObject(0)))
    input->DetachPostListenerToWindow(window);
  return nullptr;
}
KS_METHOD_BODY(PollJoyStick, InputThis, input) {
  // The engine reports success as 0, which is turned round into true for the script. The same turn
  // is made in the load and read methods further down.
  return context->NewBoolean(input->PollJoyStick() == 0 ? 1 : 0);
}
KS_METHOD_BODY(GetAnalogJoyPosition, InputThis, input) {
  // The buffer is checked before the engine is asked, so one that is too short raises and nothing
  // is written. A buffer of three floats, 12 bytes, fails this test.
  if (!args.GetBufferPointer(0, kVector4Bytes)) return RaiseOnce(context, u"Vector4D 引数の有効配列長が不足しています");
  float xyzr[4] = {0, 0, 0, 0};
  const bool present = input->GetAnalogJoyPosition(&xyzr[0], &xyzr[1], &xyzr[2], &xyzr[3], Int(args, 1));
  // An absent stick gives four zeros and false, so the script's vector never keeps an old position
  // or values the engine left halfway.
  if (!present) xyzr[0] = xyzr[1] = xyzr[2] = xyzr[3] = 0;
  // The pointer is fetched again after the engine call instead of being kept from the first check,
  // and nothing is written if it can no longer be had.
  if (uint8_t* out = args.GetBufferPointer(0, kVector4Bytes)) std::memcpy(out, xyzr, sizeof xyzr);
  return context->NewBoolean(present ? 1 : 0);
}
KS_METHOD_BODY(IsJoyButtonPushing, InputThis, input) {
  return context->NewBoolean(input->IsJoyButtonPushing(Int(args, 0), Int(args, 1)) ? 1 : 0);
}
KS_METHOD_BODY(GetJoyButtonPushed, InputThis, input) {
  // Both numbers are made unsigned so that one comparison catches negatives as well: -1 becomes
  // 4294967295 and fails the upper bound.
  const auto button = static_cast<uint32_t>(Int(args, 0));
  const auto stick = static_cast<uint32_t>(Int(args, 1));
  // Numbers outside the engine's ranges answer 0 presses without reaching the engine and without
  // raising.
  if (stick >= uint32_t(V::kJoyStickCount) || button >= uint32_t(V::kButtonCodes)) return NewSigned32(context, 0);
  // The engine takes the button first and the stick second, the same order as the script's
  // arguments.
  return NewUnsigned32(context, input->GetJoyButtonPushed(button, stick));
}
KS_METHOD_BODY(ResetJoyButtonPushed, InputThis, input) {
  input->ResetJoyButtonPushed(Int(args, 0), Int(args, 1));
  return nullptr;
}
KS_METHOD_BODY(ResetAllJoyButtonPushed, InputThis, input) {
  input->ResetAllJoyButtonPushed();
  return nullptr;
}
KS_METHOD_BODY(PressInputEvent, InputThis, input) {
  // Feeds the event in as if a device had sent it. A null argument is not refused but becomes the
  // all-zero event, and the same holds for the release below.
  input->OnInputDown(ReadEvent(context, args.GetObject(0)));
  return nullptr;
}
KS_METHOD_BODY(ReleaseInputEvent, InputThis, input) {
  input->OnInputUp(ReadEvent(context, args.GetObject(0)));
  return nullptr;
}
KS_METHOD_BODY(GetInputEvent, InputThis, input) {
  Event event;
  // Any result but 0 means there is no event to give; the script's object is then left as it was.
  if (input->GetInputEvent(event) != 0) return context->NewBoolean(0);
  WriteEvent(context, args.GetObject(0), event);
  return context->NewBoolean(1);
}
KS_METHOD_BODY(SetInputQueueLimit, InputThis, input) {
  // The limit is taken as unsigned, so a script's -1 becomes 4294967295.
  input->SetInputQueueLimit(static_cast<uint32_t>(Int(args, 0)));
  return nullptr;
}
KS_METHOD_BODY(FlushInputQueue, InputThis, input) {
  input->FlushInputQueue();
  return nullptr;
}
KS_METHOD_BODY(AddCommand, InputThis, input) {
  // The text is held in a local string, which keeps the pointer given to AddCommand valid for the
  // whole call.
  MSystem::SString text;
  args.GetString(text, 0, u"");
  // The arguments follow the row in kMethods: parameter, code, priority, then whether the command
  // may be overwritten. The fallbacks used here are 0 and false, while the row's signature names
  // Sprite.commandNormal as the default priority.
  input->AddCommand(text.GetString(), Int(args, 1), Int(args, 2), Int(args, 3), args.GetBoolean(4, false));
  return nullptr;
}
// Copies a command into the object the script supplies instead of making a new one. With a null
// object the call still answers true, but the contents are lost to the script.
KS_METHOD_BODY(GetCommand, InputThis, input) {
  MGLVirtualInput::Command command;
  if (input->GetCommand(command) != 0) return context->NewBoolean(0);
  if (KSObject* object = args.GetObject(0) ? args.GetObject(0)->GetObject() : nullptr) {
    context->SetStringMember(object, u"strFullID", command.strFullID.GetString());
    context->SetStringMember(object, u"strID", command.strID.GetString());
    context->SetIntegerMember(object, u"nParam", command.nParam);
    context->SetIntegerMember(object, u"nCode", command.nCode);
    context->SetIntegerMember(object, u"nPriority", command.nPriority);
    // The boolean is itself a script object, so it goes in through SetMember, and the object that
    // comes back has to be released here. The integers and texts above need no such step.
    context->ReleaseObject(object->SetMember(context, u"fOverwritable", context->NewBoolean(command.fOverwritable)));
    DropException(context);
  }
  return context->NewBoolean(1);
}
KS_METHOD_BODY(FlushCommandQueue, InputThis, input) {
  input->FlushCommandQueue();
  return nullptr;
}
KS_METHOD_BODY(AddFilter, InputThis, input) {
  // C++ does not fix which of the two events is read first. That does no harm, because each call
  // reads only its own argument and returns a separate event.
  input->AddFilter(ReadEvent(context, args.GetObject(0)), ReadEvent(context, args.GetObject(1)));
  return nullptr;
}
KS_METHOD_BODY(RemoveFilter, InputThis, input) {
  input->RemoveFilter(ReadEvent(context, args.GetObject(0)));
  return nullptr;
}
KS_METHOD_BODY(RemoveAllFilter, InputThis, input) {
  input->RemoveAllFilter();
  return nullptr;
}
KS_METHOD_BODY(GetFilterAs, InputThis, input) {
  // An empty optional means the engine has no entry for this event, and the script gets null.
  // GetInputMapAs below works the same way on the input map.
  std::optional<Event> mapped = input->GetFilterAs(ReadEvent(context, args.GetObject(0)));
  return mapped ? NewEvent(context, *mapped) : nullptr;
}
KS_METHOD_BODY(AddInputMap, InputThis, input) {
  // As with filters, the first event is the one looked up and the second the one given for it,
  // matching evIn and evOut in the row's signature.
  input->AddInputMap(ReadEvent(context, args.GetObject(0)), ReadEvent(context, args.GetObject(1)));
  return nullptr;
}
KS_METHOD_BODY(RemoveInputMap, InputThis, input) {
  input->RemoveInputMap(ReadEvent(context, args.GetObject(0)));
  return nullptr;
}
KS_METHOD_BODY(RemoveAllInputMap, InputThis, input) {
  input->RemoveAllInputMap();
  return nullptr;
}
KS_METHOD_BODY(GetInputMapAs, InputThis, input) {
  std::optional<Event> mapped = input->GetInputMapAs(ReadEvent(context, args.GetObject(0)));
  return mapped ? NewEvent(context, *mapped) : nullptr;
}

template <int32_t (MGLVirtualInput::*Load)(const char16_t*)>
KS_METHOD_BODY(LoadFilters, InputThis, input) {
  // One body serves loadPrefilter and loadPostfilter; the template argument picks the engine
  // method at compile time. A missing path is passed on as an empty text, and the engine's result
  // decides the answer.
  MSystem::SString path;
  args.GetString(path, 0, u"");
  return context->NewBoolean((input->*Load)(path.GetString()) == 0 ? 1 : 0);
}

// The document read from the stream's file; false for a value that is no
// stream or a text that is no XML document. The stream's file is pinned
// and locked for the read: another thread may close the stream meanwhile.
template <int32_t (MGLVirtualInput::*Read)(MSystem::SXMLDocument*)>
KS_METHOD_BODY(ReadFilters, InputThis, input) {
  // Declared outside the block because it has to outlast the stream use. The whole text is parsed
  // into it first, so the input needs nothing more from the stream.
  MSystem::SXMLDocument document;
  {
    // The stream's lock is let go before the input's own is taken.
    KSStreamUse use(args.GetObject(0));
    MSystem::SFileInterface* file = use.File();
    // The null test has to come first, since the cast file is handed straight to the parser.
    // Either failure returns before the input is touched, so its present filters are left alone.
    if (!file || document.ReadDocument(static_cast<MSystem::SInputStream*>(file), nullptr) != 0)
      return context->NewBoolean(0);
  }
  // Reached only with a parsed document, though the engine may still refuse its contents, in which
  // case the script gets false.
  return context->NewBoolean((input->*Read)(&document) == 0 ? 1 : 0);
}

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

// Signature texts shared by the rows that take one event or a pair, so the parameter types stay
// the same throughout the table.
constexpr const char16_t* kEvent = u"VirtualInput.InputEvent evIn";
constexpr const char16_t* kTwoEvents = u"VirtualInput.InputEvent evIn, VirtualInput.InputEvent evOut";
// Each row ties a script name and signature to a body. The bodies fetch arguments by position, so
// reordering parameters in a signature also means changing the index numbers in its body.
const KSNativeMember kMethods[] = {
    {u"attachPostListenerToWindow", nullptr, u"WindowSprite window",
     KSMethod<InputThis, KSNoLock, AttachPostListenerToWindow>, 0},
    {u"detachPostListenerToWindow", nullptr, u"WindowSprite window",
     KSMethod<InputThis, KSNoLock, DetachPostListenerToWindow>, 0},
    {u"pollJoyStick", u"boolean", u"", KSMethod<InputThis, KSNoLock, PollJoyStick>, 0},
    {u"getAnalogJoyPosition", u"boolean", u"Vector3D4 vPos, int joyStick = 0",
     KSMethod<InputThis, KSNoLock, GetAnalogJoyPosition>, 0},
    {u"isJoyButtonPushing", u"boolean", u"int joyButton, int joyStick = 0",
     KSMethod<InputThis, KSNoLock, IsJoyButtonPushing>, 0},
    {u"getJoyButtonPushed", u"int", u"int joyButton, int joyStick = 0",
     KSMethod<InputThis, KSNoLock, GetJoyButtonPushed>, 0},
    {u"resetJoyButtonPushed", nullptr, u"int joyButton, int joyStick = 0",
     KSMethod<InputThis, KSNoLock, ResetJoyButtonPushed>, 0},
    {u"resetAllJoyButtonPushed", nullptr, u"", KSMethod<InputThis, KSNoLock, ResetAllJoyButtonPushed>, 0},
    {u"pressInputEvent", nullptr, kEvent, KSMethod<InputThis, KSNoLock, PressInputEvent>, 0},
    {u"releaseInputEvent", nullptr, kEvent, KSMethod<InputThis, KSNoLock, ReleaseInputEvent>, 0},
    {u"getInputEvent", u"boolean", u"VirtualInput.InputEvent ev", KSMethod<InputThis, KSNoLock, GetInputEvent>, 0},
    {u"setInputQueueLimit", nullptr, u"int nLimit", KSMethod<InputThis, KSNoLock, SetInputQueueLimit>, 0},
    {u"flushInputQueue", nullptr, u"", KSMethod<InputThis, KSNoLock, FlushInputQueue>, 0},
    {u"addCommand", nullptr,
     u"String strCmd, int nParam = 0, int nCode = 0, int nPriority = Sprite.commandNormal, "
     u"boolean fOverwritable = false",
     KSMethod<InputThis, KSNoLock, AddCommand>, 0},
    {u"getCommand", u"boolean", u"VirtualInput.Command cmd", KSMethod<InputThis, KSNoLock, GetCommand>, 0},
    {u"flushCommandQueue", nullptr, u"", KSMethod<InputThis, KSNoLock, FlushCommandQueue>, 0},
    {u"addFilter", nullptr, kTwoEvents, KSMethod<InputThis, KSNoLock, AddFilter>, 0},
    {u"removeFilter", nullptr, kEvent, KSMethod<InputThis, KSNoLock, RemoveFilter>, 0},
    {u"removeAllFilter", nullptr, u"", KSMethod<InputThis, KSNoLock, RemoveAllFilter>, 0},
    {u"getFilterAs", u"VirtualInput.InputEvent", kEvent, KSMethod<InputThis, KSNoLock, GetFilterAs>, kMemberConst},
    {u"addInputMap", nullptr, kTwoEvents, KSMethod<InputThis, KSNoLock, AddInputMap>, 0},
    {u"removeInputMap", nullptr, kEvent, KSMethod<InputThis, KSNoLock, RemoveInputMap>, 0},
    {u"removeAllInputMap", nullptr, u"", KSMethod<InputThis, KSNoLock, RemoveAllInputMap>, 0},
    {u"getInputMapAs", u"VirtualInput.InputEvent", kEvent, KSMethod<InputThis, KSNoLock, GetInputMapAs>, kMemberConst},
    {u"loadPrefilter", u"boolean", u"String sFilterFile",
     KSMethod<InputThis, KSNoLock, LoadFilters<&MGLVirtualInput::LoadPrefilter>>, 0},
    {u"readPrefilter", u"boolean", u"InputStream isFilter",
     KSMethod<InputThis, KSNoLock, ReadFilters<&MGLVirtualInput::ReadPrefilter>>, 0},
    {u"loadPostfilter", u"boolean", u"String sFilterFile",
     KSMethod<InputThis, KSNoLock, LoadFilters<&MGLVirtualInput::LoadPostfilter>>, 0},
    {u"readPostfilter", u"boolean", u"InputStream isFilter",
     KSMethod<InputThis, KSNoLock, ReadFilters<&MGLVirtualInput::ReadPostfilter>>, 0},
};

// Virtual keys are the Windows codes; the engine's enums give the rest.
const KSNativeConstant kConstants[] = {
    {u"vkeyMouseLeft", 1},
    {u"vkeyMouseRight", 2},
    {u"vkeyMouseMiddle", 4},
    {u"vkeyBack", 8},
    {u"vkeyTab", 9},
    {u"vkeyReturn", 13},
    {u"vkeyShift", 16},
    {u"vkeyControl", 17},
    {u"vkeyMenu", 18},
    {u"vkeyPause", 19},
    {u"vkeyCapital", 20},
    {u"vkeyEscape", 27},
    {u"vkeySpace", 32},
    {u"vkeyPageUp", 33},
    {u"vkeyPageDown", 34},
    {u"vkeyEnd", 35},
    {u"vkeyHome", 36},
    {u"vkeyLeft", 37},
    {u"vkeyUp", 38},
    {u"vkeyRight", 39},
    {u"vkeyDown", 40},
    {u"vkeyInsert", 45},
    {u"vkeyDelete", 46},
    {u"vkeyHelp", 47},
    {u"vkeyNumPad0", 96},
    {u"vkeyNumPad1", 97},
    {u"vkeyNumPad2", 98},
    {u"vkeyNumPad3", 99},
    {u"vkeyNumPad4", 100},
    {u"vkeyNumPad5", 101},
    {u"vkeyNumPad6", 102},
    {u"vkeyNumPad7", 103},
    {u"vkeyNumPad8", 104},
    {u"vkeyNumPad9", 105},
    {u"vkeyNumPadMultiply", 106},
    {u"vkeyNumPadAdd", 107},
    {u"vkeyNumPadSeparator", 108},
    {u"vkeyNumPadSubtract", 109},
    {u"vkeyNumPadDecimal", 110},
    {u"vkeyNumPadDivide", 111},
    {u"vkeyFunction1", 112},
    {u"vkeyFunction2", 113},
    {u"vkeyFunction3", 114},
    {u"vkeyFunction4", 115},
    {u"vkeyFunction5", 116},
    {u"vkeyFunction6", 117},
    {u"vkeyFunction7", 118},
    {u"vkeyFunction8", 119},
    {u"vkeyFunction9", 120},
    {u"vkeyFunction10", 121},
    {u"vkeyFunction11", 122},
    {u"vkeyFunction12", 123},
    {u"vkeyNumLock", 144},
    {u"vkeyScroll", 145},
    {u"vkeyPlay", 250},
    {u"vkeyCodeMask", V::vkeyCodeMask},
    {u"vkeyContextCapital", V::vkeyContextCapital},
    {u"vkeyContextShift", V::vkeyContextShift},
    {u"vkeyContextControl", V::vkeyContextControl},
    {u"vkeyContextMenu", V::vkeyContextMenu},
    {u"vkeyContextMask", V::vkeyContextMask},
    {u"deviceKeyboard", V::deviceKeyboard},
    {u"deviceMouse", V::deviceMouse},
    {u"deviceJoyStick", V::deviceJoyStick},
    {u"deviceCommand", V::deviceCommand},
    {u"deviceSignal", V::deviceSignal},
    {u"joyStickId1", V::joyStickId1},
    {u"joyStickId2", V::joyStickId2},
    {u"joyStickXInput1", V::joyStickXInput1},
    {u"joyStickXInput2", V::joyStickXInput2},
    {u"joyStickXInput3", V::joyStickXInput3},
    {u"joyStickXInput4", V::joyStickXInput4},
    {u"joyStickUser1", V::joyStickUser1},
    {u"joyStickUser2", V::joyStickUser2},
    {u"joyStickUser3", V::joyStickUser3},
    {u"joyStickUser4", V::joyStickUser4},
    {u"joyUp", V::joyUp},
    {u"joyDown", V::joyDown},
    {u"joyLeft", V::joyLeft},
    {u"joyRight", V::joyRight},
    {u"joyButton1", V::joyButton1},
    {u"joyButton2", V::joyButton2},
    {u"joyButton3", V::joyButton3},
    {u"joyButton4", V::joyButton4},
    {u"joyButton5", V::joyButton5},
    {u"joyButton6", V::joyButton6},
    {u"joyButton7", V::joyButton7},
    {u"joyButton8", V::joyButton8},
    {u"xinputDPadUp", 0},
    {u"xinputDPadDown", 1},
    {u"xinputDPadLeft", 2},
    {u"xinputDPadRight", 3},
    {u"xinputStart", 4},
    {u"xinputBack", 5},
    {u"xinputLeftThumb", 6},
    {u"xinputRightThumb", 7},
    {u"xinputLeftShoulder", 8},
    {u"xinputRightShoulder", 9},
    {u"xinputButtonA", 12},
    {u"xinputButtonB", 13},
    {u"xinputButtonX", 14},
    {u"xinputButtonY", 15},
    {u"xinputLeftTrigger", 16},
    {u"xinputRightTrigger", 17},
    {u"androidPadUp", 0},
    {u"androidPadDown", 1},
    {u"androidPadLeft", 2},
    {u"androidPadRight", 3},
    {u"androidButtonA", 4},
    {u"androidButtonB", 5},
    {u"androidButtonC", 6},
    {u"androidButtonX", 7},
    {u"androidButtonY", 8},
    {u"androidButtonZ", 9},
    {u"androidButtonL1", 10},
    {u"androidButtonR1", 11},
    {u"androidButtonL2", 12},
    {u"androidButtonR2", 13},
    {u"androidButtonStart", 14},
    {u"androidButtonSelect", 15},
    {nullptr, 0},
};

// Short names for the command id texts, published on the Command class so that scripts can compare
// them with a command's strings without spelling out the ids.
const KSNativeStringConstant kCommandNames[] = {
    {u"AppExit", u"ID_APP_EXIT"},
    {u"AppBack", u"ID_APP_BACK"},
    {u"AppSuspend", u"ID_APP_SUSPEND"},
    {u"AppResume", u"ID_APP_RESUME"},
    {u"AppDestroy", u"ID_APP_DESTROY"},
    {u"WindowActive", u"ID_WINDOW_ACTIVE"},
    {u"WindowInactive", u"ID_WINDOW_INACTIVE"},
    {u"WindowSizeChanged", u"ID_WINDOW_SIZE_CHANGED"},
};

}  // namespace

// Lends the constant table to code that cannot see its size. The count leaves out the closing null
// row, so that row has to stay last: anything placed after it would be missed here and in
// DefineMembers.
const KSNativeConstant* VirtualInputConstantRows(size_t& count) {
  // The caller's variable serves as the loop index, so it must be cleared first, whatever it held
  // before.
  count = 0;
  while (kConstants[count].name) ++count;
  return kConstants;
}

// Sets up the four names that ReadEvent and WriteEvent use. Their zero and empty values make a
// fresh script event equal to the one ReadEvent gives for null.
void KSVirtualInputClass::InputEventClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"typeDevice", 0, 0);
  context->CreateIntegerMember(prototype, u"numDevice", 0, 0);
  context->CreateIntegerMember(prototype, u"codeKey", 0, 0);
  context->CreateStringMember(prototype, u"strCommand", u"", 0);
}

// The names here are the ones GetCommand fills in and have to be changed together with it.
void KSVirtualInputClass::CommandClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateStringMember(prototype, u"strFullID", u"", 0);
  context->CreateStringMember(prototype, u"strID", u"", 0);
  context->CreateIntegerMember(prototype, u"nParam", 0, 0);
  context->CreateIntegerMember(prototype, u"nCode", 0, 0);
  context->CreateIntegerMember(prototype, u"nPriority", 0, 0);
  // The boolean member is created from an object, unlike the integers and texts above, so the
  // object handed back is released at once and any error is dropped.
  context->ReleaseObject(prototype->CreateMember(context, u"fOverwritable", context->NewBoolean(0)));
  DropException(context);
  DeclareStringConstants(this, context, kCommandNames, RowCount(kCommandNames));
}

void KSVirtualInputClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // The prototype comes first, then the record classes, and the methods last, as their signatures
  // refer to VirtualInput.InputEvent and VirtualInput.Command.
  SetWrapperPrototype(this, context);
  DeclareNestedClass(this, context, new InputEventClass(GetClass(), u"InputEvent"));
  DeclareNestedClass(this, context, new CommandClass(GetClass(), u"Command"));
  // One loop over the table up to its null row.
  for (const KSNativeConstant* row = kConstants; row->name; ++row) DeclareConstants(this, context, row, 1);
  // Both tables here have no closing null row, so RowCount gives their true length. With the
  // constants it would count the null row too, hence the loop above that declares one row at a
  // time.
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
