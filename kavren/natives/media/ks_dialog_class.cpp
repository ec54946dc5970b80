// "Dialog", "Dialog.ElementInfo" and KSDialogWindow.
#include "kavren/natives/media/ks_dialog_class.h"

#include <string>
#include <vector>

#include "kavren/ks_callback_gate.h"
#include "kavren/ks_string.h"
#include "kavren/ks_virtual_machine.h"
#include "system/mgl_abstract_window.h"
#include "system/s_parser_error.h"
#include "system/s_shell_dialogs.h"
#include "system/s_system.h"

namespace Kavren {

using MirelGL::MGLAbstractWindow;
using MSystem::SCustomDialog;
using Args = KSContext::SArgList;

// Connects script dialogs with the engine's custom dialog box in both directions. Script calls
// find their KSDialogWindow through Window and act on the SCustomDialog it holds; events of the
// box come back to the window as its listener, or through ItemTrampoline for single items, and
// CallEvent turns them into calls of script methods. Items must be set before doModal, which keeps
// the script object and its window alive until the box has closed. The static functions for
// message boxes and file choosers need no Dialog instance. The class takes \"Window\" as its base
// when that can be found.
KS_IMPLEMENT_OWNER_CLASS(KSDialogClass, KSClass, "Kavren::KSDialogClass")
KS_IMPLEMENT_OWNER_CLASS(KSDialogClass::ElementInfoClass, KSClass, "Kavren::KSDialogClass::ElementInfoClass")

// ---------------------------------------------------------------------------
// KSDialogWindow

ZSLRuntimeClass KSDialogWindow::m_RuntimeClass = {"Kavren::KSDialogWindow", &MirelGL::MGLWindow::m_RuntimeClass,
                                                  nullptr};
const ZSLRuntimeClass* KSDialogWindow::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* KSDialogWindow::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The window has two bases, MGLWindow and the dialog listener, and has to answer for the records
// of both.
bool KSDialogWindow::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || MirelGL::MGLWindow::IsKindOf(rc) ||
         rc == &SCustomDialog::Listener::m_RuntimeClass || rc == &ZSLObject::m_RuntimeClass;
}
ZSLObject* KSDialogWindow::DynamicCast(const ZSLRuntimeClass* rc) {
  // Both bases lead to ZSLObject, so the cast must say which part is meant. Whoever receives this
  // pointer has to come back through MGLWindow, as Window does.
  if (rc == &m_RuntimeClass) return static_cast<MirelGL::MGLWindow*>(this);
  // The listener part lies at another address than the window part, so this record needs its own
  // answer and cannot be left to MGLWindow.
  if (rc == &SCustomDialog::Listener::m_RuntimeClass) return static_cast<SCustomDialog::Listener*>(this);
  if (ZSLObject* window = MirelGL::MGLWindow::DynamicCast(rc)) return window;
  return nullptr;
}

// The window gets a context of its own, so events run apart from the script context that is
// waiting in doModal.
KSDialogWindow::KSDialogWindow(KSVirtualMachine* machine, KSObject* script)
    : m_pMachine(machine), m_pContext(new KSContext(machine, nullptr)), m_pScript(script) {
  m_dialog.SetListener(this);
}

KSDialogWindow::~KSDialogWindow() {
  // The listener is detached while the window is still whole. The dialog itself is destroyed only
  // after this body, and an event at that point would reach a deleted context.
  m_dialog.SetListener(nullptr);
  delete m_pContext;
}

