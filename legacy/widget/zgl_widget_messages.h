// The old widgets' and forms' message texts (Shift-JIS), each written once.
#pragma once

namespace zgl_widget_messages {

// A complete sentence with its full stop, to be shown without joining anything to it.
inline constexpr const char kImageBufferFailed[] = "画像バッファの作成に失敗しました。";
inline constexpr const char kStaticTextNotCreated[] = "静テキストオブジェクトが作成されていません。";

}  // namespace zgl_widget_messages

namespace zgl_widget_messages {

// Skin loading.
inline constexpr const char kArchiveNotOpened[] = "QIV 書庫ファイルを開けませんでした";
// The skin loading texts carry no closing full stop, unlike kImageBufferFailed.
inline constexpr const char kSystemInfNotOpened[] = "system.inf を開けませんでした";
inline constexpr const char kSkinTagMissing[] = "<skin> タグが見つかりません";
inline constexpr const char kResourcesFailed[] = "リソースの読み込みに失敗しました";
inline constexpr const char kStylesFailed[] = "スタイルの読み込みに失敗しました";
// Resource reports: prefix + src + suffix.
inline constexpr const char kImageTag[] = "image タグ : ";
inline constexpr const char kSoundTag[] = "sound タグ : ";
inline constexpr const char kNotOpened[] = " を開けませんでした。";
// Reports a failed read, as distinct from kNotOpened, which reports a failed open.
inline constexpr const char kNotRead[] = " を読み込めませんでした。";
// Style reports.
inline constexpr const char kFrameImageMissing[] = "static_frame スタイル : image タグが見つかりません。";
inline constexpr const char kProgressFrameMissing[] = "progress_bar スタイル : frame タグが見つかりません。";
inline constexpr const char kProgressBarMissing[] = "progress_bar スタイル : bar タグが見つかりません。";
inline constexpr const char kScrollBarStyle[] = "scroll_bar スタイル : ";
// Follows a tag name, and its leading space separates the two.
inline constexpr const char kTagMissing[] = " タグが見つかりません。";
inline constexpr const char kThumbInvalid[] = " つまみ画像の指定が不正です。";
inline constexpr const char kEditFrameMissing[] = "edit_text スタイル : frame タグが見つかりません。";

}  // namespace zgl_widget_messages

namespace zgl_widget_messages {
// Differs from kImageBufferFailed in one word (生成 for 作成), so merging the two would change a
// displayed text.
inline constexpr const char kStateBufferFailed[] = "画像バッファの生成に失敗しました。";
}  // namespace zgl_widget_messages

namespace zgl_widget_messages {
inline constexpr const char kThumbMissing[] = "つまみ画像が指定されていません。";
}  // namespace zgl_widget_messages

namespace zgl_widget_messages {
// Form building: prefix + id + suffix.
inline constexpr const char kImageResourceMissing[] = "画像リソースが見つかりません。";
// Opens with a space because an id precedes it; kImageResourceMissing has no such space.
inline constexpr const char kRectOutsideImage[] = " 矩形が画像サイズを超えています。";
inline constexpr const char kStyleMissing[] = " スタイルが見つかりません。";
inline constexpr const char kPageMissing[] = " ページ識別子が見つかりません。";
inline constexpr const char kObjectPrefix[] = "object : ";
// Already contains the prefix, and spells out the limit of sixteen in full-width digits, so the
// text must change if that limit does.
inline constexpr const char kNestedTooDeep[] = "object : ネスト回数が１６回を超えました。";
}  // namespace zgl_widget_messages
