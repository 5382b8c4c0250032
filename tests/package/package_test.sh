#!/usr/bin/env bash
# Proof of the Debian package: builds it (scripts/package), checks its files and Depends with
# dpkg-deb, runs lintian, installs it on this machine with dpkg -i, runs the installed programs
# (the window under Xvfb, closed as its close box would; the Python module with Debian's
# python3 against the installed virtual servo), checks that the window keeps its
# settings in $HOME/.config/tunedeck/ across two starts, then removes and purges the package.
# Unattended; needs root or password-less sudo for dpkg. Argument: the close_x_window helper
# (default build/tests/close_x_window). TUNEDECK_DEB names a package built already, to check
# that one instead of building it again.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
close_window=$(realpath "${1:-build/tests/close_x_window}")
[ -x "$close_window" ] || { echo "package test: $close_window is not built" >&2; exit 1; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo -n"
fi
fail() { echo "package test: FAIL: $*" >&2; exit 1; }
step() { printf '\n-- %s\n' "$*"; }

if dpkg-query -W -f='${Status}' tunedeck 2>/dev/null | grep -q "installed"; then
  fail "a tunedeck package is installed already; remove it first (dpkg -r tunedeck)"
fi

work=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    $sudo dpkg --purge tunedeck >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "build the package"
deb=${TUNEDECK_DEB:-}
[ -n "$deb" ] || deb=$(scripts/package | tail -n 1)
[ -f "$deb" ] || fail "no package built"
echo "$deb"

step "contents"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
expected=(
  /usr/bin/tunedeck
  /usr/bin/tunedeck-sim
  /usr/share/applications/tunedeck.desktop
  /usr/share/icons/hicolor/scalable/apps/tunedeck.svg
  /usr/share/man/man1/tunedeck.1.gz
  /usr/share/man/man1/tunedeck-sim.1.gz
  /usr/lib/udev/rules.d/60-tunedeck.rules
  /usr/share/doc/tunedeck/copyright
  /usr/share/doc/tunedeck/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tunedeck.png")
done
with_cli=""
# Built when its source is there; a package that holds it must also hold its manual page.
if [ -x build-package/tunedeck-cli ] || [ -x build-package/tools/tunedeck-cli ] ||
  grep -qxF /usr/bin/tunedeck-cli "$work/contents"; then
  with_cli=1
  expected+=(/usr/bin/tunedeck-cli /usr/share/man/man1/tunedeck-cli.1.gz
    /usr/share/bash-completion/completions/tunedeck-cli /usr/share/zsh/vendor-completions/_tunedeck-cli)
fi
with_scope=""
if [ -x build-package/tools/tunedeck-scope ] || grep -qxF /usr/bin/tunedeck-scope "$work/contents"; then
  with_scope=1
  expected+=(/usr/bin/tunedeck-scope /usr/share/man/man1/tunedeck-scope.1.gz
    /usr/share/applications/tunedeck-scope.desktop)
fi
with_python=""
python_dir=/usr/lib/python3/dist-packages/tunedeck
if ls build-package/python/tunedeck/_tunedeck*.so >/dev/null 2>&1 ||
  grep -qxF "$python_dir/__init__.py" "$work/contents"; then
  with_python=1
  expected+=("$python_dir/__init__.py" "$python_dir/__init__.pyi" "$python_dir/py.typed")
  grep -qE "^$python_dir/_tunedeck\.cpython-[0-9]+-.*\.so$" "$work/contents" ||
    fail "the Python module's compiled part is not in the package"
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "$path is not in the package"
done
# Only our own files: nothing in a folder of another package besides the shared ones above.
ours='^/usr/(bin/tunedeck|share/(applications|icons/hicolor|man/man1|doc/tunedeck|bash-completion/completions/tunedeck-cli|zsh/vendor-completions/_tunedeck-cli)|lib/udev/rules\.d|lib/python3/dist-packages/tunedeck/)|/$'
unexpected=$(grep -vE "$ours" "$work/contents" || true)
[ -z "$unexpected" ] || fail "unexpected files: $(tr '\n' ' ' <<<"$unexpected")"
for size in 16 22 24 32 48 64 128 256; do
  dpkg-deb --fsys-tarfile "$deb" |
    tar -xO "./usr/share/icons/hicolor/${size}x${size}/apps/tunedeck.png" | file - |
    grep -q "PNG image data, $size x $size" || fail "the ${size}px icon is not ${size}x${size}"
done
echo "all ${#expected[@]} expected files present"

step "dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
  tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$lib" || fail "Depends lacks $lib"
done

step "lintian"
lintian --fail-on error,warning "$deb" || fail "lintian"
echo "lintian: no error or warning"

step "manual pages"
for page in tunedeck tunedeck-sim ${with_cli:+tunedeck-cli} ${with_scope:+tunedeck-scope}; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$page.1.gz" | gunzip >"$work/$page.1"
  warnings=$(LC_ALL=C.UTF-8 MANPAGER=cat man --warnings -l "$work/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on $page.1: $warnings"
  for section in "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH $section" "$work/$page.1" || fail "$page.1 has no $section"
  done
done
echo "manual pages: clean, with EXIT STATUS, EXAMPLES and SEE ALSO"

step "install"
$sudo dpkg -i "$deb"
installed=1
for program in /usr/bin/tunedeck /usr/bin/tunedeck-sim; do
  [ -x "$program" ] || fail "$program is not installed"
done

step "the installed command-line programs"
/usr/bin/tunedeck-sim --help | grep -q "^usage: tunedeck-sim" || fail "tunedeck-sim --help"
echo "tunedeck-sim --help: ok"
if [ -n "$with_cli" ]; then
  /usr/bin/tunedeck-cli --help >"$work/cli-help" || fail "tunedeck-cli --help"
  grep -qi "usage" "$work/cli-help" || fail "tunedeck-cli --help prints no usage"
  echo "tunedeck-cli --help: ok"
  /usr/bin/tunedeck-cli --version | grep -q "^tunedeck-cli " || fail "tunedeck-cli --version"
  man -P cat tunedeck-cli 2>/dev/null | grep -q -- "--no-verify" || fail "the manual lacks the commands' options"
  # bash-completion loads the installed script on demand, by the command's name.
  bash -c 'source /usr/share/bash-completion/bash_completion
    __load_completion tunedeck-cli && complete -p tunedeck-cli' | grep -q _tunedeck_cli ||
    fail "bash-completion does not find the completion of tunedeck-cli"
  echo "tunedeck-cli --version, manual page, completion: ok"
fi

if [ -n "$with_scope" ]; then
  /usr/bin/tunedeck-scope --help | grep -q "^Usage: tunedeck-scope" || fail "tunedeck-scope --help"
  /usr/bin/tunedeck-scope --version | grep -qF "tunedeck-scope $(dpkg-deb -f "$deb" Version) (built " ||
    fail "tunedeck-scope --version"
  echo "tunedeck-scope --help, --version: ok"
fi

step "the window's --help and --version, without a display"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tunedeck --help | grep -q "^Usage: tunedeck" ||
  fail "tunedeck --help"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tunedeck --version | grep -q "^tunedeck .* (built " ||
  fail "tunedeck --version"
echo "tunedeck --help, --version: ok"

if [ -n "$with_python" ]; then
  step "the installed Python module, with Debian's python3"
  # Away from the source tree and any PYTHONPATH: the installed module or none.
  (
    cd "$work"
    /usr/bin/tunedeck-sim --link "$work/ttyV" --id 1 --id 4 >"$work/sim.out" &
    sim=$!
    trap 'kill $sim 2>/dev/null || true' EXIT
    for _ in $(seq 50); do [ -e "$work/ttyV" ] && break; sleep 0.1; done
    env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 XDG_STATE_HOME="$work/state" \
      /usr/bin/python3 - "$work/ttyV" \
      "$(dpkg-deb -f "$deb" Version)" <<'PY'
import sys

import tunedeck

assert tunedeck.__file__.startswith("/usr/lib/python3/dist-packages/tunedeck/"), tunedeck.__file__
assert tunedeck.__version__ == sys.argv[2], tunedeck.__version__
with tunedeck.Bus(sys.argv[1]) as bus:
    assert bus.scan() == [1, 4], bus.scan()
    before = bus.read(4)["STR1"]
    assert bus.set(4, STR1=before % 127 + 1) == [("STR1", before, before % 127 + 1)]
try:
    tunedeck.Bus("/nonexistent/tty")
except tunedeck.PortError as e:
    assert e.code == "no-such-device" and isinstance(e, OSError)
else:
    raise AssertionError("no PortError")
print("import tunedeck", tunedeck.__version__, "from", tunedeck.__file__)
PY
  ) || fail "the installed Python module"
fi

step "the installed window, twice, under Xvfb"
home="$work/home"
mkdir -p "$home"
ini="$home/.config/tunedeck/Tunedeck.ini"
cat >"$work/window.sh" <<'INNER'
#!/usr/bin/env bash
# One start of the installed window: the notice (when expected) and the window are closed by
# their close boxes; the exit status is the window's.
set -euo pipefail
close_window=$1
notice=$2
cd "$HOME"
timeout 60 /usr/bin/tunedeck -v &
app=$!
if [ "$notice" = notice ]; then
  "$close_window" "注意" 30
fi
"$close_window" "Tunedeck for Orlix2.0" 30
wait "$app"
INNER
chmod +x "$work/window.sh"
run_window() {
  env -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME HOME="$home" \
    xvfb-run -a -s "-screen 0 1024x768x24" "$work/window.sh" "$close_window" "$1" ||
    fail "the window did not start and close cleanly ($1)"
}

run_window notice
[ -f "$ini" ] || fail "no settings file in $ini"
[ ! -e /usr/bin/Tunedeck.ini ] || fail "settings written beside the installed program"
printf '[Corvn]\r\nCommPort=0\r\nStartMsg=1\r\n\r\n' >"$work/expected.ini"
cmp -s "$ini" "$work/expected.ini" || fail "first start left: $(cat -A "$ini")"
echo "first start: $ini written"

# The second start reads the file: no notice (the window would not show behind it), port 0x5
# read as COM5 (which leads nowhere and fails) and saved back as 5, and the other section
# survives the save.
printf '[Corvn]\r\nCommPort=0x5\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM5=/nonexistent/tty\r\n\r\n' \
  >"$ini"
printf '[Corvn]\r\nCommPort=5\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM5=/nonexistent/tty\r\n\r\n' \
  >"$work/expected.ini"
run_window no-notice
cmp -s "$ini" "$work/expected.ini" || fail "second start left: $(cat -A "$ini")"
echo "second start: settings read and kept"

step "remove and purge"
$sudo dpkg -r tunedeck
for path in /usr/bin/tunedeck /usr/bin/tunedeck-sim /usr/bin/tunedeck-scope /usr/lib/udev/rules.d/60-tunedeck.rules \
  /usr/share/applications/tunedeck.desktop /usr/lib/python3/dist-packages/tunedeck; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -r"
done
# Without conffiles dpkg -r leaves nothing to purge; purge whatever is left all the same.
if [ "$(dpkg-query -W -f='${db:Status-Status}' tunedeck 2>/dev/null || true)" = config-files ]; then
  $sudo dpkg --purge tunedeck
fi
installed=""
if dpkg-query -W -f='${Status}' tunedeck 2>/dev/null | grep -q "installed"; then
  fail "tunedeck is still known to dpkg after purge"
fi
[ -d "$home/.config/tunedeck" ] || fail "the user's settings went with the package"
echo "removed and purged; the user's settings stay"

step "package test passed"