// Runs one script method for an event and reduces its result to a truth value. Everything that
// keeps the method from running or finishing gives false: no entry to the machine, no context or
// script object, an aborted main context, or an exception. The arguments stay the caller's to
// release.
bool KSDialogWindow::CallEvent(const char16_t* name, KSObject** arguments, int32_t count) {
  KSMachineCallback gate(m_pMachine);
  if (!gate.Entered() || !m_pContext || !m_pScript || !m_pScript->GetClass()) return false;
  KSContext* main = m_pMachine->GetMainContext();
  // Once the main context is aborting, no new script code is started for events.
  if (!main || main->GetControlState() == kStateAbort) return false;
  KSObject* result = m_pContext->CallMethod(m_pScript, name, arguments, count, 0, nullptr);
  // The exception state is examined before it is cleared below; a method that threw counts as
  // false whatever it returned.
  const bool truth = result && !m_pContext->HasException() && result->AsBoolean();
  m_pContext->ReleaseObject(result);
  // An exception of the event stays here: the script in doModal never sees it.
  if (m_pContext->HasException()) m_pContext->ClearException();
  return truth;
}

void KSDialogWindow::OnInitDialog(SCustomDialog*) { CallEvent(u"onInitDialog", nullptr, 0); }

// The close event is put to the script method named onCancel, and its answer goes back to the
// dialog unchanged.
bool KSDialogWindow::OnClose(SCustomDialog*) { return CallEvent(u"onCancel", nullptr, 0); }

// Copies the entry into a new ElementInfo and passes that to the script. It is a snapshot: changes
// the script makes to it are not written back, and setItemIntegerAs and setItemStringAs are the
// way to change the box.
bool KSDialogWindow::OnItemCallback(SCustomDialog::ControlEntry* entry, int32_t event) {
  if (!entry || !m_pContext) return false;
  KSContext* context = m_pContext;
  KSClass* cls = context->GetClassByPath(u"Dialog.ElementInfo");
  KSObject* info = cls ? cls->NewInstance(context, nullptr) : nullptr;
  if (!info) {
    // The context serves later events too, so an exception from the failed creation must not
    // remain in it.
    if (context->HasException()) context->ClearException();
    return false;
  }
  context->SetStringMember(info, u"strID", entry->nameString.GetString());
  context->SetIntegerMember(info, u"type", entry->type);
  context->SetIntegerMember(info, u"nFlags", int64_t(entry->flags));
  context->SetIntegerMember(info, u"optFlags", int64_t(entry->editFlags));
  // Going through uint32_t makes the width unsigned: a stored -1 reaches the script as 4294967295.
  context->SetIntegerMember(info, u"nMinWidth", int64_t(uint32_t(entry->minimumWidth)));
  context->SetStringMember(info, u"strText", entry->textString.GetString());
  context->SetIntegerMember(info, u"nValue", entry->value);
  context->SetIntegerMember(info, u"minRange", entry->minimum);
  context->SetIntegerMember(info, u"maxRange", entry->maximum);
  // An exception left over from filling the members would make CallEvent treat a true answer as
  // false.
  if (context->HasException()) context->ClearException();
  KSObject* arguments[2] = {info, context->NewInteger(event, 7)};
  const bool truth = CallEvent(u"onItemCallback", arguments, 2);
  // Both arguments were created here and are released only after the event method has returned.
  context->ReleaseObject(arguments[1]);
  context->ReleaseObject(info);
  return truth;
}

// The dialog knows only a plain function and an integer, so the window travels as that integer.
// SetCustomItems stores a KSDialogWindow pointer, and the cast back is right only for exactly that
// type.
bool KSDialogWindow::ItemTrampoline(SCustomDialog*, SCustomDialog::ControlEntry* entry, int32_t event,
                                    intptr_t window) {
  return window && reinterpret_cast<KSDialogWindow*>(window)->OnItemCallback(entry, event);
}

