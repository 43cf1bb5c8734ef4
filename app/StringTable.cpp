/*
 * Looks up the program's user-visible texts by number. A lookup goes first to the installed
 * source, if there is one, and that source's answer is final. Otherwise the Japanese text comes
 * from the built-in table and is exchanged for a catalog translation when one matches. The table
 * never changes once built, so only the replaceable source is shared state that needs the mutex.
 */
#include "app/StringTable.h"

#include "platform/Language.h"
#include "platform/Text.h"

#include <map>
#include <mutex>

namespace {

const std::map<int, std::u16string>& builtinTable()
{
    // Built on the first call, and C++ makes that safe when several threads arrive together.
    // Placeholders are filled from left to right, so their order matters: in 1025 the first "%s"
    // takes the package's version and the second the unit's. An id entered twice would keep just
    // one of its texts, without an error.
    static const std::map<int, std::u16string> table{
        {500, u"ファームウェアアップデート"},
        {501, u"VLX730NAを１台だけUSB接続し、ACアダプタを接続してから[アップデート]ボタンを押して下さい。"},
        {503, u"接続中のVLX730NAは、HTTP(S)通信とFTP通信の両方が有効になっています。\n"
              u"FTP通信（現在値送信、記録データ送信）のみご利用の場合は、「VLX730NA for Windows」の設定ユーティリティより"
              u"[HTTP(S)設定]-[通信間隔]の設定を「しない」に変更してご使用ください。"},
        {1000, u"VLX730NAが見つかりませんでした。\nVLX730NAをUSB接続して下さい。"},
        {1001, u"複数のVLX730NAが見つかりました。\nVLX730NAを１台だけUSB接続して下さい。"},
        {1002, u"制御ファイルが異常です。"},
        {1003, u"アップデート失敗(code=%d)"},
        {1004, u"アップデート成功"},
        {1005, u"ファームウェアが読み込めません。"},
        {1006, u"USBオープンエラー"},
        {1007, u"アップデート中"},
        {1009, u"再起動しています。"},
        {1010, u"アップデート失敗(code=%d)\nもう一度アップデートを行ってください。"},
        {1011, u"アップデート後のファームウェアのバージョンが確認できませんでした。"},
        {1012, u"ファームウェアのバージョン確認をもう一度行いますか？"},
        {1013, u"接続中のVLX730NAは、別のアップデートで使用中です。\nそのアップデートが終わってから、もう一度行ってください。"},
        {1014, u"VLX730NAのアップデート用ロックファイルが使用できません。\n%s\n管理者に削除を依頼してから、もう一度行ってください。"},
        {1015, u"接続中のVLX730NA（%s）を開く権限がありません。\n"
               u"このコンピューターの画面から直接ログインして行うか、dialoutグループに参加してログインし直してから、もう一度行ってください。"},
        {1016, u"アップデートパッケージに署名がありません。\n信頼する鍵が登録されているため、署名のないパッケージではアップデートできません。\n"
               u"VLX730NAには何も送信していません。"},
        {1017, u"アップデートパッケージの署名が正しくありません。\nパッケージが改変されているおそれがあります。\n"
               u"VLX730NAには何も送信していません。"},
        {1018, u"アップデートパッケージは、信頼する鍵で署名されていません。\nVLX730NAには何も送信していません。"},
        {1019, u"アップデートパッケージのファイル（%s）が、署名された内容と一致しません。\nVLX730NAには何も送信していません。"},
        {1020, u"アップデートパッケージの署名された一覧に、使用できないファイル名があります。\nVLX730NAには何も送信していません。"},
        {1021, u"信頼する鍵のフォルダー（%s）が見つかりません。\nVLX730NAには何も送信していません。"},
        {1022, u"署名: %s"},
        {1023, u"このパッケージは署名されていません。"},
        {1024, u"リソースパッケージ（%s）は署名された一覧にないため、読み込んでいません。"},
        {1025, u"アップデートファイルのファームウェア（%s）は、接続中のVLX730NAのファームウェア（%s）より古いため、"
               u"アップデートを中止しました。"},
        {1026, u"アップデートファイルのファームウェア（%s）は、このコンピューターで許可されている最も古いバージョン（%s）"
               u"より古いため、アップデートを中止しました。"},
        {1027, u"信頼する鍵（%s）を使用できません。\n所有者以外が書き換えられるか、読み込めません。\nVLX730NAには何も送信していません。"},
        {1028, u"制御ファイル（UpDateMng.txt）を使用できません。\n1 MiB以下の通常のファイルである必要があります。\nVLX730NAには何も送信していません。"},
    };
    return table;
}

std::mutex g_mutex;
// Guarded by g_mutex; while it is empty, LoadString uses the built-in table.
StringSource g_source;

} // namespace

// Ignores both the installed source and the catalog, so the result is the Japanese text whatever
// the locale.
std::optional<std::u16string> BuiltinString(int id)
{
    const auto& table = builtinTable();
    const auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

const std::vector<int>& BuiltinStringIds()
{
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        // Walking the std::map yields the keys sorted, which gives the ascending order without a
        // separate sort.
        for (const auto& [id, text] : builtinTable()) v.push_back(id);
        return v;
    }();
    return ids;
}

void SetStringSource(StringSource source)
{
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

std::u16string LoadString(int id)
{
    StringSource source;
    {
        std::lock_guard lock(g_mutex);
        // The copy lets the source run after the lock is released, so it may itself call
        // LoadString or SetStringSource without deadlock. A call already under way can still use
        // the old source after it has been replaced, so whatever a source captures must stay valid
        // until then.
        source = g_source;
    }
    if (source) {
        auto text = source(id);
        // Returns before the catalog is reached, so text from a source is not translated.
        return text ? *text : std::u16string{};
    }
    auto text = BuiltinString(id);
    if (!text) return {};
    // The catalog of the locale's language translates the built-in text; its entry is
    // found by the id and the Japanese text, so an entry made for an older text is not used,
    // and the catalog kept only translations with the conversions of their text ("%d").
    if (const auto catalog = vlx::TranslationCatalog()) {
        // For id 1004 the lookup takes "1004" and the Japanese text in UTF-8; without a match the
        // Japanese text is returned.
        if (auto translated = catalog->find(std::to_string(id), vlx::toUtf8(*text))) return vlx::fromUtf8(*translated);
    }
    return *text;
}
