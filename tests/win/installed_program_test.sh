#!/usr/bin/env bash
# The Windows installer and the installed program under Wine, in the fresh prefix WINEPREFIX that
# scripts/test-windows made, on a virtual X screen with Wine's X11 driver:
#   1. over an installed earlier build, the installer (/S) upgrades in place into Program Files: the
#      earlier build's files are gone, every staged file is there, with the Start-menu shortcut and the
#      Apps & features entry;
#   2. the installed veskvpn_app.exe starts and shows its window; a screenshot of that window is saved to
#      ARTEFACTS/veskvpn_app_window.png and checked (its size, not blank, the landing card's colours);
#      closing the window ends the program with code 0;
#   3. without data\app.dll the program exits with code 1 and names the library it could not load (its
#      path in UTF-8);
#   4. the uninstaller removes every file it installed, the shortcut and the Apps & features entry;
#   5. installed into a folder with Cyrillic letters and spaces, the program starts and fails just the same.
# Usage: installed_program_test.sh STAGE INSTALLER OLDER_INSTALLER OLDER_ONLY_FILE ARTEFACTS
#   STAGE: the staged folder INSTALLER was made from; OLDER_ONLY_FILE: a file (relative path) that only
#   the earlier build's installer holds.
set -euo pipefail

stage=$(realpath "$1")
installer=$(realpath "$2")
older_installer=$(realpath "$3")
older_only_file=$4
artefacts=$(realpath -m "$5")
mkdir -p "$artefacts"

: "${WINEPREFIX:?the fresh Wine prefix}"
wine=${WINELOADER:-/usr/lib/wine/wine64}
# Wine converts command lines from the locale's encoding: UTF-8 keeps Cyrillic paths whole.
export LC_ALL=C.UTF-8

# On a virtual screen of its own.
if [ -z "${VESK_ON_TEST_SCREEN:-}" ]; then
  VESK_ON_TEST_SCREEN=1 exec xvfb-run -a -s "-screen 0 1400x800x24" "$0" "$@"
fi

