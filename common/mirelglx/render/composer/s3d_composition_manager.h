// MirelGL::S3DCompositionManager: the factory and shared context of the
// composers of an application: keyword registries, the cache of imported
// composers, the scene scripts' machines, the plug-ins and the scene
// context.
//
// Registries: keyword (exact) -> owned creator; registering a keyword again
// replaces (and deletes) its creator in place. A creator replaced or dropped
// while a creation runs (from a creator's own Create) is deleted when the
// creation ends. A creation runs with the
// calling thread's current manager set to this one, restored afterwards
// even when the creator throws, and keeps only an object of the expected
// class (anything else is deleted).
//
// Cache: one composer per key (the file-name part, ASCII lower-cased). A
// key is entered as "loading" (a null composer) before its document loads
// and refused while it is: a document importing itself, directly or
// through others, gets an empty import and a message instead of loading
// without end; nested imports stop at SceneLimits::kMaxImportDepth.
//
// Plug-ins are a class of the scene item layer: the manager reaches them
// through the hooks that layer sets at its start-up. Without them the list
// is empty and AddPluginDescriptor fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_virtual_machine.h"
#include "system/mcl_randomizer.h"
#include "system/s_file_interface.h"
#include "system/s_str_sort_object_array.h"

namespace Kavren {
class KSContext;
}
namespace MSystem {
class SStringParser;
}
namespace Vantor {
class LCompiler;
class LStringParser;
class LValue;
class LVirtualMachine;
}

