/*
 * Runs modal folder and file choosers on top of platform::Dialog and hands the chosen path back to
 * a blocked caller. A browse call puts title, starting folder and filters into a procedure, which
 * runs on the owner window's UI thread or in place; its Run disables the owner, shows a Chooser
 * and copies the path out if the dialog ends with IDOK. Inside the chooser a change of folder or
 * filter ends in Refresh, which rebuilds m_entries and the list box together so that a row number
 * indexes both. Procedures and their requests live on the caller's stack, so the caller has to
 * wait until Run is done.
 */
#include "system/s_shell_dialogs.h"

#include <algorithm>
#include <vector>

#include "platform/dialog.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/window.h"
#include "system/mgl_abstract_window.h"
#include "system/s_system.h"

namespace MSystem {

namespace {

using platform::IDCANCEL;
using platform::IDOK;
using platform::IDYES;
using platform::MB_ICONWARNING;
using platform::MB_OK;
using platform::MB_YESNO;

constexpr char16_t kFolderTitle[] = u"ディレクトリ選択";
constexpr char16_t kOpenTitle[] = u"ファイルを開く";
constexpr char16_t kSaveTitle[] = u"ファイルを保存";
constexpr char kAllFilesFilter[] = "all files\0*.*\0";  // the literal adds the last NUL

// ---- Filters ----

struct Filter {
  std::u16string description;
  std::vector<std::u16string> patterns;  // "*.ext", or a bare "*." for none
};

// The patterns of an extension list: each extension behind "*.", the text
// after the last ';' the last pattern (so "" and "a;" end in a bare "*.").
std::vector<std::u16string> Patterns(std::u16string_view extensions) {
  std::vector<std::u16string> out;
  for (;;) {
    // Without another ';' end is npos, and substr then takes the whole rest: "txt;log" gives
    // "*.txt" in the first round and "*.log" in the last.
    size_t end = extensions.find(u';');
    out.push_back(u"*." + std::u16string(extensions.substr(0, end)));
    if (end == std::u16string_view::npos) break;
    extensions.remove_prefix(end + 1);
  }
  return out;
}

// A null list gives one catch-all filter, while a list whose first description is null gives no
// filters at all, which Shows reads as no restriction. Entries are read in pairs, and a null
// extension text counts as "", so its one pattern is "*.".
std::vector<Filter> ParseFilters(const char16_t* const* filters) {
  if (!filters) return {{u"all files", {u"*.*"}}};
  std::vector<Filter> out;
  for (size_t i = 0; filters[i]; i += 2)
    out.push_back({filters[i], Patterns(filters[i + 1] ? filters[i + 1] : u"")});
  return out;
}

// Folds ASCII letters alone ('A' 65 becomes 'a' 97); other characters, such as full-width letters,
// have to match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// '*' and '?' without ASCII case; "*.*" takes every name, "*." the names
// without an extension, as the shell's filters do.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
  // Both special forms must be caught before the general match, which would demand a dot in the
  // name for "*.*" and a dot at its end for "*.".
  if (pattern == u"*.*") return true;
  if (pattern == u"*.") return name.find(u'.') == std::u16string_view::npos;
  // star is the position of the last '*' met, and mark is where in the name the text after that
  // '*' was last tried.
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last '*' swallows one more character and the match restarts behind it.
      // With "*.txt" and "a.b.txt" the dot first matches at 1, fails at 'b', and mark moves on to
      // 3, where ".txt" fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here, so what is left of the pattern may be stars only: "a?" against "a"
  // stops at the '?' and fails.
  return p == pattern.size();
}

// ---- Paths (the engine's form, UTF-16) ----

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }
bool HasDrive(std::u16string_view p) { return p.size() >= 2 && p[1] == u':'; }
// Keeps to the style the folder already uses: "C:" or "a\b" gets a backslash, "/home/a" a slash.
char16_t SeparatorOf(std::u16string_view folder) {
  return folder.find(u'\\') != std::u16string_view::npos || HasDrive(folder) ? u'\\' : u'/';
}
bool IsAbsolute(std::u16string_view p) { return (!p.empty() && IsSeparator(p[0])) || HasDrive(p); }