readonly program_dir_win='C:\Program Files\VeskVPN'
readonly program_dir="$WINEPREFIX/drive_c/Program Files/VeskVPN"
readonly cyrillic_dir_win='C:\Мои программы\Веск ВПН'
readonly cyrillic_dir="$WINEPREFIX/drive_c/Мои программы/Веск ВПН"
readonly shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VeskVPN.lnk"
readonly uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskVPN'
readonly window_title=VeskVPN
readonly window_size=1280x720
# The landing view in the light theme (app/theme/app_theme.cpp, app/widgets/vesk_tokens.cpp), as
# colour:fuzz:minimum pixels in a 1280x720 window: the white card, and the login button's brand gradient
# (#4F46E5 to #7C3AED; its middle is within 6% of both ends).
readonly landing_colours=("#FFFFFF:1%:20000" "#6640E9:7%:2000")
readonly min_distinct_colours=64
readonly version=$(sed -n 's/^project(VeskVPN VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")

failures=0
expect() {  # expect DESCRIPTION COMMAND...: one check, counted
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what" >&2; failures=$((failures + 1)); fi
}

registry_value() {  # registry_value NAME: the Apps & features entry's value, empty when absent
  "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
has_uninstall_entry() { "$wine" reg query "$uninstall_key" >/dev/null 2>&1; }
no_uninstall_entry() { ! has_uninstall_entry; }
file_list() { (cd "$1" && find . -type f | LC_ALL=C sort); }
same_files_as_stage() {  # the installed folder holds exactly the staged files and the uninstaller
  diff <( (file_list "$stage"; echo ./uninstall.exe) | LC_ALL=C sort) <(file_list "$1") >"$artefacts/installed_files.diff"
}
# The installed service keeps the prefix busy for good, so "every process has ended" is no measure of a
# setup being done: it is done when the copy the uninstaller runs itself as (%TEMP%\~nsuN.tmp\Un.exe, and the
# installer's copy of the previous one) has ended. Wine runs each Windows process as a Linux process.
setup_running() { pgrep -f -i '~nsu[0-9a-z]*\.tmp|previous-uninstall\.exe' >/dev/null; }
run_setup() {  # run_setup INSTALLER [ARGS...]: waits for every process it started; its exit code
  local status=0 waited=0
  "$wine" "$@" >/dev/null 2>&1 || status=$?
  while setup_running && [ $waited -lt 240 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  return $status
}
service_state() { "$wine" sc query VeskVPNTunnel 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
readonly service_folder="$WINEPREFIX/drive_c/ProgramData/VeskVPN"
readonly run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
has_run_value() { "$wine" reg query "$run_key" /v VeskVPN >/dev/null 2>&1; }
no_run_value() { ! has_run_value; }
# The installer upgrades a copy where Apps & features says it is; the test points that at FOLDER_WIN
# (the /D= option would do the same, but NSIS takes it only unquoted and Wine quotes arguments with spaces).
run_setup_into() {  # run_setup_into INSTALLER FOLDER_WIN
  "$wine" reg add "$uninstall_key" /v InstallLocation /d "$2" /f >/dev/null 2>&1
  run_setup "$1" /S
}

# Starts the installed program, waits for its first frame, saves and checks the window, closes it.
start_and_check_window() {  # start_and_check_window DIR_WIN SHOT_NAME
  local dir_win=$1 shot="$artefacts/$2" log="$artefacts/${2%.png}.log"
  VESK_REPORT_FIRST_FRAME=1 "$wine" "$dir_win\\veskvpn_app.exe" 2>"$log" &
  local pid=$!
  local waited=0
  until grep -q "first frame after" "$log" 2>/dev/null || [ $waited -ge 120 ] || ! kill -0 $pid 2>/dev/null; do
    sleep 0.5
    waited=$((waited + 1))
  done
  expect "the program reports its first frame ($(grep -o 'first frame after [0-9.]* ms' "$log" || echo none))" \
    grep -q "first frame after" "$log"
  sleep 1  # let the window manager-less X server settle the mapped window
  # Bounded: import waits for a window of that name that may never come.
  expect "a screenshot of the window '$window_title'" timeout 60 import -window "$window_title" "$shot"
  if [ -f "$shot" ]; then
    expect "the window is $window_size" test "$(identify -format '%wx%h' "$shot")" = "$window_size"
    local colours
    colours=$(identify -format '%k' "$shot")
    expect "the window is not blank ($colours colours)" test "$colours" -ge "$min_distinct_colours"
    local entry colour fuzz minimum count
    for entry in "${landing_colours[@]}"; do
      IFS=: read -r colour fuzz minimum <<<"$entry"
      count=$(convert "$shot" -alpha off -fuzz "$fuzz" -fill black +opaque "$colour" -fill white -opaque "$colour" \
        -format '%[fx:round(mean*w*h)]' info:)
      expect "the landing view's $colour (±$fuzz) is in the window ($count pixels)" test "$count" -ge "$minimum"
    done
  fi
  # A polite close, as the title bar's close button: the program then ends by itself with code 0.
  "$wine" taskkill /im veskvpn_app.exe >/dev/null 2>&1 || true
  local status=0
  timeout 30 tail --pid=$pid -f /dev/null || kill $pid 2>/dev/null || true
  wait $pid || status=$?
  expect "closing the window ends the program with code 0" test "$status" -eq 0
}

# Without data\app.dll the program ends with code 1 and names the library by its full path, in UTF-8.
check_without_app_dll() {  # check_without_app_dll DIR_WIN DIR LOG_NAME
  local dir_win=$1 dir=$2 log="$artefacts/$3"
  local library_path="${dir_win//\\//}/data/app.dll"
  mv "$dir/data/app.dll" "$dir/data/app.dll.away"
  local status=0
  timeout 120 "$wine" "$dir_win\\veskvpn_app.exe" 2>"$log" || status=$?
  mv "$dir/data/app.dll.away" "$dir/data/app.dll"
  expect "exit code 1 (was $status)" test "$status" -eq 1
  expect "the message names $library_path: $(grep -m1 -a 'veskvpn_app:' "$log" || true)" \
    grep -q -a -F "application library $library_path" "$log"
}

# The light theme, as the colours above are the light theme's.
"$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
  /v AppsUseLightTheme /t REG_DWORD /d 1 /f >/dev/null 2>&1

echo "== installer over an earlier build (upgrade in place)"
expect "the earlier build's installer succeeds" run_setup "$older_installer" /S
expect "the earlier build is installed" test -f "$program_dir/$older_only_file"
expect "the installer succeeds over it" run_setup "$installer" /S
expect "the earlier build's own file is gone" test ! -e "$program_dir/$older_only_file"
expect "every staged file is installed, nothing more" same_files_as_stage "$program_dir"
expect "Start-menu shortcut" test -f "$shortcut"
expect "the tunnel service runs ($(service_state))" test "$(service_state)" = RUNNING
expect "the service made its folder" test -d "$service_folder"
expect "Apps & features shows version $version" test "$(registry_value DisplayVersion)" = "$version"
expect "Apps & features has the uninstaller" \
  test "$(registry_value UninstallString)" = "\"$program_dir_win\\uninstall.exe\""

echo "== the installed program"
start_and_check_window "$program_dir_win" veskvpn_app_window.png

echo "== without data\\app.dll"
check_without_app_dll "$program_dir_win" "$program_dir" without_app_dll.log

echo "== uninstaller"
"$wine" reg add "$run_key" /v VeskVPN /d "\"$program_dir_win\\veskvpn_app.exe\" --minimized" /f >/dev/null 2>&1
expect "the sign-in autostart is set before" has_run_value
expect "the uninstaller succeeds" run_setup "$program_dir_win\\uninstall.exe" /S
expect "the tunnel service is gone" test -z "$(service_state)"
expect "the service's folder is gone" test ! -e "$service_folder"
expect "the sign-in autostart is gone" no_run_value
expect "no file is left in the installation folder" test ! -e "$program_dir"
expect "the shortcut is gone" test ! -e "$shortcut"
expect "the Apps & features entry is gone" no_uninstall_entry

echo "== installed into '$cyrillic_dir_win'"
expect "the installer succeeds" run_setup_into "$installer" "$cyrillic_dir_win"
expect "installed there" same_files_as_stage "$cyrillic_dir"
start_and_check_window "$cyrillic_dir_win" veskvpn_app_window_cyrillic_path.png
check_without_app_dll "$cyrillic_dir_win" "$cyrillic_dir" without_app_dll_cyrillic_path.log
expect "the uninstaller succeeds" run_setup "$cyrillic_dir_win\\uninstall.exe" /S
expect "uninstalled from there" test ! -e "$cyrillic_dir"

if [ $failures -ne 0 ]; then
  echo "installed_program_test: $failures check(s) FAILED; artefacts in $artefacts" >&2
  exit 1
fi
echo "installed_program_test: all passed; artefacts in $artefacts"
