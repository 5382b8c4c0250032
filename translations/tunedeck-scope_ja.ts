<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>tunedeck::ScopeWindow</name>
    <message>
        <source>Port</source>
        <translation>ポート</translation>
    </message>
    <message>
        <source>A device path, a /dev/serial/by-id name, or COMn as in the settings file</source>
        <translation>デバイスのパス、/dev/serial/by-id の名前、または設定ファイルの COMn</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>スキャン</translation>
    </message>
    <message>
        <source>IDs found</source>
        <translation>見つかった ID</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>MIN</source>
        <translation>MIN</translation>
    </message>
    <message>
        <source>POS</source>
        <translation>POS</translation>
    </message>
    <message>
        <source>MAX</source>
        <translation>MAX</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>Time (s)</source>
        <translation>時間 (秒)</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>表示幅</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>CSV 書き出し...</translation>
    </message>
    <message>
        <source>Capture PNG...</source>
        <translation>PNG 保存...</translation>
    </message>
    <message>
        <source>Teach limits...</source>
        <translation>リミット教示...</translation>
    </message>
    <message>
        <source>Choose the port and press Scan.</source>
        <translation>ポートを選んで「スキャン」を押してください。</translation>
    </message>
    <message>
        <source>No port given: type a device path, a by-id name or COMn.</source>
        <translation>ポートがありません: デバイスのパス、by-id の名前または COMn を入力してください。</translation>
    </message>
    <message>
        <source>The port cannot be opened: %1</source>
        <translation>ポートを開けません: %1</translation>
    </message>
    <message>
        <source>The port&apos;s line has gone (adapter unplugged?). Sampling stopped; press Scan to open it again.</source>
        <translation>ポートの回線が切れました (アダプタが抜けましたか)。サンプリングを止めました。「スキャン」で開き直してください。</translation>
    </message>
    <message>
        <source>Scanning %1 ...</source>
        <translation>%1 をスキャン中 ...</translation>
    </message>
    <message>
        <source>ID %1</source>
        <translation>ID %1</translation>
    </message>
    <message>
        <source>The joints with ID %1 go limp: their torque is off and they no longer hold their load. Support the robot so nothing falls, then move each joint by hand through its range.</source>
        <translation>ID %1 の関節は脱力します: トルクが切れ、負荷を保持しなくなります。何も落ちないようロボットを支えてから、各関節を手で可動範囲いっぱいに動かしてください。</translation>
    </message>
    <message>
        <source>Sampling ID %1: the joints are limp.</source>
        <translation>ID %1 をサンプリング中: 関節は脱力しています。</translation>
    </message>
    <message>
        <source>Sampling stopped. The joints stay limp until they are given a position.</source>
        <translation>サンプリングを止めました。位置を指令するまで関節は脱力したままです。</translation>
    </message>
    <message>
        <source>The CSV file was not written: %1</source>
        <translation>CSV ファイルを書き出せませんでした: %1</translation>
    </message>
    <message>
        <source>The picture was not saved to %1.</source>
        <translation>画像を %1 に保存できませんでした。</translation>
    </message>
    <message>
        <source>Plot saved to %1.</source>
        <translation>グラフを %1 に保存しました。</translation>
    </message>
    <message>
        <source>Reading the blocks to teach ...</source>
        <translation>教示するブロックを読み出し中 ...</translation>
    </message>
    <message>
        <source>Teach limits cancelled: nothing was written.</source>
        <translation>リミット教示を取り消しました: 何も書き込んでいません。</translation>
    </message>
    <message>
        <source>The port was closed: nothing was written.</source>
        <translation>ポートが閉じられました: 何も書き込んでいません。</translation>
    </message>
    <message>
        <source>Writing the limits ...</source>
        <translation>リミットを書き込み中 ...</translation>
    </message>
    <message>
        <source>ID %1: refused, nothing written.</source>
        <translation>ID %1: 拒否、何も書き込んでいません。</translation>
    </message>
    <message>
        <source>ID %1: NOT written as shown: %2</source>
        <translation>ID %1: 表示どおりに書き込めませんでした: %2</translation>
    </message>
    <message>
        <source>The block replaced is kept in %1.</source>
        <translation>置き換えたブロックは %1 に保存してあります。</translation>
    </message>
    <message>
        <source>No snapshot: %1</source>
        <translation>スナップショットなし: %1</translation>
    </message>
    <message>
        <source>Teach limits: %1 of %2 written and verified.</source>
        <translation>リミット教示: %2 件中 %1 件を書き込んで照合しました。</translation>
    </message>
    <message>
        <source>ID %1 MIN</source>
        <translation>ID %1 MIN</translation>
    </message>
    <message>
        <source>ID %1 MAX</source>
        <translation>ID %1 MAX</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>FREE</source>
        <translation>FREE</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>再開</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>一時停止</translation>
    </message>
    <message>
        <source>Sampling ends and nothing more is sent: the joints stay limp, with their torque off, until they are given a position or switched off.</source>
        <translation>サンプリングを終え、以後は何も送信しません: 位置を指令するか電源を切るまで、関節はトルクが切れて脱力したままです。</translation>
    </message>
    <message>
        <source>ID %1 (two devices?)</source>
        <translation>ID %1 (2 台?)</translation>
    </message>
    <message>
        <source>The scan stopped at ID %1 on %2: %3. Run &quot;tunedeck-cli doctor&quot; to find out why.</source>
        <translation>%2 のスキャンが ID %1 で止まりました: %3。原因は &quot;tunedeck-cli doctor&quot; で調べてください。</translation>
    </message>
    <message>
        <source>No device answered on %1. %2</source>
        <translation>%1 で応答したデバイスはありません。%2</translation>
    </message>
    <message>
        <source>ID %1: LIM_R (lower) %2 -&gt; %3, LIM_L (upper) %4 -&gt; %5, written and verified.</source>
        <translation>ID %1: LIM_R (下限) %2 -&gt; %3、LIM_L (上限) %4 -&gt; %5、書き込んで照合しました。</translation>
    </message>
    <message>
        <source>position (units)</source>
        <translation>位置 (単位)</translation>
    </message>
    <message>
        <source>1 device found. Tick the joint to watch and press FREE.</source>
        <translation>1 台見つかりました。見る関節にチェックを入れて FREE を押してください。</translation>
    </message>
    <message>
        <source>%1 devices found. Tick the joints to watch and press FREE.</source>
        <translation>%1 台見つかりました。見る関節にチェックを入れて FREE を押してください。</translation>
    </message>
    <message>
        <source>CSV files</source>
        <translation>CSV ファイル</translation>
    </message>
    <message>
        <source>1 sample written to %1.</source>
        <translation>1 サンプルを %1 に書き込みました。</translation>
    </message>
    <message>
        <source>%1 samples written to %2.</source>
        <translation>%1 サンプルを %2 に書き込みました。</translation>
    </message>
    <message>
        <source>PNG pictures</source>
        <translation>PNG 画像</translation>
    </message>
    <message>
        <source>ID %1 did not answer once.</source>
        <translation>ID %1 が 1 回応答しませんでした。</translation>
    </message>
    <message>
        <source>ID %1 did not answer %2 times.</source>
        <translation>ID %1 が %2 回応答しませんでした。</translation>
    </message>
    <message>
        <source>The joints stay limp until they are given a position.</source>
        <translation>関節は位置を与えられるまで脱力したままです。</translation>
    </message>
    <message>
        <source>Paused; sampling goes on and the joints are limp.</source>
        <translation>一時停止中。サンプリングは続いており、関節は脱力しています。</translation>
    </message>
    <message>
        <source>Sampling: the joints are limp.</source>
        <translation>サンプリング中: 関節は脱力しています。</translation>
    </message>
