<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>tunedeck::PosesDialog</name>
    <message>
        <source>Poses</source>
        <translation>ポーズ</translation>
    </message>
    <message>
        <source>position ?</source>
        <translation>位置 ?</translation>
    </message>
    <message>
        <source>position 11500</source>
        <translation>位置 11500</translation>
    </message>
    <message>
        <source>ID %1</source>
        <translation>ID %1</translation>
    </message>
    <message>
        <source>Letters, digits, _, - and .</source>
        <translation>英字、数字、_、- と .</translation>
    </message>
    <message>
        <source>Capture pose</source>
        <translation>ポーズ取得</translation>
    </message>
    <message>
        <source>The joints go limp; put the robot into the pose, and it is read and held</source>
        <translation>関節が脱力します。ロボットをポーズにすると、その位置を読み取って保持します</translation>
    </message>
    <message>
        <source>Hold</source>
        <translation>保持</translation>
    </message>
    <message>
        <source>The joints hold where they are now</source>
        <translation>関節を今の位置で保持します</translation>
    </message>
    <message>
        <source>Pose</source>
        <translation>ポーズ</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>Add step</source>
        <translation>ステップ追加</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>上へ</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>下へ</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>再生</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>繰り返し</translation>
    </message>
    <message>
        <source>Open...</source>
        <translation>開く...</translation>
    </message>
    <message>
        <source>Save...</source>
        <translation>保存...</translation>
    </message>
    <message>
        <source>Targets and positions</source>
        <translation>目標と位置</translation>
    </message>
    <message>
        <source>time (s)</source>
        <translation>時間 (秒)</translation>
    </message>
    <message>
        <source>position (units)</source>
        <translation>位置 (単位)</translation>
    </message>
    <message>
        <source>ID %1 target</source>
        <translation>ID %1 目標</translation>
    </message>
    <message>
        <source>ID %1 position</source>
        <translation>ID %1 位置</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Sequence</source>
        <translation>シーケンス</translation>
    </message>
    <message>
        <source>LIM_R (lower) %1 .. LIM_L (upper) %2</source>
        <translation>LIM_R (下限) %1 .. LIM_L (上限) %2</translation>
    </message>
    <message>
        <source>Press Hold to read where the joints are and keep them there, or Capture pose to put the robot into a pose by hand.</source>
        <translation>「保持」で関節の位置を読み取ってその場で保持します。「ポーズ取得」でロボットを手でポーズにします。</translation>
    </message>
    <message>
        <source>position %1</source>
        <translation>位置 %1</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>応答なし</translation>
    </message>
    <message>
        <source>Pose %1 captured; the joints hold where they are.</source>
        <translation>ポーズ %1 を取得しました。関節はその位置で保持しています。</translation>
    </message>
    <message>
        <source>The joints hold where they are.</source>
        <translation>関節はその位置で保持しています。</translation>
    </message>
    <message>
        <source>A pose name is 1 to 64 letters, digits, _, - or .</source>
        <translation>ポーズ名は 1 から 64 文字の英字、数字、_、- または . です</translation>
    </message>
    <message>
        <source>Joints %1 go limp: support the robot.</source>
        <translation>関節 %1 が脱力します: ロボットを支えてください。</translation>
    </message>
    <message>
        <source>Put the robot into pose %1, then press OK (Cancel: the joints hold, nothing is kept).</source>
        <translation>ロボットをポーズ %1 にしてから OK を押してください (キャンセル: 関節を保持し、何も記録しません)。</translation>
    </message>
    <message>
        <source>Pose %1: ID %2 target %3 is outside its limits LIM_R (lower) %4 .. LIM_L (upper) %5; nothing moved.</source>
        <translation>ポーズ %1: ID %2 の目標 %3 はリミット LIM_R (下限) %4 .. LIM_L (上限) %5 の外です。何も動かしていません。</translation>
    </message>
    <message>
        <source>Playing ...</source>
        <translation>再生中 ...</translation>
    </message>
    <message>
        <source>ID %1 stopped answering: the play stopped, the joints that answer hold where they are.</source>
        <translation>ID %1 が応答しなくなりました: 再生を止め、応答する関節はその位置で保持しています。</translation>
    </message>
    <message>
        <source>Stopped: the joints hold where they are.</source>
        <translation>停止しました: 関節はその位置で保持しています。</translation>
    </message>
    <message>
        <source>Played; the joints hold its last pose.</source>
        <translation>再生しました。関節は最後のポーズを保持しています。</translation>
    </message>
    <message>
        <source>%1 frames, %2 of them late, by %3 ms at most.</source>
        <translation>%1 フレーム、うち %2 が遅れ、最大 %3 ms。</translation>
    </message>
    <message>
        <source>Motion files (*.motion)|*.motion|All files (*)|*</source>
        <translation>モーションファイル (*.motion)|*.motion|すべてのファイル (*)|*</translation>
    </message>
    <message>
        <source>The file&apos;s joints (%1) are not the ticked ones (%2).</source>
        <translation>ファイルの関節 (%1) がチェックした関節 (%2) と違います。</translation>
    </message>
    <message>
        <source>Opened %1.</source>
        <translation>%1 を開きました。</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>保存していません: %1</translation>
    </message>
    <message>
        <source>Saved %1.</source>
        <translation>%1 を保存しました。</translation>
    </message>
    <message>
        <source>not held</source>
        <translation>保持していません</translation>
    </message>
    <message>
        <source>ID %1: its limits could not be read soundly (noise on the line?), so nothing can move.</source>
        <translation>ID %1: リミットを確実に読み取れませんでした (回線のノイズ?)。そのため何も動かせません。</translation>
    </message>
    <message>
        <source>ID %1 holds at %2, outside its limits LIM_R (lower) %3 .. LIM_L (upper) %4: its slider stays off.</source>
        <translation>ID %1 はリミット LIM_R (下限) %3 .. LIM_L (上限) %4 の外の %2 で保持しています: スライダーは使えません。</translation>
    </message>
    <message>
        <source>Pose %1 was not kept.</source>
        <translation>ポーズ %1 は保存していません。</translation>
    </message>
    <message>
        <source>Play will refuse the pose.</source>
        <translation>再生はこのポーズを拒否します。</translation>
    </message>
    <message>
        <source>Nothing was played.</source>
        <translation>何も再生していません。</translation>
    </message>
    <message>
        <source>Reading the limits of %1 ...</source>
        <translation>%1 のリミットを読み取り中 ...</translation>
    </message>
    <message>
        <source>%1 did not answer: no limits, so nothing can move.</source>
        <translation>%1 が応答しません: リミットが分からないため何も動かせません。</translation>
    </message>
    <message>
        <source>%1: its position could not be read soundly (noise on the line?); nothing was sent to it, and it may be limp.</source>
        <translation>%1: 位置を確実に読み取れませんでした (回線のノイズ?)。何も送信しておらず、脱力しているかもしれません。</translation>
    </message>
    <message>
        <source>%1 did not answer: it may still be limp.</source>
        <translation>%1 が応答しません: まだ脱力しているかもしれません。</translation>
    </message>
    <message>
        <source>The play would take %1 past the limits: the start is outside them. Nothing was played; the joints hold where they are.</source>
        <translation>再生すると %1 をリミットを越えて動かすことになります: 開始位置がリミットの外です。何も再生せず、関節はその位置で保持しています。</translation>
    </message>
