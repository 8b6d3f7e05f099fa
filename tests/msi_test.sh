#!/usr/bin/env bash
# The Windows installer under Wine, as a user installs and removes it:
#
#   msi_test.sh MSI BUILD_DIR WINE_RUN WINE PREFIX
#
# msiexec /i MSI /qn; the four files in the program folder (README.txt and
# gopjoin-drop.cmd those of BUILD_DIR, which the zip holds too); gopjoin
# found on PATH by a new cmd in another folder; the "Send to" entry, and two
# parts sent to it joined in name order into a new file beside the first;
# msiexec /x MSI /qn; then no file, folder, shortcut, PATH entry or registry
# key of it left. BUILD_DIR's m2tgen.exe makes the parts. What Wine cannot
# show (Explorer's own Send to menu, the window kept open) is checked on
# Windows by bench/windows-checks.ps1.
set -euo pipefail
msi=$1 build=$2 wine_run=$3 wine=$4
export WINEPREFIX=$5 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY || true
run() { "$wine_run" "$wine" "$WINEPREFIX" "$@"; }
fail() { echo "msi_test: $*" >&2; exit 1; }

environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() {
  run reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
drive_c=$WINEPREFIX/drive_c
msi_windows=$(run winepath -w "$msi" | tr -d '\r')
parts=$drive_c/gopjoin-msi-test
path_before=$(system_path)
[[ -n $path_before ]] || fail "no system PATH in $environment"

# PATH as it was before the install. Wine's msiexec leaves the separator
# that the install put in front of the folder, and Wine's cmd finds no
# program by PATH once it holds an empty entry (";;").
restore_path() {
  run reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null
}
# however the test ends, the prefix is left without gopjoin
cleanup() {
  run msiexec /x "$msi_windows" /qn >/dev/null 2>&1 || true
  restore_path || true
  rm -rf "$parts"
}
trap cleanup EXIT

run msiexec /i "$msi_windows" /qn || fail "msiexec /i $msi /qn: status $?"

# the program folder: Program Files for the 64-bit installer, Program Files
# (x86) for the 32-bit one in a 64-bit prefix
folders=("$drive_c"/Program\ Files*/gopjoin)
[[ ${#folders[@]} -eq 1 && -d ${folders[0]} ]] || fail "no program folder gopjoin: ${folders[*]}"
folder=${folders[0]}
listing=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
[[ $listing == "LICENSE README.txt gopjoin-drop.cmd gopjoin.exe " ]] ||
  fail "the program folder holds: $listing"
cmp "$folder/README.txt" "$build/README.txt" || fail "README.txt is not the guide of the build"
cmp "$folder/gopjoin-drop.cmd" "$build/gopjoin-drop.cmd" || fail "gopjoin-drop.cmd is not the build's"
folder_windows=$(run winepath -w "$folder" | tr -d '\r')

# PATH: the program folder appended to the system's, and a new cmd in
# another folder starts gopjoin by its name alone
path_after=$(system_path)
[[ $path_after == "$path_before;$folder_windows"* ]] ||
  fail "PATH after the install: $path_after (before: $path_before)"
status=0
usage=$(cd "$drive_c" && run cmd /c "cd /d C:\\ & gopjoin" | tr -d '\r') || status=$?
[[ $status -eq 10 && $usage == "This program connects some m2t files per GOP."* ]] ||
  fail "gopjoin in a new cmd: status $status, printed: $usage"

# the Send to entry, for the user who installed
sendto=$drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/SendTo
shortcut=$sendto/Join\ with\ gopjoin.lnk
[[ -f $shortcut ]] || fail "no Send to entry: $(ls "$sendto" 2>&1)"

# Two parts sent to it in the other order: joined in name order, a's GOPs
# then b's, into a-joined.m2t beside them. Wine's start opens the shortcut
# as Explorer does and returns before the script ends: wait for the output.
mkdir -p "$parts"
manifest=$(cd "$parts" && run "$build/m2tgen.exe" 20 7 b.m2t 30000 a.m2t 20000 | tr -d '\r')
expected=$parts/expected.bin
: >"$expected"
for name in a.m2t b.m2t; do
  read -r _ start end < <(grep "^$name " <<<"$manifest")
  tail -c +$((start + 1)) "$parts/$name" | head -c $((end - start)) >>"$expected"
done
parts_windows=$(run winepath -w "$parts" | tr -d '\r')
shortcut_windows=$(run winepath -w "$shortcut" | tr -d '\r')
run start /wait "$shortcut_windows" "$parts_windows\\b.m2t" "$parts_windows\\a.m2t" </dev/null \
  >/dev/null 2>&1 || fail "start of the Send to entry: status $?"
for _ in $(seq 600); do
  [[ -f $parts/a-joined.m2t && $(stat -c %s "$parts/a-joined.m2t") -eq $(stat -c %s "$expected") ]] && break
  sleep 0.1
done
cmp "$parts/a-joined.m2t" "$expected" ||
  fail "the Send to entry did not join a.m2t and b.m2t into a-joined.m2t: $(ls "$parts")"
sleep 1  # the script's last lines
rm -rf "$parts"

run msiexec /x "$msi_windows" /qn || fail "msiexec /x $msi /qn: status $?"
trap - EXIT
[[ ! -e $folder ]] || fail "the program folder is left: $(ls -A "$folder")"
[[ ! -e $shortcut ]] || fail "the Send to entry is left"
path_removed=$(system_path)
# Wine's msiexec leaves the separator (see restore_path); Windows' does not,
# which bench/windows-checks.ps1 checks
[[ $path_removed == "$path_before" || $path_removed == "$path_before;" ]] ||
  fail "PATH after the removal: $path_removed (before the install: $path_before)"
restore_path
if run reg query 'HKCU\Software\gopjoin' >/dev/null 2>&1; then
  fail "the registry key HKCU\\Software\\gopjoin is left"
fi
echo "installed into $folder_windows, on PATH, Send to joined a.m2t and b.m2t, removed"
