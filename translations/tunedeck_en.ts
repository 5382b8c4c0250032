<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja">
<context>
    <name>tunedeck::Diagnosis</name>
    <message>
        <source>ポートが見つかりません（USBアダプタの接続を確認）</source>
        <translation>Port not found (check that the USB adapter is plugged in)</translation>
    </message>
    <message>
        <source>ポートを開く権限がありません（グループに参加して再ログイン）</source>
        <translation>No permission to open the port (join the group, then log in again)</translation>
    </message>
    <message>
        <source>ポートは他のプログラムが使用中です</source>
        <translation>Another program is using the port</translation>
    </message>
    <message>
        <source>他のプログラムもポートを開いています</source>
        <translation>Another program has the port open too</translation>
    </message>
    <message>
        <source>brlttyがUSBアダプタを奪っています（brlttyを削除）</source>
        <translation>brltty is taking the USB adapter (remove brltty)</translation>
    </message>
    <message>
        <source>シリアルポートではありません</source>
        <translation>Not a serial port</translation>
    </message>
    <message>
        <source>ポートを開けません（アダプタを挿し直す）</source>
        <translation>Cannot open the port (plug the adapter in again)</translation>
    </message>
    <message>
        <source>エコーなし：アダプタ・TX/RX配線・半二重回路を確認（サーボ以前）</source>
        <translation>No echo: check the adapter, the TX/RX wiring and the half-duplex circuit (before the servo)</translation>
    </message>
    <message>
        <source>エコーのみで応答なし：サーボの電源・ケーブルを確認</source>
        <translation>Echo but no answer: check the servo&apos;s power and cable</translation>
    </message>
    <message>
        <source>通信中に回線エラー（パリティ／フレーミング）：通信設定の違い、長いケーブルかノイズ</source>
        <translation>Line errors (parity/framing) during the exchange: other line settings, a long cable, or noise</translation>
    </message>
    <message>
        <source>エコーが送信と違います：通信設定の違いかノイズ</source>
        <translation>The echo differs from what was sent: other line settings, or noise</translation>
    </message>
    <message>
        <source>応答が足りません：同じIDの機器が2台かノイズ</source>
        <translation>The answer is too short: two devices with the same ID, or noise</translation>
    </message>
    <message>
        <source>応答が長すぎます：同じIDの機器が2台かノイズ</source>
        <translation>The answer is too long: two devices with the same ID, or noise</translation>
    </message>
    <message>
        <source>応答が乱れています：同じIDの機器が2台かノイズ</source>
        <translation>The answer is garbled: two devices with the same ID, or noise</translation>
    </message>
    <message>
        <source>ポートのエラー（アダプタが外れた可能性）</source>
        <translation>Port error (the adapter may have been unplugged)</translation>
    </message>
    <message>
        <source>機器は応答しました</source>
        <translation>The device answered</translation>
    </message>
    <message>
        <source>通信に時間がかかっています</source>
        <translation>The exchanges are slow</translation>
    </message>
    <message>
        <source>USBアダプタの遅延タイマーが長すぎます</source>
        <translation>The USB adapter&apos;s latency timer is too long</translation>
    </message>
    <message>
        <source>USBアダプタの低遅延モードがオフです</source>
        <translation>The USB adapter&apos;s low-latency mode is off</translation>
    </message>
    <message>
        <source>機器の応答が遅すぎます（タイムアウトを延ばす）</source>
        <translation>The device answers too slowly (give it a longer time-out)</translation>
    </message>
    <message>
        <source>複数のサーボが応答しました</source>
        <translation>Several servos answered</translation>
    </message>
    <message>
        <source>同じIDの機器が2台あるようです</source>
        <translation>Two devices seem to share an ID</translation>
    </message>
</context>
<context>
    <name>tunedeck::FileDialog</name>
    <message>
        <source>%1
パスが存在しません。</source>
        <translation>%1
The path does not exist.</translation>
    </message>
    <message>
        <source>%1
このファイルは存在しません。
作成しますか？</source>
        <translation>%1
This file does not exist.
Do you want to create it?</translation>
    </message>
    <message>
        <source>%1
ファイルが見つかりません。</source>
        <translation>%1
File not found.</translation>
    </message>
</context>
<context>
    <name>tunedeck::MsgBox</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Question</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>DATA NAMEの入力</source>
        <translation>Enter the DATA NAME</translation>
    </message>
    <message>
        <source>DATA NAMEの変更ができます</source>
        <translation>The DATA NAME can be changed</translation>
    </message>
</context>
<context>
    <name>tunedeck::TForm1</name>
    <message>
        <source>スナップショットを保存できません: %1</source>
        <translation>Cannot save the snapshot: %1</translation>
    </message>
    <message>
        <source>%1 は既に存在します。
上書きしますか？</source>
        <translation>%1 already exists.