// A folder that already ends in a separator gets no second one, so "/" and "usr" give "/usr".
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + SeparatorOf(folder) + name;
}

// The root: "/", "\", "X:" or "X:\".
size_t RootLength(std::u16string_view p) {
  // "C:\a" gives 3, "C:a" 2, "/a" 1 and "a" 0.
  if (HasDrive(p)) return p.size() > 2 && IsSeparator(p[2]) ? 3 : 2;
  return !p.empty() && IsSeparator(p[0]) ? 1 : 0;
}

// Cuts trailing separators, then the last name, then the separators before it, and stops at the
// root each time: "/usr/lib/" becomes "/usr" and "C:\a" becomes "C:\". A root comes back
// unchanged, and Refresh relies on that to tell that there is no way up.
std::u16string Parent(const std::u16string& folder) {
  size_t root = RootLength(folder);
  size_t end = folder.size();
  while (end > root && IsSeparator(folder[end - 1])) --end;
  while (end > root && !IsSeparator(folder[end - 1])) --end;
  while (end > root && IsSeparator(folder[end - 1])) --end;
  // A single relative name would shrink to nothing, so it is returned whole and counts as having
  // no parent.
  return end == 0 ? folder : folder.substr(0, end);
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text.c_str(), text.size()); }

// False as well when the status cannot be read, so a missing path is neither a folder nor a file.
bool IsFolder(const std::u16string& path) {
  platform::PathStatus status;
  return platform::GetPathStatusUtf8(Utf8(path), &status) && status.directory;
}

bool IsFile(const std::u16string& path) {
  platform::PathStatus status;
  return platform::GetPathStatusUtf8(Utf8(path), &status) && !status.directory;
}

// The system's own name of the folder: not through Shift-JIS, which would
// turn what it lacks into '?'.
std::u16string CurrentFolder() {
  std::string full;
  if (!platform::GetCurrentFolder(&full)) return u"/";
  return platform::Utf8ToUtf16(full.c_str(), full.size());
}

// ---- The chooser ----

enum class ChooserMode { Folder, Open, Save };

// The name and type controls exist in the two file modes only, so code that sets them checks the
// mode first.
enum ChooserId {
  kFolderLabel = 1100, kFolderText, kList, kNameLabel, kNameField, kTypeLabel, kTypeList,
};

// One row of the list. The name is kept bare, without the brackets shown for folders, so that it
// can be joined to a path.
struct Entry {
  std::u16string name;
  bool folder;
};

platform::DialogTemplate ChooserTemplate(ChooserMode mode) {
  platform::DialogTemplate t;
  t.fontFace = "MS UI Gothic";
  t.fontPixels = 14;
  t.pixelUnits = true;
  t.width = 480;
  const bool files = mode != ChooserMode::Folder;
  // The button row sits below the last control: the type row ends at 302 + 22 = 324 in the file
  // modes, the list at 40 + 220 = 260 in folder mode. The 36 added for the height are the 24 of
  // the buttons and a margin of 12.
  const int buttons = files ? 330 : 272;
  t.height = buttons + 36;
  const char* ok = mode == ChooserMode::Open ? "開く(&O)" : mode == ChooserMode::Save ? "保存(&S)" : "OK";
  t.controls = {
      {kFolderLabel, platform::ControlKind::StaticText, "場所:", 12, 12, 60, 20},
      {kFolderText, platform::ControlKind::StaticTextNoPrefix, "", 76, 12, 392, 20},
      {kList, platform::ControlKind::ListBox, "", 12, 40, 456, 220},
  };
  if (files) {
    t.controls.push_back({kNameLabel, platform::ControlKind::StaticText, "ファイル名(&N):", 12, 272, 100, 22});
    t.controls.push_back({kNameField, platform::ControlKind::EditField, "", 116, 272, 352, 22});
    t.controls.push_back({kTypeLabel, platform::ControlKind::StaticText, "ファイルの種類(&T):", 12, 302, 100, 22});
    t.controls.push_back({kTypeList, platform::ControlKind::DropDownList, "", 116, 302, 352, 22});
    t.focusId = kNameField;
  } else {
    t.focusId = kList;
  }
  t.controls.push_back({IDOK, platform::ControlKind::DefaultPushButton, ok, 300, buttons, 80, 24});
  t.controls.push_back({IDCANCEL, platform::ControlKind::PushButton, "キャンセル", 388, buttons, 80, 24});
  return t;
}

