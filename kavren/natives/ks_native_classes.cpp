/*
 * Binds script class names to the C++ class objects behind them and hands the machine the
 * functions that register them. InstallNativeClasses stores one hook per registering step and
 * creates no class itself. When a machine runs a step, that step's hook walks the shared constant
 * table, makes a new class object for each matching row, marks it if its natives must run one at a
 * time, and registers it. Table order therefore decides registration order within a step, which
 * matters to classes that find their base or interface by name. RenderDevice has no row and comes
 * through a separate provider.
 */
#include "kavren/natives/ks_native_classes.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "kavren/natives/image/ks_affine_class.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/image/ks_image_composition_class.h"
#include "kavren/natives/image/ks_paint_context_class.h"
#include "kavren/natives/io/ks_cipher_streams.h"
#include "kavren/natives/io/ks_digest_classes.h"
#include "kavren/natives/io/ks_file.h"
#include "kavren/natives/io/ks_http_input_stream.h"
#include "kavren/natives/io/ks_qiv_file_archiver.h"
#include "kavren/natives/io/ks_random_access_file.h"
#include "kavren/natives/io/ks_streams.h"
#include "kavren/natives/io/ks_thread_classes.h"
#include "kavren/natives/media/ks_audio_player_class.h"
#include "kavren/natives/media/ks_dialog_class.h"
#include "kavren/natives/media/ks_media_stream_classes.h"
#include "kavren/natives/media/ks_sound_player_class.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "kavren/natives/render3d/ks_material_classes.h"
#include "kavren/natives/render3d/ks_model_buffer_class.h"
#include "kavren/natives/render3d/ks_model_pose_classes.h"
#include "kavren/natives/render3d/ks_render_buffer_class.h"
#include "kavren/natives/render3d/ks_render_context_class.h"
#include "kavren/natives/render3d/ks_render_device_classes.h"
#include "kavren/natives/render3d/ks_vertex_buffer_class.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "kavren/natives/sprite/ks_button_sprite_class.h"
#include "kavren/natives/sprite/ks_lettering_classes.h"
#include "kavren/natives/sprite/ks_message_sprite_class.h"
#include "kavren/natives/sprite/ks_movie_sprite_class.h"
#include "kavren/natives/sprite/ks_rectangle_sprite_class.h"
#include "kavren/natives/sprite/ks_renderable_sprite_class.h"
#include "kavren/natives/sprite/ks_skin_classes.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "kavren/natives/sprite/ks_text_sprite_class.h"
#include "kavren/natives/sprite/ks_virtual_input_class.h"
#include "kavren/natives/sprite/ks_window_sprite_class.h"
#include "system/s_critical_section.h"