namespace {

const KSWrapperReceiver kReceiver = {u"Dialog", nullptr, nullptr};

KSDialogWindow* Window(KSContext* context, KSObject* self) {
  // The window answers its own record with its MGLWindow part.
  ZSLObject* object = CheckWrapperThis(context, self, &KSDialogWindow::m_RuntimeClass, kReceiver);
  // The cast goes through MGLWindow because that is the part DynamicCast gave out, and the way
  // from ZSLObject to KSDialogWindow is ambiguous with two bases.
  return object ? static_cast<KSDialogWindow*>(static_cast<MirelGL::MGLWindow*>(object)) : nullptr;
}

// The engine window of a "Window wndParent" argument, or null.
MGLAbstractWindow* ParentWindow(const Args& args, uint32_t index) {
  // An index past the arguments, an argument without a native object, and an object that is no
  // window all give null, which the dialogs receive as their parent.
  if (index >= args.GetCount()) return nullptr;
  MSystem::SObject* object = args.GetNativeObject(index);
  return object ? static_cast<MGLAbstractWindow*>(object->DynamicCast(&MGLAbstractWindow::m_RuntimeClass)) : nullptr;
}

MSystem::SString StringMember(KSContext* context, KSObject* object, const char16_t* name) {
  MSystem::SString text;
  context->GetStringMember(text, object, name, u"", nullptr);
  return text;
}

// A member that is missing or has no integer value reads as 0. The result is cut to 32 bits, which
// keeps flag bits intact: 2147483648 becomes -2147483648 here, and the caller's cast to uint32_t
// restores it.
int32_t IntegerMember(KSContext* context, KSObject* object, const char16_t* name) {
  KSObject* member = object->GetMember(context, name);
  KSObject* value = member ? member->GetObject() : nullptr;
  int64_t n = 0;
  if (!value || !value->AsInteger(n)) n = 0;
  // The member is released last, because `value` was obtained from it.
  context->ReleaseObject(member);
  return int32_t(n);
}

// ---- ElementInfo -----------------------------------------------------------------

KSObject* ElementConstruct(KSContext*, uintptr_t, KSObject*, KSObject**, int32_t) { return nullptr; }

KSObject* ElementConstructFull(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSObject* object = self ? self->GetObject() : nullptr;
  if (!object) return nullptr;
  const Args args(arguments, uint32_t(count));
  MSystem::SString text;
  // The same `text` serves both strings, so the id must be stored before the second GetString
  // overwrites it.
  context->SetStringMember(object, u"strID", args.GetString(text, 0, nullptr).GetString());
  const char16_t* integers[] = {u"type", u"nFlags", u"optFlags", u"nMinWidth"};
  // Arguments 1 to 4 go to these members in order, so with i = 3 argument 4 becomes nMinWidth.
  // Argument 5 is the text, and 6 to 8 fill the second group.
  for (uint32_t i = 0; i < 4; ++i) context->SetIntegerMember(object, integers[i], args.GetInteger(1 + i, 0));
  context->SetStringMember(object, u"strText", args.GetString(text, 5, nullptr).GetString());
  const char16_t* values[] = {u"nValue", u"minRange", u"maxRange"};
  for (uint32_t i = 0; i < 3; ++i) context->SetIntegerMember(object, values[i], args.GetInteger(6 + i, 0));
  return nullptr;
}

// ---- Dialog ------------------------------------------------------------------------

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Dialog");
  // The wrapper is handed the MGLWindow part, the same one Window goes back through. The window in
  // turn learns its script object, on which CallEvent later calls the event methods.
  if (wrapper) wrapper->SetNativeObject(static_cast<MirelGL::MGLWindow*>(new KSDialogWindow(context->GetMachine(), wrapper)));
  return nullptr;
}