// The dialog itself. m_folder is the folder being listed, and m_path is filled just before the
// dialog ends with IDOK, so Path() has a meaning only after that result.
class Chooser : public platform::Dialog {
 public:
  Chooser(ChooserMode mode, std::u16string title, const std::u16string& folder, std::vector<Filter> filters)
      : platform::Dialog(ChooserTemplate(mode)),
        m_mode(mode),
        m_title(std::move(title)),
        m_filters(std::move(filters)) {
    // An empty, missing or non-folder start falls back to the current folder.
    m_folder = !folder.empty() && IsFolder(folder) ? folder : CurrentFolder();
  }

  bool OnInitDialog() override {
    SetCaption(m_title.c_str());
    if (m_mode != ChooserMode::Folder) {
      std::vector<std::u16string> names;
      for (const Filter& f : m_filters) names.push_back(f.description);
      // The filter list has to be filled and its first row selected before Refresh, because Shows
      // reads that selection to pick the patterns.
      SetItemList(kTypeList, names);
      SetItemValue(kTypeList, names.empty() ? -1 : 0);
    }
    Refresh();
    return true;
  }

  void OnControl(int id, platform::ControlEvent event) override {
    if (id == kTypeList && event == platform::ControlEvent::Changed) {
      Refresh();
    } else if (id == kList && event == platform::ControlEvent::Changed) {
      const Entry* e = Selected();
      // Folder rows leave the name field alone, so a name typed for saving survives while the user
      // clicks through folders.
      if (e && !e->folder && m_mode != ChooserMode::Folder) SetItemText(kNameField, e->name.c_str());
    } else if (id == kList && event == platform::ControlEvent::DoubleClick) {
      const Entry* e = Selected();
      if (e && e->folder)
        Enter(*e);
      else if (e)
        OnOK();
    }
  }

