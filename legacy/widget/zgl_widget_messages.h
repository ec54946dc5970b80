// The old widgets' and forms' message texts (Shift-JIS), each written once.
#pragma once

namespace zgl_widget_messages {

inline constexpr const char kImageBufferFailed[] = "画像バッファの作成に失敗しました。";
inline constexpr const char kStaticTextNotCreated[] = "静テキストオブジェクトが作成されていません。";

}  // namespace zgl_widget_messages