KSObject* SetCustomItems(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  // The shown box is made of its items and reports their events: they
  // stay until the modal run ends.
  if (window->IsModal()) return nullptr;
  KSObject* list = Args(arguments, uint32_t(count)).GetObject(0);
  if (!list) return nullptr;
  const int64_t n = list->GetElementCount();
  // SetControls takes its count as int32_t, so a length that does not fit is refused before the
  // vectors are sized by it.
  if (n < 0 || n > INT32_MAX) return nullptr;
  // The texts live until the dialog has copied them.
  std::vector<MSystem::SString> texts(static_cast<size_t>(n) * 2);
  // Both vectors get their full size in advance and do not grow in the loop, so text pointers
  // stored in the controls stay valid.
  std::vector<SCustomDialog::Control> controls(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    SCustomDialog::Control& control = controls[size_t(i)];
    // Each control gets the callback, including one whose element is null, so events of all items
    // arrive at this window.
    control.callback = &KSDialogWindow::ItemTrampoline;
    control.userData = reinterpret_cast<intptr_t>(window);
    KSObject* element = list->GetElementAt(context, i);
    KSObject* record = element ? element->GetObject() : nullptr;
    if (record) {
      // Element i owns two neighbouring strings, the id at 2i and the text at 2i + 1; for i = 3
      // these are 6 and 7.
      texts[size_t(i) * 2] = StringMember(context, record, u"strID");
      texts[size_t(i) * 2 + 1] = StringMember(context, record, u"strText");
      control.type = IntegerMember(context, record, u"type");
      control.flags = uint32_t(IntegerMember(context, record, u"nFlags"));
      control.editFlags = uint32_t(IntegerMember(context, record, u"optFlags"));
      control.minimumWidth = IntegerMember(context, record, u"nMinWidth");
      control.value = IntegerMember(context, record, u"nValue");
      control.minimum = IntegerMember(context, record, u"minRange");
      control.maximum = IntegerMember(context, record, u"maxRange");
    }
    // The pointers are taken only after the strings have been assigned, since an assignment may
    // move the characters. For a null element they point to empty strings.
    control.name = texts[size_t(i) * 2].GetString();
    control.text = texts[size_t(i) * 2 + 1].GetString();
    context->ReleaseObject(element);
  }
  // An exception while reading the elements is dropped, and the controls are set with whatever
  // values were obtained.
  if (context->HasException()) context->ClearException();
  window->GetDialog().SetControls(controls.data(), int32_t(n));
  return nullptr;
}

KSObject* SetCaption(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  MSystem::SString caption;
  window->GetDialog().SetCaption(Args(arguments, uint32_t(count)).GetString(caption, 0, nullptr).GetString());
  return context->NewBoolean(true);
}

KSObject* DoModal(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  // When the modal run cannot begin, the script gets -1 and no box is shown; EndModal is not
  // called, since nothing was begun.
  if (!window->BeginModal()) return context->NewInteger(-1, 7);
  const Args args(arguments, uint32_t(count));
  MGLAbstractWindow* parent = count >= 2 ? ParentWindow(args, 1) : nullptr;
  // The hold of the modal run: the script object and its window stay
  // while the box is shown, whoever releases the Dialog meanwhile.
  KSObject* held = KSObject::AddRef(self->GetObject());
  MSystem::SSyncReference pin;
  static_cast<KSNativeObject*>(held)->PinNativeObject(pin);
  // Returns only when the box has closed; until then its events reach the script through
  // CallEvent.
  const int32_t code = window->GetDialog().DoModal(parent);
  // EndModal still uses the window, so it comes before the pin and the reference are released.
  // After those two steps the window may be gone, and only the saved code is used.
  window->EndModal();
  pin.ReleaseReference();
  context->ReleaseObject(held);
  return context->NewInteger(code, 7);
}

KSObject* GetInputInteger(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  MSystem::SString id;
  return context->NewInteger(window->GetDialog().GetInteger(Args(arguments, uint32_t(count)).GetString(id, 0, nullptr).GetString()), 7);
}

KSObject* GetInputString(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  MSystem::SString id;
  const char16_t* text = window->GetDialog().GetText(Args(arguments, uint32_t(count)).GetString(id, 0, nullptr).GetString());
  // A null from the dialog reaches the script as an empty string, so the method never returns null
  // once a window was found.
  return context->NewString(text ? text : u"");
}

KSObject* SetItemInteger(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  const Args args(arguments, uint32_t(count));
  MSystem::SString id;
  window->GetDialog().SetInteger(args.GetString(id, 0, nullptr).GetString(), args.GetInteger(1, 0));
  return nullptr;
}

