#!/usr/bin/env bash
# Holds a build for another target to the build machine's bytes: every
# input (the example, the fuzz corpus, generated exports cut at many
# places, and a 100,000-line export), converted by plovex and by
# plovex-ics (with each code page, times in zones, in files), must give
# the same output, messages and status as the release build.
#   same_bytes.sh RELEASE_DIR TARGET_DIR [RUNNER...]
# TARGET_DIR holds plovex and plovex-ics, or plovex.wasm and
# plovex-ics.wasm; RUNNER starts them (qemu-user, node's WASI) and takes
# "-0 NAME" for the program name.
set -euo pipefail
release=$(realpath "$1") target=$(realpath "$2")
shift 2
runner=("$@")
source=$(cd "$(dirname "$0")/../.." && pwd)
suffix=""
[ -e "$target/plovex" ] || suffix=.wasm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"

cp "$source/examples/sample.ozw" "$source"/fuzz/corpus/*.ozw "$work/in/"
"$release/bench/plovex_generate" 100000 >"$work/in/big.ozw"
for seed in $(seq 1 120); do
  "$release/bench/plovex_generate" $((seed % 40 + 1)) "$seed" >"$work/whole"
  size=$(wc -c <"$work/whole")
  # Cut anywhere: lines without their end, fields without their quote.
  head -c $((size * (seed % 7 + 1) / 8 + seed % 13)) "$work/whole" >"$work/in/cut-$seed.ozw"
done

# One conversion: NAME FLAGS... INPUT; its status, messages and output.
convert() {
  local build=$1 program=$2 input=$3 tag=$4
  shift 4
  tag=${tag//\//_}  # a zone's name holds a slash
  local out="$work/out/$tag"
  local run=("$build/$program")
  if [ "$build" = "$target" ]; then
    run=("$target/$program$suffix")
    [ ${#runner[@]} -eq 0 ] || run=("${runner[@]}" -0 "$program" "$target/$program$suffix")
  fi
  local status=0
  (cd "$work/in" && SOURCE_DATE_EPOCH=0 "${run[@]}" "$@" "$input" "$out.file" 2>"$out.err") || status=$?
  echo "$status" >"$out.status"
  # A calendar in files, in their order, as one; their names without the
  # build's.
  case " $* " in
  *" --max-"*)
    if compgen -G "$out-[0-9]*.file" >/dev/null; then
      cat "$out"-[0-9]*.file >"$out.file"
      sed -i "s|$tag|TAG|g" "$out.err"
    fi
    ;;
  esac
}
mkdir "$work/out"
cases=0
for input in $(cd "$work/in" && ls); do
  options=("")
  case $input in
    big.ozw) options=("" "--zone=America/New_York" "--max-size=1M") ;;
    cut-*) ;;
    *) options=("" "-c437" "-c850" "-c1252" "-cutf-8" "--zone=Europe/Berlin" "--zone=Australia/Lord_Howe"
      "--max-events=3") ;;
  esac
  for build in release target; do
    dir=$release
    [ $build = release ] || dir=$target
    convert "$dir" plovex "$input" "$build-$input-csv" &
    for option in "${options[@]}"; do
      # shellcheck disable=SC2086
      convert "$dir" plovex-ics "$input" "$build-$input-ics$option" $option &
    done
    wait
  done
  for kind in csv "${options[@]/#/ics}"; do
    kind=${kind//\//_}
    for part in status err file; do
      a="$work/out/release-$input-$kind.$part" b="$work/out/target-$input-$kind.$part"
      if [ -e "$a" ] || [ -e "$b" ]; then
        cmp -s "$a" "$b" || { echo "$input ($kind): the $part differs"; cmp "$a" "$b" | head -3; exit 1; }
      fi
    done
    cases=$((cases + 1))
  done
done
echo "$cases conversions of $(ls "$work/in" | wc -l) exports give the release build's bytes, messages and status"