namespace MirelGL {

class S3DSceneComposerDynamicPlugin;
class S3DSceneScriptHost;

class S3DCompositionManager : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DCompositionManager, MSystem::SObject)
 public:
  using ItemCreator = S3DSceneComposer::ItemCreator;
  using Registration = S3DSceneComposer::ZSLItemCreator::Registration;

  // What the plug-in class's layer supplies: making and releasing the
  // manager's own plug-in, adding a descriptor to it (0 done), and a
  // plug-in's start (its handle; null: not started), event and end calls.
  struct PluginHooks {
    S3DSceneComposerDynamicPlugin* (*make)(S3DCompositionManager* manager);
    void (*release)(S3DSceneComposerDynamicPlugin* plugin);
    int32_t (*addDescriptor)(S3DSceneComposerDynamicPlugin* plugin, const void* descriptor);
    void* (*start)(S3DSceneComposerDynamicPlugin* plugin, const void* context);
    void (*event)(S3DSceneComposerDynamicPlugin* plugin, void* handle, int32_t code);
    void (*end)(S3DSceneComposerDynamicPlugin* plugin, void* handle);
  };
  // Set once at start-up (null: none); a manager keeps the hooks it made
  // its plug-in with.
  static void SetPluginHooks(const PluginHooks* hooks);

  // Registers the built-in classes that exist (the keyword table; items
  // "space", "light", "camera", "model" so far), then the keywords of the
  // libraries above (AddKeywordRegistrar).
  S3DCompositionManager();
  S3DCompositionManager(const S3DCompositionManager&) = delete;
  S3DCompositionManager& operator=(const S3DCompositionManager&) = delete;
  ~S3DCompositionManager() override;

  // ---- Virtual operations in their slot order. ----
  // The registries own the creators (a null creator or keyword is refused).
  virtual void RegisterItemCreator(const char16_t* keyword, ItemCreator* creator);
  virtual void RegisterControllerCreator(const char16_t* keyword, ItemCreator* creator);
  virtual void RegisterProcedureCreator(const char16_t* keyword, ItemCreator* creator);
  // The manager's plug-in made on first use through the hooks, then
  // descriptor added to it; the hooks' result, 1 without hooks.
  virtual int32_t AddPluginDescriptor(const void* descriptor);
  virtual void RegisterItemClass(const Registration& row);
  virtual void RegisterControllerClass(const Registration& row);
  virtual void RegisterProcedureClass(const Registration& row);
  // A new composer of this manager, not cached (the caller owns it).
  virtual S3DSceneComposer* CreateComposer();
  virtual S3DSceneComposer::ItemSerializer* CreateItem(const char16_t* keyword);
  virtual S3DSceneComposer::Controller* CreateController(const char16_t* keyword);
  virtual S3DSceneComposer::ResourceProcedure* CreateResourceProcedure(const char16_t* keyword);

  // The manager whose cache is searched after this one's (not owned). A
  // parent that closes first leaves its children without one, so none
  // reads it after it is gone.
  void SetParentManager(S3DCompositionManager* parent);
  S3DCompositionManager* GetParentManager() const { return m_pParent; }

  // The cache key of a path: its file-name part (after the last '\\' or
  // '/'), ASCII letters lower-cased.
  static MSystem::SString CacheKeyOf(const char16_t* path);
  // This manager's cached composer of path's key, or null.
  S3DSceneComposer* FindCachedComposer(const char16_t* path) const;
  // Inserts composer under path's key (the cache takes the caller's unit
  // of use) and answers false; a key already present inserts nothing,
  // takes one unit off composer and answers true.
  bool AddCachedComposer(const char16_t* path, S3DSceneComposer* composer);
  uint32_t GetCachedComposerCount() const { return m_cache.GetLength(); }

  // The cached composer of the document at path, with one use more for the
  // caller; file, when given, is the document already opened (the caller
  // keeps it). A document not cached is loaded into a new composer and
  // cached. Null when it cannot be loaded, or when it is being loaded (an
  // import cycle, reported through the importer's OutputError).
  virtual S3DSceneComposer* LoadImportedComposer(const char16_t* path, MSystem::SFileInterface* file);
  // Whether path's key is entered and its document still loading.
  bool IsLoadingComposer(const char16_t* path) const;
  // Documents being loaded through this manager's cache and its parents'.
  int GetLoadingDepth() const;
  // Gives one use back to the cache of this manager or an ancestor holding
  // composer (deleted when its count falls to 0); 0 when one did, else 1.
  virtual int32_t ReleaseImportedComposer(S3DSceneComposer* composer);

  ItemCreator* FindItemCreator(const char16_t* keyword) const { return Find(m_items, keyword); }
  ItemCreator* FindControllerCreator(const char16_t* keyword) const { return Find(m_controllers, keyword); }
  ItemCreator* FindProcedureCreator(const char16_t* keyword) const { return Find(m_procedures, keyword); }
  uint32_t GetItemKeywordCount() const { return m_items.GetLength(); }
  uint32_t GetControllerKeywordCount() const { return m_controllers.GetLength(); }
  uint32_t GetProcedureKeywordCount() const { return m_procedures.GetLength(); }
  // The built-in keyword table in registration order; a row without a
  // class is one whose subsystem has not registered it yet.
  enum class KeywordKind { item, controller, procedure };
  static const Registration* GetBuiltInRows(KeywordKind kind, uint32_t* count);
  // The libraries above the composer register their keywords through one
  // node each, linked before main by a static registrar and never changed
  // afterwards (so managers of any thread read the list without a lock);
  // every new manager runs them, in link order, after its built-in rows.
  struct KeywordRegistrar {
    void (*registerKeywords)(S3DCompositionManager& manager);
    KeywordRegistrar* next;
  };
  static void AddKeywordRegistrar(KeywordRegistrar& registrar);

  // ---- Plug-ins (not owned but the manager's own, AddPluginDescriptor's). ----
  void AddPlugin(S3DSceneComposerDynamicPlugin* plugin);
  uint32_t GetPluginCount() const { return m_plugins.GetLength(); }
  S3DSceneComposerDynamicPlugin* GetPlugin(uint32_t index) const;
  // Each started plug-in's event call with its handle.
  void NotifyPlugins(int32_t event);

  // ---- Scene scripts' machines. ----
  Kavren::KSVirtualMachine& GetKavrenMachine() { return m_kavren; }
  // Made on first use on the Kavren machine.
  Kavren::KSContext* GetKavrenContext();
  // The Vantor machine, or null when there is none, it was released, or
  // the machine it started from was (see InitializeScripts).
  std::shared_ptr<Vantor::LVirtualMachine> GetVantorMachine() const;
  void SetVantorMachine(std::shared_ptr<Vantor::LVirtualMachine> machine) { m_vantor = std::move(machine); }
  MirelCL::MCLRandomizer& GetRandomizer() { return m_random; }

  // ---- Scene scripts (s3d_composer_scene_scripts.cpp). ----
  class ScriptExpression;
  // Makes the compiler of scene scripts on machine over parser for
  // composer (the caller deletes it). The scene bindings' layer sets the
  // factory at its start-up; null puts the plain compiler back.
  using SceneCompilerFactory = Vantor::LCompiler* (*)(Vantor::LVirtualMachine* machine, Vantor::LStringParser* parser,
                                                       S3DSceneComposer* composer);
  static void SetSceneCompilerFactory(SceneCompilerFactory factory);
  static Vantor::LCompiler* NewSceneCompiler(Vantor::LVirtualMachine* machine, Vantor::LStringParser* parser,
                                             S3DSceneComposer* composer);
  // Sets the machines up: a Vantor machine when there is none (from
  // parentVantor's classes, else standard, "quillon4.vtnx" compiled), the
  // engine's file opening, the include folders of "VANTOR_INCLUDE_PATH",
  // the native binding records; the Kavren machine from parentKavren or
  // standalone, host (when given) bound with its back pointer here, the
  // flag byte, and a new Kavren context. True when there is a Kavren
  // context afterwards. With keepParent the manager counts parentVantor
  // as long as its own machine; without, parentVantor may go first (a
  // script's machine, which a manager it made must not keep alive): once
  // it is released the manager finds no Vantor machine.
  bool InitializeScripts(Kavren::KSVirtualMachine* parentKavren, S3DSceneScriptHost* host, uint8_t flag,
                         Vantor::LVirtualMachine* parentVantor, bool keepParent = true);
  // Records the parent and sets the machines up from the parent's.
  void AttachParent(S3DCompositionManager* parent, uint8_t flag);
  // The longest one Vantor expression of this manager runs, in
  // milliseconds, before it is aborted as raising (a text that never ends
  // must not hang the scene); negative: no limit. Taken by expressions
  // compiled or evaluated after it is set.
  static constexpr int64_t kDefaultScriptTimeLimitMs = 5000;
  void SetScriptTimeLimit(int64_t milliseconds) { m_scriptTimeLimitMs = milliseconds; }
  int64_t GetScriptTimeLimit() const { return m_scriptTimeLimitMs; }
  // The host bound to the Kavren machine, or null.
  S3DSceneScriptHost* GetScriptHost() const;
  // Unbinds the host; its back pointer is cleared while it names this
  // manager (Close does it, so no host names a closed manager).
  void ReleaseScriptHost();
  // A new task of the Vantor machine for the holder and text compiled into
  // its evaluator: true; false without a machine, or with the evaluator's
  // message reported to errors (when given).
  bool CompileExpression(ScriptExpression& holder, const char16_t* text, MSystem::SParserErrorInterface* errors);
  // The Kavren form: the holder's context on the Kavren machine and text
  // compiled into it; true on success (errors as the holder reports them),
  // false while the Kavren machine is not started.
  bool CompileKavrenExpression(ScriptExpression& holder, const char16_t* text,
                               MSystem::SParserErrorInterface* errors);
  // text compiled in a temporary evaluator and evaluated in a new task:
  // its value; on failure the message goes to errors and the value is
  // null; without a machine a null object value.
  Vantor::LValue EvaluateExpression(const char16_t* text, MSystem::SParserErrorInterface* errors);
  // text evaluated as a Vantor expression in a temporary context of
  // kEvaluateStackWords words: true with its value; false (result the null
  // value) without a machine, or when the text does not compile, needs
  // more stack than the context has, or raises.
  static constexpr uint32_t kEvaluateStackWords = 256;
  bool EvaluateText(Vantor::LValue& result, const char16_t* text);
  // text as Kavren source in a new context on the Kavren machine: the
  // value with its own reference (no context: the temporary one is gone),
  // errors reported when given; nothing while the machine is not started.
  Kavren::ReleaseObjectRef EvaluateKavrenText(const char16_t* text, MSystem::SParserErrorInterface* errors);

  // The steps of the script asset loaders on this manager's machines.
  // Whether the Kavren machine holds a script of source's file name.
  bool IsKavrenScriptLoaded(const char16_t* source);
  // text compiled as a Kavren script named source, entered in the machine's
  // script table and its top level run (file, when it is an opener, is an
  // include source meanwhile); a pending exception goes to the composer's
  // ReportScriptError. Nothing without a started Kavren machine.
  void CompileKavrenScriptAsset(S3DSceneComposer& composer, MSystem::SStringParser& text,
                                MSystem::SFileInterface* file, const char16_t* source);
  // A "script_vantor" asset over the opened file (taken over), with this
  // manager current: the source found in the Vantor machine's loaded
  // sources (by full path, then file name), else loaded by full path and
  // compiled by the scene compiler bound to the composer; its source-file
  // object, or null after reporting the full path. Without a Vantor
  // machine, null with handled false (the caller reads the text itself).
  ZSLObject* LoadVantorScriptAsset(S3DSceneComposer& composer, MSystem::SFileInterface* file, const char16_t* source,
                                   const char16_t* fullPath, bool& handled);
  // The calling thread's current manager becomes manager; the previous
  // one is answered (restore it with another exchange).
  static S3DCompositionManager* ExchangeCurrentManager(S3DCompositionManager* manager);

  // Empties the cache (last entry first), resets the Kavren machine and
  // deletes its context, clears the parent, takes the own plug-in out of
  // the list, drops every creator that is not a class-record one (scripts'
  // registrations) and releases the Vantor machine.
  virtual void Close();

  // The scene context (128 bytes) of a started scene; plug-ins are told at
  // start (keeping the handle each returns) and end. Starting a started
  // scene ends it first; so do Close and the manager's end.
  static constexpr size_t kSceneContextSize = 128;
  void StartScene(const void* context);
  void EndScene();
  // Copies the context out when a scene is started; answers whether one is.
  bool GetSceneContext(void* out) const;

  // The manager whose creation runs on the calling thread, or null.
  static S3DCompositionManager* GetCurrentManager();

 private:
  using Registry = MSystem::SStrSortObjectArray<ItemCreator>;
  static ItemCreator* Find(const Registry& registry, const char16_t* keyword) {
    return keyword ? registry.Find(keyword) : nullptr;
  }
  void Register(Registry& registry, const char16_t* keyword, ItemCreator* creator);
  // The creator's object with this manager current; null when none.
  ZSLObject* CreateWith(ItemCreator* creator, bool rawClass);
  // Takes the creator at index out of the registry's ownership when a
  // creation runs (it may be the running one, replaced or dropped from its
  // own Create): it is deleted when the outermost creation ends. Otherwise
  // the registry keeps deleting it.
  void RetireWhileCreating(Registry& registry, uint32_t index);
  class CreationScope;

  // A creator of a script's registration (not a class-record one).
  static bool IsScriptCreator(ItemCreator* creator);
  void DropScriptCreators(Registry& registry);
  const PluginHooks* ActivePluginHooks() const;
  // The cache key entered as loading for a scope (erased unless filled).
  class LoadingMark;

  S3DCompositionManager* m_pParent = nullptr;
  std::vector<S3DCompositionManager*> m_children;  // managers whose parent this is
  // The expressions compiled on this manager's machines and still alive:
  // Close empties them while the machines still stand.
  std::mutex m_expressionsLock;
  std::vector<ScriptExpression*> m_expressions;
  void AdoptExpression(ScriptExpression& holder);
  void ForgetExpression(ScriptExpression& holder);
  void EmptyExpressions();
  int m_creations = 0;                   // creations running (nested on one thread)
  std::vector<ItemCreator*> m_retired;  // owned, deleted when the outermost creation ends
  std::shared_ptr<Vantor::LVirtualMachine> m_vantor;
  // The machine m_vantor started from, when counted: it shares that one's
  // classes, so it is kept as long as m_vantor (a parent manager may close
  // first).
  std::shared_ptr<Vantor::LVirtualMachine> m_parentVantor;
  // m_vantor when it still has its classes, else null.
  Vantor::LVirtualMachine* LiveVantor() const;
  int64_t m_scriptTimeLimitMs = kDefaultScriptTimeLimitMs;
  Kavren::KSVirtualMachine m_kavren;
  Kavren::KSContext* m_pKavrenContext = nullptr;
  MSystem::SStrSortObjectArray<S3DSceneComposer> m_cache;  // null values: loading
  MSystem::SArray<S3DSceneComposerDynamicPlugin*> m_plugins;
  MSystem::SArray<void*> m_pluginHandles;  // parallel to m_plugins while a scene is started
  S3DSceneComposerDynamicPlugin* m_pDynamicPlugin = nullptr;
  const PluginHooks* m_pPluginHooks = nullptr;  // the hooks that made the own plug-in
  MirelCL::MCLRandomizer m_random;
  int m_loadingDepth = 0;
  uint8_t m_sceneContext[kSceneContextSize] = {};
  bool m_sceneStarted = false;
  Registry m_items;
  Registry m_controllers;
  Registry m_procedures;
};

}  // namespace MirelGL
