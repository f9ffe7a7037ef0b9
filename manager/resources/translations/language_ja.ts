<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>AppEnvironment</name>
    <message>
        <source>Favorites</source>
        <translation>お気に入り</translation>
    </message>
    <message>
        <source>Imported Presets</source>
        <translation>読み込んだプリセット</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>No newer version of Solvane Manager is offered yet.  Click to check again.</source>
        <translation>Solvane Manager の新しいバージョンはまだ提供されていません。  クリックしてもう一度確認します。</translation>
    </message>
    <message>
        <source>No newer version of the Kivo Manager is offered yet.  Click to check again.</source>
        <translation>Kivo Manager の新しいバージョンはまだ提供されていません。  クリックしてもう一度確認します。</translation>
    </message>
    <message>
        <source>The product catalog could not be saved: the folder %1 cannot be written.</source>
        <translation>製品カタログを保存できませんでした。フォルダー %1 に書き込めません。</translation>
    </message>
    <message>
        <source>The server could not send the product catalog (error %1).</source>
        <translation>サーバーが製品カタログを送信できませんでした（エラー %1）。</translation>
    </message>
    <message>
        <source>The server's answer was not a product catalog.</source>
        <translation>サーバーの応答は製品カタログではありませんでした。</translation>
    </message>
    <message>
        <source>The server sent a product catalog without products.</source>
        <translation>サーバーから製品の含まれていない製品カタログが送られてきました。</translation>
    </message>
    <message>
        <source>The product catalog could not be saved on this computer. Check that the disk has free space.</source>
        <translation>製品カタログをこのコンピューターに保存できませんでした。ディスクに空き容量があるか確認してください。</translation>
    </message>
    <message>
        <source>The server asks for a newer version of this manager, but none is offered yet.</source>
        <translation>サーバーはこのマネージャーの新しいバージョンを求めていますが、まだ提供されていません。</translation>
    </message>
    <message>
        <source>The product catalog on the server is newer than this version of the manager can read.</source>
        <translation>サーバーの製品カタログは、このバージョンのマネージャーでは読み取れない新しい形式です。</translation>
    </message>
    <message>
        <source>No earlier catalog is kept on this computer.</source>
        <translation>このコンピューターには以前のカタログが保存されていません。</translation>
    </message>
    <message>
        <source>The products below are those of the last catalog it could read.</source>
        <translation>以下の製品は、最後に読み取れたカタログのものです。</translation>
    </message>
    <message>
        <source>Solvane Manager</source>
        <translation>Solvane Manager</translation>
    </message>
    <message>
        <source>offline, click to re-connect</source>
        <translation>オフラインです。クリックして再接続</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>更新中...</translation>
    </message>
    <message>
        <source>A new version of the Kivo Manager is available.  Click to update.</source>
        <translation>Kivo Manager の新しいバージョンがあります。クリックして更新してください。</translation>
    </message>
    <message>
        <source>A new version of Solvane Manager is available.  Click to update.</source>
        <translation>Solvane Manager の新しいバージョンがあります。クリックして更新してください。</translation>
    </message>
    <message>
        <source>Your applications, plug-ins, workflows, and signature editions:</source>
        <translation>お使いのアプリケーション、プラグイン、ワークフロー、シグネチャーエディション:</translation>
    </message>
    <message>
        <source>Your applications and plug-ins:</source>
        <translation>お使いのアプリケーションとプラグイン:</translation>
    </message>
    <message>
        <source>Tools you might love:</source>
        <translation>おすすめのツール:</translation>
    </message>
</context>
<context>
    <name>Product</name>
    <message>
        <source>Install</source>
        <translation>インストール</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開く</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>アンインストール</translation>
    </message>
</context>
<context>
    <name>ProductWidget</name>
    <message>
        <source>The installer could not be saved: the folder %1 cannot be written.</source>
        <translation>インストーラーを保存できませんでした。フォルダー %1 に書き込めません。</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>ProductWidget</source>
        <translation>製品カード</translation>
    </message>
    <message>
        <source>ProductWidget/groupBox</source>
        <translation>製品カード/グループ</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>説明</translation>
    </message>
    <message>
        <source>Buy Now</source>
        <translation>今すぐ購入</translation>
    </message>
    <message>
        <source>Learn more...</source>
        <translation>詳しく見る...</translation>
    </message>
    <message>
        <source>v%1
up to date</source>
        <translation>v%1
最新版</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>ダウンロード中...</translation>
    </message>
    <message>
        <source>The download failed. Check the connection and try again.</source>
        <translation>ダウンロードに失敗しました。接続を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>The installer could not be saved. Check that the disk has free space and try again.</source>
        <translation>インストーラーを保存できませんでした。ディスクの空き容量を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>The settings could not be written, so the change was not recorded. Check that the disk has free space.</source>
        <translation>設定を書き込めなかったため、変更は記録されませんでした。ディスクの空き容量を確認してください。</translation>
    </message>
    <message>
        <source>The downloaded installer is damaged. Try again later.</source>
        <translation>ダウンロードしたインストーラーが破損しています。しばらくしてからもう一度お試しください。</translation>
    </message>
    <message>
        <source>The installer could not be verified, so it was not run.</source>
        <translation>インストーラーを検証できなかったため、実行しませんでした。</translation>
    </message>
    <message>
        <source>The installer is for another product, so it was not run.</source>
        <translation>インストーラーが別の製品のものであるため、実行しませんでした。</translation>
    </message>
    <message>
        <source>The installation did not complete.</source>
        <translation>インストールを完了できませんでした。</translation>
    </message>
    <message>
        <source>The product is not installed.</source>
        <translation>この製品はインストールされていません。</translation>
    </message>
    <message>
        <source>The product could not be removed.</source>
        <translation>製品を削除できませんでした。</translation>
    </message>
    <message>
        <source>The operation failed.</source>
        <translation>操作に失敗しました。</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>A new language is used from the next start of the manager.</source>
        <translation>新しい言語はマネージャーの次回起動時から使用されます。</translation>
    </message>
    <message>
        <source>Product display language:</source>
        <translation>製品の表示言語:</translation>
    </message>
    <message>
        <source>Kivo Manager Menu</source>
        <translation>Kivo Manager メニュー</translation>
    </message>
    <message>
        <source>Solvane Manager settings</source>
        <translation>Solvane Manager の設定</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>The download address of this update cannot be opened: %1</source>
        <translation>この更新のダウンロード先を開けません: %1</translation>
    </message>
    <message>
        <source>Software Update</source>
        <translation>ソフトウェア アップデート</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>ダウンロード</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>アップデートを確認しています...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>A new version of %1 is available.</source>
        <translation>%1 の新しいバージョンがあります。</translation>
    </message>
    <message>
        <source>%1 %2 is available; you have %3.</source>
        <translation>%1 %2 を利用できます (現在のバージョン: %3)。</translation>
    </message>
    <message>
        <source>Remind Me Later</source>
        <translation>後で通知</translation>
    </message>
    <message>
        <source>The update check failed.</source>
        <translation>アップデートの確認に失敗しました。</translation>
    </message>
    <message>
        <source>You&apos;re up to date.</source>
        <translation>最新の状態です。</translation>
    </message>
    <message>
        <source>%1 %2 is the newest version available.</source>
        <translation>%1 %2 は利用可能な最新バージョンです。</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Command to run: checkupdate, uploadevents, show, install or quit.</source>
        <translation>実行するコマンド: checkupdate、uploadevents、show、install、quit のいずれか。</translation>
    </message>
    <message>
        <source>Product ID</source>
        <translation>製品 ID</translation>
    </message>
</context>
</TS>
