#!/usr/bin/env bash
# Writes the UTF-8 source texts and has LibreOffice's writer save each one
# as RTF beside it. The outputs are committed; only rerun this to renew them.
set -euo pipefail
cd "$(dirname "$0")"
printf 'Café crème, naïve façade: 5 € for “quoted” text – dashes — and ‘single’ quotes.\nSecond paragraph with ß, ø, Å and ½.\n' > writer_latin.txt
printf 'Съешь же ещё этих мягких французских булок, да выпей чаю.\nПривет, мир!\n' > writer_cyrillic.txt
printf 'Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.\nΚαλημέρα κόσμε!\n' > writer_greek.txt
printf '日本語のテキストです。\n漢字、ひらがな、カタカナ。\n' > writer_japanese.txt
printf 'Smile 😀 and thumbs up 👍, rocket 🚀.\n' > writer_emoji.txt
printf 'Re: привет and 東京 4111111111111111 end\n' > writer_body.txt
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for src in writer_*.txt; do
  soffice -env:UserInstallation=file://"$profile" --headless --infilter='Text (encoded):UTF8' \
    --convert-to rtf --outdir . "$src" >/dev/null 2>&1
done