KSObject* SetItemString(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  const Args args(arguments, uint32_t(count));
  MSystem::SString id, text;
  // The id and the text need separate strings, because both pointers have to be valid during the
  // same call.
  window->GetDialog().SetText(args.GetString(id, 0, nullptr).GetString(), args.GetString(text, 1, nullptr).GetString());
  return nullptr;
}

KSObject* EnableItem(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSDialogWindow* window = Window(context, self);
  if (!window) return nullptr;
  const Args args(arguments, uint32_t(count));
  MSystem::SString id;
  // Only a shown box has controls to enable.
  if (window->GetDialog().GetDialogHandle())
    window->GetDialog().EnableControl(args.GetString(id, 0, nullptr).GetString(), args.GetBoolean(1, false));
  return nullptr;
}

KSObject* EndDialog(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (KSDialogWindow* window = Window(context, self))
    window->GetDialog().CloseDialog(Args(arguments, uint32_t(count)).GetInteger(0, 0));
  return nullptr;
}

// These defaults stand behind the event names, so an event finds a method even when a script class
// overrides none. The answer for onCancel and onItemCallback is then false.
KSObject* DefaultInit(KSContext*, uintptr_t, KSObject*, KSObject**, int32_t) { return nullptr; }
KSObject* DefaultFalse(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  return context->NewBoolean(false);
}

KSObject* MessageBox(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  MSystem::SString text, caption;
  args.GetString(text, 0, nullptr);
  // A null caption is passed on as null and not as an empty text, which lets ShowWindowMessageBox
  // tell the two apart.
  const bool hasCaption = args.GetObject(1) != nullptr;
  if (hasCaption) args.GetString(caption, 1, nullptr);
  MGLAbstractWindow* parent = count >= 4 ? ParentWindow(args, 3) : nullptr;
  return context->NewInteger(MSystem::ShowWindowMessageBox(text.GetString(), hasCaption ? caption.GetString() : nullptr,
                                                           args.GetInteger(2, 0), parent),
                             7);
}

// The chooser's result written into the first argument when it is a String.
KSObject* BrowseResult(KSContext* context, const Args& args, int32_t code, const MSystem::SString& result) {
  // The text is stored whatever the code says, so scripts have to look at the code and not at the
  // string to learn the outcome. An argument of another type takes no text, and only the code is
  // returned.
  if (auto* target = ks_cast<KSString>(args.GetObject(0))) target->SetString(result.GetString());
  return context->NewInteger(code, 7);
}

// The returned pointer leads into `out`, so the caller's string must live as long as the pointer
// is used. Callers give each text its own string for that reason.
const char16_t* OptionalText(const Args& args, uint32_t index, MSystem::SString& out) {
  if (!args.GetObject(index)) return nullptr;
  return args.GetString(out, index, nullptr).GetString();
}

KSObject* BrowseDirectory(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  MSystem::SString caption, folder, result;
  MGLAbstractWindow* parent = count >= 5 ? ParentWindow(args, 4) : nullptr;
  // Caption and folder are evaluated within one call and therefore use two different strings.
  const int32_t code = MSystem::BrowseDirectoryDialog(result, OptionalText(args, 1, caption),
                                                      OptionalText(args, 2, folder), parent);
  return BrowseResult(context, args, code, result);
}