</context>
<context>
    <name>tunedeck::TeachDialog</name>
    <message>
        <source>Refused: the block of ID %1 could not be read.</source>
        <translation>拒否: ID %1 のブロックを読み出せませんでした。</translation>
    </message>
    <message>
        <source>Refused: no position was read from ID %1.</source>
        <translation>拒否: ID %1 から位置を読めませんでした。</translation>
    </message>
    <message>
        <source>Refused: the range moved through (%1) is narrower than %2. Move the joint through its whole range.</source>
        <translation>拒否: 動かした範囲 (%1) が %2 より狭いです。関節を可動範囲いっぱいに動かしてください。</translation>
    </message>
    <message>
        <source>Refused: the present position %1 lies outside %2..%3. Leave the joint away from its end stops.</source>
        <translation>拒否: 現在位置 %1 が %2..%3 の外にあります。関節を端から離しておいてください。</translation>
    </message>
    <message>
        <source>%1: wider than taught.</source>
        <translation>%1: 教示より広くなります。</translation>
    </message>
    <message>
        <source>Teach limits</source>
        <translation>リミット教示</translation>
    </message>
    <message>
        <source>The limits proposed from the range each joint was moved through, %1 units inside it. The block each one replaces is kept as a snapshot; each write is read back and compared.</source>
        <translation>各関節を動かした範囲から、その %1 単位内側に提案したリミットです。置き換える各ブロックはスナップショットとして保存し、書き込みごとに読み戻して照合します。</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>MIN</source>
        <translation>MIN</translation>
    </message>
    <message>
        <source>MAX</source>
        <translation>MAX</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>備考</translation>
    </message>
    <message>
        <source>Write limits</source>
        <translation>リミットを書き込む</translation>
    </message>
    <message>
        <source>LIM_R (lower) held to %1 (taught %2)</source>
        <translation>LIM_R (下限) を %1 に制限 (教示値 %2)</translation>
    </message>
    <message>
        <source>LIM_L (upper) held to %1 (taught %2)</source>
        <translation>LIM_L (上限) を %1 に制限 (教示値 %2)</translation>
    </message>
    <message>
        <source>LIM_R (lower)</source>
        <translation>LIM_R (下限)</translation>
    </message>
    <message>
        <source>LIM_L (upper)</source>
        <translation>LIM_L (上限)</translation>
    </message>
</context>
</TS>
