// The help texts attached to the built-in classes when a machine starts.
// Every line begins with an ideographic space; lines are joined by a line
// feed. A row whose class is not registered is skipped.
#include "kavren/ks_class_registration.h"

namespace Kavren {

namespace {

// Pairs the name of each built-in class with the Japanese help text shown for it, as constant data
// handed out by GetClassDescriptions. The row of two nulls marks the end, so new rows must go
// before it; a row placed after it would not be reached by a reader that stops there. The name is
// the key and must match the registered class name exactly, or the row has no effect. Adjacent
// literals join without a break, so only a written \n starts a new help line: the Randomizer row
// has four literals but two line feeds, which makes three lines.
const KSClassDescription kDescriptions[] = {
    {u"Object", u"　すべてのクラスの基底クラスです。"},
    {u"Integer", u"　Integer クラスは64ビット整数オブジェクトを実装します。"},
    {u"Number", u"　Number クラスは64ビット浮動小数点数オブジェクトを実装します。"},
    {u"String", u"　String クラスは文字列オブジェクトを実装します。\n　文字列は UTF-16 で保持され、内容を変更することは出来ません。"},
    {u"Array", u"　Array クラスは配列オブジェクトを実装します。\n　要素は添え字で参照し、長さは自由に変更出来ます。"},
    {u"HashMap", u"　HashMap クラスは名前をキーとする連想配列を実装します。"},
    {u"ArrayBuffer", u"　ArrayBuffer クラスはバイト列のメモリブロックを実装します。\n　型付きポインタを通して内容を読み書き出来ます。"},
    {u"Uint8Pointer", u"　Uint8Pointer はメモリブロック上の符号なし8ビット整数を指すポインタです。\n　他の型付きポインタも同様に使用出来ます。"},
    {u"Structure", u"　Structure は固定長のメモリ配置を持つ構造体の基底クラスです。"},
    {u"Exception", u"　Exception は標準的な例外の基底クラスです。\n　構築関数に渡した文字列は、(String）キャストか、toString 関数で取り出すことが出来ます。"},
    {u"Runnable", u"　Runnable は run 関数のためのインターフェースです。"},
    {u"Thread", u"　Thread はスレッドを提供します。"},
    {u"System", u"　System はシステムの時刻や環境、ガーベジコレクションなどの機能を提供します。"},
    {u"Console", u"　Console はコンソールへの文字列の入出力を提供します。"},
    {u"Date", u"　Date は日付と時刻を表現します。"},
    {u"Math", u"　Math は数学関数と定数を提供します。"},
    {u"File", u"　File はファイルやディレクトリの操作を提供します。"},
    {u"InputStream", u"　InputStream はバイト列を読み込むストリームの基底クラスです。"},
    {u"OutputStream", u"　OutputStream はバイト列を書き出すストリームの基底クラスです。"},
    {u"RandomAccessFile", u"　RandomAccessFile は任意の位置を読み書き出来るファイルです。"},
    {u"SmartBufferFile", u"　SmartBufferFile はバッファを持つ高速なファイルアクセスを提供します。"},
    {u"HttpInputStream", u"　HttpInputStream は HTTP で取得したデータを読み込むストリームです。"},
    {u"QivFileArchiver", u"　QivFileArchiver はアーカイブファイルの作成と読み込みを提供します。"},
    {u"StringParser", u"　StringParser は文字列を字句に分解する解析器です。"},
    {u"UsageMatcher", u"　UsageMatcher はコマンドライン引数を書式と照合します。"},
    {u"CRC32Context", u"　CRC32Context は CRC32 を計算するクラスです。"},
    {u"MD5DigestContext", u"　MD5DigestContext は MD5 ダイジェストを計算するクラスです。"},
    {u"Randomizer",
     u"　Randomizer は擬似乱数を発生するクラスです。\n"
     u"　quickInt、quickFloat 関数は、initSeed で設定された同一の初期値に対し、同じ数列を出力します。randomize "
     u"関数は同じ数列を出力するとは限りません。\n"
     u"　Randomizer は initSeed 関数を呼び出さない場合、ランダムな初期値で初期化されています。"},
    {u"Window", u"　Window はウィンドウを表現します。"},
    {u"Dialog", u"　Dialog はダイアログウィンドウを表現します。"},
    {u"NativeObject", u"　NativeObject はネイティブオブジェクトの基底クラスです。"},
    {u"Point", u"　Point は2次元座標の点を表現する構造体です。"},
    {u"Size", u"　Size は幅と高さを表現する構造体です。"},
    {u"Rect", u"　Rect は矩形を表現する構造体です。"},
    {u"RGBColor", u"　RGBColor は赤・緑・青と不透明度で色を表現する構造体です。"},
    {u"Color3D", u"　Color3D は浮動小数点数で色を表現する構造体です。"},
    {u"Vector2D", u"　Vector2D は2次元ベクトルを表現する構造体です。"},
    {u"Vector3D", u"　Vector3D は3次元ベクトルを表現する構造体です。"},
    {u"Vector3D4", u"　Vector3D4 は同次座標の4要素ベクトルを表現する構造体です。"},
    {u"Quaternion", u"　Quaternion は回転を表す四元数を表現する構造体です。"},
    {u"Affine", u"　Affine は2次元のアフィン変換行列を表現する構造体です。"},
    {u"Matrix3D", u"　Matrix3D は3×3行列を表現する構造体です。"},
    {u"Matrix4D", u"　Matrix4D は4×4行列を表現する構造体です。"},
    {u"FontStyle", u"　FontStyle はフォントの書体と大きさを表現します。"},
    {u"LetteringContext", u"　LetteringContext は文字列を画像に描画します。"},
    {u"LetteringDecoration", u"　LetteringDecoration は文字描画の縁取りや影などの装飾を表現します。"},
    {u"Image", u"　Image は画像を表現します。\n　画像ファイルの読み込みと保存、ピクセルの操作が出来ます。"},
    {u"ImageComposition", u"　ImageComposition は複数の画像を重ね合わせて合成します。"},
    {u"PaintContext", u"　PaintContext は画像への描画を行います。"},
    {u"SoundPlayer", u"　SoundPlayer は効果音を再生します。"},
    {u"AudioPlayer", u"　AudioPlayer は音声ストリームを再生します。"},
    {u"MediaOptionalInfo", u"　MediaOptionalInfo はメディアの付加情報を表現します。"},
    {u"AudioInputStream", u"　AudioInputStream は音声データを読み込むストリームです。"},
    {u"AudioOutputStream", u"　AudioOutputStream は音声データを書き出すストリームです。"},
    {u"VideoInputStream", u"　VideoInputStream は動画データを読み込むストリームです。"},
    {u"VideoOutputStream", u"　VideoOutputStream は動画データを書き出すストリームです。"},
    {u"SkinManager", u"　SkinManager は画面部品の外観を管理します。"},
    {u"BasicFormParser", u"　BasicFormParser はフォーム定義を解析して画面部品を構築します。"},
    {u"Sprite", u"　Sprite は画面に表示される部品の基底クラスです。\n　子スプライトを持つことが出来ます。"},
    {u"SpriteAction", u"　SpriteAction はスプライトの動作を表現します。"},
    {u"SpriteKeyListener", u"　SpriteKeyListener はキー入力を受け取るインターフェースです。"},
    {u"SpriteMouseListener", u"　SpriteMouseListener はマウス入力を受け取るインターフェースです。"},
    {u"SpriteTimer", u"　SpriteTimer はスプライトに一定間隔で通知を送ります。"},
    {u"WindowSprite", u"　WindowSprite はウィンドウ状のスプライトです。"},
    {u"VirtualInput", u"　VirtualInput はキーボードやゲームパッドの入力を仮想化します。"},
    {u"RectangleSprite", u"　RectangleSprite は矩形を描画するスプライトです。"},
    {u"TextSprite", u"　TextSprite は文字列を表示するスプライトです。"},
    {u"ButtonSprite", u"　ButtonSprite はボタンとして働くスプライトです。"},
    {u"MessageSprite", u"　MessageSprite はメッセージを順に表示するスプライトです。"},
    {u"MovieSprite", u"　MovieSprite は動画を表示するスプライトです。"},
    {u"RenderableSprite", u"　RenderableSprite は3次元描画を行うスプライトです。"},
    {u"TextureLibrary", u"　TextureLibrary はテクスチャ画像を管理します。"},
    {u"SurfaceAttribute", u"　SurfaceAttribute は面の材質属性を表現する構造体です。"},
    {u"Material", u"　Material は3次元モデルの材質を表現します。"},
    {u"MaterialLibrary", u"　MaterialLibrary は材質を管理します。"},
    {u"RenderBuffer", u"　RenderBuffer は描画命令を蓄えるバッファです。"},
    {u"VertexVariantBuffer", u"　VertexVariantBuffer は可変形式の頂点バッファです。"},
    {u"VertexBuffer", u"　VertexBuffer は頂点データを保持します。"},
    {u"ModelBuffer", u"　ModelBuffer は3次元モデルのデータを保持します。"},
    {u"CustomShader", u"　CustomShader は独自のシェーダを表現します。"},
    {u"RenderDevice", u"　RenderDevice は描画デバイスを表現します。"},
    {u"RenderContext", u"　RenderContext は3次元描画を行います。"},
    {nullptr, nullptr},
};

}  // namespace

// The table is local to this file, and this pointer to its first row is the way to reach it. No
// count comes with it: a caller reads from the Object row onwards and stops at the row whose name
// is null, just after RenderContext. The rows and their texts are static constants, so the pointer
// stays valid while the program runs, may be read from several threads at once and must not be
// freed. Each call returns the same address.
const KSClassDescription* GetClassDescriptions() { return kDescriptions; }

}  // namespace Kavren