// Each filter element as text, then two null entries; empty without an array.
struct FilterList {
  std::vector<MSystem::SString> texts;
  // Holds pointers into `texts`, so that vector must not change once this list has been built.
  std::vector<const char16_t*> list;
  // No array gives a null pointer, while an empty array gives a valid list made of the two null
  // entries alone.
  const char16_t* const* Get() const { return list.empty() ? nullptr : list.data(); }
};
void ReadFilters(KSContext* context, KSObject* array, FilterList& filters) {
  if (!array) return;
  const int64_t n = array->GetElementCount();
  // At most 4096 elements are read, however long the array claims to be; a negative length reads
  // none.
  for (int64_t i = 0; i >= 0 && i < n && i < 4096; ++i) {
    KSObject* element = array->GetElementAt(context, i);
    MSystem::SString text;
    // A null element still adds an empty text, so the elements after it keep their positions.
    if (KSObject* value = element ? element->GetObject() : nullptr) value->ToString(text);
    filters.texts.push_back(text);
    context->ReleaseObject(element);
  }
  // Pointers are collected in a second pass because push_back may move the strings while `texts`
  // grows. Two filters end up as four entries: two texts and two nulls.
  for (const MSystem::SString& text : filters.texts) filters.list.push_back(text.GetString());
  filters.list.push_back(nullptr);
  filters.list.push_back(nullptr);
}

// The chooser is a template argument, so opening and saving share all argument handling. Both
// engine functions must keep this signature.
template <int32_t (*Browse)(MSystem::SString&, const char16_t*, const char16_t*, const char16_t* const*,
                            MGLAbstractWindow*)>
KSObject* BrowseFile(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  MSystem::SString caption, folder, result;
  FilterList filters;
  ReadFilters(context, args.GetObject(3), filters);
  MGLAbstractWindow* parent = count >= 6 ? ParentWindow(args, 5) : nullptr;
  const int32_t code = Browse(result, OptionalText(args, 1, caption), OptionalText(args, 2, folder), filters.Get(), parent);
  return BrowseResult(context, args, code, result);
}

// The button type is a two-bit field under flagMaskTypeButton and not a set of separate flags:
// neutral is 768 = 256 + 512. Testing 256 alone would also match a neutral button, so the masked
// value has to be compared as a whole.
const KSNativeConstant kConstants[] = {
    {u"msgboxStyleOk", 0}, {u"msgboxStyleOkCancel", 1}, {u"msgboxStyleYesNo", 2}, {u"msgboxStyleYesNoCancel", 3},
    {u"msgboxStyleRetryCancel", 4}, {u"msgboxStyleAbortRetryIgnore", 5},
    {u"msgboxResultOk", 0}, {u"msgboxResultCancel", 1}, {u"msgboxResultYes", 2}, {u"msgboxResultNo", 3},
    {u"msgboxResultRetry", 4}, {u"msgboxResultAbort", 5}, {u"msgboxResultIgnore", 6}, {u"msgboxResultUser", 7},
    {u"editboxStyleMultiLine", 1}, {u"editboxStyleNumber", 2}, {u"editboxStylePassword", 4},
    {u"itemNull", 0}, {u"itemText", 1}, {u"itemEdit", 2}, {u"itemButton", 3}, {u"itemCheck", 4}, {u"itemRadio", 5},
    {u"itemGroupBox", 6}, {u"itemProgress", 7}, {u"itemScroll", 8}, {u"itemDropDownList", 9},
    {u"flagEndOfLine", 1}, {u"flagEndOfRadio", 2}, {u"flagEndOfGroupBox", 4}, {u"flagLineCenter", 8},
    {u"flagLineRight", 16}, {u"flagFullWidth", 32}, {u"flagMaskTypeButton", 768}, {u"flagPositiveButton", 256},
    {u"flagNegativeButton", 512}, {u"flagNeutralButton", 768}, {u"flagMinWidth", 1024},
    {u"flagArrangeCol1", 4096}, {u"flagArrangeCol2", 8192}, {u"flagArrangeCol3", 16384}, {u"flagArrangeCol4", 32768},
};
// The first form leaves all members at their prototype defaults; the second requires at least an
// id and a type.
const KSNativeMember kElementConstructors[] = {
    {u"<init>", nullptr, u"", ElementConstruct, 0},
    {u"<init>", nullptr,
     u"String id, int type, int nFlags = 0, int optFlags = 0, int nMinWidth = 0, String strText = null, "
     u"int nValue = 0, int minRange = 0, int maxRange = 0",
     ElementConstructFull, 0},
};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
// The last three names are the ones CallEvent is given as text, so renaming one here means
// renaming it there too.
const KSNativeMember kMethods[] = {
    {u"setCustomItems", nullptr, u"Dialog.ElementInfo[] elements", SetCustomItems, 0},
    {u"setCaption", u"boolean", u"String strCaption", SetCaption, 0},
    {u"doModal", u"int", u"long nFlags = 0, Window wndParent = null", DoModal, 0},
    {u"getInputIntegerAs", u"int", u"String id", GetInputInteger, kMemberConst},
    {u"getInputStringAs", u"String", u"String id", GetInputString, kMemberConst},
    {u"setItemIntegerAs", nullptr, u"String id, int nValue", SetItemInteger, 0},
    {u"setItemStringAs", nullptr, u"String id, String strText", SetItemString, 0},
    {u"enableItemAs", nullptr, u"String id, boolean fEnable", EnableItem, 0},
    {u"endDialog", nullptr, u"int nResultCode", EndDialog, 0},
    {u"onInitDialog", nullptr, u"", DefaultInit, 0},
    {u"onCancel", u"boolean", u"", DefaultFalse, 0},
    {u"onItemCallback", u"boolean", u"Dialog.ElementInfo item, int code", DefaultFalse, 0},
};
const KSNativeMember kStatics[] = {
    {u"messageBox", u"int", u"String msg, String caption = null, int styles = Dialog.msgboxStyleOk, Window wndParent = null",
     MessageBox, 0},
    {u"browseDirectory", u"int",
     u"String strDirPath, String strCaption = null, String strInitDir = null, int nFlags = 0, Window wndParent = null",
     BrowseDirectory, 0},
    {u"browseOpenFile", u"int",
     u"String strFilePath, String strCaption = null, String strInitDir = null, String[] strFileFilters = null, "
     u"int nFlags = 0, Window wndParent = null",
     BrowseFile<&MSystem::BrowseOpenFileDialog>, 0},
    {u"browseSaveFile", u"int",
     u"String strFilePath, String strCaption = null, String strInitDir = null, String[] strFileFilters = null, "
     u"int nFlags = 0, Window wndParent = null",
     BrowseFile<&MSystem::BrowseSaveFileDialog>, 0},
};

}  // namespace