Do you want to replace it?</translation>
    </message>
    <message>
        <source>指定の場所には保存できません</source>
        <translation>Cannot save to the chosen location</translation>
    </message>
    <message>
        <source>ＣＯＭＭ</source>
        <translation>COMM</translation>
    </message>
    <message>
        <source>ＩＤ</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>ＭＯＶＥ</source>
        <translation>MOVE</translation>
    </message>
    <message>
        <source>ストレッチ</source>
        <translation>Stretch</translation>
    </message>
    <message>
        <source>スピード</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>オフセット</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>ストレッチ１</source>
        <translation>Stretch 1</translation>
    </message>
    <message>
        <source>スピード１</source>
        <translation>Speed 1</translation>
    </message>
    <message>
        <source>ストレッチ２</source>
        <translation>Stretch 2</translation>
    </message>
    <message>
        <source>スピード２</source>
        <translation>Speed 2</translation>
    </message>
    <message>
        <source>ストレッチ３</source>
        <translation>Stretch 3</translation>
    </message>
    <message>
        <source>スピード３</source>
        <translation>Speed 3</translation>
    </message>
    <message>
        <source>パンチ</source>
        <translation>Punch</translation>
    </message>
    <message>
        <source>デッドバンド</source>
        <translation>Dead band</translation>
    </message>
    <message>
        <source>ダンピング</source>
        <translation>Damping</translation>
    </message>
    <message>
        <source>プロテククション</source>
        <translation>Protection</translation>
    </message>
    <message>
        <source>リバース</source>
        <translation>Reverse</translation>
    </message>
    <message>
        <source>PWM禁止</source>
        <translation>PWM disable</translation>
    </message>
    <message>
        <source>リミッタ(Ｌ)</source>
        <translation>Limiter (L)</translation>
    </message>
    <message>
        <source>リミッタ(Ｒ)</source>
        <translation>Limiter (R)</translation>
    </message>
    <message>
        <source>PROGRAM: 書き込み</source>
        <translation>PROGRAM: write to the device</translation>
    </message>
    <message>
        <source>READ: 読み込み</source>
        <translation>READ: read from the device</translation>
    </message>
    <message>
        <source>RESET: 初期値</source>
        <translation>RESET: factory values</translation>
    </message>
    <message>
        <source>OPEN: ファイルを開く</source>
        <translation>OPEN: open a file</translation>
    </message>
    <message>
        <source>SAVE: ファイルに保存</source>
        <translation>SAVE: save to a file</translation>
    </message>
    <message>
        <source>EXIT: 終了</source>
        <translation>EXIT: quit</translation>
    </message>
    <message>
        <source>＜</source>
        <translation>&lt;</translation>
    </message>
    <message>
        <source>＞</source>
        <translation>&gt;</translation>
    </message>
    <message>
        <source>IDを選ぶか、IDリストを開いて検出してください</source>
        <translation>choose the ID, or open the ID list to detect it</translation>
    </message>
    <message>
        <source>what number</source>
        <translation>ID?</translation>
    </message>
    <message>
        <source>IDリストでサーボのIDを選んでください</source>
        <translation>choose the servo&apos;s ID in the ID list</translation>
    </message>
    <message>
        <source>サーボを1台だけつないでPROGRAMしてください</source>
        <translation>connect one servo alone to PROGRAM it</translation>
    </message>
    <message>
        <source>サーボは書き込みを保存しませんでした（読み返しが違います）</source>
        <translation>the servo did not store the write (the read-back differs)</translation>
    </message>
</context>
<context>
    <name>tunedeck::TTitleForm</name>
    <message>
        <source>注意：必ずお読み下さい。</source>
        <translation>Caution: be sure to read this.</translation>
    </message>
    <message>
        <source>本ソフトを正しく使用しないと、機器に誤った設定がされる危険があります。</source>
        <translation>Used wrongly, this software can put wrong settings into the device.</translation>
    </message>
    <message>
        <source>・以下の対応機器以外は接続しないで下さい。</source>
        <translation>• Connect no devices other than the supported ones below.</translation>
    </message>
    <message>
        <source>サーボモーター&#x3000;RX-7721</source>
        <translation>Servo motor RX-7721</translation>
    </message>
    <message>
        <source>サーボモーター&#x3000;RX-7720</source>
        <translation>Servo motor RX-7720</translation>
    </message>
    <message>
        <source>モータードライバー&#x3000;DX-318</source>
        <translation>Motor driver DX-318</translation>
    </message>
    <message>
        <source>・同じIDの機器を複数同時に接続しないで下さい。</source>
        <translation>• Never connect several devices with the same ID at once.</translation>
    </message>
    <message>
        <source>次回からこのメッセージを表示しない</source>
        <translation>Do not show this message again</translation>
    </message>
</context>
</TS>