</context>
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
        <source>Poses...</source>
        <translation>ポーズ...</translation>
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
    <message>
        <source>Hold</source>
        <translation>保持</translation>
    </message>
    <message>
        <source>The ticked joints hold where they are now.</source>
        <translation>チェックした関節を今の位置で保持します。</translation>
    </message>
    <message>
        <source>Holding the joints ...</source>
        <translation>関節を保持しています ...</translation>
    </message>
    <message>
        <source>The joints hold where they are.</source>
        <translation>関節はその位置で保持しています。</translation>
    </message>
    <message>
        <source>ID %1: an answer could not be read (noise on the line?).</source>
        <translation>ID %1: 応答を 1 回読み取れませんでした (回線のノイズ?)。</translation>
    </message>
    <message>
        <source>ID %1: %2 answers could not be read (noise on the line?).</source>
        <translation>ID %1: 応答を %2 回読み取れませんでした (回線のノイズ?)。</translation>
    </message>
    <message>
        <source>The joints with %1 go limp: their torque is off and they no longer hold their load. Support the robot so nothing falls, then move each joint by hand through its range.</source>
        <translation>%1 の関節は脱力します: トルクが切れ、負荷を保持しなくなります。何も落ちないようロボットを支えてから、各関節を手で可動範囲いっぱいに動かしてください。</translation>
    </message>
    <message>
        <source>Sampling %1: the joints are limp.</source>
        <translation>%1 をサンプリング中: 関節は脱力しています。</translation>
    </message>
    <message>
        <source>Sampling stopped. Hold the joints with %1 where they are now? With No they stay limp.</source>
        <translation>サンプリングを止めました。%1 の関節を今の位置で保持しますか? 「いいえ」では脱力したままです。</translation>
    </message>
    <message>
        <source>%1: its position could not be read soundly (noise on the line?); nothing was sent to it, and it may be limp.</source>
        <translation>%1: 位置を確実に読み取れませんでした (回線のノイズ?)。何も送信しておらず、脱力しているかもしれません。</translation>
    </message>
    <message>
        <source>%1 did not answer: it may still be limp.</source>
        <translation>%1 が応答しません: まだ脱力しているかもしれません。</translation>
    </message>
    <message>
        <source>The joints with %1 are limp. Hold them where they are before the window closes? With No they stay limp, with their torque off, until they are given a position.</source>
        <translation>%1 の関節は脱力しています。ウィンドウを閉じる前に今の位置で保持しますか? 「いいえ」では位置を指令するまでトルクが切れて脱力したままです。</translation>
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
    <message>
        <source>Refused: the block of ID %1 could not be read soundly (noise on the line?).</source>
        <translation>拒否: ID %1 のブロックを確実に読み出せませんでした (回線のノイズ?)。</translation>
    </message>
</context>
</TS>