void KSDialogClass::ElementInfoClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // The prototype carries all nine members with empty or zero values, which is why the constructor
  // without arguments has nothing to do. The names must match those used by ElementConstructFull,
  // SetCustomItems and OnItemCallback.
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateStringMember(prototype, u"strID", u"", 0);
  for (const char16_t* name : {u"type", u"nFlags", u"optFlags", u"nMinWidth"}) context->CreateIntegerMember(prototype, name, 0, 0);
  context->CreateStringMember(prototype, u"strText", u"", 0);
  for (const char16_t* name : {u"nValue", u"minRange", u"maxRange"}) context->CreateIntegerMember(prototype, name, 0, 0);
  DeclareConstructors(this, context, &tracer, kElementConstructors, RowCount(kElementConstructors));
}

// Takes \"Window\" as the base class if none has been set. Without a context, with a base already
// present, or when the lookup finds nothing or this very class, the ordinary initialization runs
// instead.
void KSDialogClass::Initialize(KSContext* context) {
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(u"Window") : nullptr;
  if (!base || base == this) {
    KSClass::Initialize(context);
    return;
  }
  // The base is set before the members are defined. This path does not go through
  // KSClass::Initialize, so it has to call DefineMembers and SetDefined itself.
  SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

void KSDialogClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // OnItemCallback looks this class up as \"Dialog.ElementInfo\"; without the declaration, item
  // events would always answer false.
  DeclareNestedClass(this, context, new ElementInfoClass(GetClass(), u"ElementInfo"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
  DeclareStaticFunctions(this, context, &tracer, kStatics, RowCount(kStatics));
}

}  // namespace Kavren