  void OnOK() override {
    const Entry* selected = Selected();
    if (m_mode == ChooserMode::Folder) {
      // Without a selected folder the choice is the folder being listed. Selecting ".." counts as
      // no selection; going up takes a double click.
      m_path = selected && selected->folder && selected->name != u".." ? Join(m_folder, selected->name) : m_folder;
      EndDialog(IDOK);
      return;
    }
    std::u16string name = GetItemTextWide(kNameField);
    // With nothing typed, the selected row stands in for the name: a folder is entered, a file is
    // taken, and without a selection OK does nothing.
    if (name.empty()) {
      if (!selected) return;
      if (selected->folder) {
        Enter(*selected);
        return;
      }
      name = selected->name;
    }
    // A typed path with a root or drive is used as it stands; anything else is taken relative to
    // the listed folder.
    std::u16string path = IsAbsolute(name) ? name : Join(m_folder, name);
    // Handled before the folder test below, which would accept the joined path: from "/usr/lib"
    // this leads to "/usr" and not to "/usr/lib/..".
    if (name == u"..") {
      Enter({u"..", true});
      return;
    }
    // Naming a folder moves the chooser there and keeps it open, in both file modes.
    if (IsFolder(path)) {
      m_folder = path;
      SetItemText(kNameField, u"");
      Refresh();
      return;
    }
    // A file to open must exist; after the message the dialog stays open with the typed name still
    // in its field.
    if (m_mode == ChooserMode::Open && !IsFile(path)) {
      Ask(path + u"\nファイルが見つかりません。\nファイル名を確認して再実行してください。", MB_OK | MB_ICONWARNING);
      return;
    }
    // Only a file that already exists brings up the question, and any answer but yes returns to
    // the dialog.
    if (m_mode == ChooserMode::Save && IsFile(path) &&
        Ask(path + u" は既に存在します。\n上書きしますか?", MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
    m_path = path;
    EndDialog(IDOK);
  }

  void OnCancel() override { EndDialog(IDCANCEL); }

  const std::u16string& Path() const { return m_path; }

 private:
  // Maps the selected row to its entry, or null when no row is selected. The pointer leads into
  // m_entries and is dead after the next Refresh.
  const Entry* Selected() const {
    int32_t i = GetItemValue(kList);
    return i >= 0 && i < static_cast<int32_t>(m_entries.size()) ? &m_entries[static_cast<size_t>(i)] : nullptr;
  }

  // The message box takes ANSI text, so only this copy is converted; the path that is returned
  // stays UTF-16.
  int Ask(const std::u16string& text, uint32_t type) {
    std::string ansi = platform::WideToAnsi(text.c_str(), text.size());
    std::string caption = platform::WideToAnsi(m_title.c_str(), m_title.size());
    return MessageBox(ansi.c_str(), caption.c_str(), type);
  }

  // e may refer to an element of m_entries, which Refresh clears, so its name must be used up
  // before that call.
  void Enter(const Entry& e) {
    m_folder = e.name == u".." ? Parent(m_folder) : Join(m_folder, e.name);
    if (m_mode != ChooserMode::Folder) SetItemText(kNameField, u"");
    Refresh();
  }

  bool Shows(const std::u16string& name) const {
    // One test for two cases: folder mode shows no files, and a file mode without filters shows
    // them all.
    if (m_mode == ChooserMode::Folder || m_filters.empty()) return m_mode != ChooserMode::Folder;
    int32_t i = GetItemValue(kTypeList);
    if (i < 0 || i >= static_cast<int32_t>(m_filters.size())) return true;
    for (const std::u16string& p : m_filters[static_cast<size_t>(i)].patterns)
      if (Glob(p, name)) return true;
    return false;
  }

  // Lists the folder: "..", the folders, then the files the filter takes.
  void Refresh() {
    std::vector<platform::DirectoryEntry> listing;
    platform::ListDirectoryUtf8(Utf8(m_folder), &listing);
    std::vector<Entry> folders, files;
    for (const platform::DirectoryEntry& d : listing) {
      // The listing's own ".." is dropped because the row is added further down, and only where
      // there is a parent.
      if (d.name == "." || d.name == "..") continue;
      std::u16string name = platform::Utf8ToUtf16(d.name.c_str(), d.name.size());
      if (d.directory)
        folders.push_back({name, true});
      else if (Shows(name))
        files.push_back({name, false});
    }
    // Orders by UTF-16 code units with ASCII case ignored, so "b" comes after "A" and before "C".
    auto byName = [](const Entry& a, const Entry& b) {
      return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                          [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    m_entries.clear();
    if (Parent(m_folder) != m_folder) m_entries.push_back({u"..", true});
    m_entries.insert(m_entries.end(), folders.begin(), folders.end());
    m_entries.insert(m_entries.end(), files.begin(), files.end());
    std::vector<std::u16string> shown;
    // The brackets mark folders on screen only. Rows must be added in the order of m_entries,
    // since Selected uses the row number as index.
    for (const Entry& e : m_entries) shown.push_back(e.folder && e.name != u".." ? u"[" + e.name + u"]" : e.name);
    SetItemText(kFolderText, m_folder.c_str());
    SetItemList(kList, std::move(shown));
    // The old row number would now point at some other entry, so the selection is cleared.
    SetItemValue(kList, -1);
  }

  ChooserMode m_mode;
  std::u16string m_title;
  std::vector<Filter> m_filters;
  std::u16string m_folder;
  std::vector<Entry> m_entries;
  std::u16string m_path;  // the choice
};

// Runs a chooser with the owner disabled meanwhile; true with the path
// when the user chose.
bool RunChooser(ChooserMode mode, const SString& title, const SString& folder, std::vector<Filter> filters,
                void* ownerHandle, std::u16string* path) {
  auto owner = static_cast<platform::WindowHandle>(ownerHandle);
  if (owner) platform::EnableWindow(owner, false);
  Chooser chooser(mode, title.GetString(), folder.GetString(), std::move(filters));
  const bool chosen = chooser.DoModal() == IDOK;
  // The owner is enabled again on either result, since it would otherwise stay dead to input after
  // a cancel.
  if (owner) platform::EnableWindow(owner, true);
  if (chosen) *path = chooser.Path();
  return chosen;
}

// The caller fills the public fields before the procedure runs and reads them after it. Run
// returns 0 even on a cancel; m_bChosen carries the outcome.
class BrowseFolderProcedure : public SSyncProcedure {
 public:
  BrowseFolderProcedure() : SSyncProcedure(nullptr, false) {}
  int32_t Run() override {
    std::u16string chosen;
    m_bChosen = RunChooser(ChooserMode::Folder, m_title, m_path, {}, m_hOwner, &chosen);
    if (m_bChosen) m_path = chosen.c_str();
    return 0;
  }
  bool m_bChosen = false;
  void* m_hOwner = nullptr;
  SString m_title;
  SString m_path;  // the initial folder, then the choice
};

// Input and output of one file dialog. The procedure keeps a pointer to it, so it must outlive the
// run.
struct FileRequest {
  void* owner = nullptr;
  SString title;
  SString folder;
  std::vector<Filter> filters;
  std::u16string path;  // the choice
};

// Run passes a copy of the filters to the chooser and writes the path straight into the caller's
// request; m_nResult is 1 when a file was chosen.
class BrowseFileProcedure : public SSyncProcedure {
 public:
  BrowseFileProcedure(ChooserMode mode, FileRequest* request)
      : SSyncProcedure(nullptr, false), m_mode(mode), m_pRequest(request) {}
  int32_t Run() override {
    FileRequest& r = *m_pRequest;
    m_nResult = RunChooser(m_mode, r.title, r.folder, r.filters, r.owner, &r.path) ? 1 : 0;
    return 0;
  }
  int32_t m_nResult = 0;

 private:
  ChooserMode m_mode;
  FileRequest* m_pRequest;
};
class BrowseOpenFileProcedure : public BrowseFileProcedure {
 public:
  explicit BrowseOpenFileProcedure(FileRequest* r) : BrowseFileProcedure(ChooserMode::Open, r) {}
};
class BrowseSaveFileProcedure : public BrowseFileProcedure {
 public:
  explicit BrowseSaveFileProcedure(FileRequest* r) : BrowseFileProcedure(ChooserMode::Save, r) {}
};

// A window passed in wins; otherwise the first engine window is looked up while the global
// critical section is held. The callers accept a null result and then run without an owner.
MirelGL::MGLAbstractWindow* OwnerWindow(MirelGL::MGLAbstractWindow* window) {
  if (window) return window;
  EnterGlobalCriticalSection();
  MirelGL::MGLAbstractWindow* first = MirelGL::MGLAbstractWindow::GetFirstWindowUnlocked();
  LeaveGlobalCriticalSection();
  return first;
}

// On the window's UI thread while the caller waits, else here.
void RunProcedure(SSyncProcedure& procedure, MirelGL::MGLAbstractWindow* window) {
  // An answer of 0 means that the window took the procedure. The wait has no limit because the
  // procedure is on this stack and must not go away while the UI thread uses it.
  if (window && window->PostUIThread(&procedure) == 0) {
    procedure.Wait(-1);
    return;
  }
  procedure.Run();
}

// Only a null title takes the fallback; an empty one is kept.
SString TitleOr(const char16_t* title, const char16_t* fallback) { return SString(title ? title : fallback); }

int32_t BrowseFile(bool save, SString& result, const char16_t* title, const char16_t* initialFolder,
                   const char16_t* const* filters, MirelGL::MGLAbstractWindow* window) {
  window = OwnerWindow(window);
  FileRequest request;
  request.owner = window ? window->GetWindowHandle() : nullptr;
  request.title = TitleOr(title, save ? kSaveTitle : kOpenTitle);
  // A null folder becomes an empty one, which the chooser replaces by the current folder.
  request.folder = initialFolder ? initialFolder : u"";
  request.filters = ParseFilters(filters);
  int32_t chosen;
  if (save) {
    BrowseSaveFileProcedure procedure(&request);
    RunProcedure(procedure, window);
    chosen = procedure.m_nResult;
  } else {
    BrowseOpenFileProcedure procedure(&request);
    RunProcedure(procedure, window);
    chosen = procedure.m_nResult;
  }
  // Returns before result is written, so a cancel leaves the caller's string as it was.
  if (!chosen) return 1;
  result = request.path.c_str();
  return 0;
}

}  // namespace

int32_t BrowseDirectoryDialog(SString& result, const char16_t* title, const char16_t* initialFolder,
                              MirelGL::MGLAbstractWindow* window) {
  window = OwnerWindow(window);
  BrowseFolderProcedure procedure;
  procedure.m_hOwner = window ? window->GetWindowHandle() : nullptr;
  procedure.m_title = TitleOr(title, kFolderTitle);
  procedure.m_path = initialFolder ? initialFolder : u"";
  RunProcedure(procedure, window);
  if (!procedure.m_bChosen) return 1;
  result = procedure.m_path;
  return 0;
}

// Takes the owner handle as given: a null owner stays null here, whereas the overload above would
// look for the first engine window.
int32_t BrowseDirectoryDialog(SString& result, const char16_t* title, const char16_t* initialFolder, void* owner) {
  BrowseFolderProcedure procedure;
  procedure.m_hOwner = owner;
  procedure.m_title = TitleOr(title, kFolderTitle);
  procedure.m_path = initialFolder ? initialFolder : u"";
  procedure.Run();
  if (!procedure.m_bChosen) return 1;
  result = procedure.m_path;
  return 0;
}

int32_t BrowseOpenFileDialog(SString& result, const char16_t* title, const char16_t* initialFolder,
                             const char16_t* const* filters, MirelGL::MGLAbstractWindow* window) {
  return BrowseFile(false, result, title, initialFolder, filters, window);
}

int32_t BrowseSaveFileDialog(SString& result, const char16_t* title, const char16_t* initialFolder,
                             const char16_t* const* filters, MirelGL::MGLAbstractWindow* window) {
  return BrowseFile(true, result, title, initialFolder, filters, window);
}

// The returned pointer leads into output and holds until that string changes. A filter "Text" with
// "txt;log" gives "Text", NUL, "*.txt;*.log", NUL and the closing NUL.
const char* BuildFileFilter(std::string& output, const char16_t* const* filters) {
  if (!filters) {
    // The size is passed because the text has NULs inside: 9 letters, NUL, "*.*", NUL and the last
    // NUL make 15 bytes.
    output.assign(kAllFilesFilter, sizeof kAllFilesFilter);
    return output.c_str();
  }
  if (!filters[0]) {
    output.clear();
    return nullptr;
  }
  std::u16string text;
  for (const Filter& f : ParseFilters(filters)) {
    text += f.description;
    text += u'\0';
    for (size_t i = 0; i < f.patterns.size(); ++i) text += (i ? u";" : u"") + f.patterns[i];
    text += u'\0';
  }
  // Converted by size, as the text holds a NUL after each part and a length taken from the first
  // NUL would end it at the first description.
  output = platform::WideToAnsi(text.c_str(), text.size());
  output.push_back('\0');
  return output.c_str();
}

}  // namespace MSystem