namespace Kavren {

namespace {

// Gives class types with different constructors one function signature, so that a table row can
// hold a plain pointer to the maker. Each call makes a new object, so every machine gets class
// objects of its own.
template <class T>
KSClass* Make(KSClass* classClass, const char16_t* name, uint32_t attributes) {
  // The choice is made at compile time, and the branch not taken is never instantiated; an
  // ordinary if would fail to compile for a type that lacks one of the two constructors. A type
  // without the three-argument form drops the row's attribute word silently, so a non-zero value
  // has an effect only where T accepts it, as the 2 of the RSA96 rows is meant to reach its class.
  if constexpr (std::is_constructible_v<T, KSClass*, const char16_t*, uint32_t>)
    return new T(classClass, name, attributes);
  else
    return new T(classClass, name);
}

// Registration order within each step follows the machine's class table.
const KSNativeClassRow kRows[] = {
    {kRegistrarWindow, u"Window", Make<KSWindowClass>, 0},
    {kRegistrarSystem, u"File", Make<KSFileClass>, 0},
    {kRegistrarSystem, u"InputStream", Make<KSInputStreamClass>, 0},
    {kRegistrarSystem, u"OutputStream", Make<KSOutputStreamClass>, 0},
    {kRegistrarSystem, u"RandomAccessFile", Make<KSRandomAccessFileClass>, 0},
    {kRegistrarSystem, u"Runnable", Make<KSRunnableClass>, 0},
    {kRegistrarSystem, u"Thread", Make<KSThreadClass>, 0},
    {kRegistrarDigests, u"CRC32Context", Make<KSCRC32ContextClass>, 0},
    {kRegistrarDigests, u"MD5DigestContext", Make<KSMD5DigestContextClass>, 0},
    {kRegistrarDigests, u"Randomizer", Make<KSRandomizerClass>, 0},
    {kRegistrarFileExtras, u"SmartBufferFile", Make<KSSmartBufferFileClass>, 0},
    {kRegistrarFileExtras, u"QivFileArchiver", Make<KSQivFileArchiverClass>, 0},
    {kRegistrarFileExtras, u"HttpInputStream", Make<KSHttpInputStreamClass>, 0},
    {kRegistrarFileExtras, u"Dialog", Make<KSDialogClass>, 0},
    {kRegistrarCipherStreams, u"Encrypt32OutputStream", Make<KSEncrypt32OutputStreamClass>, 0},
    {kRegistrarCipherStreams, u"Decrypt32InputStream", Make<KSDecrypt32InputStreamClass>, 0},
    {kRegistrarCipherStreams, u"EncryptRSA96OutputStream", Make<KSEncryptRSA96OutputStreamClass>, 2},
    {kRegistrarCipherStreams, u"DecryptRSA96InputStream", Make<KSDecryptRSA96InputStreamClass>, 2},
    {kRegistrarGraphics, u"Point", Make<KSPointClass>, 0},
    {kRegistrarGraphics, u"Size", Make<KSSizeClass>, 0},
    {kRegistrarGraphics, u"Rect", Make<KSRectClass>, 0},
    {kRegistrarGraphics, u"RGBColor", Make<KSRGBColorClass>, 0},
    {kRegistrarGraphics, u"Vector2D", Make<KSVector2DClass>, 0},
    {kRegistrarGraphics, u"Affine", Make<KSAffineClass>, 0},
    {kRegistrarGraphics, u"FontStyle", Make<KSFontStyleClass>, 0},
    {kRegistrarGraphics, u"LetteringContext", Make<KSLetteringContextClass>, 0},
    {kRegistrarGraphics, u"LetteringDecoration", Make<KSLetteringDecorationClass>, 0},
    {kRegistrarGraphics, u"Image", Make<KSImageClass>, 0},
    {kRegistrarGraphics, u"PaintContext", Make<KSPaintContextClass>, 0},
    {kRegistrarSprites, u"Sprite", Make<KSSpriteClass>, 0},
    {kRegistrarSprites, u"SpriteTimer", Make<KSSpriteTimerClass>, 0},
    {kRegistrarSprites, u"SpriteMouseListener", Make<KSSpriteMouseListenerClass>, 0},
    {kRegistrarSprites, u"SpriteKeyListener", Make<KSSpriteKeyListenerClass>, 0},
    {kRegistrarSprites, u"SpriteAction", Make<KSSpriteActionClass>, 0},
    {kRegistrarMedia, u"SoundPlayer", Make<KSSoundPlayerClass>, 0},
    {kRegistrarMedia, u"AudioPlayer", Make<KSAudioPlayerClass>, 0},
    {kRegistrarMedia, u"MediaOptionalInfo", Make<KSMediaOptionalInfoClass>, 0},
    {kRegistrarMedia, u"AudioInputStream", Make<KSAudioInputStreamClass>, 0},
    {kRegistrarMedia, u"AudioOutputStream", Make<KSAudioOutputStreamClass>, 0},
    {kRegistrarMedia, u"VideoInputStream", Make<KSVideoInputStreamClass>, 0},
    {kRegistrarMedia, u"VideoOutputStream", Make<KSVideoOutputStreamClass>, 0},
    // Vector3D first: Vector3D4 derives from it by name.
    {kRegistrar3D, u"Vector3D", Make<KSVector3DClass>, 0},
    {kRegistrar3D, u"Vector3D4", Make<KSVector3D4Class>, 0},
    {kRegistrar3D, u"Color3D", Make<KSColor3DClass>, 0},
    {kRegistrar3D, u"Quaternion", Make<KSQuaternionClass>, 0},
    {kRegistrar3D, u"Matrix3D", Make<KSMatrix3DClass>, 0},
    {kRegistrar3D, u"Matrix4D", Make<KSMatrix4DClass>, 0},
    {kRegistrar3D, u"TextureLibrary", Make<KSTextureLibraryClass>, 0},
    {kRegistrar3D, u"SurfaceAttribute", Make<KSSurfaceAttributeClass>, 0},
    {kRegistrar3D, u"Material", Make<KSMaterialClass>, 0},
    {kRegistrar3D, u"MaterialLibrary", Make<KSMaterialLibraryClass>, 0},
    {kRegistrar3D, u"ModelPose", Make<KSModelPoseClass>, 0},
    {kRegistrar3D, u"ModelPoseLibrary", Make<KSModelPoseLibraryClass>, 0},
    {kRegistrar3D, u"CustomShader", Make<KSCustomShaderClass>, 0},
    {kRegistrar3D, u"RenderBuffer", Make<KSRenderBufferClass>, 0},
    // VertexVariantBuffer first: VertexBuffer takes it as its interface.
    {kRegistrar3D, u"VertexVariantBuffer", Make<KSVertexVariantBufferClass>, 0},
    {kRegistrar3D, u"VertexBuffer", Make<KSVertexBufferClass>, 0},
    {kRegistrar3D, u"ModelBuffer", Make<KSModelBufferClass>, 0},
    {kRegistrar3D, u"RenderContext", Make<KSRenderContextClass>, 0},
    {kRegistrar3D, u"RenderableSprite", Make<KSRenderableSpriteClass>, 0},
    {kRegistrarSpriteParts, u"ImageComposition", Make<KSImageCompositionClass>, 0},
    {kRegistrarSpriteParts, u"WindowSprite", Make<KSWindowSpriteClass>, 0},
    {kRegistrarSpriteParts, u"RectangleSprite", Make<KSRectangleSpriteClass>, 0},
    {kRegistrarSpriteParts, u"TextSprite", Make<KSTextSpriteClass>, 0},
    {kRegistrarSpriteParts, u"ButtonSprite", Make<KSButtonSpriteClass>, 0},
    {kRegistrarSpriteParts, u"VirtualInput", Make<KSVirtualInputClass>, 0},
    {kRegistrarForms, u"SkinManager", Make<KSSkinManagerClass>, 0},
    {kRegistrarForms, u"BasicFormParser", Make<KSBasicFormParserClass>, 0},
    {kRegistrarForms, u"MessageSprite", Make<KSMessageSpriteClass>, 0},
    {kRegistrarForms, u"MovieSprite", Make<KSMovieSpriteClass>, 0},
    // Base classes first: each derived scene class takes its base by name.
    {kRegistrarScenes, u"Scene", Make<KSSceneClass>, 0},
    {kRegistrarScenes, u"SceneManager", Make<KSSceneManagerClass>, 0},
    {kRegistrarScenes, u"SceneComposer", Make<KSSceneComposerClass>, 0},
    {kRegistrarScenes, u"SceneParameter", Make<KSSceneParameterClass>, 0},
    {kRegistrarScenes, u"SceneSequencer", Make<KSSceneSequencerClass>, 0},
    {kRegistrarScenes, u"SceneProperty", Make<KSScenePropertyClass>, 0},
    {kRegistrarScenes, u"SceneController", Make<KSSceneControllerClass>, 0},
    {kRegistrarScenes, u"SceneItem", Make<KSSceneItemClass>, 0},
    {kRegistrarScenes, u"SceneComposition", Make<KSSceneCompositionClass>, 0},
};

// The wrapper classes whose engine objects take no lock of their own: a
// script object of one of them shared by script threads has its natives
// run one at a time (KSNativeCallHold). The others lock themselves (the
// sprite family and windows under the sprite lock, streams under their
// file's lock, scenes under the global mutex, skins under the skin lock) or
// wait for other threads in their calls (Thread, Dialog, RenderDevice):
// their receivers are only held.
constexpr const char16_t* kSerialisedClasses[] = {
    u"CRC32Context",     u"MD5DigestContext", u"Randomizer",      u"QivFileArchiver", u"Image",
    u"PaintContext",     u"AudioPlayer",      u"TextureLibrary",  u"Material",        u"MaterialLibrary",
    u"ModelPose",        u"ModelPoseLibrary", u"CustomShader",    u"RenderBuffer",    u"VertexVariantBuffer",
    u"VertexBuffer",     u"ModelBuffer",      u"RenderContext",   u"ImageComposition",
};

// Answers from the script name alone, so an entry in the list must match its table row exactly,
// including case. Renaming a row without its entry gives no error: the class just stops being
// serialised.
bool HasSerialisedCalls(const char16_t* name) {
  // The view compares the characters; comparing the two pointers would test addresses, and equal
  // literals need not share one. Whole names are compared, so "Image" does not cover
  // "ImageComposition", which has its own entry.
  for (const char16_t* serialised : kSerialisedClasses)
    if (std::u16string_view(serialised) == name) return true;
  // An unlisted name such as "Sprite" or "Thread" ends here, and its class keeps the default call
  // handling.
  return false;
}

// The step is a template argument because the hook receives only the machine and the class of
// classes; each instantiation is a separate function with its step built in.
template <KSRegistrarStep Step>
void RegisterStep(KSVirtualMachine* machine, KSClass* classClass) {
  // Every step scans the whole table, so the rows of a step need not be adjacent, only in the
  // right order among themselves. For kRegistrarDigests this registers CRC32Context,
  // MD5DigestContext and Randomizer in that order, all three serialised.
  for (const KSNativeClassRow& row : kRows) {
    if (row.step != Step) continue;
    KSClass* cls = row.make(classClass, row.name, row.attributes);
    // A maker that yields null costs the machine that one class; the remaining rows of the step
    // are still registered.
    if (!cls) continue;
    // Set before registration, so the class is already marked when the machine receives it.
    if (HasSerialisedCalls(row.name)) cls->SetSerialisedNativeCalls(true);
    machine->RegisterClass(cls, 0);
  }
}

// Expands to one SetClassRegistrar call per index, from 0 up to the count minus one. Step values
// must therefore run without gaps from 0: a row whose step lies outside that range would never be
// registered. A step without rows still gets a hook, which registers nothing.
template <size_t... Steps>
void InstallHooks(std::index_sequence<Steps...>) {
  (SetClassRegistrar(KSRegistrarStep(Steps), RegisterStep<KSRegistrarStep(Steps)>), ...);
}

}  // namespace

// The rows are static constant data: the pointer stays valid for the life of the program and the
// caller frees nothing.
const KSNativeClassRow* GetNativeClassRows(size_t& count) {
  // The count follows the table when rows are added. This division works only while kRows is
  // visible as an array; on a pointer it would give a wrong number.
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

void InstallNativeClasses() {
  // The hooks are shared by the whole process, so the lock is held until return and two threads
  // installing at once take turns.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The same hooks each time: installing twice changes nothing.
  InstallHooks(std::make_index_sequence<kRegistrarStepCount>());
  // RenderDevice never passes through RegisterStep, so adding its name to kSerialisedClasses would
  // have no effect.
  SetRenderDeviceProvider(MakeRenderDeviceClass);
  // Done here as well as at the first view, so that release hooks hear of wrappers letting go even
  // when no view has been made yet.
  KSEngineMemoryViews::Install();
  // From now on a wrapper answers its attached stream listener.
  KSNativeObject::SetAttachedListenerClass(SoundPlayerListenerRecord());
}

}  // namespace Kavren
