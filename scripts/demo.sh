#!/bin/bash
# Starts TarvoUpgradeTool on a virtual bench of emulated boards, with a demo
# image set and demo boot-loader sets, so the whole job can be watched without
# hardware.
#
#   scripts/demo.sh [--boards N] [--chip VQ7350] [--language zh|en] [any other virtual-bench option]
#
# The tool keeps the language chosen with its title bar button from one demo to
# the next; the first demo starts in Chinese. --language picks one.
#
# Environment: BUILD_DIR (default build), DEMO_DIR (default $BUILD_DIR/demo).
# On a machine without a display, set QT_QPA_PLATFORM=offscreen.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
DEMO_DIR="${DEMO_DIR:-$BUILD_DIR/demo}"

BOARDS=4
CHIP=VQ7350
LANGUAGE_ARG=""
EXTRA=()
while [ $# -gt 0 ]; do
  case "$1" in
    --boards) BOARDS="$2"; shift 2 ;;
    --chip) CHIP="$2"; shift 2 ;;
    --language) LANGUAGE_ARG="$2"; shift 2 ;;
    *) EXTRA+=("$1"); shift ;;
  esac
done
case "$CHIP" in
  VQ7310) CHIPIDX=0; PID=178 ;;
  VQ7330) CHIPIDX=1; PID=176 ;;
  VQ7350) CHIPIDX=2; PID=177 ;;
  *) echo "unknown chip $CHIP (VQ7310, VQ7330, VQ7350)" >&2; exit 2 ;;
esac

"$ROOT/scripts/install-deps.sh"
# The virtual bench is built with the tests: switch them on, whatever
# configured this build folder before (run.sh configures it without them).
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DTARVO_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target TarvoUpgradeTool virtual-bench -j"$(nproc)"

# The operator's language: as the tool stored it in the last demo, unless
# --language says otherwise (0 Chinese, 1 English).
LANGUAGE=0
if [ -f "$DEMO_DIR/config/InitPara.xml" ]; then
  LANGUAGE="$(sed -n 's:.*<language>\([0-9]*\)</language>.*:\1:p' "$DEMO_DIR/config/InitPara.xml" | head -n 1)"
  LANGUAGE="${LANGUAGE:-0}"
fi
case "$LANGUAGE_ARG" in
  "") ;;
  zh) LANGUAGE=0 ;;
  en) LANGUAGE=1 ;;
  *) echo "unknown language $LANGUAGE_ARG (zh, en)" >&2; exit 2 ;;
esac

# A tool folder of its own: the executable with its manuals, its settings, its
# images folder with the shipped boot-loader sets, and a demo eMMC image set.
mkdir -p "$DEMO_DIR/config" "$DEMO_DIR/logs"
cp -f "$BUILD_DIR/bin/TarvoUpgradeTool" "$DEMO_DIR/TarvoUpgradeTool"
cp -f "$BUILD_DIR/bin/"*.docx "$DEMO_DIR/"
"$BUILD_DIR/bin/virtual-bench" --make-demo "$DEMO_DIR"
cat > "$DEMO_DIR/config/InitPara.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<root>
	<language>$LANGUAGE</language>
	<emmcburn>
		<devcnt>1</devcnt>
		<dev0 vid="1739" pid="$PID" imagepath="$DEMO_DIR/demo-emmc" socpath="$DEMO_DIR/images/UBoot_SDK" mdk="0" chiptype="$CHIPIDX" autorst="0"/>
	</emmcburn>
</root>
XML

# What happens on the bench while the tool runs: the last board fails its
# burn with a CRC error, so both outcomes can be seen (the tool reports it as
# "设备 <path> USB数据传输错误，请检查USB连线是否稳固").
cat > "$DEMO_DIR/demo.script" <<SCRIPT
# virtual-bench commands; see: virtual-bench --help, then 'help' in --interactive mode
fault $BOARDS crc burn-image 3
status
SCRIPT

cd "$DEMO_DIR"
exec "$BUILD_DIR/bin/virtual-bench" --boards "$BOARDS" --chip "$CHIP" \
  --images "$DEMO_DIR/images" --emmc-rate 2 --console-delay 5 --boot-delay 500 \
  --script "$DEMO_DIR/demo.script" --interactive "${EXTRA[@]}" -- "$DEMO_DIR/TarvoUpgradeTool"
